#!/usr/bin/env python3
"""Tightens the i686 stub after the link, in place:

- the section that holds the import tables and the read-only data (stub.ld
  links them into one, named .idata so that the linker fills in the import
  directory) becomes read-only and is named .rdata: the loader makes the
  import address table writable while it binds it, as it does for
  programs whose import address table lies in .rdata;
- the DOS program (the linker's 64 bytes that print "This program cannot be
  run in DOS mode") goes: the PE header follows the 64-byte DOS header, and
  when the headers then fit in fewer file-alignment units, every section's
  data moves down by the difference.

Nothing else changes: addresses in memory, the code and the data stay as
linked. Refuses (exit 1) any image it does not expect to see.
"""
import struct
import sys

IMAGE_SCN_MEM_WRITE = 0x80000000
DOS_HEADER_SIZE = 0x40


def u16(b, o):
    return struct.unpack_from("<H", b, o)[0]


def u32(b, o):
    return struct.unpack_from("<I", b, o)[0]


def checksum(data, field):
    """The image checksum: 16-bit sums with end-around carry, the field itself as 0, plus the length."""
    padded = bytes(data[:field]) + bytes(4) + bytes(data[field + 4:]) + bytes(len(data) % 2)
    total = 0
    for (word,) in struct.iter_unpack("<H", padded):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    return (total & 0xFFFF) + len(data)


def tighten(data):
    if data[:2] != b"MZ":
        raise ValueError("no MZ header")
    pe = u32(data, 0x3C)
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("no PE header")
    count = u16(data, pe + 6)
    optional_size = u16(data, pe + 20)
    opt = pe + 24
    if u16(data, opt) != 0x10B:
        raise ValueError("not a PE32 image")
    file_alignment = u32(data, opt + 36)
    headers_size = u32(data, opt + 60)
    had_checksum = u32(data, opt + 64) != 0
    table = opt + optional_size
    # No data directory may point into the file by offset (certificates, debug data).
    for d in (4, 6):
        if u32(data, opt + 96 + 8 * d) or u32(data, opt + 96 + 8 * d + 4):
            raise ValueError(f"data directory {d} is in use")

    out = bytearray(data)
    for i in range(count):
        s = table + 40 * i
        if out[s:s + 8].rstrip(b"\0") == b".idata":
            out[s:s + 8] = b".rdata\0\0"
            flags = u32(out, s + 36) & ~IMAGE_SCN_MEM_WRITE
            struct.pack_into("<I", out, s + 36, flags)

    header_bytes = bytes(out[pe:table + 40 * count])
    new_pe = DOS_HEADER_SIZE
    new_headers_size = -(-(new_pe + len(header_bytes)) // file_alignment) * file_alignment
    if pe < new_pe or new_headers_size > headers_size:
        raise ValueError("unexpected header layout")
    delta = headers_size - new_headers_size

    result = bytearray(out[:DOS_HEADER_SIZE])
    struct.pack_into("<I", result, 0x3C, new_pe)
    result += header_bytes
    result += bytes(new_headers_size - len(result))
    new_opt = new_pe + 24
    new_table = new_opt + optional_size
    struct.pack_into("<I", result, new_opt + 60, new_headers_size)
    end = headers_size
    for i in range(count):
        s = new_table + 40 * i
        raw_size, raw_pointer = u32(result, s + 16), u32(result, s + 20)
        if not raw_size:
            continue
        if raw_pointer != end:
            raise ValueError("sections' data not back to back behind the headers")
        end = raw_pointer + raw_size
        struct.pack_into("<I", result, s + 20, raw_pointer - delta)
    if end != len(data):
        raise ValueError("data behind the last section")
    result += out[headers_size:]
    if had_checksum:
        struct.pack_into("<I", result, new_opt + 64, checksum(result, new_opt + 64))
    return bytes(result)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: tighten_image.py STUB.exe")
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    try:
        tightened = tighten(data)
    except ValueError as e:
        sys.exit(f"{sys.argv[1]}: {e}")
    with open(sys.argv[1], "wb") as f:
        f.write(tightened)


if __name__ == "__main__":
    main()
