/*
 * Holds the fixed catalogue of vision node packs and looks packs up by id. The table is built on
 * first use and stays unchanged, so returned pointers remain valid while the program runs.
 */
#include "base/vision_node_packs.h"

#include <string>

#include "base/text/unicode_text.h"

namespace varnook {

const std::vector<VisionNodePack>& visionNodePacks() {
  static const std::vector<VisionNodePack> packs = {
      {"wd14", "WD14 Tagger", "ComfyUI-WD14-Tagger", "https://github.com/pythongosssss/ComfyUI-WD14-Tagger.git"},
      {"joycaption", "JoyCaption", "ComfyUI-JoyCaption", "https://github.com/1038lab/ComfyUI-JoyCaption.git"},
      {"florence2", "Florence2", "ComfyUI-Florence2", "https://github.com/kijai/ComfyUI-Florence2.git"},
      {"blip", "BLIP", "ComfyUI-Blip", "https://github.com/paulo-coronado/comfy_clip_blip_node.git"},
  };
  return packs;
}

const VisionNodePack* findVisionNodePack(std::string_view nodeId) {
  const std::string wanted = text::toLower(text::trim(nodeId));
  for (const VisionNodePack& pack : visionNodePacks()) {
    // Only the requested id is lower-cased, so ids in the table must be lower case to be found.
    if (wanted == pack.nodeId) return &pack;
  }
  return nullptr;
}

}  // namespace varnook
