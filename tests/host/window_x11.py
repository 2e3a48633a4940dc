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
  - the wheel (xdotool click 5: a notch, then a spin of five): the keys it
    became (--key-log) are Down held 24 frames, then Page Down held while
    it spun, and the picture at a later frame is the one `drift --headless
    --keys` of that log gives;
  - without a window manager F11, and with openbox F11 and Alt+Enter,
    each turn fullscreen on (the picture as
    --fullscreen shows it) and off (back to scale 1); F1 shows the help
    panel, the next key closes it; none of these keys (nor M) reaches the
    program (--key-log);
  - M, on SDL's disk sound driver: the device gets silence from then on,
    and --wav holds the bytes a headless run of the same frames gives;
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

    def start(self, args, log, env=None):
        p = subprocess.Popen(args, env={**self.env(), **(env or {})}, stdout=subprocess.DEVNULL,
                             stderr=open(os.path.join(self.work, log), "wb"))
        self.processes.append(p)
        return p

    def window_manager_up(self):
        """Whether a window manager has put its check window on the root
        window, as EWMH managers do once they manage the screen."""
        result = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env(),
                                capture_output=True, timeout=WAIT_LIMIT)
        return b"window id" in result.stdout



MANAGED_LIMIT = 60.0  # seconds for openbox to show a window, its first one included


def shown_by_manager(session, drift):
    """Waits until the window manager has mapped drift's window. openbox may
    take its time over its first window (its theme's fonts are read while
    fontconfig's cache is being written by another program), longer than a
    picture is given to settle once its window is there."""
    def viewable():
        try:
            return session.xdotool("search", "--onlyvisible", "--pid", str(drift.pid), "--name", "^drift$")
        except Failure:
            return None
    return wait_for("openbox to show drift's window", viewable, limit=MANAGED_LIMIT).split()[0]


def run_case(session, screen, name, flags, expected, resize=None, manager=False):
    """drift with `flags` until its picture is where `expected` says; with
    `resize` (width, height), the window is first moved to the screen's top
    left and resized by xdotool."""
    drift = session.start([session.drift, "--mute", *flags], f"drift-{name}.log")
    try:
        if manager:
            shown_by_manager(session, drift)
        if resize:
            window = wait_for("drift's window", lambda: session_window(session, drift)).split()[0]
            session.xdotool("windowmove", "--sync", window, "0", "0")
            session.xdotool("windowsize", "--sync", window, str(resize[0]), str(resize[1]))
        settled(screen, expected)
        if drift.poll() is not None:
            raise Failure(f"drift ended early (status {drift.returncode})")
    finally:
        session.stop(drift)


WHEEL_FRAMES = 560  # the wheel case's run; its picture compared at the last frame


def wheel_case(session):
    """A notch and a spin under the pointer; the key log's script replayed
    headless gives the window's picture."""
    work = session.work
    log, shot, replayed = (os.path.join(work, name) for name in ("wheel-keys.txt", "wheel.png", "wheel-headless.png"))
    for path in (log, shot, replayed):
        if os.path.exists(path):
            os.remove(path)
    last = str(WHEEL_FRAMES - 1)
    drift = session.start([session.drift, "--mute", "--scale", "1", "--key-log", log, "--frames", str(WHEEL_FRAMES),
                           "--screenshot", f"{last}:{shot}"], "drift-wheel.log")
    try:
        window = wait_for("drift's window", lambda: session_window(session, drift)).split()[0]
        session.xdotool("mousemove", "--window", window, "360", "200")
        time.sleep(0.5)  # the program reading its keys
        session.xdotool("click", "5")
        time.sleep(1.5)
        session.xdotool("click", "--repeat", "5", "--delay", "15", "5")
        drift.wait(WAIT_LIMIT + WHEEL_FRAMES / 70)
    except subprocess.TimeoutExpired:
        raise Failure("drift did not stop at --frames")
    finally:
        session.stop(drift)
    if drift.returncode != 124:
        raise Failure(f"drift ended with status {drift.returncode}, not 124 (--frames)")
    with open(log) as f:
        tokens = [line.strip() for line in f if line.strip() and not line.startswith("#")]
    changes = [(int(t.split(":")[0]), t.split(":")[1]) for t in tokens]
    names = [name for _, name in changes]
    # The spin's first notches may come a frame or two apart: Down, then
    # Page Down once they are a spin.
    if names[:2] != ["down+", "down-"] or names[-2:] != ["pgdn+", "pgdn-"] or not set(names) <= {
            "down+", "down-", "pgdn+", "pgdn-"}:
        raise Failure(f"the wheel should have become Down held, then Page Down held; the key log has {tokens}")
    if changes[1][0] - changes[0][0] != 24:
        raise Failure(f"a notch should hold Down 24 frames; the key log has {tokens}")
    subprocess.run([session.drift, "--headless", "--keys", "@" + log, "--frames", str(WHEEL_FRAMES),
                    "--screenshot", f"{last}:{replayed}"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=60)
    with open(shot, "rb") as a, open(replayed, "rb") as b:
        if a.read() != b.read():
            raise Failure(f"frame {last} of the window differs from the headless replay of its key log")


def fullscreen_keys_case(session, screen, whole, manager):
    """F11 and Alt+Enter toggle fullscreen (with a window manager, or
    without: F11), F1 and M (with one); the program sees none of them."""
    log = os.path.join(session.work, "fullscreen-keys.txt")
    drift = session.start([session.drift, "--mute", "--scale", "1", "--key-log", log], "drift-fullscreen-keys.log")
    try:
        window = wait_for("drift's window", lambda: session_window(session, drift)).split()[0]
        if manager:
            window = shown_by_manager(session, drift)
            session.xdotool("windowactivate", "--sync", window)
        else:
            session.xdotool("mousemove", "--window", window, "100", "100")  # the keyboard's focus
        for keys in (["F11"], ["alt+Return"]) if manager else (["F11"],):
            session.xdotool("key", *keys)
            settled(screen, whole)
            session.xdotool("key", *keys)
            window_size(session, window, (720, 400))
        if manager:
            session.xdotool("key", "F1")
            wait_for("the help panel", lambda: help_shown(screen, session, window))
            session.xdotool("key", "a")
            wait_for("the help panel to close", lambda: not help_shown(screen, session, window))
            session.xdotool("key", "m")
        session.xdotool("key", "Escape")
        drift.wait(WAIT_LIMIT)
    except subprocess.TimeoutExpired:
        raise Failure("drift did not end on Esc")
    finally:
        session.stop(drift)
    with open(log) as f:
        sent = [line.strip() for line in f if line.strip() and not line.startswith("#")]
    stray = [t for t in sent if t.split(":")[1].rstrip("+-") in ("f11", "enter", "f1", "a", "m")]
    if stray:
        raise Failure(f"the program got the window's keys: {stray}")


HELP_INK = b"\xe0\xe0\xe0"  # the help panel's letters (blue, green, red), in no picture of the program's


def help_shown(screen, session, window):
    """Whether the help panel's letters are in the window (not its frame)."""
    place = session.xdotool("getwindowgeometry", window).split()
    x, y = (int(v) for v in place[place.index("Position:") + 1].split(","))
    width, height = (int(v) for v in place[place.index("Geometry:") + 1].split("x"))
    _, _, line, pixels = screen.read()
    for row in range(y, y + height):
        part = pixels[row * line + x * 4:row * line + (x + width) * 4]
        at = part.find(HELP_INK)
        while at >= 0 and at % 4:
            at = part.find(HELP_INK, at + 1)
        if at >= 0:
            return True
    return False


MUTE_FRAMES = 420  # the mute case's run, 6 s


def mute_case(session):
    """M: the sound device (SDL's disk driver) gets silence from then on,
    while --wav records what a headless run of the same frames records."""
    work = session.work
    device, wav, headless = (os.path.join(work, n) for n in ("mute-device.raw", "mute.wav", "mute-headless.wav"))
    drift = session.start([session.drift, "--scale", "1", "--wav", wav, "--frames", str(MUTE_FRAMES)],
                          "drift-mute.log", {"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": device})
    try:
        window = wait_for("drift's window", lambda: session_window(session, drift)).split()[0]
        session.xdotool("mousemove", "--window", window, "100", "100")
        time.sleep(1.5)
        session.xdotool("key", "m")
        drift.wait(WAIT_LIMIT + MUTE_FRAMES / 70)
    except subprocess.TimeoutExpired:
        raise Failure("drift did not stop at --frames")
    finally:
        session.stop(drift)
    subprocess.run([session.drift, "--headless", "--frames", str(MUTE_FRAMES), "--wav", headless],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    with open(wav, "rb") as a, open(headless, "rb") as b:
        if a.read() != b.read():
            raise Failure("the window's --wav, muted, differs from the headless run's")
    with open(device, "rb") as f:
        played = f.read()
    second = 48000 * 2
    if not any(played[:second]) or any(played[-2 * second:]):
        raise Failure(f"the device should have played sound, then silence after M; it got {len(played)} bytes, "
                      f"sound in the first second: {any(played[:second])}, in the last two: {any(played[-2 * second:])}")


def window_size(session, window, size):
    """Waits until the window (openbox's frame aside) is `size` (width, height)."""
    geometry = f"Geometry: {size[0]}x{size[1]}"
    wait_for(f"the window at {size[0]} x {size[1]}",
             lambda: geometry in session.xdotool("getwindowgeometry", window))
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


def session_window(session, drift):
    """The window of the drift process `drift` (by its _NET_WM_PID: a window
    of a run just ended may still be on the server for a moment)."""
    try:
        return session.xdotool("search", "--pid", str(drift.pid), "--name", "^drift$")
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
            fullscreen_keys_case(session, screen, whole, manager=False)
            print("ok: no window manager, F11")
        except Failure as failure:
            problems.append(f"no window manager, F11: {failure}")
        try:
            mute_case(session)
            print("ok: M, the device silent, --wav the same")
        except Failure as failure:
            problems.append(f"M: {failure}")
        try:
            wheel_case(session)
            print("ok: the wheel, replayed headless")
        except Failure as failure:
            problems.append(f"the wheel: {failure}")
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
                run_case(session, screen, name.replace(" ", "_").replace(",", ""), flags, expected, manager=True)
                print(f"ok: {name}")
            except Failure as failure:
                problems.append(f"{name}: {failure}")
        try:
            fullscreen_keys_case(session, screen, whole, manager=True)
            print("ok: openbox, F11 and Alt+Enter, F1, M")
        except Failure as failure:
            problems.append(f"openbox, F11 and Alt+Enter, F1, M: {failure}")
    except Failure as failure:
        problems.append(str(failure))
    finally:
        session.end()
    if problems:
        for p in problems:
            print(f"FAIL: {p}")
        print(f"(the logs are in {work})")
        for name in sorted(os.listdir(work)):
            if name.endswith(".log"):
                with open(os.path.join(work, name), "rb") as f:
                    said = f.read()[-2000:].decode(errors="replace").strip()
                if said:
                    print(f"--- {name}:\n{said}")
        return 1
    if not args.work:
        shutil.rmtree(work, ignore_errors=True)
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
