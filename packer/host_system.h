// The packer's calls into the system it runs on, in one place: what a path
// is, folder listings, files read and written, the temporary file and
// folder, the console, the clock, local time and where the program lies.
// Paths are UTF-8 everywhere; on Windows the wide calls take them (with the
// \\?\ form for long ones), and "/" and "\" both separate. On Linux the same
// interface is POSIX.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace sfxpack {
namespace host {

// True for a character that separates path components here.
bool IsSeparator(char c);
// The position of the last separator in `path`, or npos.
size_t LastSeparator(const std::string &path);
// True when `path` does not depend on the current folder ("/x"; "C:\x",
// "\\server\share" and "\x" on Windows).
bool IsAbsolute(const std::string &path);

enum class Kind { Missing, File, Folder, Link, Other };

struct PathInfo {
  Kind kind = Kind::Missing;
  uint64_t size = 0;
  int64_t mtime = 0;  // seconds since 1970
  // Which file this is on which volume: two paths to one folder share it.
  uint64_t volume = 0, index = 0;
  std::string error;  // why it could not be looked at (Kind::Missing)
};

// Looks at `path` itself (a link or junction is Kind::Link) or, with
// `follow`, at what it leads to.
PathInfo Inspect(const std::string &path, bool follow);

// The absolute path with every link resolved, "/" separated; empty when the
// path does not exist.
std::string RealPath(const std::string &path);

// The names in a folder, without "." and "..", in no particular order; with
// `infos`, what each one is (as Inspect without following), in the same
// order. On Windows that comes from the listing itself, without opening each
// entry (under Wine an open costs milliseconds), and leaves volume and index
// 0: Inspect a folder for them.
bool ListFolder(const std::string &path, std::vector<std::string> *names, std::string *error,
                std::vector<PathInfo> *infos = nullptr);

// A whole file's bytes; false with the reason when it cannot be read.
bool ReadWholeFile(const std::string &path, std::vector<uint8_t> *bytes, std::string *error);
// Whether the file can be opened for reading, and why not.
bool CanRead(const std::string &path, std::string *error);

// An open file. Reads and writes fail with the system's reason in Error().
class File {
 public:
  File() = default;
  ~File();
  File(const File &) = delete;
  File &operator=(const File &) = delete;

  // Opens an existing file for reading. Unless `followLinks`, a symbolic
  // link is refused on Linux (an input that became a link after the walk);
  // Windows follows it (the walk has refused or resolved links already).
  bool OpenRead(const std::string &path, bool followLinks = true);
  // Creates a new file named `finalPath` plus a dot and six characters,
  // beside it; TempPath() names it.
  bool CreateBeside(const std::string &finalPath);
  const std::string &TempPath() const { return tempPath_; }

  // Fills `p` as far as the file goes; false on a failure.
  bool Read(void *p, size_t n, size_t *got);
  bool ReadAt(uint64_t offset, void *p, size_t n);
  bool Write(const void *p, size_t n);
  bool WriteAt(uint64_t offset, const void *p, size_t n);
  // Cuts the file at `offset` and goes on writing there.
  bool Truncate(uint64_t offset);
  // Writes it to the disk, marks it executable where that exists, closes it.
  bool Finish();
  void Close();
  const std::string &Error() const { return error_; }

 private:
  bool Fail();
  std::string tempPath_;
  std::string error_;
#ifdef _WIN32
  void *handle_ = reinterpret_cast<void *>(intptr_t(-1));
#else
  int fd_ = -1;
#endif
};

// Renames `from` to `to`, replacing a file of that name.
bool Rename(const std::string &from, const std::string &to, std::string *error);
bool RemoveFile(const std::string &path);
// A new, empty folder under the system's temporary folder, named from
// `prefix`; its path in the form the stub's ANSI file calls take. Empty with
// the reason when it cannot be made.
std::string MakeTemporaryFolder(const std::string &prefix, std::string *error);
// Removes a folder and all it holds, as far as it can.
void RemoveTree(const std::string &path);

// The temporary file is removed if the packer is interrupted (Ctrl+C);
// an empty path ends that.
void RemoveOnInterrupt(const std::string &path);

// The command line's arguments as UTF-8 (on Windows, from the wide command
// line, whatever the console's code page), and the console set to show
// UTF-8.
std::vector<std::string> Arguments(int argc, char **argv);
// The running program's own path, for finding the stubs beside it.
std::string ProgramPath(const char *argv0);
// True when the error stream goes to a console or terminal.
bool ErrorsToConsole();
double MonotonicSeconds();
unsigned ProcessorCount();
// The broken-down local time; false when the system cannot give it.
bool LocalTime(int64_t seconds, struct tm *out);

}  // namespace host
}  // namespace sfxpack
