#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "frontend/generation/prompt_addons.h"

namespace varnook::frontend {

// "LoRA Prompt Addon Editor": edits the override of one LoRA's add-on.
// The fields start from the add-on and refill whenever it changes; the
// buttons only report what the user asked for.
class LoraAddonEditorDialog : public QDialog {
  Q_OBJECT

 public:
  explicit LoraAddonEditorDialog(QWidget* parent = nullptr);

  // Shows `addon`; the fields are refilled only when it differs from the last one.
  void setAddon(const PromptAddon& addon);
  LoraAddonEditorFields fields() const;

  QLineEdit* labelField() const { return label_; }
  QLineEdit* triggerField() const { return triggers_; }
  QPlainTextEdit* positiveField() const { return positive_; }
  QLineEdit* negativeField() const { return negative_; }
  QLineEdit* memoField() const { return memo_; }
  QCheckBox* enabledBox() const { return enabled_; }
  QPushButton* saveButton() const { return save_; }
  QPushButton* cancelButton() const { return cancel_; }
  QPushButton* resetButton() const { return reset_; }

 signals:
  void saveRequested(const varnook::frontend::LoraAddonEditorFields& fields);
  void resetRequested();
  void closeRequested();

 protected:
  void reject() override;

 private:
  QLabel* title_;
  QLineEdit* label_;
  QLineEdit* triggers_;
  QPlainTextEdit* positive_;
  QLineEdit* negative_;
  QLineEdit* memo_;
  QCheckBox* enabled_;
  QPushButton* save_;
  QPushButton* cancel_;
  QPushButton* reset_;
  std::optional<PromptAddon> shown_;
};

}  // namespace varnook::frontend
