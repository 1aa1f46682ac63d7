#!/usr/bin/python3
"""Measures --save with the real voices against the tests' loopback server
inside the end-to-end suite's private network namespace: a run of 50
realistic posts (English, Catalan and Spanish) saved as Ogg Opus, MP3 and
WAV, against the time it takes to hear what was saved, and the same run of
150 posts, whose tweetvox must take no more memory than the run of 50.

Run by bench/save-run through tests/test_namespace.sh; not meant to be run
directly. TWEETVOX_BENCH_BINARY names another tweetvox to measure. Prints,
for each, the wall and processor time of the whole job, the length of the
speech, the file's size and kbit/s, and tweetvox's own peak resident memory
(GNU time), beside the job's peak PSS (the voices with it).
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

import mutagen

from bench import ROOT, TWEETVOX, make_tweet, namespace_certs, start_server, stop_server, \
    tree_pss_kib, write_credentials

# The run saves in much less time than it takes to hear: at most a fifth.
TARGET_SAVE_PER_HEARD = 0.2
# Memory bounded by one post's audio: 150 posts take no more than 50 do,
# within this much.
TARGET_RSS_GROWTH_KIB = 1024
LANGS = ["en", "en", "ca", "en", "es", "en", "en", "ca", "en", "en"]


def timeline(count):
    return json.dumps([make_tweet(i, LANGS[i % len(LANGS)]) for i in range(count)])


def save(work, env, file, posts):
    """One run of tweetvox --save=FILE over the server's answer of `posts`.
    Returns wall seconds of the job, tweetvox's own peak RSS
    (KiB), the job's peak PSS (KiB), and the file's length and size."""
    path = os.path.join(work, file)
    if os.path.exists(path):
        os.remove(path)
    with tempfile.NamedTemporaryFile("r") as peak:
        started = time.perf_counter()
        child = subprocess.Popen(
            ["/usr/bin/time", "-o", peak.name, "-f", "%M", TWEETVOX, "--save=" + file,
             "--max=%d" % posts],
            cwd=work, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        pss = 0
        while child.poll() is None:
            pss = max(pss, tree_pss_kib(child.pid))
            time.sleep(0.05)
        wall = time.perf_counter() - started
        if child.returncode != 0:
            sys.exit("tweetvox --save=%s exited with %d" % (file, child.returncode))
        rss = int(peak.read().split()[-1])
    return wall, rss, pss, mutagen.File(path).info.length, os.path.getsize(path)


def main():
    certs = namespace_certs()
    work = tempfile.mkdtemp(prefix="tweetvox-bench-")
    try:
        shutil.copy(os.path.join(ROOT, "readCa.sh"), work)
        write_credentials(work)
        env = {k: v for k, v in os.environ.items()
               if k.lower() not in ("https_proxy", "all_proxy")}
        env.update(XDG_STATE_HOME=os.path.join(work, "state"),
                   XDG_CACHE_HOME=os.path.join(work, "cache"), PATH="/usr/bin:/bin")
        rows = []
        for posts, files in ((50, ["run.opus", "run.mp3", "run.wav"]), (150, ["run.opus"])):
            server = start_server(work, certs, "save-%d" % posts, timeline(posts))
            try:
                for file in files:
                    cpu_before = os.times()
                    wall, rss, pss, seconds, size = save(work, env, file, posts)
                    cpu_after = os.times()
                    cpu = (cpu_after.children_user - cpu_before.children_user +
                           cpu_after.children_system - cpu_before.children_system)
                    rows.append((posts, file, wall, cpu, seconds, size, rss, pss))
            finally:
                stop_server(server)
        print("%5s  %-8s %8s %8s %9s %8s %9s %8s %9s %9s" %
              ("posts", "file", "wall s", "cpu s", "heard s", "saved/", "size KB",
               "kbit/s", "RSS MiB", "job PSS"))
        print("%5s  %-8s %8s %8s %9s %8s %9s %8s %9s %9s" %
              ("", "", "", "", "", "heard", "", "", "tweetvox", "MiB"))
        for posts, file, wall, cpu, seconds, size, rss, pss in rows:
            print("%5d  %-8s %8.1f %8.1f %9.1f %8.3f %9.0f %8.1f %9.1f %9.1f" %
                  (posts, file, wall, cpu, seconds, wall / seconds, size / 1000,
                   size * 8 / 1000 / seconds, rss / 1024, pss / 1024))
        fifty = next(r for r in rows if r[0] == 50 and r[1] == "run.opus")
        more = next(r for r in rows if r[0] == 150)
        print("target: saved in at most %.0f%% of the time it takes to hear (now %.1f%%); "
              "tweetvox's peak RSS at 150 posts within %d KiB of 50 posts' (now %+d KiB)" %
              (TARGET_SAVE_PER_HEARD * 100, fifty[2] / fifty[4] * 100,
               TARGET_RSS_GROWTH_KIB, more[6] - fifty[6]))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
