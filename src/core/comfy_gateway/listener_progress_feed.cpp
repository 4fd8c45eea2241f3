/*
 * Adapts ProgressListener to the ProgressFeed interface by wrapping each watch or subscription in
 * a Handle whose callable ends it.
 */
#include "core/comfy_gateway/listener_progress_feed.h"

#include <memory>

namespace varnook::core {

ListenerProgressFeed::ListenerProgressFeed(ProgressListener::Options options) : listener_(std::move(options)) {}

ProgressFeed::Handle ListenerProgressFeed::prepare(const std::string& apiUrl) {
  // Watch is move-only; the shared pointer makes the lambda copyable, and the watch lives until
  // its last copy goes or end() is called.
  auto watch = std::make_shared<ProgressListener::Watch>(listener_.watch(apiUrl));
  return Handle([watch] { watch->end(); });
}

ProgressFeed::Handle ListenerProgressFeed::subscribe(const std::string& apiUrl, const std::string& promptId,
                                                     Callback callback) {
  auto subscription = std::make_shared<ProgressListener::Subscription>(
      listener_.subscribe(apiUrl, promptId, std::move(callback)));
  return Handle([subscription] { subscription->end(); });
}

void ListenerProgressFeed::setDiagnosticHandler(std::function<void(const std::string& line)> handler) {
  listener_.setDiagnosticHandler(std::move(handler));
}

}  // namespace varnook::core
