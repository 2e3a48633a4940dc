#!/usr/bin/env python3
"""DRIFT.COM end to end in DOSBox, under Xvfb, driven by xdotool.

DOSBox (fixed cycles, SDL's disk audio driver writing the sound to a file)
runs, from its autoexec:

    TICKCHK.COM > BEFORE.TXT    the timer at the BIOS rate, as DOS starts
    DRIFT.COM   > OUT.TXT       drift, its exit message in the file
    TICKCHK.COM > AFTER.TXT     the timer after drift has ended
    (typed)       KEYS.TXT      a command typed at the prompt
    (typed)       MYINTRO.COM > INTRO.TXT
                                an intro packed by drift-pack from the files in
                                intro/: another document, song and credits
    (typed)       COLOUR.COM > COLOUR.TXT
                                a coloured intro (dos_colour_intro: every
                                foreground on every background, iCE colours)
    (typed)       ATTRCHK.COM > ATTR.TXT
                                the attribute mode control after it

While drift runs the test captures the screen at rest at the top (DOSBox's own
capture, Ctrl+F5), holds Page Down until the document's end, captures again,
holds Page Up back to the top (watching the X screen during both holds for
the frames a second it prints), and holds Esc. At the prompt it types a
command, then runs MYINTRO.COM, captures its screen at rest once its music
plays, holds Esc, does the same with COLOUR.COM, runs ATTRCHK.COM, and
types `exit`. Then it checks:

  - OUT.TXT is byte for byte the exit message that the host's drift prints;
  - AFTER.TXT shows the BIOS time-of-day count advancing at the BIOS rate
    again, as BEFORE.TXT does, and the typed command ran: the keyboard works;
  - from BEFORE.TXT's last count to AFTER.TXT's first, the count advanced by
    drift's run: DOS's clock did not fall behind while drift owned the timer;
  - both captures read as the same characters as the host's --screenshot of
    the same scroll states (pictures.GridComparison says how);
  - the sound holds music while drift runs, and silence before and after;
  - the intro: INTRO.TXT is the exit message and its capture the screen that
    the host's drift prints and shows with the same --document, --song and
    --credits, and its music plays (1.5 s loud of the 2 s after it is first
    heard) until Esc: its song's tone, at the host's pitch within 3 %;
  - the coloured intro: COLOUR.TXT is the exit message and its capture the
    screen, cell for cell and colour for colour, that the same data give on
    the emulated PC (pictures.ColourComparison says how): bright backgrounds,
    no blinking; ATTR.TXT shows blinking back on after it (mode control 0C).

Every wait has a time limit; the whole run takes about 21 seconds. Exit status
0 when everything holds, 1 with the reasons otherwise.
"""
import argparse
import array
import math
import os
import shutil
import struct
import subprocess
import sys
import threading
import time
import wave

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import pictures  # noqa: E402
import xvfb  # tests/xvfb.py  # noqa: E402

# Fixed emulated speed, instructions per millisecond: 3000 is what DOSBox's
# default (cycles=auto) gives a real-mode program, the speed people run
# drift at. DRIFT_DOSBOX_CYCLES tries another setting.
CYCLES = int(os.environ.get("DRIFT_DOSBOX_CYCLES", "3000"))
AUDIO_RATE = 44100
AUDIO_BLOCK = 1024  # samples per SDL buffer; the disk writer's delay matches it
WAIT_LIMIT = 30.0   # seconds for any one thing to happen


class Failure(Exception):
    pass


def wait_for(what, ready, limit=WAIT_LIMIT, processes=()):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        value = ready()
        if value:
            return value
        for p in processes:
            if p.poll() is not None:
                raise Failure(f"waiting for {what}: {p.args[0]} ended early (status {p.returncode})")
        time.sleep(0.1)
    raise Failure(f"waiting for {what}: nothing after {limit:.0f} s")


def file_text(path):
    """The file's bytes once DOS has closed it (non-empty), else None."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except FileNotFoundError:
        return None
    return data or None


def conf_text(drive, captures):
    return f"""\
[sdl]
fullscreen=false
output=surface
autolock=false
usescancodes=true
[dosbox]
machine=svga_s3
captures={captures}
memsize=16
[render]
frameskip=0
aspect=false
scaler=none
[cpu]
core=normal
cputype=auto
cycles=fixed {CYCLES}
[mixer]
nosound=false
rate={AUDIO_RATE}
blocksize={AUDIO_BLOCK}
prebuffer=20
[sblaster]
sbtype=sb16
oplmode=opl2
oplemu=default
oplrate={AUDIO_RATE}
[speaker]
pcspeaker=false
tandy=off
disney=false
[gus]
gus=false
[joystick]
joysticktype=none
[serial]
serial1=disabled
serial2=disabled
[dos]
keyboardlayout=none
[autoexec]
mount c "{drive}"
c:
TICKCHK.COM > BEFORE.TXT
DRIFT.COM > OUT.TXT
TICKCHK.COM > AFTER.TXT
"""


class Session(xvfb.Display):
    """Xvfb and DOSBox, started and ended by this test."""

    def __init__(self, work):
        super().__init__(work, Failure, WAIT_LIMIT)

    def start_dosbox(self, conf, audio):
        env = self.env()
        env["SDL_AUDIODRIVER"] = "disk"
        env["SDL_DISKAUDIOFILE"] = audio
        # One buffer per wait: the file then fills at the rate of real time.
        env["SDL_DISKAUDIODELAY"] = str(AUDIO_BLOCK * 1000 // AUDIO_RATE)
        log = open(os.path.join(self.work, "dosbox.log"), "wb")
        p = subprocess.Popen(["dosbox", "-conf", conf, "-noconsole"], env=env, stdout=log,
                             stderr=subprocess.STDOUT, cwd=self.work)
        self.processes.append(p)
        self.dosbox = p

    def window(self):
        try:
            return self.xdotool("search", "--name", "DOSBox").split()[0]
        except (Failure, IndexError):
            return None

    def hold(self, key, seconds):
        self.xdotool("keydown", key)
        time.sleep(seconds)
        self.xdotool("keyup", key)


class Glide:
    """Watches the X screen (Xvfb's framebuffer file, XWD format) while a
    scroll key is held, as fast as it can read it, keeping each new picture
    as a list of row hashes. Figures only, never a verdict: the rate of new
    pictures is the frames a second the eye gets; a picture in which 16 scan
    lines with ink repeat right below is a torn frame (a window redraw seen
    half done repeats a text row; the document has no such rows: the host's
    pictures of the same glide show none)."""

    def __init__(self, path):
        self.path = path
        self.pictures = []  # (time, row hashes, rows with ink)
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        with open(self.path, "rb") as f:
            header = f.read(100)
            size, = struct.unpack(">I", header[:4])
            height, = struct.unpack(">I", header[20:24])
            line, = struct.unpack(">I", header[48:52])
            colours, = struct.unpack(">I", header[76:80])
            start = size + colours * 12
            last = previous = None
            while not self.stop.is_set():
                f.seek(start)
                data = f.read(line * height)
                # Only a picture read twice alike counts: a read can fall
                # in the middle of the X server's update of the screen.
                stable, previous = data == previous, data
                if stable and data != last:
                    last = data
                    # Without a window manager DOSBox's window sits at the
                    # screen's top left: 640 dots of 32 bits a text line.
                    rows = [data[y * line:y * line + 640 * 4] for y in range(min(height, 400))]
                    self.pictures.append((time.monotonic(), [hash(r) for r in rows],
                                          [r != r[:4] * 640 for r in rows]))
                time.sleep(0.001)

    def finish(self):
        self.stop.set()
        self.thread.join()
        return self

    def figures(self):
        """(frames a second while moving, pictures, torn pictures)."""
        moves = self.pictures[1:]
        if len(moves) < 2:
            return 0.0, len(moves), 0
        rate = (len(moves) - 1) / (moves[-1][0] - moves[0][0])
        torn = 0
        for _, hashes, ink in moves:
            for y in range(len(hashes) - 32):
                if any(ink[y:y + 16]) and hashes[y:y + 16] == hashes[y + 16:y + 32]:
                    torn += 1
                    break
        return rate, len(moves), torn


def run_host(drift, keys, screenshot=None, data=()):
    args = [drift, "--headless", "--keys", keys, "--frames", "2000", *data]
    if screenshot:
        args += ["--screenshot", screenshot]
    result = subprocess.run(args, capture_output=True, timeout=WAIT_LIMIT)
    if result.returncode != 0:
        raise Failure(f"host drift {' '.join(args[1:])}: status {result.returncode}: {result.stderr.decode()}")
    return result.stdout


def take_capture(session, captures, name):
    """DOSBox's own capture of the emulated screen (Ctrl+F5): 640 x 400 in
    text mode, 8 dots a character."""
    before = set(os.listdir(captures))
    session.xdotool("key", "ctrl+F5")

    def readable():
        new = sorted(set(os.listdir(captures)) - before)
        if not new:
            return None
        try:
            return pictures.read_png(os.path.join(captures, new[0]))
        except Exception:  # still being written
            return None

    width, height, rows = wait_for(f"the {name} capture", readable, processes=[session.dosbox])
    if (width, height) != (640, 400) and (width, height) != (720, 400):
        raise Failure(f"the {name} capture is {width}x{height}, not a 400-line text screen")
    return rows, width // 80


def take_still_capture(session, captures, name, still=0.5):
    """Captures until the picture has stayed the same for `still` seconds
    (drift at rest, not between two frames of a motion)."""
    deadline = time.monotonic() + WAIT_LIMIT
    first, first_time = take_capture(session, captures, name), time.monotonic()
    while True:
        shot = take_capture(session, captures, name)
        if shot != first:
            first, first_time = shot, time.monotonic()
        elif time.monotonic() - first_time >= still:
            return shot
        if time.monotonic() > deadline:
            raise Failure(f"the {name} capture: the picture did not come to rest in {WAIT_LIMIT:.0f} s")
        time.sleep(0.1)


def sound_bytes(path):
    try:
        return os.path.getsize(path)
    except FileNotFoundError:
        return 0


def sound_playing(path, seconds=0.2):
    """Whether the last `seconds` of the sound file are loud (16-bit stereo)."""
    size = sound_bytes(path) // 4 * 4
    length = int(AUDIO_RATE * seconds) * 4
    if size < length:
        return False
    samples = array.array("h")
    with open(path, "rb") as f:
        f.seek(size - length)
        samples.frombytes(f.read(length))
    if sys.byteorder != "little":
        samples.byteswap()
    return math.sqrt(sum(v * v for v in samples) / len(samples)) > 300


def parse_ticks(name, data):
    """(ticks, frames, count at start, count at end) of TICKCHK.COM's line."""
    words = data.decode("ascii", "replace").split()
    if len(words) != 7 or words[0] != "ticks" or words[2] != "frames" or words[4] != "count":
        raise Failure(f"{name}: unexpected output {data!r}")
    return int(words[1]), int(words[3]), int(words[5]), int(words[6])


BIOS_TICKS_PER_SECOND = 1193180 / 65536


def check_clock_across_drift(before, after, run_seconds, problems):
    """The BIOS count from TICKCHK's end before drift to its start after drift
    against the run's length by the wall clock (from BEFORE.TXT's appearance to
    the Esc): DOSBox's emulated time never runs ahead of the wall clock and, at
    these cycles, lags it little. drift standing the clock still would give a
    tick or two."""
    advanced = after[2] - before[3]
    wall = run_seconds * BIOS_TICKS_PER_SECOND
    low, high = 0.8 * wall - 2, (run_seconds + 0.5) * BIOS_TICKS_PER_SECOND + 2
    if not low <= advanced <= high:
        problems.append(f"clock across drift: the BIOS count advanced {advanced} ticks over a run of "
                        f"{run_seconds:.2f} s by the wall clock ({wall:.0f} ticks; {low:.0f} to {high:.0f} allowed)")
    return advanced, wall


def check_ticks(name, data, problems):
    ticks, frames, _, _ = parse_ticks(name, data)
    # 18 ticks at 1,193,180 / 65,536 per second last 69.3 frames of 70.086 per
    # second; drift's 50 per second would give 25 frames, its handler left in
    # place no ticks at all. One frame either way is the counting's grain.
    if ticks != 18 or not 67 <= frames <= 72:
        problems.append(f"{name}: {ticks} ticks in {frames} frames; the BIOS rate gives 18 in 67 to 72")
    return ticks, frames


def audio_levels(path, window_seconds=0.1):
    """RMS level of each window of the captured sound (16-bit stereo)."""
    samples = array.array("h")
    with open(path, "rb") as f:
        data = f.read()
    samples.frombytes(data[:len(data) // 4 * 4])
    if sys.byteorder != "little":
        samples.byteswap()
    step = int(AUDIO_RATE * window_seconds) * 2
    levels = []
    for i in range(0, len(samples) - step + 1, step):
        block = samples[i:i + step]
        levels.append(math.sqrt(sum(v * v for v in block) / len(block)))
    return levels


def tone_hz(samples, rate):
    """The pitch of a pure tone: half its crossings of the mean a second."""
    mean = sum(samples) / len(samples)
    crossings = sum(1 for a, b in zip(samples, samples[1:]) if (a < mean) != (b < mean))
    return crossings / 2 / (len(samples) / rate)


def check_intro_audio(path, start, end, host_wav, problems):
    """The intro's music: loud windows between the bytes the sound file held
    when the intro's music was first heard and when Esc was pressed (two
    seconds or more), and its song's one pure tone at the pitch the host's
    drift plays it (the built-in song, or none, would not give it)."""
    levels = audio_levels(path)
    window = int(AUDIO_RATE * 0.1) * 4
    loud = sum(v > 300 for v in levels[start // window:end // window]) / 10
    samples = array.array("h")
    with open(path, "rb") as f:
        f.seek(start // 4 * 4)
        samples.frombytes(f.read((end - start) // 4 * 4))
    if sys.byteorder != "little":
        samples.byteswap()
    dos_hz = tone_hz(samples[0::2], AUDIO_RATE)  # the left channel
    with wave.open(host_wav) as w:
        rate = w.getframerate()
        host = array.array("h", w.readframes(w.getnframes()))
    if sys.byteorder != "little":
        host.byteswap()
    host_hz = tone_hz(host[rate // 2:rate * 3 // 2], rate)
    report = f"{loud:.1f} s loud of {(end - start) / (AUDIO_RATE * 4):.1f} s, a tone of {dos_hz:.1f} Hz (the host's {host_hz:.1f} Hz)"
    if loud < 1.5:
        problems.append(f"intro sound: {report}; its song did not play")
    elif abs(dos_hz - host_hz) > 0.03 * host_hz:
        problems.append(f"intro sound: {report}; not the intro's song")
    return report


def check_audio(path, problems):
    levels = audio_levels(path)
    # DOSBox's idle FM output stays below 10; the song plays at 1000 to 20000.
    loud = [v > 300 for v in levels]
    seconds = len(levels) / 10
    music = sum(loud) / 10
    report = f"{seconds:.1f} s of sound, {music:.1f} s of it loud"
    if music < 4:
        problems.append(f"sound: {report}; drift played for about 10 s")
    if any(loud[:5]):
        problems.append(f"sound: {report}; not silent before drift started")
    if any(loud[-10:]):
        problems.append(f"sound: {report}; not silent after drift ended (the FM chip was not cleared)")
    playing = [v for v in levels if v > 300]
    # Notes start and decay: a steady tone or noise would not swing so.
    if playing and max(playing) < 2 * min(playing):
        problems.append(f"sound: {report}; its level hardly changes, no notes are heard")
    return report


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--drift-com", required=True)
    parser.add_argument("--tickcheck-com", required=True)
    parser.add_argument("--attrcheck-com", required=True)
    parser.add_argument("--colour-intro", required=True, help="dos_colour_intro: the coloured intro and its host screen")
    parser.add_argument("--host-drift", required=True)
    parser.add_argument("--drift-pack", required=True)
    parser.add_argument("--intro", required=True, help="folder with document.txt, song.dsong, credits.txt")
    parser.add_argument("--work", required=True)
    args = parser.parse_args()

    for tool in ("dosbox", "Xvfb", "xdotool"):
        if not shutil.which(tool):
            print(f"FAIL: {tool} is not installed (make deps installs it)")
            return 1

    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    drive = os.path.join(work, "c")
    captures = os.path.join(work, "captures")
    os.makedirs(drive)
    os.makedirs(captures)
    shutil.copy(args.drift_com, os.path.join(drive, "DRIFT.COM"))
    shutil.copy(args.tickcheck_com, os.path.join(drive, "TICKCHK.COM"))
    shutil.copy(args.attrcheck_com, os.path.join(drive, "ATTRCHK.COM"))
    colour = subprocess.run([args.colour_intro, args.drift_com, work], capture_output=True, timeout=WAIT_LIMIT)
    if colour.returncode != 0:
        print(f"FAIL: dos_colour_intro: status {colour.returncode}: {colour.stderr.decode()}")
        return 1
    shutil.move(os.path.join(work, "COLOUR.COM"), os.path.join(drive, "COLOUR.COM"))
    intro_files = ["--document", os.path.join(args.intro, "document.txt"),
                   "--song", os.path.join(args.intro, "song.dsong"),
                   "--credits", os.path.join(args.intro, "credits.txt")]
    packed = subprocess.run([args.drift_pack, *intro_files, "-o", os.path.join(drive, "MYINTRO.COM")],
                            capture_output=True, timeout=WAIT_LIMIT)
    if packed.returncode != 0:
        print(f"FAIL: drift-pack: status {packed.returncode}: {packed.stderr.decode()}")
        return 1
    conf = os.path.join(work, "dosbox.conf")
    with open(conf, "w") as f:
        f.write(conf_text(drive, captures))
    audio = os.path.join(work, "audio.raw")

    # The host's drift shows the same states: at rest at the top, and at rest
    # at the document's end after Page Down is held long enough.
    message = run_host(args.host_drift, "1:esc+")
    top_png = os.path.join(work, "host_top.png")
    bottom_png = os.path.join(work, "host_bottom.png")
    run_host(args.host_drift, "60:esc+", "50:" + top_png)
    run_host(args.host_drift, "1:pgdn+ 400:pgdn- 520:esc+", "500:" + bottom_png)
    intro_message = run_host(args.host_drift, "1:esc+", data=intro_files)
    intro_png = os.path.join(work, "host_intro.png")
    run_host(args.host_drift, "60:esc+", "50:" + intro_png, data=intro_files)
    intro_wav = os.path.join(work, "host_intro.wav")
    run_host(args.host_drift, "150:esc+", data=[*intro_files, "--wav", intro_wav])

    problems = []
    session = Session(work)
    started = time.monotonic()
    try:
        session.start_xvfb((800, 600))  # its screen file (XWD) is what Glide reads
        session.start_dosbox(conf, audio)
        window = wait_for("the DOSBox window", session.window, processes=[session.dosbox])
        wait_for("TICKCHK.COM before drift", lambda: file_text(os.path.join(drive, "BEFORE.TXT")),
                 processes=[session.dosbox])
        drift_started = time.monotonic()
        wait_for("drift's music", lambda: sound_playing(audio), processes=[session.dosbox])
        session.xdotool("mousemove", "--window", window, "100", "100", "click", "1")
        top = take_still_capture(session, captures, "top")
        # About 225 frames reach the end; 6 s give 420 at real speed.
        screen = os.path.join(work, "Xvfb_screen0")
        down = Glide(screen)
        session.hold("Next", 6.0)
        down = down.finish()
        bottom = take_still_capture(session, captures, "bottom")  # after the ebb
        up = Glide(screen)
        session.hold("Prior", 6.0)
        up = up.finish()
        take_still_capture(session, captures, "top again")
        drift_ended = time.monotonic()
        session.hold("Escape", 0.3)  # held for some frames: drift samples once a frame
        after = wait_for("TICKCHK.COM after drift", lambda: file_text(os.path.join(drive, "AFTER.TXT")),
                         processes=[session.dosbox])
        session.xdotool("type", "--delay", "60", "echo typed>KEYS.TXT")
        session.xdotool("key", "Return")
        keys = wait_for("the command typed at the prompt", lambda: file_text(os.path.join(drive, "KEYS.TXT")),
                        limit=10, processes=[session.dosbox])
        # The packed intro, from the prompt: its screen once its music plays.
        session.xdotool("type", "--delay", "60", "MYINTRO.COM>INTRO.TXT")
        session.xdotool("key", "Return")
        wait_for("the intro's music", lambda: sound_playing(audio), processes=[session.dosbox])
        intro_start = sound_bytes(audio)
        intro = take_still_capture(session, captures, "intro")
        # Two seconds of the intro's music in the sound file, then Esc.
        wait_for("two seconds of the intro's music", lambda: sound_bytes(audio) >= intro_start + AUDIO_RATE * 8,
                 limit=10, processes=[session.dosbox])
        intro_end = sound_bytes(audio)
        session.hold("Escape", 0.3)
        intro_out = wait_for("the intro's exit message", lambda: file_text(os.path.join(drive, "INTRO.TXT")),
                             processes=[session.dosbox])
        # A second of sound after the intro before the next one starts.
        grown = sound_bytes(audio) + AUDIO_RATE * 4
        wait_for("a second of sound after the intro", lambda: sound_bytes(audio) >= grown,
                 limit=10, processes=[session.dosbox])
        # The coloured intro: its screen once its music plays, then Esc, and
        # the attribute controller's mode control at the prompt after it.
        session.xdotool("type", "--delay", "60", "COLOUR.COM>COLOUR.TXT")
        session.xdotool("key", "Return")
        wait_for("the coloured intro's music", lambda: sound_playing(audio), processes=[session.dosbox])
        colour_shot = take_still_capture(session, captures, "coloured intro")
        session.hold("Escape", 0.3)
        colour_out = wait_for("the coloured intro's exit message", lambda: file_text(os.path.join(drive, "COLOUR.TXT")),
                              processes=[session.dosbox])
        session.xdotool("type", "--delay", "60", "ATTRCHK.COM>ATTR.TXT")
        session.xdotool("key", "Return")
        attr_out = wait_for("ATTRCHK.COM after the coloured intro", lambda: file_text(os.path.join(drive, "ATTR.TXT")),
                            processes=[session.dosbox])
        # A second of sound after it, for the check that the end is silent.
        grown = sound_bytes(audio) + AUDIO_RATE * 4
        wait_for("a second of sound after the coloured intro", lambda: sound_bytes(audio) >= grown,
                 limit=10, processes=[session.dosbox])
        session.xdotool("type", "--delay", "60", "exit")
        session.xdotool("key", "Return")
        try:
            session.dosbox.wait(10)
        except subprocess.TimeoutExpired:
            raise Failure("DOSBox did not end after `exit` at the prompt")
    except Failure as failure:
        print(f"FAIL: {failure}")
        print(f"(DOSBox's files and log are in {work})")
        return 1
    finally:
        session.end()
    print(f"DOSBox ran for {time.monotonic() - started:.1f} s at cycles=fixed {CYCLES}")
    for key, glide in (("Page Down", down), ("Page Up", up)):
        rate, moves, torn = glide.figures()
        print(f"glide, {key} held: {rate:.1f} frames a second, {torn} torn frames out of {moves} moves")

    out = file_text(os.path.join(drive, "OUT.TXT")) or b""
    if out != message:
        problems.append(f"exit message: DOSBox wrote {out!r}, the host {message!r}")
    before = check_ticks("BEFORE.TXT", file_text(os.path.join(drive, "BEFORE.TXT")), problems)
    after_figures = check_ticks("AFTER.TXT", after, problems)
    print(f"timer: 18 BIOS ticks took {before[1]} frames before drift, {after_figures[1]} after")
    advanced, wall = check_clock_across_drift(parse_ticks("BEFORE.TXT", file_text(os.path.join(drive, "BEFORE.TXT"))),
                                              parse_ticks("AFTER.TXT", after), drift_ended - drift_started, problems)
    print(f"clock: the BIOS count advanced {advanced} ticks across drift's run, {wall:.1f} by the wall clock")
    if keys != b"typed\r\n":
        problems.append(f"keyboard at the prompt: KEYS.TXT holds {keys!r}")
    if intro_out != intro_message:
        problems.append(f"intro's exit message: DOSBox wrote {intro_out!r}, the host {intro_message!r}")

    grid = pictures.GridComparison()
    host_top = pictures.cell_glyphs(pictures.read_png(top_png)[2], 9)
    host_bottom = pictures.cell_glyphs(pictures.read_png(bottom_png)[2], 9)
    grid.add("top", pictures.cell_glyphs(top[0], top[1]), host_top)
    grid.add("bottom", pictures.cell_glyphs(bottom[0], bottom[1]), host_bottom)
    host_intro = pictures.cell_glyphs(pictures.read_png(intro_png)[2], 9)
    grid.add("intro", pictures.cell_glyphs(intro[0], intro[1]), host_intro)
    print(f"screens: {grid.summary()}")
    problems.extend(grid.faults[:10])
    # The comparison must be able to fail: the top capture against the host's
    # bottom screen, and enough different characters to tell screens apart.
    control = pictures.GridComparison()
    control.add("control", pictures.cell_glyphs(top[0], top[1]), host_bottom)
    if not control.faults or len(grid.forward) < 30:
        problems.append("screens: the captures hold too little to compare")

    colour_message = file_text(os.path.join(work, "host_colour.txt")) or b""
    if colour_out != colour_message:
        problems.append(f"coloured intro's exit message: DOSBox wrote {colour_out!r}, the host {colour_message!r}")
    if attr_out != b"mode control 0C\r\n":
        problems.append(f"after the coloured intro: ATTR.TXT holds {attr_out!r}, not blinking back on (mode control 0C)")
    colours = pictures.ColourComparison()
    host_colour = pictures.colour_cells(pictures.read_png(os.path.join(work, "host_colour.png"))[2], 9)
    colours.add("coloured intro", pictures.colour_cells(colour_shot[0], colour_shot[1]), host_colour)
    print(f"coloured screen: {colours.summary()}")
    problems.extend(colours.faults[:10])
    # It must be able to fail: the capture against the host's screen a row lower.
    control = pictures.ColourComparison()
    control.add("control", pictures.colour_cells(colour_shot[0], colour_shot[1]), host_colour[-1:] + host_colour[:-1])
    if not control.faults or len(colours.colours) < 16:
        problems.append("coloured screen: the capture holds too little to compare")

    print(f"sound: {check_audio(audio, problems)}")
    print(f"intro sound: {check_intro_audio(audio, intro_start, intro_end, intro_wav, problems)}")

    if problems:
        for p in problems:
            print(f"FAIL: {p}")
        print(f"(DOSBox's files and log are in {work})")
        return 1
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
