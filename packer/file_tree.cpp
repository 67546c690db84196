/*
 * Turns the files and folders named as inputs into a flat list of package entries, each with its
 * source path and the name it gets in the package. Folders are walked depth first, with names
 * sorted at each level, and all inputs append to one list. Problems are added to the shared
 * refusals and the work goes on with the next item, so one run can report several. Exclude
 * patterns are tested against the package name, not the path on disk.
 */
#include "packer/file_tree.h"

#include <algorithm>
#include <utility>

#include "packer/entry_names.h"
#include "packer/host_system.h"

namespace sfxpack {
namespace {

using host::Kind;
using host::PathInfo;
using host::RealPath;

// Matches `text` against a glob as fnmatch does without flags: "*" any run
// ("/" too), "?" one byte, "[...]" a set ("!" or "^" negates, "a-z"
// ranges), "\\" quotes the next character.
bool GlobMatch(const char *p, const char *t) {
  // The latest "*" and the text position it was tried from. On a mismatch that star takes one more
  // byte and matching resumes behind it; earlier stars need no retry. With "*.txt" and "a.txt.txt"
  // the star first takes "a", then grows to "a.txt".
  const char *starP = nullptr, *starT = nullptr;
  while (*t) {
    bool matched = false;
    const char *next = p + 1;
    if (*p == '*') {
      starP = p++;
      starT = t;
      continue;
    } else if (*p == '?') {
      matched = true;
    } else if (*p == '[') {
      const char *q = p + 1;
      bool negate = *q == '!' || *q == '^';
      if (negate) q++;
      bool in = false, closed = false;
      // A "]" in first place is a member of the set and doesn't close it, so "[]a]" matches "]" or
      // "a".
      for (const char *first = q; *q; q++) {
        if (*q == ']' && q != first) {
          closed = true;
          break;
        }
        char lo = *q, hi = lo;
        // A "-" just before the closing "]" stands for itself. For a range, `q` ends on its upper
        // bound and the loop steps past it.
        if (q[1] == '-' && q[2] && q[2] != ']') {
          hi = q[2];
          q += 2;
        }
        if ((unsigned char)*t >= (unsigned char)lo && (unsigned char)*t <= (unsigned char)hi) in = true;
      }
      if (closed) {
        matched = in != negate;
        next = q + 1;
      } else {
        matched = *t == '[';  // an unclosed "[" is itself
      }
    } else if (*p == '\\' && p[1]) {
      matched = p[1] == *t;
      next = p + 2;
    } else {
      matched = *p && *p == *t;
    }
    if (matched) {
      p = next;
      t++;
    } else if (starP) {
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (*p == '*') p++;
  return *p == 0;
}

// Compares text only, so both paths must already be resolved. The separator check keeps "/a/bc"
// out of "/a/b"; "/" needs its own case because it already ends in the separator.
bool Inside(const std::string &path, const std::string &folder) {
  return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                            (folder == "/" || path[folder.size()] == '/'));
}

// Walks one input folder. `root_` and `open_` belong to that input, while `out_` is shared, so the
// entry limit counts what earlier inputs added as well.
class Walker {
 public:
  Walker(const GatherOptions &options, Refusals &refusals, std::vector<InputEntry> &out)
      : options_(options), refusals_(refusals), out_(out) {}

  // Walks the input folder `folder` (already known to be a folder).
  void WalkInput(const std::string &folder) {
    root_ = RealPath(folder);
    PathInfo info = host::Inspect(folder, true);
    if (root_.empty() || info.kind == Kind::Missing) {
      refusals_.Add("cannot read folder " + PrintablePath(folder) + ": " + info.error);
      return;
    }
    Walk(folder, "", info);
  }

 private:
  void Walk(const std::string &folder, const std::string &prefix, const PathInfo &folderInfo) {
    std::pair<uint64_t, uint64_t> id(folderInfo.volume, folderInfo.index);
    // Every way out of this method must pop this again: `open_` may hold only the folders above
    // the current one, or a folder reached twice side by side would pass for a loop.
    open_.push_back(id);
    std::vector<std::string> names;
    std::vector<PathInfo> infos;
    std::string error;
    if (!host::ListFolder(folder, &names, &error, &infos)) {
      refusals_.Add("cannot read folder " + PrintablePath(folder) + ": " + error);
      open_.pop_back();
      return;
    }
    std::vector<size_t> order(names.size());
    for (size_t i = 0; i < order.size(); i++) order[i] = i;
    // Sorts indexes rather than names, because infos[i] belongs to names[i]. The order of entries
    // then doesn't depend on the order of the listing.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return names[a] < names[b]; });
    for (size_t i : order) Visit(folder + "/" + names[i], prefix + names[i], infos[i]);
    open_.pop_back();
  }

  void Visit(const std::string &path, const std::string &name, PathInfo st) {
    // The test is "greater than", so the walk stops with one entry too many: a limit of 100 lets
    // in 101, which shows that the limit was passed. Zero means no limit.
    if (options_.maxEntries && out_.size() > options_.maxEntries) return;  // links could multiply a tree without end
    // Comes before the other checks, so an excluded folder is not entered and an excluded link or
    // unreadable item causes no refusal.
    if (Excluded(name, options_.excludes)) return;
    // A folder's identity, for finding loops through followed links, where
    // the listing did not give it.
    if (st.kind == Kind::Folder && options_.followLinks && st.volume == 0 && st.index == 0)
      st = host::Inspect(path, true);
    if (st.kind == Kind::Missing) {
      refusals_.Add("cannot read " + PrintablePath(path) + ": " + st.error);
      return;
    }
    std::string source = path;
    if (st.kind == Kind::Link) {
      if (!options_.followLinks) {
        refusals_.Add(PrintablePath(path) + " is a symbolic link; links are refused unless --follow-links is given");
        return;
      }
      // From here on `source` and `st` describe the target, while the entry keeps the name of the
      // link.
      source = RealPath(path);
      if (!source.empty()) st = host::Inspect(source, true);
      if (source.empty() || st.kind == Kind::Missing) {
        refusals_.Add(PrintablePath(path) + " is a symbolic link that leads nowhere");
        return;
      }
      if (!Inside(source, root_)) {
        refusals_.Add(PrintablePath(path) + " is a symbolic link that leads outside the input folder (to " +
                      PrintablePath(source) + ")");
        return;
      }
    }
    InputEntry entry;
    entry.source = source;
    entry.mtime = st.mtime;
    if (st.kind == Kind::Folder) {
      std::pair<uint64_t, uint64_t> id(st.volume, st.index);
      // Folders without an identity all carry 0 and 0 and would seem to be the same folder, so
      // they are left out of the loop check.
      bool known = st.volume != 0 || st.index != 0;
      if (known && std::find(open_.begin(), open_.end(), id) != open_.end()) {
        refusals_.Add(PrintablePath(path) + " is a symbolic link to a folder that holds it: following it would never end");
        return;
      }
      entry.directory = true;
      entry.utf8Name = name + "/";
      // The folder goes in ahead of its contents, so empty folders are kept too. The recursion
      // gets the name from the local `entry`, as growing `out_` may move its elements.
      out_.push_back(entry);
      Walk(source, entry.utf8Name, st);
    } else if (st.kind == Kind::File) {
      entry.utf8Name = name;
      entry.size = st.size;
      out_.push_back(entry);
    } else {
      refusals_.Add(PrintablePath(path) + " is neither a file nor a folder");
    }
  }

  const GatherOptions &options_;
  Refusals &refusals_;
  std::vector<InputEntry> &out_;
  std::string root_;
  std::vector<std::pair<uint64_t, uint64_t>> open_;  // the folders being walked, outermost first
};

}  // namespace

// The trailing "/" of a folder name is dropped, so the pattern "build" matches "build/". Patterns
// cover the whole name: "a.o" does not match "src/a.o", but "*.o" does.
bool Excluded(const std::string &utf8Name, const std::vector<std::string> &patterns) {
  std::string path = utf8Name;
  if (!path.empty() && path.back() == '/') path.pop_back();
  for (const std::string &p : patterns)
    if (GlobMatch(p.c_str(), path.c_str())) return true;
  return false;
}

std::vector<InputEntry> GatherInputs(const std::vector<std::string> &inputs, const GatherOptions &options,
                                     Refusals &refusals) {
  std::vector<InputEntry> out;
  // Works on a copy, since trailing separators are trimmed: "dir/" becomes "dir", while "/" and
  // "C:/" stay whole.
  for (std::string input : inputs) {
    while (input.size() > 1 && host::IsSeparator(input.back()) && input[input.size() - 2] != ':') input.pop_back();
    PathInfo st = host::Inspect(input, false);
    if (st.kind == Kind::Missing) {
      refusals.Add("cannot read " + PrintablePath(input) + ": " + st.error);
      continue;
    }
    // An input named on the command line is what the author chose: with
    // --follow-links a link there is taken for what it points to.
    std::string source = input;
    if (st.kind == Kind::Link) {
      if (!options.followLinks) {
        refusals.Add(PrintablePath(input) + " is a symbolic link; links are refused unless --follow-links is given");
        continue;
      }
      st = host::Inspect(input, true);
      if (st.kind == Kind::Missing) {
        refusals.Add(PrintablePath(input) + " is a symbolic link that leads nowhere");
        continue;
      }
      source = RealPath(input);
    }
    if (st.kind == Kind::Folder) {
      // The folder's own name is not part of the entry names: input "dist" holding "dist/a.txt"
      // gives "a.txt".
      Walker(options, refusals, out).WalkInput(source);
    } else if (st.kind == Kind::File) {
      InputEntry entry;
      entry.source = source;
      // Taken from the path as given, not from `source`, so a followed link is stored under its
      // own name. "out/setup.ini" becomes "setup.ini".
      size_t slash = host::LastSeparator(input);
      entry.utf8Name = slash == std::string::npos ? input : input.substr(slash + 1);
      entry.size = st.size;
      entry.mtime = st.mtime;
      if (!Excluded(entry.utf8Name, options.excludes)) out.push_back(entry);
    } else {
      refusals.Add(PrintablePath(input) + " is neither a file nor a folder");
    }
  }
  return out;
}

}  // namespace sfxpack
