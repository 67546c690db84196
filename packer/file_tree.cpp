#include "packer/file_tree.h"

#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>

#include "packer/pack_error.h"

namespace sfxpack {
namespace {

struct stat Lstat(const std::string &path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) throw PackError("cannot read " + path + ": " + strerror(errno));
  return st;
}

void Refuse(const std::string &path, const struct stat &st) {
  if (S_ISLNK(st.st_mode))
    throw PackError(path + " is a symbolic link; links are refused, not followed (put the file itself there)");
  throw PackError(path + " is neither a file nor a folder");
}

void Walk(const std::string &folder, const std::string &prefix, std::vector<InputEntry> &out) {
  DIR *d = opendir(folder.c_str());
  if (!d) throw PackError("cannot read folder " + folder + ": " + strerror(errno));
  std::vector<std::string> names;
  while (struct dirent *e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string &n : names) {
    std::string path = folder + "/" + n;
    struct stat st = Lstat(path);
    InputEntry entry;
    entry.source = path;
    entry.mtime = int64_t(st.st_mtime);
    if (S_ISDIR(st.st_mode)) {
      entry.directory = true;
      entry.utf8Name = prefix + n + "/";
      out.push_back(entry);
      Walk(path, entry.utf8Name, out);
    } else if (S_ISREG(st.st_mode)) {
      entry.utf8Name = prefix + n;
      entry.size = uint64_t(st.st_size);
      out.push_back(entry);
    } else {
      Refuse(path, st);
    }
  }
}

}  // namespace

std::vector<InputEntry> GatherInputs(const std::vector<std::string> &inputs) {
  std::vector<InputEntry> out;
  for (std::string input : inputs) {
    while (input.size() > 1 && input.back() == '/') input.pop_back();
    struct stat st = Lstat(input);
    if (S_ISDIR(st.st_mode)) {
      Walk(input, "", out);
    } else if (S_ISREG(st.st_mode)) {
      InputEntry entry;
      entry.source = input;
      size_t slash = input.rfind('/');
      entry.utf8Name = slash == std::string::npos ? input : input.substr(slash + 1);
      entry.size = uint64_t(st.st_size);
      entry.mtime = int64_t(st.st_mtime);
      out.push_back(entry);
    } else {
      Refuse(input, st);
    }
  }
  return out;
}

}  // namespace sfxpack
