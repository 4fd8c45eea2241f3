#pragma once

#include <string_view>
#include <vector>

namespace varnook {

// The vision node packs the program can put into ComfyUI's custom_nodes
// folder. The core's installer takes a pack only by its id; the repository
// and the folder come from this table, which the front end's set-up actions
// (install commands to copy, clone targets) read too.
struct VisionNodePack {
  const char* nodeId;
  const char* label;
  const char* dirName;  // expectedDirName / targetDirName
  const char* repoUrl;
};

const std::vector<VisionNodePack>& visionNodePacks();

// Looks up the id after trimming and lower-casing it; nullptr outside the
// catalogue.
const VisionNodePack* findVisionNodePack(std::string_view nodeId);

}  // namespace varnook
