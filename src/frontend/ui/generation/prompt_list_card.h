#pragma once

#include <QLabel>
#include <QPushButton>
#include <memory>

#include "frontend/generation/prompt_list_controller.h"
#include "frontend/ui/common/card_widget.h"

namespace varnook::frontend {

// The prompt list section of the Workflow tab: pick (or drop) a list file,
// see its lines, items and first problems, and run it as one queue with the
// usual progress, Stop and records. Renders its PromptListController.
class PromptListCard : public CardWidget {
  Q_OBJECT

 public:
  PromptListCard(GenerationController* generation, std::shared_ptr<TaskRunner> tasks,
                 std::shared_ptr<Dialogs> dialogs, QWidget* parent = nullptr);

  PromptListController& controller() const { return *controller_; }
  // For tests and the screenshots.
  QPushButton* chooseButton() const { return choose_; }
  QPushButton* reloadButton() const { return reload_; }
  QPushButton* runButton() const { return run_; }
  QPushButton* stopButton() const { return stop_; }
  QLabel* fileLabel() const { return file_; }
  QLabel* countLabel() const { return counts_; }
  QLabel* problemsLabel() const { return problems_; }
  QLabel* statusLabel() const { return status_; }

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void render();

  PromptListController* controller_;
  QPushButton* choose_ = nullptr;
  QPushButton* reload_ = nullptr;
  QPushButton* run_ = nullptr;
  QPushButton* stop_ = nullptr;
  QLabel* file_ = nullptr;
  QLabel* counts_ = nullptr;
  QLabel* problems_ = nullptr;
  QLabel* status_ = nullptr;
};

}  // namespace varnook::frontend
