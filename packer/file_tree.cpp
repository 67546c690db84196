#include "packer/file_tree.h"

#include <dirent.h>
#include <errno.h>
#include <fnmatch.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "packer/entry_names.h"

namespace sfxpack {
namespace {

std::string RealPath(const std::string &path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

bool Inside(const std::string &path, const std::string &folder) {
  return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                            (folder == "/" || path[folder.size()] == '/'));
}

class Walker {
 public:
  Walker(const GatherOptions &options, Refusals &refusals, std::vector<InputEntry> &out)
      : options_(options), refusals_(refusals), out_(out) {}

  // Walks the input folder `folder` (already known to be a folder).
  void WalkInput(const std::string &folder) {
    root_ = RealPath(folder);
    struct stat st;
    if (root_.empty() || stat(folder.c_str(), &st) != 0) {
      refusals_.Add("cannot read folder " + Printable(folder) + ": " + strerror(errno));
      return;
    }
    Walk(folder, "", st);
  }

 private:
  void Walk(const std::string &folder, const std::string &prefix, const struct stat &folderStat) {
    std::pair<dev_t, ino_t> id(folderStat.st_dev, folderStat.st_ino);
    open_.push_back(id);
    DIR *d = opendir(folder.c_str());
    if (!d) {
      refusals_.Add("cannot read folder " + Printable(folder) + ": " + strerror(errno));
      open_.pop_back();
      return;
    }
    std::vector<std::string> names;
    while (struct dirent *e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string &n : names) Visit(folder + "/" + n, prefix + n);
    open_.pop_back();
  }

  void Visit(const std::string &path, const std::string &name) {
    if (options_.maxEntries && out_.size() > options_.maxEntries) return;  // links could multiply a tree without end
    if (Excluded(name, options_.excludes)) return;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      refusals_.Add("cannot read " + Printable(path) + ": " + strerror(errno));
      return;
    }
    std::string source = path;
    if (S_ISLNK(st.st_mode)) {
      if (!options_.followLinks) {
        refusals_.Add(Printable(path) + " is a symbolic link; links are refused unless --follow-links is given");
        return;
      }
      source = RealPath(path);
      if (source.empty() || stat(source.c_str(), &st) != 0) {
        refusals_.Add(Printable(path) + " is a symbolic link that leads nowhere");
        return;
      }
      if (!Inside(source, root_)) {
        refusals_.Add(Printable(path) + " is a symbolic link that leads outside the input folder (to " +
                      Printable(source) + ")");
        return;
      }
    }
    InputEntry entry;
    entry.source = source;
    entry.mtime = int64_t(st.st_mtime);
    if (S_ISDIR(st.st_mode)) {
      std::pair<dev_t, ino_t> id(st.st_dev, st.st_ino);
      if (std::find(open_.begin(), open_.end(), id) != open_.end()) {
        refusals_.Add(Printable(path) + " is a symbolic link to a folder that holds it: following it would never end");
        return;
      }
      entry.directory = true;
      entry.utf8Name = name + "/";
      out_.push_back(entry);
      Walk(source, entry.utf8Name, st);
    } else if (S_ISREG(st.st_mode)) {
      entry.utf8Name = name;
      entry.size = uint64_t(st.st_size);
      out_.push_back(entry);
    } else {
      refusals_.Add(Printable(path) + " is neither a file nor a folder");
    }
  }

  const GatherOptions &options_;
  Refusals &refusals_;
  std::vector<InputEntry> &out_;
  std::string root_;
  std::vector<std::pair<dev_t, ino_t>> open_;  // the folders being walked, outermost first
};

}  // namespace

bool Excluded(const std::string &utf8Name, const std::vector<std::string> &patterns) {
  std::string path = utf8Name;
  if (!path.empty() && path.back() == '/') path.pop_back();
  for (const std::string &p : patterns)
    if (fnmatch(p.c_str(), path.c_str(), 0) == 0) return true;
  return false;
}

std::vector<InputEntry> GatherInputs(const std::vector<std::string> &inputs, const GatherOptions &options,
                                     Refusals &refusals) {
  std::vector<InputEntry> out;
  for (std::string input : inputs) {
    while (input.size() > 1 && input.back() == '/') input.pop_back();
    struct stat st;
    if (lstat(input.c_str(), &st) != 0) {
      refusals.Add("cannot read " + Printable(input) + ": " + strerror(errno));
      continue;
    }
    // An input named on the command line is what the author chose: with
    // --follow-links a link there is taken for what it points to.
    std::string source = input;
    if (S_ISLNK(st.st_mode)) {
      if (!options.followLinks) {
        refusals.Add(Printable(input) + " is a symbolic link; links are refused unless --follow-links is given");
        continue;
      }
      if (stat(input.c_str(), &st) != 0) {
        refusals.Add(Printable(input) + " is a symbolic link that leads nowhere");
        continue;
      }
      source = RealPath(input);
    }
    if (S_ISDIR(st.st_mode)) {
      Walker(options, refusals, out).WalkInput(source);
    } else if (S_ISREG(st.st_mode)) {
      InputEntry entry;
      entry.source = source;
      size_t slash = input.rfind('/');
      entry.utf8Name = slash == std::string::npos ? input : input.substr(slash + 1);
      entry.size = uint64_t(st.st_size);
      entry.mtime = int64_t(st.st_mtime);
      if (!Excluded(entry.utf8Name, options.excludes)) out.push_back(entry);
    } else {
      refusals.Add(Printable(input) + " is neither a file nor a folder");
    }
  }
  return out;
}

}  // namespace sfxpack
