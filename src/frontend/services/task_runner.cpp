#include "frontend/services/task_runner.h"

#include <QMetaObject>

namespace varnook::frontend {

TaskRunner::TaskRunner(int maxThreads, QObject* parent) : QObject(parent) { pool_.setMaxThreadCount(maxThreads); }

TaskRunner::~TaskRunner() { shutdown(); }

bool TaskRunner::admit(const std::shared_ptr<StopSignal>& signal) {
  std::lock_guard lock(mutex_);
  if (shuttingDown_) return false;
  active_.insert(signal);
  return true;
}

void TaskRunner::release(const std::shared_ptr<StopSignal>& signal) {
  std::lock_guard lock(mutex_);
  active_.erase(signal);
}

int TaskRunner::activeCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(active_.size());
}

void TaskRunner::deliver(QPointer<QObject> target, std::function<void()> update) {
  // Posted to the runner, which outlives every worker (shutdown joins them
  // before it goes); the context is looked at only here, on its own thread.
  QMetaObject::invokeMethod(
      this,
      [target, update = std::move(update)] {
        if (target) update();
      },
      Qt::QueuedConnection);
}

void TaskRunner::shutdown() {
  {
    std::lock_guard lock(mutex_);
    shuttingDown_ = true;
    for (const auto& signal : active_) signal->requestStop();
  }
  pool_.waitForDone();
}

}  // namespace varnook::frontend
