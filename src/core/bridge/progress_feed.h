#pragma once

// Live news about ComfyUI jobs: queue position, the running node, sampler
// steps and previews, from ComfyUI's websocket. It only informs: a run
// reaches its end through /history whether or not anything arrives here, so
// a feed that never delivers (no socket, a silent one) changes nothing.
//
// Beside the commands, this is the other way the front end hears from the
// core: a stream of events, which a command's one reply cannot carry. The
// core's listener implements it (comfy_gateway/listener_progress_feed.h);
// tests put their own feeds in its place.

#include <functional>
#include <string>
#include <utility>

#include "core/bridge/progress_event.h"

namespace varnook::core {

class ProgressFeed {
 public:
  // Ends what it was handed out for when it goes (or on reset()).
  class Handle {
   public:
    Handle() = default;
    explicit Handle(std::function<void()> end) : end_(std::move(end)) {}
    Handle(Handle&& other) noexcept : end_(std::exchange(other.end_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
      if (this != &other) {
        reset();
        end_ = std::exchange(other.end_, nullptr);
      }
      return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    void reset() {
      if (!end_) return;
      auto end = std::exchange(end_, nullptr);
      end();
    }
    bool active() const { return static_cast<bool>(end_); }

   private:
    std::function<void()> end_;
  };

  // Called on the feed's own thread (or inside subscribe() for messages that
  // came before it), never twice at once, never after the handle is reset.
  // It must not call back into the feed.
  using Callback = std::function<void(const ProgressEvent&)>;

  virtual ~ProgressFeed() = default;

  // The client id a submission must carry for its messages to come here.
  virtual std::string clientId() const = 0;

  // A job is about to be submitted to `apiUrl`: opens the socket if needed
  // (waiting a moment for it) and keeps the first messages of the job for
  // the subscription that follows once the prompt id is known.
  virtual Handle prepare(const std::string& apiUrl) = 0;

  // The messages about `promptId`, and the queue's news, until the handle goes.
  virtual Handle subscribe(const std::string& apiUrl, const std::string& promptId, Callback callback) = 0;

  // Where the feed's diagnostic lines go (from its own thread); null: nowhere.
  virtual void setDiagnosticHandler(std::function<void(const std::string& line)> handler) = 0;
};

}  // namespace varnook::core
