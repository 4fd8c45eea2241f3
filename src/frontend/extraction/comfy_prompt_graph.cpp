/*
 * Turns ComfyUI metadata into an extraction result. The chunk map's prompt text is parsed into a
 * key-sorted JSON tree, and a second scan of the same text recovers the order of its node names.
 * Both feed a view of the graph that a single walker reads: first the loaders and the sampler with
 * its prompt links, then, for a prompt still empty, the text encoders. The helpers are templates,
 * so a graph already held as Json takes the same path. Views hold pointers into the parsed graph,
 * which must therefore outlive them.
 */
#include "frontend/extraction/comfy_prompt_graph.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include "base/text/unicode_text.h"
#include "frontend/extraction/metadata_warnings.h"
#include "frontend/extraction/setting_number.h"
#include "frontend/prompts/prompt_list.h"

namespace varnook::frontend {

namespace {

// Text primitives may feed each other; a cycle or a long chain ends here.
constexpr int kMaxTextLinkDepth = 8;

// Large graphs are parsed into the map-based JSON type (ordered_json looks
// keys up linearly, which makes a graph of many thousand nodes quadratic);
// the node order of the text is taken by a separate key scan.
using MapJson = nlohmann::json;

// Accepts only the one spelling a number has as an id: "0" and "17" pass, while "017", "-1" and ""
// are treated as ordinary names. The ten-character limit also keeps the 64-bit sum below from
// overflowing.
std::optional<std::uint32_t> canonicalIndex(const std::string& id) {
  if (id.empty() || id.size() > 10) return std::nullopt;
  if (id.size() > 1 && id[0] == '0') return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : id) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // 4294967294 is the largest index; "4294967295" still has ten digits but is sorted with the
  // named ids.
  if (value >= 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// For ids "10", "b", "9", "a" the result is "9", "10", "b", "a": numbers compare by value, not as
// text, and names keep the order they came in. Repeated ids are not removed here, so callers pass
// each id once.
std::vector<std::string> sortIntoVisitingOrder(std::vector<std::string> idsInDocumentOrder) {
  std::vector<std::pair<std::uint32_t, std::string>> indexed;
  std::vector<std::string> order;
  std::vector<std::string> others;
  for (auto& id : idsInDocumentOrder) {
    if (const auto index = canonicalIndex(id)) {
      indexed.emplace_back(*index, std::move(id));
    } else {
      others.push_back(std::move(id));
    }
  }
  std::sort(indexed.begin(), indexed.end());
  order.reserve(indexed.size() + others.size());
  for (auto& entry : indexed) order.push_back(std::move(entry.second));
  for (auto& id : others) order.push_back(std::move(id));
  return order;
}

template <typename JsonValue>
const JsonValue& emptyObject() {
  // One static object per JSON type, so that inputsOf can return a reference that stays valid when
  // a node has no usable inputs.
  static const JsonValue empty = JsonValue::object();
  return empty;
}

// The pointer leads into the given object and lives as long as it does. A member whose value is
// JSON null still gives a non-null pointer, so callers test the value's type as well.
template <typename JsonValue>
const JsonValue* findMember(const JsonValue& object, const char* name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

template <typename JsonValue>
const JsonValue& inputsOf(const JsonValue& node) {
  const JsonValue* inputs = findMember(node, "inputs");
  return inputs && inputs->is_object() ? *inputs : emptyObject<JsonValue>();
}

// An input read as text: the value when it is a string, else the empty string.
template <typename JsonValue>
std::string readText(const JsonValue& inputs, const char* name) {
  const JsonValue* value = findMember(inputs, name);
  return value && value->is_string() ? value->template get<std::string>() : std::string();
}

// An input wired to another node is an array such as ["5", 0] and gives nothing here; links are
// followed for prompt text only.
template <typename JsonValue>
SettingNumber readNumber(const JsonValue& inputs, const char* name) {
  const JsonValue* value = findMember(inputs, name);
  if (!value) return std::nullopt;
  if (value->is_number() || value->is_string()) return readSettingNumber(Json(*value));
  return std::nullopt;
}

// Numbers as ids use their shortest decimal form, the way graph ids are written.
template <typename JsonValue>
std::string numberAsId(const JsonValue& number) {
  if (number.is_number_float()) {
    const double v = number.template get<double>();
    // A float id such as 12.0 would be dumped as "12.0" and miss the node "12". Below 1e21 the
    // plain digits fit the 32-byte buffer, and the zero test below turns -0.0 into "0".
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e21) {
      char buffer[32];
      std::snprintf(buffer, sizeof buffer, "%.0f", v == 0 ? 0.0 : v);
      return buffer;
    }
  }
  return number.dump();
}

// Only the first element counts: ["4", 0] and ["4", 1] both lead to node "4". The id is not
// checked against the graph, so whoever looks it up must expect to find nothing.
template <typename JsonValue>
std::optional<std::string> linkTarget(const JsonValue& input) {
  if (!input.is_array() || input.empty()) return std::nullopt;
  const JsonValue& first = input.front();
  if (first.is_string()) return first.template get<std::string>();
  if (first.is_number()) return numberAsId(first);
  return std::nullopt;
}

// The graph's nodes in visiting order, and by id.
template <typename JsonValue>
struct GraphView {
  // The pointers refer to nodes inside the graph passed to makeView; changing or destroying that
  // graph invalidates the view.
  std::vector<std::pair<std::string, const JsonValue*>> nodes;
  std::unordered_map<std::string, const JsonValue*> byId;
};

template <typename JsonValue>
GraphView<JsonValue> makeView(const JsonValue& graph, std::vector<std::string> idsInDocumentOrder) {
  GraphView<JsonValue> view;
  for (std::string& id : sortIntoVisitingOrder(std::move(idsInDocumentOrder))) {
    const auto it = graph.find(id);
    if (it == graph.end()) continue;
    // The map gets its copy of the id before the next line moves the string away, so these two
    // lines cannot change places.
    view.byId.emplace(id, &*it);
    view.nodes.emplace_back(std::move(id), &*it);
  }
  return view;
}

// Tries the four input names in order. A string ends the search even when it is empty, so "text":
// "" hides a filled "prompt", whereas a link that yields no text lets the next name have its turn.
// An unknown node id gives the empty string.
template <typename JsonValue>
std::string resolveText(const GraphView<JsonValue>& view, const std::string& nodeId, int depth) {
  const auto it = view.byId.find(nodeId);
  if (it == view.byId.end()) return {};
  const JsonValue& inputs = inputsOf(*it->second);
  for (const char* name : {"text", "prompt", "value", "string"}) {
    const JsonValue* value = findMember(inputs, name);
    if (!value) continue;
    if (value->is_string()) return value->template get<std::string>();
    // The starting node has depth 0, so a link is followed from depths 0 to 7 and the node at
    // depth 8 can only answer with a string of its own. A node linked to itself therefore ends
    // with empty text.
    if (depth < kMaxTextLinkDepth) {
      if (const auto target = linkTarget(*value)) {
        std::string text = resolveText(view, *target, depth + 1);
        if (!text.empty()) return text;
      }
    }
  }
  return {};
}

// The source node is the one the sampler links to, even when its text came from further up: if the
// sampler names "6" and "6" takes its text from "12", "6" is recorded. That is the encoder the
// second pass has to leave alone.
struct PromptSlot {
  std::string text;
  std::optional<std::string> sourceNode;  // the node the first pass took the text from
};

template <typename JsonValue>
std::string classTypeOf(const JsonValue& node) {
  const JsonValue* classType = findMember(node, "class_type");
  return classType && classType->is_string() ? classType->template get<std::string>() : std::string();
}

// Nodes are read in visiting order and plain settings are overwritten, so the last loader or
// sampler of a kind decides, while LoRA loaders add up. Only a null node makes it fail; a graph
// without any prompt text still gives a result with its settings.
template <typename JsonValue>
Result<ExtractionResult> parseGraph(const GraphView<JsonValue>& view, std::chrono::system_clock::time_point now) {
  ExtractedSettings settings;
  std::vector<ExtractedLora> loras;
  bool sawLora = false;
  PromptSlot positive;
  PromptSlot negative;

  // First pass: loaders, latent size, output prefix and the sampler with its prompt links.
  for (const auto& [id, nodePointer] : view.nodes) {
    const JsonValue& node = *nodePointer;
    // Null alone is an error. An entry that is a string or a number has no class type and is
    // passed over a few lines below.
    if (node.is_null()) {
      return Result<ExtractionResult>::failure(std::string(warnings::kParseFailed) + ": node \"" + id + "\" is null");
    }
    const std::string type = classTypeOf(node);
    if (type.empty()) continue;
    const JsonValue& inputs = inputsOf(node);
    if (type == "CheckpointLoaderSimple") {
      settings.checkpoint = readText(inputs, "ckpt_name");
    } else if (type == "VAELoader") {
      settings.vae = readText(inputs, "vae_name");
    } else if (type == "LoraLoader") {
      sawLora = true;
      loras.push_back({readText(inputs, "lora_name"), readNumber(inputs, "strength_model"),
                       readNumber(inputs, "strength_clip")});
    } else if (type == "EmptyLatentImage") {
      settings.width = readNumber(inputs, "width");
      settings.height = readNumber(inputs, "height");
      settings.batchSize = readNumber(inputs, "batch_size");
    } else if (type == "SaveImage") {
      settings.filenamePrefix = readText(inputs, "filename_prefix");
    } else if (type == "KSampler") {
      settings.seed = readNumber(inputs, "seed");
      settings.steps = readNumber(inputs, "steps");
      settings.cfg = readNumber(inputs, "cfg");
      settings.denoise = readNumber(inputs, "denoise");
      settings.samplerName = readText(inputs, "sampler_name");
      settings.scheduler = readText(inputs, "scheduler");
      // Both slots are cleared for each sampler, so the prompts belong to the same sampler as the
      // seed and steps above. Without the reset, a later sampler with an unreadable link would
      // keep the text of an earlier one.
      for (auto [slot, name] : {std::pair{&positive, "positive"}, std::pair{&negative, "negative"}}) {
        *slot = PromptSlot{};
        const JsonValue* input = findMember(inputs, name);
        if (const auto target = input ? linkTarget(*input) : std::nullopt) {
          slot->text = resolveText(view, *target, 0);
          if (!slot->text.empty()) slot->sourceNode = *target;
        }
      }
    }
  }

  // Second pass: when a sampler link gave no text, guess from the text
  // encoders and their titles. A node that already filled the other slot is
  // not used again, so a negative prompt never turns up as the positive one.
  if (positive.text.empty() || negative.text.empty()) {
    for (const auto& [id, nodePointer] : view.nodes) {
      const JsonValue& node = *nodePointer;
      if (classTypeOf(node) != "CLIPTextEncode") continue;
      // An unset source node equals no id, so nothing is excluded for a slot whose link gave no
      // text.
      if (id == positive.sourceNode || id == negative.sourceNode) continue;
      const std::string t = resolveText(view, id, 0);
      std::string title;
      if (const JsonValue* meta = findMember(node, "_meta")) {
        if (const JsonValue* value = findMember(*meta, "title"); value && value->is_string()) {
          title = text::toLower(value->template get<std::string>());
        }
      }
      // Titles are compared in lower case, so "CLIP Text Encode (Negative Prompt)" counts as
      // negative. Without telling titles the order decides: encoders "6" and "7" fill the positive
      // and then the negative slot. Filled slots are kept, and an encoder with empty text leaves
      // its slot open for the next one.
      if (negative.text.empty() && title.find("negative") != std::string::npos) {
        negative.text = t;
      } else if (positive.text.empty() && title.find("positive") != std::string::npos) {
        positive.text = t;
      } else if (!positive.text.empty()) {
        if (negative.text.empty()) negative.text = t;
      } else {
        positive.text = t;
      }
    }
  }

  // The list is set as soon as one LoRA loader was seen, even if none had a readable name, so an
  // empty list and an absent one mean different things.
  if (sawLora) {
    std::vector<ExtractedLora> named;
    for (auto& lora : loras) {
      if (!lora.name.empty()) named.push_back(std::move(lora));
    }
    settings.loras = std::move(named);
  }

  ExtractionResult result =
      metadataPromptResult("comfyui_metadata", positive.text, negative.text, warnings::kNoPromptTextNode, now);
  result.extractedSettings = std::move(settings);
  return result;
}

// Collects the member names of the top-level object, in document order,
// each once (a repeated name keeps its first place, like a JavaScript object).
class TopLevelKeys : public nlohmann::json_sax<MapJson> {
 public:
  std::vector<std::string> keys;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    ++depth_;
    return true;
  }
  bool key(string_t& name) override {
    // The root object raises the depth to 1 before its names arrive, so in {"3": {"inputs": {}}}
    // only "3" is kept. The depth is tested first so that nested names never enter the seen set;
    // otherwise a nested "a" would suppress a later node called "a".
    if (depth_ == 1 && seen_.insert(name).second) keys.push_back(name);
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  // Returning false ends the scan, and sax_parse then reports failure to
  // parseComfyPromptGraphText.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  std::size_t depth_ = 0;
  std::unordered_set<std::string> seen_;
};

}  // namespace

std::vector<std::string> graphVisitingOrder(const Json& graph) {
  std::vector<std::string> ids;
  if (!graph.is_object()) return ids;
  for (const auto& [id, node] : graph.items()) {
    (void)node;
    ids.push_back(id);
  }
  return sortIntoVisitingOrder(std::move(ids));
}

std::optional<std::string> linkedNodeId(const Json& input) { return linkTarget(input); }

// Builds and sorts a view of the whole graph on every call, so asking for each node of a large
// graph in turn is costly.
std::string nodePromptText(const Json& graph, const std::string& nodeId) {
  if (!graph.is_object()) return {};
  std::vector<std::string> ids;
  for (const auto& [id, node] : graph.items()) {
    (void)node;
    ids.push_back(id);
  }
  return resolveText(makeView(graph, std::move(ids)), nodeId, 0);
}

// A graph that is not an object is walked as one without nodes: the caller gets a result without
// prompt text, not a failure.
Result<ExtractionResult> parseComfyPromptGraph(const Json& graph, std::chrono::system_clock::time_point now) {
  std::vector<std::string> ids;
  if (graph.is_object()) {
    for (const auto& [id, node] : graph.items()) {
      (void)node;
      ids.push_back(id);
    }
  }
  return parseGraph(makeView(graph, std::move(ids)), now);
}

// The outer optional says whether the text is a graph at all, the inner result whether it could be
// walked. The second parse is needed because the map sorts names as text and would put "10" before
// "9", losing the document order.
std::optional<Result<ExtractionResult>> parseComfyPromptGraphText(std::string_view text,
                                                                  std::chrono::system_clock::time_point now) {
  const MapJson graph = parseJsonOrDiscarded<MapJson>(text);
  if (!graph.is_object()) return std::nullopt;
  TopLevelKeys scan;
  if (!MapJson::sax_parse(text.begin(), text.end(), &scan, nlohmann::detail::input_format_t::json, true, false)) {
    return std::nullopt;
  }
  return parseGraph(makeView(graph, std::move(scan.keys)), now);
}

ExtractionResult workflowOnlyResult(std::chrono::system_clock::time_point now) {
  ExtractionResult result = readerDefaultResult(now);
  result.source = "metadata";
  result.metadataSource = "comfyui_metadata";
  result.status = ExtractionStatus::Partial;
  result.warnings.emplace_back(warnings::kWorkflowOnly);
  return result;
}

std::optional<Result<ExtractionResult>> parseComfyMetadata(const TextChunkMap& chunks,
                                                           std::chrono::system_clock::time_point now) {
  if (const std::string* prompt = chunks.find("prompt"); prompt && !prompt->empty()) {
    // Any answer ends the search, including a failure from a null node; the workflow is consulted
    // only when the prompt text is not a JSON object.
    if (auto result = parseComfyPromptGraphText(*prompt, now)) return result;
  }
  if (const std::string* workflow = chunks.find("workflow"); workflow && !workflow->empty()) {
    const MapJson document = parseJsonOrDiscarded<MapJson>(*workflow);
    if (document.is_object()) {
      // Only the shape of the workflow is tested. Its nodes are not searched for prompts or
      // settings.
      const MapJson* nodes = findMember(document, "nodes");
      if (nodes && (nodes->is_array() || nodes->is_object())) return workflowOnlyResult(now);
    }
  }
  return std::nullopt;
}

}  // namespace varnook::frontend
