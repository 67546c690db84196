"""The end-to-end harness: one headless X server and one fresh 64-bit Wine
prefix per run, test packages assembled from the stub, and the UI driver that
runs a package and prints a transcript.

Settings come from the environment (ctest sets them):
  SFX_E2E_WORK     working folder (the prefix and the packages go below it)
  SFX_STUB64       sfxstub64.exe
  SFX_UIDRIVER     uidriver.exe; SFX_SETRES setres.exe
  SFX_HOLDFILE     holdfile.exe; SFX_QUICK quick.exe
"""
import os
import re
import shutil
import struct
import subprocess
import time
import zlib

WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"

WORK = os.path.abspath(os.environ.get("SFX_E2E_WORK", "e2e-work"))
STUB = os.environ.get("SFX_STUB64", "")
DRIVER = os.environ.get("SFX_UIDRIVER", "")
SETRES = os.environ.get("SFX_SETRES", "")
HOLDFILE = os.environ.get("SFX_HOLDFILE", "")
QUICK = os.environ.get("SFX_QUICK", "")

# Flags and folder modes of the configuration record.
CFG_AUTO_START = 0x0008
CFG_USE_CTL3D = 0x0010
CFG_OVERWRITE = 0x0020
CFG_DELETE_TEMP = 0x0040
CFG_ASK_FOLDER = 0x0080
FOLDER_TEMP, FOLDER_PROGRAM, FOLDER_UNIQUE_TEMP, FOLDER_FIXED = 0, 1, 2, 3

MARKER = bytes.fromhex("CEFAEDFE") + b"HALB" + bytes.fromhex("BEBAFECA") + b"AVAJ"
IDENTIFIER = bytes(range(0x40, 0x50))


def win_path(path):
    """Wine's Z: drive is the Linux root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def linux_path(path, prefix):
    """A Windows path from a transcript or marker file, on the Linux side."""
    drive, rest = path[0].upper(), path[2:].replace("\\", "/")
    if drive == "Z":
        return rest
    return os.path.join(prefix, "drive_" + drive.lower()) + rest


def config_record(flags=CFG_ASK_FOLDER, mode=FOLDER_PROGRAM, folder="", command="", wait=""):
    """A configuration record: head of 46 bytes, then the three strings."""
    area = b""
    offsets = []
    for text in (folder, command, wait):
        offsets.append(46 + len(area))
        area += text.encode("latin-1") + b"\0"
    head = MARKER + IDENTIFIER + b"\0" * 4 + struct.pack("<HH3H", flags & 0xFFFF, mode & 0xFFFF, *offsets)
    return head + area


def dos_datetime(year, month, day, hour, minute, second):
    return ((year - 1980) << 9 | month << 5 | day, hour << 11 | minute << 5 | second // 2)


class Entry:
    """One archive entry. `crc` and `data_override` make damaged entries."""

    def __init__(self, name, data=b"", method=8, when=(2021, 6, 15, 10, 20, 30), crc=None, data_override=None,
                 level=9):
        self.name, self.data, self.method, self.when, self.level = name, data, method, when, level
        self.crc, self.data_override = crc, data_override


def zip_bytes(entries):
    """A ZIP archive with the true sizes and CRC in every local header."""
    out = bytearray()
    central = bytearray()
    for e in entries:
        name = e.name.encode("latin-1")
        if e.data_override is not None:
            packed = e.data_override
        elif e.method == 8:
            compressor = zlib.compressobj(e.level, zlib.DEFLATED, -15)
            packed = compressor.compress(e.data) + compressor.flush()
        else:
            packed = e.data
        crc = zlib.crc32(e.data) if e.crc is None else e.crc
        date, tod = dos_datetime(*e.when)
        offset = len(out)
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, e.method, tod, date, crc, len(packed), len(e.data),
                           len(name), 0) + name + packed
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, e.method, tod, date, crc, len(packed),
                               len(e.data), len(name), 0, 0, 0, 0, 0, offset) + name
    start = len(out)
    out += central
    out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central), start, 0)
    return bytes(out)


class Wine:
    """One X server and one prefix for the whole run."""

    def __init__(self):
        self.prefix = os.path.join(WORK, "prefix")
        self.xvfb = None
        self.env = None
        self.display = None

    def start(self):
        os.makedirs(WORK, exist_ok=True)
        shutil.rmtree(self.prefix, ignore_errors=True)
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                                      "-nolisten", "tcp"], pass_fds=(write_end,), stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read_end, 16)
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            number += chunk
        os.close(read_end)
        self.display = ":" + number.decode().strip()
        self.env = dict(os.environ, DISPLAY=self.display, WINEPREFIX=self.prefix, WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=", TZ="UTC", LC_ALL="C.UTF-8")
        subprocess.run([WINE, "wineboot", "-i"], env=self.env, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=300)
        # Without a window manager, every hidden window would wait two
        # seconds for one to withdraw it: let Wine place windows itself.
        self.run(["reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed", "/d", "N", "/f"])
        subprocess.run([WINESERVER, "-w"], env=self.env, timeout=120)
        subprocess.Popen([WINESERVER, "-p"], env=self.env).wait(timeout=60)

    def stop(self):
        if self.env:
            subprocess.run([WINESERVER, "-k"], env=self.env, timeout=60)
        if self.xvfb:
            self.xvfb.terminate()
            self.xvfb.wait(timeout=30)

    def run(self, args, check=True):
        return subprocess.run([WINE] + args, env=self.env, check=check, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, timeout=120, text=True)

    def make_package(self, folder, entries, config=None, strings=None):
        """stub + resources + ZIP in a fresh folder; returns the package's path."""
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        package = os.path.join(folder, "package.exe")
        shutil.copyfile(STUB, package)
        edits = []
        if config is not None:
            edits += ["config", config.hex()]
        for string_id, text in (strings or {}).items():
            edits += ["string", str(string_id), text]
        if edits:
            self.run([SETRES, win_path(package)] + edits)
        with open(package, "ab") as out:
            out.write(zip_bytes(entries))
        return package

    def drive(self, package, script, cwd=None, env=None, timeout_ms=20000, on_line=None):
        """Runs the package under the driver; returns the transcript lines."""
        script_path = os.path.join(os.path.dirname(package), "script.txt")
        with open(script_path, "w") as out:
            out.write("\n".join(script) + "\n")
        args = [WINE, DRIVER, "--timeout", str(timeout_ms)]
        if cwd:
            args += ["--cwd", win_path(cwd)]
        for name, value in (env or {}).items():
            args += ["--env", f"{name}={value}"]
        args += [win_path(package), "--script", win_path(script_path)]
        process = subprocess.Popen(args, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        lines = []
        deadline = time.time() + 180
        for line in process.stdout:
            line = line.rstrip("\r\n")
            lines.append(line)
            if on_line:
                on_line(line)
            if time.time() > deadline:
                process.kill()
                break
        process.stdout.close()
        process.wait(timeout=60)
        return lines

    def screenshot(self, path=None, crop=None):
        """The X screen (or a part: (left, top, right, bottom)) as PPM bytes,
        written to `path` (format from the suffix) when given."""
        args = ["import", "-display", self.display, "-window", "root"]
        if crop:
            left, top, right, bottom = crop
            args += ["-crop", f"{right - left}x{bottom - top}+{left}+{top}", "+repage"]
        if path:
            subprocess.run(args + [path], check=True, timeout=60)
            return None
        return subprocess.run(args + ["-depth", "8", "ppm:-"], check=True, stdout=subprocess.PIPE, timeout=60).stdout


def parse_ppm(data):
    """(width, height, rows of (r, g, b)) from binary PPM (P6) bytes."""
    tokens = []
    position = 0
    token = re.compile(rb"(?:\s|#[^\n]*\n)*(\S+)")
    while len(tokens) < 4:
        match = token.match(data, position)
        tokens.append(match.group(1))
        position = match.end()
    if tokens[0] != b"P6" or tokens[3] != b"255":
        raise ValueError("not an 8-bit binary PPM")
    position += 1  # the single blank after the maximum value
    width, height = int(tokens[1]), int(tokens[2])
    pixels = data[position:position + width * height * 3]
    rows = [[tuple(pixels[(y * width + x) * 3:(y * width + x) * 3 + 3]) for x in range(width)] for y in range(height)]
    return width, height, rows


BOX = re.compile(r'box caption="(?P<caption>.*?)" text="(?P<text>.*?)" buttons=(?P<buttons>\S+) '
                 r'icon=(?P<icon>\S+) rect=(?P<rect>\S+)$')
DIALOG = re.compile(r'dialog caption="(?P<caption>.*?)" folder="(?P<folder>.*?)" overwrite=(?P<overwrite>\d) '
                    r'rect=(?P<rect>\S+)$')


def boxes(lines):
    """The message boxes of a transcript, in order, as dicts."""
    return [BOX.match(line).groupdict() for line in lines if BOX.match(line)]


def exit_code(lines):
    for line in lines:
        if line.startswith("exit "):
            return int(line.split()[1])
    return None


def rect(text):
    return tuple(int(v) for v in text.split(","))
