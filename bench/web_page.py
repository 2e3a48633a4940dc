#!/usr/bin/python3
"""drift's web page in headless Chromium, by hand (not a test): frames a second
flat out, and the CPU share at real time.

    make web && bench/web_page.py build-web/page [PAGE...] [--runs 3] [--seconds 30] [--mode glide|still]
                                     [--threads]

Flat out: the page steps 5,000 frames of a glide (Page Down and Page Up held
by turns, 200 frames each: a new picture every frame) as fast as it can,
drawing each on the canvas; printed as frames a second of wall time.

At real time: a click starts the page as a person would (sound through its
AudioWorklet, paced by the sound clock), Down and Up are held by turns for
200 frames' time each (as bench/window_cpu.py glides the window; --mode
still: nothing is pressed), and the
CPU time of every Chromium process (utime + stime from /proc) over the run,
less that of the same seconds with the page loaded and not started, is
given as a share of one core. Headless Chromium composites in software.
Several pages (a build before and after a change) are run by turns, run for
run. --threads adds where each run's share went: per Chromium process (the
page's renderer, the GPU process that composites, the audio service) and
its busiest threads. Uses tests/web/browser_test.py's DevTools driver.
"""
import argparse
import collections
import os
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "web"))
import browser_test  # noqa: E402

FLAT_OUT = """(async () => {
  await driftPage.ready;
  driftPage.startRun(Array.from({ length: 13 }, (_, i) =>
      `${i * 400}:pgdn+ ${i * 400 + 200}:pgdn- ${i * 400 + 200}:pgup+ ${i * 400 + 400}:pgup-`).join(' '));
  const started = performance.now();
  for (let i = 0; i < 5000; ++i) driftPage.stepFrame();
  return 5000 * 1000 / (performance.now() - started);
})()"""


def chromium_threads(pid):
    """CPU seconds of every thread of a process and its descendants, by
    (process kind, thread name): the kind from the process's --type and
    --utility-sub-type (the browser's own: "browser")."""
    ticks = os.sysconf("SC_CLK_TCK")
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                stat = open(f"/proc/{entry}/stat").read()
            except OSError:
                continue
            children.setdefault(int(stat[stat.rindex(")") + 2:].split()[1]), []).append(int(entry))
    seconds = collections.Counter()
    todo = [pid]
    while todo:
        process = todo.pop()
        todo += children.get(process, [])
        try:
            words = open(f"/proc/{process}/cmdline").read().replace("\0", " ").split()
            kind = next((w[7:] for w in words if w.startswith("--type=")), "browser")
            sub = next((w.split("=", 1)[1].split(".")[-1] for w in words if w.startswith("--utility-sub-type=")), "")
            for tid in os.listdir(f"/proc/{process}/task"):
                stat = open(f"/proc/{process}/task/{tid}/stat").read()
                fields = stat[stat.rindex(")") + 2:].split()
                name = stat[stat.index("(") + 1:stat.rindex(")")]
                seconds[(kind + (":" + sub if sub else ""), name)] += (int(fields[11]) + int(fields[12])) / ticks
        except OSError:
            continue
    return seconds


def chromium_cpu(pid):
    """CPU seconds of a process and all its descendants."""
    return sum(chromium_threads(pid).values())


def where(before, after, wall):
    """Where the CPU time between two chromium_threads() went: per process
    kind, and the busiest threads, in per cent of a core."""
    spent = collections.Counter({key: after[key] - before.get(key, 0.0) for key in after})
    kinds = collections.Counter()
    for (kind, _), seconds in spent.items():
        kinds[kind] += seconds
    return ("; ".join(f"{kind} {100 * seconds / wall:.1f}" for kind, seconds in kinds.most_common(4)) + " | " +
            ", ".join(f"{kind} {name} {100 * seconds / wall:.1f}" for (kind, name), seconds in spent.most_common(8)))


def one_run(page_dir, seconds, mode):
    work = tempfile.mkdtemp(prefix="drift-web-bench-")
    server = browser_test.serve(page_dir)
    chromium, url = browser_test.start_chromium(os.path.join(work, "profile"))
    try:
        page = browser_test.DevTools(url)
        page.call("Page.navigate", url="http://127.0.0.1:%d/" % server.server_address[1])
        page.wait_for("typeof driftPage === 'object'", "the page")
        fps = page.eval(FLAT_OUT)
        page.eval("driftPage.startRun(null)")
        time.sleep(2)
        idle_start = chromium_cpu(chromium.pid)
        time.sleep(seconds / 3)
        idle = (chromium_cpu(chromium.pid) - idle_start) / (seconds / 3)
        page.click("#overlay")
        page.wait_for("driftPage.state().live", "the start")
        threads, t0 = chromium_threads(chromium.pid), time.monotonic()
        start = sum(threads.values())
        turn = 200 / 70.086
        keys = [("ArrowDown", "ArrowDown", 40), ("ArrowUp", "ArrowUp", 38)]
        n = 0
        while time.monotonic() - t0 < seconds:
            k = keys[n % 2]
            if mode == "glide":
                page.press(*k, True)
            time.sleep(min(turn, max(0.0, seconds - (time.monotonic() - t0))))
            if mode == "glide":
                page.press(*k, False)
            n += 1
        wall = time.monotonic() - t0
        threads_after = chromium_threads(chromium.pid)
        busy = (sum(threads_after.values()) - start) / wall
        frames = page.eval("driftPage.state().frame")
        sound = page.eval("driftPage.state().sound")
        return fps, idle, busy, frames / wall, sound, where(threads, threads_after, wall)
    finally:
        chromium.terminate()
        chromium.wait()
        server.shutdown()
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("pages", nargs="+", help="the page's folder (make web: build-web/page); several by turns")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--mode", choices=("glide", "still"), default="glide")
    parser.add_argument("--threads", action="store_true", help="where each run's share went, per process and thread")
    args = parser.parse_args()
    rows = {page: [] for page in args.pages}
    for run in range(args.runs):
        for page in args.pages:
            fps, idle, busy, rate, sound, spent = one_run(page, args.seconds, args.mode)
            rows[page].append((fps, busy - idle))
            print(f"{page} run {run + 1}: flat out {fps:.0f} frames/s; real time {rate:.2f} frames/s "
                  f"(sound: {sound}), Chromium {100 * busy:.2f} % of a core, {100 * idle:.2f} % idle before: "
                  f"the page {100 * (busy - idle):.2f} %", flush=True)
            if args.threads:
                print(f"  {spent}", flush=True)
    for page, values in rows.items():
        for name, column in (("flat out, frames/s", [r[0] for r in values]),
                             ("real time, % of a core", [100 * r[1] for r in values])):
            print(f"{page}: {name}: median {statistics.median(column):.2f} ({min(column):.2f} - {max(column):.2f})")


if __name__ == "__main__":
    main()
