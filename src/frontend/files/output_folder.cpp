/*
 * Picks the save folder by a fixed order of preference, builds the pictures default and words the
 * result for display. The source travels with the directory, so the text can say which default
 * applies.
 */
#include "frontend/files/output_folder.h"

#include <QDir>
#include <QStandardPaths>

#include "base/text/unicode_text.h"

namespace varnook::frontend {

OutputFolder effectiveOutputFolder(const std::string& chosen, const Json& detectedPaths,
                                   const std::string& picturesFolder) {
  // A choice of white space only counts as none, and the folder returned is the trimmed one.
  if (const std::string folder = text::trim(chosen); !folder.empty()) return {folder, OutputFolderSource::Chosen};
  if (const std::string comfy = text::trim(jsonText(detectedPaths, "comfyui_output")); !comfy.empty()) {
    return {comfy, OutputFolderSource::ComfyOutput};
  }
  if (const std::string pictures = text::trim(picturesFolder); !pictures.empty()) {
    return {pictures, OutputFolderSource::Pictures};
  }
  return {};
}

std::string defaultPicturesOutputFolder() {
  const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  if (pictures.isEmpty()) return {};
  // This only composes the path; nothing is created on disk here.
  return text::fromQString(QDir::toNativeSeparators(QDir(pictures).filePath(QString::fromUtf8(kPicturesSubfolder))));
}

std::string outputFolderText(const OutputFolder& folder) {
  switch (folder.source) {
    case OutputFolderSource::Chosen:
      return "保存先: " + folder.directory;
    case OutputFolderSource::ComfyOutput:
      return "保存先: " + folder.directory + " (既定: ComfyUIのoutputフォルダ)";
    case OutputFolderSource::Pictures:
      return "保存先: " + folder.directory + " (既定: ピクチャ内のフォルダ、初回保存時に作成)";
    // None leaves the switch for the "not set" text below, as its directory is empty.
    case OutputFolderSource::None:
      break;
  }
  return "保存先フォルダが未設定です。";
}

}  // namespace varnook::frontend
