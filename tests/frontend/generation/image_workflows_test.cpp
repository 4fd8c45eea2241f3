/*
 * Compares the ComfyUI graphs built for the picture templates, node by node, with JSON written by
 * hand, and checks the two helpers behind their sizes and scale factors. pictureInput supplies a
 * common input, a PictureGraphCase lays its overrides on it, and the text of the resulting graph
 * must equal the expected one. Node ids count up from 1 in the order of the graph, and a link is a
 * node id with an output index. A node added in the middle therefore shifts the later ids and the
 * links to them in the expected text.
 */
#include "frontend/generation/image_workflows.h"

#include <gtest/gtest.h>

#include "support/fake_clock.h"

namespace varnook::frontend {
namespace {

using testing::FakeRandom;

// A 600 x 400 picture already in ComfyUI, and settings that differ from every
// default; the graphs below were written out by hand from the node rules.
WorkflowBuildInput pictureInput(const std::string& templateId, Json overrides = Json::object()) {
  // The size of 512 x 768 differs from the 600 x 400 picture, so a graph shows which of the two it
  // used. The space in "img run" is deliberate: the graphs must carry "img_run".
  Json settings{{"template_id", templateId}, {"width", 512},      {"height", 768},       {"steps", 12},
                {"cfg", 5},                 {"sampler_name", "euler"}, {"scheduler", "normal"}, {"seed", 77},
                {"fixed_seed", true},        {"filename_prefix", "img run"}};
  // Overrides go in before sanitizing, so they pass the same checks as the other settings and
  // replace those with the same key.
  settings.update(overrides);
  WorkflowBuildInput in;
  in.settings = sanitizeWorkflowSettings(settings);
  in.initImage = InitImageUse{"Varnook_Init_abc.png", 600, 400};
  // The selected checkpoint has a folder in front while the offered name has none. The graphs must
  // use the offered spelling, "tiny.safetensors".
  in.modelLibrary = Json{{"selected_checkpoint", "sd15/tiny.safetensors"}};
  in.modelNameOptions.checkpointNames = {"tiny.safetensors"};
  in.modelNameOptions.upscaleModelNames = {"4x-UltraSharp.pth", "RealESRGAN_x2.pth"};
  in.modelNameOptions.controlNetNames = {"control_v11p_sd15_canny.pth"};
  in.positivePrompt = "a cat";
  in.negativePrompt = "blurry";
  return in;
}

// overrides and expected are JSON texts held as bare pointers, so they must point to literals or
// to strings that live as long as the tests run.
struct PictureGraphCase {
  const char* name;
  const char* templateId;
  const char* overrides;
  const char* expected;
};

class PictureTemplateGraphs : public ::testing::TestWithParam<PictureGraphCase> {};

// The expected JSON is parsed and dumped again with an indent of 2, so the line breaks and spacing
// of the raw strings do not matter. The random source has no say in the seed, which is fixed at
// 77.
TEST_P(PictureTemplateGraphs, GiveTheExpectedGraph) {
  FakeRandom random({0.5});
  const WorkflowGraph graph =
      buildWorkflowGraph(pictureInput(GetParam().templateId, Json::parse(GetParam().overrides)), random);
  EXPECT_EQ(workflowGraphToText(graph), dumpJson(Json::parse(GetParam().expected), 2));
}

// Nodes 1 to 3, shared by img2img and ControlNet. The checkpoint's outputs are 0 for the model, 1
// for the CLIP and 2 for the VAE, which the links rely on. The trailing comma lets the next node
// follow directly. The second-pass upscale cannot use this block, because its checkpoint comes
// later, as node 4.
constexpr const char* kCheckpointAndPrompts = R"(
  "1": {"class_type": "CheckpointLoaderSimple", "inputs": {"ckpt_name": "tiny.safetensors"},
        "_meta": {"title": "Load Checkpoint"}},
  "2": {"class_type": "CLIPTextEncode", "inputs": {"text": "a cat", "clip": ["1", 1]}, "_meta": {"title": "Positive Prompt"}},
  "3": {"class_type": "CLIPTextEncode", "inputs": {"text": "blurry", "clip": ["1", 1]}, "_meta": {"title": "Negative Prompt"}},)";

// Adds the opening brace; rest has to begin with node "4" and bring the closing brace. The strings
// built with it are defined above the test table in this same source, so they are initialized
// before it.
std::string withPrompts(const char* rest) { return std::string("{") + kCheckpointAndPrompts + rest; }

// 600 x 400 needs no change, so the picture goes straight from LoadImage to VAEEncode and the 512
// x 768 of the settings appears nowhere. The denoise of 0.55 is the default, as this case
// overrides nothing.
const std::string kImg2ImgFromPicture = withPrompts(R"(
  "4": {"class_type": "LoadImage", "inputs": {"image": "Varnook_Init_abc.png"}, "_meta": {"title": "Init Image"}},
  "5": {"class_type": "VAEEncode", "inputs": {"pixels": ["4", 0], "vae": ["1", 2]}, "_meta": {"title": "VAE Encode"}},
  "6": {"class_type": "KSampler", "inputs": {"seed": 77, "steps": 12, "cfg": 5, "sampler_name": "euler",
        "scheduler": "normal", "denoise": 0.55, "model": ["1", 0], "positive": ["2", 0], "negative": ["3", 0],
        "latent_image": ["5", 0]}, "_meta": {"title": "KSampler"}},
  "7": {"class_type": "VAEDecode", "inputs": {"samples": ["6", 0], "vae": ["1", 2]}, "_meta": {"title": "VAE Decode"}},
  "8": {"class_type": "SaveImage", "inputs": {"filename_prefix": "img_run", "images": ["7", 0]}, "_meta": {"title": "Save Image"}}
})");

// With the size taken from the settings, ImageScale enters as node 5 and brings the 600 x 400
// picture to 512 x 768, cropping at the center because the shapes differ. Every later node moves
// up by one, so the sampler's latent now comes from node 6 instead of 5.
const std::string kImg2ImgAtSettingsSize = withPrompts(R"(
  "4": {"class_type": "LoadImage", "inputs": {"image": "Varnook_Init_abc.png"}, "_meta": {"title": "Init Image"}},
  "5": {"class_type": "ImageScale", "inputs": {"image": ["4", 0], "upscale_method": "lanczos", "width": 512,
        "height": 768, "crop": "center"}, "_meta": {"title": "Resize Init Image"}},
  "6": {"class_type": "VAEEncode", "inputs": {"pixels": ["5", 0], "vae": ["1", 2]}, "_meta": {"title": "VAE Encode"}},
  "7": {"class_type": "KSampler", "inputs": {"seed": 77, "steps": 12, "cfg": 5, "sampler_name": "euler",
        "scheduler": "normal", "denoise": 0.3, "model": ["1", 0], "positive": ["2", 0], "negative": ["3", 0],
        "latent_image": ["6", 0]}, "_meta": {"title": "KSampler"}},
  "8": {"class_type": "VAEDecode", "inputs": {"samples": ["7", 0], "vae": ["1", 2]}, "_meta": {"title": "VAE Decode"}},
  "9": {"class_type": "SaveImage", "inputs": {"filename_prefix": "img_run", "images": ["8", 0]}, "_meta": {"title": "Save Image"}}
})");

// A 4x model asked for 2x: the model, then half of its result.
constexpr const char* kUpscaleWithModel = R"({
  "1": {"class_type": "LoadImage", "inputs": {"image": "Varnook_Init_abc.png"}, "_meta": {"title": "Source Image"}},
  "2": {"class_type": "UpscaleModelLoader", "inputs": {"model_name": "4x-UltraSharp.pth"}, "_meta": {"title": "Upscale Model"}},
  "3": {"class_type": "ImageUpscaleWithModel", "inputs": {"upscale_model": ["2", 0], "image": ["1", 0]},
        "_meta": {"title": "Upscale Image"}},
  "4": {"class_type": "ImageScaleBy", "inputs": {"image": ["3", 0], "upscale_method": "lanczos", "scale_by": 0.5},
        "_meta": {"title": "Scale To Factor"}},
  "5": {"class_type": "SaveImage", "inputs": {"filename_prefix": "img_run", "images": ["4", 0]}, "_meta": {"title": "Save Image"}}
})";

// A 2x model at 2x needs no resize; the second pass samples its result.
constexpr const char* kUpscaleSecondPass = R"({
  "1": {"class_type": "LoadImage", "inputs": {"image": "Varnook_Init_abc.png"}, "_meta": {"title": "Source Image"}},
  "2": {"class_type": "UpscaleModelLoader", "inputs": {"model_name": "RealESRGAN_x2.pth"}, "_meta": {"title": "Upscale Model"}},
  "3": {"class_type": "ImageUpscaleWithModel", "inputs": {"upscale_model": ["2", 0], "image": ["1", 0]},
        "_meta": {"title": "Upscale Image"}},
  "4": {"class_type": "CheckpointLoaderSimple", "inputs": {"ckpt_name": "tiny.safetensors"},
        "_meta": {"title": "Load Checkpoint"}},
  "5": {"class_type": "CLIPTextEncode", "inputs": {"text": "a cat", "clip": ["4", 1]}, "_meta": {"title": "Positive Prompt"}},
  "6": {"class_type": "CLIPTextEncode", "inputs": {"text": "blurry", "clip": ["4", 1]}, "_meta": {"title": "Negative Prompt"}},
  "7": {"class_type": "VAEEncode", "inputs": {"pixels": ["3", 0], "vae": ["4", 2]}, "_meta": {"title": "VAE Encode"}},
  "8": {"class_type": "KSampler", "inputs": {"seed": 77, "steps": 12, "cfg": 5, "sampler_name": "euler",
        "scheduler": "normal", "denoise": 0.25, "model": ["4", 0], "positive": ["5", 0], "negative": ["6", 0],
        "latent_image": ["7", 0]}, "_meta": {"title": "Second Pass KSampler"}},
  "9": {"class_type": "VAEDecode", "inputs": {"samples": ["8", 0], "vae": ["4", 2]}, "_meta": {"title": "VAE Decode"}},
  "10": {"class_type": "SaveImage", "inputs": {"filename_prefix": "img_run", "images": ["9", 0]}, "_meta": {"title": "Save Image"}}
})";

constexpr const char* kUpscaleWithoutModel = R"({
  "1": {"class_type": "LoadImage", "inputs": {"image": "Varnook_Init_abc.png"}, "_meta": {"title": "Source Image"}},
  "2": {"class_type": "ImageScaleBy", "inputs": {"image": ["1", 0], "upscale_method": "lanczos", "scale_by": 1.5},
        "_meta": {"title": "Scale To Factor"}},
  "3": {"class_type": "SaveImage", "inputs": {"filename_prefix": "img_run", "images": ["2", 0]}, "_meta": {"title": "Save Image"}}
})";

// The picture steers the result through Canny instead of being the starting latent, so sampling
// begins from an empty latent with a denoise of 1. That latent still takes the picture's 600 x
// 400. The sampler reads both its positive and negative input from node 7, outputs 0 and 1;
// linking it to the prompts directly would bypass the ControlNet.
const std::string kControlNetCanny = withPrompts(R"(
  "4": {"class_type": "LoadImage", "inputs": {"image": "Varnook_Init_abc.png"}, "_meta": {"title": "Control Image"}},
  "5": {"class_type": "Canny", "inputs": {"image": ["4", 0], "low_threshold": 0.2, "high_threshold": 0.7},
        "_meta": {"title": "Canny"}},
  "6": {"class_type": "ControlNetLoader", "inputs": {"control_net_name": "control_v11p_sd15_canny.pth"},
        "_meta": {"title": "ControlNet Model"}},
  "7": {"class_type": "ControlNetApplyAdvanced", "inputs": {"positive": ["2", 0], "negative": ["3", 0],
        "control_net": ["6", 0], "image": ["5", 0], "strength": 0.8, "start_percent": 0.1, "end_percent": 0.9,
        "vae": ["1", 2]}, "_meta": {"title": "Apply ControlNet"}},
  "8": {"class_type": "EmptyLatentImage", "inputs": {"width": 600, "height": 400, "batch_size": 1},
        "_meta": {"title": "Empty Latent Image"}},
  "9": {"class_type": "KSampler", "inputs": {"seed": 77, "steps": 12, "cfg": 5, "sampler_name": "euler",
        "scheduler": "normal", "denoise": 1, "model": ["1", 0], "positive": ["7", 0], "negative": ["7", 1],
        "latent_image": ["8", 0]}, "_meta": {"title": "KSampler"}},
  "10": {"class_type": "VAEDecode", "inputs": {"samples": ["9", 0], "vae": ["1", 2]}, "_meta": {"title": "VAE Decode"}},
  "11": {"class_type": "SaveImage", "inputs": {"filename_prefix": "img_run", "images": ["10", 0]}, "_meta": {"title": "Save Image"}}
})");

INSTANTIATE_TEST_SUITE_P(
    EveryPictureTemplate, PictureTemplateGraphs,
    ::testing::Values(
        PictureGraphCase{"Img2ImgAtThePictureSize", "img2img", "{}", kImg2ImgFromPicture.c_str()},
        PictureGraphCase{"Img2ImgResizedToTheSettings", "img2img",
                         R"({"init_size_from_image": false, "img2img_denoise": 0.3})", kImg2ImgAtSettingsSize.c_str()},
        PictureGraphCase{"UpscaleModelThenResize", "upscale", R"({"upscale_model": "4x-UltraSharp.pth"})",
                         kUpscaleWithModel},
        PictureGraphCase{"UpscaleWithSecondPass", "upscale",
                         R"({"upscale_model": "RealESRGAN_x2.pth", "upscale_second_pass": true, "upscale_denoise": 0.25})",
                         kUpscaleSecondPass},
        PictureGraphCase{"UpscaleWithoutModel", "upscale", R"({"upscale_factor": 1.5})", kUpscaleWithoutModel},
        PictureGraphCase{"ControlNetCanny", "controlnet_canny",
                         R"({"controlnet_model": "control_v11p_sd15_canny.pth", "controlnet_strength": 0.8,
                             "controlnet_start": 0.1, "controlnet_end": 0.9, "canny_low": 0.2, "canny_high": 0.7})",
                         kControlNetCanny.c_str()}),
    [](const ::testing::TestParamInfo<PictureGraphCase>& info) { return std::string(info.param.name); });

// Scaling comes before rounding to multiples of 8. For 4000 x 3000 the factor is 2048 / 4000 =
// 0.512, and 3000 * 0.512 = 1536. For 30 x 20 it is 64 / 20 = 3.2, giving 96 x 64. For 64 x 48 it
// is 64 / 48, so the width becomes 85.3, and 88 is nearer than 80.
TEST(InitSampleSize, ThePictureOnTheGridWithin2048OrTheSettings) {
  struct Case {
    int width, height;
    bool fromPicture;
    std::pair<int, int> expected;
  };
  // A width and height of 0 mean that the size is not known, which must lead to the settings and
  // not to the 64 minimum.
  const Case cases[] = {
      {600, 400, true, {600, 400}},
      {601, 397, true, {600, 400}},     // nearest multiple of 8 (601 → 600, 397 → 400)
      {4000, 3000, true, {2048, 1536}},  // the longer side brought to 2048, the shape kept
      {30, 20, true, {96, 64}},          // the shorter side brought up to 64, the shape kept
      {64, 48, true, {88, 64}},          // 85.3 on the grid
      {0, 0, true, {512, 768}},          // size unknown: the settings
      {600, 400, false, {512, 768}},
  };
  // 512 and 768 are both multiples of 8, so the settings' size comes back unchanged wherever it is
  // used.
  WorkflowSettings s;
  s.width = 512;
  s.height = 768;
  for (const Case& c : cases) {
    s.init_size_from_image = c.fromPicture;
    EXPECT_EQ(initSampleSize(s, InitImageUse{"x.png", c.width, c.height}), c.expected) << c.width << "x" << c.height;
  }
  // Having no picture at all also leads to the settings' size. The outer parentheses keep the
  // comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(initSampleSize(s, std::nullopt), (std::pair{512, 768}));
}

// The digit may stand before or after the x, and a folder in front does not disturb the reading.
// In "x4plus_anime_6B" the 4 counts and the 6 does not, and "x16" must not be read as 1 or 6. The
// result matters for the final size: the graph divides the wanted factor by it, so taking a 2x
// model for a 4x one would halve the picture's sides.
TEST(UpscaleModelNativeScale, ReadsTheScaleTheFileNameStates) {
  const std::pair<const char*, int> cases[] = {
      {"4x-UltraSharp.pth", 4},
      {"RealESRGAN_x2.pth", 2},
      {"RealESRGAN_x4plus_anime_6B.pth", 4},
      {"RealESRGAN_x8.pth", 8},
      {"1xSkinContrast-High-SuperUltraCompact.pth", 1},
      {"upscalers/2x_NMKD-Siax.pth", 2},
      {"4xNomosWebPhoto_RealPLKSR.pth", 4},
      {"ESRGAN_4x.pth", 4},
      {"SwinIR_large.pth", 4},  // says nothing: 4, the common case
      {"box_x16.pth", 4},       // not a scale this reader takes
  };
  for (const auto& [name, scale] : cases) EXPECT_EQ(upscaleModelNativeScale(name), scale) << name;
}

}  // namespace
}  // namespace varnook::frontend
