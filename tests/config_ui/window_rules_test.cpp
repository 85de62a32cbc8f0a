// The main window's placement when it is left maximized: the save keeps the
// restored rectangle, and the next start puts the window there.
#include <QPushButton>

#include "main_window_fixture.h"

using namespace tallowen;
using namespace config_tests;

namespace {

using WindowRulesTest = MainWindowFixture;

TEST_F(WindowRulesTest, AMaximizedWindowStoresAndGetsBackItsRestoredRectangle) {
  ASSERT_NO_FATAL_FAILURE(StartWindow());
  ASSERT_NO_FATAL_FAILURE(Show());
  const QRect restored(60, 70, 1150, 520);
  window_->setGeometry(restored);
  QTRY_COMPARE(window_->geometry(), restored);
  window_->showMaximized();
  QTRY_VERIFY(window_->isMaximized());
  state_.modified = 1;
  QTest::mouseClick(Find<QPushButton>(1000), Qt::LeftButton);
  ASSERT_TRUE(boxes_.shown.empty());
  const std::string tree = Export();
  for (const char* value : {"\"Window_top\" = dword 70\n", "\"Window_left\" = dword 60\n",
                            "\"Window_bottom\" = dword 590\n", "\"Window_right\" = dword 1210\n"})
    EXPECT_NE(tree.find(value), std::string::npos) << value << tree;

  // A new start of the program on that store.
  window_.reset();
  ConfigState fresh;
  CTallowenDlg again(fresh, messages_);
  ASSERT_EQ(again.Start(), 0u);
  EXPECT_EQ(again.geometry(), restored);
  EXPECT_EQ(again.Placement().right, 1210);
}

}  // namespace
