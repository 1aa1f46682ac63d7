#!/usr/bin/python3
"""Measures a long --follow run against the tests' loopback server inside
the end-to-end suite's private network namespace: 1,000 polls at a short
interval with nothing new, then a quiet minute's share at the default
interval.

Run by bench/follow-polls through tests/test_namespace.sh; not meant to be
run directly. TWEETVOX_BENCH_BINARY names another tweetvox to measure.
Prints the resident memory at poll 10 and at poll 1,000 (the two must be
within 1 MiB), the requests and connections per poll, and the processor
time used while waiting (under 1 ms a minute).
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from bench import TWEETVOX, case_file, make_stand_ins, namespace_certs, start_server, \
    stop_server, whole_lines

POLLS = 1000
EARLY_POLL = 10
IDLE_SECONDS = 30
TARGET_RSS_GROWTH_KIB = 1024
TARGET_IDLE_MS_PER_MINUTE = 1.0


def timeline_case(keep_alive):
    posts = [{"id": str(n), "text": "post %d" % n, "author": "alice", "lang": "en"}
             for n in range(1, 4)]
    # So many requests a window that the rate limit allows a poll every 10 ms.
    return {"keep_alive": keep_alive,
            "timeline": {"posts": posts,
                         "rate_limit": {"limit": 100000000, "window": 900}}}


def requests_seen(log):
    # A line the server is still writing is left for the next look.
    return [json.loads(line) for line in whole_lines(log)]


def status_kib(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def cpu_seconds(pid):
    """The processor time of all the process's threads, to the nanosecond
    (the scheduler's own count; utime and stime count in ticks of 10 ms)."""
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
            total += int(f.read().split()[0])
    return total / 1e9


def wait_for_requests(log, count, proc, seconds):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if proc.poll() is not None:
            sys.exit("tweetvox ended early with %s" % proc.returncode)
        if len(requests_seen(log)) >= count:
            return
        time.sleep(0.005)
    sys.exit("only %d requests after %d s" % (len(requests_seen(log)), seconds))


def start_tweetvox(work, env, every):
    return subprocess.Popen([TWEETVOX, "--follow", "--every=%s" % every], cwd=work,
                            env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def end(proc):
    proc.send_signal(signal.SIGTERM)
    proc.wait(timeout=30)


def polls_run(work, certs, env, keep_alive):
    """The resident memory at the early and the last poll, and the requests
    and connections the polls made."""
    name = "polls-%s" % ("kept" if keep_alive else "closed")
    log = os.path.join(work, name + ".log")
    server = start_server(work, certs, name, "", log)
    try:
        with open(case_file(work, name), "w") as f:
            json.dump(timeline_case(keep_alive), f)
        proc = start_tweetvox(work, env, "0.01")
        try:
            # The first pass is a request too.
            wait_for_requests(log, 1 + EARLY_POLL, proc, 60)
            early = status_kib(proc.pid, "VmRSS")
            wait_for_requests(log, 1 + POLLS, proc, 600)
            last = status_kib(proc.pid, "VmRSS")
            peak = status_kib(proc.pid, "VmHWM")
        finally:
            end(proc)
        seen = requests_seen(log)[1:1 + POLLS]
        connections = len({r["client_port"] for r in seen})
        return early, last, peak, len(seen), connections
    finally:
        stop_server(server)


def idle_cpu(work, certs, env):
    """Processor time a minute while waiting at the default interval."""
    log = os.path.join(work, "idle.log")
    server = start_server(work, certs, "idle", "", log)
    try:
        with open(case_file(work, "idle"), "w") as f:
            json.dump(timeline_case(True), f)
        proc = start_tweetvox(work, env, "60")
        try:
            wait_for_requests(log, 1, proc, 60)
            # The first pass's posts are spoken by the stand-in voice first.
            time.sleep(2)
            before = cpu_seconds(proc.pid)
            time.sleep(IDLE_SECONDS)
            used = cpu_seconds(proc.pid) - before
        finally:
            end(proc)
        return used * 1000 * 60 / IDLE_SECONDS
    finally:
        stop_server(server)


def main():
    certs = namespace_certs()
    work = tempfile.mkdtemp(prefix="tweetvox-follow-")
    try:
        env = {k: v for k, v in os.environ.items()
               if k.lower() not in ("https_proxy", "all_proxy", "xdg_config_home")}
        env["PATH"] = make_stand_ins(work) + ":/usr/bin:/bin"
        env["XDG_STATE_HOME"] = os.path.join(work, "state")
        print("tweetvox: %s" % TWEETVOX)
        print()
        print("| %d polls every 10 ms | RSS at poll %d KiB | at poll %d KiB | growth KiB |"
              " peak KiB | requests a poll | connections |" % (POLLS, EARLY_POLL, POLLS))
        print("|---|---:|---:|---:|---:|---:|---:|")
        met = True
        for keep_alive in (True, False):
            early, last, peak, requests, connections = polls_run(work, certs, env,
                                                                 keep_alive)
            growth = last - early
            met &= growth <= TARGET_RSS_GROWTH_KIB and requests == POLLS
            print("| server %s | %d | %d | %d | %d | %.2f | %d |" % (
                "keeps the connection" if keep_alive else "closes each connection",
                early, last, growth, peak, requests / POLLS, connections))
        print()
        idle = idle_cpu(work, certs, env)
        met &= idle < TARGET_IDLE_MS_PER_MINUTE
        print("processor time while waiting at the default interval: %.3f ms a minute "
              "(over %d s; target under %.0f)" % (idle, IDLE_SECONDS,
                                                   TARGET_IDLE_MS_PER_MINUTE))
        print()
        print("targets met" if met else "TARGETS MISSED")
        return 0 if met else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
