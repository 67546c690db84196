/*
 * Gathers small writes in a 1 MiB buffer and sends large ones straight to the temporary file,
 * while position_ counts both. Operations at an offset, and the commit, flush first, so they act
 * on a file holding everything appended so far. Failures throw PackError.
 */
#include "packer/output_file.h"

#include "packer/pack_error.h"

namespace sfxpack {
namespace {

const size_t kBufferSize = 1 << 20;

}  // namespace

std::string OutputRefusal(const std::string &finalPath) {
  // Follows links: a link to a folder would pass the check below as a Link.
  if (host::Inspect(finalPath, true).kind == host::Kind::Folder) return "the output " + finalPath + " is a folder";
  // The name itself, not what a link points to: the rename replaces the name.
  host::Kind kind = host::Inspect(finalPath, false).kind;
  if (kind != host::Kind::Missing && kind != host::Kind::File && kind != host::Kind::Link)
    return "the output " + finalPath + " is a device, pipe or socket, not a file: writing the package would replace it";
  return std::string();
}

OutputFile::OutputFile(const std::string &finalPath) : finalPath_(finalPath) {
  std::string why = OutputRefusal(finalPath);
  if (!why.empty()) throw PackError(why);
  if (!file_.CreateBeside(finalPath))
    throw PackError("cannot create a file next to " + finalPath + ": " + file_.Error());
  tempPath_ = file_.TempPath();
  buffer_.reserve(kBufferSize);
  host::RemoveOnInterrupt(tempPath_);
}

OutputFile::~OutputFile() {
  // Closing comes before removal because Windows normally refuses to delete an open file.
  host::RemoveOnInterrupt(std::string());
  file_.Close();
  if (!committed_ && !tempPath_.empty()) host::RemoveFile(tempPath_);
}

void OutputFile::Write(const void *data, size_t n) {
  const uint8_t *p = static_cast<const uint8_t *>(data);
  // With 1,000,000 bytes buffered, adding 100,000 would pass 1,048,576, so the buffer goes out
  // first. A direct write therefore finds it empty, which keeps the bytes in order.
  if (buffer_.size() + n > kBufferSize) Flush();
  if (n >= kBufferSize) {
    if (!file_.Write(p, n)) throw PackError("cannot write " + tempPath_ + ": " + file_.Error());
  } else {
    buffer_.insert(buffer_.end(), p, p + n);
  }
  position_ += n;
}

void OutputFile::Flush() {
  if (!file_.Write(buffer_.data(), buffer_.size()))
    throw PackError("cannot write " + tempPath_ + ": " + file_.Error());
  buffer_.clear();
}

void OutputFile::WriteAt(uint64_t offset, const void *data, size_t n) {
  Flush();
  // position_ stays unchanged, since overwritten bytes were counted when first appended.
  if (!file_.WriteAt(offset, data, n)) throw PackError("cannot write " + tempPath_ + ": " + file_.Error());
}

void OutputFile::ReadAt(uint64_t offset, void *data, size_t n) {
  Flush();
  if (!file_.ReadAt(offset, data, n)) throw PackError("cannot read back " + tempPath_ + ": " + file_.Error());
}

void OutputFile::TruncateTo(uint64_t offset) {
  Flush();
  if (!file_.Truncate(offset)) throw PackError("cannot cut back " + tempPath_ + ": " + file_.Error());
  position_ = offset;
}

void OutputFile::Commit() {
  Flush();
  if (!file_.Finish()) throw PackError("cannot finish " + tempPath_ + ": " + file_.Error());
  std::string error;
  if (!host::Rename(tempPath_, finalPath_, &error))
    throw PackError("cannot rename the package to " + finalPath_ + ": " + error);
  // Set only after the rename succeeds, so an earlier failure still lets the destructor remove the
  // temporary file.
  committed_ = true;
  host::RemoveOnInterrupt(std::string());
}

}  // namespace sfxpack
