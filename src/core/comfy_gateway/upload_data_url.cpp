/*
 * Takes an upload data URL apart into a MIME type and decoded bytes, returning at the first failed
 * check with ok still false and the error filled in. readUploadDataUrl hands the type it extracts
 * to mediaTypeProblem, which tests both halves with isToken. The bytes are stored only after that
 * passes, while mimeType may already be set in a failed result.
 */
#include "core/comfy_gateway/upload_data_url.h"

#include "base/text/base64.h"
#include "base/text/data_url.h"

namespace varnook::core {

namespace {

bool isTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 folds A-Z onto a-z, so one range test covers both cases: 'A' (0x41) becomes
  // 0x61.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-': case '.': case '^':
    case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!isTokenChar(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

std::string mediaTypeProblem(std::string_view mimeType) {
  if (mimeType.empty()) return "empty media type";
  const auto slash = mimeType.find('/');
  // The split is at the first slash, and a slash is no token character, so "image/svg/xml" fails
  // on its subtype.
  if (slash == std::string_view::npos || !isToken(mimeType.substr(0, slash)) ||
      !isToken(mimeType.substr(slash + 1))) {
    return "\"" + std::string(mimeType) + "\" is not a media type of the form type/subtype";
  }
  return {};
}

UploadDataUrlResult readUploadDataUrl(std::string_view dataUrl) {
  UploadDataUrlResult r;
  const std::optional<text::DataUrlParts> parts = text::splitDataUrl(dataUrl);
  if (!parts) {
    r.error = "画像dataUrlの形式が正しくありません。";
    return r;
  }
  const std::string_view header = parts->header;
  if (header.find(";base64") == std::string_view::npos) {
    r.error = "画像dataUrlはbase64形式である必要があります。";
    return r;
  }
  constexpr std::string_view kScheme = "data:";
  if (header.substr(0, kScheme.size()) == kScheme) {
    const std::string_view afterScheme = header.substr(kScheme.size());
    // "data:;base64,..." leaves an empty type here, which mediaTypeProblem rejects below.
    r.image.mimeType = std::string(afterScheme.substr(0, afterScheme.find(';')));
  } else {
    r.image.mimeType = "image/png";
  }
  auto decoded = text::base64DecodeStrict(parts->payload);
  if (!decoded) {
    r.error = "画像dataUrlを復元できませんでした: " + decoded.error();
    return r;
  }
  if (std::string problem = mediaTypeProblem(r.image.mimeType); !problem.empty()) {
    r.error = "画像アップロード形式を作成できませんでした: " + problem;
    return r;
  }
  r.image.bytes = std::move(decoded).value();
  r.ok = true;
  return r;
}

}  // namespace varnook::core
