// Shared ground for native unit tests: a fresh heap and fresh doubles per test,
// a scratch folder under the build tree, and small file helpers.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file_bytes.h"
#include "platform/portable/portable_doubles.h"

namespace test {

// Resets the doubles and the shared values before each test.
class NativeTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A new empty folder for this test; removed afterwards. Ends without a slash.
  std::string Scratch();

 private:
  std::vector<std::string> scratch_;
};

using file_bytes::ReadFileBytes;
using file_bytes::WriteFileBytes;
bool Exists(const std::string &path);

}  // namespace test
