#!/usr/bin/python3
"""An HTTP CONNECT proxy on loopback, standing in for the user's proxy.

Logs the target of every CONNECT it is asked for, one per line, relays the
tunnel, and prints "PORT n" on standard output once it listens. With --cert
and --key it is an HTTPS proxy: the client speaks TLS to it, and inside that
the tunnel's own TLS to the server.
"""

import argparse
import select
import signal
import socket
import socketserver
import ssl
import sys
import threading


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        request = self.rfile.readline().decode("latin-1").split()
        while self.rfile.readline() not in (b"\r\n", b"\n", b""):
            pass
        if len(request) < 2 or request[0] != "CONNECT":
            self.wfile.write(b"HTTP/1.1 405 Method Not Allowed\r\n\r\n")
            return
        with open(self.server.log_path, "a", encoding="utf-8") as log:
            log.write(request[1] + "\n")
        host, _, port = request[1].rpartition(":")
        try:
            upstream = socket.create_connection((host, int(port)), timeout=10)
        except OSError:
            self.wfile.write(b"HTTP/1.1 502 Bad Gateway\r\n\r\n")
            return
        self.wfile.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
        self.wfile.flush()
        self.relay(self.connection, upstream)

    @staticmethod
    def relay(a, b):
        with b:
            while True:
                # A TLS socket may hold decrypted bytes that select cannot see.
                readable = [s for s in (a, b) if isinstance(s, ssl.SSLSocket) and s.pending()]
                if not readable:
                    readable, _, _ = select.select([a, b], [], [], 30)
                if not readable:
                    return
                for source in readable:
                    data = source.recv(65536)
                    if not data:
                        return
                    (b if source is a else a).sendall(data)


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True
    tls = None

    def get_request(self):
        connection, address = super().get_request()
        if self.tls is None:
            return connection, address
        # A client that refuses the certificate ends the handshake; the
        # server goes on to the next one.
        try:
            return self.tls.wrap_socket(connection, server_side=True), address
        except (ssl.SSLError, OSError):
            connection.close()
            raise OSError("TLS handshake failed")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    if args.cert:
        server.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        server.tls.load_cert_chain(args.cert, args.key)
    server.log_path = args.log
    print("PORT %d" % server.server_address[1], flush=True)
    # It serves until the tests close its standard input, or end; the
    # termination signals a test forwards to its children are not for it.
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, signal.SIG_IGN)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.buffer.read()


if __name__ == "__main__":
    sys.exit(main())
