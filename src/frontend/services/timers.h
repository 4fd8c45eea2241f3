#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>

namespace varnook::frontend {

// One-shot timers, injected so that tests control time (a toast's 3 s, the
// 500 ms after a reset) instead of waiting for it.
class Timers {
 public:
  virtual ~Timers() = default;
  // Runs `fn` on `context`'s thread after `ms`, unless `context` is gone.
  virtual void singleShot(int ms, QObject* context, std::function<void()> fn) = 0;
};

class QtTimers final : public Timers {
 public:
  void singleShot(int ms, QObject* context, std::function<void()> fn) override {
    QTimer::singleShot(ms, context, std::move(fn));
  }
};

}  // namespace varnook::frontend
