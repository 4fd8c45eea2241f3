#pragma once

// Live news about jobs from ComfyUI's websocket (/ws?clientId=ID). One
// long-lived connection per API URL, held by a thread of its own with its own
// event loop, never by the command lanes. ComfyUI sends a job's messages only
// to the socket of the client id the job was submitted with, so the id is
// this listener's and every submission must carry it.
//
// The socket only informs: a missing or refused socket is not an error, a
// malformed frame is skipped (and named once in the diagnostic log), and
// whoever follows a job must reach its end without any of this.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/comfy_gateway/progress_message.h"

namespace varnook::core {

// ws://host:port[/path]/ws?clientId=ID (wss:// for https://) for an API URL,
// or nothing for a URL the gateway would refuse.
std::optional<std::string> progressSocketUrl(std::string_view apiUrl, std::string_view clientId);

class ProgressListener {
  struct State;

 public:
  // Called on the listener's thread (replayed events: in subscribe()), never
  // twice at once. It must not call back into the listener.
  using Callback = std::function<void(const ProgressEvent&)>;
  using DiagnosticHandler = std::function<void(const std::string& line)>;

  struct Options {
    std::string clientId;
    // Reconnecting while a job is followed: the first retry after this, each
    // next one twice as late, never later than `longestRetry`.
    std::chrono::milliseconds firstRetry{500};
    std::chrono::milliseconds longestRetry{10000};
    // A server that accepts the connection but never answers the handshake.
    std::chrono::milliseconds handshakeLimit{10000};
    // How long watch() waits for a connection that is being opened.
    std::chrono::milliseconds connectWait{2000};
    // Messages about prompts nobody follows yet, kept while a watch lives:
    // at most this many, and at most `heldBytes` of preview images among
    // them (the oldest go first).
    std::size_t heldMessages = 256;
    std::size_t heldBytes = 32 * 1024 * 1024;
  };

  // Ends its subscription when it goes: once end() has returned the callback
  // is not running and will not be called again.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { end(); }
    void end();
    bool active() const { return id_ != 0; }

   private:
    friend class ProgressListener;
    Subscription(std::shared_ptr<State> shared, std::string key, std::uint64_t id)
        : shared_(std::move(shared)), key_(std::move(key)), id_(id) {}
    std::shared_ptr<State> shared_;
    std::string key_;
    std::uint64_t id_ = 0;
  };

  // "A job is about to be submitted": while it lives, messages about prompts
  // that nobody follows yet are kept, so a job's first messages reach the
  // subscription made once its prompt id is known.
  class Watch {
   public:
    Watch() = default;
    Watch(Watch&& other) noexcept;
    Watch& operator=(Watch&& other) noexcept;
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    ~Watch() { end(); }
    void end();
    // The socket was open when the watch began.
    bool connected() const { return connected_; }

   private:
    friend class ProgressListener;
    Watch(std::shared_ptr<State> shared, std::string key, bool connected)
        : shared_(std::move(shared)), key_(std::move(key)), connected_(connected) {}
    std::shared_ptr<State> shared_;
    std::string key_;
    bool connected_ = false;
  };

  // Starts the listener's thread. Needs a Q(Core)Application.
  explicit ProgressListener(Options options);
  // Closes every socket, ends the thread and joins it.
  ~ProgressListener();
  ProgressListener(const ProgressListener&) = delete;
  ProgressListener& operator=(const ProgressListener&) = delete;

  const std::string& clientId() const { return options_.clientId; }

  // Where the diagnostic lines go (from the listener's thread). Each kind of
  // malformed frame is named at most once per listener.
  void setDiagnosticHandler(DiagnosticHandler handler);

  // Opens the connection for `apiUrl` unless it is open, and waits up to
  // `connectWait` while it is being opened.
  Watch watch(const std::string& apiUrl);

  // The messages about `promptId` (and the queue news) from `apiUrl`'s
  // socket, starting with those kept by a watch. Keeps the connection wanted:
  // it is reopened with back-off while any subscription or watch lives.
  Subscription subscribe(const std::string& apiUrl, const std::string& promptId, Callback callback);

  // Whether the socket for `apiUrl` is open now.
  bool connected(const std::string& apiUrl) const;

  // A frame as it came off the socket for `apiUrl` (the socket calls these;
  // the benchmark and tests may feed frames directly).
  void receiveText(const std::string& apiUrl, std::string_view text);
  void receiveBinary(const std::string& apiUrl, std::string_view bytes);

 private:
  class Worker;
  Options options_;
  std::shared_ptr<State> state_;
  Worker* worker_ = nullptr;
  struct ThreadHolder;
  std::unique_ptr<ThreadHolder> thread_;
};

}  // namespace varnook::core
