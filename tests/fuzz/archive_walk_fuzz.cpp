// The archive walk over whole program files: finding the archive, the
// pre-scan, names, headers, truncation, and the decoder behind them.
//
// Each run extracts into a fresh, empty destination at the bottom of a deep
// chain of folders, and answers every prompt No. The chain is deeper than any
// entry name can climb with ".." inside ENTRY_NAME_BYTES, so every escape the walk let
// through would land inside the chain, where it is caught: after the run,
// each level must still hold exactly the next level and nothing else. Names
// that only Windows resolves (".. ", "...", ":", device names) or refuses
// (< > " | ? *) are checked on what was created: no created name may be one
// of them. And every file created must be listed in the central directory
// (read here independently, as other ZIP tools read it) and be no larger than
// its declared size. No two files created may be one file on Windows, which
// ignores case and drops trailing dots and spaces.
#include <dirent.h>
#include <locale.h>
#include <wctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>

#include "archive/archive_file.h"
#include "archive/extract.h"
#include "base/shared_values.h"
#include "base/status.h"
#include "fuzz_support.h"
#include "inflate/bit_input.h"
#include "platform/portable/portable_doubles.h"
#include "ui/extract_view.h"
#include "ui/progress_state.h"

using namespace sfx;

namespace fs = std::filesystem;

namespace {

const int kDepth = 360;  // "d/" per level; 720 bytes of path, more than a name of 1,023 bytes climbs

std::string package;      // the program file of the current run
std::string sandbox;      // top of the chain
std::string destination;  // its bottom, "dest"
struct timespec levelTimes[kDepth];  // each level's change time after setup

void Fail(const char *what, const std::string &detail) {
  fprintf(stderr, "archive walk fuzz: %s: %s (latest bad-data cause: %s)\n", what, detail.c_str(),
          BadDataCause ? BadDataCause : "none");
  abort();
}

// Exactly one entry, `only`, in `folder`.
void ExpectOnly(const std::string &folder, const char *only) {
  DIR *dir = opendir(folder.c_str());
  if (!dir) Fail("folder vanished", folder);
  while (struct dirent *e = readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == ".." || name == only) continue;
    closedir(dir);
    Fail("created outside the destination", folder + "/" + name);
  }
  closedir(dir);
}

bool IsDevice(std::string name) {
  size_t dot = name.find('.');
  if (dot != std::string::npos) name.resize(dot);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  for (char &c : name) c = (char)toupper((unsigned char)c);
  if (name == "CON" || name == "PRN" || name == "AUX" || name == "NUL" || name == "CONIN$" || name == "CONOUT$")
    return true;
  return name.size() == 4 && (name.compare(0, 3, "COM") == 0 || name.compare(0, 3, "LPT") == 0) &&
         ((name[3] >= '0' && name[3] <= '9') || name[3] == '\xB9' || name[3] == '\xB2' || name[3] == '\xB3');
}

// A name Windows would not keep as written below the destination.
bool IsHostileComponent(const std::string &name) {
  if (name.find_first_of(":<>\"|?*") != std::string::npos) return true;
  if (name.find_first_not_of(". ") == std::string::npos) return true;
  return IsDevice(name);
}

void CheckCreated() {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(destination, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    // Natively a backslash is a separator, so none can be in a name.
    if (IsHostileComponent(name) || name.find('\\') != std::string::npos)
      Fail("hostile name created", it->path().string());
    if (it->is_symlink()) Fail("link created", it->path().string());
  }
}

// Normalised relative path of a name as the walk writes it natively: "/"
// and "\\" separate, and empty and "." components resolve in place.
std::string Normalise(const std::string &name) {
  std::string out, component;
  for (size_t k = 0; k <= name.size(); k++) {
    char c = k < name.size() ? name[k] : '/';
    if (c != '/' && c != '\\') {
      component += c;
      continue;
    }
    if (!component.empty() && component != ".") out += (out.empty() ? "" : "/") + component;
    component.clear();
  }
  return out;
}

uint32_t Crc32(const std::string &bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; k++) crc = crc >> 1 ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// A record's name as ZIP tools show it: the name of an Info-ZIP Unicode Path
// field (version 1) whose CRC-32 is the raw name's; else the raw name, UTF-8
// with flag bit 11, else read in the ANSI code page (as Windows reads it).
std::string ShownName(const std::string &raw, unsigned flags, const uint8_t *extra, size_t length) {
  for (size_t at = 0; at + 4 <= length;) {
    size_t id = extra[at] | extra[at + 1] << 8, n = extra[at + 2] | extra[at + 3] << 8;
    if (at + 4 + n > length) break;
    const uint8_t *field = extra + at + 4;
    if (id == 0x7075 && n >= 5 && field[0] == 1 &&
        (uint32_t(field[1]) | uint32_t(field[2]) << 8 | uint32_t(field[3]) << 16 | uint32_t(field[4]) << 24) ==
            Crc32(raw))
      return std::string(reinterpret_cast<const char *>(field + 5), n - 5);
    at += 4 + n;
  }
  if (flags & 0x0800) return raw;
  WCHAR wide[1024];
  char text[4096];
  int units = MultiByteToWideChar(CP_ACP, 0, raw.data(), int(raw.size()), wide, 1024);
  int bytes = units > 0 ? WideCharToMultiByte(CP_UTF8, 0, wide, units, text, sizeof text, nullptr, nullptr) : 0;
  return bytes > 0 ? std::string(text, size_t(bytes)) : raw;
}

// The central directory as every ZIP tool reads it: the last end record in
// the file (with the ZIP64 end record before it, if any), then its records
// in order. Name (normalised, as shown) -> the largest
// declared uncompressed size among the records that carry it.
std::map<std::string, uint64_t> Listing(const uint8_t *data, size_t size) {
  std::map<std::string, uint64_t> listed;
  auto le = [&](size_t at, int n) {
    uint64_t v = 0;
    for (int k = n - 1; k >= 0; k--) v = v << 8 | data[at + k];
    return v;
  };
  if (size < 22) return listed;
  size_t end = size - 22;
  while (le(end, 4) != 0x06054B50) {
    if (end == 0) return listed;
    end--;
  }
  uint64_t count = le(end + 10, 2), dirSize = le(end + 12, 4);
  // A ZIP64 locator right before it: the ZIP64 end record right before
  // that holds the counts, and the directory ends before it.
  if (end >= 76 && le(end - 20, 4) == 0x07064B50 && le(end - 76, 4) == 0x06064B50) {
    count = le(end - 76 + 32, 8);
    dirSize = le(end - 76 + 40, 8);
    end -= 76;
  }
  if (dirSize > end) return listed;
  size_t at = end - dirSize;
  for (uint64_t k = 0; k < count && at + 46 <= end && le(at, 4) == 0x02014B50; k++) {
    size_t n = le(at + 28, 2), m = le(at + 30, 2), c = le(at + 32, 2);
    if (at + 46 + n > end) break;
    std::string name = Normalise(ShownName(std::string(reinterpret_cast<const char *>(data + at + 46), n),
                                           unsigned(le(at + 8, 2)), data + at + 46 + n,
                                           std::min<size_t>(m, end - (at + 46 + n))));
    listed[name] = std::max(listed[name], le(at + 24, 4));
    at += 46 + n + m + c;
  }
  return listed;
}

// Every file the walk created is listed in the central directory, and none is
// larger than the size declared for it.
void CheckListed(const uint8_t *data, size_t size) {
  std::map<std::string, uint64_t> listed = Listing(data, size);
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(destination, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::string relative = fs::relative(it->path(), destination).string();
    auto found = listed.find(relative);
    if (found == listed.end()) Fail("file created that the directory does not list", relative);
    if (it->file_size() > found->second) Fail("file larger than its declared size", relative);
  }
}

// A created path as Windows compares it: each component's code points in
// upper case, its trailing dots and spaces dropped. Read here on its own,
// not through the walk's code.
std::u32string WindowsKey(const std::string &relative) {
  static locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", (locale_t)0);
  std::u32string key, component;
  auto end = [&] {
    while (!component.empty() && (component.back() == U'.' || component.back() == U' ')) component.pop_back();
    key += component + U'/';
    component.clear();
  };
  for (size_t k = 0; k < relative.size();) {
    unsigned char c = relative[k];
    int length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t point = length == 1 ? c : c & (0x3F >> (length - 1));
    for (int j = 1; j < length && k + j < relative.size(); j++) point = point << 6 | (relative[k + j] & 0x3F);
    k += length;
    if (point == U'/') {
      end();
      continue;
    }
    // Windows' upper case covers the Basic Multilingual Plane.
    component += point <= 0xFFFF && unicode ? (char32_t)towupper_l((wint_t)point, unicode) : point;
  }
  end();
  return key;
}

// No two files created are one file on Windows.
void CheckOneFileEach() {
  std::map<std::u32string, std::string> seen;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(destination, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::string relative = fs::relative(it->path(), destination).string();
    auto inserted = seen.emplace(WindowsKey(relative), relative);
    if (!inserted.second) Fail("two files created that are one file on Windows", inserted.first->second + " | " + relative);
  }
}

// Where the runs write: TMPDIR when set, else /dev/shm when there is one
// (every run creates and removes a tree; memory is ten times faster than a
// disk here), else /tmp.
std::string WorkPath(const char *suffix) {
  const char *tmp = getenv("TMPDIR");
  struct stat st;
  if ((!tmp || !*tmp) && stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK) == 0)
    return "/dev/shm/sfx-fuzz-" + std::to_string(getpid()) + suffix;
  return fuzz::ScratchPath(suffix);
}

void Setup() {
  fuzz::PrepareOnce();
  package = WorkPath("-pkg");
  sandbox = WorkPath("-walk");
  fs::remove_all(sandbox);
  std::string level = sandbox;
  for (int i = 0; i < kDepth; i++) level += "/d";
  fs::create_directories(level);
  destination = level + "/dest";
  level = sandbox;
  for (int i = 0; i < kDepth; i++) {
    struct stat st;
    stat(level.c_str(), &st);
    levelTimes[i] = st.st_mtim;
    level += "/d";
  }
  atexit([] {
    std::error_code ec;
    fs::remove_all(sandbox, ec);
    unlink(package.c_str());
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = false;
  if (!ready) {
    ready = true;
    Setup();
  }
  FILE *f = fopen(package.c_str(), "wb");
  if (!f || (size && fwrite(data, 1, size, f) != size)) abort();
  fclose(f);

  portable::Reset();
  portable::State().answers.assign(4096, IDNO);
  static char title[] = "fuzz";
  MessageTitle = title;
  MainDialog = reinterpret_cast<HWND>(0x1000);
  ProgressControl = reinterpret_cast<HWND>(0x1008);

  OpenArchiveFile(package.c_str());
  BadDataCause = nullptr;
  // As the Extract sequence runs it, with the stub's own view.
  DWORD written = 0;
  HRESULT status = ExtractArchive(destination.c_str(), FALSE, &StubExtractView.walk, &written);
  StubExtractView.walkEnded(StubExtractView.walk.context, status, written);
  CloseHandle(ArchiveFile);
  ArchiveFile = nullptr;

  // What holds on every return.
  if (ProgressName != nullptr) Fail("ProgressName left set", "");
  if (status != 0 && status != SFX_E_BAD_DATA && status != SFX_E_CRC_MISMATCH && (status & 0xFFFF0000) != 0x80070000)
    Fail("unexpected status", std::to_string(status));

  // Nothing outside the destination, nothing hostile inside it. A level
  // whose folder changed is listed to name what appeared there.
  std::string level = sandbox;
  for (int i = 0; i < kDepth; i++) {
    struct stat st;
    if (stat(level.c_str(), &st) != 0) Fail("folder vanished", level);
    if (st.st_mtim.tv_sec != levelTimes[i].tv_sec || st.st_mtim.tv_nsec != levelTimes[i].tv_nsec) {
      ExpectOnly(level, "d");
      Fail("folder changed", level);
    }
    level += "/d";
  }
  ExpectOnly(level, "dest");
  CheckCreated();
  CheckListed(data, size);
  CheckOneFileEach();

  std::error_code ec;
  fs::remove_all(destination, ec);
  return 0;
}
