#!/usr/bin/env python3
"""Tightens the i686 stub after the link, in place:

- the one section that holds the import tables, the read-only data and the
  code (stub_i686.ld links them into one, named .idata and beginning with
  the import descriptors, so that the linker points the import directory at
  it) becomes the read-only code section .text: the loader makes the import
  address table writable while it binds it, as it does for programs whose
  import address table lies in .rdata or .text. The import directory's size
  becomes that of the descriptors, and the header's code fields name the
  section;
- the DOS program (the linker's 64 bytes that print "This program cannot be
  run in DOS mode") goes: the PE header follows the 64-byte DOS header, and
  when the headers then fit in fewer file-alignment units, every section's
  data moves down by the difference.

Nothing else changes: addresses in memory, the code and the data stay as
linked. Refuses (exit 1) any image it does not expect to see.
"""
import struct
import sys

IMAGE_SCN_CODE = 0x00000020
IMAGE_SCN_MEM_EXECUTE = 0x20000000
IMAGE_SCN_MEM_READ = 0x40000000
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
    entry = u32(data, opt + 16)
    import_rva = u32(data, opt + 96 + 8)
    merged = False
    for i in range(count):
        s = table + 40 * i
        if out[s:s + 8].rstrip(b"\0") != b".idata":
            continue
        virtual_size, rva, raw_size, raw_pointer = struct.unpack_from("<IIII", out, s + 8)
        if not (rva <= entry < rva + virtual_size and import_rva == rva):
            raise ValueError(".idata does not begin with the import descriptors and hold the entry point")
        out[s:s + 8] = b".text\0\0\0"
        struct.pack_into("<I", out, s + 36, IMAGE_SCN_CODE | IMAGE_SCN_MEM_EXECUTE | IMAGE_SCN_MEM_READ)
        # The descriptors, up to and with the one of zeros that ends them.
        at = raw_pointer
        while any(out[at:at + 20]):
            at += 20
            if at + 20 > raw_pointer + raw_size:
                raise ValueError("import descriptors without their end")
        struct.pack_into("<I", out, opt + 96 + 12, at + 20 - raw_pointer)
        struct.pack_into("<I", out, opt + 4, raw_size)  # SizeOfCode
        struct.pack_into("<I", out, opt + 8, u32(out, opt + 8) - raw_size)  # SizeOfInitializedData
        struct.pack_into("<I", out, opt + 20, rva)  # BaseOfCode
        struct.pack_into("<I", out, opt + 24, rva + -(-virtual_size // u32(data, opt + 32)) * u32(data, opt + 32))
        merged = True
    if not merged:
        raise ValueError("no .idata section")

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
