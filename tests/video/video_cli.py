#!/usr/bin/env python3
"""drift --headless --video as a user runs it, the files read back with
FFmpeg's command-line tools (Debian's ffmpeg: ffprobe and ffmpeg).

- MP4 and WebM: one video stream of the right size and frame count, one sound
  stream as long as the run; GIF: size and frame count; WebP (which this
  FFmpeg cannot decode when animated): its RIFF chunks read here, canvas,
  frames and their delays; each format twice gives the same bytes.
- The lossless Matroska file frame for frame against --screenshot's pictures
  and sample for sample against --wav's, at the display's rate and at --fps 50
  --scale 2 --rate 49716 (each output frame the display frame current at its
  time, scaled by whole blocks); a GIF's frames against the pictures too; --aspect's size; a run that the program ends
  with Esc lasts as long as its sound.
- A table of refusals: status 2, the rule in the message, no file left.
- SIGTERM in the middle leaves nothing behind; a terminal gets a progress line
  and nothing else does.
"""

import argparse
import json
import os
import pathlib
import pty
import shutil
import signal
import struct
import subprocess
import sys
import time
import wave

DISPLAY_RATE = (283_220, 4_041)  # frames a second: 28,322,000 dots / (900 x 449)
FPS = DISPLAY_RATE[0] / DISPLAY_RATE[1]
KEYS = "10:pgdn+ 60:pgdn-"  # a glide down from frame 10
FRAMES = 100

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message, file=sys.stderr)
    return condition


class Drift:
    def __init__(self, binary, work):
        self.binary = binary
        self.work = work

    def folder(self, name):
        folder = self.work / name
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(parents=True)
        return folder

    def run(self, folder, *args, **kw):
        return subprocess.run([self.binary, *args], cwd=folder, capture_output=True, text=True, **kw)


def probe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-show_streams", "-of", "json", str(path)],
                         capture_output=True, text=True, check=True).stdout
    return json.loads(out)["streams"]


def decoded(path, *args):
    return subprocess.run(["ffmpeg", "-v", "error", "-i", str(path), *args, "-"], capture_output=True,
                          check=True).stdout


def rgb_frames(path, width, height):
    raw = decoded(path, "-map", "0:v", "-f", "rawvideo", "-pix_fmt", "rgb24")
    size = width * height * 3
    return [raw[i:i + size] for i in range(0, len(raw), size)]


def png_rgb(path, scale=1):
    return decoded(path, "-vf", f"scale=iw*{scale}:ih*{scale}:flags=neighbor", "-f", "rawvideo", "-pix_fmt", "rgb24")


def wav_samples(path):
    with wave.open(str(path)) as w:
        return w.getframerate(), w.readframes(w.getnframes())


def webp_animation(path):
    """(canvas width, canvas height, frames, milliseconds) of an animated WebP
    file (libwebp merges a frame that repeats the one before into it)."""
    data = path.read_bytes()
    if data[:4] != b"RIFF" or data[8:12] != b"WEBP":
        raise ValueError(f"{path}: not a WebP file")
    pos, width, height, frames, milliseconds = 12, None, None, 0, 0
    while pos + 8 <= len(data):
        kind = data[pos:pos + 4]
        (length,) = struct.unpack("<I", data[pos + 4:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"VP8X":
            width = 1 + int.from_bytes(body[4:7], "little")
            height = 1 + int.from_bytes(body[7:10], "little")
        elif kind == b"ANMF":
            frames += 1
            milliseconds += int.from_bytes(body[12:15], "little")
        pos += 8 + length + (length & 1)
    return width, height, frames, milliseconds


def frames_before(seconds_num, seconds_den, fps):
    """Output frames whose times k / fps fall before seconds_num / seconds_den."""
    return -(-seconds_num * fps // seconds_den)


def test_formats(drift):
    folder = drift.folder("formats")
    duration = FRAMES * DISPLAY_RATE[1] / DISPLAY_RATE[0]
    for name in ("mp4", "webm", "gif", "webp"):
        for copy in ("a", "b"):
            result = drift.run(folder, "--headless", "--keys", KEYS, "--frames", str(FRAMES), "--video",
                               f"{copy}.{name}")
            check(result.returncode == 124, f"{name}: status {result.returncode}: {result.stderr}")
        path = folder / f"a.{name}"
        check((folder / f"b.{name}").read_bytes() == path.read_bytes(), f"{name}: two runs give different bytes")
        if name == "webp":
            # Frames of 20 ms; the glide's frames all differ, the still ones merge.
            width, height, frames, milliseconds = webp_animation(path)
            want = frames_before(FRAMES * DISPLAY_RATE[1], DISPLAY_RATE[0], 50)
            check((width, height) == (720, 400) and 50 * (60 - 10) // 70 <= frames <= want and
                  milliseconds == 20 * want,
                  f"webp: {width} x {height}, {frames} frames of {milliseconds} ms, not {want} of {20 * want} ms")
            continue
        streams = probe(path)
        video = [s for s in streams if s["codec_type"] == "video"]
        audio = [s for s in streams if s["codec_type"] == "audio"]
        if not check(len(video) == 1, f"{name}: {len(video)} video streams"):
            continue
        want = FRAMES if name != "gif" else frames_before(FRAMES * DISPLAY_RATE[1], DISPLAY_RATE[0], 50)
        codec = {"mp4": "h264", "webm": "vp9", "gif": "gif"}[name]
        check(video[0]["codec_name"] == codec, f"{name}: video codec {video[0]['codec_name']}")
        check((video[0]["width"], video[0]["height"]) == (720, 400),
              f"{name}: {video[0]['width']} x {video[0]['height']}")
        check(int(video[0]["nb_read_frames"]) == want, f"{name}: {video[0]['nb_read_frames']} frames, not {want}")
        if name == "gif":
            check(not audio, "gif: a sound stream")
            continue
        if not check(len(audio) == 1, f"{name}: {len(audio)} sound streams"):
            continue
        check(audio[0]["codec_name"] == {"mp4": "aac", "webm": "opus"}[name], f"{name}: {audio[0]['codec_name']}")
        check(audio[0]["sample_rate"] == "48000" and audio[0]["channels"] == 1,
              f"{name}: sound at {audio[0]['sample_rate']} Hz, {audio[0]['channels']} channels")
        # The decoded sound, without the encoder's delay, as long as the run
        # to within an encoder's frame (AAC 1024 samples, Opus 960).
        pcm = decoded(path, "-map", "0:a", "-f", "s16le", "-ac", "1", "-ar", "48000")
        seconds = len(pcm) / 2 / 48000
        check(abs(seconds - duration) < 0.025, f"{name}: {seconds:.4f} s of sound, the run {duration:.4f} s")


def test_lossless(drift):
    folder = drift.folder("lossless")
    shots = [0, 1, 10, 35, 60, FRAMES - 1]
    args = ["--headless", "--keys", KEYS, "--frames", str(FRAMES), "--video", "run.mkv", "--wav", "run.wav"]
    for frame in shots:
        args += ["--screenshot", f"{frame}:{frame}.png"]
    result = drift.run(folder, *args)
    check(result.returncode == 124, f"mkv: status {result.returncode}: {result.stderr}")
    streams = probe(folder / "run.mkv")
    check([s["codec_name"] for s in streams] == ["ffv1", "pcm_s16le"], f"mkv: streams {streams}")
    frames = rgb_frames(folder / "run.mkv", 720, 400)
    check(len(frames) == FRAMES, f"mkv: {len(frames)} frames, not {FRAMES}")
    for frame in shots:
        check(frame < len(frames) and frames[frame] == png_rgb(folder / f"{frame}.png"),
              f"mkv: frame {frame} is not --screenshot {frame}'s picture")
    # Frames next to each other differ in the glide: the test would see a wrong one.
    check(frames[35] != frames[34], "mkv: frames 34 and 35 are the same picture")
    rate, samples = wav_samples(folder / "run.wav")
    check(rate == 48000 and decoded(folder / "run.mkv", "-map", "0:a", "-f", "s16le") == samples,
          "mkv: the sound is not --wav's samples")

    # Another rate, a scale and the chip's own samples: output frame k shows
    # the display frame current at k / 50 s, in blocks of 2 x 2.
    folder = drift.folder("lossless-50")
    short = 50
    shown = {k: k * DISPLAY_RATE[0] // (50 * DISPLAY_RATE[1]) for k in (0, 1, 2, 3, 10, 20, 34)}
    args = ["--headless", "--keys", KEYS, "--frames", str(short), "--video", "run.mkv", "--fps", "50", "--scale",
            "2", "--wav", "run.wav", "--rate", "49716"]
    for frame in sorted(set(shown.values())):
        args += ["--screenshot", f"{frame}:{frame}.png"]
    result = drift.run(folder, *args)
    check(result.returncode == 124, f"mkv at 50: status {result.returncode}: {result.stderr}")
    frames = rgb_frames(folder / "run.mkv", 1440, 800)
    want = frames_before(short * DISPLAY_RATE[1], DISPLAY_RATE[0], 50)
    check(len(frames) == want, f"mkv at 50: {len(frames)} frames, not {want}")
    for k, frame in shown.items():
        check(k < len(frames) and frames[k] == png_rgb(folder / f"{frame}.png", 2),
              f"mkv at 50: output frame {k} is not display frame {frame} scaled by 2")
    rate, samples = wav_samples(folder / "run.wav")
    audio = [s for s in probe(folder / "run.mkv") if s["codec_type"] == "audio"]
    check(rate == 49716 and audio[0]["sample_rate"] == "49716", f"mkv at 50: sound at {audio[0]['sample_rate']} Hz")
    check(decoded(folder / "run.mkv", "-map", "0:a", "-f", "s16le") == samples,
          "mkv at 50: the sound is not --wav --rate 49716's samples")

    # A GIF holds drift's few colours exactly: its frames are the same pictures.
    folder = drift.folder("gif")
    args = ["--headless", "--keys", KEYS, "--frames", str(short), "--video", "run.gif"]
    for frame in sorted(set(shown.values())):
        args += ["--screenshot", f"{frame}:{frame}.png"]
    result = drift.run(folder, *args)
    check(result.returncode == 124, f"gif: status {result.returncode}: {result.stderr}")
    frames = rgb_frames(folder / "run.gif", 720, 400)
    for k, frame in shown.items():
        check(k < len(frames) and frames[k] == png_rgb(folder / f"{frame}.png"),
              f"gif: output frame {k} is not display frame {frame}'s picture")

    # The 4:3 box.
    folder = drift.folder("aspect")
    result = drift.run(folder, "--headless", "--frames", "3", "--video", "run.mkv", "--aspect")
    video = [s for s in probe(folder / "run.mkv") if s["codec_type"] == "video"]
    check(result.returncode == 124 and (video[0]["width"], video[0]["height"]) == (720, 540),
          f"--aspect: {video[0]['width']} x {video[0]['height']}, status {result.returncode}")


def test_program_end(drift):
    # Esc ends the program inside a frame: the video lasts until then, as the sound does.
    folder = drift.folder("end")
    result = drift.run(folder, "--headless", "--keys", "10:pgdn+ 40:pgdn- 60:esc", "--video", "run.mkv", "--wav",
                       "run.wav")
    check(result.returncode == 0, f"Esc: status {result.returncode}: {result.stderr}")
    rate, samples = wav_samples(folder / "run.wav")
    seconds = len(samples) / 2 / rate
    frames = len(rgb_frames(folder / "run.mkv", 720, 400))
    check(abs(frames - seconds * FPS) < 1, f"Esc: {frames} frames for {seconds:.4f} s of sound")
    check(decoded(folder / "run.mkv", "-map", "0:a", "-f", "s16le") == samples, "Esc: the sound is not --wav's")


REFUSALS = [
    (["--headless", "--video", "run.avi"], "must end in .mp4, .webm, .mkv, .gif or .webp"),
    (["--headless", "--video", "run"], "must end in .mp4"),
    (["--headless", "--video", "-"], "must end in .mp4"),
    (["--headless", "--video", "run.mp4", "--fps", "0"], "--fps: must be a whole number from 1 to 70"),
    (["--headless", "--video", "run.mp4", "--fps", "71"], "--fps: must be a whole number from 1 to 70"),
    (["--headless", "--video", "run.mp4", "--fps", "29.97"], "--fps: must be a whole number"),
    (["--headless", "--video", "run.gif", "--fps", "60"], "a GIF holds at most 50 frames a second"),
    (["--headless", "--fps", "30"], "--fps sets the frame rate of a --video: give --video too"),
    (["--video", "run.mp4"], "a video is made by a headless run"),
    (["--headless", "--video", "missing/run.mp4"], "missing/run.mp4: cannot write"),
    (["--headless", "--video", "run.mp4", "--scale", "11"], "7920 x 4400 is larger than a video may be"),
    (["--headless", "--video", "run.webm", "--scale", "9", "--aspect"], "6480 x 4860 is larger"),
    (["--headless", "--video", "run.mkv", "--io-log", "./run.mkv"], "the same file as"),
    (["--headless", "--scale", "2"], "--scale applies to the window"),
]


def test_refusals(drift):
    for args, message in REFUSALS:
        folder = drift.folder("refused")
        result = drift.run(folder, *args, "--frames", "5", timeout=30)
        check(result.returncode == 2, f"{args}: status {result.returncode}, not 2")
        check(message in result.stderr, f"{args}: {result.stderr!r} does not say {message!r}")
        left = sorted(p.name for p in folder.iterdir())
        check(not left, f"{args}: left {left}")


def test_signal(drift):
    folder = drift.folder("signal")
    process = subprocess.Popen([drift.binary, "--headless", "--frames", "1000000", "--video", "run.mp4"], cwd=folder,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 20
    while not any(folder.iterdir()) and time.monotonic() < deadline:
        time.sleep(0.05)
    time.sleep(0.3)
    check(any(folder.iterdir()), "SIGTERM: no temporary file while the video was made")
    process.send_signal(signal.SIGTERM)
    _, err = process.communicate(timeout=30)
    check(process.returncode == -signal.SIGTERM, f"SIGTERM: status {process.returncode}: {err}")
    check("not written: --video run.mp4" in err, f"SIGTERM: {err!r}")
    left = sorted(p.name for p in folder.iterdir())
    check(not left, f"SIGTERM: left {left}")


def test_progress(drift):
    folder = drift.folder("progress")
    master, slave = pty.openpty()
    process = subprocess.Popen([drift.binary, "--headless", "--frames", "250", "--video", "run.mp4"], cwd=folder,
                               stdout=subprocess.DEVNULL, stderr=slave)
    os.close(slave)
    text = b""
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:  # the terminal's other side is closed
            break
        if not chunk:
            break
        text += chunk
    process.wait(timeout=60)
    os.close(master)
    shown = text.decode(errors="replace")
    check("\rdrift: --video: " in shown and "display frame" in shown and "of 250" in shown,
          f"progress: {shown!r}")
    check(shown.rstrip("\r\n").endswith("\r\x1b[K") or "\r\x1b[Kdrift: stopped" in shown,
          f"progress: the line is not cleared at the end: {shown[-120:]!r}")
    check((folder / "run.mp4").exists(), "progress: no video")
    # Not on a pipe.
    result = drift.run(folder, "--headless", "--frames", "250", "--video", "run.mp4")
    check("\r" not in result.stderr, f"progress on a pipe: {result.stderr!r}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--drift", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    for tool in ("ffmpeg", "ffprobe"):
        if not shutil.which(tool):
            print(f"FAIL: {tool} is missing (Debian's ffmpeg package; make deps installs it)", file=sys.stderr)
            return 1
    work = pathlib.Path(args.work)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    drift = Drift(args.drift, work)
    tests = [test_formats, test_lossless, test_program_end, test_refusals, test_signal, test_progress]
    failed = 0
    for test in tests:
        started = time.monotonic()
        before = len(failures)
        test(drift)
        ok = len(failures) == before
        failed += 0 if ok else 1
        print(f"{test.__name__}: {'ok' if ok else 'FAILED'} ({time.monotonic() - started:.1f} s)")
    print(f"{len(tests) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
