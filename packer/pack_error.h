// How the packer reports a refusal: one exception type carrying the message
// that the user sees. main() turns it into exit code 2; nothing half-written
// stays behind because the package is only renamed into place at the end.
#pragma once

#include <stdexcept>
#include <string>

namespace sfxpack {

class PackError : public std::runtime_error {
 public:
  explicit PackError(const std::string &message) : std::runtime_error(message) {}
};

}  // namespace sfxpack
