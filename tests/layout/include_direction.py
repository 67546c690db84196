#!/usr/bin/env python3
"""The folders of the product include one another in one direction only.

Every quoted #include of every source, header and resource script in the
product folders is resolved to the folder it names; an include that points to
a folder on the same level or above its own fails the check. The order, lowest
first (a folder may include its own files and any folder below it):

    resources   the resource script's headers: ids, texts, the default record
    platform    the Win32 headers, or the portable layer in their place
    base        status, messages, memory, shared values, path and text helpers
    inflate     the deflate decoder
    archive     finding and walking the appended archive
    workflow    configuration record, temporary folders, the Extract sequence
    ui          the progress state, the view of the walk, the dialog and its controls
    stub, packer  the two programs on top: the stub executables and sfxpack

Usage: include_direction.py [--self-test] ROOT
"""
import os
import re
import sys
import tempfile

LAYERS = [
    ("resources",),
    ("platform",),
    ("base",),
    ("inflate",),
    ("archive",),
    ("workflow",),
    ("ui",),
    ("stub", "packer"),
]
RANK = {folder: level for level, names in enumerate(LAYERS) for folder in names}
SUFFIXES = (".c", ".cpp", ".h", ".rc")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def folder_of(root, including_file, name):
    """The product folder an include names: relative to the including file if
    such a file exists there, else relative to the top folder."""
    beside = os.path.normpath(os.path.join(os.path.dirname(including_file), name))
    target = beside if os.path.exists(beside) else os.path.normpath(os.path.join(root, name))
    rel = os.path.relpath(target, root)
    return rel.split(os.sep)[0]


def check(root):
    """Every upward, sideways or unknown edge, as readable lines."""
    faults = []
    for folder in sorted(RANK):
        for dirpath, _, files in os.walk(os.path.join(root, folder)):
            for file in sorted(files):
                if not file.endswith(SUFFIXES):
                    continue
                path = os.path.join(dirpath, file)
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for name in INCLUDE.findall(text):
                    target = folder_of(root, path, name)
                    shown = os.path.relpath(path, root)
                    if target == folder:
                        continue
                    if target not in RANK:
                        faults.append(f"{shown}: \"{name}\" names no product folder")
                    elif RANK[target] >= RANK[folder]:
                        faults.append(f"{shown}: \"{name}\" points up ({folder} -> {target})")
    return faults


def self_test():
    """The check finds each kind of fault in a small tree, and passes a sound one."""
    cases = [
        # (file, its text, expected fault or None)
        ("inflate/a.cpp", '#include "base/status.h"\n#include "inflate/a.h"\n', None),
        ("platform/portable/n.cpp", '#include "n.h"\n#include "resources/t.h"\n', None),
        ("packer/p.cpp", '#include "archive/x.h"\n#include "platform/portable/n.h"\n', None),
        ("resources/r.rc", '#include "resources/t.h"\n', None),
        ("inflate/b.cpp", '#include "ui/progress.h"\n', "points up (inflate -> ui)"),
        ("base/s.cpp", '  #  include "workflow/w.h"\n', "points up (base -> workflow)"),
        ("archive/c.h", '#include "packer/bytes.h"\n', "points up (archive -> packer)"),
        ("stub/m.cpp", '#include "packer/p.h"\n', "points up (stub -> packer)"),
        ("resources/d.h", '#include "platform/win32.h"\n', "points up (resources -> platform)"),
        ("ui/d.cpp", '#include "tests/unit/x.h"\n', "names no product folder"),
    ]
    failures = 0
    for file, text, expected in cases:
        with tempfile.TemporaryDirectory() as root:
            for path, body in [(file, text), ("platform/portable/n.h", ""), ("inflate/a.h", "")]:
                full = os.path.join(root, path)
                os.makedirs(os.path.dirname(full), exist_ok=True)
                with open(full, "w") as f:
                    f.write(body)
            faults = check(root)
            ok = (not faults) if expected is None else (len(faults) == 1 and expected in faults[0])
            if not ok:
                failures += 1
                print(f"self-test: {file}: expected {expected or 'no fault'}, got {faults}")
    return failures == 0


def main(argv):
    args = [a for a in argv if a != "--self-test"]
    if len(args) != 1:
        print(__doc__.strip().splitlines()[-1])
        return 2
    if "--self-test" in argv and not self_test():
        return 1
    faults = check(args[0])
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) against the folder order")
        return 1
    print("every include points down the folder order")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
