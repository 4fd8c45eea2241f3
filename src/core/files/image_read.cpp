#include "core/files/file_commands.h"
#include "base/io/file_io.h"
#include "base/text/data_url.h"
#include "base/text/unicode_text.h"

namespace varnook::core {

namespace fs = std::filesystem;

namespace {

// The extension is what follows the last dot of the name; a name whose only
// dot is its first character (".png") has none.
const char* mimeTypeForName(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return nullptr;
  const std::string ext = text::toLower(name.substr(dot + 1));
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "webp") return "image/webp";
  return nullptr;
}

CommandReply readImage(const std::string& rawPath) {
  const std::string path = text::trim(rawPath);
  const fs::path file = io::pathFromUtf8(path);
  std::error_code ec;
  if (path.empty() || !fs::is_regular_file(file, ec)) {
    return CommandReply::error("ドロップされたファイルを確認できませんでした: " + path);
  }
  std::string name = io::pathToUtf8(file.filename());
  if (name.empty()) name = "dropped-image";
  const char* mime = mimeTypeForName(name);
  if (!mime) return CommandReply::error("対応形式は png / jpg / jpeg / webp です。");
  auto bytes = io::readWholeFile(file);
  if (!bytes) return CommandReply::error("ドロップ画像を読み込めませんでした: " + bytes.error());
  const Json record{{"name", name},
                    {"size", bytes->size()},
                    {"mime_type", mime},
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
