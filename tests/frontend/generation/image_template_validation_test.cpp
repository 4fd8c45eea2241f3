/*
 * Starts from an input that validateWorkflow accepts for the three picture templates, spoils one
 * thing at a time and looks for the message that must result. readyInput makes a fresh input for
 * each test, a RefusalCase's change function alters it, and the parameterized test searches the
 * errors. Two further tests cover conditions that must warn and leave the errors empty. Messages
 * are compared as whole strings, so new wording in the validator has to be repeated here.
 */
#include "frontend/generation/image_template_validation.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace varnook::frontend {
namespace {

// Everything an image template needs, as a connected ComfyUI reports it.
WorkflowValidationInput readyInput(const char* templateId) {
  WorkflowValidationInput in;
  in.settings.template_id = templateId;
  in.settings.width = 512;
  in.settings.height = 512;
  // A ControlNet model is chosen here, while upscale_model keeps its default. Tests about
  // upscaling with a model must set it themselves, and the plain upscale test relies on it not
  // being set here.
  in.settings.controlnet_model = "canny.pth";
  in.modelLibrary = Json{{"selected_checkpoint", "sd15.safetensors"}};
  in.modelNameOptions.checkpointNames = {"sd15.safetensors"};
  in.modelNameOptions.upscaleModelNames = {"4x-UltraSharp.pth"};
  in.modelNameOptions.controlNetNames = {"canny.pth"};
  in.positivePrompt = "a cat";
  in.negativePrompt = "blurry";
  // Holds the nodes of all three templates together, so that erasing one name leaves a single
  // missing node. The list must not be empty, since an empty one means that the nodes are not
  // known yet.
  in.availableNodes = {"CheckpointLoaderSimple", "CLIPTextEncode", "EmptyLatentImage", "KSampler", "VAEDecode",
                       "SaveImage",  "LoraLoader", "LoadImage", "ImageScale", "VAEEncode", "UpscaleModelLoader",
                       "ImageUpscaleWithModel", "ImageScaleBy", "Canny", "ControlNetLoader", "ControlNetApplyAdvanced"};
  in.initImage = InitImageSource{"/pictures/cat.png", 512, 512};
  return in;
}

// Matches whole strings; a message that merely contains the text does not count.
bool has(const std::vector<std::string>& list, const std::string& text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// Choosing an upscale model makes the upscale round check the model's nodes and its name too.
// Comparing with an empty vector, instead of calling empty(), prints the unexpected errors on
// failure.
TEST(ImageTemplateValidation, ReadyInputsPassForEveryTemplate) {
  for (const char* id : {"img2img", "upscale", "controlnet_canny"}) {
    WorkflowValidationInput in = readyInput(id);
    in.settings.upscale_model = "4x-UltraSharp.pth";
    EXPECT_EQ(validateWorkflow(in).errors, std::vector<std::string>{}) << id;
  }
}

// change is a plain function pointer, so the lambdas in the table cannot capture anything. name
// becomes part of the test's name, which GoogleTest requires to be unique and made of letters,
// digits or underscores.
struct RefusalCase {
  const char* name;
  const char* templateId;
  void (*change)(WorkflowValidationInput&);
  const char* error;  // among the errors
};

class ImageTemplateRefusals : public ::testing::TestWithParam<RefusalCase> {};

// The expected message has to be among the errors, so a change that causes further errors still
// passes. On failure the full list is printed.
TEST_P(ImageTemplateRefusals, NameWhatIsMissing) {
  WorkflowValidationInput in = readyInput(GetParam().templateId);
  GetParam().change(in);
  const WorkflowValidation v = validateWorkflow(in);
  EXPECT_TRUE(has(v.errors, GetParam().error)) << ::testing::PrintToString(v.errors);
}

// The values sit clearly outside their limits: 10000 x 10000 is 100 megapixels against the 32
// allowed, and a denoise of 0.01 lies below 0.05. The lambda at the end turns each case's name
// into its test name.
INSTANTIATE_TEST_SUITE_P(
    EveryMissingPiece, ImageTemplateRefusals,
    ::testing::Values(
        RefusalCase{"NoPicture", "img2img", [](WorkflowValidationInput& in) { in.initImage.reset(); },
                    "img2imgには元画像が必要です。画像パネルに画像をドロップするか、「この画像から生成」を使ってください。"},
        RefusalCase{"PictureOf100Megapixels", "img2img",
                    [](WorkflowValidationInput& in) { in.initImage = InitImageSource{"big.png", 10000, 10000}; },
                    "元画像が大きすぎます（10000 x 10000）。32メガピクセルまでの画像を使ってください。"},
        RefusalCase{"MissingVaeEncode", "img2img",
                    [](WorkflowValidationInput& in) { std::erase(in.availableNodes, "VAEEncode"); },
                    "img2imgに必要なノードがComfyUIにありません: Missing node: VAEEncode"},
        RefusalCase{"DenoiseBelowItsRange", "img2img",
                    [](WorkflowValidationInput& in) { in.settings.img2img_denoise = 0.01; },
                    "img2imgのDenoiseは0.05〜1.00で指定してください。"},
        RefusalCase{"UpscaleModelNotOffered", "upscale",
                    [](WorkflowValidationInput& in) { in.settings.upscale_model = "8x-missing.pth"; },
                    "アップスケールモデルがComfyUI候補に存在しません: 8x-missing.pth"},
        RefusalCase{"NoUpscaleModelsAtAll", "upscale",
                    [](WorkflowValidationInput& in) {
                      // A chosen model with an empty list is an error. With no model chosen the
                      // same empty list gives just a warning, as the plain upscale test shows.
                      in.settings.upscale_model = "4x-UltraSharp.pth";
                      in.modelNameOptions.upscaleModelNames.clear();
                    },
                    "ComfyUIの /object_info にアップスケールモデルがありません。models/upscale_models "
                    "に置いてから接続テストをやり直してください。"},
        RefusalCase{"MissingUpscaleNode", "upscale",
                    [](WorkflowValidationInput& in) {
                      // The model has to be chosen first: a plain enlargement does not use
                      // ImageUpscaleWithModel, so its absence would not matter.
                      in.settings.upscale_model = "4x-UltraSharp.pth";
                      std::erase(in.availableNodes, "ImageUpscaleWithModel");
                    },
                    "Upscaleに必要なノードがComfyUIにありません: Missing node: ImageUpscaleWithModel"},
        RefusalCase{"UpscaleBeyondThePixelLimit", "upscale",
                    [](WorkflowValidationInput& in) {
                      // 4000 x 3000 is 12 megapixels and passes the limit for the source picture,
                      // so the refusal comes from the result: four times each side is 16000 x
                      // 12000, or 192 megapixels.
                      in.initImage = InitImageSource{"wide.png", 4000, 3000};
                      in.settings.upscale_factor = 4;
                    },
                    "拡大後の画像が大きすぎます（16000 x 12000）。倍率を下げてください。"},
        RefusalCase{"SecondPassNeedsACheckpoint", "upscale",
                    [](WorkflowValidationInput& in) {
                      // The second pass samples, which needs a checkpoint; without this flag the
                      // empty library would be accepted.
                      in.settings.upscale_second_pass = true;
                      in.modelLibrary = Json::object();
                    },
                    "Checkpointが選択されていません。"},
        RefusalCase{"NoControlNetModelsAtAll", "controlnet_canny",
                    [](WorkflowValidationInput& in) { in.modelNameOptions.controlNetNames.clear(); },
                    "ComfyUIの /object_info にControlNetモデルがありません。models/controlnet "
                    "に置いてから接続テストをやり直してください。"},
        RefusalCase{"NoControlNetModelChosen", "controlnet_canny",
                    [](WorkflowValidationInput& in) { in.settings.controlnet_model.clear(); },
                    "ControlNetモデルが選択されていません。"},
        RefusalCase{"MissingCanny", "controlnet_canny",
                    [](WorkflowValidationInput& in) { std::erase(in.availableNodes, "Canny"); },
                    "ControlNet Cannyに必要なノードがComfyUIにありません: Missing node: Canny"},
        RefusalCase{"StartAfterEnd", "controlnet_canny",
                    [](WorkflowValidationInput& in) {
                      // Each value alone is a usable fraction; it is their order, 0.8 before 0.2,
                      // that is refused.
                      in.settings.controlnet_start = 0.8;
                      in.settings.controlnet_end = 0.2;
                    },
                    "ControlNetの開始は終了以下にしてください。"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// A plain upscale samples nothing: no checkpoint is asked for, a missing
// model only says how the picture will be enlarged.
TEST(ImageTemplateValidation, APlainUpscaleNeedsNoCheckpointOrModel) {
  WorkflowValidationInput in = readyInput("upscale");
  in.modelLibrary = Json::object();
  in.modelNameOptions.upscaleModelNames.clear();
  const WorkflowValidation v = validateWorkflow(in);
  EXPECT_EQ(v.errors, std::vector<std::string>{});
  EXPECT_TRUE(has(v.warnings, "ComfyUIの /object_info にアップスケールモデルがありません。lanczosでの拡大になります。"));
  // Without a model the list shrinks to loading and scaling. It does not name SaveImage, although
  // the graph ends with that node. The parentheses keep the commas in the braces from splitting
  // the macro's arguments.
  EXPECT_EQ(imageTemplateNodeClasses(in.settings), (std::vector<std::string>{"LoadImage", "ImageScaleBy"}));
}

// Before a connection test the node list is empty: nothing is refused for
// it, the user is told it is not known yet.
TEST(ImageTemplateValidation, UnknownNodesOnlyWarn) {
  WorkflowValidationInput in = readyInput("controlnet_canny");
  // An empty list means unknown and warns, whereas a filled list without Canny is an error, as in
  // the MissingCanny case.
  in.availableNodes.clear();
  const WorkflowValidation v = validateWorkflow(in);
  EXPECT_EQ(v.errors, std::vector<std::string>{});
  EXPECT_TRUE(has(v.warnings, "ControlNet Cannyに必要なノードの有無をまだ確認できていません。ComfyUI接続後に再確認してください。"));
}

}  // namespace
}  // namespace varnook::frontend
