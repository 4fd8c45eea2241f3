// The image templates' run over real HTTP to the test ComfyUI server: the
// picture is checked, uploaded under its content's name and named by the
// graph; its path, hash and settings reach the record, and restore brings
// the job and the picture back. Pictures that cannot be used are refused
// before anything is sent.

#include <gtest/gtest.h>

#include <QColor>
#include <algorithm>
#include <fstream>

#include "base/io/file_io.h"
#include "core/bridge/command_bridge.h"
#include "core/bridge/command_executor.h"
#include "frontend/generation/generation_run.h"
#include "frontend/generation/history/history_restore.h"
#include "support/fake_clock.h"
#include "support/picture_bytes.h"
#include "support/temp_dir.h"
#include "support/test_comfy_server.h"

namespace varnook::frontend {
namespace {

using testing::HistoryScript;
using testing::ViewImage;

// Stands in for the sink that runGenerate reports to. The log messages pile up over a whole test,
// while panelStatus drops the status and overwrites errorText, so that field holds the latest
// panel text, which after a good run need not be an error.
struct LogSink final : GenerationRunSink {
  std::vector<std::string> messages;
  std::string errorText;
  void log(LogTone, const std::string&, const std::string& message, std::optional<std::string>) override {
    messages.push_back(message);
  }
  void panelStatus(PanelStatus, const std::string& text) override { errorText = text; }
};

// Just the eight signature bytes are real PNG. The rest is plain text, so this serves as bytes to
// hand over and compare, not as a picture to decode.
const std::string kOutputPng = std::string("\x89PNG\r\n\x1a\n", 8) + "pretend pixels";

// GoogleTest builds a new fixture for each TEST_F, so the server, the folder, the picture and the
// settings start fresh per test. Within one test they are shared by all its runs.
class ImageTemplateRun : public ::testing::Test {
 protected:
  // The members are already built when this body runs, so the folder can take the picture and the
  // server can give its address. The executor has to exist before the client that wraps it.
  ImageTemplateRun() {
    core::CommandContext context;
    context.comfyHeadTimeout = std::chrono::milliseconds(5000);
    context.comfyBodyTimeout = std::chrono::milliseconds(5000);
    executor_ = std::make_shared<core::CommandExecutor>(core::CommandBridge(std::move(context)));
    core_ = std::make_unique<BridgeCoreClient>(executor_);
    // The served picture and the history script below name the same file in the same folder, so a
    // look-up of the finished job leads to bytes the server really has.
    server_.addViewImage(ViewImage{"out_00001_.png", "", "output", kOutputPng});
    server_.setDefaultHistory(HistoryScript::finished(
        Json{{"9", testing::imageOutputs({ViewImage{"out_00001_.png", "", "output", kOutputPng}})}}));
    // 96 x 64 already lies on the multiple-of-8 grid with its shorter side at the 64 minimum,
    // which is why the img2img graph expected below has no ImageScale node. The width is also
    // checked after a restore.
    picture_ = write("source.png", testing::solidPngBytes(96, 64, QColor(200, 40, 40)));
    input_.apiUrl = server_.baseUrl();
    input_.positivePrompt = "a red cube";
    input_.negativePrompt = "blurry";
    input_.modelLibrary = Json{{"selected_checkpoint", "tiny.safetensors"}};
    input_.modelNameOptions.upscaleModelNames = {"4x-UltraSharp.pth"};
    input_.modelNameOptions.controlNetNames = {"canny.pth"};
    input_.settings.seed = 5;
    // With the seed fixed, the KSampler inputs can be compared with exactly 5.
    input_.settings.fixed_seed = true;
    input_.initImagePath = picture_;
  }

  // Uses EXPECT rather than ASSERT because a function that returns a value cannot hold
  // GoogleTest's ASSERT macros, which return void.
  std::string write(const std::string& name, const std::string& bytes) const {
    const auto path = dir_.path() / name;
    EXPECT_TRUE(io::writeWholeFile(path, bytes));
    return io::pathToUtf8(path);
  }

  // Lays the given settings over the current ones and stores the sanitized result back in input_.
  // Settings therefore carry over between calls in one test: the img2img_denoise of the first
  // template is still in the input when upscale runs, and each call has to name its own
  // template_id.
  GenerationRunOutcome generate(const Json& settings) {
    Json merged = input_.settings;
    merged.update(settings);
    input_.settings = sanitizeWorkflowSettings(merged);
    GenerationRunContext context{*core_, clock_, random_, nullptr, {}, nullptr};
    return runGenerate(context, input_, sink_);
  }

  std::vector<testing::ReceivedRequest> requestsTo(const std::string& path) const {
    std::vector<testing::ReceivedRequest> out;
    for (const auto& r : server_.requests()) {
      if (r.path == path) out.push_back(r);
    }
    return out;
  }

  // For the "image" part the file name is returned instead of the bytes, since that name is what
  // the graph must refer to. A missing part gives "<absent>", which fails a comparison with
  // readable text.
  static std::string field(const testing::ReceivedRequest& r, const std::string& name) {
    for (const auto& part : r.parts) {
      if (part.name == name) return name == "image" ? part.fileName : part.content;
    }
    return "<absent>";
  }

  // The class types of the submitted graph in id order, and one node's inputs by class.
  static std::vector<std::string> classes(const Json& prompt) {
    // Ids are turned into numbers before sorting, because as text "10" comes before "2" and the
    // ControlNet graph has eleven nodes. An id that is not a number makes std::stoi throw and
    // fails the test.
    std::vector<std::pair<int, std::string>> ids;
    for (const auto& [id, node] : prompt.items()) ids.emplace_back(std::stoi(id), node["class_type"]);
    std::sort(ids.begin(), ids.end());
    std::vector<std::string> out;
    for (const auto& [id, cls] : ids) out.push_back(cls);
    return out;
  }
  // Returns the first match, so it suits classes that occur once in a graph, as the four asked for
  // here do, and not CLIPTextEncode, which occurs twice. An absent class gives null.
  static Json inputsOf(const Json& prompt, const std::string& cls) {
    for (const auto& [id, node] : prompt.items()) {
      if (node["class_type"] == cls) return node["inputs"];
    }
    return nullptr;
  }

  // Members are destroyed in reverse order, so the client and the executor go before the server
  // they talk to and the folder that holds the picture. Keep that in mind when moving a
  // declaration.
  testing::TempDir dir_;
  testing::TestComfyServer server_;
  std::shared_ptr<core::CommandExecutor> executor_;
  std::unique_ptr<BridgeCoreClient> core_;
  testing::FakeClock clock_;
  testing::FakeRandom random_{{0.25}};
  LogSink sink_;
  GenerationRunInput input_;
  std::string picture_;
};

// The hash of the picture names the upload; every template's graph loads it.
TEST_F(ImageTemplateRun, eachTemplateUploadsThePictureAndSubmitsItsGraph) {
  // classes is the whole graph in id order; values lists just the inputs of valuedNode that the
  // case is about, and other inputs of that node are not compared.
  struct Case {
    const char* templateId;
    Json settings;
    std::vector<std::string> classes;
    const char* valuedNode;
    Json values;
  };
  // A link is a node id and an output index. In img2img, {"5", 0} is the VAEEncode result. In
  // upscale, a 4x model asked for 2x leaves 2 / 4 = 0.5 for ImageScaleBy, fed by node 3. In
  // ControlNet, node 5 is the Canny picture and node 6 the loaded model.
  const Case cases[] = {
      {"img2img",
       {{"img2img_denoise", 0.4}},
       {"CheckpointLoaderSimple", "CLIPTextEncode", "CLIPTextEncode", "LoadImage", "VAEEncode", "KSampler", "VAEDecode",
        "SaveImage"},
       "KSampler",
       {{"denoise", 0.4}, {"latent_image", {"5", 0}}, {"seed", 5}}},
      {"upscale",
       {{"upscale_model", "4x-UltraSharp.pth"}, {"upscale_factor", 2}},
       {"LoadImage", "UpscaleModelLoader", "ImageUpscaleWithModel", "ImageScaleBy", "SaveImage"},
       "ImageScaleBy",
       {{"scale_by", 0.5}, {"image", {"3", 0}}}},
      {"controlnet_canny",
       {{"controlnet_model", "canny.pth"}, {"controlnet_strength", 0.7}},
       {"CheckpointLoaderSimple", "CLIPTextEncode", "CLIPTextEncode", "LoadImage", "Canny", "ControlNetLoader",
        "ControlNetApplyAdvanced", "EmptyLatentImage", "KSampler", "VAEDecode", "SaveImage"},
       "ControlNetApplyAdvanced",
       {{"strength", 0.7}, {"image", {"5", 0}}, {"control_net", {"6", 0}}}},
  };
  std::string firstUpload;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.templateId);
    server_.clearRequests();
    // The id goes into a copy, so c.settings keeps just the values that the record is compared
    // with at the end of the loop.
    Json settings = c.settings;
    settings["template_id"] = c.templateId;
    const GenerationRunOutcome outcome = generate(settings);
    ASSERT_EQ(outcome.status, PanelStatus::Submitted) << sink_.errorText;

    const auto uploads = requestsTo("/upload/image");
    ASSERT_EQ(uploads.size(), 1u);
    const std::string name = field(uploads[0], "image");
    // rfind with position 0 can match at the start alone, so this is a "starts with" test.
    EXPECT_EQ(name.rfind("Varnook_Init_", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".png");
    EXPECT_EQ(field(uploads[0], "overwrite"), "true");
    // The same picture gets the same name every run, so ComfyUI keeps one file.
    if (firstUpload.empty()) firstUpload = name;
    EXPECT_EQ(name, firstUpload);
    const std::optional<std::string> stored = server_.uploadedFile(name);
    ASSERT_TRUE(stored);
    // The upload must be the file's own bytes, not a re-encoded picture.
    EXPECT_EQ(*stored, *io::readWholeFile(io::pathFromUtf8(picture_)));

    const auto accepted = server_.acceptedPrompts();
    ASSERT_FALSE(accepted.empty());
    // The newest accepted prompt belongs to this run, whatever earlier templates left in the list.
    const Json& prompt = accepted.back().prompt;
    EXPECT_EQ(classes(prompt), c.classes);
    EXPECT_EQ(inputsOf(prompt, "LoadImage")["image"], name);
    const Json values = inputsOf(prompt, c.valuedNode);
    for (const auto& [key, value] : c.values.items()) EXPECT_EQ(values[key], value) << key;

    ASSERT_EQ(outcome.records.size(), 1u);
    const GenerationRecord& record = outcome.records[0];
    EXPECT_EQ(record.workflowTemplate, c.templateId);
    EXPECT_EQ(record.initImagePath, picture_);
    ASSERT_TRUE(record.initImageSha256);
    EXPECT_EQ(record.initImageSha256->size(), 64u);
    // "Varnook_Init_" is 13 characters long, so the 20 characters after it must be the first 20 of
    // the picture's 64 hex digits of SHA-256.
    EXPECT_EQ(name.substr(13, 20), record.initImageSha256->substr(0, 20));
    ASSERT_TRUE(record.imageSettings);
    for (const auto& [key, value] : c.settings.items()) EXPECT_EQ((*record.imageSettings)[key], value) << key;
  }
}

// A record of an img2img job, through the records document and back, restores
// the template, the denoise and the picture; an entry's snapshot does too.
TEST_F(ImageTemplateRun, anImg2ImgRecordRestoresTheJobAndThePicture) {
  // 0.35 differs from the 0.55 that img2img uses when nothing is set, so a value lost on the way
  // cannot pass unnoticed.
  const GenerationRunOutcome outcome = generate(Json{{"template_id", "img2img"}, {"img2img_denoise", 0.35}});
  ASSERT_EQ(outcome.status, PanelStatus::Submitted) << sink_.errorText;
  ASSERT_EQ(outcome.records.size(), 1u);
  const auto reread = parseRecordsDocument(recordsDocumentText(outcome.records, "2027-01-01T00:00:00.000Z"),
                                           "2027-01-01T00:00:00.000Z", random_);
  ASSERT_TRUE(reread);
  ASSERT_EQ(reread->size(), 1u);

  RestoreTarget screen;
  // The screen starts on another template, so "img2img" in the result can come from the record
  // alone.
  screen.workflowSettings.template_id = "basic_txt2img";
  for (const RestoreScope scope : {RestoreScope::All, RestoreScope::Settings}) {
    const RestoreOutcome restored = restoreFromRecord(scope, reread->front(), screen);
    EXPECT_EQ(restored.target.workflowSettings.template_id, "img2img");
    EXPECT_DOUBLE_EQ(restored.target.workflowSettings.img2img_denoise, 0.35);
    ASSERT_TRUE(restored.initImage);
    EXPECT_EQ(restored.initImage->path, picture_);
    EXPECT_EQ(restored.initImage->sha256, *reread->front().initImageSha256);
  }
  // Restoring the prompts alone must leave the picture out.
  EXPECT_FALSE(restoreFromRecord(RestoreScope::Prompts, reread->front(), screen).initImage);

  ASSERT_EQ(outcome.entries.size(), 1u);
  // The entry goes through its JSON form first, so what is restored is what a stored history would
  // give back.
  const std::optional<HistoryEntry> entry = historyEntryFromJson(Json(outcome.entries[0]));
  ASSERT_TRUE(entry);
  const RestoreOutcome fromEntry = restoreFromHistoryEntry(*entry, RestoreScope::All, false, "", screen, {}, {});
  EXPECT_EQ(fromEntry.target.workflowSettings.template_id, "img2img");
  EXPECT_DOUBLE_EQ(fromEntry.target.workflowSettings.img2img_denoise, 0.35);
  ASSERT_TRUE(fromEntry.initImage);
  EXPECT_EQ(fromEntry.initImage->path, picture_);
  EXPECT_EQ(fromEntry.initImage->width, 96);
}

// What cannot be a picture to start from is refused with its reason before
// anything reaches ComfyUI.
TEST_F(ImageTemplateRun, unusablePicturesAreRefusedBeforeAnythingIsSent) {
  // A PNG header claiming 10000 x 10000 (100 megapixels), its CRC, and nothing else.
  std::string huge = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\0\0\x0dIHDR", 8);
  // The explicit lengths are needed because the bytes contain zeros, where a string built from a
  // plain literal would end. Hex 2710 is 10000, once for the width and once for the height.
  huge += std::string("\0\0\x27\x10\0\0\x27\x10\x08\x06\0\0\0", 13) + "CRC!";
  // notes.png has a picture's extension but text inside, so the content must decide. huge.png has
  // no pixels, so the size in its message has to come from the header. gone.png is never written.
  const std::pair<std::string, std::string> cases[] = {
      {write("notes.png", "this is a text file, not a picture"), "元画像として使えるPNG / JPEG / WebP画像ではありません"},
      {write("huge.png", huge), "元画像が大きすぎます（10000 x 10000）"},
      {(dir_.path() / "gone.png").string(), "元画像を開けませんでした"},
      {"", "元画像が指定されていません"},
  };
  for (const auto& [path, reason] : cases) {
    SCOPED_TRACE(path);
    server_.clearRequests();
    input_.initImagePath = path;
    const GenerationRunOutcome outcome = generate(Json{{"template_id", "img2img"}});
    EXPECT_EQ(outcome.status, PanelStatus::Error);
    // The reason has to appear somewhere in the text; what surrounds it is left open.
    EXPECT_NE(outcome.errorText.find(reason), std::string::npos) << outcome.errorText;
    EXPECT_TRUE(requestsTo("/upload/image").empty());
    EXPECT_TRUE(requestsTo("/prompt").empty());
  }
}

}  // namespace
}  // namespace varnook::frontend
