#!/usr/bin/env python3
"""CPU share of the drift window at real time, by hand (not a test): drift in
an Xvfb display, SDL's dummy sound driver (which takes a period of sound on
time, as a device does) unless SDL_AUDIODRIVER says otherwise, glide or still.

    bench/window_cpu.py DRIFT [DRIFT...] --runs 5 --mode glide [--flags=--mute]

Each run: drift --scale 1 --frames 2100 (29.96 s at 70.086 frames a second);
gliding holds Down, then Up, 200 frames each (a key script: the same frames
in every run), so the picture moves every frame. Several builds are run by turns, run for run.

The share is the process's own CPU time (utime + stime of every thread, from
/proc) for the 2,100 frames, start-up (about 0.07 s) included, over the
frames' real time, 29.96 s: a rate of frames, not the wall clock, because
SDL's dummy driver does not run at quite the true rate (a 480-sample period
1.2 % slow, 1,024 1 % fast, 960 6 % slow), which would move a share over
wall time with it. Printed per run: the share; each busy thread's share of
the steady part (from 4 s after the start to the end, over wall time) and
its voluntary context switches a second; and drift's own sound statistics
(DRIFT_SOUND_STATS: queue levels, underruns). Then each build's median and
range. The machine may be shared: read the spread as well as the median.
"""
import argparse
import os
import shlex
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import xvfb  # tests/xvfb.py  # noqa: E402

FRAMES = 2100
FRAME_RATE = 70.086

def snapshot(pid):
    ticks = os.sysconf("SC_CLK_TCK")
    threads = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        stat = open(f"/proc/{pid}/task/{tid}/stat").read()
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        switches = 0
        for line in open(f"/proc/{pid}/task/{tid}/status"):
            if line.startswith("voluntary_ctxt_switches"):
                switches = int(line.split()[1])
        threads[tid] = (name, (int(fields[11]) + int(fields[12])) / ticks, switches)
    return time.monotonic(), threads


def one_run(drift, mode, extra):
    with tempfile.TemporaryDirectory(prefix="window_cpu.") as work:
        server, display = xvfb.start_xvfb(work, (1920, 1200))
        try:
            return measure(drift, mode, extra, display)
        finally:
            xvfb.stop_process(server)


def measure(drift, mode, extra, display):
    env = dict(os.environ, DISPLAY=display, DRIFT_SOUND_STATS="1")
    env.setdefault("SDL_AUDIODRIVER", "dummy")
    keys = []
    if mode == "glide":
        keys = ["--keys", " ".join(f"{f}:down+ {f + 200}:down- {f + 200}:up+ {f + 400}:up-"
                                   for f in range(0, FRAMES, 400))]
    run = subprocess.Popen([drift, "--scale", "1", "--frames", str(FRAMES), *keys, *extra], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    start = time.monotonic()
    first = last = None
    while run.poll() is None:
        try:
            snap = snapshot(run.pid)
            if first is None and snap[0] - start >= 4:
                first = snap
            last = snap
        except (FileNotFoundError, ProcessLookupError, ValueError, IndexError):
            pass
        time.sleep(0.1)
    stats = [line for line in run.stderr.read().splitlines() if line.startswith("drift: sound:")]
    span = last[0] - first[0]
    total = 0.0
    parts = []
    for tid, (name, cpu, switches) in last[1].items():
        cpu0, switches0 = first[1].get(tid, (name, 0.0, 0))[1:]
        total += cpu
        if cpu > cpu0 or switches - switches0 > 10:
            parts.append(f"{name} {100 * (cpu - cpu0) / span:.2f} % ({(switches - switches0) / span:.0f}/s)")
    return 100 * total / (FRAMES / FRAME_RATE), ", ".join(parts), stats[0] if stats else ""


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("drift", nargs="+", help="drift binaries, run by turns")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--mode", choices=["glide", "still"], default="glide")
    parser.add_argument("--flags", default="", help="more drift flags, e.g. --flags=--mute")
    args = parser.parse_args()
    shares = {drift: [] for drift in args.drift}
    for _ in range(args.runs):
        for drift in args.drift:
            share, threads, stats = one_run(drift, args.mode, shlex.split(args.flags))
            shares[drift].append(share)
            print(f"{drift}: {share:.2f} % of a core; steady: {threads}; {stats}", flush=True)
    for drift, values in shares.items():
        print(f"{drift}: median {statistics.median(values):.2f} % (range {min(values):.2f} - {max(values):.2f},"
              f" {len(values)} runs)")


if __name__ == "__main__":
    sys.exit(main())
