#include "core/comfy_gateway/http_exchange.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <new>
#include <string_view>

namespace varnook::core {

namespace {

using Clock = std::chrono::steady_clock;

// libcurl wants one global initialisation before any handle exists.
void ensureCurlInitialised() {
  static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)initialised;
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeDeleter {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

std::string_view trimOptionalWhiteSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// What the header callback learns about the answer while it arrives.
struct HeadState {
  bool complete = false;  // the final (non-1xx) head has been received
  Clock::time_point completedAt{};
  int currentStatus = 0;
  std::optional<std::string> contentType;
  std::size_t maxBodyBytes = 0;  // 0: no limit
  bool tooLarge = false;         // the Content-Length announced more than that
  std::size_t announcedBytes = 0;  // a Content-Length within that limit
};

// The body as it arrives, and why the write callback refused more of it.
struct BodyState {
  const HeadState* head = nullptr;
  std::string bytes;
  std::size_t maxBytes = 0;  // 0: no limit
  bool tooLarge = false;
  bool outOfMemory = false;
};

size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto& head = *static_cast<HeadState*>(user);
  const size_t length = size * count;
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  if (line.substr(0, 5) == "HTTP/") {
    // A new head starts (after a 1xx interim answer, a fresh one follows).
    head.contentType.reset();
    head.currentStatus = 0;
    head.announcedBytes = 0;
    const auto space = line.find(' ');
    if (space != std::string_view::npos) {
      for (size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        head.currentStatus = head.currentStatus * 10 + (line[i] - '0');
      }
    }
  } else if (line.empty()) {
    if (head.currentStatus >= 200 || head.currentStatus == 0) {
      head.complete = true;
      head.completedAt = Clock::now();
    }
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    // The first Content-Type counts, its value kept byte for byte apart from
    // the optional white space around it that HTTP itself strips.
    const std::string_view name = line.substr(0, colon);
    if (!head.contentType && equalsIgnoringAsciiCase(name, "Content-Type")) {
      try {
        head.contentType = std::string(trimOptionalWhiteSpace(line.substr(colon + 1)));
      } catch (...) {
        return 0;  // nothing may cross libcurl's C frames; a short count ends the transfer
      }
    } else if (head.maxBodyBytes > 0 && head.currentStatus >= 200 && equalsIgnoringAsciiCase(name, "Content-Length")) {
      // An announced length over the limit ends the exchange before any of the body arrives.
      const std::string_view value = trimOptionalWhiteSpace(line.substr(colon + 1));
      unsigned long long announced = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), announced);
      if (error == std::errc::result_out_of_range || (error == std::errc() && announced > head.maxBodyBytes)) {
        head.tooLarge = true;
        return 0;
      }
      if (error == std::errc()) head.announcedBytes = static_cast<std::size_t>(announced);
    }
  }
  return length;
}

// A short count (anything but the bytes given) makes libcurl stop the
// transfer with CURLE_WRITE_ERROR; the reason stays in the state.
size_t onBodyBytes(char* data, size_t size, size_t count, void* user) {
  auto& body = *static_cast<BodyState*>(user);
  const size_t length = size * count;
  if (body.maxBytes > 0 && length > body.maxBytes - std::min(body.maxBytes, body.bytes.size())) {
    body.tooLarge = true;
    return 0;
  }
  try {
    // The announced length (within the limit) is made room for once, so a
    // picture of a few MB is not copied on every growth of the buffer.
    if (body.bytes.empty() && body.head != nullptr && body.head->announcedBytes > length) {
      body.bytes.reserve(body.head->announcedBytes);
    }
    body.bytes.append(data, length);
  } catch (const std::bad_alloc&) {
    body.outOfMemory = true;
    return 0;
  } catch (...) {
    return 0;
  }
  return length;
}

std::string megabytes(std::size_t bytes) { return std::to_string(bytes / (1024 * 1024)) + " MB"; }

std::string describeCurlFailure(CURLcode code, const char* detail) {
  std::string text = curl_easy_strerror(code);
  if (detail != nullptr && *detail != '\0') {
    std::string_view d(detail);
    while (!d.empty() && (d.back() == '\n' || d.back() == '\r')) d.remove_suffix(1);
    text += " (" + std::string(d) + ")";
  }
  return text;
}

std::string describeTimeout(std::chrono::milliseconds limit, const char* what) {
  return "timed out after " + std::to_string(limit.count()) + " ms " + what;
}

}  // namespace

HttpOutcome performHttpExchange(const HttpRequest& request, const HttpTimeouts& timeouts) {
  HttpOutcome outcome;
  ensureCurlInitialised();

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) {
    outcome.stage = HttpOutcome::Stage::ClientNotCreated;
    outcome.errorDescription = "libcurl could not allocate a transfer handle";
    return outcome;
  }
  CURL* h = easy.get();

  char errorBuffer[CURL_ERROR_SIZE] = {0};
  HeadState head;
  head.maxBodyBytes = request.maxBodyBytes;
  BodyState body;
  body.head = &head;
  body.maxBytes = request.maxBodyBytes;

  curl_slist* headerList = nullptr;
  for (const std::string& line : request.headers) headerList = curl_slist_append(headerList, line.c_str());
  // libcurl would otherwise ask large POSTs to wait for "100 Continue",
  // which servers that never send it turn into a one-second stall.
  if (request.method == HttpRequest::Method::Post) headerList = curl_slist_append(headerList, "Expect:");
  std::unique_ptr<curl_slist, SlistDeleter> headers(headerList);

  std::unique_ptr<curl_mime, MimeDeleter> mime;
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // commands run off the main thread
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeaderLine);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &head);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBodyBytes);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  if (request.method == HttpRequest::Method::Post) {
    if (request.multipart) {
      mime.reset(curl_mime_init(h));
      const HttpFilePart& file = request.multipart->file;
      curl_mimepart* part = mime ? curl_mime_addpart(mime.get()) : nullptr;
      bool built = part != nullptr && curl_mime_name(part, file.name.c_str()) == CURLE_OK &&
                   curl_mime_data(part, file.bytes.data(), file.bytes.size()) == CURLE_OK &&
                   curl_mime_filename(part, file.fileName.c_str()) == CURLE_OK &&
                   curl_mime_type(part, file.contentType.c_str()) == CURLE_OK;
      for (const auto& [name, value] : request.multipart->fields) {
        if (!built) break;
        part = curl_mime_addpart(mime.get());
        built = part != nullptr && curl_mime_name(part, name.c_str()) == CURLE_OK &&
                curl_mime_data(part, value.data(), value.size()) == CURLE_OK;
      }
      if (!built) {
        outcome.stage = HttpOutcome::Stage::RequestNotBuilt;
        outcome.errorDescription = "libcurl could not build the multipart body";
        return outcome;
      }
      curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
    } else {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    }
  }

  // The multi interface lets us watch the two deadlines ourselves: libcurl's
  // own time-outs cover the whole transfer and cannot restart for the body.
  curl_multi_add_handle(multi.get(), h);
  const Clock::time_point started = Clock::now();
  std::optional<std::string> timedOut;
  bool timedOutInHead = false;
  std::optional<std::string> multiFailure;
  for (;;) {
    int running = 0;
    if (CURLMcode mc = curl_multi_perform(multi.get(), &running); mc != CURLM_OK) {
      multiFailure = curl_multi_strerror(mc);
      break;
    }
    if (running == 0) break;
    if (timeouts.abandon != nullptr && timeouts.abandon->load()) {
      multiFailure = "abandoned because the application is closing";
      break;
    }
    const Clock::time_point now = Clock::now();
    const Clock::time_point deadline =
        head.complete ? head.completedAt + timeouts.body : started + timeouts.head;
    if (now >= deadline) {
      timedOutInHead = !head.complete;
      timedOut = head.complete ? describeTimeout(timeouts.body, "while reading the response body")
                               : describeTimeout(timeouts.head, "waiting for the response head");
      break;
    }
    const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    const int waitMs = static_cast<int>(std::clamp<long long>(remaining, 1, 200));
    if (CURLMcode mc = curl_multi_poll(multi.get(), nullptr, 0, waitMs, nullptr); mc != CURLM_OK) {
      multiFailure = curl_multi_strerror(mc);
      break;
    }
  }

  CURLcode result = CURLE_OK;
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == h) result = message->data.result;
  }
  curl_multi_remove_handle(multi.get(), h);

  if (timedOut) {
    outcome.stage = timedOutInHead ? HttpOutcome::Stage::SendFailed : HttpOutcome::Stage::BodyUnreadable;
    outcome.errorDescription = *timedOut;
    return outcome;
  }
  if (head.tooLarge || body.tooLarge) {
    outcome.stage = HttpOutcome::Stage::BodyTooLarge;
    outcome.errorDescription = "the answer is larger than " + megabytes(request.maxBodyBytes);
    return outcome;
  }
  if (body.outOfMemory) {
    outcome.stage = HttpOutcome::Stage::BodyUnreadable;
    outcome.errorDescription = "not enough memory for the answer";
    return outcome;
  }
  if (multiFailure || result != CURLE_OK) {
    // Whatever breaks before the head is complete is a failure to send;
    // after it, a failure to read the body.
    outcome.stage = head.complete ? HttpOutcome::Stage::BodyUnreadable : HttpOutcome::Stage::SendFailed;
    outcome.errorDescription = multiFailure ? *multiFailure : describeCurlFailure(result, errorBuffer);
    return outcome;
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  outcome.stage = HttpOutcome::Stage::Answered;
  outcome.status = status;
  outcome.body = std::move(body.bytes);
  outcome.contentType = std::move(head.contentType);
  return outcome;
}

}  // namespace varnook::core
