/*
 * Walks a graph once and gathers its class names and model names in sets, which gives the sorted
 * lists without repeats. Model names come from a fixed table of loader inputs and from the slots
 * of one multi-LoRA node. The pool run computes this once per item, lets the pool choose a server
 * by it, and hands the checkpoint name back to the pool when the item's images have been
 * collected.
 */
#include "frontend/servers/graph_requirements.h"

#include <algorithm>
#include <set>

namespace varnook::frontend {

namespace {

struct LoaderInput {
  const char* nodeClass;
  const char* input;
  ServerModelKind kind;
};

// The loaders whose choice lists capabilitiesFromObjectInfo reads; a name in
// one of these inputs must be in that list.
constexpr LoaderInput kLoaderInputs[] = {
    {"CheckpointLoaderSimple", "ckpt_name", ServerModelKind::Checkpoint},
    {"UNETLoader", "unet_name", ServerModelKind::DiffusionModel},
    {"CLIPLoader", "clip_name", ServerModelKind::TextEncoder},
    {"VAELoader", "vae_name", ServerModelKind::Vae},
    {"LoraLoader", "lora_name", ServerModelKind::Lora},
};

constexpr const char* kPowerLoraLoader = "Power Lora Loader (rgthree)";

}  // namespace

GraphRequirements graphRequirements(const Json& graph) {
  GraphRequirements out;
  if (!graph.is_object()) return out;
  std::set<std::string> classes;
  std::set<std::pair<ServerModelKind, std::string>> models;
  std::string firstCheckpoint;
  const auto addModel = [&](ServerModelKind kind, const Json& value) {
    if (!value.is_string() || value.get_ref<const std::string&>().empty()) return;
    const std::string& name = value.get_ref<const std::string&>();
    models.emplace(kind, name);
    // Caught during the walk because the set sorts by kind and name and loses the graph's order.
    // If b.safetensors is met before a.safetensors, both as checkpoints, this keeps b although
    // models lists a first.
    if (firstCheckpoint.empty() && (kind == ServerModelKind::Checkpoint || kind == ServerModelKind::DiffusionModel)) {
      firstCheckpoint = name;
    }
  };
  // Walked in the graph's order so "the first checkpoint" is the builder's.
  for (auto it = graph.begin(); it != graph.end(); ++it) {
    const Json& node = it.value();
    const Json& type = jsonMember(node, "class_type");
    if (!type.is_string()) continue;
    const std::string& nodeClass = type.get_ref<const std::string&>();
    classes.insert(nodeClass);
    const Json& inputs = jsonMember(node, "inputs");
    for (const LoaderInput& loader : kLoaderInputs) {
      if (nodeClass == loader.nodeClass) addModel(loader.kind, jsonMember(inputs, loader.input));
    }
    if (nodeClass == kPowerLoraLoader && inputs.is_object()) {
      // Its slots are lora_1, lora_2, ...: {"on", "lora", "strength"}.
      for (auto slot = inputs.begin(); slot != inputs.end(); ++slot) {
        // rfind from position 0 matches only at the start of the key. A slot that is switched off
        // adds no requirement.
        if (slot.key().rfind("lora_", 0) != 0 || !jsonBool(slot.value(), "on", false)) continue;
        addModel(ServerModelKind::Lora, jsonMember(slot.value(), "lora"));
      }
    }
  }
  out.nodeClasses.assign(classes.begin(), classes.end());
  out.models.assign(models.begin(), models.end());
  out.checkpoint = firstCheckpoint;
  return out;
}

}  // namespace varnook::frontend
