#pragma once

#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "frontend/services/stop_signal.h"

namespace varnook::frontend {

// What a running task may do besides its work: look at its stop signal and
// hand small updates to its context object on the UI thread.
class TaskControl {
 public:
  TaskControl(std::shared_ptr<StopSignal> signal, std::function<void(std::function<void()>)> post)
      : signal_(std::move(signal)), post_(std::move(post)) {}

  StopSignal& signal() { return *signal_; }
  bool stopRequested() const { return signal_->stopRequested(); }
  // Runs `update` on the UI thread, unless the context object is gone by then.
  void post(std::function<void()> update) { post_(std::move(update)); }

 private:
  std::shared_ptr<StopSignal> signal_;
  std::function<void(std::function<void()>)> post_;
};

// How a task ended, as its context sees it.
template <typename R>
struct TaskResult {
  std::optional<R> value;  // set when the work returned
  std::string error;       // the exception's text when it threw
  bool stopped = false;    // a stop was requested before it ended

  bool ok() const { return value.has_value(); }
};

// A started task: lets its owner stop it.
class TaskHandle {
 public:
  TaskHandle() = default;
  explicit TaskHandle(std::shared_ptr<StopSignal> signal) : signal_(std::move(signal)) {}
  void stop() const {
    if (signal_) signal_->requestStop();
  }
  void nudge() const {
    if (signal_) signal_->nudge();
  }
  bool valid() const { return signal_ != nullptr; }
  // Stopped, or refused because the runner shuts down.
  bool stopRequested() const { return signal_ && signal_->stopRequested(); }

 private:
  std::shared_ptr<StopSignal> signal_;
};

// The front end's one way to run long work (network waits, file writes,
// image decoding, child processes behind the core). Work runs on a pool of
// worker threads; results and progress come back on the thread the runner
// lives on (the UI thread) and go to a context object, and are dropped if
// that object is gone. The context's liveness is only ever checked on its own
// thread, so it cannot die between the check and the delivery. An exception
// in the work becomes an error result. Shutdown stops every task and joins.
class TaskRunner : public QObject {
  Q_OBJECT

 public:
  explicit TaskRunner(int maxThreads = 6, QObject* parent = nullptr);
  ~TaskRunner() override;

  template <typename R>
  TaskHandle run(QObject* context, std::function<R(TaskControl&)> work,
                 std::function<void(const TaskResult<R>&)> done = {}) {
    auto signal = std::make_shared<StopSignal>();
    if (!admit(signal)) {
      // Shutting down: nothing new starts; the context hears it stopped.
      signal->requestStop();
      return TaskHandle(signal);
    }
    QPointer<QObject> target(context);
    auto post = [this, target](std::function<void()> update) {
      deliver(target, std::move(update));
    };
    pool_.start([this, signal, post, work = std::move(work), done = std::move(done)]() mutable {
      TaskControl control(signal, post);
      TaskResult<R> result;
      try {
        result.value = work(control);
      } catch (const std::exception& e) {
        result.error = e.what();
        if (result.error.empty()) result.error = "unknown error";
      } catch (...) {
        result.error = "unknown error";
      }
      result.stopped = signal->stopRequested();
      if (done) post([done = std::move(done), result = std::move(result)] { done(result); });
      release(signal);
    });
    return TaskHandle(signal);
  }

  // Stops every running task and waits until all have ended. Later runs
  // are refused (their handle reports a stop at once and nothing runs).
  void shutdown();

  // Tasks still running (for tests and the shutdown log).
  int activeCount() const;

 private:
  bool admit(const std::shared_ptr<StopSignal>& signal);
  void release(const std::shared_ptr<StopSignal>& signal);
  void deliver(QPointer<QObject> target, std::function<void()> update);

  QThreadPool pool_;
  mutable std::mutex mutex_;
  std::set<std::shared_ptr<StopSignal>> active_;
  bool shuttingDown_ = false;
};

}  // namespace varnook::frontend
