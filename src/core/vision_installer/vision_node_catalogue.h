#pragma once

// The installer's catalogue is the shared pack table (src/base), which the
// front end's set-up actions read as well.

#include "base/vision_node_packs.h"

namespace varnook::core {

using varnook::findVisionNodePack;
using varnook::VisionNodePack;
using varnook::visionNodePacks;

}  // namespace varnook::core
