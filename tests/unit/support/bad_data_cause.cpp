// Failing tests say which check refused the data: after a failed assertion
// the cause of the test's latest SFX_BAD_DATA is printed below it. Compiled
// into every native test program (see tests/CMakeLists.txt).
#include <gtest/gtest.h>

#include <cstdio>

#include "base/status.h"

using namespace sfx;

namespace {

class BadDataCausePrinter : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo &) override { BadDataCause = nullptr; }
  void OnTestPartResult(const testing::TestPartResult &result) override {
    if (result.failed() && BadDataCause) printf("Latest bad-data cause in this test: %s\n", BadDataCause);
  }
};

const bool installed = (testing::UnitTest::GetInstance()->listeners().Append(new BadDataCausePrinter), true);

}  // namespace
