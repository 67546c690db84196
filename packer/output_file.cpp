#include "packer/output_file.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "packer/pack_error.h"

namespace sfxpack {
namespace {

const size_t kBufferSize = 1 << 20;

// The temporary file being written, removed when the packer is interrupted.
char InterruptedPath[4096];

void RemoveOnSignal(int signal) {
  if (InterruptedPath[0]) unlink(InterruptedPath);
  ::signal(signal, SIG_DFL);
  raise(signal);
}

std::string Failure(const std::string &what, const std::string &path) {
  return what + " " + path + ": " + strerror(errno);
}

}  // namespace

std::string OutputRefusal(const std::string &finalPath) {
  struct stat st;
  if (stat(finalPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return "the output " + finalPath + " is a folder";
  // The name itself, not what a link points to: the rename replaces the name.
  if (lstat(finalPath.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
    return "the output " + finalPath + " is a device, pipe or socket, not a file: writing the package would replace it";
  return std::string();
}

OutputFile::OutputFile(const std::string &finalPath) : finalPath_(finalPath) {
  std::string why = OutputRefusal(finalPath);
  if (!why.empty()) throw PackError(why);
  std::string pattern = finalPath + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back(0);
  fd_ = mkstemp(name.data());
  if (fd_ < 0) throw PackError(Failure("cannot create a file next to", finalPath));
  tempPath_ = name.data();
  buffer_.reserve(kBufferSize);
  if (tempPath_.size() < sizeof InterruptedPath) {
    memcpy(InterruptedPath, tempPath_.c_str(), tempPath_.size() + 1);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, RemoveOnSignal);
  }
}

OutputFile::~OutputFile() {
  InterruptedPath[0] = 0;
  if (fd_ >= 0) close(fd_);
  if (!committed_ && !tempPath_.empty()) unlink(tempPath_.c_str());
}

void OutputFile::Write(const void *data, size_t n) {
  const uint8_t *p = static_cast<const uint8_t *>(data);
  if (buffer_.size() + n > kBufferSize) Flush();
  if (n >= kBufferSize) {
    for (size_t done = 0; done < n;) {
      ssize_t w = ::write(fd_, p + done, n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) throw PackError(Failure("cannot write", tempPath_));
      done += size_t(w);
    }
  } else {
    buffer_.insert(buffer_.end(), p, p + n);
  }
  position_ += n;
}

void OutputFile::Flush() {
  size_t done = 0;
  while (done < buffer_.size()) {
    ssize_t w = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) throw PackError(Failure("cannot write", tempPath_));
    done += size_t(w);
  }
  buffer_.clear();
}

void OutputFile::WriteAt(uint64_t offset, const void *data, size_t n) {
  Flush();
  if (pwrite(fd_, data, n, off_t(offset)) != ssize_t(n)) throw PackError(Failure("cannot write", tempPath_));
}

void OutputFile::ReadAt(uint64_t offset, void *data, size_t n) {
  Flush();
  if (pread(fd_, data, n, off_t(offset)) != ssize_t(n)) throw PackError(Failure("cannot read back", tempPath_));
}

void OutputFile::TruncateTo(uint64_t offset) {
  Flush();
  if (ftruncate(fd_, off_t(offset)) != 0 || lseek(fd_, off_t(offset), SEEK_SET) != off_t(offset))
    throw PackError(Failure("cannot cut back", tempPath_));
  position_ = offset;
}

void OutputFile::Commit() {
  Flush();
  if (fchmod(fd_, 0755) != 0 || fsync(fd_) != 0) throw PackError(Failure("cannot finish", tempPath_));
  if (close(fd_) != 0) {
    fd_ = -1;
    throw PackError(Failure("cannot finish", tempPath_));
  }
  fd_ = -1;
  if (rename(tempPath_.c_str(), finalPath_.c_str()) != 0)
    throw PackError(Failure("cannot rename the package to", finalPath_));
  committed_ = true;
  InterruptedPath[0] = 0;
}

}  // namespace sfxpack
