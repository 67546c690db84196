// How the packer reports a refusal: one exception type carrying the message
// that the user sees. main() turns it into exit code 2; nothing half-written
// stays behind because the package is only renamed into place at the end.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace sfxpack {

class PackError : public std::runtime_error {
 public:
  explicit PackError(const std::string &message) : std::runtime_error(message) {}
};

// A run that could not be carried out (a file that cannot be opened, a
// temporary folder that cannot be made): exit code 1, as for any unexpected
// failure, but with a plain message.
class CannotRun : public std::runtime_error {
 public:
  explicit CannotRun(const std::string &message) : std::runtime_error(message) {}
};

// The refusals of one run, gathered so that the user sees them all at once
// instead of one per run. Throw() raises one PackError listing them (the
// first kShown, then how many more), or nothing when there are none.
class Refusals {
 public:
  static const size_t kShown = 30;
  void Add(const std::string &why) { list_.push_back(why); }
  // Runs `step` and keeps its refusal, if any, instead of stopping.
  template <class Step>
  void Collect(Step step) {
    try {
      step();
    } catch (const PackError &e) {
      Add(e.what());
    }
  }
  size_t Count() const { return list_.size(); }
  void Throw() const {
    if (list_.empty()) return;
    if (list_.size() == 1) throw PackError(list_[0]);
    std::string text = std::to_string(list_.size()) + " refusals:";
    for (size_t i = 0; i < list_.size() && i < kShown; i++) text += "\n  " + list_[i];
    if (list_.size() > kShown) text += "\n  ... and " + std::to_string(list_.size() - kShown) + " more";
    throw PackError(text);
  }

 private:
  std::vector<std::string> list_;
};

}  // namespace sfxpack
