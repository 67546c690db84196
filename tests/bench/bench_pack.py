#!/usr/bin/env python3
"""sfxpack at each level asked for against `zip -9 -r`, `7z a -tzip -mx=9`
and `advzip -z -4` (zopfli, over a stored zip made by `zip -0`) on the same
folders: package size and packing time (medians of several runs, as
ratios), peak memory on the many-file corpora and while packing a folder
with a 1 GiB file. Prints figures; it neither passes nor fails. Each round
runs every tool once, one after the other, so machine load hits them alike.

  python3 tests/bench/bench_pack.py --sfxpack build/native/sfxpack \\
      --stub build/win32/sfxstub.exe [--levels 6,12] [--runs 3] [--runs-slow 1]
      [--work /tmp/bench-pack] [--skip-big] [--big-7z]

Corpora, built once in --work from files on this machine:
  doc    a copy of /usr/share/doc with links resolved (links are refused)
  mixed  about 100 MB: a third text (/usr/share, /usr/include), a third
         binaries (/usr/lib), a third already compressed (.gz files)
  big    one 1 GiB file made of the mixed corpus repeated (peak memory)
Sizes compare the archive part: the package minus its stub part.
Needs GNU time (/usr/bin/time, Debian package "time").
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

def measure(command, cwd=None):
    """(seconds, peak resident KiB) of one run of the command, by GNU time
    (a Python wrapper would count its own memory: a forked child starts with
    the parent's pages)."""
    report = os.path.join(tempfile.gettempdir(), "bench-pack-time.%d" % os.getpid())
    subprocess.run(["/usr/bin/time", "-o", report, "-f", "%x %e %M"] + command, cwd=cwd,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(report) as f:
        code, seconds, peak = f.read().split()[-3:]
    os.remove(report)
    if code != "0":
        raise RuntimeError("failed: " + " ".join(command))
    return float(seconds), int(peak)


def windows_name(rel):
    """Whether every component is a name Windows can create (sfxpack refuses others)."""
    devices = {"CON", "PRN", "AUX", "NUL"} | {p + str(d) for p in ("COM", "LPT") for d in range(1, 10)}
    for part in rel.split(os.sep):
        if part in (".",):
            continue
        if any(c in part for c in '<>:"|?*\\') or part.endswith((".", " ")):
            return False
        if part.split(".")[0].upper().rstrip() in devices:
            return False
    return True


def copy_tree(source, target):
    """Copies with links resolved, leaving out names Windows cannot hold and
    the second of two names that differ only in case."""
    seen = set()
    for folder, dirs, files in os.walk(source, followlinks=True):
        rel = os.path.relpath(folder, source)
        keep = []
        for d in sorted(dirs):
            key = os.path.normpath(os.path.join(rel, d)).lower()
            if windows_name(d) and key not in seen:
                seen.add(key)
                keep.append(d)
        dirs[:] = keep
        os.makedirs(os.path.join(target, rel), exist_ok=True)
        for name in sorted(files):
            path = os.path.join(folder, name)
            key = os.path.normpath(os.path.join(rel, name)).lower()
            if os.path.isfile(path) and windows_name(name) and key not in seen:  # skips broken links
                seen.add(key)
                shutil.copyfile(path, os.path.join(target, rel, name))


def pick(roots, predicate, budget):
    chosen, total = [], 0
    for root in roots:
        for folder, dirs, files in os.walk(root):
            dirs.sort()
            for name in sorted(files):
                path = os.path.join(folder, name)
                if os.path.islink(path) or not os.path.isfile(path) or not predicate(name):
                    continue
                size = os.path.getsize(path)
                if size == 0 or size > 8 << 20:
                    continue
                chosen.append(path)
                total += size
                if total >= budget:
                    return chosen
    return chosen


def build_corpora(work):
    doc = os.path.join(work, "doc")
    if not os.path.isdir(doc):
        copy_tree("/usr/share/doc", doc + ".part")
        os.rename(doc + ".part", doc)
    mixed = os.path.join(work, "mixed")
    if not os.path.isdir(mixed):
        part = mixed + ".part"
        shutil.rmtree(part, ignore_errors=True)
        third = 34 << 20
        groups = {
            "text": pick(["/usr/include", "/usr/share/perl", "/usr/share/X11", "/usr/share/man"],
                         lambda n: not n.endswith((".gz", ".xz", ".bz2")), third),
            "binaries": pick(["/usr/lib/x86_64-linux-gnu", "/usr/bin"], lambda n: True, third),
            "compressed": pick(["/usr/share/doc", "/usr/share/man"], lambda n: n.endswith(".gz"), third),
        }
        for group, files in groups.items():
            for i, path in enumerate(files):
                target = os.path.join(part, group, "%05d-%s" % (i, os.path.basename(path)))
                os.makedirs(os.path.dirname(target), exist_ok=True)
                shutil.copyfile(path, target)
        os.rename(part, mixed)
    big = os.path.join(work, "big")
    if not os.path.isdir(big):
        os.makedirs(big + ".part", exist_ok=True)
        pieces = [os.path.join(f, n) for f, _, ns in os.walk(mixed) for n in sorted(ns)]
        written = 0
        with open(os.path.join(big + ".part", "one-gib.bin"), "wb") as out:
            while written < 1 << 30:
                for path in pieces:
                    with open(path, "rb") as f:
                        data = f.read()[: (1 << 30) - written]
                    out.write(data)
                    written += len(data)
                    if written >= 1 << 30:
                        break
        os.rename(big + ".part", big)
    return {"doc": doc, "mixed": mixed, "big": big}


def tools(sfxpack, stub, folder, out, levels=(6,)):
    found = {}
    for level in levels:
        found["sfxpack -%d" % level] = ([sfxpack, "-q", "--stub", stub, "--level", str(level), folder, "-o",
                                         out + ".%d.exe" % level], out + ".%d.exe" % level, None)
    found["zip -9"] = (["zip", "-q", "-9", "-r", out + ".zip", "."], out + ".zip", folder)
    found["7z -mx=9"] = (["7z", "a", "-tzip", "-mx=9", out + ".7z.zip", "."], out + ".7z.zip", folder)
    if shutil.which("advzip"):
        found["advzip -4"] = (["sh", "-c", 'zip -q -0 -r "$1" . && advzip -q -z -4 "$1"', "sh", out + ".adv.zip"],
                              out + ".adv.zip", folder)
    return found


def slow(name):
    """7-Zip's deflate at -mx=9 and zopfli take minutes per corpus."""
    return name.startswith(("7z", "advzip"))


def folder_size(folder):
    return sum(os.path.getsize(os.path.join(f, n)) for f, _, ns in os.walk(folder) for n in ns)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sfxpack", required=True)
    parser.add_argument("--stub", required=True)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--levels", default="6,12", help="sfxpack's levels to measure, comma-separated")
    parser.add_argument("--runs-slow", "--runs-7z", type=int, default=1,
                        help="runs of 7-Zip at -mx=9 (about 0.3 MB/s here) and advzip -4 (zopfli): one by default, "
                             "0 for none")
    parser.add_argument("--big-7z", action="store_true", help="also 7-Zip and advzip on the 1 GiB file (hours)")
    parser.add_argument("--work", default="/tmp/bench-pack")
    parser.add_argument("--skip-big", action="store_true")
    args = parser.parse_args()
    sfxpack, stub = os.path.abspath(args.sfxpack), os.path.abspath(args.stub)
    os.makedirs(args.work, exist_ok=True)
    corpora = build_corpora(args.work)
    out_dir = os.path.join(args.work, "out")
    os.makedirs(out_dir, exist_ok=True)
    stub_part = None

    levels = [int(v) for v in args.levels.split(",")]
    print("corpus   input MB  tool          archive bytes   time s (median)  size/zip-9  time/zip-9  peak RSS MiB")
    print("(runs: sfxpack and zip %d each, 7z and advzip %d)" % (args.runs, args.runs_slow))
    for corpus in ("doc", "mixed"):
        folder = corpora[corpus]
        results = {}
        commands = tools(sfxpack, stub, folder, os.path.join(out_dir, corpus), levels)
        if args.runs_slow == 0:
            commands = {name: c for name, c in commands.items() if not slow(name)}
        times = {name: [] for name in commands}
        peaks = {name: 0 for name in commands}
        for run in range(max(args.runs, args.runs_slow)):
            for name, (command, output, cwd) in commands.items():
                if run >= (args.runs_slow if slow(name) else args.runs):
                    continue
                if os.path.exists(output):
                    os.remove(output)
                seconds, peak = measure(command, cwd)
                times[name].append(seconds)
                peaks[name] = max(peaks[name], peak)
        for name, (command, output, cwd) in commands.items():
            size = os.path.getsize(output)
            if name.startswith("sfxpack"):
                listing = subprocess.run([sfxpack, "list", output], capture_output=True, text=True).stdout
                stub_part = int(listing.split("archive at ")[1].split(",")[0])
                size -= stub_part
            results[name] = (size, statistics.median(times[name]), peaks[name])
        base_size, base_time, _ = results["zip -9"]
        for name, (size, seconds, peak) in results.items():
            print("%-8s %8.1f  %-12s %14d   %10.2f       %8.4f    %8.2f  %12.1f" % (
                corpus, folder_size(folder) / 1e6, name, size, seconds, size / base_size, seconds / base_time,
                peak / 1024))
    print("(sfxpack's package also holds its stub part of %d bytes, not counted above)" % (stub_part or 0))

    if not args.skip_big:
        folder = corpora["big"]
        print("\npeak memory packing a folder with one 1 GiB file (one run each)")
        print("tool        peak RSS MiB   time s   RSS/zip-9")
        peaks = {}
        for name, (command, output, cwd) in tools(sfxpack, stub, folder, os.path.join(out_dir, "big")).items():
            if slow(name) and not args.big_7z:
                continue
            if os.path.exists(output):
                os.remove(output)
            seconds, peak = measure(command, cwd)
            peaks[name] = (peak, seconds)
            os.remove(output)
        for name, (peak, seconds) in peaks.items():
            print("%-10s %12.1f %8.1f   %8.2f" % (name, peak / 1024, seconds, peak / peaks["zip -9"][0]))


if __name__ == "__main__":
    main()
