// The Qt views of the trace window and the progress window, offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QWidget>

#include "trace.h"
#include "views.h"

using namespace zym::vrcwire;

namespace {

// Only visible windows match, so a window that exists but is hidden or closed gives null, just
// like one that was never created. The tests use this to check both hidden creation and closing.
// The pointer is borrowed from Qt.
QWidget* topLevel(const QString& title) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->windowTitle() == title && w->isVisible()) return w;
  return nullptr;
}

TEST(Views, TraceWindowShowsLinesAndItsCloseButtonStopsTheTrace) {
  installViews();
  {
    // The inner scope ends this form's life before the visible form with the same title is built.
    TDebugForm hidden(false);
    EXPECT_EQ(topLevel("DebugForm"), nullptr) << "exists hidden without showDebug";
  }
  TDebugForm form(true);
  QWidget* window = topLevel("DebugForm");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->geometry().size(), QSize(449, 294));
  EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
  form.AddLine("CONFIG: Timer thread started.");
  auto* edit = window->findChild<QPlainTextEdit*>("DebugEdit");
  ASSERT_NE(edit, nullptr);
  EXPECT_TRUE(edit->toPlainText().contains("CONFIG: Timer thread started."));
  window->close();
  EXPECT_FALSE(form.enabled());
  form.AddLine("after close");
  // edit is read again after the close, so this check needs the window to hide on closing, not be
  // deleted.
  EXPECT_FALSE(edit->toPlainText().contains("after close"));
}

TEST(Views, ProgressWindow) {
  installViews();
  ProgressWindow p;
  p.open("Upload", 65);
  QWidget* window = topLevel("Upload");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->size(), QSize(241, 100));
  auto* bar = window->findChild<QProgressBar*>();
  ASSERT_NE(bar, nullptr);
  // The second argument of open becomes the bar's maximum, and the value of 1 after a single step
  // shows that counting starts at 0.
  EXPECT_EQ(bar->maximum(), 65);
  EXPECT_EQ(bar->geometry(), QRect(8, 32, 217, 16));
  p.step();
  EXPECT_EQ(bar->value(), 1);
  p.close();
  EXPECT_EQ(topLevel("Upload"), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  // Qt needs the application object before the first widget is made. It also takes its own options
  // out of argc and argv before GoogleTest parses the rest.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
