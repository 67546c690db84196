#!/usr/bin/env python3
"""Checks a built stub: size, no local-header signature, imports, subsystem,
and the default configuration record in its resources.

Usage: check_stub.py --objdump OBJDUMP --config-header config_record.h \
         [--source-root ROOT] [--self-test] STUB.exe

Prints the stub's size; exits non-zero (after listing every failure) when
  - it is not marked for a random base (with base relocations) and NX, or a
    section is both writable and executable,
  - the file is 120000 bytes or larger (the archive walk only scans that far),
  - it holds the bytes 50 4B 03 04 anywhere (the walk would take them for the
    archive's first local header),
  - it imports a library other than kernel32, user32 and gdi32, or imports
    LoadLibraryA/W (every optional library goes through LoadSystemLibrary),
  - it is not a Windows GUI program,
  - resource type 50, name 1 is not exactly the 49 bytes of
    DEFAULT_CONFIG_RECORD_BYTES (language neutral),
  - dialog 1 (language 1033) differs in any style, position, id or class
    from the main dialog's design, or a text from its row of
    resources/texts.h,
  - string table IDs 0 to 15 differ from the texts of resources/texts.h,
  - cursor 108 is not one 32 x 32 monochrome image with its hot spot at (6, 0),
  - with --source-root: it holds the text of any SFX_BAD_DATA cause in the
    sources (the stub keeps only the plain status; the texts are for native
    builds).
"""
import argparse
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "resources"))
import texts_table  # noqa: E402

SIZE_LIMIT = 120000
SIGNATURE = b"PK\x03\x04"
ALLOWED_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll"}
FORBIDDEN_IMPORTS = {"LoadLibraryA", "LoadLibraryW"}


# The main dialog's design: caption, font, and the nine controls in order
# (class, id, x, y, width, height, whole style, the key of the text it shows
# or None). The texts themselves are the stub's texts of those keys.
DIALOG = {
    "style": 0x80C809C5, "exstyle": 0, "rect": (69, 75, 243, 92), "menu": 0, "class": 0, "caption": "caption",
    "font": (8, "MS Sans Serif"),
}
CONTROLS = [
    ("Static", -1, 7, 7, 166, 9, 0x50020080, "description"),
    ("Static", -1, 7, 21, 166, 9, 0x50020000, "folder-label"),
    ("Edit", 1005, 7, 31, 165, 13, 0x50810080, None),
    ("Button", 1006, 7, 51, 165, 8, 0x50030003, "overwrite-label"),
    ("Button", 1, 180, 7, 56, 14, 0x50030001, "extract-label"),
    ("Button", 2, 180, 24, 56, 14, 0x50010000, "cancel-label"),
    ("Button", 9, 180, 42, 56, 14, 0x50010000, "about-label"),
    ("Static", 1008, 29, 67, 185, 11, 0x50000181, None),
    ("Static", 1011, 0, 82, 243, 8, 0x50000181, "link"),
]
CLASS_ATOMS = {0x80: "Button", 0x81: "Edit", 0x82: "Static"}
LANG_EN_US = 1033


class Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def word(self):
        self.pos += 2
        return int.from_bytes(self.data[self.pos - 2:self.pos], "little")

    def short(self):
        value = self.word()
        return value - 0x10000 if value >= 0x8000 else value

    def dword(self):
        self.pos += 4
        return int.from_bytes(self.data[self.pos - 4:self.pos], "little")

    def text(self):
        chars = []
        while True:
            c = self.word()
            if c == 0:
                return "".join(chars)
            chars.append(chr(c))

    def text_or_ordinal(self):
        first = int.from_bytes(self.data[self.pos:self.pos + 2], "little")
        if first == 0xFFFF:
            self.pos += 2
            return self.word()
        return self.text()

    def align(self):
        self.pos = (self.pos + 3) & ~3


def check_dialog(template, dialog_texts):
    """Differences between a DLGTEMPLATE and the main dialog's design, whose
    texts `dialog_texts` gives by key."""
    problems = []
    r = Reader(template)
    got = {"style": r.dword(), "exstyle": r.dword()}
    count = r.word()
    got["rect"] = (r.short(), r.short(), r.short(), r.short())
    got["menu"] = r.text_or_ordinal() or 0
    got["class"] = r.text_or_ordinal() or 0
    got["caption"] = r.text()
    got["font"] = (r.word(), r.text()) if got["style"] & 0x40 else None
    for key, want in DIALOG.items():
        want = dialog_texts[want] if key == "caption" else want
        if got[key] != want:
            problems.append(f"dialog {key} is {got[key]!r}, expected {want!r}")
    if count != len(CONTROLS):
        return problems + [f"dialog has {count} controls, expected {len(CONTROLS)}"]
    for n, design in enumerate(CONTROLS):
        want = design[:-1] + (dialog_texts[design[-1]] if design[-1] else "",)
        r.align()
        style, exstyle = r.dword(), r.dword()
        x, y, cx, cy, ident = r.short(), r.short(), r.short(), r.short(), r.short()
        cls = r.text_or_ordinal()
        # Class names are case-insensitive; a template may also give an atom.
        cls = CLASS_ATOMS.get(cls, cls) if isinstance(cls, int) else cls.capitalize()
        title = r.text_or_ordinal()
        extra = r.word()  # creation data
        r.pos += extra
        item = (cls, ident, x, y, cx, cy, style, title)
        if item != want or exstyle != 0:
            problems.append(f"control {n + 1} is {item!r} (extended style {exstyle:#x}), expected {want!r}")
    return problems


def stub_texts():
    """The stub's own texts from resources/texts.h: ({dialog text key: text},
    {string id: text})."""
    rows = texts_table.rows()
    return ({row.key: row.stub for row in rows if row.kind != "MESSAGE"},
            {row.id: row.stub for row in rows if row.kind == "MESSAGE"})


def check_strings(block, expected):
    """Differences between string block 1 (IDs 0 to 15) and the expected texts."""
    problems = []
    r = Reader(block)
    for ident in range(16):
        length = r.word()
        text = block[r.pos:r.pos + 2 * length].decode("utf-16-le")
        r.pos += 2 * length
        want = expected.get(ident, "")
        if text != want:
            problems.append(f"string {ident} is {text!r}, expected {want!r}")
    return problems


def check_cursor(data):
    """Differences between cursor 108 and one 32 x 32 monochrome hand, hot spot (6, 0)."""
    language, group = pe_resource(data, 12, 108)
    if group is None:
        return ["cursor group 108 is missing"]
    r = Reader(group)
    reserved, kind, count = r.word(), r.word(), r.word()
    if (reserved, kind, count) != (0, 2, 1):
        return [f"cursor group 108 has type {kind} and {count} images, expected one cursor image"]
    width, height, planes, bits, _size, image_id = r.word(), r.word(), r.word(), r.word(), r.dword(), r.word()
    problems = []
    if (width, height, planes, bits) != (32, 64, 1, 1):
        problems.append(f"cursor 108 is {width}x{height // 2}, {bits} bit(s) per pixel; expected 32x32 monochrome")
    _, image = pe_resource(data, 1, image_id)
    if image is None:
        return problems + [f"cursor image {image_id} is missing"]
    r = Reader(image)
    hot_spot = (r.word(), r.word())
    header_size, bmp_width, bmp_height = r.dword(), r.dword(), r.dword()
    if hot_spot != (6, 0):
        problems.append(f"cursor 108 has its hot spot at {hot_spot}, expected (6, 0)")
    if (header_size, bmp_width, bmp_height) != (40, 32, 64):
        problems.append("cursor 108's image is not a 32 x 32 bitmap with its mask")
    return problems


def header_record(path):
    """The bytes of DEFAULT_CONFIG_RECORD_BYTES, read from the C header."""
    text = open(path).read()
    match = re.search(r"#define\s+DEFAULT_CONFIG_RECORD_BYTES((?:[^\n]*\\\n)*[^\n]*)", text)
    if not match:
        raise SystemExit(f"{path}: DEFAULT_CONFIG_RECORD_BYTES not found")
    body = match.group(1).replace("\\\n", " ")
    values = []
    for token in (t.strip() for t in body.split(",")):
        if re.fullmatch(r"'.'", token):
            values.append(ord(token[1]))
        elif token:
            values.append(int(token, 0))
    return bytes(values)


def pe_resource(data, type_id, name_id):
    """(language, raw bytes) of resource (type_id, name_id), or (None, None)."""
    pe = int.from_bytes(data[0x3C:0x40], "little")
    if data[pe:pe + 4] != b"PE\0\0":
        return None, None
    sections = int.from_bytes(data[pe + 6:pe + 8], "little")
    optional_size = int.from_bytes(data[pe + 20:pe + 22], "little")
    optional = pe + 24
    magic = int.from_bytes(data[optional:optional + 2], "little")
    directories = optional + (96 if magic == 0x10B else 112)
    rsrc_rva = int.from_bytes(data[directories + 16:directories + 20], "little")
    table = optional + optional_size

    def offset_of(rva):
        for i in range(sections):
            s = table + 40 * i
            va = int.from_bytes(data[s + 12:s + 16], "little")
            size = int.from_bytes(data[s + 8:s + 12], "little")
            raw = int.from_bytes(data[s + 20:s + 24], "little")
            if va <= rva < va + max(size, 1):
                return raw + rva - va
        return None

    base = offset_of(rsrc_rva)
    if base is None:
        return None, None

    def find(directory, ident):
        named = int.from_bytes(data[directory + 12:directory + 14], "little")
        ids = int.from_bytes(data[directory + 14:directory + 16], "little")
        for i in range(named + ids):
            e = directory + 16 + 8 * i
            entry_name = int.from_bytes(data[e:e + 4], "little")
            target = int.from_bytes(data[e + 4:e + 8], "little")
            if ident is None or entry_name == ident:
                return entry_name, target
        return None, None

    _, level = find(base, type_id)
    if level is None or not level & 0x80000000:
        return None, None
    _, level = find(base + (level & 0x7FFFFFFF), name_id)
    if level is None or not level & 0x80000000:
        return None, None
    language, leaf = find(base + (level & 0x7FFFFFFF), None)
    if leaf is None or leaf & 0x80000000:
        return None, None
    entry = base + leaf
    rva = int.from_bytes(data[entry:entry + 4], "little")
    size = int.from_bytes(data[entry + 4:entry + 8], "little")
    start = offset_of(rva)
    return (None, None) if start is None else (language, data[start:start + size])


def check_imports(dump):
    """Failures of the import and subsystem rules in an `objdump -p` listing."""
    failures = []
    dlls = {d.lower() for d in re.findall(r"DLL Name: (\S+)", dump)}
    if not dlls or not dlls <= ALLOWED_DLLS:
        failures.append(f"imports {sorted(dlls - ALLOWED_DLLS) or 'no library'}; only {sorted(ALLOWED_DLLS)} are allowed")
    functions = set(re.findall(r"^\s+[0-9a-fA-F]+\s+\d+\s+(\w+)\s*$", dump, re.M))
    if not functions:
        failures.append("no imported functions found in the objdump listing")
    for f in sorted(functions & FORBIDDEN_IMPORTS):
        failures.append(f"imports {f}: optional libraries must come from the system folder")
    if not re.search(r"Subsystem\s+00000002", dump):
        failures.append("not a Windows GUI program")
    return failures


def bad_data_causes(root):
    """The cause texts of every SFX_BAD_DATA in the product's sources."""
    causes = set()
    for folder in ("base", "inflate", "archive", "workflow", "ui", "stub"):
        for dirpath, _, files in os.walk(os.path.join(root, folder)):
            for file in files:
                if file.endswith((".cpp", ".h")):
                    with open(os.path.join(dirpath, file), encoding="utf-8") as f:
                        causes.update(re.findall(r'SFX_BAD_DATA\("([^"]+)"\)', f.read()))
    return sorted(causes)


def check_protection(data):
    """Failures of the protection rules: the loader may place the program
    anywhere (dynamic base, with base relocations) and keeps data from
    running (NX compatible), and no section is both writable and executable."""
    failures = []
    pe = int.from_bytes(data[0x3C:0x40], "little")
    if data[pe:pe + 4] != b"PE\0\0":
        return ["no PE header"]
    sections = int.from_bytes(data[pe + 6:pe + 8], "little")
    optional_size = int.from_bytes(data[pe + 20:pe + 22], "little")
    optional = pe + 24
    directories = optional + (96 if data[optional:optional + 2] == b"\x0b\x01" else 112)
    characteristics = int.from_bytes(data[optional + 70:optional + 72], "little")
    if characteristics & 0x40 == 0 or not int.from_bytes(data[directories + 40:directories + 48], "little"):
        failures.append("not placed at a random base (no dynamic base, or no base relocations)")
    if characteristics & 0x100 == 0:
        failures.append("not NX compatible")
    for i in range(sections):
        s = optional + optional_size + 40 * i
        flags = int.from_bytes(data[s + 36:s + 40], "little")
        if flags & 0x80000000 and flags & 0x20000000:
            name = data[s:s + 8].rstrip(b"\0").decode(errors="replace")
            failures.append(f"section {name} is writable and executable")
    return failures


def check_contents(data, record_bytes, texts, causes=()):
    """Failures of the size, signature and resource rules for a stub's bytes;
    `texts` are the stub's texts as stub_texts() gives them."""
    dialog_texts, strings = texts
    failures = check_protection(data)
    for cause in causes:
        if cause.encode() in data:
            failures.append(f"holds the bad-data cause \"{cause}\"")
    if len(data) >= SIZE_LIMIT:
        failures.append(f"{len(data)} bytes, must stay below {SIZE_LIMIT}")
    where = data.find(SIGNATURE)
    if where >= 0:
        failures.append(f"holds the local header signature 50 4B 03 04 at offset {where}")

    language, record = pe_resource(data, 50, 1)
    if record != record_bytes:
        failures.append("resource 50/1 is " + (record.hex(" ") if record is not None else "missing")
                        + ", expected " + record_bytes.hex(" "))
    elif language != 0:
        failures.append(f"resource 50/1 has language {language}, expected 0 (neutral)")

    language, template = pe_resource(data, 5, 1)
    if template is None:
        failures.append("dialog 1 is missing")
    else:
        if language != LANG_EN_US:
            failures.append(f"dialog 1 has language {language}, expected {LANG_EN_US}")
        failures += check_dialog(template, dialog_texts)

    _, block = pe_resource(data, 6, 1)
    if block is None:
        failures.append("string table IDs 0 to 15 are missing")
    else:
        failures += check_strings(block, strings)
    return failures + check_cursor(data)


def replace_once(data, old, new):
    assert data.count(old) == 1, old
    return data.replace(old, new)


def self_test(data, record_bytes, texts, causes):
    """Doctors copies of a good stub and confirms each fault is caught."""
    utf16 = lambda t: t.encode("utf-16-le")
    faults = [
        ("an appended local header signature", data + SIGNATURE, "signature"),
        ("a file of 120000 bytes", data + bytes(SIZE_LIMIT - len(data)), "must stay below"),
        ("a changed configuration byte", replace_once(data, record_bytes, record_bytes[:-1] + b"\x01"), "resource 50/1"),
        ("a changed dialog style", replace_once(data, (0x80C809C5).to_bytes(4, "little"),
                                                  (0x80C809C5 | 0x10000000).to_bytes(4, "little")), "dialog style"),
        ("a changed button text", replace_once(data, utf16("Cancel\0"), utf16("Cancal\0")), "control 6"),
        ("a changed message text", replace_once(data, utf16(texts[1][4]), utf16(texts[1][4].upper())), "string 4"),
        *([("a bad-data cause compiled in", data + causes[0].encode() + b"\0", "bad-data cause")] if causes else []),
        ("a moved hot spot", replace_once(data, bytes.fromhex("0600 0000 28000000 20000000 40000000"),
                                          bytes.fromhex("0700 0000 28000000 20000000 40000000")), "hot spot"),
    ]
    pe = int.from_bytes(data[0x3C:0x40], "little")
    dll_flags = pe + 24 + 70
    first_section_flags = pe + 24 + int.from_bytes(data[pe + 20:pe + 22], "little") + 36

    def or_dword(offset, bits):
        value = int.from_bytes(data[offset:offset + 4], "little") | bits
        return data[:offset] + value.to_bytes(4, "little") + data[offset + 4:]

    def clear_word(offset, bits):
        value = int.from_bytes(data[offset:offset + 2], "little") & ~bits
        return data[:offset] + value.to_bytes(2, "little") + data[offset + 2:]

    faults += [
        ("no NX compatibility", clear_word(dll_flags, 0x100), "NX"),
        ("no dynamic base", clear_word(dll_flags, 0x40), "random base"),
        ("writable code", or_dword(first_section_flags, 0xA0000000), "writable and executable"),
    ]
    missed = 0
    for what, doctored, expect in faults:
        failures = check_contents(doctored, record_bytes, texts, causes)
        caught = any(expect in f for f in failures)
        print(f"self-test: {what}: {'caught' if caught else 'MISSED'}")
        missed += not caught
    listing = "\tDLL Name: KERNEL32.dll\n\t  4a4\t  123  GetProcAddress\nSubsystem\t\t00000002\t(Windows GUI)\n"
    for what, dump, expect in [
        ("an import from shell32", listing + "\tDLL Name: SHELL32.dll\n", "only"),
        ("an import of LoadLibraryA", listing + "\t  4a8\t  456  LoadLibraryA\n", "LoadLibraryA"),
        ("a console program", listing.replace("00000002", "00000003"), "GUI"),
    ]:
        caught = check_imports(listing) == [] and any(expect in f for f in check_imports(dump))
        print(f"self-test: {what}: {'caught' if caught else 'MISSED'}")
        missed += not caught
    return missed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--config-header", required=True)
    parser.add_argument("--self-test", action="store_true",
                        help="also confirm, on doctored copies, that every content check catches its fault")
    parser.add_argument("--source-root", help="the sources, whose SFX_BAD_DATA texts must not be in the stub")
    parser.add_argument("stub")
    args = parser.parse_args()

    data = open(args.stub, "rb").read()
    name = os.path.basename(args.stub)
    record_bytes = header_record(args.config_header)
    texts = stub_texts()
    dump = subprocess.run([args.objdump, "-p", args.stub], check=True, capture_output=True, text=True).stdout

    print(f"{name}: {len(data)} bytes (limit {SIZE_LIMIT})")
    dlls = sorted(set(re.findall(r"DLL Name: (\S+)", dump)))
    print(f"{name}: imports {', '.join(dlls) or 'nothing'}")
    causes = bad_data_causes(args.source_root) if args.source_root else []
    failures = []
    if args.source_root and not causes:
        failures.append(f"no SFX_BAD_DATA cause found under {args.source_root}")
    if len(record_bytes) != 49:
        failures.append(f"DEFAULT_CONFIG_RECORD_BYTES has {len(record_bytes)} bytes, not 49")
    failures += check_imports(dump) + check_contents(data, record_bytes, texts, causes)
    for f in failures:
        print(f"{name}: FAIL: {f}")
    if not failures:
        print(f"{name}: all checks passed")
    if args.self_test and not failures and self_test(data, record_bytes, texts, causes):
        failures.append("self-test")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
