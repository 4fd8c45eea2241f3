#pragma once

// The six HTTP exchanges with ComfyUI. Each call validates its arguments,
// performs exactly one request with a client of its own and returns the
// answer's body (the image fetch: the file's bytes and media type) or the one
// error text the command reports. Answers are not interpreted here.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/comfy_gateway/http_exchange.h"
#include "base/json.h"
#include "base/result.h"

namespace varnook::core {

// The API URL as every request uses it: trimmed, trailing slashes removed,
// and only if it then starts with "http://" or "https://" (in any case).
std::optional<std::string> normalizeComfyBaseUrl(std::string_view apiUrl);

// An output image as /view sent it.
struct FetchedImage {
  std::string mimeType;  // from Content-Type; "image/png" when it names none
  std::string bytes;
};

class ComfyGateway {
 public:
  explicit ComfyGateway(HttpTimeouts timeouts = {}) : timeouts_(timeouts) {}

  Result<std::string> getSystemStats(std::string_view apiUrl) const;
  Result<std::string> getObjectInfo(std::string_view apiUrl) const;
  Result<std::string> getHistory(std::string_view apiUrl, std::string_view promptId) const;
  Result<FetchedImage> fetchImage(std::string_view apiUrl, std::string_view filename, std::string_view subfolder,
                                  std::string_view imageType) const;
  // The same as a data URL, for callers that need text (the command line).
  Result<std::string> fetchImageAsDataUrl(std::string_view apiUrl, std::string_view filename,
                                          std::string_view subfolder, std::string_view imageType) const;
  Result<std::string> submitPrompt(std::string_view apiUrl, const Json& workflow, std::string_view clientId) const;
  Result<std::string> uploadInputImage(std::string_view apiUrl, std::string_view fileName,
                                       std::string_view dataUrl) const;
  // GET /queue: the running and the waiting prompts.
  Result<std::string> getQueue(std::string_view apiUrl) const;
  // POST /interrupt {"prompt_id": id}: ComfyUI stops that prompt if it is the one running.
  Result<std::string> interruptPrompt(std::string_view apiUrl, std::string_view promptId) const;
  // POST /queue {"delete": [ids]}: ComfyUI drops those prompts from its waiting list.
  Result<std::string> deleteQueueItems(std::string_view apiUrl, const std::vector<std::string>& promptIds) const;

 private:
  HttpTimeouts timeouts_;
};

}  // namespace varnook::core
