#pragma once

// Which of ComfyUI's node classes can describe an image, and the small
// workflow that runs one: found in the /object_info catalogue, since which
// caption and tagger nodes exist depends on the node packs installed.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace varnook::frontend {

// A class counts as a caption or tagger node by what it is: its name,
// display name or category names a caption, tagger or interrogator family.
// It is usable when it also takes an IMAGE input, returns a STRING and runs
// on the machine (no remote-service category); the others of those families
// (loaders, option nodes, remote-service variants) are listed as ignored.
// Input names play no part: a stock ComfyUI describes no image.
struct VisionNodeClassification {
  std::vector<std::string> supportedNodes;  // usable, in selection order
  std::vector<std::string> ignoredNodes;    // of a caption family but not usable, sorted
  std::vector<std::string> detectedNodes;   // supported, then ignored

  bool operator==(const VisionNodeClassification&) const = default;
};

// One catalogue entry whose name, display name, category or module names a
// caption or tagger family.
struct ObjectInfoKeywordMatch {
  std::string classType;
  std::string nodeName;
  std::string displayName;
  std::string category;
  Json inputRequired = Json::object();
  Json inputOptional = Json::object();
  std::vector<std::string> output;
  std::vector<std::string> outputName;
  std::vector<bool> outputIsList;
  std::vector<std::string> inputKeys;  // required, then optional

  bool operator==(const ObjectInfoKeywordMatch&) const = default;
};

Json toJson(const ObjectInfoKeywordMatch& match);

struct VisionNodeDescription {
  std::string nodeName;
  std::string family;  // "wd14", "joycaption", "florence", "blip", "qwen" or "generic"
  // A family whose inputs the analysis workflow knows how to set (WD14 and
  // DeepDanbooru taggers, JoyCaption, Florence2, BLIP, Qwen captioners).
  bool supported = false;

  bool operator==(const VisionNodeDescription&) const = default;
};

Json toJson(const VisionNodeDescription& description);

// A catalogue that is not an object has no entries.
VisionNodeClassification classifyVisionNodes(const Json& catalogue);
std::vector<ObjectInfoKeywordMatch> findVisionKeywordMatches(const Json& catalogue);
VisionNodeDescription describeVisionNode(std::string_view name);
// By family (WD14, JoyCaption, Florence2, BLIP, Qwen, then the rest), each
// family in locale order; repeats removed.
std::vector<std::string> sortVisionNodes(std::vector<std::string> names);

// The first catalogue class that shows or saves a text and has a text input.
std::optional<std::string> findTextOutputNode(const Json& catalogue);

// The value a required input gets when the workflow sets it: the catalogue's
// default, a fitting option, or one by type.
Json defaultInputValue(std::string_view name, const Json& spec, std::string_view family);

// The analysis workflow: "1" LoadImage of the uploaded file, "2" the chosen
// node, "3" a text output node when the chosen one does not output by
// itself, and from "4" on the loader classes that make the models the chosen
// node takes (a class whose inputs are all values). Fails when the chosen
// node has no IMAGE input.
Result<Json> buildVisionWorkflow(const Json& catalogue, const VisionNodeDescription& node,
                                 const std::string& uploadedName);

}  // namespace varnook::frontend
