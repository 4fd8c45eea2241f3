#pragma once

#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <vector>

#include "frontend/generation/pool_run_progress.h"

namespace varnook::frontend {

// The output panel's lines for a run on several servers: the overall count
// and, per server, the item it runs and that job's steps.
class PoolProgressView : public QFrame {
  Q_OBJECT

 public:
  explicit PoolProgressView(QWidget* parent = nullptr);
  void render(const PoolRunProgress& progress);

 private:
  struct Line {
    QLabel* name;
    QLabel* state;
    QProgressBar* bar;
  };
  QLabel* overall_;
  QVBoxLayout* lines_;
  std::vector<Line> shown_;
};

}  // namespace varnook::frontend
