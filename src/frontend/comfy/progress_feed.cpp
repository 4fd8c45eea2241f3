/*
 * Builds the client id from kDefaultClientId, a hyphen and a fresh UUID, reserving the full length
 * before the appends.
 */
#include "frontend/comfy/progress_feed.h"

#include "frontend/comfy/job_protocol.h"

namespace varnook::frontend {

std::string newProgressClientId(Random& random) {
  const std::string uuid = random.uuid();
  std::string id;
  id.reserve(std::char_traits<char>::length(kDefaultClientId) + 1 + uuid.size());
  id.append(kDefaultClientId).append(1, '-').append(uuid);
  return id;
}

}  // namespace varnook::frontend
