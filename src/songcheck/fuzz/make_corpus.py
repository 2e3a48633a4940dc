#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_songcheck: a few small song images, valid
and broken. Run from anywhere: python3 make_corpus.py [DIR] (default: corpus/
next to this script)."""
import os
import struct
import sys

SILENT = bytes.fromhex("003f00f000003f00f00001")


def note(note, octave, instrument, effect=0, parameter=0):
    w = effect | instrument << 4 | octave << 9 | note << 12
    return bytes([parameter]) + struct.pack("<H", w)


def run(rows):
    return bytes([0x80 | rows])


def image(order, patterns, tracks, names=None, song_length=None, track_count=None,
          order_tail=b""):
    out = bytearray(48)
    names = names or {}
    for n in range(1, 27):
        name = names.get(n, b"").replace(b" ", b"\xff")
        out += name.ljust(23, b"\xff") + SILENT
    out.append(len(order) if song_length is None else song_length)
    out.append(len(patterns) - 1)
    out += (bytes(order) + order_tail).ljust(138, b"\0")
    for p in patterns:
        out += struct.pack("<9H", *p)
    out += struct.pack("<H", len(tracks) if track_count is None else track_count)
    for number, events in tracks:
        out += struct.pack("<H", number) + events
    return bytes(out)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "corpus")
    os.makedirs(target, exist_ok=True)

    lead = (note(1, 4, 1, 7, 6) + run(15) + note(5, 4, 1) + run(15) +
            note(8, 4, 2, 4, 48) + run(15) + note(0, 0, 0, 4, 0) + run(15))
    bass = note(1, 2, 2, 9, 99) + run(31) + note(8, 2, 2, 0, 0x37) + run(31)
    ending = run(63) + note(10, 3, 0, 6, 0)
    small = image([0, 1, 0], [[0] + [1] * 8, [2, 0, 3] + [1] * 6],
                  [(0, lead), (1, run(64)), (2, ending), (3, bass)],
                  names={1: b"Pluck", 2: b"Soft Bass", 3: b"Caf\x82"})

    # Tracks out of order, an unnamed track, runs split, numbers up to 575,
    # the last position breaking to row 5 into a pattern that exists.
    split = run(1) * 10 + note(12, 7, 26, 8, 127) + run(53)
    brk = run(10) + note(0, 0, 0, 6, 5) + run(53)
    odd = image([0, 1], [[575] * 9, [575, 300] + [575] * 7],
                [(575, split), (42, run(64)), (300, brk)], order_tail=b"\x01")

    minimal = image([0], [[0] * 9], [(0, run(64))])

    files = {
        "valid-minimal": minimal,
        "valid-small": small,
        "valid-odd-layout": odd,
        "broken-truncated-track": small[:-3],
        "broken-trailing-bytes": minimal + b"\x00\x00\x00",
        "broken-events": image([0], [[0] * 9],
                               [(0, run(0) + note(13, 0, 27, 4, 64) + run(63))]),
        "broken-track-count": image([0, 5], [[0] * 9], [(0, run(65))], track_count=3,
                                    song_length=139),
        "broken-header": small[:0x3b0],
    }
    for name, data in files.items():
        with open(os.path.join(target, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
