/*
 * Adapts a core progress listener to the feed interface and builds client ids of the form
 * "<default id>-<uuid>". A watch or subscription started on the shared listener comes back as a
 * Handle holding the callback that ends it.
 */
#include "frontend/services/progress_feed.h"

#include "frontend/comfy/job_protocol.h"

namespace varnook::frontend {

std::string newProgressClientId(Random& random) {
  const std::string uuid = random.uuid();
  std::string id;
  // Sized for the prefix, the dash and the uuid, so the appends don't reallocate: 7 + 1 + 36
  // characters would reserve 44.
  id.reserve(std::char_traits<char>::length(kDefaultClientId) + 1 + uuid.size());
  id.append(kDefaultClientId).append(1, '-').append(uuid);
  return id;
}

ListenerProgressFeed::ListenerProgressFeed(core::ProgressListener::Options options) : listener_(std::move(options)) {}

ProgressFeed::Handle ListenerProgressFeed::prepare(const std::string& apiUrl) {
  // The shared_ptr keeps the lambda copyable, and the watch lives as long as any copy of that
  // lambda.
  auto watch = std::make_shared<core::ProgressListener::Watch>(listener_.watch(apiUrl));
  return Handle([watch] { watch->end(); });
}

ProgressFeed::Handle ListenerProgressFeed::subscribe(const std::string& apiUrl, const std::string& promptId,
                                                     Callback callback) {
  auto subscription = std::make_shared<core::ProgressListener::Subscription>(
      listener_.subscribe(apiUrl, promptId, std::move(callback)));
  return Handle([subscription] { subscription->end(); });
}

void ListenerProgressFeed::setDiagnosticHandler(std::function<void(const std::string& line)> handler) {
  listener_.setDiagnosticHandler(std::move(handler));
}

}  // namespace varnook::frontend
