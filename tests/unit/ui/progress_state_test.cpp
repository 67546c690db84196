// The progress state: the three announcements and the repaints they force.
#include "support/fixture.h"
#include "ui/progress_state.h"

using namespace sfx;

namespace {

using test::NativeTest;

class Progress : public NativeTest {};

TEST_F(Progress, ShowNameShowsThenPointsThenRepaints) {
  ShowProgressName("file.txt");
  const auto &calls = portable::State().calls;
  // This must stop the test on a wrong count, since the lines below index the list. The list is in
  // call order, so the indexes also check that showing comes before repainting.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].kind, portable::UiCall::kShow);
  EXPECT_EQ(calls[0].value, (UINT)SW_SHOW);
  EXPECT_EQ(calls[0].window, ProgressControl);
  EXPECT_EQ(calls[1].kind, portable::UiCall::kRedraw);
  // 0x101 is RDW_INVALIDATE (0x1) plus RDW_UPDATENOW (0x100), so the repaint happens at once.
  EXPECT_EQ(calls[1].value, 0x101u);
  EXPECT_STREQ(ProgressName, "file.txt");
}

TEST_F(Progress, RepaintAndHide) {
  RepaintProgress();
  HideProgress();
  const auto &calls = portable::State().calls;
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].kind, portable::UiCall::kRedraw);
  EXPECT_EQ(calls[0].value, (UINT)(RDW_INVALIDATE | RDW_UPDATENOW));
  EXPECT_EQ(calls[1].kind, portable::UiCall::kShow);
  EXPECT_EQ(calls[1].value, (UINT)SW_HIDE);
}

}  // namespace
