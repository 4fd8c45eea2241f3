#pragma once

// One HTTP request/response with ComfyUI over libcurl. A fresh easy handle
// per call: no connection, cookie or DNS state survives between commands.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace varnook::core {

struct HttpFilePart {
  std::string name;
  std::string fileName;
  std::string contentType;
  std::string bytes;
};

// multipart/form-data body: the file part first, then the text fields, in order.
struct HttpMultipartBody {
  HttpFilePart file;
  std::vector<std::pair<std::string, std::string>> fields;
};

struct HttpRequest {
  enum class Method { Get, Post };
  Method method = Method::Get;
  std::string url;
  std::vector<std::string> headers;  // "Name: value" lines added to libcurl's own
  std::string body;                  // POST with a plain body
  std::optional<HttpMultipartBody> multipart;
  // The largest answer body taken; a longer one ends the exchange as
  // BodyTooLarge as soon as its head or its bytes show it, so a hostile or
  // broken server cannot fill the memory.
  std::size_t maxBodyBytes = 0;  // 0: no limit
};

// Two separate limits: the answer's head must arrive within `head` (connecting
// and sending included); the body then has `body` again, counted from the end
// of the head, so a large answer is not cut short by a slow start.
struct HttpTimeouts {
  std::chrono::milliseconds head{30000};
  std::chrono::milliseconds body{30000};
  // Set while the application closes: the exchange gives up within a moment.
  const std::atomic<bool>* abandon = nullptr;
};

struct HttpOutcome {
  // Where the exchange stopped. Failures carry the client's own description.
  enum class Stage { ClientNotCreated, RequestNotBuilt, SendFailed, BodyUnreadable, BodyTooLarge, Answered };
  Stage stage = Stage::ClientNotCreated;
  std::string errorDescription;

  long status = 0;
  std::string body;                        // raw bytes
  std::optional<std::string> contentType;  // raw field value of the final answer, absent when not sent
};

HttpOutcome performHttpExchange(const HttpRequest& request, const HttpTimeouts& timeouts);

}  // namespace varnook::core
