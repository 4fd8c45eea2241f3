#pragma once

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <vector>

#include "frontend/generation/prompt_addons.h"
#include "frontend/ui/generation/lora_addon_editor_dialog.h"

namespace varnook::frontend {

class PromptController;

// "Auto Prompt Addons" in the prompt column: one row per add-on with its
// tick, the lengths of the final prompts, and the LoRA add-on editor, which
// opens over the window while the controller names an add-on to edit.
class PromptAddonsCard : public QFrame {
  Q_OBJECT

 public:
  explicit PromptAddonsCard(PromptController* controller, QWidget* parent = nullptr);

  QCheckBox* tickFor(const std::string& id) const;
  QPushButton* editButtonFor(const std::string& id) const;
  QLabel* activeLabel() const { return active_; }
  QLabel* positiveLength() const { return positiveLength_; }
  QLabel* negativeLength() const { return negativeLength_; }
  LoraAddonEditorDialog* editor() const { return editor_; }

 private:
  void render();
  void renderEditor(const std::vector<PromptAddon>& addons);

  PromptController* controller_;
  QLabel* active_;
  QVBoxLayout* rows_;
  QLabel* positiveLength_;
  QLabel* negativeLength_;
  std::vector<PromptAddon> shown_;
  std::vector<QCheckBox*> ticks_;
  std::vector<QPushButton*> edits_;
  QPointer<LoraAddonEditorDialog> editor_;
};

}  // namespace varnook::frontend
