#pragma once

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>

#include "frontend/generation/xy_grid.h"
#include "frontend/ui/common/card_widget.h"

namespace varnook::frontend {

class GenerationController;

// The X/Y grid section of the generation panel: for each axis its setting
// and its values (the grammar as the field's placeholder), the live cell
// count and estimate (or why the axes make no grid), the run's progress by
// cell, and the buttons. It keeps the typed axes; the controller runs them.
class XyGridCard : public CardWidget {
  Q_OBJECT

 public:
  explicit XyGridCard(GenerationController* controller, QWidget* parent = nullptr);

  // What the fields ask for now.
  GridRequest request() const;

  // For tests and the screenshots.
  QToolButton* toggle() const { return toggle_; }
  QWidget* sectionBody() const { return body_; }
  QComboBox* kindBox(bool y) const { return y ? yKind_ : xKind_; }
  QComboBox* loraBox(bool y) const { return y ? yLora_ : xLora_; }
  QLineEdit* valuesField(bool y) const { return y ? yValues_ : xValues_; }
  QLabel* summaryLabel() const { return summary_; }
  QLabel* progressLabel() const { return progressText_; }
  QPushButton* startButton() const { return start_; }
  QPushButton* stopButton() const { return stop_; }
  QPushButton* showGridButton() const { return showGrid_; }

 private:
  struct AxisFields {
    QComboBox* kind;
    QComboBox* lora;
    QLineEdit* values;
  };
  AxisFields buildAxis(QLayout* into, const QString& caption, bool optional);
  void render();
  void renderAxis(QComboBox* kind, QComboBox* lora, QLineEdit* values);

  GenerationController* controller_;
  QToolButton* toggle_ = nullptr;
  QLabel* count_ = nullptr;
  QWidget* body_ = nullptr;
  QComboBox* xKind_ = nullptr;
  QComboBox* xLora_ = nullptr;
  QLineEdit* xValues_ = nullptr;
  QComboBox* yKind_ = nullptr;
  QComboBox* yLora_ = nullptr;
  QLineEdit* yValues_ = nullptr;
  QLabel* summary_ = nullptr;
  QFrame* progress_ = nullptr;
  QLabel* progressTitle_ = nullptr;
  QLabel* progressText_ = nullptr;
  QPushButton* start_ = nullptr;
  QPushButton* stop_ = nullptr;
  QPushButton* showGrid_ = nullptr;
};

}  // namespace varnook::frontend
