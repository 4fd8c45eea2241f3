#pragma once

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <string>

#include "frontend/ui/common/card_widget.h"

namespace varnook::frontend {

class PresetController;

// The preset card under the generation panel: the selector grouped by mode,
// the name field, the selected preset's summary and verdict, and the actions.
class PresetCard : public CardWidget {
  Q_OBJECT

 public:
  explicit PresetCard(PresetController* presets, QWidget* parent = nullptr);

  QComboBox* selector() const { return selector_; }
  QLineEdit* nameField() const { return name_; }
  QLabel* summaryName() const { return summaryName_; }
  QLabel* summaryLine() const { return summaryLine_; }
  QLabel* badges() const { return badges_; }
  QLabel* verdictTitle() const { return verdictTitle_; }
  QLabel* verdictText() const { return verdictText_; }
  QPushButton* button(const QString& text) const;

 private:
  void render();

  PresetController* presets_;
  QLabel* count_;
  QComboBox* selector_;
  QLineEdit* name_;
  QLabel* summaryName_;
  QLabel* summaryLine_;
  QLabel* badges_;
  QLabel* updated_;
  QFrame* verdict_;
  QLabel* verdictTitle_;
  QLabel* verdictText_;
  QList<QPushButton*> buttons_;
  std::string shownSelection_;
  std::string shownName_;
  std::string listSignature_;
};

}  // namespace varnook::frontend
