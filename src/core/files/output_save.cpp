#include "core/files/file_commands.h"
#include "core/files/output_names.h"
#include "base/io/file_io.h"
#include "core/sanitize_file_name.h"
#include "base/text/base64.h"
#include "base/text/data_url.h"
#include "base/text/unicode_text.h"

namespace varnook::core {

namespace fs = std::filesystem;

namespace {

// Trims the folder text, creates the folder when nothing is there, and
// checks that it is a folder. Answers the folder or the error text.
Result<fs::path> prepareFolder(const std::string& rawDirectory) {
  using FolderResult = Result<fs::path>;
  const std::string directory = text::trim(rawDirectory);
  if (directory.empty()) return FolderResult::failure("保存先フォルダが未設定です。");
  const fs::path folder = io::pathFromUtf8(directory);
  std::error_code ec;
  // A failed look-up also answers false and comes in here; create_directories then overwrites ec,
  // so the error reported is that of the creation.
  if (!fs::exists(folder, ec)) {
    fs::create_directories(folder, ec);
    if (ec) return FolderResult::failure("保存先フォルダを作成できませんでした: " + io::describe(ec));
  }
  if (!fs::is_directory(folder, ec)) return FolderResult::failure("保存先がフォルダではありません。");
  return folder;
}

struct DecodedImage {
  std::string bytes;
  // Points only at string literals, so copies of the struct can share it and nothing has to free
  // it.
  const char* extension = "png";
};

// The extension a saved image gets from its media type (or a data URL's
// header, which names it): jpg and webp, anything else png.
const char* extensionForType(std::string_view type) {
  if (type.find("image/jpeg") != std::string_view::npos) return "jpg";
  if (type.find("image/webp") != std::string_view::npos) return "webp";
  return "png";
}

// The output save's rule, more lenient than the upload's: the image only
// needs bytes and a file extension, so bare Base64 is a png and the header
// is looked at for nothing but the extension (";base64" is not required).
Result<DecodedImage> decodeImageToSave(const std::string& rawDataUrl) {
  using DecodeResult = Result<DecodedImage>;
  const std::string dataUrl = text::trim(rawDataUrl);
  DecodedImage image;
  if (!text::startsWith(dataUrl, "data:")) {
    auto bytes = text::base64DecodeStrict(dataUrl);
    if (!bytes) return DecodeResult::failure("画像データをbase64として解析できませんでした: " + bytes.error());
    image.bytes = std::move(bytes).value();
    return image;
  }
  const std::optional<text::DataUrlParts> parts = text::splitDataUrl(dataUrl);
  if (!parts) return DecodeResult::failure("画像Data URLの形式が正しくありません。");
  image.extension = extensionForType(parts->header);
  auto bytes = text::base64DecodeStrict(parts->payload);
  if (!bytes) return DecodeResult::failure("画像Data URLを解析できませんでした: " + bytes.error());
  image.bytes = std::move(bytes).value();
  return image;
}

// Writes the image into the prepared folder under its collision-free name.
CommandReply writeOutputImage(CommandContext& ctx, const CommandArgs& args, const fs::path& folder,
                              std::string_view bytes, const char* extension) {
  const std::string base =
      outputBaseName(args.text("filenamePrefix"), ctx.now(), args.text("promptId"), args.integerOrNull("usedSeed"));
  const std::string fileName = freeFileName(folder, base, extension);
  const fs::path target = folder / io::pathFromUtf8(fileName);
  if (Status s = io::writeWholeFile(target, bytes); !s) {
    return CommandReply::error("生成画像を保存できませんでした: " + s.error());
  }
  const Json record{{"directory", text::trim(args.text("directory"))},
                    {"fileName", fileName},
                    {"fullPath", io::pathToUtf8(target)}};
  return CommandReply::text(dumpJson(record));
}

}  // namespace

CommandReply saveImageToOutputDirectoryCommand(CommandContext& ctx, const CommandArgs& args) {
  const auto folder = prepareFolder(args.text("directory"));
  if (!folder) return CommandReply::error(folder.error());
  const auto image = decodeImageToSave(args.text("dataUrl"));
  if (!image) return CommandReply::error(image.error());
  return writeOutputImage(ctx, args, *folder, image->bytes, image->extension);
}

CommandReply saveImageBytesToOutputDirectoryCommand(CommandContext& ctx, const CommandArgs& args) {
  const auto folder = prepareFolder(args.text("directory"));
  if (!folder) return CommandReply::error(folder.error());
  if (!args.bytes()) return CommandReply::error("保存する画像データがありません。");
  return writeOutputImage(ctx, args, *folder, *args.bytes(), extensionForType(args.text("mimeType")));
}

// The contents are written as received, without being parsed as JSON first.
CommandReply saveTextToDirectoryCommand(CommandContext&, const CommandArgs& args) {
  const auto folder = prepareFolder(args.text("directory"));
  if (!folder) return CommandReply::error(folder.error());
  std::string name = sanitize_file_name(args.text("filename"));
  // Also restores the suffix when the length limit in sanitize_file_name has cut it off.
  if (!text::endsWith(name, ".json")) name += ".json";
  // The suffix comes off again so that a counter lands before it: with notes.json taken, the stem
  // "notes" leads to notes_1.json. The line above guarantees these 5 characters, so the
  // subtraction cannot wrap around.
  const std::string stem = name.substr(0, name.size() - 5);
  const std::string fileName = freeFileName(*folder, stem, "json");
  const fs::path target = *folder / io::pathFromUtf8(fileName);
  if (Status s = io::writeWholeFile(target, args.text("contents")); !s) {
    return CommandReply::error("JSONファイルを保存できませんでした: " + s.error());
  }
  return CommandReply::text(io::pathToUtf8(target));
}

}  // namespace varnook::core
