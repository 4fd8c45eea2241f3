#pragma once

#include <string>

#include "base/app_identity.h"
#include "base/json.h"

namespace varnook::frontend {

// Where generated images are saved. A user who has chosen no folder still
// gets the first image on disk: ComfyUI's own output folder when install
// detection found it, else a "Varnook" folder among the user's pictures
// (the save creates it). Worked out each time, never stored, so a folder
// chosen or detected later takes over at once.
enum class OutputFolderSource { Chosen, ComfyOutput, Pictures, None };

struct OutputFolder {
  std::string directory;  // empty with None
  OutputFolderSource source = OutputFolderSource::None;
  bool operator==(const OutputFolder&) const = default;
};

inline constexpr const char* kPicturesSubfolder = kShortProductName;

// `detectedPaths` is the configuration's detected_paths; `picturesFolder`
// the default folder below the user's pictures (empty where the system
// names none).
OutputFolder effectiveOutputFolder(const std::string& chosen, const Json& detectedPaths,
                                   const std::string& picturesFolder);

// The user's pictures folder with the "Varnook" folder below it, in the
// platform's separators; empty where the system names no pictures folder.
std::string defaultPicturesOutputFolder();

// A line naming the folder and where it came from, for the settings and the
// output card ("保存先: … (既定: ComfyUIのoutput)").
std::string outputFolderText(const OutputFolder& folder);

}  // namespace varnook::frontend
