#!/usr/bin/python3
"""A stand-in for the speech-dispatcher daemon that speaks its protocol
(SSIP) on a Unix socket well enough for a client, and then misbehaves as
told: it says nothing, each message taking --seconds to "speak", and after
--after messages it does what --then says:

  none     goes on as before
  silent   answers nothing more, the connection left open (a frozen daemon)
  garbage  answers the next command with bytes that are no answer
  die      begins the next message, then closes the connection and exits
  no-end   begins the next message and never ends it, answering on
  cut      cancels every message after it as another client would, a
           screen reader that speaks every --seconds

Everything a client sends is appended to --log, so that a test can see
which commands reached the daemon.
"""

import argparse
import os
import pwd
import socket
import threading
import time

parser = argparse.ArgumentParser()
parser.add_argument("socket")
parser.add_argument("--log", required=True)
parser.add_argument("--seconds", type=float, default=0.05)
parser.add_argument("--after", type=int, default=0)
parser.add_argument("--user", help="listens as this user")
parser.add_argument("--then", default="none",
                    choices=["none", "silent", "garbage", "die", "no-end", "cut"])
args = parser.parse_args()

lock = threading.Lock()
counter = {"messages": 0}


log_file = open(args.log, "ab", buffering=0)


def log(data):
    with lock:
        log_file.write(data)


def serve(conn):
    pending = b""
    data_lines = None
    speaking = []  # ids begun and not ended, with their end time
    timers = []
    silent = False

    def send(text):
        if not silent:
            conn.sendall(text.encode())

    def event(code, msg_id, word):
        send(f"{code}-{msg_id}\r\n{code}-1\r\n{code} {word}\r\n")

    conn.settimeout(0.01)
    while True:
        now = time.monotonic()
        for end, msg_id, cut in list(timers):
            if now >= end:
                timers.remove((end, msg_id, cut))
                if cut:
                    event(703, msg_id, "CANCELED")
                else:
                    event(702, msg_id, "END")
        try:
            chunk = conn.recv(4096)
            if not chunk:
                return
        except socket.timeout:
            continue
        except OSError:
            return
        log(chunk)
        pending += chunk
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            line = line.rstrip(b"\r")
            if silent:
                continue
            if data_lines is not None:
                if line == b".":
                    with lock:
                        counter["messages"] += 1
                        number = counter["messages"]
                    misbehave = number > args.after and args.then != "none"
                    send(f"225-{number}\r\n225 OK MESSAGE QUEUED\r\n")
                    event(701, number, "BEGIN")
                    data_lines = None
                    if misbehave and args.then == "die":
                        conn.close()
                        os._exit(0)
                    if not (misbehave and args.then == "no-end"):
                        timers.append((time.monotonic() + args.seconds, number,
                                       misbehave and args.then == "cut"))
                else:
                    data_lines.append(line)
                continue
            with lock:
                number = counter["messages"]
            if number >= args.after and args.then == "silent":
                silent = True
                continue
            if number >= args.after and args.then == "garbage":
                conn.sendall(b"\xff\xfe\x00 what? \x1b[2J\r\n")
                continue
            words = line.split()
            if line == b"SPEAK":
                data_lines = []
                send("230 OK RECEIVING DATA\r\n")
            elif line == b"CANCEL SELF":
                for timer in list(timers):
                    timers.remove(timer)
                    event(703, timer[1], "CANCELED")
                send("213 OK CANCELED\r\n")
            elif line == b"QUIT":
                send("231 HAPPY HACKING\r\n")
                return
            elif words[:2] == [b"SET", b"SELF"]:
                send("200 OK SET\r\n")
            else:
                send("300 ERR INVALID COMMAND\r\n")


def main():
    try:
        os.unlink(args.socket)
    except FileNotFoundError:
        pass
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(args.socket)
    if args.user:
        # The owner that clients see is the one that listens.
        user = pwd.getpwnam(args.user)
        os.setgid(user.pw_gid)
        os.setuid(user.pw_uid)
    server.listen(8)
    while True:
        conn, _ = server.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


main()
