#!/usr/bin/python3
"""Measures tweetvox's peak resident memory on the largest answers it takes
(just under its 16 MiB cap), of shapes that cost the most per byte, inside
the end-to-end suite's private network namespace.

Run by bench/answer-memory through tests/test_namespace.sh; not meant to be
run directly. TWEETVOX_BENCH_BINARY names another tweetvox to measure.
Prints, for each answer, the exit status, the lines shown and the peak RSS
that GNU time reports ("Maximum resident set size"), which must stay under
256 MiB, beside curl's fetching the same answer; and, for a timeline of
ordinary tweets, the instructions callgrind counts of both.
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

from bench import (TWEETVOX, URL, case_file, instructions, make_stand_ins, make_tweet,
                   namespace_certs, start_server, stop_server)

CAP = 16 << 20
LIMIT_KIB = 256 << 10


# API v1.1's refusal of an app below its top access level, which sends
# tweetvox to API v2.
REFUSAL = json.dumps({"errors": [{"message": "You currently have access to a subset of "
                                             "Twitter API v2 endpoints", "code": 453}]})
V2_TIMELINE = "2/users/1/timelines/reverse_chronological"
V2_URL = "https://api.twitter.com/" + V2_TIMELINE


def answers():
    """(name, body, through API v2) triples, each body a little under the
    cap."""
    room = CAP - 1024
    empty = "[" + ",".join(["{}"] * (room // 3)) + "]"
    small = '{"text":"a","lang":"en","user":{"screen_name":"b"}}'
    tiny = "[" + ",".join([small] * (room // (len(small) + 1))) + "]"
    long_text = json.dumps([{"text": "word " * (room // 5 - 20), "lang": "en",
                             "user": {"screen_name": "long"}}])
    nested = "[" + "[" * 1000 + "]" * 1000 + "]"
    user = '{"id":"%07d","username":"u"}'
    users = (room - 4096) // (len(user % 0) + 1)
    authors = ('{"data":[' + ",".join(['{"text":"a","lang":"en","author_id":"%07d"}' % i
                                       for i in range(50)]) +
               '],"includes":{"users":[' + ",".join(user % i for i in range(users)) + "]}}")
    ordinary = []
    size = 2
    while size < room - 8192:
        tweet = json.dumps(make_tweet(len(ordinary), "en" if len(ordinary) % 2 else "ca"))
        ordinary.append(tweet)
        size += len(tweet) + 1
    return [("%d ordinary tweets" % len(ordinary), "[" + ",".join(ordinary) + "]", False),
            ("five million empty objects", empty, False),
            ("%d small tweets" % (room // (len(small) + 1)), tiny, False),
            ("one tweet of 16 MB", long_text, False),
            ("deep nesting", nested, False),
            ("API v2: %d authors expanded" % users, authors, True)]


def main():
    certs = namespace_certs()
    work = tempfile.mkdtemp(prefix="tweetvox-answer-memory-")
    try:
        env = {k: v for k, v in os.environ.items()
               if k.lower() not in ("https_proxy", "all_proxy")}
        env["PATH"] = make_stand_ins(work) + ":/usr/bin:/bin"
        # The way in that the API v2 answer makes a run remember stays here,
        # away from the user's own state and from the next run of the bench.
        env["XDG_STATE_HOME"] = os.path.join(work, "state")
        env["XDG_CACHE_HOME"] = os.path.join(work, "cache")
        body_file = os.path.join(work, "body.json")
        server = start_server(work, certs, "largest", "")
        worst = 0
        try:
            print("tweetvox: %s" % TWEETVOX)
            print()
            print("| answer | bytes | exit | lines shown | peak RSS KiB | curl's KiB | ratio |")
            print("|---|---:|---:|---:|---:|---:|---:|")
            for name, body, v2 in answers():
                with open(body_file, "w") as f:
                    f.write(body)
                case = {"status": 200, "body_file": body_file}
                if v2:
                    case = {"status": 403, "body": REFUSAL,
                            "paths": {"2/users/me": {"status": 200,
                                                     "body": '{"data":{"id":"1"}}'},
                                      V2_TIMELINE: case}}
                with open(case_file(work, "largest"), "w") as f:
                    json.dump(case, f)
                run = subprocess.run(["/usr/bin/time", "-v", TWEETVOX], cwd=work, env=env,
                                     stdin=subprocess.DEVNULL, capture_output=True)
                peak = int(re.search(rb"Maximum resident set size \(kbytes\): (\d+)",
                                     run.stderr).group(1))
                worst = max(worst, peak)
                exit_status = re.search(rb"Exit status: (\d+)", run.stderr)
                curl = ["/usr/bin/curl", "-s", "-o", "/dev/null", V2_URL if v2 else URL]
                fetched = subprocess.run(["/usr/bin/time", "-v"] + curl, cwd=work, env=env,
                                         stdin=subprocess.DEVNULL, capture_output=True)
                curl_peak = int(re.search(rb"Maximum resident set size \(kbytes\): (\d+)",
                                          fetched.stderr).group(1))
                print("| %s | %d | %s | %d | %d | %d | %.2f |"
                      % (name, len(body), exit_status.group(1).decode() if exit_status
                         else "signal", run.stdout.count(b"\n"), peak, curl_peak,
                         peak / curl_peak))
                if name.endswith("ordinary tweets"):
                    counted = (instructions([TWEETVOX], work, env),
                               instructions(curl, work, env))
        finally:
            stop_server(server)
        print()
        print("instructions, the ordinary tweets: tweetvox %d, curl %d, ratio %.2f"
              % (counted[0], counted[1], counted[0] / counted[1]))
        print("largest peak: %d KiB (limit %d KiB)" % (worst, LIMIT_KIB))
        if worst >= LIMIT_KIB:
            sys.exit("peak RSS over the limit")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
