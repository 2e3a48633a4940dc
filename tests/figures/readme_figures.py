#!/usr/bin/env python3
"""The figures the READMEs state that the build can measure, measured.

Runs the built programs (a headless drift run of 3,000 frames and one of
the song's first pass, three renders, a VGM) and reads DRIFT.COM's size, then
looks for each figure's statements in every README.md of the source tree and
in `drift --help`, and fails, naming the file and line, when one states
another value. A figure that no README states any more fails too, so a
reworded statement does not slip out of the check unnoticed: change the
pattern here along with the README.

Numbers are compared at the precision they are written with ("2.01 MB" holds
for 2,005,000 to 2,014,999 bytes); a statement with "about" allows the last
written digit one unit either way. Sizes: KB and MB are 1,000 and 1,000,000
bytes; for "about N KB" the 1,024-byte kilobyte is accepted as well.

DRIFT.COM's exact size depends on the compiler: bench/README.md names the GCC
its figures come from, and with another one only "about" is checked.
"""

import argparse
import array
import math
import pathlib
import re
import subprocess
import sys
import tempfile
import wave

FRAME_RATE = 70.086  # drift's display frames a second (VGA mode 3)
MINUS = "[−-]"  # READMEs write the minus sign as U+2212


def number(text):
    return float(text.replace(",", "").replace("−", "-"))


def decimals(text):
    return len(text.split(".")[1]) if "." in text else 0


def agrees(stated, measured, scale=1.0, about=False):
    """Whether `stated` (as written, in units of `scale`) rounds `measured`."""
    value = measured / scale
    unit = 10.0 ** -decimals(stated)
    slack = unit * (1.0 if about else 0.5) + 1e-9
    return abs(number(stated) - value) <= slack


def run(*args, **kw):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kw).stdout


def read_wav(path):
    with wave.open(str(path)) as w:
        assert w.getsampwidth() == 2 and w.getnchannels() == 1, path
        samples = array.array("h", w.readframes(w.getnframes()))
        return w.getframerate(), samples


def dbfs(level):
    return 20 * math.log10(level / 32768) if level else -math.inf


def lowest_clipping_volume(samples):
    """The lowest whole-number --volume whose scaling leaves the 16-bit range
    for some sample: applyVolume rounds s * V / 100 half away from zero."""
    top, bottom = max(samples), -min(samples)
    for volume in range(1, 100000):
        if top * volume >= 32767 * 100 + 50 or bottom * volume >= 32768 * 100 + 50:
            return volume
    return None


def clipped_at(loud, volume):
    """How many of the samples clip at `volume`; `loud` holds those of at
    least half of full scale, all that can clip up to --volume 200."""
    assert 0 < volume <= 200, volume
    hi = math.ceil((32767 * 100 + 50) / volume)
    lo = math.ceil((32768 * 100 + 50) / volume)
    return sum(1 for s in loud if s >= hi or -s >= lo)


class Figures:
    """Every measurement, made once when a check first asks for it."""

    def __init__(self, args, work):
        self.args, self.work, self.cache = args, work, {}

    def get(self, name):
        if name not in self.cache:
            getattr(self, "_" + name)()
        return self.cache[name]

    def _drift_com(self):
        self.cache["drift_com"] = pathlib.Path(self.args.drift_com).stat().st_size

    def _song_info(self):
        info = run(self.args.drift_song, "info")
        first = re.search(r"first pass\s+\d+ ticks, ([\d.]+) s", info)
        loop = re.search(r"loop\s+\d+ ticks, ([\d.]+) s", info)
        self.cache["song_info"] = (float(first.group(1)), float(loop.group(1)))
        check = run(self.args.drift_song, "check")
        self.cache["song_bytes"] = int(re.search(r"valid song image, (\d+) bytes", check).group(1))

    def _song_bytes(self):
        self._song_info()

    def _headless(self):
        w = self.work
        run(self.args.drift, "--headless", "--keys", "3000:esc+", "--io-log", w / "io.txt",
            "--vgm", w / "run.vgm", "--wav", w / "run.wav")
        run(self.args.drift, "--headless", "--no-fm", "--keys", "3000:esc+", "--io-log", w / "io-nofm.txt")
        log = (w / "io.txt").read_bytes()
        rate, samples = read_wav(w / "run.wav")
        self.cache["headless"] = {
            "io_lines": log.count(b"\n"),
            "io_bytes": len(log),
            "io_nofm_bytes": (w / "io-nofm.txt").stat().st_size,
            "vgm_bytes": (w / "run.vgm").stat().st_size,
            "vgm_writes": log.count(b" out 389 "),
            "wav_seconds": len(samples) / rate,
        }
        for name in ("io.txt", "io-nofm.txt", "run.vgm", "run.wav"):
            (w / name).unlink()

    def _pass(self):
        first, _ = self.get("song_info")
        frames = math.ceil((first + 1) * FRAME_RATE)
        path = self.work / "pass.wav"
        subprocess.run([self.args.drift, "--headless", "--frames", str(frames), "--wav", path],
                       check=False, capture_output=True)
        rate, samples = read_wav(path)
        path.unlink()
        start = next(i for i, s in enumerate(samples) if s)  # the song's first sound
        minute = samples[: 60 * rate]
        song = samples[start : start + round(first * rate)]
        self.cache["pass"] = {
            "minute_rms": 10 * math.log10(sum(s * s for s in minute) / len(minute) / 32768**2),
            "minute_peak": dbfs(max(max(minute), -min(minute))),
            "peak": dbfs(max(max(song), -min(song))),
            "lowest_clip": lowest_clipping_volume(song),
            "loud": [s for s in song if abs(s) >= 16383],
        }

    def _renders(self):
        out = {}
        for name, extra in (("48000/0", ["-o", "r.wav"]), ("48000/1", ["-o", "r.flac"]),
                            ("49716/0", ["--rate", "49716", "-o", "r49716.wav"])):
            run(self.args.drift_song, "render", "--loops", "1", "--fade", "8", *extra, cwd=self.work)
            path = self.work / extra[-1]
            out[name] = path.stat().st_size
            path.unlink()
        run(self.args.drift_song, "vgm", "--loops", "3", "-o", "three.vgm", cwd=self.work)
        out["vgm3"] = (self.work / "three.vgm").stat().st_size
        (self.work / "three.vgm").unlink()
        self.cache["renders"] = out


def checks(fig, exact_com):
    """(what, pattern, required, compare(match) -> (ok, measured as text))."""
    com = lambda: fig.get("drift_com")
    head = lambda key: fig.get("headless")[key]
    sound = lambda key: fig.get("pass")[key]

    def com_size(m):
        about, value, unit = m.group(1), m.group(2), m.group(3)
        size = com()
        if unit == "KB":
            ok = agrees(value, size, 1000, True) or agrees(value, size, 1024, True)
        elif exact_com:
            ok = agrees(value, size, 1, bool(about))
        else:
            ok = abs(number(value) - size) <= 0.02 * size
        return ok, f"{size:,} bytes"

    def db(key):
        return lambda m: (agrees(m.group(1), sound(key)), f"{sound(key):.2f} dBFS")

    def minute(m):
        ok = agrees(m.group(1), sound("minute_rms")) and agrees(m.group(2), sound("minute_peak"))
        return ok, f"RMS {sound('minute_rms'):.2f}, peak {sound('minute_peak'):.2f} dBFS"

    def clipped(m):
        n = clipped_at(sound("loud"), int(m.group(1)))
        return int(m.group(2)) == n, f"{n} samples"

    def render(key, scale):
        return lambda m: (agrees(m.group(1), fig.get("renders")[key], scale),
                          f"{fig.get('renders')[key]:,} bytes")

    def song_bytes(m):
        return number(m.group(1)) == fig.get("song_bytes"), f"{fig.get('song_bytes'):,} bytes"

    def three_passes(m):
        first, loop = fig.get("song_info")
        ok = agrees(m.group(1), fig.get("renders")["vgm3"], 1000) and agrees(m.group(2), first + 2 * loop)
        return ok, f"{fig.get('renders')['vgm3']:,} bytes for {first + 2 * loop:.3f} s"

    n = r"([\d,]+(?:\.\d+)?)"
    d = rf"({MINUS}?\d+(?:\.\d+)?)"
    return [
        ("DRIFT.COM's size", rf"`DRIFT\.COM`\s*[|(]\s*(about\s+)?{n}\s*(bytes|KB)", True, com_size),
        ("the built-in song's size", r"valid song image, (\d+) bytes", True, song_bytes),
        ("the built-in song's size", rf"{n}-byte song\b", False, song_bytes),
        ("the headless run's I/O log",
         rf"\| `--io-log` \| {n} lines, {n} MB", True,
         lambda m: (agrees(m.group(1), head("io_lines")) and agrees(m.group(2), head("io_bytes"), 1e6),
                    f"{head('io_lines'):,} lines, {head('io_bytes'):,} bytes")),
        ("the headless run's I/O log without the chip", rf"\| `--io-log` with `--no-fm` \| {n} MB", True,
         lambda m: (agrees(m.group(1), head("io_nofm_bytes"), 1e6), f"{head('io_nofm_bytes'):,} bytes")),
        ("the headless run's VGM", rf"\| `--vgm` \| {n} bytes, {n} register writes", True,
         lambda m: (agrees(m.group(1), head("vgm_bytes")) and agrees(m.group(2), head("vgm_writes")),
                    f"{head('vgm_bytes'):,} bytes, {head('vgm_writes'):,} writes")),
        ("the headless run's recording", r'--keys "3000:esc\+" --wav \S+\s+# ([\d.]+) s\b', True,
         lambda m: (agrees(m.group(1), head("wav_seconds")), f"{head('wav_seconds'):.3f} s")),
        ("the song's first minute", rf"\| the first minute \| RMS {d} dBFS, peak {d} dBFS", True, minute),
        ("the song's first pass's peak", rf"\| the first pass: peak \| {d} dBFS", True, db("peak")),
        ("the song's peak", rf"song peaks (?:near|at|about) {d} dBFS", False,
         lambda m: (agrees(m.group(1), sound("peak"), about=True), f"{sound('peak'):.2f} dBFS")),
        ("the lowest volume that clips", r"lowest volume that clips \| `--volume (\d+)`", True,
         lambda m: (int(m.group(1)) == sound("lowest_clip"), f"--volume {sound('lowest_clip')}")),
        ("the volume from which the song clips, in drift --help", r"clip from about (\d+)\)", True,
         lambda m: (abs(int(m.group(1)) - sound("lowest_clip")) <= 0.1 * sound("lowest_clip"),
                    f"--volume {sound('lowest_clip')} in the first pass")),
        ("the samples that clip in the first pass", r"`--volume (\d+)`: (\d+) samples?\b", True, clipped),
        ("the WAV render's size", rf"`BM_RenderBuiltInSong/48000/0`.*?{n} MB \|", True, render("48000/0", 1e6)),
        ("the FLAC render's size", rf"`BM_RenderBuiltInSong/48000/1`.*?{n} MB \|", True, render("48000/1", 1e6)),
        ("the 49,716 Hz render's size", rf"`BM_RenderBuiltInSong/49716/0`.*?{n} MB \|", True,
         render("49716/0", 1e6)),
        ("the song's VGM, three passes", rf"\({n} KB of VGM for the {n} s\)", True, three_passes),
    ]


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--source", required=True, type=pathlib.Path)
    p.add_argument("--drift", required=True)
    p.add_argument("--drift-song", required=True)
    p.add_argument("--drift-com", required=True)
    p.add_argument("--compiler", required=True, help="the compiler's id and version, e.g. 'GNU 12.2.0'")
    p.add_argument("--work", required=True, type=pathlib.Path)
    args = p.parse_args()
    args.drift, args.drift_song = (str(pathlib.Path(x).resolve()) for x in (args.drift, args.drift_song))

    readmes = sorted(f for f in args.source.rglob("README.md")
                     if not any(part.startswith((".", "build")) for part in f.relative_to(args.source).parts))
    lines = [(f.relative_to(args.source), i, text)
             for f in readmes for i, text in enumerate(f.read_text(encoding="utf-8").splitlines(), 1)]
    lines += [(pathlib.Path("drift --help"), i, text)
              for i, text in enumerate(run(args.drift, "--help").splitlines(), 1)]

    bench = (args.source / "bench" / "README.md").read_text(encoding="utf-8")
    gcc = re.search(r"GCC (\d+)", bench)
    compiler_id, _, version = args.compiler.partition(" ")
    exact_com = bool(gcc) and compiler_id == "GNU" and version.split(".")[0] == gcc.group(1)
    if not exact_com:
        print(f"note: built with {args.compiler}, not bench/README.md's compiler: DRIFT.COM's size is checked "
              "as 'about' only")

    args.work.mkdir(parents=True, exist_ok=True)
    failures = []
    with tempfile.TemporaryDirectory(dir=args.work) as tmp:
        fig = Figures(args, pathlib.Path(tmp))
        for what, pattern, required, compare in checks(fig, exact_com):
            found = 0
            for path, line, text in lines:
                for m in re.finditer(pattern, text):
                    found += 1
                    ok, measured = compare(m)
                    if not ok:
                        failures.append(f"{path}:{line}: {what} is stated as '{m.group(0)}'; measured: {measured}")
            if required and not found:
                failures.append(f"no README states {what} any more (pattern: {pattern}); "
                                "update the pattern in tests/figures/readme_figures.py with the README")
    for f in failures:
        print(f)
    if not failures:
        print("every checked figure agrees with the build")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
