#pragma once

#include <string_view>
#include <vector>

namespace varnook::core {

// A node pack the installer may put into custom_nodes. Callers name a pack
// only by its id; the repository and the folder come from this table.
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

}  // namespace varnook::core
