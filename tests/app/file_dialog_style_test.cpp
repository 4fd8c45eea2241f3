// Qt's own file dialog, the one a platform without a native dialog shows,
// under the window's style sheet: every caption and list entry must stand
// out from what is behind it, and the list must be as dark as the window.

#include <gtest/gtest.h>

#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QMap>
#include <QTreeView>
#include <cmath>

#include "frontend/ui/shell/main_window.h"
#include "support/shell_fixture.h"
#include "support/temp_dir.h"

namespace varnook::frontend {
namespace {

using testing::pumpEvents;
using testing::pumpUntil;
using testing::TempDir;

// Relative luminance and contrast ratio as accessibility guidelines define them.
double luminance(QRgb c) {
  auto channel = [](int v) {
    const double s = v / 255.0;
    return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

double contrast(double a, double b) { return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05); }

// What most pixels of a piece of screen are (its background), and how far
// the pixel that stands out most (the ink of its text) is from it.
struct Ink {
  double background = 0;
  double contrast = 1;
};

Ink inkOf(const QImage& image) {
  QMap<QRgb, int> counts;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y) | 0xff000000u];
  }
  QRgb background = 0;
  int most = -1;
  for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
    if (it.value() > most) {
      most = it.value();
      background = it.key();
    }
  }
  Ink ink;
  ink.background = luminance(background);
  for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
    ink.contrast = std::max(ink.contrast, contrast(ink.background, luminance(it.key())));
  }
  return ink;
}

TEST(FileDialogStyle, theFallbackDialogIsLegibleAndDarkUnderTheWindowsStyleSheet) {
  applyApplicationTheme();
  TempDir dir;
  for (const char* name : {"harbour_at_dusk.png", "portrait_study.png", "workflow.json"}) dir.write(name, "x");
  QFileDialog dialog(nullptr, "画像を選択", QString::fromStdString(dir.path().string()), "Images (*.png *.json)");
  dialog.setOption(QFileDialog::DontUseNativeDialog);  // the fallback itself, whatever this platform has
  dialog.resize(820, 520);
  dialog.show();
  QAbstractItemView* list = nullptr;
  for (auto* view : dialog.findChildren<QAbstractItemView*>()) {
    if (view->isVisible() && (qobject_cast<QListView*>(view) || qobject_cast<QTreeView*>(view)) &&
        view->objectName() != "sidebar") {
      list = view;
    }
  }
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return list->model()->rowCount(list->rootIndex()) == 3; }, 5000));
  pumpEvents();
  const QImage shot = dialog.grab().toImage();
  auto pieceOf = [&](const QWidget* w) { return shot.copy(QRect(w->mapTo(&dialog, QPoint(0, 0)), w->size())); };

  int captions = 0;
  for (const QLabel* label : dialog.findChildren<QLabel*>()) {
    if (!label->isVisible() || label->text().isEmpty()) continue;
    SCOPED_TRACE(label->text().toStdString());
    EXPECT_GE(inkOf(pieceOf(label)).contrast, 4.5);
    ++captions;
  }
  EXPECT_GE(captions, 2);  // "Look in" and "File name" at least

  const Ink entries = inkOf(pieceOf(list->viewport()));
  EXPECT_LT(entries.background, 0.05) << "the file list is not dark";
  EXPECT_GE(entries.contrast, 4.5);
  if (auto* tree = qobject_cast<QTreeView*>(list); tree && tree->header()->isVisible()) {
    EXPECT_GE(inkOf(pieceOf(tree->header())).contrast, 4.5);
  }
  dialog.close();
}

}  // namespace
}  // namespace varnook::frontend
