#!/usr/bin/python3
"""Finds the smallest Festival heap (festival --heap N --tts) that speaks the
longest post a timeline can hold, with every English and Catalan voice
installed, and measures what the heap costs and saves.

Run by bench/festival-heap; it needs no network. The longest post is a
25,000-character long-form post (screen name and ": " included), once as
prose and once with every punctuation mark taken out, in English for the
English voices and in Catalan for the Catalan one, which is started as
readCa.sh starts it. Every run renders to files through an Audio_Command
that logs when each utterance comes and a hash of its samples; nothing
reaches the sound card.

A heap speaks a post when Festival exits with 0, says nothing of running out
of storage (it exits with 0 even then, after the utterances it managed) and
renders the audio that the default heap renders, to 8 bits a sample. The
diphone voices end some long utterances with samples that depend on what
was in memory: with the default heap a few steps in 32768, which nobody
hears and the 8-bit comparison leaves aside; with a heap a little too
small, sometimes a loud click, which it catches. HEAP_JOBS sets how
many runs go at once (default 6); RUNS how many times the short post's first
sound is timed for each voice and heap (default 7), in turn, one at a time;
HEAP_VOICES names the voices to measure (say "english/kal_diphone"; default:
every one installed).
"""

import concurrent.futures
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

JOBS = int(os.environ.get("HEAP_JOBS", "6"))
RUNS = int(os.environ.get("RUNS", "7"))
HEAPS = [100_000, 150_000, 200_000, 250_000, 300_000, 350_000, 400_000, 500_000,
         600_000, 800_000, 1_000_000, 1_500_000, 2_000_000]
DEFAULT = None  # Festival's own heap: 10,000,000 cells in 2.5.0
POST_CHARS = 25_000
SCREEN_NAME = "person_1: "
SHORT_POST = {"en": "person_1: The 8:15 train to the coast was late again this "
                    "morning, and nobody seemed surprised.",
              "ca": "person_1: El tren de les 8:15 cap a la costa ha tornat a "
                    "arribar tard, i ningú no se n'ha estranyat."}

# (voice directory, how Festival is told to use it, language of its posts)
VOICES = [
    ("english/kal_diphone", ["(set! voice_default 'voice_kal_diphone)"], [], "en"),
    ("english/ked_diphone", ["(set! voice_default 'voice_ked_diphone)"], [], "en"),
    ("us/cmu_us_slt_arctic_hts", ["(set! voice_default 'voice_cmu_us_slt_arctic_hts)"],
     [], "en"),
    ("catalan/upc_ca_ona_hts", [], ["--language", "catalan"], "ca"),
]

SENTENCES = {
    "en": [
        "The 8:15 train to the coast was late again this morning, and nobody on the "
        "platform seemed surprised.",
        "I have been reading about how cities plan their bus routes, and it is far more "
        "political than I expected.",
        "Dr. Smith said the new clinic opens on Monday, March 3rd, with 24 beds and a "
        "small garden for patients.",
        "If you are going to the market on Saturday, bring a bag: the stalls stopped "
        "handing out plastic ones in 2023.",
        "Here is a thread about the bridge that fell down in 1907, what the engineers "
        "missed, and what we learned.",
        "My neighbour grows tomatoes, peppers and beans on a balcony no wider than a "
        "door; it is quite something.",
        "Why does every meeting that could have been an email last exactly forty-five "
        "minutes?",
        "The museum is free on the first Sunday of each month, although the queue "
        "starts well before ten o'clock.",
        "We measured the river at six points along its length, and the water was "
        "warmest near the old mill.",
        "Thanks to everyone who came to the reading last night; the questions at the "
        "end were the best part!",
    ],
    "ca": [
        "El tren de les 8:15 cap a la costa ha tornat a arribar tard aquest matí, i "
        "ningú a l'andana no se n'ha estranyat.",
        "He estat llegint com les ciutats planifiquen les línies d'autobús, i és molt "
        "més polític del que em pensava.",
        "La doctora Puig diu que el nou centre obre dilluns, 3 de març, amb 24 llits i "
        "un petit jardí per als pacients.",
        "Si aneu al mercat dissabte, porteu una bossa: les parades van deixar de "
        "donar-ne de plàstic el 2023.",
        "Aquí teniu un fil sobre el pont que va caure el 1907, què van passar per alt "
        "els enginyers i què en vam aprendre.",
        "La meva veïna cultiva tomàquets, pebrots i mongetes en un balcó no més ample "
        "que una porta; és tota una proesa.",
        "Per què cada reunió que podria haver estat un correu dura exactament "
        "quaranta-cinc minuts?",
        "El museu és gratuït el primer diumenge de cada mes, tot i que la cua comença "
        "ben abans de les deu.",
        "Vam mesurar el riu en sis punts al llarg del seu curs, i l'aigua era més "
        "calenta a prop del vell molí.",
        "Gràcies a tothom que va venir a la lectura d'ahir; les preguntes del final van "
        "ser el millor!",
    ],
}


def long_post(lang, punctuation):
    """The screen name, ": " and prose up to POST_CHARS characters in all."""
    words = []
    for k in range(POST_CHARS):
        sentence = SENTENCES[lang][k % len(SENTENCES[lang])]
        if not punctuation:
            sentence = " ".join(re.sub(r"[^\w\s]", " ", sentence).split())
        candidate = " ".join(words + [sentence])
        if len(SCREEN_NAME) + len(candidate) > POST_CHARS:
            break
        words.append(sentence)
    return SCREEN_NAME + " ".join(words)


def as_voice_input(text, lang):
    # readCa.sh hands the Catalan voice 8-bit Latin text.
    if lang == "ca":
        return text.encode("iso-8859-15", errors="ignore")
    return text.encode("utf-8")


def festival_run(voice, text, heap):
    """One `festival [--heap N] --tts` on `text`. Returns a dict: status,
    whether it ran out of storage, seconds to the first utterance's
    playback, peak RSS in KiB, CPU seconds and the hashes of the utterances
    played, in order."""
    directory, setup, args, lang = voice
    with tempfile.TemporaryDirectory(prefix="festival-heap-") as work:
        log = os.path.join(work, "played.log")
        with open(os.path.join(work, "play.sh"), "w") as f:
            f.write("#!/bin/sh\n"
                    "echo $(date +%%s.%%N) $(sox -D \"$1\" -t raw -b 8 -e signed - | md5sum"
                    " | cut -d' ' -f1) >> %s\n" % log)
        with open(os.path.join(work, ".festivalrc"), "w") as f:
            f.write("".join(line + "\n" for line in setup))
            f.write("(Parameter.set 'Audio_Method 'Audio_Command)\n"
                    "(Parameter.set 'Audio_Required_Format 'riff)\n"
                    "(Parameter.set 'Audio_Command \"sh %s/play.sh $FILE\")\n" % work)
        usage = os.path.join(work, "usage")
        heap_args = [] if heap is DEFAULT else ["--heap", str(heap)]
        argv = (["/usr/bin/time", "-o", usage, "-f", "%M %U %S", "festival"] + heap_args
                + ["--tts"] + args)
        start = time.time()
        run = subprocess.run(argv, input=as_voice_input(text, lang), env=dict(
            os.environ, HOME=work), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        played = []
        if os.path.exists(log):
            with open(log) as f:
                played = [line.split() for line in f]
        with open(usage) as f:
            rss, user, system = f.read().split()[-3:]
        return {"status": run.returncode,
                "out_of_storage": b"ran out of storage" in run.stderr,
                "first_sound": float(played[0][0]) - start if played else None,
                "rss": int(rss), "cpu": float(user) + float(system),
                "hashes": [h for _, h in played]}


def heap_label(heap):
    return "default" if heap is DEFAULT else "%dk" % (heap // 1000)


def voice_label(voice):
    path = "/usr/share/festival/voices/" + voice[0]
    package = subprocess.run(["dpkg-query", "-S", path], capture_output=True, text=True)
    name = package.stdout.split(":")[0] if package.returncode == 0 else "?"
    return "%s (%s)" % (voice[0].split("/")[1], name)


def main():
    chosen = os.environ.get("HEAP_VOICES", "").split()
    voices = [v for v in VOICES if os.path.isdir("/usr/share/festival/voices/" + v[0])
              and (not chosen or v[0] in chosen)]
    if not voices or not shutil.which("festival"):
        sys.exit("no Festival voice to measure")
    posts = {(lang, p): long_post(lang, p) for lang in ("en", "ca") for p in (True, False)}
    jobs = {}
    with concurrent.futures.ThreadPoolExecutor(JOBS) as pool:
        for voice in voices:
            for punctuation in (True, False):
                text = posts[(voice[3], punctuation)]
                for heap in [DEFAULT] + HEAPS:
                    jobs[(voice[0], punctuation, heap)] = pool.submit(
                        festival_run, voice, text, heap)
    runs = {key: job.result() for key, job in jobs.items()}

    print("Longest post: %d characters; runs %d at a time." % (POST_CHARS, JOBS))
    print()
    print("| voice | post | smallest heap that speaks it | peak RSS there, KiB "
          "| default heap: peak RSS KiB, CPU s | utterances |")
    print("|---|---|---:|---:|---:|---:|")
    needed = 0
    for voice in voices:
        for punctuation in (True, False):
            base = runs[(voice[0], punctuation, DEFAULT)]
            if base["status"] != 0 or base["out_of_storage"] or not base["hashes"]:
                sys.exit("%s does not speak the long post even with the default heap"
                         % voice[0])
            good = [h for h in HEAPS if speaks(runs[(voice[0], punctuation, h)], base)]
            # The smallest heap above which every larger one speaks it too.
            smallest = None
            for heap in reversed(HEAPS):
                if heap not in good:
                    break
                smallest = heap
            if smallest is None:
                sys.exit("%s needs more than %s" % (voice[0], heap_label(HEAPS[-1])))
            needed = max(needed, smallest)
            print("| %s | %s | %s | %d | %d, %.1f | %d |" % (
                voice_label(voice), "prose" if punctuation else "no punctuation",
                heap_label(smallest), runs[(voice[0], punctuation, smallest)]["rss"],
                base["rss"], base["cpu"], len(base["hashes"])))
    print()
    print("The largest of these: %s cells." % heap_label(needed))
    print()
    heaps = [DEFAULT] + [h for h in HEAPS if h >= needed][:4]
    print("The long post by heap (peak RSS KiB / CPU s; prose, no punctuation):")
    print()
    print_by_heap(voices, heaps, lambda voice, heap: ", ".join(
        "%d / %.1f" % (r["rss"], r["cpu"])
        for r in (runs[(voice[0], p, heap)] for p in (True, False))))
    print()

    timed = [DEFAULT] + [h for h in HEAPS if h >= needed][:3]
    samples = {(v[0], h): [] for v in voices for h in timed}
    for _ in range(RUNS):
        for voice in voices:
            for heap in timed:
                samples[(voice[0], heap)].append(
                    festival_run(voice, SHORT_POST[voice[3]], heap))
    print("A short post (%d characters), one run at a time, %d runs each; medians of "
          "start to first sound, s / peak RSS, KiB:" % (len(SHORT_POST["en"]), RUNS))
    print()
    print_by_heap(voices, timed, lambda voice, heap: "%.3f / %d" % (
        statistics.median(r["first_sound"] for r in samples[(voice[0], heap)]),
        statistics.median(r["rss"] for r in samples[(voice[0], heap)])))


def print_by_heap(voices, heaps, cell):
    """A table of a row a voice and a column a heap."""
    print("| voice | " + " | ".join(heap_label(h) for h in heaps) + " |")
    print("|---|" + "---:|" * len(heaps))
    for voice in voices:
        print("| %s | %s |" % (voice_label(voice),
                               " | ".join(cell(voice, heap) for heap in heaps)))


def speaks(run, base):
    return (run["status"] == 0 and not run["out_of_storage"]
            and run["hashes"] == base["hashes"])


if __name__ == "__main__":
    main()
