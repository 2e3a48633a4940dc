#!/usr/bin/python3
"""drift's web page in headless Chromium, against drift --headless.

Serves the page's folder (--page; build_page.py, the test's fixture, builds
it) from 127.0.0.1 on a free port and drives Chromium over its DevTools
protocol:

- a key script stepped frame by frame in the page gives, on the canvas, the
  pictures `drift --headless --screenshot` writes for the same script, pixel
  for pixel (at rest, mid-glide, braking), and the chip's samples of those
  frames are those of `drift --headless --wav --rate 49716` (the chip's own,
  unconverted); the comparer fails a neighbouring frame and one wrong pixel;
- a bad key script is refused naming its place;
- a page packed with drift-pack --web (a document, song and credits of its
  own) shows the pictures of `drift --headless --document --song --credits`
  for the same script, plays its chip samples, and Esc prints its credits; a
  packed page whose data are broken says why on the page and does not start;
  a plain text document's SAUCE title and author name a packed page;
- as a person uses it: a click starts it, and the screen shows its picture
  (pixel for pixel at 1x, in 2x2 blocks at 2x, filtered in 4:3); the window's keys (the keypad's
  with NumLock on and off) move the document and none scrolls the page, and
  pressed at known frames of a stepped run each gives the pictures of
  `drift --headless` for the key script of those presses; a tap
  within one frame acts; a key held when focus goes is let go; the sound's
  queue keeps its length without running dry; volume and mute set the gain;
  a stalled page and a hidden one go on at real time, not racing; Esc ends
  the program with drift's exit message and the page offers to start again,
  which starts a fresh run; 20 runs more leave the module's memory as it was;
  the console shows no error; opened as a file, the page says how to serve it;
- before the start the canvas shows nothing (no text screen cursor) and the
  picture has focus; a window too small for the picture has it fill its
  width (or height), filtered, never cut off;
- the wheel over the picture and a mouse drag on it, played at real time,
  give pictures (captured with their frames) that `drift --headless --keys`
  of the page's key log gives at those frames, and the page does not scroll;
- Tab and Shift+Tab go round the picture and every control, the picture's
  focus shows, keys reach the program only while the picture has focus,
  Space and Enter press the focused control, Tab never reaches the program;
- a plain text with a SAUCE record dropped on the picture replaces the run:
  its pictures are those of `drift --headless --keys @LOG FILE` of the
  page's key log, and its title and author name the page; a song source
  dropped next plays the chip samples of `drift --headless --song SONG
  FILE`, the picture kept; a VGM capture opened with the Open… button is
  refused with a message naming it, the run going on (a key held over it is
  let go as any); a file dropped before
  the first start waits for the click, and the run it starts shows it;
- on a phone (390 x 844 CSS pixels at 3, touch emulated): the picture fills
  the width (on its side, the height), the end button and the gestures' help
  show; a finger's slow drag and a flick replay headless from the key log
  as the wheel's do; a double tap enters and leaves fullscreen; the end
  button ends the run.

Exit status 77 (CTest: skipped) when the page was not built (no Emscripten),
or Chromium or python3-websocket is missing; make deps installs them.
"""

import argparse
import base64
import functools
import http.server
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import png_file  # tests/png_file.py  # noqa: E402

SKIP = 77
WIDTH, HEIGHT = 720, 400
# Page Down held from frame 20 to 70 glides the document down, fast; Up taps
# and Page Up brake and turn it. Frames 10 (at rest), 45 and 46 (mid-glide,
# a scan line apart or more), 90 and 160.
SCRIPT = "20:pgdn+ 70:pgdn- 110:up 140:pgup+ 160:pgup-"
FRAMES = 200
SHOTS = [10, 45, 46, 90, 160]


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


# ---- files drift writes ---------------------------------------------------------


def read_wav_samples(path):
    """(rate, samples as little-endian 16-bit bytes) of a 16-bit mono PCM WAV file."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        fail(path + ": not a WAV file")
    pos, rate, samples = 12, 0, None
    while pos + 8 <= len(data):
        kind, length = struct.unpack("<4sI", data[pos:pos + 8])
        if kind == b"fmt ":
            fmt, channels, rate, _, _, bits = struct.unpack("<HHIIHH", data[pos + 8:pos + 24])
            if (fmt, channels, bits) != (1, 1, 16):
                fail(path + ": not 16-bit mono PCM")
        elif kind == b"data":
            samples = data[pos + 8:pos + 8 + length]
        pos += 8 + length + (length & 1)
    if samples is None:
        fail(path + ": no data chunk")
    return rate, samples


def differing_pixels(expected_rgb, canvas_rgba):
    """How many pixels of the canvas (RGBA) differ from the expected picture (RGB)."""
    if len(expected_rgb) != WIDTH * HEIGHT * 3 or len(canvas_rgba) != WIDTH * HEIGHT * 4:
        return WIDTH * HEIGHT
    rgb = bytearray(WIDTH * HEIGHT * 3)
    for channel in range(3):
        rgb[channel::3] = canvas_rgba[channel::4]
    if rgb == expected_rgb:
        return 0
    return sum(1 for i in range(0, len(rgb), 3) if rgb[i:i + 3] != expected_rgb[i:i + 3])


# ---- Chromium over the DevTools protocol ----------------------------------------

class DevTools:
    def __init__(self, url):
        import websocket  # python3-websocket
        self.ws = websocket.create_connection(url, timeout=60, suppress_origin=True)
        self.next_id = 0
        self.errors = []  # the page's console errors (Log and Runtime enabled)

    def call(self, method, **params):
        self.next_id += 1
        self.ws.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            reply = json.loads(self.ws.recv())
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    fail(method + ": " + json.dumps(reply["error"]))
                return reply.get("result", {})
            event, details = reply.get("method"), reply.get("params", {})
            if event == "Log.entryAdded" and details["entry"]["level"] == "error":
                self.errors.append(details["entry"]["text"] + " " + details["entry"].get("url", ""))
            elif event == "Runtime.consoleAPICalled" and details["type"] == "error":
                self.errors.append(json.dumps(details["args"])[:300])
            elif event == "Runtime.exceptionThrown":
                self.errors.append(json.dumps(details["exceptionDetails"])[:300])

    def eval(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, awaitPromise=True, returnByValue=True)
        if "exceptionDetails" in result:
            fail("in the page: " + json.dumps(result["exceptionDetails"])[:2000])
        return result["result"].get("value")

    def wait_for(self, expression, what, seconds=20):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if self.eval(expression):
                return
            time.sleep(0.05)
        fail("timed out waiting for " + what)

    def key(self, code, key, virtual_key):
        for down in (True, False):
            self.press(code, key, virtual_key, down)
        self.painted()

    def painted(self, frames=2):
        """Waits until the browser has drawn `frames` animation frames: what a
        key or a click set off (a scroll, a run started) has happened by then."""
        self.eval("new Promise((done) => { let n = %d; const next = () => --n ? requestAnimationFrame(next) : done(0);"
                  " requestAnimationFrame(next); })" % frames)

    def press(self, code, key, virtual_key, down, location=0):
        self.call("Input.dispatchKeyEvent", type="rawKeyDown" if down else "keyUp", code=code, key=key,
                  windowsVirtualKeyCode=virtual_key, nativeVirtualKeyCode=virtual_key, location=location)

    def canvas(self):
        return base64.b64decode(self.eval("driftPage.canvasBase64()"))

    def picture(self):
        """A hash of the canvas's pixels, made in the page: cheaper to poll than the pixels."""
        return self.eval("driftPage.canvasHash()")

    def wait_moved(self, before, what):
        """Waits until the picture differs from `before` (picture()); fails after 5 s."""
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            if self.picture() != before:
                return
            time.sleep(0.02)
        fail("the picture did not move: " + what)

    def wait_still(self, what):
        """Waits until the picture stands still (no glide), its picture(); fails after 5 s."""
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            before = self.picture()
            time.sleep(0.15)
            if self.picture() == before:
                return before
        fail("the picture still moves: " + what)

    def click(self, selector):
        box = self.eval("(() => { const r = document.querySelector('%s').getBoundingClientRect();"
                        " return [r.x + r.width / 2, r.y + r.height / 2]; })()" % selector)
        for kind in ("mousePressed", "mouseReleased"):
            self.call("Input.dispatchMouseEvent", type=kind, x=box[0], y=box[1], button="left", clickCount=1)


def start_chromium(profile):
    chromium = subprocess.Popen(
        ["chromium", "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
         "--remote-debugging-address=127.0.0.1", "--remote-debugging-port=0",
         "--user-data-dir=" + profile, "--window-size=1000,700", "about:blank"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    port_file = os.path.join(profile, "DevToolsActivePort")
    deadline = time.monotonic() + 30
    while not os.path.exists(port_file) or os.path.getsize(port_file) == 0:
        if time.monotonic() > deadline or chromium.poll() is not None:
            chromium.kill()
            fail("Chromium did not open its DevTools port")
        time.sleep(0.05)
    with open(port_file) as f:
        port = int(f.readline())
    with urllib.request.urlopen("http://127.0.0.1:%d/json/list" % port, timeout=10) as reply:
        pages = [t for t in json.load(reply) if t["type"] == "page"]
    return chromium, pages[0]["webSocketDebuggerUrl"]


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def serve(folder):
    """A web server of `folder` on a free port of 127.0.0.1, in a thread of its own."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(QuietHandler, directory=folder))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


# ---- the test -------------------------------------------------------------------

def references(args, work):
    """drift --headless's pictures, chip samples and exit message for the test's runs."""
    command = [args.drift, "--headless", "--keys", SCRIPT, "--frames", str(FRAMES),
               "--wav", os.path.join(work, "chip.wav"), "--rate", "49716"]
    for frame in SHOTS:
        command += ["--screenshot", "%d:%s/%d.png" % (frame, work, frame)]
    status = subprocess.run(command, stdout=subprocess.DEVNULL).returncode
    if status != 124:
        fail("drift --headless ended with %d, not 124 (stopped by --frames)" % status)
    pictures = {}
    for frame in SHOTS:
        width, height, rgb = png_file.read_png("%s/%d.png" % (work, frame), rgb_bytes=True)
        if (width, height) != (WIDTH, HEIGHT):
            fail("screenshot %d is %dx%d" % (frame, width, height))
        pictures[frame] = rgb
    rate, samples = read_wav_samples(os.path.join(work, "chip.wav"))
    if rate != 49716:
        fail("the WAV file's rate is %d" % rate)
    exit_message = subprocess.run([args.drift, "--headless", "--keys", "5:esc"], stdout=subprocess.PIPE,
                                  check=True).stdout
    return pictures, samples, exit_message


STEPPED_RUN = """(async () => {
  await driftPage.ready;
  const error = driftPage.startRun(%s);
  if (error) return { error };
  const shots = {}, frames = [], samples = [];
  let stepping = 0;
  while (driftPage.state().frame < %d) {
    const started = performance.now();
    samples.push(driftPage.stepFrame());
    stepping += performance.now() - started;
    const frame = driftPage.state().frame;
    frames.push(frame);
    if (%s.includes(frame)) shots[frame] = driftPage.canvasBase64();
  }
  const all = new Int16Array(samples.reduce((n, s) => n + s.length, 0));
  let at = 0;
  for (const s of samples) { all.set(s, at); at += s.length; }
  return { shots, frames, samples: driftPage.samplesBase64(all), stepping };
})()"""


def check_stepped_run(page, pictures, samples):
    run = page.eval(STEPPED_RUN % (json.dumps(SCRIPT), FRAMES, json.dumps(SHOTS)))
    if "error" in run:
        fail("the page refused the key script: " + run["error"])
    if run["frames"] != list(range(1, FRAMES + 1)):
        fail("each step must run exactly the next frame; got frames %s" % run["frames"][:20])
    print("stepped %d frames in %.0f ms: %.0f frames a second, frames drawn on the canvas"
          % (FRAMES, run["stepping"], FRAMES * 1000 / run["stepping"]))
    shots = {int(frame): base64.b64decode(data) for frame, data in run["shots"].items()}
    for frame in SHOTS:
        wrong = differing_pixels(pictures[frame], shots[frame])
        if wrong:
            fail("frame %d: %d pixels differ from drift --headless --screenshot" % (frame, wrong))
    print("frames %s: pixel-identical to drift --headless" % SHOTS)

    # The comparer itself: the frame mid-glide against its neighbour, and a
    # frame with one pixel changed, must both fail.
    if pictures[45] == pictures[46]:
        fail("frames 45 and 46 are the same picture: the script no longer glides there")
    if differing_pixels(pictures[46], shots[45]) == 0:
        fail("the comparer took frame 45 for frame 46")
    one_off = bytearray(shots[90])
    one_off[(200 * WIDTH + 360) * 4] ^= 0x80
    if differing_pixels(pictures[90], bytes(one_off)) != 1:
        fail("the comparer missed one wrong pixel")
    print("the comparer fails a neighbouring frame and a single wrong pixel")

    chip = base64.b64decode(run["samples"])
    if chip != samples:
        first = next((i for i in range(0, min(len(chip), len(samples)), 2) if chip[i:i + 2] != samples[i:i + 2]),
                     min(len(chip), len(samples)))
        fail("the page's chip samples differ from drift --headless --wav --rate 49716: %d and %d samples, "
             "first difference at sample %d" % (len(chip) // 2, len(samples) // 2, first // 2))
    if samples.count(0) == len(samples):
        fail("the reference is silence: the song does not play")
    print("%d chip samples: identical to drift --headless --wav --rate 49716" % (len(chip) // 2))

    error = page.eval("driftPage.startRun('5:pgdn+ 7:nokey')")
    if not error.startswith("keys:1:11: unknown key 'nokey'"):
        fail("a bad key script gave %r" % error)


# ---- a page of your own (drift-pack --web) --------------------------------------

# A document with box drawing and accented letters (UTF-8), a song of one
# instrument and credits of three lines: none is drift's own.
INTRO_DOCUMENT = "".join("\u2554\u2550\u2550 row %d of my intro, caf\u00e9 \u2591\u2592\u2593\n" % i
                         for i in range(60)) + "@end\n"
INTRO_SONG = ("drift-song 1\ninstrument 1\n  regs 01 10 3B 77 00 01 00 F0 77 00 00\norder 0\npattern 0\n"
              "00 | C-4 01 SetSpeed:3\n08 | E-4 01\n16 | G-4 01\n")
INTRO_CREDITS = "My own intro\nMade with drift-pack\nThanks for watching\n@end\n"
INTRO_SHOTS = [10, 45, 90]
TITLED = ('Tea & "Biscuits"', "Ann")  # a SAUCE record's title and author


def pack_intro(args, page_dir, work):
    """The packed page folder, drift's references for it, and a broken copy."""
    files = {}
    for name, text in (("doc.txt", INTRO_DOCUMENT), ("tune.dsong", INTRO_SONG), ("cred.txt", INTRO_CREDITS)):
        files[name] = os.path.join(work, name)
        with open(files[name], "w", encoding="utf-8") as f:
            f.write(text)
    data = ["--document", files["doc.txt"], "--song", files["tune.dsong"], "--credits", files["cred.txt"]]
    site = os.path.join(work, "site", "packed")
    os.makedirs(os.path.dirname(site))
    packed = subprocess.run([args.drift_pack, "--web", site, "--page", page_dir] + data, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    if packed.returncode != 0:
        fail("drift-pack --web ended with %d: %s" % (packed.returncode, packed.stderr.decode()))
    command = [args.drift, "--headless", "--keys", SCRIPT, "--frames", str(FRAMES), "--wav",
               os.path.join(work, "intro.wav"), "--rate", "49716"] + data
    for frame in INTRO_SHOTS:
        command += ["--screenshot", "%d:%s/intro%d.png" % (frame, work, frame)]
    if subprocess.run(command, stdout=subprocess.DEVNULL).returncode != 124:
        fail("drift --headless with the intro's files did not run to --frames")
    pictures = {frame: png_file.read_png("%s/intro%d.png" % (work, frame), rgb_bytes=True)[2] for frame in INTRO_SHOTS}
    samples = read_wav_samples(os.path.join(work, "intro.wav"))[1]
    credits = subprocess.run([args.drift, "--headless", "--keys", "5:esc"] + data, stdout=subprocess.PIPE,
                             check=True).stdout
    if not credits.startswith(b"My own intro\r\n"):
        fail("drift --credits printed %r at exit, not the intro's credits" % credits[:40])
    # A plain text document with a SAUCE record: its title and author name the page.
    with open(os.path.join(work, "titled.nfo"), "wb") as f:
        f.write(b"A titled text\r\n" + sauce_record(*TITLED))
    titled = subprocess.run([args.drift_pack, "--web", os.path.join(work, "site", "titled"), "--page", page_dir,
                             "--document", os.path.join(work, "titled.nfo")], stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    if titled.returncode != 0:
        fail("drift-pack --web of a titled text ended with %d: %s" % (titled.returncode, titled.stderr.decode()))
    # A copy whose song image is cut short.
    broken = os.path.join(work, "site", "broken")
    shutil.copytree(site, broken)
    with open(os.path.join(broken, "song.bin"), "r+b") as f:
        f.truncate(100)
    return pictures, samples, credits


INTRO_RUN = """(async () => {
  await driftPage.ready;
  const error = driftPage.startRun(%s);
  if (error) return { error };
  const shots = {}, samples = [];
  while (driftPage.state().frame < %d && !driftPage.state().ended) {
    samples.push(driftPage.stepFrame());
    const frame = driftPage.state().frame;
    if (%s.includes(frame)) shots[frame] = driftPage.canvasBase64();
  }
  const all = new Int16Array(samples.reduce((n, s) => n + s.length, 0));
  let at = 0;
  for (const s of samples) { all.set(s, at); at += s.length; }
  return { shots, samples: driftPage.samplesBase64(all), ended: driftPage.state().ended,
           console: driftPage.consoleText() };
})()"""


def run_packed_page(page, url, what, shots):
    """The packed page at `url` stepped through SCRIPT: its pictures at
    `shots`, its samples, whether it ended and its console."""
    page.call("Page.navigate", url=url)
    page.wait_for("typeof driftPage === 'object'", "the %s page to load" % what)
    page.eval("driftPage.ready.then(() => true)")
    if page.eval("driftPage.state().refused"):
        fail("the %s page refused its data: %s" % (what, page.eval("driftPage.state().refused")))
    run = page.eval(INTRO_RUN % (json.dumps(SCRIPT), FRAMES, json.dumps(shots)))
    if "error" in run:
        fail("the %s page refused the key script: %s" % (what, run["error"]))
    missing = [frame for frame in shots if str(frame) not in run["shots"]]
    if missing:
        fail("the %s page gave no picture at frames %s" % (what, missing))
    return run


def check_packed_page(page, base, pictures, samples, credits):
    run = run_packed_page(page, base + "/packed/", "packed", INTRO_SHOTS)
    for frame in INTRO_SHOTS:
        wrong = differing_pixels(pictures[frame], base64.b64decode(run["shots"][str(frame)]))
        if wrong:
            fail("packed page, frame %d: %d pixels differ from drift --headless --document ... --screenshot"
                 % (frame, wrong))
    if base64.b64decode(run["samples"]) != samples:
        fail("the packed page's chip samples differ from drift --headless --song ... --wav")
    print("packed page: frames %s pixel-identical to drift --headless with the same files, and its song" % INTRO_SHOTS)
    run = page.eval(INTRO_RUN % (json.dumps("5:esc"), 100, "[]"))
    if not run["ended"] or run["console"].encode("latin-1") != credits:
        fail("packed page, Esc: the program wrote %r, not the intro's credits %r" % (run["console"][:80], credits[:80]))
    print("packed page: Esc prints the intro's credits")

    # The module checks what it is given: a document block without its
    # exit message region's '$' is refused, whatever the page.
    block = page.eval("fetch('document.bin').then((r) => r.arrayBuffer()).then((b) => Array.from(new Uint8Array(b)))")
    block[91] = ord(" ")
    error = page.eval("driftPage.startRun(null, { document: new Uint8Array(%s), song: null })" % json.dumps(block))
    if "exit message region" not in error:
        fail("a document block without '$' at 91 gave %r" % error)

    page.call("Page.navigate", url=base + "/broken/")
    page.wait_for("typeof driftPage === 'object'", "the broken page to load")
    page.eval("driftPage.ready.then(() => true)")
    state = page.eval("driftPage.state()")
    if not state["message"].startswith("This page's intro cannot be shown: the song image is not valid: 0x"):
        fail("the page with a broken song image says %r" % state["message"])
    page.click("#overlay")
    page.painted()
    if page.eval("driftPage.state().live"):
        fail("the page with a broken song image started a run")
    print("broken data: the page says %r and does not start" % state["message"])

    page.call("Page.navigate", url=base + "/titled/")
    title = "drift - %s by %s" % TITLED
    page.wait_for("document.title === %s" % json.dumps(title), "the page's title to be %r" % title)
    print("a plain text document's SAUCE record names the page: %r" % title)


# ---- a coloured page of your own (drift-pack --web of ANSI art) ----------------

def colour_art():
    """ANSI art of 40 rows: every foreground on every background (bit 7 set on
    half of them, a bright background with iCE colours), cursor moves and a
    SAUCE record saying ANSi, 80 columns, iCE colours."""
    ansi = [30, 34, 32, 36, 31, 35, 33, 37]  # ANSI's order of VGA's colours 0-7
    out = bytearray(b"\x1b[2J")
    for row in range(40):
        for column in range(16):
            fore, back = column, (row + column) % 16
            out += b"\x1b[0;%s%d;%dm" % (b"1;" if fore > 7 else b"", ansi[fore % 8], 10 + ansi[back % 8])
            if back > 7:
                out += b"\x1b[5m"
            out += bytes([0xB0 + (row + column) % 3, 0xDB, ord("A") + row % 26, 0xDC, 0x20])
        out += b"\x1b[0m\r\n"
    out += b"\x1b[5;70H\x1b[1;33;44mmoved\x1b[0m"
    record = bytearray((b"SAUCE00" + b"Colours".ljust(35) + b"drift".ljust(20)).ljust(128))
    record[94], record[95] = 1, 1           # Character, ANSi
    record[96], record[97] = 80, 0          # 80 columns
    record[104], record[105] = 0, 1         # no comment; iCE colours
    return bytes(out) + b"\x1a" + bytes(record)


COLOUR_SHOTS = [10, 45, 90, 150]


def check_colour_page(page, args, page_dir, work):
    """A page packed with ANSI art shows it as drift --headless does, pixel
    for pixel, with iCE colours."""
    art = os.path.join(work, "colours.ans")
    with open(art, "wb") as f:
        f.write(colour_art())
    site_dir = os.path.join(work, "colour-site")
    os.makedirs(site_dir)
    packed = subprocess.run([args.drift_pack, "--web", os.path.join(site_dir, "colour"), "--page", page_dir,
                             "--document", art], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if packed.returncode != 0:
        fail("drift-pack --web of ANSI art ended with %d: %s" % (packed.returncode, packed.stderr.decode()))
    with open(os.path.join(site_dir, "colour", "intro.json"), encoding="utf-8") as f:
        described = json.load(f)
    if described.get("format") != "colour" or described.get("ice") is not True:
        fail("drift-pack --web wrote %r for iCE-coloured art" % described)
    command = [args.drift, "--headless", "--keys", SCRIPT, "--frames", str(FRAMES), "--document", art]
    for frame in COLOUR_SHOTS:
        command += ["--screenshot", "%d:%s/colour%d.png" % (frame, work, frame)]
    if subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 124:
        fail("drift --headless with ANSI art did not run to --frames")
    pictures = {frame: png_file.read_png("%s/colour%d.png" % (work, frame), rgb_bytes=True)[2]
                for frame in COLOUR_SHOTS}
    site = serve(site_dir)
    try:
        run = run_packed_page(page, "http://127.0.0.1:%d/colour/" % site.server_address[1], "coloured",
                              COLOUR_SHOTS)
        for frame in COLOUR_SHOTS:
            wrong = differing_pixels(pictures[frame], base64.b64decode(run["shots"][str(frame)]))
            if wrong:
                fail("coloured page, frame %d: %d pixels differ from drift --headless --document colours.ans"
                     % (frame, wrong))
        colours = len(set(pictures[COLOUR_SHOTS[1]][i:i + 3] for i in range(0, len(pictures[COLOUR_SHOTS[1]]), 3)))
        if colours < 16:
            fail("the coloured page's picture holds %d colours, not the 16 of its art" % colours)
    finally:
        site.shutdown()
    print("coloured page: ANSI art with iCE colours, frames %s pixel-identical to drift --headless (%d colours)"
          % (COLOUR_SHOTS, colours))


# The window's keys, by position: held a moment, each moves the document and
# none scrolls the page. The keypad's with NumLock on (key "2") and off (key
# "ArrowDown"): the page goes by the key's position, not its meaning. Last,
# drift's name of the key (drift --help), which the key script of the same
# presses uses: ordered so that each key's move differs from the other keys'
# (Page Down first, so that the document is far from its top).
MOVING_KEYS = [
    ("PageDown", "PageDown", 34, 0, "pgdn"), ("ArrowUp", "ArrowUp", 38, 0, "up"),
    ("ArrowDown", "ArrowDown", 40, 0, "down"), ("PageUp", "PageUp", 33, 0, "pgup"),
    ("Numpad3", "3", 99, 3, "kp3"), ("Numpad8", "8", 104, 3, "kp8"),
    ("Numpad2", "2", 98, 3, "kp2"), ("Numpad9", "9", 105, 3, "kp9"),
    ("Numpad3", "PageDown", 34, 3, "kp3"), ("Numpad8", "ArrowUp", 38, 3, "kp8"),
    ("Numpad2", "ArrowDown", 40, 3, "kp2"), ("Numpad9", "PageUp", 33, 3, "kp9"),
]
# In the stepped run of the key table: a key pressed every KEY_EVERY frames
# from frame KEY_EVERY, held KEY_HELD frames.
KEY_EVERY, KEY_HELD = 40, 16


# The window's size and the page's choice: the canvas's CSS size. The largest
# whole scale in device pixels that fits beside the controls; a scale asked
# for that does not fit gives way; 4:3 stretches to 540 lines, filtered. A
# window too small for the picture at one CSS pixel a pixel (a phone, 390 x
# 844 at 3 device pixels a CSS pixel, or on its side) gets it filling its
# width, or its height when that is less, filtered: never cut off. Sizes in
# device pixels (CSS pixels times the ratio).
LAYOUTS = [  # width, height, device pixel ratio, scale asked (0: largest), 4:3, canvas size, filtered
    (1000, 700, 1, 0, False, (720, 400), False),
    (1700, 1100, 1, 0, False, (1440, 800), False),
    (1700, 1100, 1, 1, False, (720, 400), False),
    (1700, 1100, 1, 4, False, (1440, 800), False),
    (1700, 1300, 1, 0, True, (1440, 1080), True),
    (1000, 700, 2, 0, False, (1440, 800), False),
    (1000, 700, 1.5, 0, False, (1440, 800), False),
    (600, 700, 1, 0, False, (600, 333), True),
    (600, 700, 1, 2, True, (600, 450), True),
    (390, 844, 3, 0, False, (1170, 650), True),
    (844, 390, 3, 0, False, (2106, 1170), True),
]

# Keys and whether the page keeps them from the browser (in a run; before
# the start it keeps none of these): the browser's shortcuts stay its own.
SHORTCUTS = [("F5", False, False), ("F11", False, False), ("KeyR", True, False), ("ArrowDown", False, True)]


def check_layout(page):
    natural = page.eval("[innerWidth, innerHeight]")
    for width, height, ratio, scale, aspect, size, smooth in LAYOUTS:
        page.call("Emulation.setDeviceMetricsOverride", width=width, height=height, deviceScaleFactor=ratio,
                  mobile=False)
        got = page.eval("(() => { const s = document.getElementById('scale'), a = document.getElementById('aspect');"
                        " s.value = '%d'; a.checked = %s; a.dispatchEvent(new Event('change'));"
                        " const c = getComputedStyle(canvas), box = canvas.getBoundingClientRect();"
                        " return [Math.round(parseFloat(c.width) * devicePixelRatio),"
                        " Math.round(parseFloat(c.height) * devicePixelRatio), c.imageRendering,"
                        " box.left >= 0 && box.right <= document.documentElement.clientWidth + 0.01]; })()"
                        % (scale, "true" if aspect else "false"))
        if got != [*size, "auto" if smooth else "pixelated", True]:
            fail("window %dx%d at %s device pixels, scale %d, 4:3 %s: the canvas is %s, not %s (filtered %s),"
                 " within the page's width" % (width, height, ratio, scale, aspect, got, size, smooth))
    # Back to the window's own size, laid out before anything is clicked.
    page.call("Emulation.setDeviceMetricsOverride", width=natural[0], height=natural[1], deviceScaleFactor=1,
              mobile=False)
    page.eval("document.getElementById('scale').value = '0';"
              " document.getElementById('aspect').checked = false; window.dispatchEvent(new Event('resize'))")
    page.wait_for("innerWidth === %d && innerHeight === %d && devicePixelRatio === 1" % tuple(natural),
                  "the window's own size again")
    print("layout: %d window sizes and choices give the largest whole scale that fits, or fill a small one"
          % len(LAYOUTS))


# What the screen shows of the picture (the browser's screenshot of a part
# of the canvas's box): at 1x its pixels, at 2x each a 2x2 block (sampled
# nearest), in 4:3 colours between the picture's (filtered). The pixels drawn
# reach the screen. Window size, scale, 4:3.
SHOWN = [(1000, 700, 1, False), (1700, 1100, 2, False), (1700, 1300, 0, True)]
SHOWN_PART = (240, 120)  # the picture's top left: the document's first rows


def check_shown(page, picture):
    natural = page.eval("[innerWidth, innerHeight]")
    colours = {picture[i:i + 3] for i in range(0, len(picture), 3)}
    for width, height, scale, aspect in SHOWN:
        page.call("Emulation.setDeviceMetricsOverride", width=width, height=height, deviceScaleFactor=1, mobile=False)
        page.eval("(() => { const s = document.getElementById('scale'), a = document.getElementById('aspect');"
                  " s.value = '%d'; a.checked = %s; a.dispatchEvent(new Event('change')); })()"
                  % (scale, "true" if aspect else "false"))
        page.painted()
        box = page.eval("(() => { const r = canvas.getBoundingClientRect(); return [r.x, r.y, r.width]; })()")
        zoom = box[2] / WIDTH
        shot = base64.b64decode(page.call("Page.captureScreenshot", format="png", clip={
            "x": box[0], "y": box[1], "width": SHOWN_PART[0] * zoom, "height": SHOWN_PART[1] * zoom,
            "scale": 1})["data"])
        with tempfile.NamedTemporaryFile(suffix=".png") as f:
            f.write(shot)
            f.flush()
            shown_width, shown_height, rows = png_file.read_png(f.name)
        what = "window %dx%d, scale %d, 4:3 %s" % (width, height, scale, aspect)
        if aspect:
            between = sum(1 for row in rows for pixel in row if bytes(pixel) not in colours)
            if between == 0:
                fail(what + ": the picture is shown unfiltered")
            continue
        wrong = sum(1 for y in range(shown_height) for x in range(shown_width)
                    if bytes(rows[y][x]) != picture[((y // scale) * WIDTH + x // scale) * 3:][:3])
        if (shown_width, shown_height) != (SHOWN_PART[0] * scale, SHOWN_PART[1] * scale) or wrong:
            fail("%s: the screen shows %dx%d pixels, %d not the picture's" % (what, shown_width, shown_height, wrong))
    page.call("Emulation.setDeviceMetricsOverride", width=natural[0], height=natural[1], deviceScaleFactor=1,
              mobile=False)
    page.eval("document.getElementById('scale').value = '0';"
              " document.getElementById('aspect').checked = false; window.dispatchEvent(new Event('resize'))")
    page.wait_for("innerWidth === %d && innerHeight === %d" % tuple(natural), "the window's own size again")
    print("shown: the screen shows the picture at 1x and 2x pixel for pixel, and filtered in 4:3")


def wrongly_kept(page, rows):
    """The keys of rows (code, with Ctrl, kept) the page keeps or leaves against the row."""
    return [code for code, ctrl, kept in rows if kept != page.eval(
        "(() => { const e = new KeyboardEvent('keydown', { code: '%s', ctrlKey: %s, cancelable: true });"
        " window.dispatchEvent(e); window.dispatchEvent(new KeyboardEvent('keyup', { code: '%s' }));"
        " return e.defaultPrevented; })()" % (code, "true" if ctrl else "false", code))]


def check_key_table(page, args, work):
    """The window's keys pressed (as a person presses them) at known frames of a
    run stepped by hand give the pictures of drift --headless for the key
    script of the same presses: a key that reaches the program as another key
    (the page's table of key positions wrong) gives other pictures."""
    presses, script, shots = [], [], {}  # shots: frame -> the key last pressed
    for i, (code, key, virtual_key, location, name) in enumerate(MOVING_KEYS):
        down = KEY_EVERY * (i + 1)
        up = down + KEY_HELD
        # A key pressed after frame F has run reaches the program in frame F + 1.
        presses += [(down - 1, (code, key, virtual_key, True, location)),
                    (up - 1, (code, key, virtual_key, False, location))]
        script += ["%d:%s+" % (down, name), "%d:%s-" % (up, name)]
        shots[up] = i  # the key let go: the moves of every key so far in one picture
    frames = KEY_EVERY * (len(MOVING_KEYS) + 1)
    shots[frames] = len(MOVING_KEYS) - 1
    command = [args.drift, "--headless", "--keys", " ".join(script), "--frames", str(frames)]
    for frame in shots:
        command += ["--screenshot", "%d:%s/key%d.png" % (frame, work, frame)]
    if subprocess.run(command, stdout=subprocess.DEVNULL).returncode != 124:
        fail("drift --headless with the key table's script did not run to --frames")
    expected = {frame: png_file.read_png("%s/key%d.png" % (work, frame), rgb_bytes=True)[2] for frame in shots}

    # A live run (keys reach the program only then), paused as a hidden page
    # is, and started anew: its frames run only when stepped.
    if not page.eval("driftPage.state().live"):
        page.click("#again" if page.eval("driftPage.state().again") else "#overlay")
        page.wait_for("driftPage.state().live", "a run to start")
    page.eval("Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });"
              "document.dispatchEvent(new Event('visibilitychange'))")
    page.wait_for("driftPage.state().paused", "the page to pause")
    if page.eval("driftPage.startRun(null)"):
        fail("the key table's run did not start")
    got = {}
    for frame in sorted(set(shots) | {f for f, _ in presses}):
        page.eval("(() => { while (driftPage.state().frame < %d) driftPage.stepFrame(); })()" % frame)
        if frame in shots:
            got[frame] = page.canvas()
        for f, press in presses:
            if f == frame:
                page.press(*press)
    page.eval("Object.defineProperty(document, 'hidden', { configurable: true, get: () => false });"
              "document.dispatchEvent(new Event('visibilitychange'))")
    for frame, i in sorted(shots.items()):
        wrong = differing_pixels(expected[frame], got[frame])
        if wrong:
            code, key, _, _, name = MOVING_KEYS[i]
            fail("key table: frame %d, after %s (key %r) as drift's %r: %d pixels differ from drift --headless"
                 % (frame, code, key, name, wrong))
    print("key table: %d keys pressed in a stepped run give drift --headless's pictures for %r"
          % (len(MOVING_KEYS), " ".join(script)))


def check_as_a_person(page, pictures, exit_message):
    page.eval("driftPage.startRun(null)")
    check_layout(page)
    page.eval("document.body.style.height = '4000px'")  # so that keys could scroll it
    wrong = wrongly_kept(page, [row for row in SHORTCUTS if not row[2]])
    if wrong or page.eval("driftPage.state().live"):
        fail("before the start the page takes the browser's shortcuts (%s) or starts on one" % wrong)
    page.click("#overlay")
    page.wait_for("driftPage.state().live && driftPage.state().frame > 10", "the click to start the run")
    # At rest the run shows its first picture (frame 10 of the stepped run).
    page.wait_still("at the start")
    if differing_pixels(pictures[10], page.canvas()):
        fail("the run started by a click does not show drift's first picture")
    check_shown(page, pictures[10])
    for code, key, virtual_key, location, _ in MOVING_KEYS:
        before = page.wait_still("before " + code)
        page.press(code, key, virtual_key, True, location)
        page.wait_moved(before, "%s (key %r) held" % (code, key))
        page.press(code, key, virtual_key, False, location)
        page.painted()
        if page.eval("window.scrollY") != 0:
            fail("%s (key %r) scrolled the page by %s" % (code, key, page.eval("window.scrollY")))
    page.key("Space", " ", 32)
    if page.eval("window.scrollY") != 0:
        fail("Space scrolled the page")
    wrong = wrongly_kept(page, SHORTCUTS)
    if wrong:
        fail("in a run the page takes the browser's shortcuts or leaves the program's keys to it: %s" % wrong)
    print("keys: %d moved the document, none scrolled the page" % len(MOVING_KEYS))
    # A tap within one frame still acts (the key feed keeps the release for
    # the next frame); a key held when the page loses focus is let go.
    before = page.wait_still("before a tap")
    page.eval("for (const type of ['keydown', 'keyup'])"
              " window.dispatchEvent(new KeyboardEvent(type, { code: 'ArrowDown' }))")
    page.wait_moved(before, "a key pressed and let go within one frame")
    before = page.wait_still("after a tap")
    page.press("PageUp", "PageUp", 33, True)
    page.wait_moved(before, "Page Up held")
    page.eval("window.dispatchEvent(new Event('blur'))")
    page.wait_still("after the page lost focus with Page Up held: the key stuck")
    page.press("PageUp", "PageUp", 33, False)
    print("a tap within a frame acts; a key held when focus goes is let go")

    # Volume 0 to 200 % and mute set the sound's gain.
    for volume, mute, gain in ((0, False, 0), (150, False, 1.5), (200, True, 0), (100, False, 1)):
        page.eval("(() => { const v = document.getElementById('volume'), m = document.getElementById('mute');"
                  " v.value = %d; m.checked = %s; v.dispatchEvent(new Event('input'));"
                  " m.dispatchEvent(new Event('change')); })()" % (volume, "true" if mute else "false"))
        state = page.eval("driftPage.state()")
        if state["sound"] and state["gain"] != gain:
            fail("volume %d, mute %s: gain %s, not %s" % (volume, mute, state["gain"], gain))
    # A stalled page (1 s without the browser's attention) goes on from the
    # present instead of racing through the frames it missed.
    before = page.eval("(() => { const t = performance.now(); while (performance.now() - t < 1000); "
                       "return driftPage.state().frame; })()")
    time.sleep(0.3)
    ran = page.eval("driftPage.state().frame") - before
    if ran > 50:
        fail("%d frames in the 0.3 s after a stall of 1 s (about 21 at real time)" % ran)
    print("stalled 1 s: %d frames in the next 0.3 s" % ran)
    # Paced by the sound clock, also after the stall: the worklet's queue
    # stays near its length and plays no silence for want of sound.
    if page.eval("driftPage.state().sound"):
        first = page.eval("driftPage.sound()")
        time.sleep(2)
        last = page.eval("driftPage.sound()")
        if not 0 < last["queued"] < 49716 * 0.2 or last["silence"] - first["silence"] > 49716 * 0.05:
            fail("the sound queue: %s, then %s 2 s later (silence: samples missing)" % (first, last))
        print("sound queue: %d samples queued, %d of silence in 2 s"
              % (last["queued"], last["silence"] - first["silence"]))
    # A hidden tab: no frame runs; shown again, the run goes on from where it
    # was instead of racing through the time it was hidden.
    page.eval("Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });"
              "document.dispatchEvent(new Event('visibilitychange'))")
    before = page.eval("driftPage.state().frame")
    time.sleep(1)
    state = page.eval("driftPage.state()")
    if state["frame"] != before or not state["paused"] or state["context"] not in (None, "suspended"):
        fail("the page hidden: frames ran or the sound goes on: %s" % state)
    page.eval("Object.defineProperty(document, 'hidden', { configurable: true, get: () => false });"
              "document.dispatchEvent(new Event('visibilitychange'))")
    page.wait_for("!driftPage.state().paused", "the page to go on when shown")
    time.sleep(0.3)
    ran = page.eval("driftPage.state().frame") - before
    if not 5 <= ran <= 50:
        fail("%d frames in the first 0.3 s after the page was shown again (about 21 at real time)" % ran)
    if page.eval("driftPage.state().sound"):
        first = page.eval("driftPage.sound()")
        time.sleep(0.5)
        if page.eval("driftPage.sound()")["silence"] - first["silence"] > 49716 * 0.05:
            fail("the sound ran dry after the page was shown again: %s, then %s"
                 % (first, page.eval("driftPage.sound()")))
    print("hidden: paused; shown again: %d frames in 0.3 s" % ran)
    page.key("Escape", "Escape", 27)
    page.wait_for("driftPage.state().ended", "Esc to end the program")
    state = page.eval("driftPage.state()")
    shown = page.eval("driftPage.consoleText()").encode("latin-1")
    if shown != exit_message:
        fail("after Esc the program wrote %r, not drift's exit message %r" % (shown[:80], exit_message[:80]))
    if not (state["overlay"] and state["again"]):
        fail("after Esc the page does not offer to start again: %s" % state)
    # The mode-3 screen with the message: text on black.
    picture = base64.b64decode(page.eval("driftPage.canvasBase64()"))
    lit = sum(1 for i in range(0, len(picture), 4) if picture[i:i + 3] != b"\0\0\0")
    if not 0 < lit < WIDTH * HEIGHT // 4:
        fail("after Esc the canvas does not show the text screen (%d lit pixels)" % lit)
    print("Esc: the exit message, the text screen, and an offer to start again (sound: %s)" % state["sound"])
    page.click("#again")
    page.wait_for("driftPage.state().live && !driftPage.state().ended && driftPage.state().frame > 10",
                  "Start again")
    page.wait_still("after Start again")
    if differing_pixels(pictures[10], page.canvas()):
        fail("the run started again does not show drift's first picture")
    page.key("Escape", "Escape", 27)
    page.wait_for("driftPage.state().ended", "Esc to end the second run")
    # Runs started again and again leave nothing behind in the module's memory.
    heap = page.eval("driftPage.state().heap")
    page.eval("for (let i = 0; i < 20; ++i) { driftPage.startRun('2:esc');"
              " while (!driftPage.state().ended) driftPage.stepFrame(); } 0")
    if page.eval("driftPage.state().heap") != heap:
        fail("20 runs started again grew the module's memory from %d to %d bytes"
             % (heap, page.eval("driftPage.state().heap")))
    print("Start again: a fresh run (its first picture); 20 more leave the module's memory at %d bytes" % heap)
    if page.errors:
        fail("the page's console shows errors: %s" % page.errors)


# ---- the wheel, fingers, focus, small screens -----------------------------------

CAPTURE = "[driftPage.state().frame, driftPage.canvasBase64()]"


def centre(page, selector):
    return page.eval("(() => { const r = document.querySelector('%s').getBoundingClientRect();"
                     " return [r.x + r.width / 2, r.y + r.height / 2, r.height]; })()" % selector)


def blank_before_start(page, what):
    """Before the start the canvas shows nothing: the start-up's picture holds
    the text screen's cursor at its top left, which the program hides in its
    first frame."""
    if page.eval("driftPage.state().live"):
        fail(what + ": the run started by itself")
    picture = page.canvas()
    lit = sum(1 for i in range(0, len(picture), 4) if picture[i:i + 3] != b"\0\0\0")
    if lit:
        fail("%s: before the start the canvas shows %d lit pixels (the text screen's cursor?)" % (what, lit))


class Replay:
    """Pictures the page showed at known frames of a live run played by hand,
    checked against drift --headless --keys of the run's key log."""

    def __init__(self, page, what):
        self.page, self.what, self.shots = page, what, {}

    def capture(self):
        frame, data = self.page.eval(CAPTURE)
        self.shots[frame] = base64.b64decode(data)
        return frame

    def check(self, args, work, wanted, data=()):
        """`data`: drift's files of the run (a document, --song SONG)."""
        log = self.page.eval("driftPage.keyLog()")
        for token in wanted:
            if token not in log.split():
                fail("%s: the key log lacks %s:\n%s" % (self.what, token, log))
        if "tab" in log:
            fail("%s: Tab reached the program:\n%s" % (self.what, log))
        name = self.what.replace(" ", "_")
        with open(os.path.join(work, name + ".keys"), "w") as f:
            f.write(log)
        frames = sorted(self.shots)
        command = [args.drift, "--headless", "--keys", "@" + os.path.join(work, name + ".keys"),
                   "--frames", str(frames[-1])] + list(data)
        for frame in frames:
            command += ["--screenshot", "%d:%s/%s%d.png" % (frame, work, name, frame)]
        if subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 124:
            fail("%s: drift --headless --keys with the key log did not run to --frames" % self.what)
        for frame in frames:
            expected = png_file.read_png("%s/%s%d.png" % (work, name, frame), rgb_bytes=True)[2]
            wrong = differing_pixels(expected, self.shots[frame])
            if wrong:
                fail("%s: frame %d: %d pixels differ from drift --headless --keys of its key log:\n%s"
                     % (self.what, frame, wrong, log))
        moved = len(set(self.shots.values()))
        if moved < len(frames) // 2 + 1:
            fail("%s: the document hardly moved: %d pictures in %d frames" % (self.what, moved, len(frames)))
        print("%s: frames %s pixel-identical to drift --headless --keys of its key log (%d key changes)"
              % (self.what, frames, len(log.split())))


def check_wheel_and_mouse(page, args, work):
    """The wheel over the picture and a mouse drag on it glide the document,
    the page does not scroll, and what they became replays headless."""
    page.eval("driftPage.startRun(null)")  # a fresh run while live: its key log starts empty
    page.wait_for("driftPage.state().live && driftPage.state().frame > 10", "a fresh run")
    x, y, _ = centre(page, "#canvas")
    replay = Replay(page, "wheel and mouse")
    wheel = lambda delta: page.call("Input.dispatchMouseEvent", type="mouseWheel", x=x, y=y, deltaX=0, deltaY=delta)
    wheel(100)  # a notch: Down held 24 frames
    time.sleep(0.15)
    replay.capture()
    page.wait_still("after a wheel notch")
    replay.capture()
    for _ in range(5):  # a spin: Page Down held while it spins
        wheel(100)
        time.sleep(0.02)
    for _ in range(3):
        time.sleep(0.12)
        replay.capture()
    page.wait_still("after a spin of the wheel")
    # The mouse's button held and dragged up slowly: Down as the pointer goes.
    page.call("Input.dispatchMouseEvent", type="mousePressed", x=x, y=y + 60, button="left", clickCount=1)
    for step in range(1, 31):
        page.call("Input.dispatchMouseEvent", type="mouseMoved", x=x, y=y + 60 - 2 * step, button="left", buttons=1)
        time.sleep(0.03)
        if step % 10 == 0:
            replay.capture()
    page.call("Input.dispatchMouseEvent", type="mouseReleased", x=x, y=y, button="left", clickCount=1)
    page.wait_still("after a mouse drag")
    wheel(-300)  # three notches at once: a spin up
    time.sleep(0.1)
    replay.capture()
    page.wait_still("after a spin up")
    replay.capture()
    if page.eval("window.scrollY") != 0:
        fail("the wheel over the picture scrolled the page")
    replay.check(args, work, [])
    log = page.eval("driftPage.keyLog()").split()
    for name in ("down", "pgdn", "pgup"):
        if not any(token.endswith(":%s+" % name) for token in log):
            fail("wheel and mouse: no %s in the key log: %s" % (name, log))


def tab(page, shift=False):
    """Tab (or Shift+Tab) as a person presses it: the id of the element it focuses."""
    for kind in ("rawKeyDown", "keyUp"):
        page.call("Input.dispatchKeyEvent", type=kind, key="Tab", code="Tab", windowsVirtualKeyCode=9,
                  nativeVirtualKeyCode=9, modifiers=8 if shift else 0)
    return page.eval("document.activeElement.id")


CONTROLS = ["open", "fullscreen", "scale", "aspect", "mute", "volume"]


def check_focus(page):
    """Tab and Shift+Tab reach the picture and every control, the picture's
    focus shows; keys reach the program only while the picture has focus;
    Space and Enter press the focused control."""
    page.eval("driftPage.startRun(null); document.getElementById('screen').focus()")
    page.wait_for("driftPage.state().live && driftPage.state().frame > 5", "a fresh run")
    # Round from the picture to the picture (the page's end may focus nothing between).
    def round_trip(shift):
        seen = [tab(page, shift)]
        while seen[-1] != "screen" and len(seen) < len(CONTROLS) + 3:
            seen.append(tab(page, shift))
        return seen
    forward, backward = round_trip(False), round_trip(True)
    if [id for id in forward if id] != CONTROLS + ["screen"] or \
            [id for id in backward if id] != CONTROLS[::-1] + ["screen"]:
        fail("Tab from the picture reached %s, Shift+Tab then %s" % (forward, backward))
    if not page.eval("(() => { const s = document.getElementById('screen');"
                     " return s.matches(':focus-visible') && getComputedStyle(s).outlineStyle !== 'none'; })()"):
        fail("the picture focused by Tab shows no focus ring")
    # The mute box focused: the arrows and Space are its own (Space ticks it).
    while tab(page) != "mute":
        pass
    before = page.eval("driftPage.keyLog()")
    page.key("ArrowDown", "ArrowDown", 40)
    page.key("Space", " ", 32)
    if page.eval("driftPage.keyLog()") != before or not page.eval("document.getElementById('mute').checked"):
        fail("with the mute box focused, keys reached the program or Space did not tick it: %s"
             % page.eval("driftPage.keyLog()"))
    page.key("Space", " ", 32)
    while tab(page) != "screen":
        pass
    page.key("ArrowDown", "ArrowDown", 40)
    page.wait_for("driftPage.keyLog().includes(':down+')", "Down to reach the program with the picture focused")
    if "tab" in page.eval("driftPage.keyLog()"):
        fail("Tab reached the program")
    # Esc ends the run; Tab reaches the offer to start again, Enter presses it,
    # and the new run has the focus.
    page.key("Escape", "Escape", 27)
    page.wait_for("driftPage.state().ended && driftPage.state().again", "Esc to end the run")
    if tab(page) != "again":
        fail("Tab from the picture after the end does not reach Start again")
    for kind in ("keyDown", "keyUp"):  # with its character, as a person's Enter
        page.call("Input.dispatchKeyEvent", type=kind, key="Enter", code="Enter", windowsVirtualKeyCode=13,
                  nativeVirtualKeyCode=13, text="\r")
    page.wait_for("driftPage.state().live && document.activeElement.id === 'screen'",
                  "Enter on Start again to start a run with the picture focused")
    print("focus: Tab and Shift+Tab reach the picture and %s, with a focus ring; keys reach the program only while"
          " the picture has focus; Space and Enter press the focused control" % ", ".join(CONTROLS))


# ---- files dropped on the page, or opened ----------------------------------------

# A plain text long enough to glide, with a SAUCE record; a song source; the
# start of a VGM capture.
DROPPED_TITLE = ("Dropped notes", "Pat")
DROPPED_FRAMES = 120  # the song's run stepped by hand to this frame


def sauce_record(title, author):
    record = bytearray((b"SAUCE00" + title.encode().ljust(35) + author.encode().ljust(20)).ljust(128))
    record[104] = 0
    return b"\x1a" + bytes(record)


DROP = """(() => {
  const bytes = Uint8Array.from(atob(%s), (c) => c.charCodeAt(0));
  const data = new DataTransfer();
  data.items.add(new File([bytes], %s));
  const canvas = document.getElementById('canvas');
  const hint = () => getComputedStyle(document.getElementById('drophint')).display !== 'none';
  const fire = (type) => {
    const e = new DragEvent(type, { dataTransfer: data, bubbles: true, cancelable: true });
    canvas.dispatchEvent(e);
    return e.defaultPrevented;
  };
  const kept = [fire('dragenter'), fire('dragover')];
  const hinted = hint();
  kept.push(fire('drop'));
  return driftPage.opened().then(() => ({ kept, hinted, hint: hint() }));
})()"""


def drop(page, path):
    """Drops the file on the picture as a person would: the page keeps the
    drag from the browser, shows where it goes, and has read the file."""
    with open(path, "rb") as f:
        encoded = base64.b64encode(f.read()).decode()
    name = os.path.basename(path)
    got = page.eval(DROP % (json.dumps(encoded), json.dumps(name)))
    if got["kept"] != [True, True, True] or not got["hinted"] or got["hint"]:
        fail("dropping %s: the page kept the drag events from the browser %s, showed the hint %s, then %s"
             % (name, got["kept"], got["hinted"], got["hint"]))


def hidden(page, hide):
    """The page hidden (paused: its frames run only when stepped) or shown again."""
    page.eval("Object.defineProperty(document, 'hidden', { configurable: true, get: () => %s });"
              "document.dispatchEvent(new Event('visibilitychange'))" % ("true" if hide else "false"))
    page.wait_for("driftPage.state().paused === %s" % ("true" if hide else "false"),
                  "the page to %s" % ("pause" if hide else "go on"))


STEP_TO = """(() => {
  const samples = [];
  while (driftPage.state().frame < %d) samples.push(driftPage.stepFrame());
  const all = new Int16Array(samples.reduce((n, s) => n + s.length, 0));
  let at = 0;
  for (const s of samples) { all.set(s, at); at += s.length; }
  return { samples: driftPage.samplesBase64(all), picture: driftPage.canvasBase64() };
})()"""


def check_drop(page, url, args, work):
    """Files dropped on the page (or opened with its button) in a live run,
    and one dropped before the first start."""
    text = os.path.join(work, "notes.txt")
    with open(text, "wb") as f:
        f.write(b"".join(b"Dropped on the page, line %d of 150\r\n" % i for i in range(1, 151)) +
                sauce_record(*DROPPED_TITLE))
    tune = os.path.join(work, "tune.dsong")
    with open(tune, "w") as f:
        f.write(INTRO_SONG)
    capture = os.path.join(work, "capture.bin")
    with open(capture, "wb") as f:
        f.write(b"Vgm " + bytes(60))
    # drift's pictures (at rest, and at the song's last frame) and chip samples of the text and the song.
    command = [args.drift, "--headless", "--frames", str(DROPPED_FRAMES), "--song", tune, text,
               "--wav", os.path.join(work, "dropped.wav"), "--rate", "49716"]
    for frame in (10, DROPPED_FRAMES):
        command += ["--screenshot", "%d:%s/dropped%d.png" % (frame, work, frame)]
    if subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 124:
        fail("drift --headless with the dropped files did not run to --frames")
    at_rest = png_file.read_png("%s/dropped10.png" % work, rgb_bytes=True)[2]
    song_picture = png_file.read_png("%s/dropped%d.png" % (work, DROPPED_FRAMES), rgb_bytes=True)[2]
    song_samples = read_wav_samples(os.path.join(work, "dropped.wav"))[1]
    title = "drift - %s by %s" % DROPPED_TITLE

    # The text, dropped on a live run: a new run shows it and the keys glide it.
    page.wait_for("driftPage.state().live && driftPage.state().frame > 30", "a live run")
    drop(page, text)
    state = page.eval("driftPage.state()")
    if not state["live"] or state["frame"] > 20 or state["title"] != title:
        fail("the dropped text did not start a new run named by its SAUCE record: %s" % state)
    replay = Replay(page, "dropped text")
    page.wait_still("after the text was dropped")
    replay.capture()
    page.press("PageDown", "PageDown", 34, True)
    for _ in range(3):
        time.sleep(0.2)
        replay.capture()
    page.press("PageDown", "PageDown", 34, False)
    page.wait_still("after Page Down in the dropped text")
    replay.capture()
    replay.check(args, work, [], [text])
    if differing_pixels(at_rest, replay.shots[min(replay.shots)]):
        fail("the dropped text's first picture is not drift --headless %s's" % os.path.basename(text))

    # The song, dropped on the text's run (paused, its frames stepped): the
    # chip plays it from frame 0, and the text stays.
    hidden(page, True)
    drop(page, tune)
    got = page.eval(STEP_TO % DROPPED_FRAMES)
    hidden(page, False)
    if base64.b64decode(got["samples"]) != song_samples:
        fail("after the song was dropped, the chip's samples differ from drift --headless --song %s %s"
             % (os.path.basename(tune), os.path.basename(text)))
    if differing_pixels(song_picture, base64.b64decode(got["picture"])):
        fail("after the song was dropped, frame %d differs from drift --headless --song ... %s"
             % (DROPPED_FRAMES, os.path.basename(text)))
    if page.eval("document.title") != title:
        fail("a dropped song changed the title to %r" % page.eval("document.title"))
    print("dropped: a text's run replays headless from its key log, titled %r; a song then plays drift"
          " --headless --song's chip samples, the text kept" % title)

    # A VGM capture opened with the button while Down is held: refused,
    # named, the run going on, Down let go when the key is.
    page.wait_for("driftPage.state().frame > 20", "the song's run to go on")
    before = page.eval("driftPage.state().frame")
    page.press("ArrowDown", "ArrowDown", 40, True)
    root = page.call("DOM.getDocument")["root"]["nodeId"]
    chooser = page.call("DOM.querySelector", nodeId=root, selector="#file")["nodeId"]
    page.call("DOM.setFileInputFiles", files=[capture], nodeId=chooser)
    page.wait_for("driftPage.state().status !== ''", "the capture's refusal", 5)
    page.eval("driftPage.opened()")
    page.press("ArrowDown", "ArrowDown", 40, False)
    state = page.eval("driftPage.state()")
    if not state["status"].startswith("Cannot open capture.bin: a VGM capture") or state["title"] != title:
        fail("a VGM capture opened: the page says %r, titled %r" % (state["status"], state["title"]))
    page.wait_for("driftPage.state().frame > %d" % (before + 10), "the run to go on after the refusal")
    page.wait_for("driftPage.keyLog().includes(':down-')", "Down held over the refusal to be let go")
    print("Open… a VGM capture: %r, the run goes on" % state["status"])

    # ANSI art dropped on the song's run (paused, its frames stepped): shown
    # in its colours, as drift --headless --song shows the same file, the song kept.
    art = os.path.join(work, "dropped.ans")
    with open(art, "wb") as f:
        f.write(colour_art())
    shot = os.path.join(work, "dropped-art.png")
    if subprocess.run([args.drift, "--headless", "--frames", str(DROPPED_FRAMES), "--song", tune, art, "--screenshot",
                       "%d:%s" % (DROPPED_FRAMES, shot)], stdout=subprocess.DEVNULL,
                      stderr=subprocess.DEVNULL).returncode != 124:
        fail("drift --headless with the dropped art did not run to --frames")
    hidden(page, True)
    drop(page, art)
    got = page.eval(STEP_TO % DROPPED_FRAMES)
    hidden(page, False)
    if differing_pixels(png_file.read_png(shot, rgb_bytes=True)[2], base64.b64decode(got["picture"])):
        fail("dropped ANSI art, frame %d differs from drift --headless --song ... %s"
             % (DROPPED_FRAMES, os.path.basename(art)))
    if base64.b64decode(got["samples"]) != song_samples:
        fail("dropped ANSI art did not keep the song")
    if page.eval("document.title") != "drift - Colours by drift":
        fail("dropped ANSI art titled the page %r, not by its SAUCE record" % page.eval("document.title"))
    print("dropped ANSI art: frame %d in its colours as drift --headless shows it, the song kept" % DROPPED_FRAMES)

    # Before the first start: the file waits for the click, which starts it.
    page.call("Page.navigate", url=url)
    page.wait_for("typeof driftPage === 'object'", "the page to load again")
    page.eval("driftPage.ready.then(() => true)")
    drop(page, text)
    state = page.eval("driftPage.state()")
    if state["live"] or not state["overlay"] or not state["message"].startswith("notes.txt is open") or \
            state["title"] != title:
        fail("a text dropped before the start: %s" % state)
    page.click("#overlay")
    page.wait_for("driftPage.state().live && driftPage.state().frame > 10", "the click to start the dropped text")
    page.wait_still("the dropped text started")
    if differing_pixels(at_rest, page.canvas()):
        fail("the text dropped before the start is not what the click started")
    print("a text dropped before the start: %r, and the click shows it" % state["message"])
    if page.errors:
        fail("the page's console shows errors: %s" % page.errors)


def touch(page, kind, x=0, y=0):
    page.call("Input.dispatchTouchEvent", type=kind, touchPoints=[] if kind == "touchEnd" else [{"x": x, "y": y}])


def keep_shot(page, args, name):
    """With --shots DIR, the page as the browser shows it, as DIR/NAME.png,
    for a person to look at."""
    if args.shots:
        os.makedirs(args.shots, exist_ok=True)
        data = page.call("Page.captureScreenshot", format="png")["data"]
        with open(os.path.join(args.shots, name + ".png"), "wb") as f:
            f.write(base64.b64decode(data))


def check_phone(page, url, args, work):
    """A phone: 390 x 844 CSS pixels at 3 device pixels each, touch only. The
    picture fills the width (on its side, the screen), the help names the
    gestures and the end button shows; a drag glides the document with the
    finger and a flick sends it gliding, as drift --headless --keys of the
    key log; a double tap is fullscreen; the end button ends the run."""
    page.call("Emulation.setDeviceMetricsOverride", width=390, height=844, deviceScaleFactor=3, mobile=True)
    page.call("Emulation.setTouchEmulationEnabled", enabled=True, maxTouchPoints=5)
    page.call("Page.navigate", url=url)
    page.wait_for("typeof driftPage === 'object'", "the page to load on the phone")
    page.eval("driftPage.ready.then(() => true)")
    blank_before_start(page, "on the phone")
    keep_shot(page, args, "phone-before-start")
    shown = page.eval("(() => { const c = document.getElementById('canvas').getBoundingClientRect();"
                      " const visible = (id) => getComputedStyle(document.getElementById(id)).display !== 'none';"
                      " const help = document.getElementById('help');"
                      " return { left: c.left, right: c.right, width: innerWidth, end: visible('end'),"
                      " help: help.innerText }; })()")
    if shown["left"] < 0 or shown["right"] > shown["width"] or shown["right"] - shown["left"] < shown["width"] - 1:
        fail("on the phone the picture does not fill the width: %s" % shown)
    if not shown["end"] or "Drag" not in shown["help"] or "Page Down" in shown["help"]:
        fail("on the phone the end button or the help's gestures are missing: %s" % shown)
    x, y, height = centre(page, "#canvas")
    touch(page, "touchStart", x, y)
    touch(page, "touchEnd")
    page.wait_for("driftPage.state().live && driftPage.state().frame > 10", "a tap to start the run")
    page.wait_still("at the start on the phone")
    replay = Replay(page, "finger")
    # A slow drag up the picture: the document follows toward its end.
    touch(page, "touchStart", x, y + height / 3)
    for step in range(1, 41):
        touch(page, "touchMove", x, y + height / 3 - step)
        time.sleep(0.03)
        if step % 10 == 0:
            replay.capture()
    touch(page, "touchEnd")
    page.wait_still("after a slow drag")
    # A flick: fast, lifted while moving.
    touch(page, "touchStart", x, y + height / 3)
    for step in range(1, 6):
        touch(page, "touchMove", x, y + height / 3 - 12 * step)
        time.sleep(0.016)
    touch(page, "touchEnd")
    for _ in range(4):
        time.sleep(0.1)
        replay.capture()
    keep_shot(page, args, "phone-after-a-flick")
    page.wait_still("after a flick")
    replay.capture()
    replay.check(args, work, [])
    log = page.eval("driftPage.keyLog()").split()
    for name in ("down", "pgdn"):
        if not any(token.endswith(":%s+" % name) for token in log):
            fail("finger: no %s in the key log: %s" % (name, log))
    # A double tap: fullscreen, and again: not.
    for want in (True, False):
        for _ in range(2):
            touch(page, "touchStart", x, y)
            touch(page, "touchEnd")
        page.wait_for("(document.fullscreenElement !== null) === %s" % ("true" if want else "false"),
                      "a double tap to %s fullscreen" % ("enter" if want else "leave"), 5)
    # The end button: Esc for the program.
    ex, ey, _ = centre(page, "#end")
    touch(page, "touchStart", ex, ey)
    touch(page, "touchEnd")
    page.wait_for("driftPage.state().ended", "the end button to end the run")
    keep_shot(page, args, "phone-ended")
    if not any(token.endswith(":esc+") for token in page.eval("driftPage.keyLog()").split()):
        fail("the end button did not send Esc: %s" % page.eval("driftPage.keyLog()"))
    # On its side: the picture fills the screen's height, not cut off.
    page.call("Emulation.setDeviceMetricsOverride", width=844, height=390, deviceScaleFactor=3, mobile=True,
              screenOrientation={"type": "landscapePrimary", "angle": 90})
    page.wait_for("(() => { const c = document.getElementById('canvas').getBoundingClientRect();"
                  " return innerWidth === 844 && Math.abs(c.height - innerHeight) < 1 && c.left >= 0"
                  " && c.right <= innerWidth; })()", "the picture to fill the phone on its side", 5)
    keep_shot(page, args, "phone-on-its-side")
    page.call("Emulation.setTouchEmulationEnabled", enabled=False)
    page.call("Emulation.clearDeviceMetricsOverride")
    print("phone: the picture fills the width (on its side, the height), the help names the gestures;"
          " a double tap is fullscreen; the end button ends the run")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--page", required=True, help="the page's folder (build_page.py builds it)")
    parser.add_argument("--drift", required=True)
    parser.add_argument("--drift-pack", required=True)
    parser.add_argument("--shots", help="a folder for pictures of the phone's page at each state, to look at")
    args = parser.parse_args()

    missing = [tool for tool in ("chromium",) if not shutil.which(tool)]
    if not os.path.exists(os.path.join(args.page, "index.html")):
        missing.append("the page (build_page.py, which needs Emscripten)")
    try:
        import websocket  # noqa: F401
    except ImportError:
        missing.append("python3-websocket")
    if missing:
        print("SKIPPED: the web page's test needs %s (make deps installs them)" % ", ".join(missing))
        return SKIP

    page_dir = args.page
    work = tempfile.mkdtemp(prefix="drift-web-")
    server = chromium = None
    try:
        pictures, samples, exit_message = references(args, work)
        server = serve(page_dir)
        chromium, url = start_chromium(os.path.join(work, "profile"))
        page = DevTools(url)
        for domain in ("Page", "Log", "Runtime"):
            page.call(domain + ".enable")
        page.call("Page.navigate", url="http://127.0.0.1:%d/" % server.server_address[1])
        page.wait_for("typeof driftPage === 'object'", "the page to load")
        page.eval("driftPage.ready.then(() => true)")
        blank_before_start(page, "loaded")
        if page.eval("[document.activeElement.id, document.title]") != ["screen", "drift"]:
            fail("loaded: the focus and the title are %s, not the picture and 'drift'"
                 % page.eval("[document.activeElement.id, document.title]"))
        check_stepped_run(page, pictures, samples)
        check_as_a_person(page, pictures, exit_message)
        check_key_table(page, args, work)
        check_wheel_and_mouse(page, args, work)
        check_focus(page)
        check_drop(page, "http://127.0.0.1:%d/" % server.server_address[1], args, work)
        # Opened as a file, the page says how to serve it.
        page.call("Page.navigate", url="file://" + os.path.abspath(page_dir) + "/index.html")
        page.wait_for("((document.getElementById('message') || {}).textContent || '')"
                      ".includes('python3 -m http.server')",
                      "the page opened as a file to say how to serve it")
        intro = pack_intro(args, page_dir, work)
        site = serve(os.path.join(work, "site"))
        try:
            check_packed_page(page, "http://127.0.0.1:%d" % site.server_address[1], *intro)
        finally:
            site.shutdown()
        check_colour_page(page, args, page_dir, work)
        check_phone(page, "http://127.0.0.1:%d/" % server.server_address[1], args, work)
    finally:
        if chromium:
            chromium.terminate()
            try:
                chromium.wait(timeout=10)
            except subprocess.TimeoutExpired:
                chromium.kill()
        if server:
            server.shutdown()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
