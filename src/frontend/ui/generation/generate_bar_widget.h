#pragma once

#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace varnook::frontend {

class GenerationController;

// Generate within reach of the prompts: the generation controller's Generate
// (Ctrl+Enter anywhere in the window presses it), with the running job's
// progress and Stop beside it. The full generation panel stays in its tab;
// both buttons share the controller's readiness, so they are enabled, and
// explain why not, together.
class GenerateBarWidget : public QFrame {
  Q_OBJECT

 public:
  explicit GenerateBarWidget(GenerationController* controller, QWidget* parent = nullptr);

  // For tests and the screenshots.
  QPushButton* generateButton() const { return generate_; }
  QPushButton* stopButton() const { return stop_; }
  QProgressBar* progressBar() const { return progress_; }
  QLabel* statusText() const { return status_; }

 private:
  void render();
  // Ctrl+Enter: the same as a click, so a disabled Generate stays inert.
  void pressGenerate();

  GenerationController* controller_;
  QPushButton* generate_ = nullptr;
  QPushButton* stop_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* status_ = nullptr;
};

}  // namespace varnook::frontend
