#pragma once

#include <QObject>

class QApplication;

namespace varnook::frontend {

// The wheel scrolls the column under the pointer, not the value of a field
// the pointer happens to cross. Spin boxes, combo boxes and sliders take the
// wheel only once they have the focus (a click or Tab gives it; the wheel no
// longer does); until then their wheel events go on to the scroll area
// around them. Installed once on the application, so every window and
// dialog follows the same rule.
class ScrollWheelFilter final : public QObject {
 public:
  explicit ScrollWheelFilter(QObject* parent = nullptr) : QObject(parent) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

// Installs the filter on the application (once; later calls do nothing).
void installScrollWheelRule(QApplication& app);

}  // namespace varnook::frontend
