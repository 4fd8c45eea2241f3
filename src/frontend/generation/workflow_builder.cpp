/*
 * Turns generation settings, the model selection and the prompts into the node graph that ComfyUI
 * runs. workflowBuildInputFromJson gathers and cleans the input, then buildWorkflowGraph picks a
 * builder by template: Anima and the picture templates branch off, and the remaining ones share a
 * single chain whose optional stages are switched by the template's flags. Nodes refer to each
 * other by id, so a stage takes part only if later nodes link to its output. The caller's Random
 * is the one source of variation: it is drawn from when the seed is not fixed, so two builds of
 * the same input can differ. workflowGraphToText then gives the graph a readable node order.
 */
#include "frontend/generation/workflow_builder.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "base/rounding.h"
#include "base/text/unicode_text.h"
#include "frontend/config/model_library.h"
#include "frontend/generation/filename_prefix.h"
#include "frontend/generation/image_workflows.h"
#include "frontend/generation/model_classification.h"
#include "frontend/generation/model_name_resolution.h"

namespace varnook::frontend {

namespace {

// The id is written as text because it has to match a key of the graph object: link(4, 1) gives
// ["4", 1], the second output of node 4.
Json link(int node, int output) { return Json::array({std::to_string(node), output}); }

Json makeNode(const char* classType, Json inputs, const char* title) {
  return Json{{"class_type", classType}, {"inputs", std::move(inputs)}, {"_meta", {{"title", title}}}};
}

struct LoraUse {
  const char* title;
  std::string name;  // as selected; resolved by the caller
  Json strength;
};

// The LoRA slots that take part, in chain order.
std::vector<LoraUse> activeLoras(const ModelLibrary& library) {
  std::vector<LoraUse> loras;
  for (const LoraSlotDefinition& slot : kLoraSlots) {
    const LoraSlotSelection& selection = library.lora(slot);
    if (!selection.active()) continue;
    loras.push_back({slot.label, selection.selected, numberJson(selection.strength.value_or(slot.defaultStrength))});
  }
  return loras;
}

// Shared by the plain and the Anima graph, which differ only in where the four links come from.
// The seed is settled here, so each call may advance the random source.
Json ksamplerInputs(const WorkflowSettings& s, Random& random, Json model, Json positive, Json negative, Json latent) {
  return Json{{"seed", seedForWorkflow(s.seed, s.fixed_seed, random)},
              {"steps", s.steps},
              {"cfg", numberJson(s.cfg)},
              {"sampler_name", s.sampler_name},
              {"scheduler", s.scheduler},
              {"denoise", numberJson(s.denoise)},
              {"model", std::move(model)},
              {"positive", std::move(positive)},
              {"negative", std::move(negative)},
              {"latent_image", std::move(latent)}};
}

Json latentInputs(const WorkflowSettings& s) {
  return Json{{"width", s.width}, {"height", s.height}, {"batch_size", s.batch_size}};
}

// The trimmed text is what gets returned, not just what gets tested: " a " becomes "a", and a text
// of spaces becomes the fallback.
std::string trimmedOr(const std::string& stored, const char* fallback) {
  std::string value = text::trim(stored);
  return value.empty() ? std::string(fallback) : value;
}

}  // namespace

WorkflowBuildInput workflowBuildInputFromJson(const Json& j) {
  WorkflowBuildInput in;
  in.settings = sanitizeWorkflowSettings(jsonMember(j, "settings"));
  const Json& library = jsonMember(j, "modelLibrary");
  // Anything but an object is ignored and leaves the empty object the field starts with.
  if (library.is_object()) in.modelLibrary = library;
  in.modelNameOptions = modelNameOptionsFromJson(jsonMember(j, "modelNameOptions"));
  in.positivePrompt = jsonText(j, "positivePrompt");
  in.negativePrompt = jsonText(j, "negativePrompt");
  // Without an object here initImage stays empty, which is different from a picture whose size is
  // 0.
  if (const Json& image = jsonMember(j, "initImage"); image.is_object()) {
    const auto side = [&](const char* key) {
      const std::optional<double> v = jsonFiniteNumber(jsonMember(image, key));
      // The range is checked before the cast because converting a double that int cannot hold is
      // undefined. Fractions are cut off, so 512.9 gives 512, while 0.5 is below 1 and gives 0.
      return v && *v >= 1 && *v <= 1'000'000 ? static_cast<int>(*v) : 0;
    };
    in.initImage = InitImageUse{jsonText(image, "uploadedName"), side("width"), side("height")};
  }
  return in;
}

std::int64_t randomSeed(Random& random) {
  const double draw = random.nextDouble();
  // A draw of 0.25 gives 250000000000000.
  const auto seed = static_cast<std::int64_t>(std::floor(draw * static_cast<double>(kRandomSeedLimit)));
  // Keeps the upper limit excluded even if the draw or the rounding of the product reaches it.
  return std::clamp<std::int64_t>(seed, 0, kRandomSeedLimit - 1);
}

std::int64_t seedForWorkflow(std::int64_t seed, bool fixedSeed, Random& random) {
  // -1 asks for a random seed even when the seed is marked as fixed.
  if (!fixedSeed || seed == -1) return randomSeed(random);
  if (seed >= 0 && seed <= kMaxSafeInteger) return seed;
  // A fixed seed below -1 or above kMaxSafeInteger is replaced by a random one, not clamped.
  return randomSeed(random);
}

// Works in steps of 8 pixels: 832 gives 156 steps and 1248, while 100 gives 18.75, rounded to 19
// steps and 152. A size of 20 would end at 32 and is lifted to 64.
int upscaledSize(int size) {
  const double steps = roundHalfUp(size * 1.5 / 8.0);
  return std::max(64, static_cast<int>(steps) * 8);
}

WorkflowGraph buildWorkflowGraph(const WorkflowBuildInput& input, Random& random) {
  // An unknown template id yields the first template, so such input builds the basic graph.
  const WorkflowTemplate& tpl = templateById(input.settings.template_id);
  if (tpl.requiresAnimaQwen) return buildAnimaWorkflowGraph(input, random);
  if (tpl.id == kImg2ImgTemplateId) return buildImg2ImgGraph(input, random);
  if (tpl.id == kUpscaleTemplateId) return buildUpscaleGraph(input, random);
  if (tpl.id == kControlNetCannyTemplateId) return buildControlNetCannyGraph(input, random);

  const ModelLibrary library = ModelLibrary::fromJson(input.modelLibrary);
  const ModelNameOptions& names = input.modelNameOptions;
  WorkflowGraph graph = Json::object();
  int next = 1;
  // Stores a node under the next free id and returns that id for links. Ids depend on which
  // optional stages are present, so later nodes must use the returned value and not a fixed
  // number.
  auto add = [&](Json node) {
    const int id = next++;
    graph[std::to_string(id)] = std::move(node);
    return id;
  };

  const int checkpoint =
      add(makeNode("CheckpointLoaderSimple",
                   {{"ckpt_name", resolveComfyModelName(library.selectedCheckpoint,
                                                        names.checkpointNames).value}},
                   "Load Checkpoint"));
  // model, clip and vae name the current source of each signal, at first the checkpoint's three
  // outputs. An optional stage reassigns them, and the nodes added afterwards pick up the change.
  Json model = link(checkpoint, 0);
  Json clip = link(checkpoint, 1);
  Json vae = link(checkpoint, 2);

  if (tpl.usesLora) {
    // Each loader reads from the previous one and becomes the new source. With two LoRAs, nodes 2
    // and 3, the sampler reads ["3", 0] and the prompts read ["3", 1].
    for (const LoraUse& lora : activeLoras(library)) {
      const int id = add(makeNode("LoraLoader",
                                  {{"lora_name", resolveComfyModelName(lora.name, names.loraNames).value},
                                   {"strength_model", lora.strength},
                                   {"strength_clip", lora.strength},
                                   {"model", model},
                                   {"clip", clip}},
                                  lora.title));
      model = link(id, 0);
      clip = link(id, 1);
    }
  }

  // With a blank selection vae keeps pointing at the checkpoint's own VAE, even in a template that
  // allows another one.
  const std::string& selectedVae = library.selectedVae;
  if (tpl.usesOptionalVae && !text::isBlank(selectedVae)) {
    const int id = add(makeNode("VAELoader", {{"vae_name", resolveComfyModelName(selectedVae, names.vaeNames).value}},
                                "Optional VAE"));
    vae = link(id, 0);
  }

  const WorkflowSettings& s = input.settings;
  // Both prompts are encoded after the LoRA stage, so they use the text encoder as the LoRAs
  // changed it.
  const int positive = add(makeNode("CLIPTextEncode", {{"text", input.positivePrompt}, {"clip", clip}}, "Positive Prompt"));
  const int negative = add(makeNode("CLIPTextEncode", {{"text", input.negativePrompt}, {"clip", clip}}, "Negative Prompt"));
  const int latent = add(makeNode("EmptyLatentImage", latentInputs(s), "Empty Latent Image"));
  const int sampler = add(makeNode(
      "KSampler", ksamplerInputs(s, random, model, link(positive, 0), link(negative, 0), link(latent, 0)), "KSampler"));
  Json samples = link(sampler, 0);

  // Enlarges the sampler's result without sampling it again. Sides are rounded separately, so the
  // aspect ratio can shift slightly; 832 x 1216 becomes 1248 x 1824.
  if (tpl.usesLatentUpscale) {
    const int id = add(makeNode("LatentUpscale",
                                {{"samples", samples},
                                 {"upscale_method", "nearest-exact"},
                                 {"width", upscaledSize(s.width)},
                                 {"height", upscaledSize(s.height)},
                                 {"crop", "disabled"}},
                                "Latent Upscale"));
    samples = link(id, 0);
  }

  const int decode = add(makeNode("VAEDecode", {{"samples", samples}, {"vae", vae}}, "VAE Decode"));
  add(makeNode("SaveImage",
               {{"filename_prefix", sanitizeFilenamePrefix(s.filename_prefix, kDefaultFilenamePrefix)},
                {"images", link(decode, 0)}},
               "Save Image"));
  return graph;
}

// Uses fixed ids from 1 to 10, and the links are written with these same numbers. Inserting or
// renumbering a node means changing each link that refers to it. However many LoRAs are active,
// they all sit inside node 4, so the ids do not move.
WorkflowGraph buildAnimaWorkflowGraph(const WorkflowBuildInput& input, Random& random) {
  const ModelLibrary library = ModelLibrary::fromJson(input.modelLibrary);
  const WorkflowSettings& s = input.settings;

  // The LoRA slots count here whatever the template says about LoRAs: the
  // Power Lora Loader is always part of this graph.
  Json loraLoader = Json::object();
  loraLoader["PowerLoraLoaderHeaderWidget"] = {{"type", "PowerLoraLoaderHeaderWidget"}};
  int loraIndex = 0;
  for (const LoraUse& lora : activeLoras(library)) {
    // Entries are numbered from 1 without gaps, by active LoRA and not by slot: if only the second
    // slot is active, it becomes lora_1.
    loraLoader["lora_" + std::to_string(++loraIndex)] = {
        {"on", true},
        {"lora", resolveComfyModelName(lora.name, input.modelNameOptions.loraNames).value},
        {"strength", lora.strength},
        {"strengthTwo", nullptr}};
  }
  loraLoader["➕ Add Lora"] = "";
  loraLoader["model"] = link(1, 0);
  loraLoader["clip"] = link(2, 0);

  const std::string prefix = text::isBlank(s.filename_prefix) ? std::string(kAnimaFilenamePrefix) : s.filename_prefix;

  WorkflowGraph graph = Json::object();
  // The three Anima model names are trimmed or defaulted but not matched against modelNameOptions,
  // unlike the LoRA names above.
  graph["1"] =
      makeNode("UNETLoader",
               {{"unet_name", trimmedOr(library.animaModel, kDefaultAnimaDiffusionModel)}, {"weight_dtype", "default"}},
               "Anima Diffusion Model");
  graph["2"] = makeNode("CLIPLoader",
                        {{"clip_name", trimmedOr(library.animaTextEncoder, kDefaultAnimaTextEncoder)},
                         {"type", "stable_diffusion"},
                         {"device", "default"}},
                        "Qwen Text Encoder");
  graph["3"] = makeNode("VAELoader", {{"vae_name", trimmedOr(library.animaVae, kDefaultAnimaVae)}}, "Qwen Image VAE");
  graph["4"] = makeNode("Power Lora Loader (rgthree)", std::move(loraLoader), "Power Lora Loader (rgthree)");
  graph["5"] = makeNode("Power Prompt (rgthree)",
                        {{"prompt", input.positivePrompt},
                         {"insert_lora", "CHOOSE"},
                         {"insert_embedding", "CHOOSE"},
                         {"insert_saved", "CHOOSE"},
                         {"opt_model", link(4, 0)},
                         {"opt_clip", link(4, 1)}},
                        "Positive Power Prompt (rgthree)");
  graph["6"] = makeNode("CLIPTextEncode", {{"text", input.negativePrompt}, {"clip", link(4, 1)}}, "Negative Prompt");
  graph["7"] = makeNode("EmptyLatentImage", latentInputs(s), "Empty Latent Image");
  // The model comes from output 1 of the Power Prompt, which passes on what node 4 made of it;
  // output 0 is the encoded positive prompt. The negative prompt takes the text encoder straight
  // from node 4.
  graph["8"] =
      makeNode("KSampler", ksamplerInputs(s, random, link(5, 1), link(5, 0), link(6, 0), link(7, 0)), "Anima KSampler");
  graph["9"] = makeNode("VAEDecode", {{"samples", link(8, 0)}, {"vae", link(3, 0)}}, "VAE Decode");
  graph["10"] = makeNode(
      "SaveImage", {{"filename_prefix", sanitizeFilenamePrefix(prefix, kAnimaFilenamePrefix)}, {"images", link(9, 0)}},
      "Save Image");
  return graph;
}

std::string workflowGraphToText(const WorkflowGraph& graph, int indent) {
  if (!graph.is_object()) return dumpJson(graph, indent);
  // Ids are decimal texts; "10" must follow "9", not "1".
  std::vector<std::pair<long long, std::string>> order;
  std::vector<std::string> others;
  for (auto it = graph.begin(); it != graph.end(); ++it) {
    const std::string& key = it.key();
    // At most 17 digits are accepted, which always fit a long long, so std::stoll below cannot
    // throw. Longer or non-decimal keys go to the others.
    const bool numeric = !key.empty() && key.size() < 18 &&
                         std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (numeric) {
      order.emplace_back(std::stoll(key), key);
    } else {
      others.push_back(key);
    }
  }
  // Stable, so keys with the same number, such as "1" and "01", keep the order in which the graph
  // listed them.
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // The sorting shows in the text only as long as Json keeps members in insertion order. Keys that
  // are not numbers follow the numbered ones.
  Json sorted = Json::object();
  for (const auto& [number, key] : order) sorted[key] = graph.at(key);
  for (const std::string& key : others) sorted[key] = graph.at(key);
  return dumpJson(sorted, indent);
}

}  // namespace varnook::frontend
