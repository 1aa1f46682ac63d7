#!/usr/bin/python3
"""Measures the slowest pace of the voices, in seconds of speech for each
byte of text they are given, for the bound a voice gets to end.

Run by bench/voice-pace; it needs no network. Each text is a short piece
repeated 40 times: pieces that a voice reads out at great length for their
size (amounts, long numbers, symbols, roman numerals, single letters) and
plain prose. Festival renders them with text2wave and espeak-ng with -w, at
their own pace, to files; the length of each WAV file is the time it would
have taken to say.
"""

import os
import subprocess
import sys
import tempfile
import wave

PIECES = [
    "$9,999,999.99 ",
    "99999999999999999999 ",
    "1/2 ",
    "# ",
    "w ",
    "XIV ",
    "1 2 ",
    "Mr. ",
    "I. ",
    "The quick brown fox jumps over the lazy dog. ",
]


def seconds(path):
    with wave.open(path) as w:
        return w.getnframes() / w.getframerate()


def main():
    worst = {}
    with tempfile.TemporaryDirectory() as work:
        text_file = os.path.join(work, "text.txt")
        wav = os.path.join(work, "out.wav")
        print(f"{'text':<48} {'bytes':>6} {'festival s/B':>13} {'espeak-ng s/B':>14}")
        for piece in PIECES:
            text = piece * 40
            with open(text_file, "w", encoding="latin-1") as f:
                f.write(text)
            paces = {}
            for engine, argv in (("festival", ["text2wave", "-o", wav, text_file]),
                                 ("espeak-ng", ["espeak-ng", "-w", wav, "-f", text_file])):
                done = subprocess.run(argv, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL, check=False)
                if done.returncode != 0:
                    paces[engine] = None
                    continue
                paces[engine] = seconds(wav) / len(text)
                worst[engine] = max(worst.get(engine, 0), paces[engine])
            shown = {k: ("failed" if v is None else f"{v:.3f}") for k, v in paces.items()}
            print(f"{piece.strip():<48} {len(text):>6} {shown['festival']:>13} "
                  f"{shown['espeak-ng']:>14}")
    for engine, pace in worst.items():
        print(f"slowest {engine}: {pace:.3f} s a byte at its own pace, "
              f"{2 * pace:.3f} at the slowest rate (half the pace)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
