#!/usr/bin/python3
"""Measures tweetvox against curl, inside a private network and mount
namespace in which api.twitter.com is the tests' loopback server.

Run by bench/run, through tests/test_namespace.sh, which makes the namespace
and its certificates; not meant to be run directly.
Prints medians over repeated runs of wall time, CPU time (user + system,
the process and the children it waited for) and peak resident memory of
the process itself.
"""

import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TWEETVOX = os.path.join(ROOT, "build", "tweetvox")
URL = "https://api.twitter.com/1.1/statuses/home_timeline.json?count=50"
RUNS = int(os.environ.get("BENCH_RUNS", "30"))


def make_tweet(i, lang):
    """One tweet with the members the real service sends, about 4 KB."""
    user = {
        "id": 1000 + i, "id_str": str(1000 + i), "name": "User %d" % i,
        "screen_name": "user_%d" % i, "location": "Barcelona",
        "description": "Bio of user %d. " % i * 8,
        "profile_text_color": "333333" * 20, "withheld_in_countries": ["XX"] * 100, "url": "https://t.co/u%d" % i,
        "entities": {"url": {"urls": [{"url": "https://t.co/u%d" % i,
                                       "expanded_url": "https://example.com/%d" % i,
                                       "display_url": "example.com/%d" % i,
                                       "indices": [0, 23]}]},
                     "description": {"urls": []}},
        "protected": False, "followers_count": 1234, "friends_count": 321,
        "listed_count": 12, "created_at": "Wed Oct 10 20:19:24 +0000 2018",
        "favourites_count": 99, "utc_offset": None, "time_zone": None,
        "geo_enabled": True, "verified": False, "statuses_count": 4567,
        "lang": None, "profile_background_color": "C0DEED",
        "profile_image_url_https": "https://pbs.twimg.com/profile_images/%d/a.jpg" % i,
        "profile_banner_url": "https://pbs.twimg.com/profile_banners/%d/1" % i,
        "default_profile": True, "following": True, "follow_request_sent": False,
        "notifications": False,
    }
    text = ("Tweet number %d with some words, an emoji \U0001F600 and a link "
            "https://t.co/abc%d #tag" % (i, i))
    return {
        "created_at": "Thu Apr 06 15:24:15 +0000 2017", "id": 850006245121695744 + i,
        "id_str": str(850006245121695744 + i), "text": text, "truncated": False,
        "entities": {"hashtags": [{"text": "tag", "indices": [90, 94]}], "symbols": [],
                     "user_mentions": [],
                     "urls": [{"url": "https://t.co/abc%d" % i,
                               "expanded_url": "https://example.com/article/%d" % i,
                               "display_url": "example.com/article/%d" % i,
                               "indices": [60, 83]}]},
        "source": "<a href=\"https://mobile.twitter.com\" rel=\"nofollow\">Twitter Web App</a>",
        "in_reply_to_status_id": None, "in_reply_to_user_id": None, "user": user,
        "geo": None, "coordinates": None, "place": None, "contributors": None,
        "is_quote_status": False, "retweet_count": 3, "favorite_count": 7,
        "favorited": False, "retweeted": False, "possibly_sensitive": False, "lang": lang,
    }


def measure(argv, cwd, env, peak_rss=True):
    """Wall seconds, CPU seconds and peak RSS in KiB (0 unless asked) of one run.

    The peak comes from GNU time: a process forked from this Python carries
    Python's own peak in its ru_maxrss, while the child that time forks
    carries only time's small one.
    """
    with tempfile.NamedTemporaryFile("r") as peak:
        wrapper = ["/usr/bin/time", "-o", peak.name, "-f", "%M"] if peak_rss else []
        start = time.perf_counter()
        child = subprocess.Popen(wrapper + argv,
                                 cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
        code = os.waitstatus_to_exitcode(status)
        if code != 0:
            sys.exit("%s exited with %d" % (argv[0], code))
        rss = int(peak.read().split()[-1]) if peak_rss else 0
        return wall, usage.ru_utime + usage.ru_stime, rss


def medians(argv, cwd, env, peak_rss=True):
    samples = [measure(argv, cwd, env, peak_rss) for _ in range(RUNS)]
    return tuple(statistics.median(s[k] for s in samples) for k in range(3))


def instructions(argv, cwd, env):
    """Instructions executed in one run, as callgrind counts them: the same
    figure every time, however busy the machine is."""
    with tempfile.NamedTemporaryFile("r") as out:
        subprocess.run(["/usr/bin/valgrind", "--tool=callgrind", "--callgrind-out-file=" + out.name]
                       + argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        for line in out:
            if line.startswith("summary:") or line.startswith("totals:"):
                return int(line.split()[1])
    return 0


def start_server(work, certs, name, body):
    cases = os.path.join(work, "cases-" + name)
    os.makedirs(cases)
    with open(os.path.join(cases, "default.json"), "w") as f:
        json.dump({"status": 200, "body": body}, f)
    server = subprocess.Popen(
        ["/usr/bin/python3", os.path.join(ROOT, "tests", "fake_twitter_api.py"),
         "--cert", os.path.join(certs, "server.pem"), "--key", os.path.join(certs, "server.key"),
         "--cases", cases, "--log", os.devnull, "--port", "443"],
        stdout=subprocess.PIPE)
    server.stdout.readline()
    return server


def main():
    problem = os.environ.get("TWEETVOX_TEST_NAMESPACE_PROBLEM")
    if problem:
        sys.exit("no test namespace: " + problem)
    certs = os.path.join(os.environ["TWEETVOX_TEST_NAMESPACE"], "certs")
    work = tempfile.mkdtemp(prefix="tweetvox-bench-")
    try:
        bin_dir = os.path.join(work, "bin")
        os.makedirs(bin_dir)
        # Stand-ins that take their input and exit at once.
        festival = os.path.join(bin_dir, "festival")
        with open(festival, "w") as f:
            f.write("#!/bin/sh\nexec cat >/dev/null\n")
        os.chmod(festival, 0o755)
        with open(os.path.join(work, "readCa.sh"), "w") as f:
            f.write(":\n")
        with open(os.path.join(work, "twitterConfig.json"), "w") as f:
            json.dump({"consumer_key": "ck", "consumer_secret": "cs",
                       "access_token_key": "tk", "access_token_secret": "ts"}, f)

        mixed = json.dumps([make_tweet(i, "en" if i % 2 == 0 else "ca") for i in range(50)])
        english = json.dumps([make_tweet(i, "en") for i in range(50)])
        speaking_env = dict(os.environ, PATH=bin_dir + ":/usr/bin:/bin")
        # No festival on PATH and only English tweets: fetch and show, no child.
        empty_dir = os.path.join(work, "empty")
        os.makedirs(empty_dir)
        silent_env = dict(os.environ, PATH=empty_dir)
        for variable in ("https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
            speaking_env.pop(variable, None)
            silent_env.pop(variable, None)

        results = {}
        server = start_server(work, certs, "mixed", mixed)
        try:
            results["tweetvox, whole job (50 spoken)"] = medians([TWEETVOX], work, speaking_env)
            results["curl -s, same request"] = medians(
                [shutil.which("curl"), "-s", "-o", "/dev/null", URL], work, silent_env)
        finally:
            server.terminate()
            server.wait()
        server = start_server(work, certs, "english", english)
        try:
            results["tweetvox, fetch and show only"] = medians([TWEETVOX], work, silent_env)
            counts = (instructions([TWEETVOX], work, silent_env),
                      instructions([shutil.which("curl"), "-s", "-o", "/dev/null", URL], work,
                                   silent_env))
        finally:
            server.terminate()
            server.wait()

        text = "user_1: Tweet number 1 with some words, an emoji \U0001F600 and a link #tag"
        festival_run = medians(["/bin/sh", festival], work, speaking_env, peak_rss=False)
        readca_run = medians(["/bin/bash", "readCa.sh", text], work, speaking_env,
                             peak_rss=False)

        print("Answer: 50 tweets, %d bytes; %d runs each; medians." % (len(mixed), RUNS))
        print()
        print("| run | wall ms | CPU ms | peak RSS KiB |")
        print("|---|---:|---:|---:|")
        for name, (wall, cpu, rss) in results.items():
            print("| %s | %.1f | %.1f | %d |" % (name, wall * 1000, cpu * 1000, rss))
        curl = results["curl -s, same request"]
        print()
        for name in ("tweetvox, fetch and show only", "tweetvox, whole job (50 spoken)"):
            wall, cpu, rss = results[name]
            print("%s / curl: wall %.2f, CPU %.2f, peak RSS %.2f"
                  % (name, wall / curl[0], cpu / curl[1], rss / curl[2]))
        print("instructions, fetch and show only: tweetvox %d, curl %d, ratio %.3f"
              % (counts[0], counts[1], counts[0] / counts[1]))
        speaking = results["tweetvox, whole job (50 spoken)"][0]
        showing = results["tweetvox, fetch and show only"][0]
        stand_ins = 25 * festival_run[0] + 25 * readca_run[0]
        print("own time per spoken tweet, beyond the stand-in's run: %.3f ms"
              % ((speaking - showing - stand_ins) / 50 * 1000))
        print("(stand-in runs: festival %.2f ms, readCa.sh %.2f ms)"
              % (festival_run[0] * 1000, readca_run[0] * 1000))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
