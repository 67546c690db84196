#!/usr/bin/env python3
"""Draws the link's hand cursor (resource 108) and writes it as a .cur file.

A 32 x 32 monochrome cursor with one image; the hot spot (6, 0) is the tip of
the index finger.
Usage: make_cursor.py OUTPUT.cur      writes the cursor
       make_cursor.py --check FILE    fails unless FILE is exactly this drawing
Legend: '#' black, 'o' white, '.' transparent.
"""
import struct
import sys

HOT_SPOT = (6, 0)

ART = [
    "......##",
    ".....#oo#",
    ".....#oo#",
    ".....#oo#",
    ".....#oo###",
    ".....#oo#oo###",
    ".....#oo#oo#oo###",
    ".....#oo#oo#oo#oo#",
    ".....#oo#oo#oo#oo#",
    ".##..#oo#oo#oo#oo#",
    "#oo#.#oooooooooooo#",
    "#ooo##oooooooooooo#",
    ".#oo#ooooooooooooo#",
    ".#ooooooooooooooooo#",
    "..#oooooooooooooooo#",
    "..#ooooooooooooooo#",
    "...#oooooooooooooo#",
    "...#ooooooooooooo#",
    "....#oooooooooooo#",
    "....#ooooooooooo#",
    ".....#oooooooooo#",
    ".....#oooooooooo#",
    ".....############",
    ".....#oooooooooo#",
    ".....############",
]

SIZE = 32


def pixel(x, y):
    row = ART[y] if y < len(ART) else ""
    return row[x] if x < len(row) else "."


def masks():
    """XOR (colour) and AND (transparency) masks, rows bottom-up, 4 bytes each."""
    xor_rows, and_rows = [], []
    for y in reversed(range(SIZE)):
        xor_bits = and_bits = 0
        for x in range(SIZE):
            p = pixel(x, y)
            bit = 1 << (31 - x)
            if p == ".":
                and_bits |= bit  # screen shows through
            elif p == "o":
                xor_bits |= bit  # white
            # '#': both 0, black
        xor_rows.append(struct.pack(">I", xor_bits))
        and_rows.append(struct.pack(">I", and_bits))
    return b"".join(xor_rows), b"".join(and_rows)


def cursor_file():
    xor_mask, and_mask = masks()
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 1, 0, 0, 0, 0, 2, 0)
    palette = struct.pack("<II", 0x00000000, 0x00FFFFFF)
    image = header + palette + xor_mask + and_mask
    directory = struct.pack("<HHH", 0, 2, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 2, 0, HOT_SPOT[0], HOT_SPOT[1], len(image), 6 + 16)
    return directory + entry + image


def main():
    for row in ART:
        assert len(row) <= SIZE and set(row) <= set(".#o"), row
    assert pixel(*HOT_SPOT) == "#", "the hot spot must be on the fingertip"
    if sys.argv[1] == "--check":
        if open(sys.argv[2], "rb").read() != cursor_file():
            sys.exit(f"{sys.argv[2]} differs from the drawing in {sys.argv[0]}; regenerate it")
        print(f"{sys.argv[2]} matches the drawing")
        return
    with open(sys.argv[1], "wb") as out:
        out.write(cursor_file())


if __name__ == "__main__":
    main()
