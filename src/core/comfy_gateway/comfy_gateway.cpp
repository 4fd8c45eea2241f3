#include "core/comfy_gateway/comfy_gateway.h"

#include "base/api_url.h"
#include "core/comfy_gateway/upload_data_url.h"
#include "core/sanitize_file_name.h"
#include "base/text/data_url.h"
#include "base/text/unicode_text.h"

namespace varnook::core {

namespace {

// A body or data URL, or the command's error text.
using TextResult = Result<std::string>;

constexpr char kBadUrl[] = "ComfyUI API URLが正しくありません。http:// または https:// から始めてください。";
constexpr char kEmptyPromptId[] = "prompt_idが空です。";
constexpr char kClientNotCreated[] = "ComfyUI送信用HTTPクライアントを作成できませんでした: ";

constexpr std::size_t kMegabyte = 1024 * 1024;
// The largest JSON answer taken from ComfyUI. /object_info is the biggest it
// sends: the largest real catalogue we have seen is 3.9 MB, and installs with
// thousands of models repeat each list in every loader node; /queue carries
// the whole graph of every waiting prompt. 64 MB leaves more than tenfold
// room for both, and parsing it stays well within a desktop's memory.
constexpr std::size_t kJsonBodyLimit = 64 * kMegabyte;
// The largest output image. A 4K picture in 16-bit RGBA stored without any
// compression is 66 MB, an 8K one in 8-bit RGBA 133 MB; 256 MB holds either.
// The image then lives on as a data URL (a third larger), so the limit also
// bounds what one fetch can add to the memory.
constexpr std::size_t kImageBodyLimit = 256 * kMegabyte;

// The texts that depend on which command failed.
struct FailureTexts {
  const char* sendFailed;
  const char* bodyUnreadable;
  const char* tooLarge;
  std::size_t bodyLimit;
};

constexpr FailureTexts kJsonTexts{"ComfyUIに接続できません。API URLとComfyUIの起動状態を確認してください: ",
                                  "ComfyUIの応答本文を読み取れませんでした: ",
                                  "ComfyUIの応答が大きすぎるため、受け取りを中止しました（上限 64 MB）。",
                                  kJsonBodyLimit};
constexpr FailureTexts kImageTexts{"ComfyUI出力画像を取得できません。API URLとComfyUIの起動状態を確認してください: ",
                                   "ComfyUI出力画像の応答本文を読み取れませんでした: ",
                                   "ComfyUI出力画像が大きすぎるため、受け取りを中止しました（上限 256 MB）。",
                                   kImageBodyLimit};
constexpr FailureTexts kUploadTexts{"ComfyUIへ画像をアップロードできませんでした: ",
                                    "ComfyUI upload応答を読み取れませんでした: ",
                                    "ComfyUI upload応答が大きすぎるため、受け取りを中止しました（上限 64 MB）。",
                                    kJsonBodyLimit};

constexpr char kHex[] = "0123456789ABCDEF";

void appendPercentEncoded(std::string& out, unsigned char c) {
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0xF]);
}

// libcurl escapes non-ASCII bytes itself but refuses spaces and control
// characters outright; escaping those too keeps e.g. a prompt id with a
// space a normal request instead of a "bad URL" failure.
std::string escapeUrlForCurl(std::string_view url) {
  std::string out;
  out.reserve(url.size());
  for (char ch : url) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7F) {
      appendPercentEncoded(out, c);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

// application/x-www-form-urlencoded, as HTML forms encode a value.
std::string formEncode(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '*' ||
                       c == '-' || c == '.' || c == '_';
    if (plain) {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      appendPercentEncoded(out, c);
    }
  }
  return out;
}

std::string requestUrl(const std::string& base, std::string_view pathAndQuery) {
  return escapeUrlForCurl(base + "/" + std::string(pathAndQuery));
}

// Runs the exchange; the answer's body for a 2xx status, otherwise the
// command's error text. The body is read before the status is judged.
Result<HttpOutcome> exchange(HttpRequest request, const HttpTimeouts& timeouts, const FailureTexts& texts) {
  request.maxBodyBytes = texts.bodyLimit;
  HttpOutcome outcome = performHttpExchange(request, timeouts);
  switch (outcome.stage) {
    case HttpOutcome::Stage::ClientNotCreated:
      return Result<HttpOutcome>::failure(kClientNotCreated + outcome.errorDescription);
    case HttpOutcome::Stage::RequestNotBuilt:
      return Result<HttpOutcome>::failure("画像アップロード形式を作成できませんでした: " + outcome.errorDescription);
    case HttpOutcome::Stage::SendFailed:
      return Result<HttpOutcome>::failure(texts.sendFailed + outcome.errorDescription);
    case HttpOutcome::Stage::BodyUnreadable:
      return Result<HttpOutcome>::failure(texts.bodyUnreadable + outcome.errorDescription);
    case HttpOutcome::Stage::BodyTooLarge:
      return Result<HttpOutcome>::failure(texts.tooLarge);
    case HttpOutcome::Stage::Answered:
      break;
  }
  if (outcome.status < 200 || outcome.status > 299) {
    return Result<HttpOutcome>::failure("HTTP " + std::to_string(outcome.status) + ": " + text::utf8Lossy(outcome.body));
  }
  return outcome;
}

TextResult bodyText(Result<HttpOutcome> outcome) {
  if (!outcome) return TextResult::failure(outcome.error());
  return text::utf8Lossy(outcome->body);
}

TextResult getJson(const std::string& url, const HttpTimeouts& timeouts) {
  HttpRequest request;
  request.url = url;
  request.headers = {"Accept: application/json"};
  return bodyText(exchange(std::move(request), timeouts, kJsonTexts));
}

TextResult postJson(const std::string& url, const Json& body, const HttpTimeouts& timeouts) {
  HttpRequest request;
  request.method = HttpRequest::Method::Post;
  request.url = url;
  request.headers = {"Accept: application/json", "Content-Type: application/json"};
  request.body = dumpJson(body);
  return bodyText(exchange(std::move(request), timeouts, kJsonTexts));
}

// The answer's media type for the data URL: the Content-Type up to its first
// ";", unless it is missing or holds anything but visible ASCII and tabs.
std::string imageMimeType(const std::optional<std::string>& contentType) {
  if (!contentType) return "image/png";
  for (char ch : *contentType) {
    const auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return "image/png";
  }
  return contentType->substr(0, contentType->find(';'));
}

}  // namespace

std::optional<std::string> normalizeComfyBaseUrl(std::string_view apiUrl) {
  std::string url = normalizeApiUrl(apiUrl);
  if (!isAcceptedApiUrl(url)) return std::nullopt;
  return url;
}

Result<std::string> ComfyGateway::getSystemStats(std::string_view apiUrl) const {
  const auto base = normalizeComfyBaseUrl(apiUrl);
  if (!base) return TextResult::failure(kBadUrl);
  return getJson(requestUrl(*base, "system_stats"), timeouts_);
}

Result<std::string> ComfyGateway::getObjectInfo(std::string_view apiUrl) const {
  const auto base = normalizeComfyBaseUrl(apiUrl);
  if (!base) return TextResult::failure(kBadUrl);
  return getJson(requestUrl(*base, "object_info"), timeouts_);
}

Result<std::string> ComfyGateway::getHistory(std::string_view apiUrl, std::string_view promptId) const {
  const std::string id = text::trim(promptId);
  if (id.empty()) return TextResult::failure(kEmptyPromptId);
  const auto base = normalizeComfyBaseUrl(apiUrl);
  if (!base) return TextResult::failure(kBadUrl);
  return getJson(requestUrl(*base, "history/" + id), timeouts_);
}

Result<FetchedImage> ComfyGateway::fetchImage(std::string_view apiUrl, std::string_view filename,
                                              std::string_view subfolder, std::string_view imageType) const {
  using ImageResult = Result<FetchedImage>;
  const auto base = normalizeComfyBaseUrl(apiUrl);
  if (!base) return ImageResult::failure(kBadUrl);
  const std::string name = text::trim(filename);
  if (name.empty()) return ImageResult::failure("出力画像のfilenameが空です。");

  HttpRequest request;
  request.url = requestUrl(*base, "view?filename=" + formEncode(name) + "&subfolder=" +
                                      formEncode(text::trim(subfolder)) + "&type=" + formEncode(text::trim(imageType)));
  auto outcome = exchange(std::move(request), timeouts_, kImageTexts);
  if (!outcome) return ImageResult::failure(outcome.error());
  return FetchedImage{imageMimeType(outcome->contentType), std::move(outcome->body)};
}

Result<std::string> ComfyGateway::fetchImageAsDataUrl(std::string_view apiUrl, std::string_view filename,
                                                      std::string_view subfolder, std::string_view imageType) const {
  auto image = fetchImage(apiUrl, filename, subfolder, imageType);
  if (!image) return TextResult::failure(image.error());
  return text::makeDataUrl(image->mimeType, image->bytes);
}

Result<std::string> ComfyGateway::submitPrompt(std::string_view apiUrl, const Json& workflow,
                                               std::string_view clientId) const {
  const auto base = normalizeComfyBaseUrl(apiUrl);
  if (!base) return TextResult::failure(kBadUrl);

  HttpRequest request;
  request.method = HttpRequest::Method::Post;
  request.url = requestUrl(*base, "prompt");
  request.headers = {"Accept: application/json", "Content-Type: application/json"};
  Json body = Json::object();
  body["prompt"] = workflow;
  body["client_id"] = std::string(clientId);
  request.body = dumpJson(body);
  return bodyText(exchange(std::move(request), timeouts_, kJsonTexts));
}

Result<std::string> ComfyGateway::uploadInputImage(std::string_view apiUrl, std::string_view fileName,
                                                   std::string_view dataUrl) const {
  const auto base = normalizeComfyBaseUrl(apiUrl);
  if (!base) return TextResult::failure(kBadUrl);
  const std::string cleanName = sanitize_file_name(fileName);
  UploadDataUrlResult image = readUploadDataUrl(dataUrl);
  if (!image.ok) return TextResult::failure(image.error);

  HttpRequest request;
  request.method = HttpRequest::Method::Post;
  request.url = requestUrl(*base, "upload/image");
  request.multipart = HttpMultipartBody{
      HttpFilePart{"image", cleanName, std::move(image.image.mimeType), std::move(image.image.bytes)},
      {{"type", "input"}, {"overwrite", "true"}}};
  return bodyText(exchange(std::move(request), timeouts_, kUploadTexts));
}

Result<std::string> ComfyGateway::getQueue(std::string_view apiUrl) const {
  const auto base = normalizeComfyBaseUrl(apiUrl);
  if (!base) return TextResult::failure(kBadUrl);
  return getJson(requestUrl(*base, "queue"), timeouts_);
}

Result<std::string> ComfyGateway::interruptPrompt(std::string_view apiUrl, std::string_view promptId) const {
  const std::string id = text::trim(promptId);
  if (id.empty()) return TextResult::failure(kEmptyPromptId);
  const auto base = normalizeComfyBaseUrl(apiUrl);
  if (!base) return TextResult::failure(kBadUrl);
  return postJson(requestUrl(*base, "interrupt"), Json{{"prompt_id", id}}, timeouts_);
}

Result<std::string> ComfyGateway::deleteQueueItems(std::string_view apiUrl,
                                                   const std::vector<std::string>& promptIds) const {
  Json ids = Json::array();
  for (const std::string& promptId : promptIds) {
    std::string id = text::trim(promptId);
    if (!id.empty()) ids.push_back(std::move(id));
  }
  if (ids.empty()) return TextResult::failure(kEmptyPromptId);
  const auto base = normalizeComfyBaseUrl(apiUrl);
  if (!base) return TextResult::failure(kBadUrl);
  return postJson(requestUrl(*base, "queue"), Json{{"delete", ids}}, timeouts_);
}

}  // namespace varnook::core
