#!/usr/bin/env python3
"""drift --video's speed and sizes, by hand (not a test): a 10 s clip of a
glide in each format, made by `drift --headless --video`.

    bench/video_formats.py build/src/host/drift --runs 3 [--flags='--scale 2']

Each run: drift --headless --frames 701 (10.00 s at 70.086 frames a second)
with Page Down and Page Up held by turns, 200 frames each (a key script: the
picture moves nearly every frame, the worst case for the encoders), and the
built-in song. Printed per format: seconds of video made per CPU second of
the whole process (its user and system time, the emulated run and its sound
included, encoder threads summed), the wall time, and the file's size; the
median of the runs; first the same run without a video, and with the sound
alone, to show what the encoding adds. The machine may be shared: CPU time is steadier than wall time.
"""
import argparse
import os
import shlex
import statistics
import subprocess
import sys
import tempfile
import time

FRAMES = 701
SECONDS = FRAMES * 4041 / 283220
KEYS = "20:pgdn+ 220:pgdn- 221:pgup+ 421:pgup- 422:pgdn+ 622:pgdn- 623:pgup+"
FORMATS = ["mp4", "webm", "mkv", "gif", "webp"]


def run(drift, args):
    started = time.monotonic()
    process = subprocess.Popen([drift, "--headless", "--keys", KEYS, "--frames", str(FRAMES), *args],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.monotonic() - started
    err = process.stderr.read()
    process.stderr.close()
    if os.waitstatus_to_exitcode(status) != 124:
        raise SystemExit(f"drift {' '.join(args)}: {err}")
    return usage.ru_utime + usage.ru_stime, wall


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("drift")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--flags", default="", help="more drift flags, e.g. '--scale 2' or '--fps 25'")
    args = parser.parse_args()
    flags = shlex.split(args.flags)
    with tempfile.TemporaryDirectory() as work:
        for what, extra in (("no output", []), ("--wav /dev/null (the sound alone)", ["--wav", "/dev/null"])):
            cpu = [run(args.drift, extra)[0] for _ in range(args.runs)]
            print(f"{what}: {statistics.median(cpu):.2f} CPU s for {SECONDS:.2f} s of run")
        print("| Format | Video s per CPU s | CPU s | wall s | size of 10 s |")
        print("|---|---|---|---|---|")
        for name in FORMATS:
            path = os.path.join(work, f"clip.{name}")
            times = [run(args.drift, ["--video", path, *flags]) for _ in range(args.runs)]
            cpu = statistics.median(t[0] for t in times)
            wall = statistics.median(t[1] for t in times)
            size = os.path.getsize(path)
            print(f"| `.{name}` | {SECONDS / cpu:.2f} | {cpu:.2f} | {wall:.2f} | {size / 1e6:.2f} MB |")
            sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
