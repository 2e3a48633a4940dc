#!/usr/bin/python3
"""drift's web page in headless Chromium, by hand (not a test): frames a second
flat out, and the CPU share at real time.

    make web && bench/web_page.py build-web/page [--runs 3] [--seconds 30] [--mode glide|still]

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
Uses tests/web/browser_test.py's DevTools driver.
"""
import argparse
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


def chromium_cpu(pid):
    """CPU seconds of a process and all its descendants."""
    ticks = os.sysconf("SC_CLK_TCK")
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                stat = open(f"/proc/{entry}/stat").read()
            except OSError:
                continue
            fields = stat[stat.rindex(")") + 2:].split()
            children.setdefault(int(fields[1]), []).append((int(entry), (int(fields[11]) + int(fields[12])) / ticks))
    total, todo = 0.0, [pid]
    own = open(f"/proc/{pid}/stat").read()
    fields = own[own.rindex(")") + 2:].split()
    total += (int(fields[11]) + int(fields[12])) / ticks
    while todo:
        for child, seconds in children.get(todo.pop(), []):
            total += seconds
            todo.append(child)
    return total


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
        start, t0 = chromium_cpu(chromium.pid), time.monotonic()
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
        busy = (chromium_cpu(chromium.pid) - start) / wall
        frames = page.eval("driftPage.state().frame")
        sound = page.eval("driftPage.state().sound")
        return fps, idle, busy, frames / wall, sound
    finally:
        chromium.terminate()
        chromium.wait()
        server.shutdown()
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("page", help="the page's folder (make web: build-web/page)")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--mode", choices=("glide", "still"), default="glide")
    args = parser.parse_args()
    rows = []
    for run in range(args.runs):
        fps, idle, busy, rate, sound = one_run(args.page, args.seconds, args.mode)
        rows.append((fps, busy - idle))
        print(f"run {run + 1}: flat out {fps:.0f} frames/s; real time {rate:.2f} frames/s (sound: {sound}), "
              f"Chromium {100 * busy:.2f} % of a core, {100 * idle:.2f} % idle before: "
              f"the page {100 * (busy - idle):.2f} %")
    for name, values in (("flat out, frames/s", [r[0] for r in rows]),
                         ("real time, % of a core", [100 * r[1] for r in rows])):
        print(f"{name}: median {statistics.median(values):.2f} ({min(values):.2f} - {max(values):.2f})")


if __name__ == "__main__":
    main()
