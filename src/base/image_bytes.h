#pragma once

// An image file (PNG, JPEG, WebP) as it travels inside the process: its bytes
// are shared, so a fetched output is saved, recorded and shown without being
// copied or encoded again. Stored documents and the command line hold images
// as data URLs; the text form is made only there.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace varnook {

// Bytes that several owners read and none changes.
using SharedBytes = std::shared_ptr<const std::string>;

inline SharedBytes shareBytes(std::string bytes) { return std::make_shared<const std::string>(std::move(bytes)); }

class ImageBytes {
 public:
  ImageBytes() = default;

  // The bytes of a file of this media type (stored as "data:<type>;base64,…").
  static ImageBytes fromFile(std::string_view mimeType, SharedBytes bytes);

  // A data URL kept in two parts, the header and the decoded bytes (a
  // database row): the same as fromDataUrl of the URL they make, without
  // encoding the bytes when the header is a Base64 one.
  static ImageBytes fromParts(std::string_view header, SharedBytes bytes);

  // A stored data URL. A Base64 one is decoded strictly, so that it encodes
  // back to exactly the stored text; any other text is kept as it came (it
  // shows no picture, and is written back unchanged).
  static ImageBytes fromDataUrl(std::string_view dataUrl);

  // No picture and no kept text: the record carries no image.
  bool empty() const { return !bytes_ && text_.empty(); }

  // The file's bytes; null when there are none (empty, or a kept text).
  const SharedBytes& bytes() const { return bytes_; }

  // The part of the data URL before the comma ("data:image/png;base64"),
  // empty without bytes.
  const std::string& header() const { return header_; }

  // The media type named by the header ("image/png"), empty without bytes.
  std::string_view mimeType() const;

  // The stored form: the data URL (or the kept text, or "" when empty).
  std::string dataUrl() const;

  // Whether both hold the same picture (the bytes are compared, not the
  // pointers).
  bool operator==(const ImageBytes& other) const;

 private:
  std::string header_;
  SharedBytes bytes_;
  std::string text_;
};

}  // namespace varnook
