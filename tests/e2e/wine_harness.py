"""The end-to-end harness: one headless X server and one fresh 64-bit Wine
prefix per run, test packages made from the stub under test, and the UI
driver that runs a package and prints a transcript.

The stub is either build: sfxstub.exe (i686, the product) or sfxstub64.exe
(x86_64). The driver and the helper programs are 64-bit; a 64-bit prefix
runs an i686 package through 32-bit Wine (on machines whose kernel runs no
i386 programs, through QEMU's user-mode emulator; scripts/install-deps.sh).
Where 32-bit Wine cannot run, `exit_if_cannot_run` ends the run as skipped.

Settings come from the environment (ctest sets them):
  SFX_E2E_WORK     working folder (the prefix and the packages go below it)
  SFX_STUB         the stub under test: sfxstub.exe or sfxstub64.exe
  SFX_UIDRIVER     uidriver.exe
  SFX_HOLDFILE     holdfile.exe; SFX_QUICK quick.exe
  SFXPACK          the native sfxpack program, which makes every package
"""
import calendar
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"

WINE32_STATUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "wine32-status.sh")
SKIPPED = 77  # the exit code ctest counts as skipped (SKIP_RETURN_CODE)

WORK = os.path.abspath(os.environ.get("SFX_E2E_WORK", "e2e-work"))
STUB = os.environ.get("SFX_STUB", "")
DRIVER = os.environ.get("SFX_UIDRIVER", "")
SFXPACK = os.environ.get("SFXPACK", "")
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


def pe_machine(path):
    """"i686" or "x86_64" from a Windows program's PE header."""
    with open(path, "rb") as handle:
        data = handle.read(4096)
    if data[:2] != b"MZ":
        raise ValueError(f"{path} is not a Windows program")
    header = struct.unpack_from("<I", data, 0x3C)[0]
    if data[header:header + 4] != b"PE\0\0":
        raise ValueError(f"{path} has no PE header")
    machine = struct.unpack_from("<H", data, header + 4)[0]
    return {0x14C: "i686", 0x8664: "x86_64"}.get(machine, hex(machine))


def exit_if_cannot_run(programs, what):
    """Ends the run with SKIPPED (a loud line, the reason, exit code 77)
    when a program is not built, or is an i686 program and 32-bit Wine
    cannot run here. A missing program is a skip, not a failure: the
    build that makes it counts its own failure."""
    missing = [p for p in programs if not p or not os.path.exists(p)]
    reason = "not built: " + ", ".join(p or "(no path given)" for p in missing) if missing else None
    if not reason and any(pe_machine(p) == "i686" for p in programs if p.lower().endswith(".exe")):
        status = subprocess.run(["bash", WINE32_STATUS], stdout=subprocess.PIPE, text=True)
        if status.returncode != 0:
            reason = status.stdout.strip()
    if reason:
        print(f"SKIPPED: {what}: {reason}", flush=True)
        sys.exit(SKIPPED)


def win_path(path):
    """Wine's Z: drive is the Linux root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def linux_path(path, prefix):
    """A Windows path from a transcript or marker file, on the Linux side."""
    drive, rest = path[0].upper(), path[2:].replace("\\", "/")
    if drive == "Z":
        return rest
    return os.path.join(prefix, "drive_" + drive.lower()) + rest


def archive_check(archive):
    """The archive check resource's bytes for these archive bytes: CRC-32
    and size, little-endian."""
    return struct.pack("<II", zlib.crc32(archive) & 0xFFFFFFFF, len(archive))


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
    """One archive entry. `crc` and `data_override` make damaged entries;
    `method` and `level` left as None are the packer's choice."""

    def __init__(self, name, data=b"", method=None, when=(2021, 6, 15, 10, 20, 30), crc=None, data_override=None,
                 level=None, size=None):
        self.name, self.data, self.method, self.when, self.level = name, data, method, when, level
        self.crc, self.data_override = crc, data_override
        self.size = len(data) if size is None else size  # an entry of zeros gives its size, not its bytes


def deflated_zeros(periods):
    """(stream, size, crc) of a raw deflate stream of 1 + 2064 * periods
    zeros, made in no time whatever its size: a literal, then matches of 258
    at distance 1 (13 bits each), whose bytes repeat every 13 (8 matches)
    from the third byte on; more periods repeated there add matches."""
    def encode(matches):
        bits, count, out = 0b011, 3, bytearray()  # the last block, fixed codes

        def code(value, n):
            nonlocal bits, count
            bits |= int(format(value, "0%db" % n)[::-1], 2) << count
            count += n
            while count >= 8:
                out.append(bits & 0xFF)
                bits >>= 8
                count -= 8
        code(0x30, 8)
        for _ in range(matches):
            code(0xC5, 8)
            code(0, 5)
        code(0, 7)
        if count:
            out.append(bits & 0xFF)
        return bytes(out)
    few = 10
    small = encode(8 * few)
    stream = small[:2] + small[2:15] * (periods - few) + small[2:]
    size = 1 + 258 * 8 * periods
    crc, left, chunk = 0, size, bytes(1 << 20)
    while left:
        n = min(left, len(chunk))
        crc = zlib.crc32(chunk if n == len(chunk) else chunk[:n], crc)
        left -= n
    return stream, size, crc


def long_entry(name, size=1 << 30):
    """An entry of zeros that takes a while to unpack, whatever the stub's
    speed, in a package of about 1/1000 of its size: tests that act while
    the walk runs (Cancel, screenshots of the bar) wait on it."""
    stream, size, crc = deflated_zeros(max(size // 2064, 10))
    return Entry(name, method=8, crc=crc, data_override=stream, size=size)


def zip_bytes(entries):
    """A ZIP archive with the true sizes and CRC in every local header."""
    out = bytearray()
    central = bytearray()
    for e in entries:
        name = e.name.encode("latin-1")
        method = 8 if e.method is None else e.method
        if e.data_override is not None:
            packed = e.data_override
        elif method == 8:
            compressor = zlib.compressobj(9 if e.level is None else e.level, zlib.DEFLATED, -15)
            packed = compressor.compress(e.data) + compressor.flush()
        else:
            packed = e.data
        crc = zlib.crc32(e.data) if e.crc is None else e.crc
        date, tod = dos_datetime(*e.when)
        offset = len(out)
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, method, tod, date, crc, len(packed), e.size,
                           len(name), 0) + name + packed
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, method, tod, date, crc, len(packed),
                               e.size, len(name), 0, 0, 0, 0, 0, offset) + name
    start = len(out)
    out += central
    out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central), start, 0)
    return bytes(out)


# The local header signature, built here so that this file never holds it.
LOCAL_HEADER = b"PK" + bytes((3, 4))
RECORD_FLAGS_AND_MODE = slice(36, 40)  # the only record bytes patched after packing


def record_fields(record):
    """(flags, mode, folder, command, wait) of a configuration record."""
    flags, mode, *offsets = struct.unpack_from("<HH3H", record, 36)
    texts = [record[o:record.index(b"\0", o)].decode("latin-1") for o in offsets]
    return (flags, mode, *texts)


def central_directory(package):
    """[(name, method)] of the archive at the end of a package (no comment)."""
    total, size, start = struct.unpack_from("<HII", package, len(package) - 12)
    position = len(package) - 22 - size
    listing = []
    for _ in range(total):
        flags, method = struct.unpack_from("<HH", package, position + 8)
        name_length, extra_length, comment_length = struct.unpack_from("<HHH", package, position + 28)
        # Flag bit 11: the name is UTF-8.
        name = package[position + 46:position + 46 + name_length]
        listing.append((name.decode("utf-8" if flags & 0x0800 else "latin-1"), method))
        position += 46 + name_length + extra_length + comment_length
    return listing


def set_pe_checksum(package):
    """Recomputes the PE checksum after the package was changed by hand."""
    field = struct.unpack_from("<I", package, 0x3C)[0] + 4 + 20 + 64
    struct.pack_into("<I", package, field, 0)
    padded = bytes(package) + b"\0" * (len(package) % 2)
    total = 0
    for (word,) in struct.iter_unpack("<H", padded):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    struct.pack_into("<I", package, field, ((total & 0xFFFF) + (total >> 16) & 0xFFFF) + len(package))


def replace_text(package, placeholder, text):
    """Replaces a resource text of a package (UTF-16, as the string table
    holds it) by another of the same length: for texts sfxpack rightly
    refuses to write."""
    old, new = placeholder.encode("utf-16-le"), text.encode("utf-16-le")
    if len(old) != len(new):
        raise ValueError("a replacement text must have the placeholder's length")
    with open(package, "rb") as handle:
        data = bytearray(handle.read())
    if data.count(old) != 1:
        raise RuntimeError(f"{placeholder!r} is not in the package exactly once")
    at = data.index(old)
    data[at:at + len(old)] = new
    set_pe_checksum(data)
    with open(package, "wb") as out:
        out.write(data)


def write_inputs(root, entries):
    """The entries as files and folders below root, with their times
    (as UTC: the packer runs with TZ=UTC, as Wine does here)."""
    folders = []
    for e in entries:
        path = os.path.join(root, *e.name.rstrip("/").split("/"))
        if e.name.endswith("/"):
            os.makedirs(path, exist_ok=True)
            folders.append((path, e.when))
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(e.data)
        when = calendar.timegm(e.when[:5] + (e.when[5] // 2 * 2,))
        os.utime(path, (when, when))
    for path, when in sorted(folders, key=lambda f: -len(f[0])):  # deepest first
        stamp = calendar.timegm(when[:5] + (when[5] // 2 * 2,))
        os.utime(path, (stamp, stamp))


def needs_own_archive(entries, listing):
    """True when the packer's archive is not the one asked for: damaged
    entries, hand-picked deflate levels, another method, or another set of
    entries. The packer writes entries in byte order of their names and adds
    the folders above files; the stub writes and counts only files, and
    tests whose outcome depends on the order of entries damage one of them."""
    if any(e.crc is not None or e.data_override is not None or e.level is not None for e in entries):
        return True
    methods = dict(listing)
    asked = {e.name for e in entries}
    files = {name for name in methods if not name.endswith("/")}
    if not asked <= set(methods) or files - asked:
        return True
    return any(e.method is not None and e.method != methods[e.name] for e in entries)


# The texts the tests expect of a package that sets none of its own: sfxpack
# gives a package no About text, greeting or link unless told, and names it
# after its file, so these are passed first (a test's own options win).
STUB_TEXTS = ["--caption", "Brennor Installer", "--about", "This is text to help the user.",
              "--greeting", "This is text that greets the user when the self extractor starts up.",
              "--link", "https://example.invalid/sfx"]


def pack_options(config, strings):
    """sfxpack options for a configuration record and string-table texts,
    and the record sfxpack is to write (flags or mode may then be patched)."""
    options = []
    if config is not None:
        flags, mode, folder, command, wait = record_fields(config)
        known = CFG_AUTO_START | CFG_USE_CTL3D | CFG_OVERWRITE | CFG_DELETE_TEMP | CFG_ASK_FOLDER
        if flags & ~known:
            raise ValueError(f"flags {flags:#x} hold bits the packer does not set")
        # sfxpack refuses settings that cannot work together (a folder for a
        # mode that ignores it, removal or auto-start without a unique folder,
        # long wait-file paths): the stub's own handling of them is what these
        # tests look at. So the package is made with the folder box shown and
        # a mode that takes the folder, and the flags and mode are patched.
        packed_flags = (flags & (CFG_USE_CTL3D | CFG_OVERWRITE)) | CFG_ASK_FOLDER
        packed_mode = FOLDER_FIXED if folder else FOLDER_PROGRAM
        names = {FOLDER_TEMP: "temp", FOLDER_PROGRAM: "program", FOLDER_UNIQUE_TEMP: "unique-temp",
                 FOLDER_FIXED: "fixed"}
        for bit, name in ((CFG_AUTO_START, "auto-start"), (CFG_USE_CTL3D, "ctl3d"), (CFG_OVERWRITE, "overwrite"),
                          (CFG_DELETE_TEMP, "delete-temp"), (CFG_ASK_FOLDER, "ask-folder")):
            options.append(("--" if packed_flags & bit else "--no-") + name)
        options += ["--folder-mode", names[packed_mode], "--identifier", config[16:32].hex()]
        for name, text in (("--folder", folder), ("--run", command), ("--wait-file", wait)):
            if text:
                options += [name, text]
    for string_id, text in (strings or {}).items():
        options += ["--message", f"{string_id}={text}"]
    return options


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
        # No debugger on a crash: under the i686 emulation it can hang instead of ending the program.
        self.env = dict(os.environ, DISPLAY=self.display, WINEPREFIX=self.prefix, WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d", TZ="UTC", LC_ALL="C.UTF-8")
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

    def make_package(self, folder, entries, config=None, strings=None, options=(), archive=None):
        """A package made by sfxpack from the entries (written to a folder
        with their times) and the settings of `config` and `strings`, then,
        where a test asks for what sfxpack rightly refuses to write, changed
        by hand: the archive replaced by a hand-made one (damaged entries,
        chosen deflate levels) or the record's flags or folder mode patched
        (a mode outside 0 to 3). `options` are further sfxpack options;
        `archive`, bytes of a whole ZIP archive, replaces the packer's.
        Returns the package's path."""
        if not SFXPACK or not os.path.exists(SFXPACK):
            raise RuntimeError(f"sfxpack not found at {SFXPACK!r}: build the native preset's sfxpack target "
                               "and set SFXPACK (the e2e ctest passes the SFXPACK cache variable)")
        shutil.rmtree(folder, ignore_errors=True)
        inputs = os.path.join(folder, "inputs")
        os.makedirs(inputs)
        write_inputs(inputs, entries)
        package = os.path.join(folder, "package.exe")
        env = dict(os.environ, TZ="UTC")
        env.pop("SOURCE_DATE_EPOCH", None)  # no clamping: the entries keep their own times
        try:
            result = subprocess.run([SFXPACK, "--stub", STUB, inputs, "-o", package, "-q"] + STUB_TEXTS
                                    + pack_options(config, strings) + list(options), env=env, capture_output=True,
                                    text=True)
        finally:
            shutil.rmtree(inputs)  # the package's folder holds only the package, as tests expect
        if result.returncode != 0:
            raise RuntimeError(f"sfxpack failed ({result.returncode}): {result.stderr}")
        with open(package, "rb") as handle:
            data = bytearray(handle.read())
        changed = False
        if config is not None:
            # The stub's built-in record carries the same marker: look for
            # the marker followed by the identifier asked for.
            at = data.index(config[:32])
            record = data[at:at + len(config)]
            if record != config:
                rest = bytearray(record)
                rest[RECORD_FLAGS_AND_MODE] = config[RECORD_FLAGS_AND_MODE]
                if rest != config:
                    raise RuntimeError(f"sfxpack wrote the record {bytes(record).hex()}, not {config.hex()}")
                data[at:at + len(config)] = config
                changed = True
        if archive is not None or needs_own_archive(entries, central_directory(data)):
            start = data.index(LOCAL_HEADER)
            check = archive_check(data[start:])
            del data[start:]
            data += zip_bytes(entries) if archive is None else archive
            # The archive check sfxpack recorded, for the archive put in
            # its place: the walk's own checks are what such tests try.
            at = data.index(check)
            data[at:at + 8] = archive_check(data[start:])
            changed = True
        if changed:
            set_pe_checksum(data)
            with open(package, "wb") as out:
                out.write(data)
        return package

    def drive(self, package, script, cwd=None, env=None, timeout_ms=20000, on_line=None, args=None, unix_env=None):
        """Runs the package under the driver (with `args` on its command
        line); returns the transcript lines. `env` is added to the package's
        Windows environment; `unix_env` to the Unix environment of the
        driver's Wine process, which the package's inherits (Wine takes the
        ANSI code page from the Unix locale there)."""
        script_path = os.path.join(os.path.dirname(package), "script.txt")
        with open(script_path, "w", encoding="utf-8") as out:  # the driver reads its script as UTF-8
            out.write("\n".join(script) + "\n")
        package_args = args
        args = [WINE, DRIVER, "--timeout", str(timeout_ms)]
        if package_args:
            args += ["--args", package_args]
        if cwd:
            args += ["--cwd", win_path(cwd)]
        for name, value in (env or {}).items():
            args += ["--env", f"{name}={value}"]
        args += [win_path(package), "--script", win_path(script_path)]
        # The driver's first line comes before it starts the package: a run
        # that printed nothing at all is Wine failing to start the driver
        # (seen on a loaded machine), so nothing ran and it is tried again.
        for attempt in range(3):
            with tempfile.TemporaryFile("w+") as errors:
                process = subprocess.Popen(args, env=dict(self.env, **(unix_env or {})), stdout=subprocess.PIPE,
                                           stderr=errors, encoding="utf-8")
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
                if lines:
                    return lines
                errors.seek(0)
                failure = f"the driver printed nothing (Wine's exit code {process.returncode}): " + errors.read()[-2000:]
        raise RuntimeError(failure)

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


WINDOW = re.compile(r'window caption="(?P<caption>.*?)" text="(?P<text>.*?)"$')


def windows(lines):
    """The windows that `watch-exit` saw, in order, as dicts."""
    return [WINDOW.match(line).groupdict() for line in lines if WINDOW.match(line)]


def exit_code(lines):
    for line in lines:
        if line.startswith("exit "):
            return int(line.split()[1])
    return None


def rect(text):
    return tuple(int(v) for v in text.split(","))
