#include <gtest/gtest.h>

#include <QApplication>

#include "frontend/shell/main_window.h"

namespace varnook::frontend {
namespace {

TEST(MainWindow, opensWithTheProductTitleAndSizes) {
  applyApplicationTheme();
  MainWindow window;
  window.show();
  QApplication::processEvents();
  EXPECT_EQ(window.windowTitle(), QString::fromUtf8("Varnook + ComfyUI Link"));
  EXPECT_EQ(window.size(), QSize(1440, 920));
  EXPECT_EQ(window.minimumSize(), QSize(1180, 760));
  EXPECT_EQ(window.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(window.isFullScreen());
  EXPECT_FALSE(window.isMaximized());
  EXPECT_FALSE(window.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(window.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(window.acceptDrops());
  // The style sheet comes from the executable's resources.
  EXPECT_FALSE(qApp->styleSheet().isEmpty());
}

}  // namespace
}  // namespace varnook::frontend
