#pragma once

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "frontend/generation/model_library_view_model.h"

namespace varnook::frontend {

class ConfigController;
class PromptController;

// "Current Model" in the prompt column: the selected checkpoint with its
// classification, the LoRA slots with their add-on state, the VAE and what
// the Anima workflow still lacks.
class CurrentModelCard : public QFrame {
  Q_OBJECT

 public:
  CurrentModelCard(ConfigController* config, PromptController* prompts, QWidget* parent = nullptr);

  QLabel* checkpointLabel() const { return checkpoint_; }
  QLabel* connectionBadge() const { return connection_; }
  QPushButton* editDetailButton() const { return editDetail_; }
  QPushButton* editCharacterButton() const { return editCharacter_; }
  QString detailText() const;
  QString characterText() const;
  QStringList missingLines() const;

 private:
  void render();

  ConfigController* config_;
  PromptController* prompts_;
  QLabel* connection_;
  QLabel* checkpoint_;
  QLabel* family_;
  QLabel* checkpointNotes_;
  QLabel* detail_;
  QLabel* detailBadge_;
  QPushButton* editDetail_;
  QLabel* character_;
  QLabel* characterBadge_;
  QPushButton* editCharacter_;
  QLabel* vae_;
  QLabel* anima_;
  QLabel* missing_;
  QLabel* classification_;
  CurrentModelTexts shown_;
};

}  // namespace varnook::frontend
