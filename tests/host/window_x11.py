#!/usr/bin/env python3
"""drift's window on a real X server (Xvfb), with and without a window manager.

The X screen is 1500 x 860, a size no window scale fills. In each case drift
runs with --mute and the test reads the screen (Xvfb's framebuffer file, XWD
format) until the picture stands still where it belongs: every pixel of the
picture's box is inside the screen, the box's corners hold the picture's
corner colour, and everything outside the box is black. The picture's
background is dark blue, never black, so the box is exactly the part of the
screen that is not black.

  - --fullscreen, with no window manager and with openbox: the picture whole
    and centred on the whole screen, at the largest whole scale that fits
    (1440 x 800 at 30, 30), or the 4:3 box with --aspect (720 x 540 at 390,
    160);
  - a window at scale 1 resized to 900 x 600 by another program (xdotool):
    the picture laid out again, centred in the window's new size;
  - a plain text document with a SAUCE record: the window is named by its
    title and author.

Every wait has a time limit. Exit status 0 when everything holds, 1 with the
reasons otherwise.
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import xvfb  # tests/xvfb.py  # noqa: E402

SCREEN = (1500, 860)
CORNER = (24, 0, 97)  # the picture's corners: the document's background
WAIT_LIMIT = 15.0     # seconds for a picture to settle where it belongs
STILL = 0.5           # seconds a picture must stand still to count


class Failure(Exception):
    pass


def wait_for(what, ready, limit=WAIT_LIMIT):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        value = ready()
        if value:
            return value
        time.sleep(0.05)
    raise Failure(f"waiting for {what}: nothing after {limit:.0f} s")


class Screen:
    """The X screen as Xvfb keeps it in its framebuffer file."""

    def __init__(self, path):
        self.path = path

    def read(self):
        with open(self.path, "rb") as f:
            data = f.read()
        header_size, = struct.unpack(">I", data[:4])
        width, height = struct.unpack(">II", data[16:24])
        bits, line = struct.unpack(">II", data[44:52])
        colours, = struct.unpack(">I", data[76:80])
        if bits != 32:
            raise Failure(f"the screen file has {bits} bits a pixel, not 32")
        start = header_size + colours * 12
        return width, height, line, data[start:start + line * height]

    def picture_box(self):
        """(x, y, width, height) of what is not black, the corner colours of
        that box, and the screen's bytes; box None when all is black."""
        width, height, line, pixels = self.read()
        left, right, top, bottom = width, -1, height, -1
        for y in range(height):
            row = pixels[y * line:y * line + width * 4]
            ink = row.lstrip(b"\0")
            if not ink:
                continue
            top = min(top, y)
            bottom = y
            left = min(left, (len(row) - len(ink)) // 4)
            right = max(right, (len(row.rstrip(b"\0")) - 1) // 4)
        if bottom < 0:
            return None, (), pixels

        def colour(x, y):
            b, g, r = pixels[y * line + x * 4:y * line + x * 4 + 3]
            return (r, g, b)

        corners = tuple(colour(x, y) for x in (left, right) for y in (top, bottom))
        return (left, top, right - left + 1, bottom - top + 1), corners, pixels


def settled(screen, expected):
    """Waits until the screen shows the picture in `expected`, standing still
    for STILL seconds; fails with what it shows at the limit."""
    last = {"box": None}
    since = [None, None]  # the pixels seen, and since when

    def ready():
        box, corners, pixels = screen.picture_box()
        last["box"], last["corners"] = box, corners
        if pixels != since[0]:
            since[0], since[1] = pixels, time.monotonic()
            return False
        return (time.monotonic() - since[1] >= STILL and box == expected and
                all(c == CORNER for c in corners))

    try:
        wait_for(f"the picture at {expected}", ready)
    except Failure:
        raise Failure(f"the picture should fill {expected} (x, y, width, height) and nothing else; the screen "
                      f"shows it at {last['box']}, corners {last.get('corners')}")


class Session(xvfb.Display):
    """Xvfb, a window manager and drift, started and ended by this test."""

    def __init__(self, work, drift):
        super().__init__(work, Failure, WAIT_LIMIT)
        self.drift = drift

    def start(self, args, log):
        p = subprocess.Popen(args, env=self.env(), stdout=subprocess.DEVNULL,
                             stderr=open(os.path.join(self.work, log), "wb"))
        self.processes.append(p)
        return p

    def window_manager_up(self):
        """Whether a window manager has put its check window on the root
        window, as EWMH managers do once they manage the screen."""
        result = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env(),
                                capture_output=True, timeout=WAIT_LIMIT)
        return b"window id" in result.stdout



def run_case(session, screen, name, flags, expected, resize=None):
    """drift with `flags` until its picture is where `expected` says; with
    `resize` (width, height), the window is first moved to the screen's top
    left and resized by xdotool."""
    drift = session.start([session.drift, "--mute", *flags], f"drift-{name}.log")
    try:
        if resize:
            window = wait_for("drift's window", lambda: session_window(session)).split()[0]
            session.xdotool("windowmove", "--sync", window, "0", "0")
            session.xdotool("windowsize", "--sync", window, str(resize[0]), str(resize[1]))
        settled(screen, expected)
        if drift.poll() is not None:
            raise Failure(f"drift ended early (status {drift.returncode})")
    finally:
        session.stop(drift)


def sauce_case(session, work):
    """A plain text document's SAUCE title and author name the window."""
    record = (b"SAUCE00" + b"Dark Side".ljust(35) + b"Artist".ljust(20)).ljust(128, b"\0")
    path = os.path.join(work, "art.nfo")
    with open(path, "wb") as f:
        f.write(b"\xdb\xdb art\r\n\x1a" + record)
    drift = session.start([session.drift, "--mute", "--scale", "1", path], "drift-sauce.log")
    try:
        def named():
            try:
                return session.xdotool("search", "--name", "^drift - Dark Side by Artist$")
            except Failure:
                return None
        wait_for("a window named 'drift - Dark Side by Artist'", named)
    finally:
        session.stop(drift)


def session_window(session):
    try:
        return session.xdotool("search", "--name", "^drift$")
    except Failure:
        return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--drift", required=True, help="the drift program")
    parser.add_argument("--work", help="a folder for the screen file and the logs (default: a temporary one)")
    args = parser.parse_args()
    for tool in ("Xvfb", "xdotool", "xprop", "openbox"):
        if not shutil.which(tool):
            print(f"FAIL: {tool} is not installed (make deps installs it)")
            return 1
    work = args.work or tempfile.mkdtemp(prefix="drift-x11-")
    os.makedirs(work, exist_ok=True)
    session = Session(work, args.drift)
    problems = []
    whole = (30, 30, 1440, 800)       # scale 2, centred
    four_three = (390, 160, 720, 540)  # 4:3 at scale 1, centred
    try:
        session.start_xvfb(SCREEN)
        screen = Screen(os.path.join(work, "Xvfb_screen0"))
        cases = [
            ("no window manager, --fullscreen", ["--fullscreen"], whole, None),
            ("no window manager, --fullscreen --aspect", ["--fullscreen", "--aspect"], four_three, None),
            ("no window manager, a window resized", ["--scale", "1"], (90, 100, 720, 400), (900, 600)),
        ]
        for name, flags, expected, resize in cases:
            try:
                run_case(session, screen, name.replace(" ", "_"), flags, expected, resize)
                print(f"ok: {name}")
            except Failure as failure:
                problems.append(f"{name}: {failure}")
        try:
            sauce_case(session, work)
            print("ok: a SAUCE record names the window")
        except Failure as failure:
            problems.append(f"a SAUCE record names the window: {failure}")
        wm = session.start(["openbox", "--sm-disable"], "openbox.log")
        # Longer than the pictures' limit: openbox reads its fonts first, and
        # waits while fontconfig's cache is being written elsewhere.
        try:
            wait_for("openbox to manage the screen", session.window_manager_up, limit=60)
        except Failure as failure:
            alive = "still running" if wm.poll() is None else f"ended with status {wm.returncode}"
            raise Failure(f"{failure} (openbox {alive})")
        for name, flags, expected in [("openbox, --fullscreen", ["--fullscreen"], whole),
                                      ("openbox, --fullscreen --aspect", ["--fullscreen", "--aspect"], four_three)]:
            try:
                run_case(session, screen, name.replace(" ", "_").replace(",", ""), flags, expected)
                print(f"ok: {name}")
            except Failure as failure:
                problems.append(f"{name}: {failure}")
    except Failure as failure:
        problems.append(str(failure))
    finally:
        session.end()
    if problems:
        for p in problems:
            print(f"FAIL: {p}")
        print(f"(the logs are in {work})")
        return 1
    if not args.work:
        shutil.rmtree(work, ignore_errors=True)
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
