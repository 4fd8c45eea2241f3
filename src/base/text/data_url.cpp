/*
 * Builds and splits data URLs and maps image file names to media types. Both string_view results
 * avoid copies: the split parts point into the caller's text, which must outlive them, while the
 * media types are literals.
 */
#include "base/text/data_url.h"

#include "base/text/base64.h"

namespace varnook::text {

std::string makeDataUrl(std::string_view mimeType, std::string_view bytes) {
  return "data:" + std::string(mimeType) + ";base64," + base64Encode(bytes);
}

std::optional<DataUrlParts> splitDataUrl(std::string_view dataUrl) {
  const auto comma = dataUrl.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  // Neither the "data:" prefix nor the payload is checked; that is left to the caller.
  return DataUrlParts{dataUrl.substr(0, comma), dataUrl.substr(comma + 1)};
}

std::string_view imageMimeTypeForName(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string ext(name.substr(dot + 1));
  // Only ASCII letters are folded, which is enough for the extensions compared below.
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "webp") return "image/webp";
  return {};
}

}  // namespace varnook::text
