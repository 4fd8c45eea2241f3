/*
 * Builds the ComfyUI graphs for img2img, upscale and ControlNet Canny as JSON nodes keyed by
 * number. Each builder fills its own GraphWriter from the source towards SaveImage, because a node
 * can only be linked to once its id has been handed out. The checkpoint, prompt, sampler and save
 * steps are shared helpers, and model names are resolved against the names ComfyUI offered before
 * they enter a graph. Nothing is refused here; bad settings have to be caught by the validator
 * first.
 */
#include "frontend/generation/image_workflows.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

#include "base/rounding.h"
#include "base/text/path_text.h"
#include "base/text/unicode_text.h"
#include "frontend/config/model_library.h"
#include "frontend/generation/filename_prefix.h"
#include "frontend/generation/model_name_resolution.h"

namespace varnook::frontend {

namespace {

constexpr const char* kResizeMethod = "lanczos";

// ComfyUI's form of a connection: the source node's id as a string, then the index of its output,
// such as ["4", 0].
Json link(int node, int output) { return Json::array({std::to_string(node), output}); }

Json makeNode(const char* classType, Json inputs, const char* title) {
  return Json{{"class_type", classType}, {"inputs", std::move(inputs)}, {"_meta", {{"title", title}}}};
}

// Node ids handed out in order, as in the txt2img graphs.
class GraphWriter {
 public:
  // Ids follow the order of the calls, starting at "1", so adding a node earlier in a builder
  // renumbers those after it.
  int add(const char* classType, Json inputs, const char* title) {
    const int id = next_++;
    graph_[std::to_string(id)] = makeNode(classType, std::move(inputs), title);
    return id;
  }
  // Moves the graph out; the writer is not to be used afterwards.
  WorkflowGraph take() { return std::move(graph_); }

 private:
  WorkflowGraph graph_ = Json::object();
  int next_ = 1;
};

// Nearest multiple of 8, at least 64: 750 / 8 is 93.75, which rounds to 94 and gives 752.
int onGrid(double side) { return std::max(64, static_cast<int>(roundHalfUp(side / 8.0)) * 8); }

std::string uploadedName(const WorkflowBuildInput& input) {
  return input.initImage ? input.initImage->uploadedName : std::string();
}

// Node ids, not links: the user of one picks the output. A checkpoint loader gives the model at 0,
// CLIP at 1 and the VAE at 2.
struct Conditioning {
  int checkpoint;
  int positive;
  int negative;
};

Conditioning addCheckpointAndPrompts(GraphWriter& g, const WorkflowBuildInput& input) {
  const ModelLibrary library = ModelLibrary::fromJson(input.modelLibrary);
  Conditioning c{};
  c.checkpoint = g.add(
      "CheckpointLoaderSimple",
      {{"ckpt_name", resolveComfyModelName(library.selectedCheckpoint, input.modelNameOptions.checkpointNames).value}},
      "Load Checkpoint");
  c.positive = g.add("CLIPTextEncode", {{"text", input.positivePrompt}, {"clip", link(c.checkpoint, 1)}},
                     "Positive Prompt");
  c.negative = g.add("CLIPTextEncode", {{"text", input.negativePrompt}, {"clip", link(c.checkpoint, 1)}},
                     "Negative Prompt");
  return c;
}

// The prompts and the latent come as finished links because their output varies: ControlNet
// supplies both prompts from one node, at outputs 0 and 1. The denoise is a parameter since each
// template keeps its own setting for it.
Json samplerInputs(const WorkflowSettings& s, Random& random, double denoise, int model, Json positive, Json negative,
                   Json latent) {
  return Json{{"seed", seedForWorkflow(s.seed, s.fixed_seed, random)},
              {"steps", s.steps},
              {"cfg", numberJson(s.cfg)},
              {"sampler_name", s.sampler_name},
              {"scheduler", s.scheduler},
              {"denoise", numberJson(denoise)},
              {"model", link(model, 0)},
              {"positive", std::move(positive)},
              {"negative", std::move(negative)},
              {"latent_image", std::move(latent)}};
}

void addDecodeAndSave(GraphWriter& g, const WorkflowSettings& s, int sampler, int checkpoint) {
  const int decode = g.add("VAEDecode", {{"samples", link(sampler, 0)}, {"vae", link(checkpoint, 2)}}, "VAE Decode");
  g.add("SaveImage",
        {{"filename_prefix", sanitizeFilenamePrefix(s.filename_prefix, kDefaultFilenamePrefix)},
         {"images", link(decode, 0)}},
        "Save Image");
}

}  // namespace

std::pair<int, int> initSampleSize(const WorkflowSettings& s, const std::optional<InitImageUse>& image) {
  if (!s.init_size_from_image || !image || image->width <= 0 || image->height <= 0) {
    // The settings' size is only put on the grid here; the 2048 limit below applies to sizes taken
    // from the picture.
    return {onGrid(s.width), onGrid(s.height)};
  }
  const double longest = std::max(image->width, image->height);
  const double shortest = std::min(image->width, image->height);
  // Scaled as a whole, so that the picture keeps its shape: down to 2048 on
  // its longer side, or up to 64 on its shorter one.
  double scale = longest > kMaxInitSampleSide ? kMaxInitSampleSide / longest : 1.0;
  // The lower limit wins over the upper one. A 40 x 600 picture gets scale 1.6 and becomes 64 x
  // 960.
  if (shortest * scale < 64) scale = 64 / shortest;
  // The cap matters for pictures longer than 32:1. For 4096 x 64 the scale 0.5 would leave 32, so
  // it goes back to 1 and the long side is cut to 2048, giving 2048 x 64 and a changed shape.
  return {std::min(kMaxInitSampleSide, onGrid(image->width * scale)),
          std::min(kMaxInitSampleSide, onGrid(image->height * scale))};
}

int upscaleModelNativeScale(std::string_view modelName) {
  // Only the file name counts, so a folder called "2x" has no say, and lower case lets "4X" match
  // too.
  const std::string name = text::toLower(text::lastPathSegment(modelName));
  // Gives '\0' past the end, so the tests below can look one or two characters ahead at the end of
  // the name.
  const auto at = [&](std::size_t i) { return i < name.size() ? name[i] : '\0'; };
  const auto scaleDigit = [&](std::size_t i) { return at(i) >= '1' && at(i) <= '8'; };
  // Start of the name or after a non-alphanumeric character. It keeps the "6x" in "16x" from being
  // read as a scale of 6.
  const auto wordStart = [&](std::size_t i) {
    return i == 0 || std::isalnum(static_cast<unsigned char>(name[i - 1])) == 0;
  };
  // The first match from the left wins. In "realesrgan_x4plus" the 'x' follows '_', and '4' is
  // followed by 'p', not a digit, so the result is 4; without that digit test "x10" would pass as
  // 1.
  for (std::size_t i = 0; i < name.size(); ++i) {
    // "4x" starting a word: "4x-UltraSharp", "ESRGAN_4x", "4xNMKD".
    if (scaleDigit(i) && at(i + 1) == 'x' && wordStart(i)) return name[i] - '0';
    // "x4" starting a word: "RealESRGAN_x4plus", "x2_model".
    if (at(i) == 'x' && scaleDigit(i + 1) && std::isdigit(static_cast<unsigned char>(at(i + 2))) == 0 && wordStart(i)) {
      return name[i + 1] - '0';
    }
  }
  return 4;
}

// 64-bit, so that a large product can reach initImageSizeProblem unclipped. Halves round up: 1001
// at factor 1.5 is 1501.5 and gives 1502.
std::pair<std::int64_t, std::int64_t> upscaledPictureSize(const WorkflowSettings& s, const InitImageUse& image) {
  return {static_cast<std::int64_t>(std::llround(image.width * s.upscale_factor)),
          static_cast<std::int64_t>(std::llround(image.height * s.upscale_factor))};
}

Json imageTemplateSettingsJson(const WorkflowSettings& s) {
  std::vector<const char*> names;
  if (s.template_id == kImg2ImgTemplateId) names = {"img2img_denoise", "init_size_from_image"};
  if (s.template_id == kUpscaleTemplateId) {
    names = {"upscale_model", "upscale_factor", "upscale_second_pass", "upscale_denoise"};
  }
  if (s.template_id == kControlNetCannyTemplateId) {
    names = {"controlnet_model", "controlnet_strength", "controlnet_start", "controlnet_end",
             "canny_low",        "canny_high",          "init_size_from_image"};
  }
  // The names above must equal the keys WorkflowSettings is serialised under, as at() throws on a
  // missing key.
  const Json all = s;
  Json out = Json::object();
  for (const char* name : names) out[name] = all.at(name);
  return out;
}

WorkflowGraph buildImg2ImgGraph(const WorkflowBuildInput& input, Random& random) {
  const WorkflowSettings& s = input.settings;
  GraphWriter g;
  const Conditioning c = addCheckpointAndPrompts(g, input);
  const int load = g.add("LoadImage", {{"image", uploadedName(input)}}, "Init Image");
  Json pixels = link(load, 0);
  // A 1024 x 768 picture used at its own size needs no resize, while 1000 x 750 becomes 1000 x 752
  // to meet the grid. When the size is unknown the comparison fails and the resize node is added.
  const auto [width, height] = initSampleSize(s, input.initImage);
  // Resized only when the picture is not already the size sampled at.
  if (!input.initImage || input.initImage->width != width || input.initImage->height != height) {
    // With the settings' own size the proportions may differ from the picture's; "center" then
    // crops the overhang instead of stretching.
    const int scaled = g.add("ImageScale",
                             {{"image", pixels},
                              {"upscale_method", kResizeMethod},
                              {"width", width},
                              {"height", height},
                              {"crop", "center"}},
                             "Resize Init Image");
    pixels = link(scaled, 0);
  }
  const int encode = g.add("VAEEncode", {{"pixels", pixels}, {"vae", link(c.checkpoint, 2)}}, "VAE Encode");
  const int sampler = g.add("KSampler",
                            samplerInputs(s, random, s.img2img_denoise, c.checkpoint, link(c.positive, 0),
                                          link(c.negative, 0), link(encode, 0)),
                            "KSampler");
  addDecodeAndSave(g, s, sampler, c.checkpoint);
  return g.take();
}

WorkflowGraph buildUpscaleGraph(const WorkflowBuildInput& input, Random& random) {
  const WorkflowSettings& s = input.settings;
  GraphWriter g;
  const int load = g.add("LoadImage", {{"image", uploadedName(input)}}, "Source Image");
  Json image = link(load, 0);
  // The factor still to be covered by a plain resize; without a model that is all of it.
  double remaining = s.upscale_factor;
  if (!text::isBlank(s.upscale_model)) {
    const std::string model = resolveComfyModelName(s.upscale_model, input.modelNameOptions.upscaleModelNames).value;
    const int loader = g.add("UpscaleModelLoader", {{"model_name", model}}, "Upscale Model");
    const int upscaled =
        g.add("ImageUpscaleWithModel", {{"upscale_model", link(loader, 0)}, {"image", image}}, "Upscale Image");
    image = link(upscaled, 0);
    // Read from the resolved name, the one ComfyUI will load. A 4x model asked for 2x leaves 0.5,
    // one asked for 4x leaves 1 and needs no resize.
    remaining = s.upscale_factor / upscaleModelNativeScale(model);
  }
  // The model works at its own scale; the rest of the way to the factor
  // (down for a 4x model asked for 2x) is a plain resize.
  if (std::fabs(remaining - 1.0) > 1e-6) {
    // Four decimals keep the stored value short: 2.5 with a 3x model gives 0.8333.
    const int scaled = g.add("ImageScaleBy",
                             {{"image", image},
                              {"upscale_method", kResizeMethod},
                              {"scale_by", numberJson(std::round(remaining * 10000.0) / 10000.0)}},
                             "Scale To Factor");
    image = link(scaled, 0);
  }
  // Only this branch loads a checkpoint, which templateNeedsCheckpoint relies on. Without it the
  // scaled picture goes straight to SaveImage and the prompts are unused.
  if (s.upscale_second_pass) {
    const Conditioning c = addCheckpointAndPrompts(g, input);
    const int encode = g.add("VAEEncode", {{"pixels", image}, {"vae", link(c.checkpoint, 2)}}, "VAE Encode");
    const int sampler = g.add("KSampler",
                              samplerInputs(s, random, s.upscale_denoise, c.checkpoint, link(c.positive, 0),
                                            link(c.negative, 0), link(encode, 0)),
                              "Second Pass KSampler");
    addDecodeAndSave(g, s, sampler, c.checkpoint);
  } else {
    g.add("SaveImage",
          {{"filename_prefix", sanitizeFilenamePrefix(s.filename_prefix, kDefaultFilenamePrefix)}, {"images", image}},
          "Save Image");
  }
  return g.take();
}

// The picture serves only as a source of edges: sampling starts from an empty latent, so this
// graph has no VAEEncode and uses the general denoise setting.
WorkflowGraph buildControlNetCannyGraph(const WorkflowBuildInput& input, Random& random) {
  const WorkflowSettings& s = input.settings;
  GraphWriter g;
  const Conditioning c = addCheckpointAndPrompts(g, input);
  const int load = g.add("LoadImage", {{"image", uploadedName(input)}}, "Control Image");
  const int canny = g.add(
      "Canny",
      {{"image", link(load, 0)}, {"low_threshold", numberJson(s.canny_low)}, {"high_threshold", numberJson(s.canny_high)}},
      "Canny");
  const std::string model = resolveComfyModelName(s.controlnet_model, input.modelNameOptions.controlNetNames).value;
  const int loader = g.add("ControlNetLoader", {{"control_net_name", model}}, "ControlNet Model");
  // Both prompts pass through this node, and the sampler must take them from its outputs 0 and 1;
  // linking it to the text nodes directly would bypass the ControlNet.
  const int apply = g.add("ControlNetApplyAdvanced",
                          {{"positive", link(c.positive, 0)},
                           {"negative", link(c.negative, 0)},
                           {"control_net", link(loader, 0)},
                           {"image", link(canny, 0)},
                           {"strength", numberJson(s.controlnet_strength)},
                           {"start_percent", numberJson(s.controlnet_start)},
                           {"end_percent", numberJson(s.controlnet_end)},
                           {"vae", link(c.checkpoint, 2)}},
                          "Apply ControlNet");
  // The same sizing as img2img, so with the picture's own size the latent keeps the proportions of
  // the edges.
  const auto [width, height] = initSampleSize(s, input.initImage);
  const int latent = g.add("EmptyLatentImage", {{"width", width}, {"height", height}, {"batch_size", s.batch_size}},
                           "Empty Latent Image");
  const int sampler =
      g.add("KSampler",
            samplerInputs(s, random, s.denoise, c.checkpoint, link(apply, 0), link(apply, 1), link(latent, 0)),
            "KSampler");
  addDecodeAndSave(g, s, sampler, c.checkpoint);
  return g.take();
}

}  // namespace varnook::frontend
