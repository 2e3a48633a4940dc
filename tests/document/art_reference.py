#!/usr/bin/python3
"""Coloured art as drift shows it, against an outside reference: Debian's
ansilove renders the same .ANS and .BIN files to PNG, drift --headless takes
screenshots of them, and every cell must hold the same colours in both (the
background and the foreground, as far as the glyph shows them: a full block
shows only its foreground, a space only its background). Fonts differ, so
colours are compared, never pixels; a cell's ninth pixel column (drawn or
not by the two alike only for some glyphs) is left out.

The files are made here: the ANSI colours in both intensities on every
background, blinking without iCE colours (drift's screenshots across a blink
period joined, ansilove shows the foreground) and with them (a bright
background, from the SAUCE flag), cursor moves, line ends and the wrap at
80 columns, and BinaryText's cells of every attribute at 80 and 160 columns.
A blinking cell must match in one of the screenshots (ansilove shows its
foreground always); any other cell is the same in all of them.
Escape sequences ansilove leaves out (erase in line) are tested against
expected cells in art_test instead.
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from png_file import read_png  # noqa: E402

VGA = [(0, 0, 0), (0, 0, 170), (0, 170, 0), (0, 170, 170), (170, 0, 0), (170, 0, 170), (170, 85, 0),
       (170, 170, 170), (85, 85, 85), (85, 85, 255), (85, 255, 85), (85, 255, 255), (255, 85, 85),
       (255, 85, 255), (255, 255, 85), (255, 255, 255)]
ESC = b"\x1b["
CELL_HEIGHT = 16
SCREEN_ROWS = 25


def sauce(data_type, file_type, width, flags):
    record = b"SAUCE00" + b"Reference".ljust(35) + b"drift".ljust(20) + b"".ljust(20) + b"20261213"
    record += struct.pack("<IBBHHHHBB", 0, data_type, file_type, width, 0, 0, 0, 0, flags)
    return b"\x1a" + record.ljust(128, b"\0")


def colours_ans():
    out = b""
    for bg in range(8):
        for fg in range(8):
            out += ESC + b"0;%d;%dm\xdb\xdc" % (30 + fg, 40 + bg) + ESC + b"1;%d;%dm\xdf\x01" % (30 + fg, 40 + bg)
        out += ESC + b"0m\r\n"
    for fg in range(8):
        out += ESC + b"0;5;%d;4%dmB\xdb" % (30 + fg, 7 - fg) + ESC + b"1mb\xdc"
    return out + ESC + b"0m\r\n"


def moves_ans():
    out = b"A" + ESC + b"5CB" + ESC + b"2BC" + ESC + b"AD" + ESC + b"3DE" + ESC + b"9AF\r\n"
    out += ESC + b"6;10H" + ESC + b"32mG" + ESC + b"s" + ESC + b"2;70fH" + ESC + b"uI" + ESC + b"HJ"
    out += ESC + b"8;1H" + ESC + b"0;44m" + b"".join(bytes([0x41 + i % 26]) for i in range(85))  # wraps at 80
    out += ESC + b"0m\nL\n\n" + ESC + b"1;35m\xdb\xdb\r\n" + ESC + b"C" + ESC + b"31;47m\xb0\xb1\xb2\r\n"
    return out


def ice_ans():
    out = b""
    for bg in range(8):
        out += ESC + b"0;5;%dm  " % (40 + bg) + ESC + b"0;%dm  " % (40 + bg) + ESC + b"5;1;3%d;4%dmx" % (bg, 7 - bg)
        out += ESC + b"0m\r\n"
    return out + sauce(1, 1, 80, 1)


def cells(width, mask=0xFF):
    data = bytes(b for i in range(256) for b in ((0xDC, 0xB1, 0x58, 0xDB)[i % 4], i & mask))
    return data[: len(data) // (2 * width) * (2 * width)]


CASES = [
    # name, bytes, ansilove's options
    ("colours.ans", colours_ans(), ["-S"]),
    ("moves.ans", moves_ans(), ["-S"]),
    ("ice.ans", ice_ans(), ["-S"]),
    # ansilove shows a BinaryText file's attribute bit 7 as a bright background
    # whether iCE colours are asked for or not: without them, bit 7 is left out.
    ("cells.bin", cells(80, 0x7F) + sauce(5, 40, 0, 0), ["-c", "80"]),
    ("cells-ice.bin", cells(80) + sauce(5, 40, 0, 1), ["-c", "80", "-i"]),
    ("wide.bin", cells(160), []),
]


def palette_index(rgb):
    return min(range(16), key=lambda i: sum((a - b) ** 2 for a, b in zip(VGA[i], rgb)))


def cell_colours(path):
    """The set of palette colours in each cell's first 8 pixel columns: rows of 80 sets."""
    width, height, pixels = read_png(path)
    cell_width = width // 80 if width in (640, 720) else width // 160
    grid = []
    for row in range(height // CELL_HEIGHT):
        line = []
        for column in range(80):
            seen = set()
            for y in range(row * CELL_HEIGHT, (row + 1) * CELL_HEIGHT):
                for x in range(column * cell_width, column * cell_width + 8):
                    seen.add(pixels[y][x])
            line.append(frozenset(palette_index(rgb) for rgb in seen))
        grid.append(line)
    return grid


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--drift", required=True)
    parser.add_argument("--ansilove", default=shutil.which("ansilove"))
    args = parser.parse_args()
    if not args.ansilove:
        print("FAIL: ansilove is not installed (make deps-check installs it)", file=sys.stderr)
        return 1
    faults = []
    work = tempfile.mkdtemp(prefix="drift-art-")
    try:
        for name, data, options in CASES:
            path = os.path.join(work, name)
            with open(path, "wb") as f:
                f.write(data)
            reference = path + ".ansilove.png"
            subprocess.run([args.ansilove, "-q", "-b", "9", *options, "-o", reference, path], check=True,
                           stdout=subprocess.DEVNULL)
            # Screenshots across a blink period (32 frames): a blinking cell
            # must match in one of them (ansilove shows its foreground), any
            # other is the same in all.
            frames = [10, 18, 26, 34]
            shots = [os.path.join(work, "%s.%d.png" % (name, frame)) for frame in frames]
            command = [args.drift, "--headless", "--document", path, "--frames", str(frames[-1] + 1)]
            for frame, shot in zip(frames, shots):
                command += ["--screenshot", "%d:%s" % (frame, shot)]
            run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            if run.returncode != 124:
                faults.append("%s: drift ended with %d: %s" % (name, run.returncode, run.stderr))
                continue
            expected = cell_colours(reference)
            shown = [cell_colours(shot) for shot in shots]
            rows = min(len(expected), SCREEN_ROWS)
            wrong = []
            for row in range(rows):
                for column in range(80):
                    seen = [shot[row][column] for shot in shown]
                    if expected[row][column] not in seen:
                        wrong.append("row %d column %d: drift %s, ansilove %s" % (
                            row + 1, column + 1, " or ".join(str(sorted(cell)) for cell in set(seen)),
                            sorted(expected[row][column])))
            print("%s: %d rows of 80 cells compared, %d differ" % (name, rows, len(wrong)))
            if rows == 0:
                faults.append("%s: ansilove drew no rows" % name)
            faults += ["%s: %s" % (name, w) for w in wrong[:8]]
            if len(wrong) > 8:
                faults.append("%s: and %d cells more" % (name, len(wrong) - 8))
    finally:
        shutil.rmtree(work)
    for fault in faults:
        print("FAIL: " + fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
