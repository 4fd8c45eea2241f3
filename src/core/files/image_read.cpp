/*
 * Reads an image file from disk and answers its name, size, MIME type, path and contents as one
 * JSON record. Both commands pass their "path" argument to readImage, so they behave identically,
 * error texts included.
 */
#include "core/files/file_commands.h"
#include "base/io/file_io.h"
#include "base/text/data_url.h"
#include "base/text/unicode_text.h"

namespace varnook::core {

namespace fs = std::filesystem;

namespace {

CommandReply readImage(const std::string& rawPath) {
  const std::string path = text::trim(rawPath);
  const fs::path file = io::pathFromUtf8(path);
  std::error_code ec;
  // The error-code overload returns false on failure, so unreadable paths, folders and missing
  // files all get this one message.
  if (path.empty() || !fs::is_regular_file(file, ec)) {
    return CommandReply::error("ドロップされたファイルを確認できませんでした: " + path);
  }
  std::string name = io::pathToUtf8(file.filename());
  if (name.empty()) name = "dropped-image";
  // The type comes from the file name, not the contents, and is settled before reading so that an
  // unsupported file is never loaded.
  const std::string_view mime = text::imageMimeTypeForName(name);
  if (mime.empty()) return CommandReply::error("対応形式は png / jpg / jpeg / webp です。");
  auto bytes = io::readWholeFile(file);
  if (!bytes) return CommandReply::error("ドロップ画像を読み込めませんでした: " + bytes.error());
  const Json record{{"name", name},
                    {"size", bytes->size()},
                    {"mime_type", std::string(mime)},
                    {"path", path},
                    {"data_url", text::makeDataUrl(mime, *bytes)}};
  return CommandReply::text(dumpJson(record));
}

}  // namespace

CommandReply readImageFileAsDataUrlCommand(CommandContext&, const CommandArgs& args) {
  return readImage(args.text("path"));
}

CommandReply readDroppedImageCommand(CommandContext&, const CommandArgs& args) { return readImage(args.text("path")); }

}  // namespace varnook::core
