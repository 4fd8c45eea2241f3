/*
 * Builds images from files, from a header with bytes, or from data URLs, and turns them back into
 * text. A value ends up with header and bytes, with kept text alone, or with nothing. Input that
 * can't be stored directly as a Base64 header plus bytes goes through fromDataUrl, which either
 * decodes it or keeps the text.
 */
#include "base/image_bytes.h"

#include "base/text/base64.h"
#include "base/text/data_url.h"

namespace varnook {

namespace {

constexpr std::string_view kDataPrefix = "data:";
constexpr std::string_view kBase64Suffix = ";base64";

}  // namespace

ImageBytes ImageBytes::fromFile(std::string_view mimeType, SharedBytes bytes) {
  ImageBytes image;
  if (!bytes) return image;
  image.header_ = std::string(kDataPrefix) + std::string(mimeType) + std::string(kBase64Suffix);
  image.bytes_ = std::move(bytes);
  return image;
}

ImageBytes ImageBytes::fromParts(std::string_view header, SharedBytes bytes) {
  // Without bytes, the first argument is taken as the whole stored text.
  if (!bytes) return fromDataUrl(header);
  // A data URL's header ends at its first comma, so one containing a comma can't stand as the
  // header.
  if (header.substr(0, kDataPrefix.size()) == kDataPrefix && header.size() >= kBase64Suffix.size() &&
      header.substr(header.size() - kBase64Suffix.size()) == kBase64Suffix && header.find(',') == std::string_view::npos) {
    ImageBytes image;
    image.header_ = std::string(header);
    image.bytes_ = std::move(bytes);
    return image;
  }
  return fromDataUrl(std::string(header) + "," + text::base64Encode(*bytes));
}

ImageBytes ImageBytes::fromDataUrl(std::string_view dataUrl) {
  ImageBytes image;
  const auto parts = dataUrl.substr(0, kDataPrefix.size()) == kDataPrefix ? text::splitDataUrl(dataUrl) : std::nullopt;
  if (parts && parts->header.size() >= kBase64Suffix.size() &&
      parts->header.substr(parts->header.size() - kBase64Suffix.size()) == kBase64Suffix) {
    // A failed decode falls through to the kept text.
    if (auto decoded = text::base64DecodeStrict(parts->payload)) {
      image.header_ = std::string(parts->header);
      image.bytes_ = shareBytes(std::move(decoded).value());
      return image;
    }
  }
  image.text_ = std::string(dataUrl);
  return image;
}

std::string_view ImageBytes::mimeType() const {
  std::string_view type = header_;
  // The two fixed parts take 12 characters; an empty header stops here, before remove_prefix could
  // overrun it.
  if (type.size() < kDataPrefix.size() + kBase64Suffix.size()) return {};
  type.remove_prefix(kDataPrefix.size());
  type.remove_suffix(kBase64Suffix.size());
  return type.substr(0, type.find(';'));
}

std::string ImageBytes::dataUrl() const {
  if (!bytes_) return text_;
  return header_ + "," + text::base64Encode(*bytes_);
}

bool ImageBytes::operator==(const ImageBytes& other) const {
  if (header_ != other.header_ || text_ != other.text_) return false;
  // Also covers two null pointers, so below at most one is null.
  if (bytes_ == other.bytes_) return true;
  return bytes_ && other.bytes_ && *bytes_ == *other.bytes_;
}

}  // namespace varnook
