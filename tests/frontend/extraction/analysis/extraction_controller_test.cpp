// The extraction panel's operations without widgets: the analysis run as a
// task, taking a result over into the prompt fields and the settings,
// refinement, copying, the blocklist and clearing.

#include <gtest/gtest.h>

#include "frontend/extraction/a1111_parameters.h"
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

// Checks how extracted settings are matched against what ComfyUI reports, first through the plain
// function and then through the controller that wraps it. The function takes the extracted values,
// the current settings, the model library and the server's lists, and returns new settings
// together with skipped items and log lines. The controller tests run an analysis on a task
// runner, pump events until it is no longer busy, and then apply, refine or copy the result held
// in its state. What the controller does is observed through its signals and through fakes for the
// core, the dialogs and the clipboard.
TEST(ExtractedSettingsApply, takesOverWhatComfyUiLists) {
  ExtractedSettings e;
  e.checkpoint = "foo.safetensors";
  // Zero is a real seed. It must be taken over and must fix the seed, not be mistaken for a
  // missing value.
  e.seed = Json(0);
  e.steps = Json(30);
  e.samplerName = "euler_ancestral";
  e.scheduler = "karras";
  // Three LoRAs for two slots: one with a strength, one without, and one that finds no slot left
  // although ComfyUI lists it.
  e.loras = std::vector<ExtractedLora>{{"detail.safetensors", Json(0.4), std::nullopt},
                                       {"char.safetensors", std::nullopt, std::nullopt},
                                       {"third.safetensors", Json(1.0), std::nullopt}};
  // Sanitising a null value yields a complete set of settings, which serves as the starting point
  // here and in the tests below.
  WorkflowSettings current = sanitizeWorkflowSettings(Json());
  current.model_type = "pony";
  ServerLists server;
  // The extracted sampler is missing from this list while the scheduler is in the other, so one is
  // skipped and the other applied within the same call.
  server.samplers.samplerOptions = {"euler", "dpmpp_2m"};
  server.samplers.schedulerOptions = {"normal", "karras"};
  server.samplers.samplerOptionsSource = "object_info";
  server.samplers.schedulerOptionsSource = "object_info";
  server.models.checkpointNames = {"sdxl/base.safetensors"};
  server.models.loraNames = {"loras/detail.safetensors", "char.safetensors", "third.safetensors"};
  // Marks the model names as known, so a name that is not listed is skipped. The empty lists at
  // the end of this test lack this mark, and names are then taken unchecked.
  server.modelsReported = true;
  // The character slot has a strength of 0.6 but is off, and there is no detail slot at all, so
  // that one has to be created.
  const Json library{{"selected_checkpoint", "sdxl/base.safetensors"},
                     {"character_lora", {{"enabled", false}, {"selected", ""}, {"strength", 0.6}}}};

  const ExtractedSettingsApplied out = applyExtractedSettingsTo(e, current, library, server);
  // The order is part of the contract, because the notice for the user lists the items in the same
  // order.
  EXPECT_EQ(out.skipped, (std::vector<SkippedSetting>{
                             {"Sampler", "euler_ancestral", "ComfyUIのsampler一覧にありません"},
                             {"Checkpoint", "foo.safetensors", "ComfyUIのcheckpoint一覧にありません"},
                             {"LoRA", "third.safetensors", "LoRA枠（2つ）が埋まっています"}}));
  EXPECT_EQ(out.warnings.front(), "Sampler「euler_ancestral」を反映しませんでした: ComfyUIのsampler一覧にありません");
  EXPECT_EQ(out.settings.seed, 0);
  EXPECT_TRUE(out.settings.fixed_seed);
  EXPECT_EQ(out.settings.steps, 30);
  // A skipped item leaves the current value alone; it is not reset to a default.
  EXPECT_EQ(out.settings.sampler_name, current.sampler_name);
  EXPECT_EQ(out.settings.scheduler, "karras");
  EXPECT_EQ(out.settings.model_type, "pony");  // the checkpoint stayed, so did its type
  EXPECT_EQ(out.modelLibrary["selected_checkpoint"], "sdxl/base.safetensors");
  // Two LoRAs at most, mapped onto ComfyUI's spelling, the second keeping the slot's strength.
  EXPECT_EQ(out.modelLibrary["detail_lora"],
            (Json{{"enabled", true}, {"selected", "loras/detail.safetensors"}, {"strength", 0.4}}));
  EXPECT_EQ(out.modelLibrary["character_lora"],
            (Json{{"enabled", true}, {"selected", "char.safetensors"}, {"strength", 0.6}}));
  // The notice is a single sentence built from the skipped items, each with its reason in
  // brackets.
  EXPECT_EQ(appliedSettingsNotice(out),
            "抽出設定を反映しました。反映しなかった項目: Sampler「euler_ancestral」（ComfyUIのsampler一覧にありません）、"
            "Checkpoint「foo.safetensors」（ComfyUIのcheckpoint一覧にありません）、"
            "LoRA「third.safetensors」（LoRA枠（2つ）が埋まっています）");

  // Nothing reported yet: the names are taken as they are, and the log says so.
  e.checkpoint = "base.safetensors";
  e.loras.reset();
  const ExtractedSettingsApplied unknown = applyExtractedSettingsTo(e, current, library, ServerLists{});
  EXPECT_TRUE(unknown.skipped.empty());
  EXPECT_EQ(appliedSettingsNotice(unknown), "抽出設定を反映しました。");
  // Without lists there is nothing to map onto, so the name stays as extracted and does not become
  // "sdxl/base.safetensors".
  EXPECT_EQ(unknown.modelLibrary["selected_checkpoint"], "base.safetensors");
  // The sampler that was skipped above is now applied, because an unknown list is no proof that
  // ComfyUI lacks it.
  EXPECT_EQ(unknown.settings.sampler_name, "euler_ancestral");
  EXPECT_NE(std::find(unknown.logLines.begin(), unknown.logLines.end(),
                      "設定反映: Sampler「euler_ancestral」はComfyUIの一覧が未取得のため照合せずに反映しました"),
            unknown.logLines.end());
}

// Numbers read from metadata as text count only when the whole text is the
// number: a value with trailing words is skipped, not read as its digits.
TEST(ExtractedSettingsApply, aNumberGivenAsTextMustBeTheWholeText) {
  const WorkflowSettings current = sanitizeWorkflowSettings(Json());
  struct Case {
    Json steps;
    int expected;
  };
  // Blanks around a number are accepted: " 31 " gives 31. "12abc" has trailing letters, "   "
  // holds no digits and "1e400" is beyond the range of a double, so these three keep the current
  // steps. A real JSON number is taken as it is.
  const Case cases[] = {{Json("31"), 31}, {Json(" 31 "), 31}, {Json("12abc"), current.steps},
                        {Json("   "), current.steps}, {Json("1e400"), current.steps}, {Json(33), 33}};
  for (const Case& c : cases) {
    ExtractedSettings e;
    e.steps = c.steps;
    const ExtractedSettingsApplied out = applyExtractedSettingsTo(e, current, Json::object(), ServerLists{});
    EXPECT_EQ(out.settings.steps, c.expected) << c.steps.dump();
  }
}

// An A1111 image (reForge: LCM, SGM Uniform, a checkpoint and a LoRA named
// without extension) against what a real ComfyUI 0.3.64 reported: its
// samplers and schedulers, one checkpoint, no LoRA at all.
TEST(ExtractedSettingsApply, anA1111ImageAgainstARealComfyUI) {
  // The parsed line yields display names, "LCM" and "SGM Uniform", and a model without extension.
  // They have to be mapped to ComfyUI's spelling before they can be compared with its lists.
  ExtractedSettings e = parseA1111SettingsLine(
      "Steps: 4, Sampler: LCM, Schedule type: SGM Uniform, CFG scale: 1, Seed: 2582194946, Size: 1024x1024, "
      "Model hash: 6c015a2deb, Model: copycatNoob_v11");
  // Set by hand because the settings line names no LoRA.
  e.loras = std::vector<ExtractedLora>{{"NoobV065sHyperDmd", Json(1), std::nullopt}};
  ServerLists server;
  server.samplers.samplerOptions = {"euler", "euler_ancestral", "dpmpp_2m", "lcm", "uni_pc"};
  server.samplers.schedulerOptions = {"simple", "sgm_uniform", "karras", "exponential", "normal"};
  server.samplers.samplerOptionsSource = "comfyui";
  server.samplers.schedulerOptionsSource = "comfyui";
  // With the models reported, an empty LoRA list means that ComfyUI has none, so the LoRA is
  // skipped instead of being taken unchecked.
  server.modelsReported = true;
  struct Case {
    const char* name;
    std::vector<std::string> checkpoints, loras;
    std::string checkpoint;  // selected afterwards ("" : unchanged)
    std::vector<std::string> skipped;
  };
  // A name without folder and extension matches a listed file if exactly one fits. In the second
  // row "copycatNoob_v11" becomes "noob/copycatNoob_v11.safetensors"; in the third two files fit,
  // so the checkpoint is skipped.
  const std::vector<Case> cases = {
      {"one other checkpoint, no LoRA", {"v1-5-pruned-emaonly-fp16.safetensors"}, {}, "",
       {"Checkpoint", "LoRA"}},
      {"the checkpoint in a folder, with its extension", {"noob/copycatNoob_v11.safetensors", "other.ckpt"},
       {"NoobV065sHyperDmd.safetensors"}, "noob/copycatNoob_v11.safetensors", {}},
      {"two files of that name: none is guessed", {"copycatNoob_v11.safetensors", "copycatNoob_v11.ckpt"}, {}, "",
       {"Checkpoint", "LoRA"}},
  };
  for (const Case& c : cases) {
    // The server value is reused, so both lists are replaced for each row. The last row's lists
    // stay in place for the checks after the loop.
    server.models.checkpointNames = c.checkpoints;
    server.models.loraNames = c.loras;
    const ExtractedSettingsApplied out =
        applyExtractedSettingsTo(e, sanitizeWorkflowSettings(Json()), Json::object(), server);
    EXPECT_EQ(out.settings.sampler_name, "lcm") << c.name;
    EXPECT_EQ(out.settings.scheduler, "sgm_uniform") << c.name;
    EXPECT_EQ(out.settings.steps, 4) << c.name;
    // The library starts as an empty object, so an untouched checkpoint reads as the empty string,
    // the value the rows use for "unchanged".
    EXPECT_EQ(jsonText(out.modelLibrary, "selected_checkpoint"), c.checkpoint) << c.name;
    std::vector<std::string> skipped;
    // Compares labels alone; the wording of the reasons is pinned by other checks.
    for (const SkippedSetting& s : out.skipped) skipped.push_back(s.label);
    EXPECT_EQ(skipped, c.skipped) << c.name;
    // A LoRA ComfyUI does not have is never switched on.
    EXPECT_EQ(jsonBool(jsonMember(out.modelLibrary, "detail_lora"), "enabled", false), c.loras.size() == 1) << c.name;
  }
  // A sampler with no counterpart, and one ComfyUI does not list, are named with their reasons.
  e.samplerName = "Restart";
  e.scheduler = "Align Your Steps";
  server.samplers.samplerOptions = {"euler"};
  const ExtractedSettingsApplied out = applyExtractedSettingsTo(e, sanitizeWorkflowSettings(Json()), Json::object(), server);
  // At least two, because the checkpoint and the LoRA are still skipped with the lists left over
  // from the last row. The sampler and the scheduler come first.
  ASSERT_GE(out.skipped.size(), 2u);
  EXPECT_EQ(out.skipped[0], (SkippedSetting{"Sampler", "Restart", "ComfyUIのKSamplerに同じsamplerがありません"}));
  EXPECT_EQ(out.skipped[1].label, "Scheduler");
  e.samplerName = "DPM++ 2M Karras";
  // Cleared so that the scheduler can come from nowhere but the end of the sampler name: "DPM++ 2M
  // Karras" stands for the sampler dpmpp_2m and the scheduler karras.
  e.scheduler.reset();
  const ExtractedSettingsApplied unlisted =
      applyExtractedSettingsTo(e, sanitizeWorkflowSettings(Json()), Json::object(), server);
  // The reason adds the mapped name in brackets, since the user could not find "DPM++ 2M Karras"
  // in ComfyUI's list under that spelling.
  EXPECT_EQ(unlisted.skipped[0],
            (SkippedSetting{"Sampler", "DPM++ 2M Karras", "ComfyUIのsampler一覧にありません（dpmpp_2m）"}));
  // The scheduler half of the name is applied even though the sampler half was skipped.
  EXPECT_EQ(unlisted.settings.scheduler, "karras");
}

// Wires a controller to fakes and records its signals. The services are default member
// initialisers, so they exist by the time the constructor body copies them into the controller's
// services.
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
    // Connected before a test can act, so the first toast is recorded too. The tone is ignored
    // here; these tests compare the messages.
    QObject::connect(controller_.get(), &ExtractionController::toast, [this](const std::string& m, int) {
      toasts_.push_back(m);
    });
    QObject::connect(controller_.get(), &ExtractionController::diagnostic,
                     [this](const std::string& line) { logs_.push_back(line); });
    QObject::connect(controller_.get(), &ExtractionController::promptsApplied,
                     [this](const std::string& p, const std::string& n) { applied_ = {p, n}; });
  }
  // Stops the task runner before the members are destroyed, so no task is still working with them.
  ~Extraction() override { tasks_->shutdown(); }

  // The analysis runs as a task, and its end is seen by pumping events until the busy flag falls.
  // This relies on the flag being set by the time runAnalysis returns. A failed ASSERT here leaves
  // just this helper, so callers check the result themselves.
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
  // Optional, so that "nothing applied" can be told from two empty prompts.
  std::optional<std::pair<std::string, std::string>> applied_;
};

// Five calls without an image or a result give five warnings in the order of the calls, and none
// of them reaches the core, the clipboard or the prompt fields.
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
  // From here the fake core answers the commands of one vision run: catalogue, image data, upload,
  // submit and history. The history must be keyed by the id the submit returned, "p1", or the job
  // would not be found.
  core_->reply("get_comfy_object_info", CommandReply::text(dumpJson(Json{{"WD14Tagger", tagger}})));
  core_->reply("read_image_file_as_data_url", CommandReply::text(R"({"data_url": "data:image/png;base64,AA=="})"));
  core_->reply("upload_comfy_input_image", CommandReply::text(R"({"name": "up.png"})"));
  core_->reply("submit_prompt_to_comfy", CommandReply::text(R"({"prompt_id": "p1", "number": 1, "node_errors": {}})"));
  core_->reply("get_comfy_history",
               CommandReply::text(R"({"p1": {"outputs": {"2": {"tags": ["1girl, solo"]}}, "status": {"completed": true}}})"));
  ExtractionEnvironment env;
  env.config = Json{{"comfyui_api_url", "http://127.0.0.1:8188"}};
  // The typed negative is what makes the question necessary.
  env.negativePrompt = "my own negative";
  controller_->setEnvironment(env);
  analyse(dir_.write("p.png", png::file({})).string(), AnalysisMode::ComfyuiVision);
  ASSERT_EQ(controller_->state().result.status, ExtractionStatus::Success);
  // The tagger returned tags for the positive alone, so this negative is the fallback and not
  // something read from the image.
  ASSERT_FALSE(controller_->state().result.negativePrompt.empty());
  EXPECT_EQ(controller_->state().liveSteps.back().step, "extract");

  // No answer is queued for the dialog, and the checks below show that this counts as cancelling.
  controller_->applyExtractedPrompts();
  ASSERT_EQ(dialogs_->asked.size(), 1u);
  EXPECT_EQ(dialogs_->asked[0],
            "Negative Prompt欄には既に入力があります。Vision fallbackのNegativeで上書きしますか？\nキャンセルするとPositiveのみ反映します。");
  ASSERT_TRUE(applied_);
  // Cancelling still applies the positive; the typed negative is sent back unchanged so that its
  // field keeps its text.
  EXPECT_EQ(*applied_, (std::pair<std::string, std::string>{"1girl, solo", "my own negative"}));
  EXPECT_TRUE(logged("vision fallback negative skipped: existing negative prompt kept"));

  // The same result is applied again, this time with consent, so the fallback replaces the typed
  // text.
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
  // The text begins with the negative prompt, so the parser finds no positive part. The two
  // ASSERTs below make sure of this before anything is applied.
  analyse(dir_.write("n.png", png::file({png::tEXt("parameters", "Negative prompt: blurry\nSteps: 20, Seed: 1")}))
              .string(),
          AnalysisMode::Metadata);
  ASSERT_TRUE(controller_->state().result.positivePrompt.empty());
  ASSERT_FALSE(controller_->state().result.negativePrompt.empty());
  controller_->applyExtractedPrompts();
  ASSERT_TRUE(applied_);
  // The signal carries both prompts, so an empty positive has to be replaced by the typed one
  // before it is sent.
  EXPECT_EQ(applied_->first, "my own positive");
  EXPECT_NE(applied_->second.find("blurry"), std::string::npos);
}

// "設定も反映" against a connected ComfyUI: the sampler mapped, the
// skipped checkpoint and LoRA named in the one notice that follows, and in
// the log, with their reasons.
TEST_F(Extraction, applyingSettingsNamesWhatWasSkipped) {
  ExtractionEnvironment env;
  // The environment lists no LoRA names. With a successful connection that means ComfyUI has none,
  // and so the LoRA is reported below as not listed.
  env.config["connection"] = Json{{"last_status", "success"}};
  env.settings = sanitizeWorkflowSettings(Json());
  env.samplerOptions.samplerOptions = {"euler", "lcm"};
  env.samplerOptions.schedulerOptions = {"normal", "sgm_uniform"};
  env.samplerOptions.samplerOptionsSource = "comfyui";
  env.samplerOptions.schedulerOptionsSource = "comfyui";
  env.modelNameOptions.checkpointNames = {"v1-5-pruned-emaonly-fp16.safetensors"};
  controller_->setEnvironment(env);
  // The LoRA is written into the prompt as a tag, not into the settings line, and has to be picked
  // up from there.
  analyse(dir_.write("r.png", png::file({png::tEXt("parameters",
                                                   "1girl, smile\n<lora:NoobV065sHyperDmd:1>\nSteps: 4, Sampler: LCM, "
                                                   "Schedule type: SGM Uniform, Model: copycatNoob_v11")}))
              .string(),
          AnalysisMode::Metadata);
  std::optional<WorkflowSettings> settings;
  std::optional<Json> library;
  QObject::connect(controller_.get(), &ExtractionController::settingsApplied,
                   [&](const WorkflowSettings& s, const Json& l) {
                     settings = s;
                     library = l;
                   });
  // Drops the toast of the analysis, so that the last one can come from applying the settings
  // alone.
  toasts_.clear();
  controller_->applyExtractedSettings();
  // Both values are dereferenced below, so the signal must have arrived before going on.
  ASSERT_TRUE(settings && library);
  EXPECT_EQ(settings->sampler_name, "lcm");
  EXPECT_EQ(settings->scheduler, "sgm_uniform");
  // The slot stays off for a LoRA that ComfyUI does not have.
  EXPECT_FALSE(jsonBool(jsonMember(*library, "detail_lora"), "enabled", false));
  EXPECT_EQ(toasts_.back(),
            "抽出設定を反映しました。反映しなかった項目: Checkpoint「copycatNoob_v11」（ComfyUIのcheckpoint一覧にありません）、"
            "LoRA「NoobV065sHyperDmd」（ComfyUIのLoRA一覧にありません）");
  // Mapped names are logged too, with the extracted spelling and the one that was set, so a
  // changed name can be traced.
  EXPECT_TRUE(logged("設定反映: Sampler「LCM」 → lcm"));
  EXPECT_TRUE(logged("設定反映: Scheduler「SGM Uniform」 → sgm_uniform"));
  EXPECT_TRUE(logged("設定反映をスキップ: Checkpoint「copycatNoob_v11」: ComfyUIのcheckpoint一覧にありません"));
  EXPECT_TRUE(logged("設定反映をスキップ: LoRA「NoobV065sHyperDmd」: ComfyUIのLoRA一覧にありません"));
}

TEST_F(Extraction, metadataResultRefinedCopiedAndCleared) {
  analyse(dir_.write("a.png", png::file({png::tEXt("parameters", "1girl, solo, watermark\nNegative prompt: blurry\n"
                                                                   "Steps: 20, Seed: 0, Sampler: euler")}))
              .string(),
          AnalysisMode::Auto);
  ASSERT_EQ(controller_->state().result.status, ExtractionStatus::Success);
  EXPECT_EQ(toasts_.back(), "Prompt抽出を完了しました。");
  // In Auto mode the metadata was enough, so the core was not asked for anything.
  EXPECT_TRUE(core_->calls().empty());

  std::optional<WorkflowSettings> settings;
  QObject::connect(controller_.get(), &ExtractionController::settingsApplied,
                   [&](const WorkflowSettings& s, const Json&) { settings = s; });
  controller_->applyExtractedSettings();
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->seed, 0);
  EXPECT_TRUE(settings->fixed_seed);
  EXPECT_EQ(settings->steps, 20);
  // No environment was set, so there are no lists to check against and nothing is reported as
  // skipped.
  EXPECT_EQ(toasts_.back(), "抽出設定を反映しました。");

  controller_->refineCurrentResult();
  // A reference into the controller's state, not a copy: it shows the result as it is at the time
  // of reading, which after clearing is the idle one.
  const ExtractionResult& r = controller_->state().result;
  ASSERT_TRUE(r.refinement);
  EXPECT_EQ((*r.rawVisionResult)["promptRefinement"]["source"], "metadata");
  EXPECT_TRUE(logged("prompt refinement source type: metadata"));
  // The name chooses which of the refined prompts is applied, and the check looks at the negative.
  controller_->applyRefinedPrompt("negative");
  EXPECT_EQ(applied_->second, *r.refinedNegativePrompt);
  controller_->copyRefinedPrompt();
  ASSERT_EQ(clipboard_->copied.size(), 1u);
  EXPECT_EQ(clipboard_->copied[0],
            "Positive:\n" + *r.refinedPositivePrompt + "\n\nNegative:\n" + *r.refinedNegativePrompt);
  controller_->copyExtractionResult();
  // Parsing the copied text back must give the whole result, so the comparison does not depend on
  // indentation.
  EXPECT_EQ(parseJsonOrDiscarded(clipboard_->copied.back()), toJson(r));

  std::vector<std::string> blocklist;
  QObject::connect(controller_.get(), &ExtractionController::blocklistChanged,
                   [&](const std::vector<std::string>& list) { blocklist = list; });
  // The text is split at commas and line breaks, the parts are trimmed and empty ones dropped,
  // which leaves two tags from this input.
  controller_->setBlocklistFromText(" watermark,\nsignature ,, ");
  EXPECT_EQ(blocklist, (std::vector<std::string>{"watermark", "signature"}));
  // Trimmed and compared without regard to case, " Watermark " equals the "watermark" already
  // listed, so it is refused with a toast.
  controller_->addBlocklistTag(" Watermark ");
  EXPECT_EQ(toasts_.back(), "Blocklistに既に登録されています。");
  controller_->addBlocklistTag("text");
  // A new tag goes to the end of the list.
  EXPECT_EQ(blocklist.back(), "text");

  controller_->clearExtraction();
  // Clearing brings back the complete idle result, including the refinement fields filled above.
  EXPECT_EQ(controller_->state().result, idleExtractionResult());
  EXPECT_EQ(toasts_.back(), "抽出結果をクリアしました。");
}

}  // namespace
}  // namespace varnook::frontend
