#pragma once

#include <string>
#include <string_view>

namespace varnook::core {

// An image handed to the upload command as a data URL, taken apart.
struct UploadImageData {
  std::string mimeType;  // from the data URL's header; "image/png" when the header lacks "data:"
  std::string bytes;     // the decoded image
};

// Outcome of reading an upload data URL: the image, or the command's
// complete error text (message and, where one exists, the cause).
struct UploadDataUrlResult {
  bool ok = false;
  UploadImageData image;
  std::string error;
};

// The upload's rule, stricter than the output save's: the media type becomes
// the file part's Content-Type, so the header must say ";base64" and name a
// usable type. Splits at the first comma, requires ";base64" in the header,
// takes the MIME type, decodes the Base64 strictly and checks that the MIME
// type can head a multipart file part. Order of the checks is the order of
// the messages.
UploadDataUrlResult readUploadDataUrl(std::string_view dataUrl);

// A media type usable as a part's Content-Type: type "/" subtype, both HTTP
// tokens. Anything else (empty, no "/", spaces, control or non-ASCII bytes)
// would make a malformed part head, or smuggle extra header lines into it.
// Returns an empty text when valid, otherwise why not.
std::string mediaTypeProblem(std::string_view mimeType);

}  // namespace varnook::core
