// The extraction panel's operations without widgets: the analysis run as a
// task, taking a result over into the prompt fields and the settings,
// refinement, copying, the blocklist and clearing.

#include <gtest/gtest.h>

#include "frontend/extraction/extracted_settings_apply.h"
#include "frontend/extraction/extraction_controller.h"
#include "frontend/extraction/png_builder.h"
#include "support/fake_clock.h"
#include "support/fake_core_client.h"
#include "support/recording_clipboard.h"
#include "support/scripted_dialogs.h"
#include "support/shell_fixture.h"
#include "support/temp_dir.h"

namespace varnook::frontend {
namespace {

using testing::pumpUntil;
namespace png = testing::png;

TEST(ExtractedSettingsApply, takesOverWhatComfyUiLists) {
  ExtractedSettings e;
  e.checkpoint = "foo.safetensors";
  e.seed = Json(0);
  e.steps = Json(30);
  e.samplerName = "euler_ancestral";
  e.scheduler = "karras";
  e.loras = std::vector<ExtractedLora>{{"detail.safetensors", Json(0.4), std::nullopt},
                                       {"char.safetensors", std::nullopt, std::nullopt},
                                       {"third.safetensors", Json(1.0), std::nullopt}};
  WorkflowSettings current = sanitizeWorkflowSettings(Json());
  current.model_type = "pony";
  SamplerSchedulerOptions samplers;
  samplers.samplerOptions = {"euler", "dpmpp_2m"};
  samplers.schedulerOptions = {"normal", "karras"};
  samplers.samplerOptionsSource = "object_info";
  samplers.schedulerOptionsSource = "object_info";
  ModelNameOptions models;
  models.checkpointNames = {"sdxl/base.safetensors"};
  models.loraNames = {"loras/detail.safetensors", "char.safetensors", "third.safetensors"};
  const Json library{{"selected_checkpoint", "sdxl/base.safetensors"},
                     {"character_lora", {{"enabled", false}, {"selected", ""}, {"strength", 0.6}}}};

  const ExtractedSettingsApplied out = applyExtractedSettingsTo(e, current, library, samplers, models);
  EXPECT_EQ(out.warnings, (std::vector<std::string>{"Samplerが現在の候補にありません: euler_ancestral",
                                                    "Checkpointが現在の候補にありません: foo.safetensors"}));
  EXPECT_EQ(out.settings.seed, 0);
  EXPECT_TRUE(out.settings.fixed_seed);
  EXPECT_EQ(out.settings.steps, 30);
  EXPECT_EQ(out.settings.sampler_name, current.sampler_name);
  EXPECT_EQ(out.settings.scheduler, "karras");
  EXPECT_EQ(out.settings.model_type, "pony");  // the checkpoint stayed, so did its type
  EXPECT_EQ(out.modelLibrary["selected_checkpoint"], "sdxl/base.safetensors");
  // Two LoRAs at most, mapped onto ComfyUI's spelling, the second keeping the slot's strength.
  EXPECT_EQ(out.modelLibrary["detail_lora"],
            (Json{{"enabled", true}, {"selected", "loras/detail.safetensors"}, {"strength", 0.4}}));
  EXPECT_EQ(out.modelLibrary["character_lora"],
            (Json{{"enabled", true}, {"selected", "char.safetensors"}, {"strength", 0.6}}));

  // A listed checkpoint is taken with the model type and style it implies.
  e.checkpoint = "base.safetensors";
  const ExtractedSettingsApplied taken = applyExtractedSettingsTo(e, current, library, SamplerSchedulerOptions{}, models);
  EXPECT_EQ(taken.modelLibrary["selected_checkpoint"], "sdxl/base.safetensors");
  EXPECT_EQ(taken.settings.sampler_name, "euler_ancestral");  // options unknown: not tested
  EXPECT_EQ(taken.logLines.size(), 1u);
}

class Extraction : public ::testing::Test {
 protected:
  Extraction() {
    ExtractionServices services;
    services.core = core_;
    services.clock = clock_;
    services.tasks = tasks_;
    services.dialogs = dialogs_;
    services.clipboard = clipboard_;
    controller_ = std::make_unique<ExtractionController>(services);
    QObject::connect(controller_.get(), &ExtractionController::toast, [this](const std::string& m, int) {
      toasts_.push_back(m);
    });
    QObject::connect(controller_.get(), &ExtractionController::diagnostic,
                     [this](const std::string& line) { logs_.push_back(line); });
    QObject::connect(controller_.get(), &ExtractionController::promptsApplied,
                     [this](const std::string& p, const std::string& n) { applied_ = {p, n}; });
  }
  ~Extraction() override { tasks_->shutdown(); }

  void analyse(const std::string& path, AnalysisMode mode) {
    controller_->setImage(path);
    controller_->runAnalysis(mode);
    ASSERT_TRUE(pumpUntil([&] { return !controller_->state().busy; }));
  }
  bool logged(const std::string& line) const { return std::find(logs_.begin(), logs_.end(), line) != logs_.end(); }

  testing::TempDir dir_;
  std::shared_ptr<testing::FakeCoreClient> core_ = std::make_shared<testing::FakeCoreClient>();
  std::shared_ptr<testing::FakeClock> clock_ = std::make_shared<testing::FakeClock>();
  std::shared_ptr<TaskRunner> tasks_ = std::make_shared<TaskRunner>(2);
  std::shared_ptr<testing::ScriptedDialogs> dialogs_ = std::make_shared<testing::ScriptedDialogs>();
  std::shared_ptr<testing::RecordingClipboard> clipboard_ = std::make_shared<testing::RecordingClipboard>();
  std::unique_ptr<ExtractionController> controller_;
  std::vector<std::string> toasts_;
  std::vector<std::string> logs_;
  std::optional<std::pair<std::string, std::string>> applied_;
};

TEST_F(Extraction, preconditionsOnlyWarn) {
  controller_->runAnalysis(AnalysisMode::Auto);
  controller_->applyExtractedPrompts();
  controller_->refineCurrentResult();
  controller_->applyRefinedPrompt("both");
  controller_->copyRefinedPrompt();
  EXPECT_EQ(toasts_, (std::vector<std::string>{"解析する画像を選択してください。", "反映できるPromptがありません。",
                                               "整形できるPrompt抽出結果がありません。",
                                               "整形Promptがありません。先に整形してください。",
                                               "コピーできる整形Promptがありません。"}));
  EXPECT_FALSE(applied_);
  EXPECT_TRUE(core_->calls().empty());
  EXPECT_TRUE(clipboard_->copied.empty());
}

// A vision result whose negative came from the fall-back asks before it
// replaces a typed negative; cancelling applies the positive only.
TEST_F(Extraction, theFallbackNegativeAsksBeforeReplacingATypedOne) {
  const Json tagger{{"input", {{"required", {{"image", {"IMAGE"}}}}}}, {"output", {"STRING"}}, {"output_node", true}};
  core_->reply("get_comfy_object_info", CommandReply::text(dumpJson(Json{{"WD14Tagger", tagger}})));
  core_->reply("read_image_file_as_data_url", CommandReply::text(R"({"data_url": "data:image/png;base64,AA=="})"));
  core_->reply("upload_comfy_input_image", CommandReply::text(R"({"name": "up.png"})"));
  core_->reply("submit_prompt_to_comfy", CommandReply::text(R"({"prompt_id": "p1", "number": 1, "node_errors": {}})"));
  core_->reply("get_comfy_history",
               CommandReply::text(R"({"p1": {"outputs": {"2": {"tags": ["1girl, solo"]}}, "status": {"completed": true}}})"));
  ExtractionEnvironment env;
  env.config = Json{{"comfyui_api_url", "http://127.0.0.1:8188"}};
  env.negativePrompt = "my own negative";
  controller_->setEnvironment(env);
  analyse(dir_.write("p.png", png::file({})).string(), AnalysisMode::ComfyuiVision);
  ASSERT_EQ(controller_->state().result.status, "success");
  ASSERT_FALSE(controller_->state().result.negativePrompt.empty());
  EXPECT_EQ(controller_->state().liveSteps.back().step, "extract");

  controller_->applyExtractedPrompts();
  ASSERT_EQ(dialogs_->asked.size(), 1u);
  EXPECT_EQ(dialogs_->asked[0],
            "Negative Prompt欄には既に入力があります。Vision fallbackのNegativeで上書きしますか？\nキャンセルするとPositiveのみ反映します。");
  ASSERT_TRUE(applied_);
  EXPECT_EQ(*applied_, (std::pair<std::string, std::string>{"1girl, solo", "my own negative"}));
  EXPECT_TRUE(logged("vision fallback negative skipped: existing negative prompt kept"));

  dialogs_->confirmAnswers.push_back(true);
  controller_->applyExtractedPrompts();
  EXPECT_EQ(applied_->second, controller_->state().result.negativePrompt);
  EXPECT_TRUE(logged("vision fallback negative applied to prompt field"));
}

// A result with only a negative prompt must not wipe the typed positive.
TEST_F(Extraction, aNegativeOnlyResultKeepsTheTypedPositive) {
  ExtractionEnvironment env;
  env.positivePrompt = "my own positive";
  controller_->setEnvironment(env);
  analyse(dir_.write("n.png", png::file({png::tEXt("parameters", "Negative prompt: blurry\nSteps: 20, Seed: 1")}))
              .string(),
          AnalysisMode::Metadata);
  ASSERT_TRUE(controller_->state().result.positivePrompt.empty());
  ASSERT_FALSE(controller_->state().result.negativePrompt.empty());
  controller_->applyExtractedPrompts();
  ASSERT_TRUE(applied_);
  EXPECT_EQ(applied_->first, "my own positive");
  EXPECT_NE(applied_->second.find("blurry"), std::string::npos);
}

TEST_F(Extraction, metadataResultRefinedCopiedAndCleared) {
  analyse(dir_.write("a.png", png::file({png::tEXt("parameters", "1girl, solo, watermark\nNegative prompt: blurry\n"
                                                                   "Steps: 20, Seed: 0, Sampler: euler")}))
              .string(),
          AnalysisMode::Auto);
  ASSERT_EQ(controller_->state().result.status, "success");
  EXPECT_EQ(toasts_.back(), "Prompt抽出を完了しました。");
  EXPECT_TRUE(core_->calls().empty());

  std::optional<WorkflowSettings> settings;
  QObject::connect(controller_.get(), &ExtractionController::settingsApplied,
                   [&](const WorkflowSettings& s, const Json&) { settings = s; });
  controller_->applyExtractedSettings();
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->seed, 0);
  EXPECT_TRUE(settings->fixed_seed);
  EXPECT_EQ(settings->steps, 20);
  EXPECT_EQ(toasts_.back(), "抽出設定を反映しました。");

  controller_->refineCurrentResult();
  const ExtractionResult& r = controller_->state().result;
  ASSERT_TRUE(r.refinement);
  EXPECT_EQ((*r.rawVisionResult)["promptRefinement"]["source"], "metadata");
  EXPECT_TRUE(logged("prompt refinement source type: metadata"));
  controller_->applyRefinedPrompt("negative");
  EXPECT_EQ(applied_->second, *r.refinedNegativePrompt);
  controller_->copyRefinedPrompt();
  ASSERT_EQ(clipboard_->copied.size(), 1u);
  EXPECT_EQ(clipboard_->copied[0],
            "Positive:\n" + *r.refinedPositivePrompt + "\n\nNegative:\n" + *r.refinedNegativePrompt);
  controller_->copyExtractionResult();
  EXPECT_EQ(parseJsonOrDiscarded(clipboard_->copied.back()), toJson(r));

  std::vector<std::string> blocklist;
  QObject::connect(controller_.get(), &ExtractionController::blocklistChanged,
                   [&](const std::vector<std::string>& list) { blocklist = list; });
  controller_->setBlocklistFromText(" watermark,\nsignature ,, ");
  EXPECT_EQ(blocklist, (std::vector<std::string>{"watermark", "signature"}));
  controller_->addBlocklistTag(" Watermark ");
  EXPECT_EQ(toasts_.back(), "Blocklistに既に登録されています。");
  controller_->addBlocklistTag("text");
  EXPECT_EQ(blocklist.back(), "text");

  controller_->clearExtraction();
  EXPECT_EQ(controller_->state().result, idleExtractionResult());
  EXPECT_EQ(toasts_.back(), "抽出結果をクリアしました。");
}

}  // namespace
}  // namespace varnook::frontend
