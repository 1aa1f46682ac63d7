#!/usr/bin/python3
"""Stands in for a sound card on a machine that has none.

ALSA's file plugin pipes what a program plays into this script's standard
input: 16-bit mono samples at 22,050 Hz. It takes them no faster than a
sound card would play them, so that speech lasts as long as it would be
heard, and appends them to RECORDING. Each block taken is noted in TIMES as
"SECONDS BYTES", seconds since the epoch, so that a test or a benchmark can
tell when sound started against the times other programs note. With
--instant it takes them as fast as they come, for a test that only measures
how long the speech is.

Usage: null_sound_card.py [--instant] RECORDING TIMES
"""
import fcntl
import os
import sys
import time

BYTES_PER_SECOND = 22050 * 2
BLOCK = 4096
F_SETPIPE_SZ = 1031
# A pause longer than this between blocks starts a new stretch of sound.
GAP_SECONDS = 0.05


def main():
    args = sys.argv[1:]
    instant = args[:1] == ["--instant"]
    if instant:
        args = args[1:]
    recording_path, times_path = args
    # A pipe's usual 64 KiB would hold 1.5 s of speech that the player has
    # already counted as played: keep it to one block.
    if not instant:
        try:
            fcntl.fcntl(0, F_SETPIPE_SZ, BLOCK)
        except OSError:
            pass
    with open(recording_path, "ab") as recording, open(times_path, "a") as times:
        start = None
        played = 0
        while True:
            block = os.read(0, BLOCK)
            if not block:
                return
            now = time.monotonic()
            if start is None or now > start + played / BYTES_PER_SECOND + GAP_SECONDS:
                start, played = now, 0
            times.write(f"{time.time():.4f} {len(block)}\n")
            times.flush()
            recording.write(block)
            recording.flush()
            played += len(block)
            delay = start + played / BYTES_PER_SECOND - time.monotonic()
            if not instant and delay > 0:
                time.sleep(delay)


if __name__ == "__main__":
    main()
