#pragma once

#include <string>

#include "core/bridge/progress_feed.h"
#include "core/comfy_gateway/progress_listener.h"

namespace varnook::core {

// The feed of the running application: the core's listener, on its own thread.
class ListenerProgressFeed final : public ProgressFeed {
 public:
  explicit ListenerProgressFeed(ProgressListener::Options options);
  std::string clientId() const override { return listener_.clientId(); }
  Handle prepare(const std::string& apiUrl) override;
  Handle subscribe(const std::string& apiUrl, const std::string& promptId, Callback callback) override;
  void setDiagnosticHandler(std::function<void(const std::string& line)> handler) override;

  ProgressListener& listener() { return listener_; }

 private:
  ProgressListener listener_;
};

}  // namespace varnook::core
