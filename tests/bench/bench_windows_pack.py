#!/usr/bin/env python3
"""sfxpack.exe under 64-bit Wine against the Linux sfxpack on the same
folder: packing time (median of several runs, each round running both one
after the other) and whether the packages are the same bytes. Prints
figures; it neither passes nor fails. Wine's start is part of the time; a
wineserver kept running (as here) makes it small.

  python3 tests/bench/bench_windows_pack.py --sfxpack build/native/sfxpack \\
      --sfxpack-exe build/winpack/sfxpack.exe --stub build/win64/sfxstub64.exe \\
      [--corpus FOLDER] [--runs 3] [--jobs 2]

The corpus defaults to a copy of /usr/share/doc's first 3000 files (links
resolved) in --work.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import time

WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"


def win_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def corpus(work):
    folder = os.path.join(work, "doc")
    if os.path.isdir(folder):
        return folder
    count = 0
    seen = set()  # names that differ only in case are one file on Windows
    for root, _, files in sorted(os.walk("/usr/share/doc")):
        for name in sorted(files):
            source = os.path.join(root, name)
            rel = os.path.relpath(source, "/usr/share/doc")
            if not os.path.isfile(source) or count >= 3000 or rel.lower() in seen:
                continue
            seen.add(rel.lower())
            target = os.path.join(folder, rel)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copyfile(source, target)
            count += 1
    return folder


def timed(command, env):
    start = time.monotonic()
    subprocess.run(command, env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.monotonic() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sfxpack", required=True)
    parser.add_argument("--sfxpack-exe", required=True)
    parser.add_argument("--stub", required=True)
    parser.add_argument("--corpus")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--jobs", default="2")
    parser.add_argument("--work", default="/tmp/bench-windows-pack")
    a = parser.parse_args()
    os.makedirs(a.work, exist_ok=True)
    folder = a.corpus or corpus(a.work)
    prefix = os.path.join(a.work, "prefix")
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=", TZ="UTC",
               SOURCE_DATE_EPOCH="1600000000")
    subprocess.run([WINE, "wineboot", "-i"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.Popen([WINESERVER, "-p"], env=env).wait()
    # One file name in two folders: the name is the default caption.
    linux_out, windows_out = os.path.join(a.work, "linux", "p.exe"), os.path.join(a.work, "windows", "p.exe")
    os.makedirs(os.path.dirname(linux_out), exist_ok=True)
    os.makedirs(os.path.dirname(windows_out), exist_ok=True)
    linux, windows = [], []
    for _ in range(a.runs):
        linux.append(timed([a.sfxpack, "--stub", a.stub, "--jobs", a.jobs, "-q", "-o", linux_out, folder], env))
        windows.append(timed([WINE, a.sfxpack_exe, "--stub", win_path(a.stub), "--jobs", a.jobs, "-q",
                              "-o", win_path(windows_out), win_path(folder)], env))
    start = time.monotonic()
    subprocess.run([WINE, a.sfxpack_exe, "--version"], env=env, check=True, stdout=subprocess.DEVNULL)
    wine_start = time.monotonic() - start
    subprocess.run([WINESERVER, "-k"], env=env)
    files = sum(len(f) for _, _, f in os.walk(folder))
    size = sum(os.path.getsize(os.path.join(r, n)) for r, _, f in os.walk(folder) for n in f)
    same = open(linux_out, "rb").read() == open(windows_out, "rb").read()
    print(f"corpus: {folder}, {files} files, {size} bytes; {a.runs} runs, --jobs {a.jobs}, cores {os.cpu_count()}")
    print(f"sfxpack.exe size: {os.path.getsize(a.sfxpack_exe)} bytes")
    print(f"packing time, median: Linux sfxpack {statistics.median(linux):.2f} s, "
          f"sfxpack.exe under Wine {statistics.median(windows):.2f} s "
          f"(ratio {statistics.median(windows) / statistics.median(linux):.2f}); "
          f"Wine's start alone (--version) {wine_start:.2f} s")
    print(f"packages: {os.path.getsize(linux_out)} and {os.path.getsize(windows_out)} bytes, "
          f"{'the same bytes' if same else 'DIFFERENT bytes'}")


if __name__ == "__main__":
    main()
