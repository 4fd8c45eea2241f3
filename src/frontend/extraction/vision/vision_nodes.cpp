/*
 * Searches ComfyUI's node catalogue for classes that can caption or tag an image, and builds the
 * small workflow that runs one of them. A single pattern set, built on first use, is the only
 * state kept between calls, and texts are lower-cased before it reads them. Whether a class is
 * usable depends on its identity text and its input and output types, while its family, which sets
 * the sort order and some input defaults, comes from the class name alone. buildVisionWorkflow
 * expects a description of a class from the same catalogue, links the image to it and adds loaders
 * and a text node as needed.
 */
#include "frontend/extraction/vision/vision_nodes.h"

#include <QCollator>
#include <algorithm>
#include <iterator>
#include <map>

#include "base/text/unicode_text.h"
#include "frontend/extraction/vision/vision_text.h"

namespace varnook::frontend {

namespace {

// The scan's patterns, in one set so each text is read once. They are
// tested against what a class is (its name, display name, category and
// module), never against the names of its inputs: a stock model-merge node
// has an input called "caption_projection." and describes no image.
struct VisionPatterns {
  // The group vectors below hold the ids this set handed out, so they have no meaning with any
  // other PatternSet.
  PatternSet set;
  std::vector<std::size_t> describesImage, wd14, joycaption, florence, blip, qwen, qwenCaption, showsText, optionHint;

  static std::vector<std::size_t> addAll(PatternSet& set, std::initializer_list<const char*> sources) {
    std::vector<std::size_t> ids;
    for (const char* s : sources) ids.push_back(set.add(s));
    return ids;
  }

  VisionPatterns() {
    // This group decides whether a class is listed at all; the family groups below only sort what
    // got through. A family word with no counterpart here finds nothing by itself: a class known
    // only as "Qwen2VL" is not listed, while "QwenCaption" is, through "caption". Patterns are in
    // lower case, like the texts they are tested on.
    describesImage = addAll(set, {"wd\\s*14", "wd-14", "wd_14", "tagger", "danbooru", "joy\\s*caption", "joy_caption",
                                  "joy-caption", "caption", "florence", "blip", "interrogat", "image\\s*2\\s*prompt",
                                  "img2prompt", "image to prompt", "image_to_prompt", "imagetoprompt"});
    wd14 = addAll(set, {"wd\\s*14", "wd-14", "wd_14", "danbooru", "wd.*tagger"});
    joycaption = addAll(set, {"joy\\s*caption", "joy_caption", "joy-caption"});
    florence = addAll(set, {"florence"});
    blip = addAll(set, {"blip"});
    qwen = addAll(set, {"qwen"});
    qwenCaption = addAll(set, {"qwen.*caption", "caption.*qwen"});
    showsText = addAll(set, {"show.*text", "save.*text", "preview.*text", "display.*text", "text.*preview",
                             "string.*display"});
    optionHint = addAll(set, {"tag", "caption", "all", "fast", "base", "natural", "english"});
    // Closes the set: it comes after the last add and before the first scan.
    set.finish();
  }
};

const VisionPatterns& patterns() {
  // Built on the first call and constant from then on; the language makes this initialisation run
  // once even when threads race for it.
  static const VisionPatterns p;
  return p;
}

// Lowers and scans the whole text, without the length cut the identity texts get. The scan and the
// match must see the same lowered string, so callers pass the raw text and leave both steps to
// this function.
bool anyOf(const std::vector<std::size_t>& group, std::string_view text) {
  const VisionPatterns& p = patterns();
  const std::string lowered = asciiLower(text);
  return p.set.anyMatches(group, lowered, p.set.scan(lowered));
}

// Each identity member is cut to this many bytes: names and categories are
// short, and a hostile catalogue must not make the scan read megabytes.
constexpr std::size_t kIdentityMemberLimit = 512;

// A value that is not a text adds nothing, not even its line break, so a line's position in the
// identity text does not tell which member it came from.
void appendIdentity(std::string& out, const Json& value) {
  if (!value.is_string()) return;
  const std::string& text = value.get_ref<const std::string&>();
  out += '\n';
  out.append(text, 0, std::min(text.size(), kIdentityMemberLimit));
}

// What a class says it is: its name, display name and category, one per
// line; with the module (the pack's folder) when asked.
std::string identityText(const std::string& name, const Json& entry, bool withModule) {
  std::string out = name.substr(0, std::min(name.size(), kIdentityMemberLimit));
  if (entry.is_object()) {
    appendIdentity(out, jsonMember(entry, "display_name"));
    appendIdentity(out, jsonMember(entry, "category"));
    if (withModule) appendIdentity(out, jsonMember(entry, "python_module"));
  }
  return asciiLower(out);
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

// Zero, null, false and the empty text are false. Lists and objects are true even when empty, and
// so is the text "0".
bool truthy(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_null()) return false;
  if (value.is_number()) return value.get<double>() != 0;
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  return true;
}

// Callers test the result with is_object() before walking it, since a catalogue entry may have no
// such group or hold something else there.
const Json& inputGroup(const Json& entry, const char* group) {
  return jsonMember(jsonMember(entry, "input"), group);
}

// The type of an input spec: its first element when that is a text, upper-cased.
std::string inputType(const Json& spec) {
  // ["int", {"min": 0}] gives "INT". A choice input such as [["a", "b"]] has a list in first place
  // and gives an empty text, so it equals no type name.
  if (!spec.is_array() || spec.empty() || !spec[0].is_string()) return {};
  return text::toUpper(spec[0].get<std::string>());
}

// Whether any required input takes an image (its type, not its name, says so).
bool takesImage(const Json& entry) {
  // An image taken only as an optional input does not count, because buildVisionWorkflow fills and
  // links required inputs alone.
  const Json& required = inputGroup(entry, "required");
  if (!required.is_object()) return false;
  for (auto it = required.begin(); it != required.end(); ++it) {
    if (inputType(*it) == "IMAGE") return true;
  }
  return false;
}

// Whether any output is a text.
bool returnsText(const Json& entry) {
  for (const Json& o : jsonMember(entry, "output")) {
    if (o.is_string() && text::toUpper(o.get<std::string>()) == "STRING") return true;
  }
  return false;
}

// Classes that send the image to a paid remote service (ComfyUI's own
// "api node/..." classes, packs' ".../API" categories): they need an account
// and a key, and are no local caption or tagger.
bool callsRemoteService(const Json& entry) {
  // Two forms count: a category that begins with "api node", and one with a path segment that is
  // exactly "api" after trimming. "Vision/API" is remote, "Vision/API tools" is not.
  const std::string category = asciiLower(jsonText(entry, "category"));
  if (category.rfind("api node", 0) == 0) return true;
  std::size_t start = 0;
  while (start <= category.size()) {
    std::size_t end = category.find('/', start);
    // The last segment has no slash after it, so its end is the text's size; start then moves one
    // past the size and ends the loop.
    if (end == std::string::npos) end = category.size();
    if (text::trim(std::string_view(category).substr(start, end - start)) == "api") return true;
    start = end + 1;
  }
  return false;
}

// The family's place in the choice: the taggers first, then the captioners,
// the order the set-up guide recommends them in.
int familyRank(std::string_view family) {
  static constexpr std::string_view order[] = {"wd14", "joycaption", "florence", "blip", "qwen", "generic"};
  for (int i = 0; i < static_cast<int>(std::size(order)); ++i) {
    if (order[i] == family) return i;
  }
  // A family missing from the list sorts after "generic".
  return static_cast<int>(std::size(order));
}

// A value the workflow sets itself: a choice, a number, a text or a switch.
bool isWidgetInput(const Json& spec) {
  if (!spec.is_array() || spec.empty()) return false;
  // A list in first place is the set of choices itself, so it is a widget whatever the choices
  // are.
  if (spec[0].is_array()) return true;
  const std::string type = inputType(spec);
  return type == "INT" || type == "FLOAT" || type == "STRING" || type == "BOOLEAN";
}

// A class that needs no other node: every required input is a widget value.
bool standsAlone(const Json& entry) {
  const Json& required = inputGroup(entry, "required");
  // A class without a required group needs nothing; a group of another kind than an object cannot
  // be filled, so the class is turned down.
  if (required.is_null()) return true;
  if (!required.is_object()) return false;
  for (auto it = required.begin(); it != required.end(); ++it) {
    if (!isWidgetInput(*it)) return false;
  }
  return true;
}

// The class (and its output) that makes what a linked input takes, such as
// the model loader of a captioner.
struct Producer {
  std::string classType;
  int output = 0;
};

// Only classes that stand alone qualify, so a loader never needs a loader of its own and the
// search stays one level deep. For the spec ["MY_MODEL"], a class with the outputs ["STRING",
// "MY_MODEL"] gives output 1. The first fitting class in catalogue order wins.
std::optional<Producer> findProducer(const Json& catalogue, const Json& spec) {
  if (isWidgetInput(spec) || !spec.is_array() || spec.empty() || !spec[0].is_string()) return std::nullopt;
  // Compared as written, without the upper-casing inputType does: a link's type must be the same
  // text on both ends.
  const std::string& type = spec[0].get_ref<const std::string&>();
  // The wildcard "*" names no particular maker, and an image must come from the uploaded file, not
  // from some class that happens to produce one.
  if (type.empty() || type == "*" || type == "IMAGE") return std::nullopt;
  for (auto it = catalogue.begin(); it != catalogue.end(); ++it) {
    const Json& outputs = jsonMember(*it, "output");
    if (!outputs.is_array()) continue;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      if (outputs[i].is_string() && outputs[i].get_ref<const std::string&>() == type && standsAlone(*it)) {
        return Producer{it.key(), static_cast<int>(i)};
      }
    }
  }
  return std::nullopt;
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

int collate(const QCollator& collator, const std::string& a, const std::string& b) {
  return collator.compare(text::toQString(a), text::toQString(b));
}

// Sorts by the collator's order but drops only names that are equal byte for byte and adjacent.
// Different names that collate as equal keep their incoming order, so two copies of one name can
// stay apart with such a name between them.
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
  // The map's keys are the family ranks, so walking it in order gives the selection order without
  // another sort.
  std::map<int, std::vector<std::string>> byFamily;
  for (std::string& name : names) {
    // The family is read before the name is moved into its group; after that the name in the input
    // list must not be used.
    const int rank = familyRank(describeVisionNode(name).family);
    byFamily[rank].push_back(std::move(name));
  }
  std::vector<std::string> out;
  for (auto& [rank, group] : byFamily) {
    sortAndDedupe(group);
    for (std::string& name : group) {
      // Catches the repeats sortAndDedupe can leave when another name that collates as equal
      // stands between them.
      if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
    }
  }
  return out;
}

// The result's supported nodes are judged by types and need not have a known family: a class named
// "Foo" with the display name "Image Caption" can be usable, though describeVisionNode calls it
// "generic" and unsupported. Such names sort last.
VisionNodeClassification classifyVisionNodes(const Json& catalogue) {
  VisionNodeClassification result;
  if (!catalogue.is_object()) return result;
  const VisionPatterns& p = patterns();
  std::vector<std::string> supported;
  std::vector<std::string> ignored;
  for (auto it = catalogue.begin(); it != catalogue.end(); ++it) {
    const std::string& name = it.key();
    // The module is left out here: being shipped in a caption pack's folder does not make every
    // helper class in it a caption node. findVisionKeywordMatches does include it and so can list
    // more classes.
    const std::string identity = identityText(name, *it, false);
    if (!p.set.anyMatches(p.describesImage, identity, p.set.scan(identity))) continue;
    // Named as a caption or tagger node: usable when it takes an image and
    // returns a text on this machine; its loaders, option nodes and
    // remote-service variants are listed apart.
    if (takesImage(*it) && returnsText(*it) && !callsRemoteService(*it)) {
      supported.push_back(name);
    } else {
      ignored.push_back(name);
    }
  }
  result.supportedNodes = sortVisionNodes(std::move(supported));
  sortAndDedupe(ignored);
  result.ignoredNodes = std::move(ignored);
  // Each catalogue key went into exactly one of the two lists, so joining them makes no repeats.
  result.detectedNodes = result.supportedNodes;
  result.detectedNodes.insert(result.detectedNodes.end(), result.ignoredNodes.begin(), result.ignoredNodes.end());
  return result;
}

std::vector<ObjectInfoKeywordMatch> findVisionKeywordMatches(const Json& catalogue) {
  std::vector<ObjectInfoKeywordMatch> matches;
  if (!catalogue.is_object()) return matches;
  const VisionPatterns& p = patterns();
  for (auto it = catalogue.begin(); it != catalogue.end(); ++it) {
    const std::string identity = identityText(it.key(), *it, true);
    if (!p.set.anyMatches(p.describesImage, identity, p.set.scan(identity))) continue;
    const Json& entry = *it;
    ObjectInfoKeywordMatch m;
    m.classType = it.key();
    m.nodeName = it.key();
    m.displayName = jsonText(entry, "display_name");
    m.category = jsonText(entry, "category");
    // A group that is missing or not an object leaves the member's empty object in place, which
    // the key loops further down rely on.
    if (const Json& required = inputGroup(entry, "required"); required.is_object()) m.inputRequired = required;
    if (const Json& optional = inputGroup(entry, "optional"); optional.is_object()) m.inputOptional = optional;
    // An output can be a list of choices instead of a type name; scriptText turns ["a", "b"] into
    // "a,b" so that each output still takes one place.
    for (const Json& o : jsonMember(entry, "output")) m.output.push_back(scriptText(o));
    if (const Json& names = jsonMember(entry, "output_name"); names.is_array()) {
      for (const Json& o : names) m.outputName.push_back(scriptText(o));
    }
    if (const Json& lists = jsonMember(entry, "output_is_list"); lists.is_array()) {
      for (const Json& o : lists) m.outputIsList.push_back(truthy(o));
    }
    // Required keys come first. A key present in both groups is listed twice.
    for (auto in = m.inputRequired.begin(); in != m.inputRequired.end(); ++in) m.inputKeys.push_back(in.key());
    for (auto in = m.inputOptional.begin(); in != m.inputOptional.end(); ++in) m.inputKeys.push_back(in.key());
    matches.push_back(std::move(m));
  }
  return matches;
}

// The tests run in a fixed order and the first hit decides, so a name that fits several families
// gets the earliest: "WD14_BLIP" is "wd14". One scan of the name serves all the groups.
VisionNodeDescription describeVisionNode(std::string_view name) {
  const VisionPatterns& p = patterns();
  VisionNodeDescription d;
  d.nodeName = std::string(name);
  const std::string lowered = asciiLower(name.substr(0, std::min(name.size(), kIdentityMemberLimit)));
  const PatternSet::PieceSet present = p.set.scan(lowered);
  const auto is = [&](const std::vector<std::size_t>& group) { return p.set.anyMatches(group, lowered, present); };
  if (is(p.wd14)) {
    d.family = "wd14";
  } else if (is(p.joycaption)) {
    d.family = "joycaption";
  } else if (is(p.florence)) {
    d.family = "florence";
  } else if (is(p.blip)) {
    d.family = "blip";
  } else if (is(p.qwen)) {
    d.family = "qwen";
  } else {
    d.family = "generic";
  }
  // Qwen is also the name of models that do not caption, so it counts only when the name holds
  // "caption" too: "QwenCaptioner" is supported, "Qwen2VL" is not.
  d.supported = (d.family != "generic" && d.family != "qwen") || (d.family == "qwen" && is(p.qwenCaption));
  return d;
}

std::optional<std::string> findTextOutputNode(const Json& catalogue) {
  if (!catalogue.is_object()) return std::nullopt;
  for (auto it = catalogue.begin(); it != catalogue.end(); ++it) {
    const std::string lower = asciiLower(it.key());
    // Only the class name is tested. Prompt encoders are passed over first, since a name like
    // "ShowCLIPTextEncode" would fit the show-text pattern but makes conditioning.
    if (contains(lower, "cliptextencode") || !anyOf(patterns().showsText, lower)) continue;
    const Json& required = inputGroup(*it, "required");
    if (!required.is_object()) continue;
    for (auto in = required.begin(); in != required.end(); ++in) {
      const std::string inputName = text::toLower(in.key());
      // The same test picks the input to link in buildVisionWorkflow; the two must stay alike, or
      // a class found here could end up without a link there.
      if (inputType(*in) == "STRING" || contains(inputName, "text") || contains(inputName, "string")) return it.key();
    }
  }
  return std::nullopt;
}

Json defaultInputValue(std::string_view name, const Json& spec, std::string_view family) {
  // The conditional yields a copy, not a reference into the spec; binding it to a const reference
  // keeps that copy alive until the function returns.
  const Json& first = spec.is_array() && !spec.empty() ? spec[0] : Json();
  const Json& options = spec.is_array() && spec.size() > 1 ? spec[1] : Json();
  if (options.is_object()) {
    // The catalogue's own default wins over everything below, including the option hints and the
    // threshold value.
    if (const auto it = options.find("default"); it != options.end()) return *it;
  }
  if (first.is_array()) {
    for (const Json& option : first) {
      // The order of the options decides, not that of the hints: ["detailed", "fast", "base"]
      // gives "fast". Without a hit the first option is used, whatever its kind.
      if (option.is_string() && anyOf(patterns().optionHint, option.get_ref<const std::string&>())) return option;
    }
    if (!first.empty()) return first[0];
    return "";
  }
  const std::string type = inputType(spec);
  const std::string lowerName = text::toLower(name);
  // The number is only a test that a finite minimum exists. The catalogue's own value is what gets
  // returned, so an integer minimum stays an integer.
  const std::optional<double> min = jsonFiniteNumber(jsonMember(options, "min"));
  // Florence2 reads its task from the prompt, and "<CAPTION>" asks for a caption; other families
  // get an empty text.
  if (type == "STRING") return contains(lowerName, "prompt") && family == "florence" ? "<CAPTION>" : "";
  if (type == "INT") return min ? Json(jsonMember(options, "min")) : Json(0);
  if (type == "FLOAT") {
    // A threshold ignores the minimum: with {"min": 0.0} it still gets 0.35, where another FLOAT
    // input would get 0.0 and, with no minimum, 1.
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
  Json loaders = Json::object();
  bool linked = false;
  if (required.is_object()) {
    for (auto it = required.begin(); it != required.end(); ++it) {
      // Only the first IMAGE input is linked to the uploaded picture. A link is a pair of node id
      // and output index, here output 0 of LoadImage.
      if (!linked && inputType(*it) == "IMAGE") {
        inputs[it.key()] = Json::array({"1", 0});
        linked = true;
        continue;
      }
      // A model the node takes from a loader class: the loader joins the
      // workflow with its own defaults.
      if (const std::optional<Producer> loader = findProducer(catalogue, *it)) {
        // Ids 1 to 3 are reserved, so the first loader is "4" and the next "5". Each input gets
        // its own loader node, even when two need the same class.
        const std::string id = std::to_string(4 + loaders.size());
        Json loaderInputs = Json::object();
        const Json& loaderRequired = inputGroup(jsonMember(catalogue, loader->classType.c_str()), "required");
        for (auto in = loaderRequired.begin(); loaderRequired.is_object() && in != loaderRequired.end(); ++in) {
          // Every input of a producer is a widget value, as standsAlone checked, so defaults are
          // enough and no further link is made.
          loaderInputs[in.key()] = defaultInputValue(in.key(), *in, node.family);
        }
        loaders[id] = Json{{"class_type", loader->classType},
                           {"inputs", std::move(loaderInputs)},
                           {"_meta", {{"title", "Vision Model Loader (" + loader->classType + ")"}}}};
        inputs[it.key()] = Json::array({id, loader->output});
        continue;
      }
      inputs[it.key()] = defaultInputValue(it.key(), *it, node.family);
    }
  }
  // Also reached when the catalogue does not hold the node at all, since there is then no required
  // group to walk.
  if (!linked) return Result<Json>::failure(node.nodeName + " のIMAGE入力を特定できませんでした。");

  Json workflow = Json::object();
  workflow["1"] = Json{{"class_type", "LoadImage"},
                       {"inputs", {{"image", uploadedName}}},
                       {"_meta", {{"title", "Vision Input Image"}}}};
  for (auto it = loaders.begin(); it != loaders.end(); ++it) workflow[it.key()] = std::move(*it);
  workflow["2"] = Json{{"class_type", node.nodeName},
                       {"inputs", std::move(inputs)},
                       {"_meta", {{"title", "Vision Analysis (" + node.nodeName + ")"}}}};

  // ComfyUI runs a prompt only for its output nodes, so a class that is not one itself needs a
  // text node behind it to be executed.
  const bool outputsItself = jsonBool(entry, "output_node", false);
  const std::optional<std::string> textNode = outputsItself ? std::nullopt : findTextOutputNode(catalogue);
  std::optional<int> textOutput;
  if (textNode) {
    const Json& outputs = jsonMember(entry, "output");
    for (std::size_t i = 0; outputs.is_array() && i < outputs.size(); ++i) {
      if (!outputs[i].is_string()) continue;
      const std::string type = text::toUpper(outputs[i].get<std::string>());
      // Looser than returnsText, which wants exactly STRING. The first fit is taken: outputs
      // ["IMAGE", "STRING"] give 1 and so the link ["2", 1].
      if (contains(type, "STRING") || contains(type, "TEXT") || contains(type, "TAG") || contains(type, "CAPTION")) {
        textOutput = static_cast<int>(i);
        break;
      }
    }
  }
  if (textNode && textOutput) {
    Json textInputs = Json::object();
    bool textLinked = false;
    // findTextOutputNode returned this class only after finding an object here with a fitting
    // input, so the loop needs no check of its own.
    const Json& textRequired = inputGroup(jsonMember(catalogue, textNode->c_str()), "required");
    for (auto it = textRequired.begin(); it != textRequired.end(); ++it) {
      const std::string lower = text::toLower(it.key());
      if (!textLinked && (inputType(*it) == "STRING" || contains(lower, "text") || contains(lower, "string"))) {
        textInputs[it.key()] = Json::array({"2", *textOutput});
        textLinked = true;
      } else {
        // The family is "generic" whatever the chosen node is, which keeps Florence2's task text
        // out of the text node's inputs.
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
