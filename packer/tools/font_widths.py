#!/usr/bin/env python3
"""Prints the advance widths of characters 0x20-0xFF of the 8-point face of
an MS Sans Serif font file (sserife.fon: a 16-bit executable whose RT_FONT
resources are Windows 3 font files), as the table in packer/dialog_fit.cpp.

    apt-get download fonts-wine && dpkg -x fonts-wine_*.deb fonts
    python3 packer/tools/font_widths.py fonts/usr/share/wine/fonts/sserife.fon
"""
import struct
import sys


def widths(path, points=8):
    data = open(path, "rb").read()
    ne = struct.unpack_from("<I", data, 0x3C)[0]
    if data[ne:ne + 2] != b"NE":
        raise SystemExit(f"{path}: not a 16-bit executable")
    table = ne + struct.unpack_from("<H", data, ne + 0x24)[0]
    shift = struct.unpack_from("<H", data, table)[0]
    position = table + 2
    while True:
        kind, count = struct.unpack_from("<HH", data, position)
        position += 8
        if kind == 0:
            break
        for _ in range(count):
            offset = struct.unpack_from("<H", data, position)[0] << shift
            position += 12
            if kind != 0x8008:  # RT_FONT
                continue
            font = data[offset:]
            if struct.unpack_from("<H", font, 0x44)[0] != points:
                continue
            first, last = font[0x5F], font[0x60]
            step = 6 if struct.unpack_from("<H", font, 0)[0] >= 0x300 else 4
            start = 0x94 if step == 6 else 0x76
            return {c: struct.unpack_from("<H", font, start + step * (c - first))[0] for c in range(first, last + 1)}
    raise SystemExit(f"{path}: no {points}-point face")


def main():
    w = widths(sys.argv[1])
    values = [w.get(c, 0) for c in range(0x20, 0x100)]
    for i in range(0, len(values), 16):
        print("    " + ", ".join("%2d" % v for v in values[i:i + 16]) + ",  // %02X" % (0x20 + i))
    letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
    print("average character width:", (sum(w[ord(c)] for c in letters) // 26 + 1) // 2)


if __name__ == "__main__":
    main()
