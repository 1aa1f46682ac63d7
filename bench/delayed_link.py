#!/usr/bin/python3
"""Measures tweetvox against curl on a slow link: inside the tests' private
network namespace, a relay (bench/delay_relay.py) holds every chunk between
client and server DELAY_MS in each direction, so that every round trip,
the TCP and TLS handshakes' too, costs twice that. The account is one that
API v1.1 refuses (403, code 453), read through API v2, with 50 English
posts; the server keeps a connection open for a client's next request, as
the real service does.

For the first run of the account (an empty state directory) and a later
one (the state directory as an earlier run left it), in turn with curl
making the same requests as tweetvox made (the paths the server logged
from tweetvox's run), each a process of its own and then all in one process
over one connection: requests and connections made, the time from start to
the first sound (tweetvox with the real Festival) or to the end (tweetvox
only fetching and showing, without a voice, and curl), and the instructions
the latter execute. Also the time that a voice already loaded takes to
sound the first post: what the first sound needs once the answer is in.

Run by bench/run delayed, through tests/test_namespace.sh; not meant to be
run directly. BENCH_DELAY_RUNS sets the number of runs (default 7),
BENCH_DELAY_MS the one-way delay (default 40).
"""

import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from bench import (TWEETVOX, festival_logging_playback, instructions, make_stand_ins,
                   make_tweet, measure, namespace_certs, read_playback, run_speaking,
                   start_server, stop_server, verdict, whole_lines, write_credentials)

RUNS = int(os.environ.get("BENCH_DELAY_RUNS", "7"))
DELAY = float(os.environ.get("BENCH_DELAY_MS", "40")) / 1000
RELAY_ADDRESS = "127.0.0.2"
USER_ID = "2244994945"
# A later run's first sound, against curl's time for its requests and a
# loaded voice's time to sound.
TARGET_SLACK = 0.03
LOADED_VOICE_RUNS = 5


def v2_timeline(count):
    """An API v2 home timeline answer of `count` English posts, with the
    fields and expansions tweetvox asks for: the same posts as the v1.1
    answer of bench.py, retweets and quotes among them, each with a photo."""
    posts, included, users, media = [], [], {}, []

    def post(tweet):
        user = tweet["user"]
        users[user["id_str"]] = {"id": user["id_str"], "name": user["name"],
                                 "username": user["screen_name"]}
        key = "3_" + tweet["id_str"]
        media.append({"media_key": key, "type": "photo",
                      "alt_text": "The station at rush hour"})
        return {"id": tweet["id_str"], "text": tweet["text"], "lang": tweet["lang"],
                "author_id": user["id_str"], "edit_history_tweet_ids": [tweet["id_str"]],
                "attachments": {"media_keys": [key]}}

    for i in range(count):
        tweet = make_tweet(i, "en")
        entry = post(tweet)
        for kind, member in (("retweeted", "retweeted_status"), ("quoted", "quoted_status")):
            if member in tweet:
                included.append(post(tweet[member]))
                entry["referenced_tweets"] = [{"type": kind, "id": tweet[member]["id_str"]}]
        posts.append(entry)
    return {"data": posts,
            "includes": {"users": list(users.values()), "tweets": included, "media": media},
            "meta": {"result_count": count, "newest_id": posts[0]["id"],
                     "oldest_id": posts[-1]["id"]}}


def refusing_account_case():
    """The server's case: v1.1 refuses the app, users/me names the account,
    its v2 home timeline has 50 posts."""
    refusal = {"errors": [{"message": "You currently have access to a subset of Twitter "
                                      "API v2 endpoints and limited v1.1 endpoints (e.g. "
                                      "media post, oauth) only. If you need access to this "
                                      "endpoint, you may need a different access level.",
                           "code": 453}]}
    me = {"data": {"id": USER_ID, "name": "Me", "username": "me"}}
    return {"status": 403, "body": json.dumps(refusal), "keep_alive": True,
            "paths": {"2/users/me": {"status": 200, "body": json.dumps(me)},
                      "2/users/%s/timelines/reverse_chronological" % USER_ID:
                          {"status": 200, "body": json.dumps(v2_timeline(50))}}}


class Counter:
    """Lines appended to a log since the last look."""

    def __init__(self, path):
        self.path = path
        self.seen = 0

    def new_lines(self):
        lines = whole_lines(self.path)
        new, self.seen = lines[self.seen:], len(lines)
        return new


def start_relay(log):
    """The slow link, from RELAY_ADDRESS to the server on 127.0.0.1, both
    on port 443; it logs each connection to `log`."""
    relay = subprocess.Popen(
        ["/usr/bin/python3", os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                          "delay_relay.py"),
         RELAY_ADDRESS, "443", "127.0.0.1", str(DELAY), log],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    relay.stdout.readline()
    return relay


SPOKEN = "tweetvox, to the first sound"
SHOWN = "tweetvox, fetch and show only"
CURL_PROCESSES = "curl, a process a request"
CURL_CONNECTIONS = "curl, one process, a connection a request"
CURL_ONE = "curl, one process, one connection"


def curl_commands(urls):
    """curl making `urls`' requests: each from a process of its own; all
    from one process, asking the server to close each connection after its
    answer; and from one process over one connection, kept for the next."""
    curl = shutil.which("curl")

    def one_process(options):
        argv = [curl, "-s"] + options
        for url in urls:
            argv += ["-o", "/dev/null", url]
        return [argv]

    return {CURL_PROCESSES: [[curl, "-s", "-o", "/dev/null", url] for url in urls],
            CURL_CONNECTIONS: one_process(["-H", "Connection: close"]),
            CURL_ONE: one_process([])}


def run_all(commands, cwd, env):
    """Wall seconds from the first command's start to the last one's end,
    the commands run one after the other."""
    start = time.perf_counter()
    for argv in commands:
        measure(argv, cwd, env, peak_rss=False)
    return time.perf_counter() - start


def first_post_text(work, env):
    """What tweetvox gives the voice of the first post: a stand-in festival
    keeps each input it is given, named by when it started."""
    inputs = os.path.join(work, "voice-inputs")
    bin_dir = os.path.join(work, "recording-bin")
    for folder in (inputs, bin_dir):
        os.makedirs(folder)
    festival = os.path.join(bin_dir, "festival")
    with open(festival, "w") as f:
        f.write('#!/bin/sh\nexec cat >"%s/$(date +%%s%%N).$$"\n' % inputs)
    os.chmod(festival, 0o755)
    state = tempfile.mkdtemp(dir=work)
    measure([TWEETVOX], work, dict(env, PATH=bin_dir + ":/usr/bin:/bin",
                                   XDG_STATE_HOME=state), peak_rss=False)
    for name in sorted(os.listdir(inputs), key=lambda n: int(n.split(".")[0])):
        with open(os.path.join(inputs, name), "rb") as f:
            text = f.read()
        if text:
            return text
    sys.exit("tweetvox gave no voice any text")


def loaded_voice_seconds(work, env, text):
    """The median time from giving a Festival that has loaded its voice the
    first post's text to its first sound."""
    home, log = festival_logging_playback(work, 0.2)
    samples = []
    for _ in range(LOADED_VOICE_RUNS):
        if os.path.exists(log):
            os.remove(log)
        # With the heap tweetvox gives its English voice.
        voice = subprocess.Popen(["/usr/bin/festival", "--heap", "1500000", "--tts"],
                                 cwd=work, env=dict(env, HOME=home), stdin=subprocess.PIPE,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Long enough for the voice to load on a busy machine.
        time.sleep(2)
        given = time.time()
        voice.stdin.write(text)
        voice.stdin.close()
        while not read_playback(log) and voice.poll() is None:
            time.sleep(0.001)
        spans = read_playback(log)
        voice.wait()
        if not spans:
            sys.exit("the loaded voice did not sound")
        samples.append(spans[0][0] - given)
    return statistics.median(samples)


def measure_run(kind, state_for_run, speech, work, envs, logs):
    """Alternates tweetvox and curl RUNS times on the kind of run that
    `state_for_run` gives a state directory for; the medians and counts."""
    real_env, silent_env = envs
    requests, connections = logs
    home, playback = festival_logging_playback(speech, 0.2)
    times = {name: [] for name in (SPOKEN, SHOWN, CURL_PROCESSES, CURL_CONNECTIONS, CURL_ONE)}
    made = {}
    for _ in range(RUNS):
        requests.new_lines()
        connections.new_lines()
        started, _ = run_speaking(speech, dict(real_env, XDG_STATE_HOME=state_for_run()),
                                  home, playback, until_first_sound=True)
        spans = read_playback(playback)
        if not spans:
            sys.exit("no sound from tweetvox on a %s run" % kind)
        times[SPOKEN].append(spans[0][0] - started)
        targets = [json.loads(line)["target"] for line in requests.new_lines()]
        made[SPOKEN] = (len(targets), len(connections.new_lines()))
        runs = dict({SHOWN: [[TWEETVOX]]},
                    **curl_commands(["https://api.twitter.com" + t for t in targets]))
        for name, commands in runs.items():
            env = dict(silent_env, XDG_STATE_HOME=state_for_run())
            times[name].append(run_all(commands, work, env))
            made[name] = (len(requests.new_lines()), len(connections.new_lines()))
    counts = {SPOKEN: None}
    for name, commands in runs.items():
        env = dict(silent_env, XDG_STATE_HOME=state_for_run())
        counts[name] = sum(instructions(argv, work, env) for argv in commands)
    return {name: (statistics.median(times[name]), made[name], counts[name])
            for name in times}


def main():
    certs = namespace_certs()
    hosts = os.path.join(os.environ["TWEETVOX_TEST_NAMESPACE"], "hosts")
    work = tempfile.mkdtemp(prefix="tweetvox-bench-delayed-")
    with open(hosts) as f:
        direct_hosts = f.read()
    server = relay = None
    try:
        make_stand_ins(work)
        speech = os.path.join(work, "speech")
        os.makedirs(speech)
        shutil.copy(os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                 "readCa.sh"), speech)
        write_credentials(speech)
        clean = {k: v for k, v in os.environ.items()
                 if k.lower() not in ("https_proxy", "all_proxy")}
        real_env = dict(clean, PATH="/usr/bin:/bin")
        empty_dir = os.path.join(work, "empty")
        os.makedirs(empty_dir)
        silent_env = dict(clean, PATH=empty_dir)

        requests = Counter(os.path.join(work, "requests.log"))
        connections = Counter(os.path.join(work, "connections.log"))
        server = start_server(work, certs, "delayed", None, log=requests.path,
                              case=refusing_account_case())
        relay = start_relay(connections.path)
        with open(hosts, "w") as f:
            f.write(direct_hosts.replace("127.0.0.1 api.twitter.com",
                                         "%s api.twitter.com" % RELAY_ADDRESS))
        text = first_post_text(work, clean)
        # A later run finds the state directory as a first run left it.
        later_state = tempfile.mkdtemp(dir=work)
        measure([TWEETVOX], work, dict(silent_env, XDG_STATE_HOME=later_state),
                peak_rss=False)
        results = {
            "first": measure_run("first", lambda: tempfile.mkdtemp(dir=work), speech, work,
                                 (real_env, silent_env), (requests, connections)),
            "later": measure_run("later", lambda: later_state, speech, work,
                                 (real_env, silent_env), (requests, connections)),
        }
        loaded = loaded_voice_seconds(work, real_env, text)
    finally:
        with open(hosts, "w") as f:
            f.write(direct_hosts)
        for process in (relay, server):
            if process:
                stop_server(process)
        shutil.rmtree(work, ignore_errors=True)

    print("tweetvox: %s" % TWEETVOX)
    print("Link: %.0f ms each way (a round trip %.0f ms); an account that API v1.1 refuses,"
          " 50 English posts through API v2; %d runs each, in turn with curl; medians."
          % (DELAY * 1000, 2 * DELAY * 1000, RUNS))
    print()
    print("| run | client | requests | connections | start to first sound (tweetvox) "
          "or to the end, ms | instructions |")
    print("|---|---|---:|---:|---:|---:|")
    for kind, rows in results.items():
        for name, (seconds, (made, connected), count) in rows.items():
            print("| %s | %s | %d | %d | %.1f | %s |"
                  % (kind, name, made, connected, seconds * 1000,
                     "" if count is None else "%.1f M" % (count / 1e6)))
    print()
    print("a loaded voice's time to sound the first post: %.1f ms, median of %d"
          % (loaded * 1000, LOADED_VOICE_RUNS))
    for kind, rows in results.items():
        ours = rows[SPOKEN][0]
        target = rows[CURL_ONE][0] + loaded + TARGET_SLACK
        print("%s run: first sound %.1f ms; curl's requests over one connection + the "
              "loaded voice + %.0f ms: %.1f ms %s"
              % (kind, ours * 1000, TARGET_SLACK * 1000, target * 1000,
                 verdict(ours <= target)))
        more = rows[CURL_CONNECTIONS][1][1] - rows[CURL_ONE][1][1]
        if more:
            print("  each connection after the first costs curl %.1f ms (%d more)"
                  % ((rows[CURL_CONNECTIONS][0] - rows[CURL_ONE][0]) * 1000 / more, more))


if __name__ == "__main__":
    main()
