/*
 * Takes the start picture from a path to a name that LoadImage can use. describeInitImage gives
 * the validator a quick size from the header; for the run, readInitImage checks, loads and hashes
 * the file, and uploadInitImage sends those bytes under a name made from the hash. The size limit
 * is shared by both routes through initImageSizeProblem.
 */
#include "frontend/generation/init_image.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <filesystem>

#include "base/app_identity.h"
#include "base/io/file_io.h"
#include "base/io/random_access_file.h"
#include "base/text/data_url.h"
#include "base/text/path_text.h"
#include "base/text/unicode_text.h"
#include "frontend/files/image_header.h"

namespace varnook::frontend {

namespace {

std::string fileLabel(const std::string& path) { return std::string(text::lastPathSegment(path)); }

// PNG is the fallback; readInitImage lets only PNG, JPEG and WebP get this far.
const char* extensionFor(const std::string& mediaType) {
  if (mediaType == "image/jpeg") return "jpg";
  if (mediaType == "image/webp") return "webp";
  return "png";
}

}  // namespace

std::string initImageSizeProblem(std::int64_t width, std::int64_t height) {
  if (width <= 0 || height <= 0) return {};
  // Dividing avoids an overflow in width * height. For height 4320 the limit is 33554432 / 4320 =
  // 7767, so 7680 passes and 8000 does not.
  if (width > kMaxInitImagePixels / height) {
    return "元画像が大きすぎます（" + std::to_string(width) + " x " + std::to_string(height) +
           "）。32メガピクセルまでの画像を使ってください。";
  }
  return {};
}

// Failures are not reported: the size stays 0 x 0, which the validator treats as unknown.
InitImageSource describeInitImage(const std::string& path) {
  InitImageSource source{path};
  if (auto opened = io::RandomAccessFile::open(io::pathFromUtf8(path))) {
    if (const std::optional<ImageHeader> header = readImageHeader(*opened)) {
      source.width = header->width;
      source.height = header->height;
    }
  }
  return source;
}

Result<PreparedInitImage> readInitImage(const std::string& path) {
  using R = Result<PreparedInitImage>;
  const std::string label = fileLabel(path);
  if (text::isBlank(path)) return R::failure("元画像が指定されていません。画像パネルに画像を入れてください。");
  const std::filesystem::path file = io::pathFromUtf8(path);
  auto opened = io::RandomAccessFile::open(file);
  if (!opened) return R::failure("元画像を開けませんでした: " + label + " (" + opened.error() + ")");
  // The file size and the header's dimensions are checked before the buffer is allocated, so an
  // oversized file costs no more than a short read.
  if (opened->size() > static_cast<std::uint64_t>(kMaxInitImageBytes)) {
    return R::failure("元画像のファイルが大きすぎます（64 MBまで）: " + label);
  }
  const std::optional<ImageHeader> header = readImageHeader(*opened);
  if (!header) return R::failure("元画像として使えるPNG / JPEG / WebP画像ではありません: " + label);
  if (const std::string problem = initImageSizeProblem(header->width, header->height); !problem.empty()) {
    return R::failure(problem + " " + label);
  }
  PreparedInitImage image;
  image.path = path;
  image.mediaType = header->mediaType;
  image.width = header->width;
  image.height = header->height;
  image.bytes.resize(static_cast<std::size_t>(opened->size()));
  if (!image.bytes.empty() && !opened->readAt(0, image.bytes.data(), image.bytes.size())) {
    return R::failure("元画像を読み込めませんでした: " + label);
  }
  // Hashes the same bytes that are uploaded, so a copy of the picture under another path gets the
  // same upload name.
  const QByteArray digest = QCryptographicHash::hash(
      QByteArrayView(image.bytes.data(), static_cast<qsizetype>(image.bytes.size())), QCryptographicHash::Sha256);
  image.sha256 = digest.toHex().toStdString();
  return image;
}

std::string initImageUploadName(const PreparedInitImage& image) {
  return std::string(kShortProductName) + "_Init_" + image.sha256.substr(0, 20) + "." + extensionFor(image.mediaType);
}

// Waits for the reply, so call it off the UI thread.
Result<InitImageUse> uploadInitImage(CoreClient& core, const std::string& apiUrl, const PreparedInitImage& image) {
  const std::string name = initImageUploadName(image);
  const CommandReply reply =
      core.invokeAndWait("upload_comfy_input_image", Json{{"apiUrl", apiUrl},
                                                          {"fileName", name},
                                                          {"dataUrl", text::makeDataUrl(image.mediaType, image.bytes)}});
  if (reply.isError()) return Result<InitImageUse>::failure("/upload/image に失敗しました: " + reply.errorMessage());
  const Json answer = parseJsonOrDiscarded(reply.value());
  // ComfyUI answers {"name", "subfolder", "type"}; LoadImage takes
  // "subfolder/name" when it put the file in a subfolder.
  std::string stored = jsonText(answer, "name");
  // Without a name in the answer, the requested one is assumed.
  if (stored.empty()) stored = name;
  const std::string subfolder = jsonText(answer, "subfolder");
  InitImageUse use;
  use.uploadedName = subfolder.empty() ? stored : subfolder + "/" + stored;
  // The builder needs the size too: initSampleSize uses it, and img2img decides by it whether to
  // resize.
  use.width = image.width;
  use.height = image.height;
  return use;
}

}  // namespace varnook::frontend
