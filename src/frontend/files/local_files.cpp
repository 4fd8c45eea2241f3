/*
 * Sends the front end's file work to the core as named commands and turns each reply into a result
 * or an error text. An error reply is passed on with the core's own message, except when choosing
 * a folder, where it opens the platform dialog instead. The functions keep no state between calls,
 * and those that send a command wait for its reply before they return.
 */
#include "frontend/files/local_files.h"

#include "base/text/unicode_text.h"

namespace varnook::frontend {

Result<std::optional<ChosenFolder>> chooseOutputFolder(CoreClient& core, Dialogs& dialogs,
                                                       const std::string& currentFolder) {
  return outputFolderFromNativeReply(
      core.invokeAndWait(kNativeFolderCommand, Json{{"currentDirectory", currentFolder}}), dialogs, currentFolder);
}

Result<std::optional<ChosenFolder>> outputFolderFromNativeReply(const CommandReply& reply, Dialogs& dialogs,
                                                                const std::string& currentFolder) {
  if (!reply.isError()) {
    // Only the test trims: a reply of blanks alone counts as no choice, while a folder such as
    // "D:/out " is handed on with its trailing space.
    if (reply.isText() && !text::trim(reply.value()).empty()) {
      return std::optional<ChosenFolder>{ChosenFolder{reply.value(), "native-command"}};
    }
    // An error-free reply without a usable text ends here as a cancel. Falling through would show
    // the user a second dialog right after closing the first.
    return std::optional<ChosenFolder>{};
  }
  // The core shows no dialog of its own: its error is not the user's
  // concern, the platform dialog does the job.
  const std::optional<std::string> chosen = dialogs.chooseFolder(kOutputFolderDialogTitle, currentFolder);
  if (!chosen) return std::optional<ChosenFolder>{};
  return std::optional<ChosenFolder>{ChosenFolder{*chosen, "plugin-dialog"}};
}

Result<SavedImage> saveOutputImage(CoreClient& core, const std::string& directory, const ImageBytes& image,
                                   const std::string& filenamePrefix, const std::string& promptId,
                                   std::optional<std::int64_t> usedSeed) {
  using SaveResult = Result<SavedImage>;
  // A missing seed is sent as an explicit null, so both commands below carry the same set of keys
  // either way.
  const Json seed = usedSeed ? Json(*usedSeed) : Json(nullptr);
  // Image data held as bytes goes beside the JSON and needs no data URL; otherwise the stored text
  // goes inside it. The get() waits, so both branches end with a finished reply.
  const CommandReply reply =
      image.bytes() ? core.invokeWithBytes("save_image_bytes_to_output_directory",
                                           Json{{"directory", directory},
                                                {"mimeType", std::string(image.mimeType())},
                                                {"filenamePrefix", filenamePrefix},
                                                {"promptId", promptId},
                                                {"usedSeed", seed}},
                                           image.bytes())
                          .get()
                    : core.invokeAndWait("save_image_to_output_directory", Json{{"directory", directory},
                                                                               {"dataUrl", image.dataUrl()},
                                                                               {"filenamePrefix", filenamePrefix},
                                                                               {"promptId", promptId},
                                                                               {"usedSeed", seed}});
  if (reply.isError()) return SaveResult::failure(reply.errorMessage());
  const Json record = parseJsonOrDiscarded(reply.value());
  const auto dir = jsonOptionalText(record, "directory");
  const auto name = jsonOptionalText(record, "fileName");
  const auto full = jsonOptionalText(record, "fullPath");
  // All three fields are required. This failure concerns the reply alone: the core reported no
  // error, so the image may already be on disk.
  if (!dir || !name || !full) return SaveResult::failure("保存結果を読み取れませんでした。");
  return SavedImage{*dir, *name, *full};
}

Status openPath(CoreClient& core, const std::string& path) {
  const CommandReply reply = core.invokeAndWait("open_path", Json{{"path", path}});
  if (reply.isError()) return Status::failure(reply.errorMessage());
  return okStatus();
}

Result<std::string> saveTextFile(CoreClient& core, const std::string& directory, const std::string& fileName,
                                 const std::string& contents) {
  using PathResult = Result<std::string>;
  const CommandReply reply = core.invokeAndWait(
      "save_text_to_directory", Json{{"directory", directory}, {"filename", fileName}, {"contents", contents}});
  if (reply.isError()) return PathResult::failure(reply.errorMessage());
  // The reply text is itself the path and is not parsed as JSON, unlike the record that
  // saveOutputImage reads.
  return reply.value();
}

}  // namespace varnook::frontend
