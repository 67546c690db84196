#!/usr/bin/env python3
"""Prints the advance widths of characters 0x20-0xFF of the 8-point face of
an MS Sans Serif font file (sserife.fon: a 16-bit executable whose RT_FONT
resources are Windows 3 font files), as the table in packer/dialog_fit.cpp.

    apt-get download fonts-wine && dpkg -x fonts-wine_*.deb fonts
    python3 packer/tools/font_widths.py fonts/usr/share/wine/fonts/sserife.fon
"""
import struct
import sys

# The 16-bit (NE) executable: where its header stands (the DOS header's
# e_lfanew), and its resource table's offset within that header.
NEW_HEADER_OFFSET_FIELD = 0x3C
NE_RESOURCE_TABLE_FIELD = 0x24
# The resource table: an alignment shift, then per type an 8-byte record
# (type, count, reserved) followed by 12-byte resource records (offset in
# alignment units first); a type of 0 ends it.
TYPE_RECORD_SIZE = 8
RESOURCE_RECORD_SIZE = 12
RT_FONT = 0x8008  # an integer type: the high bit set
# A Windows font file (FNT): version, point size, first and last character,
# and the character table, whose entries are 4 bytes (version 2) or 6 bytes
# (version 3) long, the width first.
FNT_VERSION_FIELD = 0x00
FNT_POINTS_FIELD = 0x44
FNT_FIRST_CHAR_FIELD = 0x5F
FNT_LAST_CHAR_FIELD = 0x60
FNT_VERSION_3 = 0x300
FNT_CHAR_TABLE_2, FNT_CHAR_ENTRY_2 = 0x76, 4
FNT_CHAR_TABLE_3, FNT_CHAR_ENTRY_3 = 0x94, 6


def widths(path, points=8):
    data = open(path, "rb").read()
    ne = struct.unpack_from("<I", data, NEW_HEADER_OFFSET_FIELD)[0]
    if data[ne:ne + 2] != b"NE":
        raise SystemExit(f"{path}: not a 16-bit executable")
    table = ne + struct.unpack_from("<H", data, ne + NE_RESOURCE_TABLE_FIELD)[0]
    shift = struct.unpack_from("<H", data, table)[0]
    position = table + 2
    while True:
        kind, count = struct.unpack_from("<HH", data, position)
        position += TYPE_RECORD_SIZE
        if kind == 0:
            break
        for _ in range(count):
            offset = struct.unpack_from("<H", data, position)[0] << shift
            position += RESOURCE_RECORD_SIZE
            if kind != RT_FONT:
                continue
            font = data[offset:]
            if struct.unpack_from("<H", font, FNT_POINTS_FIELD)[0] != points:
                continue
            first, last = font[FNT_FIRST_CHAR_FIELD], font[FNT_LAST_CHAR_FIELD]
            if struct.unpack_from("<H", font, FNT_VERSION_FIELD)[0] >= FNT_VERSION_3:
                start, step = FNT_CHAR_TABLE_3, FNT_CHAR_ENTRY_3
            else:
                start, step = FNT_CHAR_TABLE_2, FNT_CHAR_ENTRY_2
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
