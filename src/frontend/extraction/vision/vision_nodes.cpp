#include "frontend/extraction/vision/vision_nodes.h"

#include <QCollator>
#include <algorithm>

#include "base/text/unicode_text.h"
#include "frontend/extraction/vision/vision_text.h"

namespace varnook::frontend {

namespace {

// The scan's patterns, in one set so each text is read once.
struct VisionPatterns {
  PatternSet set;
  std::vector<std::size_t> supportedName, keyword, textOutput, excluded, visionLike, adapter, wellKnown, showsText,
      optionHint;

  static std::vector<std::size_t> addAll(PatternSet& set, std::initializer_list<const char*> sources) {
    std::vector<std::size_t> ids;
    for (const char* s : sources) ids.push_back(set.add(s));
    return ids;
  }

  VisionPatterns() {
    supportedName = addAll(set, {"wd\\s*14", "wd14", "wd14.*tag", "wd14.*interrogator", "wd.*14.*tag", "wd.*tagger",
                                 "image.*tagger", "deep\\s*danbooru", "deepdanbooru", "danbooru.*tag", "tagger",
                                 "joy\\s*caption", "joycaption", "joy.*caption", "joy.*describe", "caption.*joy",
                                 "joycaption.*inference", "joycaption.*generate", "florence\\s*2?", "blip\\s*2?",
                                 "qwen.*caption", "caption.*qwen", "image.*caption", "caption.*image", "interrogator"});
    keyword = addAll(set, {"wd14", "wd\\s*14", "tagger", "joy", "caption", "florence", "blip", "danbooru"});
    textOutput = addAll(set, {"STRING", "TEXT", "TAGS?", "CAPTION", "LIST"});
    excluded = addAll(set, {"clip\\s*vision", "clipvision", "ipadapter", "prep.*clip\\s*vision",
                            "modelmerge.*qwen.*image", "empty.*qwen.*image.*latent", "textencode.*qwen.*image.*edit",
                            "controlnet", "latent", "encode", "loader", "enhancer", "diffsynth", "image.*edit",
                            "tag.*filter"});
    visionLike = addAll(set, {"vision", "qwen.*image", "clip", "ipadapter", "controlnet", "latent"});
    adapter = addAll(set, {"wd\\s*14", "wd14", "wd14.*tag", "wd14.*interrogator", "wd.*14.*tag", "wd.*tagger",
                           "image.*tagger", "deep\\s*danbooru", "deepdanbooru", "danbooru.*tag", "tagger",
                           "joy\\s*caption", "joycaption", "joy.*caption", "joy.*describe", "caption.*joy",
                           "joycaption.*inference", "joycaption.*generate", "florence", "blip", "qwen.*caption",
                           "caption.*qwen"});
    wellKnown = addAll(set, {"wd14", "deepdanbooru", "danbooru", "tagger", "joycaption", "joy\\s*caption", "florence",
                             "blip", "qwen"});
    showsText = addAll(set, {"show.*text", "save.*text", "preview.*text", "display.*text", "text.*preview",
                             "string.*display"});
    optionHint = addAll(set, {"tag", "caption", "all", "fast", "base", "natural", "english"});
    set.finish();
  }
};

const VisionPatterns& patterns() {
  static const VisionPatterns p;
  return p;
}

bool anyOf(const std::vector<std::size_t>& group, std::string_view text) {
  const VisionPatterns& p = patterns();
  const std::string lowered = asciiLower(text);
  return p.set.anyMatches(group, lowered, p.set.scan(lowered));
}

// The classification's description of one entry: the members it names, as present.
std::string descriptionText(const Json& nameJson, const Json& entry) {
  std::vector<std::pair<std::string_view, const Json*>> members{{"name", &nameJson}};
  if (entry.is_object()) {
    for (const char* key : {"display_name", "category", "input", "output", "output_name", "description"}) {
      const auto it = entry.find(key);
      if (it != entry.end()) members.emplace_back(key, &*it);
    }
  }
  return previewJsonObject(members, kVisionDescriptionLimit);
}

// A value as text, the way a script engine turns it into one.
// Stops at kMaxJsonDepth, the deepest a parsed value can be.
std::string scriptText(const Json& value, int depth = 0) {
  if (depth > kMaxJsonDepth) return {};
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "null";
  if (value.is_array()) {
    std::string out;
    bool first = true;
    for (const Json& item : value) {
      if (!first) out += ',';
      first = false;
      if (!item.is_null()) out += scriptText(item, depth + 1);
    }
    return out;
  }
  if (value.is_object()) return "[object Object]";
  return dumpJson(value);
}

bool truthy(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_null()) return false;
  if (value.is_number()) return value.get<double>() != 0;
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  return true;
}

const Json& inputGroup(const Json& entry, const char* group) {
  return jsonMember(jsonMember(entry, "input"), group);
}

// The type of an input spec: its first element when that is a text, upper-cased.
std::string inputType(const Json& spec) {
  if (!spec.is_array() || spec.empty() || !spec[0].is_string()) return {};
  return text::toUpper(spec[0].get<std::string>());
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

int collate(const QCollator& collator, const std::string& a, const std::string& b) {
  return collator.compare(text::toQString(a), text::toQString(b));
}

void sortAndDedupe(std::vector<std::string>& names) {
  QCollator collator;
  std::stable_sort(names.begin(), names.end(),
                   [&](const std::string& a, const std::string& b) { return collate(collator, a, b) < 0; });
  names.erase(std::unique(names.begin(), names.end()), names.end());
}

}  // namespace

Json toJson(const ObjectInfoKeywordMatch& m) {
  return Json{{"classType", m.classType},        {"nodeName", m.nodeName},       {"displayName", m.displayName},
              {"category", m.category},          {"inputRequired", m.inputRequired},
              {"inputOptional", m.inputOptional}, {"output", m.output},          {"outputName", m.outputName},
              {"outputIsList", m.outputIsList},  {"inputKeys", m.inputKeys}};
}

Json toJson(const VisionNodeDescription& d) {
  return Json{{"nodeName", d.nodeName}, {"family", d.family}, {"supported", d.supported}};
}

std::vector<std::string> sortVisionNodes(std::vector<std::string> names) {
  std::vector<std::string> first;
  std::vector<std::string> rest;
  for (std::string& name : names) {
    (anyOf(patterns().wellKnown, name) ? first : rest).push_back(std::move(name));
  }
  sortAndDedupe(first);
  sortAndDedupe(rest);
  for (std::string& name : rest) {
    if (std::find(first.begin(), first.end(), name) == first.end()) first.push_back(std::move(name));
  }
  return first;
}

VisionNodeClassification classifyVisionNodes(const Json& catalogue) {
  VisionNodeClassification result;
  if (!catalogue.is_object()) return result;
  const VisionPatterns& p = patterns();
  std::vector<std::string> supported;
  std::vector<std::string> ignored;
  for (auto it = catalogue.begin(); it != catalogue.end(); ++it) {
    const std::string& name = it.key();
    const Json nameJson(name);
    const std::string lowered = asciiLower(descriptionText(nameJson, *it));
    const PatternSet::PieceSet present = p.set.scan(lowered);
    const bool excluded = p.set.anyMatches(p.excluded, lowered, present);
    if (excluded) {
      ignored.push_back(name);
      continue;
    }
    const bool usable = anyOf(p.supportedName, name) || (p.set.anyMatches(p.keyword, lowered, present) &&
                                                         p.set.anyMatches(p.textOutput, lowered, present));
    if (usable) {
      supported.push_back(name);
    } else if (p.set.anyMatches(p.visionLike, lowered, present)) {
      ignored.push_back(name);
    }
  }
  result.supportedNodes = sortVisionNodes(std::move(supported));
  sortAndDedupe(ignored);
  result.ignoredNodes = std::move(ignored);
  result.detectedNodes = result.supportedNodes;
  result.detectedNodes.insert(result.detectedNodes.end(), result.ignoredNodes.begin(), result.ignoredNodes.end());
  return result;
}

std::vector<ObjectInfoKeywordMatch> findVisionKeywordMatches(const Json& catalogue) {
  std::vector<ObjectInfoKeywordMatch> matches;
  if (!catalogue.is_object()) return matches;
  const VisionPatterns& p = patterns();
  for (auto it = catalogue.begin(); it != catalogue.end(); ++it) {
    const Json nameJson(it.key());
    const std::string lowered =
        asciiLower(previewJsonObject({{"nodeName", &nameJson}, {"node", &*it}}, kVisionDescriptionLimit));
    if (!p.set.anyMatches(p.keyword, lowered, p.set.scan(lowered))) continue;
    const Json& entry = *it;
    ObjectInfoKeywordMatch m;
    m.classType = it.key();
    m.nodeName = it.key();
    m.displayName = jsonText(entry, "display_name");
    m.category = jsonText(entry, "category");
    if (const Json& required = inputGroup(entry, "required"); required.is_object()) m.inputRequired = required;
    if (const Json& optional = inputGroup(entry, "optional"); optional.is_object()) m.inputOptional = optional;
    for (const Json& o : jsonMember(entry, "output")) m.output.push_back(scriptText(o));
    if (const Json& names = jsonMember(entry, "output_name"); names.is_array()) {
      for (const Json& o : names) m.outputName.push_back(scriptText(o));
    }
    if (const Json& lists = jsonMember(entry, "output_is_list"); lists.is_array()) {
      for (const Json& o : lists) m.outputIsList.push_back(truthy(o));
    }
    for (auto in = m.inputRequired.begin(); in != m.inputRequired.end(); ++in) m.inputKeys.push_back(in.key());
    for (auto in = m.inputOptional.begin(); in != m.inputOptional.end(); ++in) m.inputKeys.push_back(in.key());
    matches.push_back(std::move(m));
  }
  return matches;
}

VisionNodeDescription describeVisionNode(std::string_view name) {
  VisionNodeDescription d;
  d.nodeName = std::string(name);
  const std::string lower = text::toLower(name);
  if (contains(lower, "wd14") || contains(lower, "tagger") || contains(lower, "danbooru")) {
    d.family = "wd14";
  } else if (contains(lower, "joy")) {
    d.family = "joycaption";
  } else if (contains(lower, "florence")) {
    d.family = "florence";
  } else if (contains(lower, "blip")) {
    d.family = "blip";
  } else if (contains(lower, "qwen")) {
    d.family = "qwen";
  } else {
    d.family = "generic";
  }
  d.supported = anyOf(patterns().adapter, name);
  return d;
}

std::optional<std::string> findTextOutputNode(const Json& catalogue) {
  if (!catalogue.is_object()) return std::nullopt;
  for (auto it = catalogue.begin(); it != catalogue.end(); ++it) {
    const std::string lower = asciiLower(it.key());
    if (contains(lower, "cliptextencode") || !anyOf(patterns().showsText, lower)) continue;
    const Json& required = inputGroup(*it, "required");
    if (!required.is_object()) continue;
    for (auto in = required.begin(); in != required.end(); ++in) {
      const std::string inputName = text::toLower(in.key());
      if (inputType(*in) == "STRING" || contains(inputName, "text") || contains(inputName, "string")) return it.key();
    }
  }
  return std::nullopt;
}

Json defaultInputValue(std::string_view name, const Json& spec, std::string_view family) {
  const Json& first = spec.is_array() && !spec.empty() ? spec[0] : Json();
  const Json& options = spec.is_array() && spec.size() > 1 ? spec[1] : Json();
  if (options.is_object()) {
    if (const auto it = options.find("default"); it != options.end()) return *it;
  }
  if (first.is_array()) {
    for (const Json& option : first) {
      if (option.is_string() && anyOf(patterns().optionHint, option.get_ref<const std::string&>())) return option;
    }
    if (!first.empty()) return first[0];
    return "";
  }
  const std::string type = inputType(spec);
  const std::string lowerName = text::toLower(name);
  const std::optional<double> min = jsonFiniteNumber(jsonMember(options, "min"));
  if (type == "STRING") return contains(lowerName, "prompt") && family == "florence" ? "<CAPTION>" : "";
  if (type == "INT") return min ? Json(jsonMember(options, "min")) : Json(0);
  if (type == "FLOAT") {
    if (contains(lowerName, "threshold")) return 0.35;
    return min ? Json(jsonMember(options, "min")) : Json(1);
  }
  if (type == "BOOLEAN") return false;
  return "";
}

Result<Json> buildVisionWorkflow(const Json& catalogue, const VisionNodeDescription& node,
                                 const std::string& uploadedName) {
  const Json& entry = jsonMember(catalogue, node.nodeName.c_str());
  const Json& required = inputGroup(entry, "required");
  Json inputs = Json::object();
  bool linked = false;
  if (required.is_object()) {
    for (auto it = required.begin(); it != required.end(); ++it) {
      if (!linked && (inputType(*it) == "IMAGE" || contains(text::toLower(it.key()), "image"))) {
        inputs[it.key()] = Json::array({"1", 0});
        linked = true;
      } else {
        inputs[it.key()] = defaultInputValue(it.key(), *it, node.family);
      }
    }
  }
  if (!linked) return Result<Json>::failure(node.nodeName + " のIMAGE入力を特定できませんでした。");

  Json workflow = Json::object();
  workflow["1"] = Json{{"class_type", "LoadImage"},
                       {"inputs", {{"image", uploadedName}}},
                       {"_meta", {{"title", "Vision Input Image"}}}};
  workflow["2"] = Json{{"class_type", node.nodeName},
                       {"inputs", std::move(inputs)},
                       {"_meta", {{"title", "Vision Analysis (" + node.nodeName + ")"}}}};

  const bool outputsItself = jsonBool(entry, "output_node", false);
  const std::optional<std::string> textNode = outputsItself ? std::nullopt : findTextOutputNode(catalogue);
  std::optional<int> textOutput;
  if (textNode) {
    const Json& outputs = jsonMember(entry, "output");
    for (std::size_t i = 0; outputs.is_array() && i < outputs.size(); ++i) {
      if (!outputs[i].is_string()) continue;
      const std::string type = text::toUpper(outputs[i].get<std::string>());
      if (contains(type, "STRING") || contains(type, "TEXT") || contains(type, "TAG") || contains(type, "CAPTION")) {
        textOutput = static_cast<int>(i);
        break;
      }
    }
  }
  if (textNode && textOutput) {
    Json textInputs = Json::object();
    bool textLinked = false;
    const Json& textRequired = inputGroup(jsonMember(catalogue, textNode->c_str()), "required");
    for (auto it = textRequired.begin(); it != textRequired.end(); ++it) {
      const std::string lower = text::toLower(it.key());
      if (!textLinked && (inputType(*it) == "STRING" || contains(lower, "text") || contains(lower, "string"))) {
        textInputs[it.key()] = Json::array({"2", *textOutput});
        textLinked = true;
      } else {
        textInputs[it.key()] = defaultInputValue(it.key(), *it, "generic");
      }
    }
    if (textLinked) {
      workflow["3"] = Json{{"class_type", *textNode},
                           {"inputs", std::move(textInputs)},
                           {"_meta", {{"title", "Vision Text Output (" + *textNode + ")"}}}};
    }
  }
  return workflow;
}

}  // namespace varnook::frontend
