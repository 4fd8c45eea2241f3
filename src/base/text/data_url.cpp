#include "base/text/data_url.h"

#include "base/text/base64.h"

namespace varnook::text {

std::string makeDataUrl(std::string_view mimeType, std::string_view bytes) {
  return "data:" + std::string(mimeType) + ";base64," + base64Encode(bytes);
}

std::optional<DataUrlParts> splitDataUrl(std::string_view dataUrl) {
  const auto comma = dataUrl.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  return DataUrlParts{dataUrl.substr(0, comma), dataUrl.substr(comma + 1)};
}

}  // namespace varnook::text
