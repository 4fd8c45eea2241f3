#pragma once

// Images cross the command bridge as data URLs in both directions. Building
// one has a single form; taking one apart has two callers with their own,
// different rules (the upload needs the media type and insists on Base64,
// the output save accepts bare Base64 and only picks an extension), so only
// the split at the comma is shared.

#include <optional>
#include <string>
#include <string_view>

namespace varnook::text {

// "data:" + media type + ";base64," + the standard Base64 of the bytes.
std::string makeDataUrl(std::string_view mimeType, std::string_view bytes);

// A data URL split at its first comma.
struct DataUrlParts {
  std::string_view header;   // e.g. "data:image/png;base64"
  std::string_view payload;  // what follows the comma
};

// Nothing when the text holds no comma.
std::optional<DataUrlParts> splitDataUrl(std::string_view dataUrl);

// The image types this program reads and writes, by the extension after a
// name's last dot (any case): "image/png", "image/jpeg" (.jpg, .jpeg) or
// "image/webp"; empty for any other name, and for one whose only dot is its
// first character (".png" names no extension).
std::string_view imageMimeTypeForName(std::string_view name);

}  // namespace varnook::text
