#!/usr/bin/python3
"""Measures tweetvox against curl, and the silence between spoken tweets,
inside a private network and mount namespace in which api.twitter.com is the
tests' loopback server.

Run by bench/run, through tests/test_namespace.sh, which makes the namespace
and its certificates; not meant to be run directly. TWEETVOX_BENCH_BINARY
names another tweetvox to measure (an older build, say) instead of
build/tweetvox.

Prints medians over repeated runs of wall time, CPU time (user + system, the
process and the children it waited for) and peak resident memory of the
process itself, taken in turn with curl's so that a busy machine slows both
alike; callgrind's instruction counts, with the system's trust store and
with one that holds the tests' authority alone; and, with the real Festival
and readCa.sh, what the listener feels: the time from the request reaching
the server to the first sound (English first, Catalan first, and through a
private speech-dispatcher daemon), the silence from the end of one English
tweet's playback to the start of the next one's, and the whole job's peak
memory, the PSS of tweetvox and all its descendants summed, and how soon the
keys act on a pseudo-terminal. BENCH_SPEECH_RUNS sets the number of
first-sound runs (default 7), BENCH_KEY_RUNS that of key runs (default 5).
"""

import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import itertools
import pty
import select
import signal
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TWEETVOX = os.environ.get("TWEETVOX_BENCH_BINARY") or os.path.join(ROOT, "build", "tweetvox")
URL = "https://api.twitter.com/1.1/statuses/home_timeline.json?count=50"
RUNS = int(os.environ.get("BENCH_RUNS", "30"))
SPOKEN_TWEETS = 12
PLAYBACK_SECONDS = 1.0
FIRST_SOUND_RUNS = int(os.environ.get("BENCH_SPEECH_RUNS", "7"))
SYSTEM_CERTS = "/etc/ssl/certs"
CA_BUNDLE = os.path.join(SYSTEM_CERTS, "ca-certificates.crt")
# What the listener should feel.
TARGET_FIRST_SOUND = {"en": 0.1, "ca": 0.4}
# Through a daemon already running, what the program adds to a bare request.
TARGET_FIRST_SOUND_DISPATCHED = 0.02
TARGET_GAP = 0.05
TARGET_PSS_MIB = 150
# Keys act within a tenth of a second; the next tweet's sound also waits for
# Festival to make it.
TARGET_KEY = {"space": 0.1, "n": 0.3, "q": 0.1}
KEY_RUNS = int(os.environ.get("BENCH_KEY_RUNS", "5"))
SPEECH_RUNS = itertools.count()


def make_user(i):
    """A user object with every member the v1.1 API sends for one."""
    return {
        "id": 3000000 + i, "id_str": str(3000000 + i), "name": "Person %d" % i,
        "screen_name": "person_%d" % i, "location": "Barcelona, Catalunya",
        "description": "Writes about cities, trains and food. Views my own. "
                       "Bio link below. https://t.co/bio%d" % i,
        "url": "https://t.co/u%d" % i,
        "entities": {
            "url": {"urls": [{"url": "https://t.co/u%d" % i,
                              "expanded_url": "https://person%d.example.com" % i,
                              "display_url": "person%d.example.com" % i, "indices": [0, 23]}]},
            "description": {"urls": [{"url": "https://t.co/bio%d" % i,
                                      "expanded_url": "https://links.example.com/%d" % i,
                                      "display_url": "links.example.com/%d" % i,
                                      "indices": [72, 95]}]}},
        "protected": False, "followers_count": 1234 + i, "friends_count": 321,
        "listed_count": 12, "created_at": "Wed Oct 10 20:19:24 +0000 2018",
        "favourites_count": 9876, "utc_offset": None, "time_zone": None,
        "geo_enabled": True, "verified": False, "statuses_count": 45678, "lang": None,
        "contributors_enabled": False, "is_translator": False,
        "is_translation_enabled": False, "profile_background_color": "C0DEED",
        "profile_background_image_url": "http://abs.twimg.com/images/themes/theme1/bg.png",
        "profile_background_image_url_https":
            "https://abs.twimg.com/images/themes/theme1/bg.png",
        "profile_background_tile": False,
        "profile_image_url": "http://pbs.twimg.com/profile_images/1%d/AbCdEf_normal.jpg" % i,
        "profile_image_url_https":
            "https://pbs.twimg.com/profile_images/1%d/AbCdEf_normal.jpg" % i,
        "profile_banner_url": "https://pbs.twimg.com/profile_banners/%d/1596000000" % i,
        "profile_link_color": "1DA1F2", "profile_sidebar_border_color": "C0DEED",
        "profile_sidebar_fill_color": "DDEEF6", "profile_text_color": "333333",
        "profile_use_background_image": True, "has_extended_profile": True,
        "default_profile": True, "default_profile_image": False, "following": True,
        "follow_request_sent": False, "notifications": False, "translator_type": "none",
        "withheld_in_countries": [],
    }


def make_media(i):
    return {
        "id": 1500000000000000000 + i, "id_str": str(1500000000000000000 + i),
        "indices": [100, 123], "media_url": "http://pbs.twimg.com/media/Fx%dAbC.jpg" % i,
        "media_url_https": "https://pbs.twimg.com/media/Fx%dAbC.jpg" % i,
        "url": "https://t.co/m%d" % i, "display_url": "pic.twitter.com/m%d" % i,
        "expanded_url": "https://twitter.com/person_%d/status/%d/photo/1" % (i, i),
        "type": "photo",
        "sizes": {name: {"w": w, "h": w * 3 // 4, "resize": resize}
                  for name, w, resize in (("thumb", 150, "crop"), ("small", 680, "fit"),
                                          ("medium", 1200, "fit"), ("large", 2048, "fit"))},
    }


def make_tweet(i, lang, nested=True):
    """A home timeline status as the v1.1 API sends it: full user and
    entities, a photo, and for some a retweeted or quoted status."""
    text = ("Tweet number %d: the 8:15 train was late again, so here is a photo of the "
            "station \U0001F686 https://t.co/abc%d #rodalies @person_%d" % (i, i, i + 1))
    tweet = {
        "created_at": "Thu Apr 06 15:24:15 +0000 2017", "id": 850006245121695744 + i,
        "id_str": str(850006245121695744 + i), "text": text, "truncated": False,
        "entities": {
            "hashtags": [{"text": "rodalies", "indices": [118, 127]}], "symbols": [],
            "user_mentions": [{"screen_name": "person_%d" % (i + 1),
                               "name": "Person %d" % (i + 1), "id": 3000001 + i,
                               "id_str": str(3000001 + i), "indices": [128, 138]}],
            "urls": [{"url": "https://t.co/abc%d" % i,
                      "expanded_url": "https://example.com/article/%d" % i,
                      "display_url": "example.com/article/%d" % i, "indices": [94, 117]}],
            "media": [make_media(i)]},
        "extended_entities": {"media": [make_media(i)]},
        "source": "<a href=\"https://mobile.twitter.com\" rel=\"nofollow\">Twitter Web App</a>",
        "in_reply_to_status_id": None, "in_reply_to_status_id_str": None,
        "in_reply_to_user_id": None, "in_reply_to_user_id_str": None,
        "in_reply_to_screen_name": None, "user": make_user(i), "geo": None,
        "coordinates": None, "place": None, "contributors": None,
        "is_quote_status": False, "retweet_count": 3, "favorite_count": 7,
        "favorited": False, "retweeted": False, "possibly_sensitive": False, "lang": lang,
    }
    if nested and i % 8 == 1:
        tweet["retweeted_status"] = make_tweet(i + 100, lang, nested=False)
    elif nested and i % 8 == 5:
        tweet["is_quote_status"] = True
        tweet["quoted_status_id"] = 850006245121695744 + i + 200
        tweet["quoted_status_id_str"] = str(tweet["quoted_status_id"])
        tweet["quoted_status"] = make_tweet(i + 200, lang, nested=False)
    return tweet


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


def alternating_medians(commands):
    """Runs each (name, argv, cwd, env) in turn, RUNS times round; the
    medians of each one's wall, CPU and peak RSS, by name."""
    samples = {name: [] for name, _, _, _ in commands}
    for _ in range(RUNS):
        for name, argv, cwd, env in commands:
            samples[name].append(measure(argv, cwd, env))
    return {name: tuple(statistics.median(s[k] for s in runs) for k in range(3))
            for name, runs in samples.items()}


def instructions(argv, cwd, env, trust_store=None):
    """Instructions executed in one run, as callgrind counts them: the same
    figure every time, however busy the machine is. The out-file's summary
    is callgrind's "Collected" total, every thread of the process counted
    (libcurl resolves the host on a thread of its own). With `trust_store`,
    that folder stands in for the system's during the run."""
    with tempfile.NamedTemporaryFile("r") as out:
        command = ["/usr/bin/valgrind", "--tool=callgrind",
                   "--callgrind-out-file=" + out.name] + argv
        if trust_store:
            command = ["/usr/bin/unshare", "--mount", "/bin/sh", "-c",
                       '/usr/bin/mount --bind "$0" %s && exec "$@"' % SYSTEM_CERTS,
                       trust_store] + command
        subprocess.run(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        for line in out:
            if line.startswith("summary:"):
                return int(line.split()[1])
    sys.exit("no summary from callgrind for %s" % argv[0])


def test_authority_alone(work, certs):
    """A trust store that holds the tests' authority and nothing else, both
    ways a program may read one: as its bundle and under its hash. With it,
    what is left of an instruction count is the program's own work."""
    folder = os.path.join(work, "test-authority-alone")
    os.makedirs(folder)
    authority = os.path.join(certs, "ca.pem")
    shutil.copy(authority, os.path.join(folder, os.path.basename(CA_BUNDLE)))
    shutil.copy(authority, os.path.join(folder, "tweetvox-test-ca.pem"))
    subject_hash = subprocess.run(
        ["/usr/bin/openssl", "x509", "-hash", "-noout", "-in", authority],
        check=True, capture_output=True, text=True).stdout.strip()
    os.symlink("tweetvox-test-ca.pem", os.path.join(folder, subject_hash + ".0"))
    return folder


def case_file(work, name):
    """The file that holds the answer of the server started as `name`; it is
    read afresh for each request."""
    return os.path.join(work, "cases-" + name, "default.json")


def start_server(work, certs, name, body, log=os.devnull, case=None):
    """The loopback server on port 443, answering every request with `body`,
    or as `case` says (tests/fake_twitter_api.py)."""
    cases = os.path.dirname(case_file(work, name))
    os.makedirs(cases)
    with open(case_file(work, name), "w") as f:
        json.dump(case or {"status": 200, "body": body}, f)
    server = subprocess.Popen(
        ["/usr/bin/python3", os.path.join(ROOT, "tests", "fake_twitter_api.py"),
         "--cert", os.path.join(certs, "server.pem"), "--key", os.path.join(certs, "server.key"),
         "--cases", cases, "--log", log, "--port", "443"],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    server.stdout.readline()
    return server


def stop_server(server):
    # It serves until its input closes, or until it is ended.
    server.stdin.close()
    server.terminate()
    server.wait()


def descendants(root_pid):
    """The process and all its descendants still there."""
    found, pending = [], [root_pid]
    while pending:
        pid = pending.pop()
        found.append(pid)
        try:
            for task in os.listdir("/proc/%d/task" % pid):
                with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                    pending.extend(int(child) for child in f.read().split())
        except OSError:
            continue
    return found


def tree_pss_kib(root_pid):
    """The proportional set size of a process and all its descendants, in
    KiB: shared pages count once over the whole tree, as the machine pays
    for them."""
    total = 0
    for pid in descendants(root_pid):
        try:
            with open("/proc/%d/smaps_rollup" % pid) as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
                        break
        except OSError:
            continue
    return total


def festival_logging_playback(work, seconds):
    """A home whose .festivalrc makes every Festival, English or Catalan,
    "play" each utterance for `seconds` through an Audio_Command that logs
    which voice played and when it started and ended. Returns the home and
    the log's path."""
    home = os.path.join(work, "home")
    os.makedirs(home, exist_ok=True)
    log = os.path.join(work, "playback.log")
    # Festival plays each utterance from a child of its own, so the voice is
    # the outermost festival above the player. The sleep is started before
    # the start is logged, so that a key that stops the voice once it is
    # heard never stops the shell's child between its fork and its exec: a
    # shell that forked it by vfork would wait for that exec, unstoppable.
    player = os.path.join(work, "play.sh")
    with open(player, "w") as f:
        # The sound starts when the player does: the time is taken before
        # the player looks for its voice, which takes a few processes.
        f.write("#!/bin/sh\n"
                "started=$(date +%%s.%%N)\n"
                "pid=$$ voice=\n"
                "while [ \"$pid\" -gt 1 ]; do\n"
                "  if [ \"$(cat /proc/$pid/comm)\" = festival ]; then voice=$pid\n"
                "  elif [ -n \"$voice\" ]; then break; fi\n"
                "  pid=$(cut -d' ' -f4 /proc/$pid/stat)\n"
                "done\n"
                "sleep %s &\n"
                "echo $voice start $started >> %s\n"
                "wait $!\n"
                "echo $voice end $(date +%%s.%%N) >> %s\n" % (seconds, log, log))
    with open(os.path.join(home, ".festivalrc"), "w") as f:
        f.write("(Parameter.set 'Audio_Method 'Audio_Command)\n"
                "(Parameter.set 'Audio_Required_Format 'riff)\n"
                "(Parameter.set 'Audio_Command \"sh %s\")\n" % player)
    return home, log


def whole_lines(log):
    """The lines of a log that another process may be appending to, without
    their line feeds, up to the one it is still writing; none while there is
    no log. The file is read at one go: a reader that went on past a line
    without its line feed would take the rest of it, once written, for a
    line of its own."""
    try:
        with open(log, "rb") as f:
            written = f.read()
    except FileNotFoundError:
        return []
    return written[:written.rfind(b"\n") + 1].decode("utf-8").split("\n")[:-1]


def read_playback(log):
    """Each voice's first playback start and last playback end, in order of
    the start."""
    spans = {}
    for line in whole_lines(log):
        pid, what, when = line.split()
        first, last = spans.get(pid, (None, None))
        if what == "start" and first is None:
            first = float(when)
        if what == "end":
            last = float(when)
        spans[pid] = (first, last)
    return sorted(span for span in spans.values() if span[0] is not None)


def run_speaking(work, env, home, log, until_first_sound=False):
    """Runs tweetvox in `work` with the real Festival and readCa.sh, and the
    home of festival_logging_playback, against the server running now.
    Returns when it started, in seconds since the epoch as the playback log
    has them, and the largest PSS of tweetvox and all its descendants
    together, sampled every 10 ms. With `until_first_sound`, tweetvox is
    ended by SIGTERM once the first sound has come."""
    if os.path.exists(log):
        os.remove(log)
    started = time.time()
    child = subprocess.Popen([TWEETVOX], cwd=work, env=dict(env, HOME=home),
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    peak = 0
    ended = False
    while child.poll() is None:
        peak = max(peak, tree_pss_kib(child.pid))
        if until_first_sound and not ended and read_playback(log):
            child.terminate()
            ended = True
        time.sleep(0.01)
    if child.returncode != 0 and not ended:
        sys.exit("tweetvox exited with %d" % child.returncode)
    return started, peak


def speak_timeline(work, certs, env, tweets, playback_seconds, until_first_sound=False):
    """Runs tweetvox by run_speaking on `tweets`, each utterance "played" for
    `playback_seconds`. Returns the voices' playback spans, when the request
    reached the server, and the peak PSS."""
    home, log = festival_logging_playback(work, playback_seconds)
    requests = os.path.join(work, "requests.log")
    if os.path.exists(requests):
        os.remove(requests)
    server = start_server(work, certs, "speech-%d" % next(SPEECH_RUNS), json.dumps(tweets),
                          log=requests)
    try:
        _, peak = run_speaking(work, env, home, log, until_first_sound)
    finally:
        stop_server(server)
    with open(requests) as f:
        received = json.loads(f.readline())["received"]
    return read_playback(log), received, peak


def speech_gaps(work, certs, env):
    """The silences between one English tweet's last playback and the next
    one's first, over SPOKEN_TWEETS short English tweets."""
    tweets = [{"text": "Here is tweet number %d, read aloud." % i, "lang": "en",
               "user": {"screen_name": "person_%d" % i}} for i in range(SPOKEN_TWEETS)]
    spans, _, _ = speak_timeline(work, certs, env, tweets, PLAYBACK_SECONDS)
    # One more says that the list is done.
    if len(spans) != SPOKEN_TWEETS + 1:
        sys.exit("expected %d voices, saw %d" % (SPOKEN_TWEETS + 1, len(spans)))
    spans = spans[:SPOKEN_TWEETS]
    return [spans[k + 1][0] - spans[k][1] for k in range(len(spans) - 1)]


def playback_spans(log):
    """Every utterance's playback, as (start, end), in order of the start."""
    starts, ends = {}, {}
    with open(log) as f:
        for line in f:
            pid, what, when = line.split()
            (starts if what == "start" else ends).setdefault(pid, []).append(float(when))
    return sorted(span for pid in starts for span in zip(starts[pid], ends.get(pid, [])))


def sentence_gaps(work, certs, env):
    """The silences between the sentences of one English post of
    SPOKEN_TWEETS sentences, each "played" for PLAYBACK_SECONDS."""
    text = " ".join("Here is sentence number %d, read aloud." % i
                    for i in range(SPOKEN_TWEETS))
    tweets = [{"text": text, "lang": "en", "user": {"screen_name": "person"}}]
    home, log = festival_logging_playback(work, PLAYBACK_SECONDS)
    server = start_server(work, certs, "sentences-%d" % next(SPEECH_RUNS), json.dumps(tweets))
    try:
        run_speaking(work, env, home, log)
    finally:
        stop_server(server)
    # The last says that the list is done.
    spans = playback_spans(log)[:SPOKEN_TWEETS]
    if len(spans) != SPOKEN_TWEETS:
        sys.exit("expected %d sentences, saw %d" % (SPOKEN_TWEETS, len(spans)))
    return [spans[k + 1][0] - spans[k][1] for k in range(len(spans) - 1)]


def first_sounds(work, certs, env):
    """Medians, over FIRST_SOUND_RUNS runs each, of the time from the
    request reaching the server to the first sound, for the realistic
    50-tweet answer with an English and with a Catalan post first."""
    samples = {"en": [], "ca": []}
    for _ in range(FIRST_SOUND_RUNS):
        for first in samples:
            tweets = [make_tweet(i, first if i == 0 else ("en", "ca")[i % 2])
                      for i in range(50)]
            spans, received, _ = speak_timeline(work, certs, env, tweets, 0.2,
                                                until_first_sound=True)
            if not spans:
                sys.exit("no sound from a timeline with %s first" % first)
            samples[first].append(spans[0][0] - received)
    return {first: statistics.median(s) for first, s in samples.items()}


# Where a real sound card starts to play: the first samples the daemon's
# module hands to ALSA. The stand-in card cannot tell, since ALSA gives its
# file plugin over "null" a buffer of an hour, which it writes out only when
# the daemon closes the device after the whole post; so each call of
# snd_pcm_writei in the module is noted, by a library preloaded into it, as
# "SECONDS FRAMES".
ALSA_WRITES_NOTER = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

long snd_pcm_writei(void *pcm, const void *buffer, unsigned long frames) {
  static long (*next)(void *, const void *, unsigned long);
  if (!next) next = (long (*)(void *, const void *, unsigned long))dlsym(RTLD_NEXT, "snd_pcm_writei");
  const char *log = getenv("TWEETVOX_BENCH_ALSA_WRITES");
  if (log && frames > 0) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    char line[64];
    int n = snprintf(line, sizeof line, "%ld.%09ld %lu\n", (long)now.tv_sec, now.tv_nsec, frames);
    int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      if (write(fd, line, n) != n) {}
      close(fd);
    }
  }
  return next(pcm, buffer, frames);
}
"""


class PrivateSpeechDaemon:
    """A speech-dispatcher daemon of the bench's own, as the tests make
    theirs (tests/support/speech_daemon.cpp): its own socket, the espeak-ng
    module, tests/null_sound_card.py playing in real time, and a note of
    each time the module hands samples to ALSA."""

    def __init__(self, work):
        self.dir = os.path.join(work, "speechd")
        conf = os.path.join(self.dir, "conf")
        home = os.path.join(self.dir, "home")
        os.makedirs(os.path.join(conf, "modules"), exist_ok=True)
        os.makedirs(home, exist_ok=True)
        self.socket = os.path.join(self.dir, "speechd.sock")
        self.times = os.path.join(self.dir, "alsa.writes")
        noter = os.path.join(self.dir, "alsa_writes.c")
        with open(noter, "w") as f:
            f.write(ALSA_WRITES_NOTER)
        library = os.path.join(self.dir, "alsa_writes.so")
        subprocess.run(["/usr/bin/cc", "-shared", "-fPIC", "-O2", "-o", library, noter, "-ldl"],
                       check=True)
        with open(os.path.join(conf, "speechd.conf"), "w") as f:
            f.write('LogDir "%s"\nAudioOutputMethod "alsa"\n'
                    'AddModule "espeak-ng" "sd_espeak-ng" "espeak-ng.conf"\n'
                    'DefaultModule espeak-ng\nDefaultLanguage "en"\n' % self.dir)
        open(os.path.join(conf, "modules", "espeak-ng.conf"), "w").close()
        card = os.path.join(ROOT, "tests", "null_sound_card.py")
        with open(os.path.join(home, ".asoundrc"), "w") as f:
            f.write('pcm.!default {\n  type plug\n'
                    '  slave { pcm "card"; rate 22050; channels 1; format S16_LE }\n}\n'
                    'pcm.card {\n  type file\n  slave.pcm "null"\n'
                    '  file "|/usr/bin/python3 %s %s %s"\n  format "raw"\n}\n'
                    % (card, os.path.join(self.dir, "played.raw"),
                       os.path.join(self.dir, "played.times")))
        # A process group of its own, ended as one: the daemon, its module
        # and the sound card.
        self.process = subprocess.Popen(
            ["speech-dispatcher", "--run-single", "--timeout", "30", "--config-dir", conf,
             "--socket-path", self.socket, "--log-dir", self.dir],
            env=dict(os.environ, HOME=home, LD_PRELOAD=library,
                     TWEETVOX_BENCH_ALSA_WRITES=self.times), start_new_session=True,
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 20
        while not os.path.exists(self.socket):
            if self.process.poll() is not None or time.time() > deadline:
                self.close()
                sys.exit("speech-dispatcher did not start")
            time.sleep(0.02)

    def address(self):
        return "unix_socket:" + self.socket

    def played_so_far(self):
        """The length of the notes of when samples were handed to ALSA."""
        return os.path.getsize(self.times) if os.path.exists(self.times) else 0

    def close(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
        self.process.wait()


def dispatcher_first_sounds(work, certs, env):
    """Median, over FIRST_SOUND_RUNS runs, of the time from the request
    reaching the server to the first samples handed to ALSA through a
    running speech-dispatcher, for the realistic 50-tweet answer with an
    English post first."""
    daemon = PrivateSpeechDaemon(work)
    samples = []
    requests = os.path.join(work, "requests.log")
    try:
        for _ in range(FIRST_SOUND_RUNS):
            tweets = [make_tweet(i, ("en", "ca")[i % 2]) for i in range(50)]
            if os.path.exists(requests):
                os.remove(requests)
            # The sound card keeps its file open from one run to the next:
            # this run's sound is what comes after the file's end now.
            heard = daemon.played_so_far()
            server = start_server(work, certs, "speech-%d" % next(SPEECH_RUNS),
                                  json.dumps(tweets), log=requests)
            try:
                child = subprocess.Popen(
                    [TWEETVOX, "--speech-dispatcher"], cwd=work,
                    env=dict(env, SPEECHD_ADDRESS=daemon.address()),
                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                    stderr=subprocess.DEVNULL)
                deadline = time.time() + 30
                while daemon.played_so_far() == heard:
                    if child.poll() is not None or time.time() > deadline:
                        child.kill()
                        sys.exit("no sound through speech-dispatcher; tweetvox printed:\n"
                                 + child.communicate()[0].decode(errors="replace"))
                    time.sleep(0.005)
                child.terminate()
                child.wait()
            finally:
                stop_server(server)
            with open(daemon.times) as f:
                f.seek(heard)
                sounded = float(f.readline().split()[0])
            with open(requests) as f:
                received = json.loads(f.readline())["received"]
            samples.append(sounded - received)
            # What was on its way to the sound card has played out before the
            # next run.
            while True:
                before = daemon.played_so_far()
                time.sleep(0.5)
                if daemon.played_so_far() == before:
                    break
    finally:
        daemon.close()
    return statistics.median(samples)


def job_peak_pss(work, certs, env):
    """The whole job's peak PSS, in KiB, over a timeline of English and
    Catalan posts in turn (two English ones together, so that a voice is
    started ahead)."""
    langs = ["en", "en", "ca", "en", "ca", "ca", "en", "en"]
    tweets = [{"text": "Here is tweet number %d, read aloud." % i, "lang": lang,
               "user": {"screen_name": "person_%d" % i}} for i, lang in enumerate(langs)]
    _, _, peak = speak_timeline(work, certs, env, tweets, 0.3)
    return peak


def playback_starts(log):
    """Each voice's first playback start, by the voice's pid."""
    starts = {}
    for line in whole_lines(log):
        pid, what, when = line.split()
        if what == "start":
            starts.setdefault(int(pid), float(when))
    return starts


def group_stopped(group):
    """Whether every process of a process group is stopped (and there is one)."""
    states = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except (OSError, IndexError):
            continue
        if int(fields[2]) == group and fields[0] != "Z":
            states.append(fields[0])
    return bool(states) and all(state == "T" for state in states)


def wait_for(condition, master, seconds=30):
    """Polls `condition` every millisecond, reading the terminal meanwhile so
    that tweetvox never blocks on it; the time it came true."""
    deadline = time.time() + seconds
    while time.time() < deadline:
        while select.select([master], [], [], 0)[0]:
            try:
                if not os.read(master, 65536):
                    break
            except OSError:
                break
        if condition():
            return time.time()
        time.sleep(0.001)
    sys.exit("tweetvox did not answer a key within %d s" % seconds)


def key_responses(work, certs, env):
    """With the real Festival, tweetvox on a pseudo-terminal and three English
    tweets played for 30 s each: the time from pressing space to the playing
    voice stopped, from n to the next tweet's first sound, and from q to
    tweetvox's end. Medians over KEY_RUNS runs."""
    home, log = festival_logging_playback(work, 30)
    tweets = [{"text": "Here is tweet number %d, read aloud." % i, "lang": "en",
               "user": {"screen_name": "person_%d" % i}} for i in range(3)]
    samples = {"space": [], "n": [], "q": []}
    for run in range(KEY_RUNS):
        if os.path.exists(log):
            os.remove(log)
        server = start_server(work, certs, "keys-%d" % run, json.dumps(tweets))
        try:
            pid, master = pty.fork()
            if pid == 0:
                os.chdir(work)
                os.execve(TWEETVOX, [TWEETVOX], dict(env, HOME=home))
            wait_for(lambda: playback_starts(log), master)
            first = next(iter(playback_starts(log)))
            pressed = time.time()
            os.write(master, b" ")
            samples["space"].append(wait_for(lambda: group_stopped(first), master) - pressed)
            os.write(master, b" ")
            wait_for(lambda: not group_stopped(first), master)
            pressed = time.time()
            os.write(master, b"n")
            wait_for(lambda: len(playback_starts(log)) == 2, master)
            samples["n"].append(max(playback_starts(log).values()) - pressed)
            pressed = time.time()
            os.write(master, b"q")
            wait_for(lambda: os.waitpid(pid, os.WNOHANG)[0] == pid, master)
            samples["q"].append(time.time() - pressed)
            os.close(master)
        finally:
            stop_server(server)
    return {key: statistics.median(s) for key, s in samples.items()}


def namespace_certs():
    """The test authority's certificates in the namespace; exits when there
    is no namespace."""
    problem = os.environ.get("TWEETVOX_TEST_NAMESPACE_PROBLEM")
    if problem:
        sys.exit("no test namespace: " + problem)
    return os.path.join(os.environ["TWEETVOX_TEST_NAMESPACE"], "certs")


def write_credentials(folder):
    with open(os.path.join(folder, "twitterConfig.json"), "w") as f:
        json.dump({"consumer_key": "ck", "consumer_secret": "cs",
                   "access_token_key": "tk", "access_token_secret": "ts"}, f)


def make_stand_ins(work):
    """Voices that take their input and exit at once: a festival in
    WORK/bin, returned, and a readCa.sh and credentials in WORK."""
    bin_dir = os.path.join(work, "bin")
    os.makedirs(bin_dir)
    festival = os.path.join(bin_dir, "festival")
    with open(festival, "w") as f:
        f.write("#!/bin/sh\nexec cat >/dev/null\n")
    os.chmod(festival, 0o755)
    with open(os.path.join(work, "readCa.sh"), "w") as f:
        f.write(":\n")
    write_credentials(work)
    return bin_dir


def main():
    certs = namespace_certs()
    work = tempfile.mkdtemp(prefix="tweetvox-bench-")
    try:
        bin_dir = make_stand_ins(work)
        alone = test_authority_alone(work, certs)
        # The real voices speak in a folder of their own, with the shipped
        # readCa.sh.
        speech = os.path.join(work, "speech")
        os.makedirs(speech)
        shutil.copy(os.path.join(ROOT, "readCa.sh"), speech)
        write_credentials(speech)

        mixed = json.dumps([make_tweet(i, "en" if i % 2 == 0 else "ca") for i in range(50)])
        english = json.dumps([make_tweet(i, "en") for i in range(50)])
        clean = {k: v for k, v in os.environ.items()
                 if k.lower() not in ("https_proxy", "all_proxy")}
        # What a run keeps or caches stays with the bench.
        clean.update(XDG_STATE_HOME=os.path.join(work, "state"),
                     XDG_CACHE_HOME=os.path.join(work, "cache"))
        speaking_env = dict(clean, PATH=bin_dir + ":/usr/bin:/bin")
        # No festival on PATH and only English tweets: fetch and show, no child.
        empty_dir = os.path.join(work, "empty")
        os.makedirs(empty_dir)
        silent_env = dict(clean, PATH=empty_dir)
        curl = [shutil.which("curl"), "-s", "-o", "/dev/null", URL]

        server = start_server(work, certs, "english", english)
        try:
            results = alternating_medians([
                ("tweetvox, fetch and show only", [TWEETVOX], work, silent_env),
                ("curl -s, same request", curl, work, silent_env)])
            # tweetvox reads the system's authorities by their hash, curl
            # parses its whole bundle; with the tests' authority alone in
            # both, what is left is each program's own work.
            counts = {store: (instructions([TWEETVOX], work, silent_env, store),
                              instructions(curl, work, silent_env, store))
                      for store in (None, alone)}
            # With a voice on PATH the emoji names are looked up too: from
            # CLDR's XML the first time, from the cache every time after.
            voiced_env = dict(speaking_env, XDG_CACHE_HOME=os.path.join(work, "voiced-cache"))
            voiced = {"cold": instructions([TWEETVOX], work, voiced_env)}
            voiced["warm"] = instructions([TWEETVOX], work, voiced_env)
            voiced_curl = counts[None][1]
        finally:
            stop_server(server)
        server = start_server(work, certs, "mixed", mixed)
        try:
            results.update(alternating_medians([
                ("tweetvox, whole job (50 spoken by stand-ins)", [TWEETVOX], work,
                 speaking_env)]))
        finally:
            stop_server(server)
        real_env = dict(clean, PATH="/usr/bin:/bin")
        gaps = speech_gaps(speech, certs, real_env)
        sentence_silences = sentence_gaps(speech, certs, real_env)
        first = first_sounds(speech, certs, real_env)
        first_dispatched = dispatcher_first_sounds(speech, certs, real_env)
        job_peak = job_peak_pss(speech, certs, real_env)
        keys = key_responses(speech, certs, real_env)

        print("tweetvox: %s" % TWEETVOX)
        print("Answer: 50 tweets, %d bytes; %d runs each, in turn with curl; medians."
              % (len(english), RUNS))
        print()
        print("| run | wall ms | CPU ms | peak RSS KiB |")
        print("|---|---:|---:|---:|")
        for name, (wall, cpu, rss) in results.items():
            print("| %s | %.1f | %.1f | %d |" % (name, wall * 1000, cpu * 1000, rss))
        base = results["curl -s, same request"]
        wall, cpu, rss = results["tweetvox, fetch and show only"]
        print()
        print("fetch and show / curl: wall %.2f, CPU %.2f, peak RSS %.2f"
              % (wall / base[0], cpu / base[1], rss / base[2]))
        with open(CA_BUNDLE) as f:
            authorities = f.read().count("BEGIN CERTIFICATE")
        for store, label in ((None, "the system's trust store (%d authorities)" % authorities),
                             (alone, "a trust store of the tests' authority alone")):
            ours, theirs = counts[store]
            print("instructions, fetch and show, %s: tweetvox %d, curl %d, ratio %.3f, "
                  "difference %d" % (label, ours, theirs, ours / theirs, ours - theirs))
        for cache, label in (("cold", "first run, the emoji names read from CLDR"),
                             ("warm", "the emoji names from the cache")):
            print("instructions, fetch and speak to a stand-in voice, the system's trust "
                  "store, %s: tweetvox %d, ratio to curl's fetch %.3f"
                  % (label, voiced[cache], voiced[cache] / voiced_curl))
        print()
        print("What the listener feels, with the real Festival and readCa.sh "
              "(target in brackets):")
        for lang, name in (("en", "English"), ("ca", "Catalan")):
            print("  first sound after the request reached the server, %s first: "
                  "median %.3f s over %d runs [%.2f s] %s"
                  % (name, first[lang], FIRST_SOUND_RUNS, TARGET_FIRST_SOUND[lang],
                     verdict(first[lang] <= TARGET_FIRST_SOUND[lang])))
        print("  first samples handed to ALSA after the request reached the server, "
              "through a running speech-dispatcher (espeak-ng), English first: median "
              "%.3f s over %d runs [%.2f s] %s"
              % (first_dispatched, FIRST_SOUND_RUNS, TARGET_FIRST_SOUND_DISPATCHED,
                 verdict(first_dispatched <= TARGET_FIRST_SOUND_DISPATCHED)))
        print("  silence between English tweets (%d tweets, %.0f s of playback each): "
              "median %.3f s, min %.3f s, max %.3f s [%.2f s] %s"
              % (SPOKEN_TWEETS, PLAYBACK_SECONDS, statistics.median(gaps), min(gaps),
                 max(gaps), TARGET_GAP, verdict(statistics.median(gaps) <= TARGET_GAP)))
        print("  silence between the sentences of an English post (%d sentences, %.0f s of "
              "playback each): median %.3f s, min %.3f s, max %.3f s"
              % (SPOKEN_TWEETS, PLAYBACK_SECONDS, statistics.median(sentence_silences),
                 min(sentence_silences), max(sentence_silences)))
        print("  peak PSS of tweetvox and all its descendants together, English and "
              "Catalan posts: %.1f MiB [%d MiB] %s"
              % (job_peak / 1024, TARGET_PSS_MIB, verdict(job_peak / 1024 <= TARGET_PSS_MIB)))
        for key, what in (("space", "space to the playing voice stopped"),
                          ("n", "n to the next tweet's first sound"),
                          ("q", "q to the end of tweetvox")):
            print("  %s: median %.3f s over %d runs [%.2f s] %s"
                  % (what, keys[key], KEY_RUNS, TARGET_KEY[key],
                     verdict(keys[key] <= TARGET_KEY[key])))
    finally:
        shutil.rmtree(work, ignore_errors=True)


def verdict(met):
    return "met" if met else "NOT MET"


if __name__ == "__main__":
    main()
