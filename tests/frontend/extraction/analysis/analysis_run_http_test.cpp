// The analysis run end to end against the test ComfyUI server: metadata
// first, then the vision analysis with a tagger that returns tags, a
// captioner that returns a caption only, a job that never finishes, and the
// failures of each step; the live progress of the analysis job; a stop.

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <numeric>
#include <thread>

#include "base/io/file_io.h"
#include "core/bridge/command_bridge.h"
#include "core/bridge/command_executor.h"
#include "core/comfy_gateway/listener_progress_feed.h"
#include "frontend/extraction/exif_builder.h"
#include "frontend/extraction/extraction_run.h"
#include "frontend/extraction/png_builder.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "support/test_comfy_server.h"

namespace varnook::frontend {
namespace {

using namespace std::chrono_literals;
using testing::HistoryScript;
using testing::PromptOutcome;
using testing::SocketStep;
using testing::TestComfyServer;
namespace png = testing::png;
namespace fs = std::filesystem;

// Runs the whole analysis task against a scripted HTTP server and checks three things: the
// returned result, what reached the sink, and the requests the server recorded. A test first gives
// the server a node catalogue and its answers, adjusts the shared input, then starts the run,
// which looks up the catalogue, picks a node, uploads the image, submits a graph and polls the
// history. The catalogues are built from small node descriptions in the shape of ComfyUI's
// object_info. Timeouts run on a fake clock, while the socket and stop tests need the system clock
// because other threads act in real time.
Json node(Json required, std::vector<std::string> outputs, bool outputNode, std::string category = "image") {
  return Json{{"input", {{"required", std::move(required)}}},
              {"output", outputs},
              {"output_name", outputs},
              {"output_node", outputNode},
              {"category", category},
              {"display_name", ""},
              {"description", ""}};
}

// ShowText is marked as an output node, so a graph can end in it. Both catalogues share this one
// description, built during static initialisation from the function above.
const Json kShowText = node({{"text", Json::array({"STRING", {{"forceInput", true}}})}}, {"STRING"}, true, "utils");

// A tagger that shows its own tags, as the WD14 pack's node does.
Json taggerCatalogue() {
  // KSampler and CLIPVisionLoader are decoys: neither takes an image and returns a STRING. The
  // tagger is itself an output node, so its graph needs no ShowText behind it although the
  // catalogue offers one. Its model and threshold carry defaults, which leaves the image as the
  // input that must be linked.
  return Json{{"KSampler", node({{"seed", Json::array({"INT"})}}, {"LATENT"}, false, "sampling")},
              {"CLIPVisionLoader", node({{"clip_name", Json::array({Json::array({"a"})})}}, {"CLIP_VISION"}, false)},
              {"WD14Tagger|pysssss",
               node({{"image", Json::array({"IMAGE"})},
                     {"model", Json::array({Json::array({"wd-v1-4-moat-tagger-v2"}), {{"default", "wd-v1-4-moat-tagger-v2"}}})},
                     {"threshold", Json::array({"FLOAT", {{"default", 0.35}}})}},
                    {"STRING"}, true)},
              {"ShowText|pysssss", kShowText}};
}

// A captioner that only returns its text: ShowText shows it.
Json captionCatalogue() {
  // Florence2Run is no output node, so the graph needs a third node to show the text. Its outputs
  // put IMAGE in slot 0 and STRING in slot 1, which catches a link that takes the first slot
  // blindly. The task list has no default, so a choice has to be made from the listed values.
  return Json{{"Florence2Run", node({{"image", Json::array({"IMAGE"})},
                                     {"text_input", Json::array({"STRING", {{"default", ""}}})},
                                     {"task", Json::array({Json::array({"region_caption", "more_detailed_caption"})})}},
                                    {"IMAGE", "STRING"}, false)},
              {"ShowText|pysssss", kShowText}};
}

// Records what the run reports, in order of arrival. The mutex guards the progress list alone; the
// other lists are filled without it, so read them after the run has returned.
class Sink final : public AnalysisSink {
 public:
  void log(const std::string& line) override { lines.push_back(line); }
  void toast(const std::string& message, ToastTone tone) override { toasts.emplace_back(message, tone); }
  // Joins step and status into one string, such as "upload/started", so a test can compare the
  // whole course of a run with a plain list.
  void visionStep(const VisionDebugEvent& event) override { steps.push_back(event.step + "/" + visionStepStatusName(event.status)); }
  void jobProgress(const JobProgress& p) override {
    std::lock_guard lock(mutex);
    progress.push_back(p);
  }
  // Matches a complete line, not a part of one, so a changed prefix or suffix in the log makes the
  // check fail.
  bool logged(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }

  std::vector<std::string> lines;
  std::vector<std::pair<std::string, ToastTone>> toasts;
  std::vector<std::string> steps;
  // Public because a test must hold it while it reads the progress list.
  std::mutex mutex;
  std::vector<JobProgress> progress;
};

// Holds one server, one temporary folder and one command executor per test. The input starts out
// with an image without metadata and the address of this server; tests change just the fields they
// are about.
class AnalysisRun : public ::testing::Test {
 protected:
  AnalysisRun() {
    core::CommandContext context;
    // The executor is shared between the fixture and the client below, so the fixture can shut it
    // down while the client still exists.
    executor_ = std::make_shared<core::CommandExecutor>(core::CommandBridge(std::move(context)));
    core_ = std::make_shared<BridgeCoreClient>(executor_);
    // A PNG built from an empty chunk list has no text to extract, so an analysis that tries
    // metadata first goes on to ComfyUI. The mode is left at its default, and the first test
    // relies on that default trying both.
    plain_ = dir_.write("plain.png", png::file({}));
    input_.image = plain_;
    input_.apiUrl = server_.baseUrl();
    input_.style = PromptStyle::Tag;
    input_.fallbackModelType = ModelType::Sdxl;
  }
  // Shuts the executor down in the destructor body, before any member is destroyed, so the client,
  // the folder and the server are still there while it stops.
  ~AnalysisRun() override { executor_->shutdown(); }

  // The clock is a parameter because some tests need time to be simulated and others need it to be
  // real.
  ExtractionResult run(Clock& clock, AnalysisRunOptions options = {}) {
    return runAnalysisTask(*core_, clock, input_, sink_, options);
  }
  // Dereferences without a check, so use it for results of a vision analysis, which carry the raw
  // data. The reference lives no longer than the result passed in.
  const Json& raw(const ExtractionResult& r) { return *r.rawVisionResult; }

  // Declared first and therefore destroyed last, after the client and executor that talk to it.
  TestComfyServer server_;
  testing::TempDir dir_;
  std::filesystem::path plain_;
  std::shared_ptr<core::CommandExecutor> executor_;
  std::shared_ptr<BridgeCoreClient> core_;
  testing::FakeClock clock_;
  Sink sink_;
  AnalysisInput input_;
};

TEST_F(AnalysisRun, aTaggerThatReturnsTags) {
  server_.setObjectInfo(dumpJson(taggerCatalogue()));
  // One string holding four tags. Splitting at the commas gives a tag count of 4 further down,
  // while the count of texts stays 1.
  server_.setNodeOutput("WD14Tagger|pysssss", Json{{"tags", {"1girl, solo, long hair, smile"}}});
  const ExtractionResult r = run(clock_);

  ASSERT_EQ(r.status, ExtractionStatus::Success) << dumpJson(toJson(r), 2);
  EXPECT_EQ(r.source, "comfyui_ai");
  EXPECT_EQ(r.metadataSource, "comfyui_vision");
  EXPECT_EQ(r.visionNode, "WD14Tagger|pysssss");
  EXPECT_EQ(r.tags, (std::vector<std::string>{"1girl", "solo", "long hair", "smile"}));
  EXPECT_EQ(r.positivePrompt, "1girl, solo, long hair, smile");
  // The negative falls back to the model type's default.
  EXPECT_EQ(r.negativePrompt, defaultNegativePrompt(ModelType::Sdxl, PromptStyle::Tag));
  EXPECT_EQ(r.warnings, std::vector<std::string>{"Negative: Vision fallback（自動補完）"});
  // The stock classes beside the tagger are no candidates.
  EXPECT_EQ(r.visionNodeCandidates, (std::vector<std::string>{"WD14Tagger|pysssss"}));

  // The image went up under the generated name, and the two-node graph used it.
  const auto accepted = server_.acceptedPrompts();
  ASSERT_EQ(accepted.size(), 1u);
  // This id is used when no progress feed is given; with a feed, the job carries the feed's own id
  // instead, as the socket test checks.
  EXPECT_EQ(accepted[0].clientId, "varnook-vision");
  const std::string uploaded = raw(r)["uploadedName"];
  // The start and the end of the name are pinned, but not what stands between them. The original
  // file name is kept at the end.
  EXPECT_TRUE(uploaded.starts_with("Varnook_Vision_1800000000000_")) << uploaded;
  EXPECT_TRUE(uploaded.ends_with("plain.png")) << uploaded;
  // The server must hold the same bytes as the file on disk, so the image is uploaded unaltered.
  EXPECT_EQ(server_.uploadedFile(uploaded), png::file({}));
  // The graph kept in the raw result has to equal the submitted one, or the debug data would
  // describe a job that never ran.
  EXPECT_EQ(accepted[0].prompt, raw(r)["visionWorkflowJson"]);
  EXPECT_EQ(accepted[0].prompt["1"]["inputs"]["image"], uploaded);
  EXPECT_EQ(raw(r)["generatedVisionWorkflowNodes"], (Json{"1:LoadImage", "2:WD14Tagger|pysssss"}));

  EXPECT_EQ(raw(r)["promptId"], accepted[0].promptId);
  EXPECT_EQ(raw(r)["extractedTagCount"], 4);
  EXPECT_EQ(raw(r)["extractedTextCount"], 1);
  // The keys name the node and then the node with its output field: node 2 is the tagger, and
  // "tags" is the field it answered with.
  EXPECT_EQ(raw(r)["historyOutputKeys"], (Json{"2", "2.tags"}));
  EXPECT_EQ(raw(r)["rawText"], "1girl, solo, long hair, smile");
  EXPECT_EQ(raw(r)["negativeSource"], "vision_fallback");
  for (const char* key : {"workflowGenerated", "promptSubmitted", "resultFetched"}) EXPECT_EQ(raw(r)[key], true) << key;
  EXPECT_EQ(raw(r)["supportedVisionNodes"], (Json{"WD14Tagger|pysssss"}));
  // The stock classes beside it are neither used nor listed.
  EXPECT_EQ(raw(r)["ignoredVisionNodes"], Json::array());

  // The full order matters: the node is selected before the upload, and the graph is built after
  // it because it needs the uploaded name.
  EXPECT_EQ(sink_.steps, (std::vector<std::string>{"object_info/started", "object_info/success", "select/info",
                                                   "upload/started", "upload/success", "workflow/success",
                                                   "prompt/started", "prompt/success", "history/started",
                                                   "history/success", "extract/success"}));
  // The raw result must keep as many events as the sink received, here eleven.
  EXPECT_EQ(raw(r)["debugEvents"].size(), sink_.steps.size());
  for (const char* line : {"metadata analysis started", "metadata not found", "ComfyUI Vision解析開始",
                           "negative fallback applied: sdxl", "使用した解析ノード: WD14Tagger|pysssss",
                           "Vision workflow generated", "generated vision workflow node構成: 1:LoadImage / 2:WD14Tagger|pysssss",
                           "ComfyUI Vision解析成功", "生成されたtags: 1girl, solo, long hair, smile",
                           "extracted tag count: 4", "Vision final status: success", "guidance not shown"}) {
    EXPECT_TRUE(sink_.logged(line)) << line;
  }
  // Exactly one toast: finding no metadata on the way to the vision analysis is logged but must
  // not raise a toast of its own.
  ASSERT_EQ(sink_.toasts.size(), 1u);
  EXPECT_EQ(sink_.toasts[0], (std::pair<std::string, ToastTone>{"ComfyUI Vision解析を確認しました。", ToastTone::Success}));
}

TEST_F(AnalysisRun, aCaptionerThatReturnsOnlyACaption) {
  server_.setObjectInfo(dumpJson(captionCatalogue()));
  const std::string caption = "A lighthouse on a rocky cliff at dusk, waves breaking below.";
  // The output is set for ShowText, not for Florence2Run, because the text is read from the node
  // that shows it.
  server_.setNodeOutput("ShowText|pysssss", Json{{"text", {caption}}});
  // Skips the metadata step altogether, which the last check of this test confirms through the
  // absent log line.
  input_.mode = AnalysisMode::ComfyuiVision;
  const ExtractionResult r = run(clock_);

  ASSERT_EQ(r.status, ExtractionStatus::Success) << dumpJson(toJson(r), 2);
  EXPECT_EQ(r.caption, caption);
  // A sentence with a comma reads as a list: it is both the caption and its pieces.
  EXPECT_EQ(r.positivePrompt, "A lighthouse on a rocky cliff at dusk, waves breaking below.");
  const Json prompt = server_.acceptedPrompts().at(0).prompt;
  // The image links to slot 0 of node 1, the loader. The text input takes its default, the empty
  // string, and the task takes the first listed choice although a more detailed one follows.
  EXPECT_EQ(prompt["2"]["inputs"], (Json{{"image", {"1", 0}}, {"text_input", ""}, {"task", "region_caption"}}));
  EXPECT_EQ(prompt["3"]["class_type"], "ShowText|pysssss");
  // The link names slot 1, where Florence2Run puts its STRING; slot 0 would feed an image into a
  // text input.
  EXPECT_EQ(prompt["3"]["inputs"]["text"], (Json{"2", 1}));
  EXPECT_FALSE(sink_.logged("metadata analysis started"));
}

TEST_F(AnalysisRun, aJobThatNeverFinishesTimesOutAtItsLimit) {
  server_.setObjectInfo(dumpJson(taggerCatalogue()));
  HistoryScript never;
  // Far more pending polls than the limit allows, so the job stays unfinished for the whole run.
  never.pendingPolls = 1'000'000;
  server_.setDefaultHistory(never);
  AnalysisRunOptions options;
  options.pollLimit = 5s;
  const ExtractionResult r = run(clock_, options);

  EXPECT_EQ(r.status, ExtractionStatus::Failed);
  // The warning is worded for the user and names likely causes, while the failure message in the
  // raw result names the request that timed out. Both are pinned because they are separate texts.
  EXPECT_EQ(r.warnings, std::vector<std::string>{
                            "Vision解析がタイムアウトしました。ComfyUI側で処理中またはnodeが停止している可能性があります。"});
  EXPECT_EQ(raw(r)["failureStep"], "history");
  EXPECT_EQ(raw(r)["failureMessage"], "ComfyUI Vision解析の/history取得がタイムアウトしました。");
  // Five polls within a limit of five seconds: the default interval is one second on the given
  // clock, and no poll is made once the limit is reached.
  EXPECT_EQ(server_.historyPolls(server_.acceptedPrompts().at(0).promptId), 5);
  EXPECT_EQ(sink_.steps.back(), "history/failed");
  EXPECT_EQ(sink_.toasts.back().first, "Prompt解析に失敗しました。");
  EXPECT_TRUE(sink_.logged("ComfyUI Vision解析失敗"));
}

TEST_F(AnalysisRun, eachStepFailsWithItsOwnDiagnosis) {
  // One row per broken step. The warning is compared by its start, because the rest may carry
  // details of the failure.
  struct Case {
    const char* name;
    std::function<void(TestComfyServer&, Json&)> breakIt;
    const char* step;
    const char* warningStart;
  };
  const std::vector<Case> cases = {
      {"upload refused",
       [](TestComfyServer& s, Json&) { s.overrideAnswer("/upload/image", {500, "disk full", "text/plain"}); },
       "upload", "/upload/image に失敗しました。"},
      {"prompt rejected",
       [](TestComfyServer& s, Json&) { s.queuePromptOutcome(PromptOutcome::reject(400, R"({"error": "bad"})")); },
       "prompt", "対応nodeはありますが /prompt validation failed の可能性があります。"},
      {"history broken",
       [](TestComfyServer& s, Json&) {
         // The prompt gets a fixed id so that the history path for it can be overridden before the
         // job exists.
         s.queuePromptOutcome(PromptOutcome::accept("broken-history"));
         s.overrideAnswer("/history/broken-history", {503, "busy", "text/plain"});
       },
       "history",
       "/historyからVision解析結果を取得できませんでした"},
      {"job failed in ComfyUI",
       [](TestComfyServer& s, Json&) {
         // Here the history request itself succeeds and reports a job that ended in an error. The
         // warning starts like the one for a broken request, so this row also pins the cause that
         // follows the colon.
         s.setDefaultHistory(HistoryScript::finished(Json::object(), 0, false, "error"));
       },
       "history", "/historyからVision解析結果を取得できませんでした: ComfyUIでの生成に失敗しました"},
  };
  for (const Case& c : cases) {
    // A new server per row keeps queued outcomes and overridden answers from leaking into the next
    // one.
    TestComfyServer server;
    Json catalogue = taggerCatalogue();
    // Must come before the catalogue is handed to the server, since a row may alter the catalogue
    // as well.
    c.breakIt(server, catalogue);
    server.setObjectInfo(dumpJson(catalogue));
    input_.apiUrl = server.baseUrl();
    input_.mode = AnalysisMode::ComfyuiVision;
    const ExtractionResult r = run(clock_);
    EXPECT_EQ(r.status, ExtractionStatus::Failed) << c.name;
    EXPECT_EQ(raw(r)["failureStep"], c.step) << c.name;
    ASSERT_EQ(r.warnings.size(), 1u) << c.name;
    EXPECT_TRUE(r.warnings[0].starts_with(c.warningStart)) << c.name << ": " << r.warnings[0];
    // The node was chosen before any of these steps, so a failed result still names it.
    EXPECT_EQ(r.visionNode, "WD14Tagger|pysssss") << c.name;
  }
}

// Each mode and what the image carries decide whether ComfyUI is asked at all.
TEST_F(AnalysisRun, modesMetadataAndTheUnreachableServer) {
  const auto a1111 = dir_.write("a.png", png::file({png::tEXt("parameters", "a cat\nSteps: 20, Seed: 7")}));
  // Four bytes under a .jpg name that yield no metadata. The length is passed explicitly, so the
  // string does not depend on a terminator.
  const auto jpeg = dir_.write("photo.jpg", std::string("\xFF\xD8\xFF\xD9", 4));

  input_.image = a1111;
  ExtractionResult r = run(clock_);
  EXPECT_EQ(r.status, ExtractionStatus::Success);
  EXPECT_EQ(r.metadataSource, "a1111_parameters");
  // Not even the catalogue is requested when the metadata already answers the question.
  EXPECT_EQ(server_.requestCount(), 0u);
  EXPECT_EQ(sink_.toasts.back().first, "Prompt抽出を完了しました。");
  EXPECT_TRUE(sink_.logged("a1111 parameters found"));

  input_.image = jpeg;
  input_.mode = AnalysisMode::Metadata;
  r = run(clock_);
  // Finding nothing in metadata mode is "none" with a warning toast, not a failure, and the toast
  // points to the modes that would ask ComfyUI.
  EXPECT_EQ(r.status, ExtractionStatus::None);
  EXPECT_EQ(sink_.toasts.back(), (std::pair<std::string, ToastTone>{
                                     "メタデータなし: AutoまたはComfyUI Visionを選ぶと画像解析ノードを確認できます。",
                                     ToastTone::Warning}));
  EXPECT_EQ(server_.requestCount(), 0u);

  input_.mode = AnalysisMode::Auto;
  // Leaves the fixture's server for a port where nothing is expected to listen. The image is still
  // the JPEG without metadata, so Auto has to go on to ComfyUI.
  input_.apiUrl = "http://127.0.0.1:1";
  r = run(clock_);
  EXPECT_EQ(r.status, ExtractionStatus::Failed);
  EXPECT_EQ(r.metadataSource, "comfyui_vision");
  ASSERT_EQ(r.warnings.size(), 1u);
  // The text of a connection error is not pinned, just that there is one and that the log repeats
  // it word for word.
  EXPECT_FALSE(r.warnings[0].empty());
  EXPECT_TRUE(sink_.logged("failed reason if failed: " + r.warnings[0]));
  EXPECT_EQ(sink_.toasts.back().first, "Prompt解析に失敗しました。");
}

// A metadata analysis of a large photo reads its segment heads and text only.
TEST_F(AnalysisRun, aMetadataAnalysisOfALargeJpegReadsLittleOfIt) {
  // The scan is 10 MiB of filler without a 0xFF byte, so nothing in it can be taken for a JPEG
  // marker.
  const std::string scan(10u * 1024u * 1024u, '\x5A');
  input_.image = dir_.write("large.jpg", testing::exif::jpeg({testing::exif::comment("a cat\nSteps: 20, Seed: 7")}, scan));
  input_.mode = AnalysisMode::Metadata;
  MetadataReadStats stats;
  AnalysisRunOptions options;
  // The run writes through this pointer, so the counter has to outlive it.
  options.metadataStats = &stats;
  const ExtractionResult r = run(clock_, options);
  EXPECT_EQ(r.positivePrompt, "a cat");
  // Shows that the counter was filled at all; otherwise a count of zero would pass the upper
  // bound. That bound, 256 KiB, is one fortieth of the scan.
  EXPECT_GT(stats.bytesRead, 0u);
  EXPECT_LT(stats.bytesRead, 256u * 1024u);
}

// Without a node it can run, the analysis uploads nothing, says what it
// found and why it is not used, and which packs to install and how.
TEST_F(AnalysisRun, withoutAUsableNodeNothingIsUploaded) {
  struct Case {
    // A std::string rather than a char pointer, because the loop compares it with a literal by
    // value.
    std::string name;
    Json catalogue;
    const char* reason;
    const char* firstWarningStart;
  };
  // The rows cover three reasons: nothing that turns an image into text, a known kind of node that
  // cannot be used, and a node that returns text from an image but is not known. The vector is not
  // const because one more row may be added below.
  std::vector<Case> cases = {
      {"encoders only",
       Json{{"CLIPVisionLoader", node({{"clip_name", Json::array({"STRING"})}}, {"CLIP_VISION"}, false)},
            {"IPAdapterApply", node({{"image", Json::array({"IMAGE"})}}, {"MODEL"}, false)}},
       "no_caption_or_tagger_node", "対応Vision解析ノード未導入"},
      {"a loader only",
       Json{{"BLIP Model Loader", node({{"blip_model", Json::array({Json::array({"base"})})}}, {"BLIP_MODEL"}, false)}},
       "no_usable_caption_or_tagger_node", "caption / tagger系のノードはありますが"},
      {"a tagger without an image input",
       [] {
         // Starts from the working catalogue and removes the tagger's image input, so there is
         // nowhere to link the uploaded image.
         Json c = taggerCatalogue();
         c["WD14Tagger|pysssss"]["input"]["required"].erase("image");
         return c;
       }(),
       "no_usable_caption_or_tagger_node", "caption / tagger系のノードはありますが"},
      {"an unknown captioner",
       Json{{"ImageCaptioner", node({{"image", Json::array({"IMAGE"})}}, {"STRING"}, true)}},
       "unknown_caption_or_tagger_node", "画像からテキストを返すノードはありますが"},
  };
  const fs::path stock = fs::path(VARNOOK_SHARED_DIR) / "comfy_real_answers" / "object_info.json";
  // The stock catalogue joins the rows if its file can be read; otherwise the rows above run
  // without it.
  if (const auto bytes = io::readWholeFile(stock)) {
    cases.push_back({"stock ComfyUI", parseJsonOrDiscarded(*bytes), "no_caption_or_tagger_node", "対応Vision解析ノード未導入"});
  }
  for (const Case& c : cases) {
    TestComfyServer server;
    server.setObjectInfo(dumpJson(c.catalogue));
    input_.apiUrl = server.baseUrl();
    const ExtractionResult r = run(clock_);
    EXPECT_EQ(r.status, ExtractionStatus::UnsupportedNode) << c.name;
    EXPECT_EQ(raw(r)["unsupportedReason"], c.reason) << c.name;
    // The selection has to fail before anything is sent, so neither an image nor a job is left
    // behind in ComfyUI.
    EXPECT_TRUE(server.requestsTo("/upload/image").empty()) << c.name;
    EXPECT_TRUE(server.acceptedPrompts().empty()) << c.name;
    ASSERT_FALSE(r.warnings.empty()) << c.name;
    EXPECT_TRUE(r.warnings.front().starts_with(c.firstWarningStart)) << c.name << ": " << r.warnings.front();
    // Which packs, and how: the set-up guide, and a clone per pack.
    const std::string all = std::accumulate(r.warnings.begin(), r.warnings.end(), std::string(),
                                            [](std::string a, const std::string& b) { return a + b + "\n"; });
    // Searched in the joined text, so it does not matter which of the warnings carries the guide
    // or the clone command.
    EXPECT_NE(all.find("セットアップガイド「対応Vision解析ノード未導入」"), std::string::npos) << c.name;
    EXPECT_NE(all.find("WD14 Tagger: git clone https://github.com/pythongosssss/ComfyUI-WD14-Tagger.git"),
              std::string::npos)
        << c.name;
    // Internal words must not reach the user. The search is case-sensitive, so a class name such
    // as IPAdapterApply does not count as a hit.
    for (const char* jargon : {"MVP", "adapter"}) EXPECT_EQ(all.find(jargon), std::string::npos) << c.name;
    if (c.name == "stock ComfyUI") {
      EXPECT_EQ(r.visionNodeCandidates, std::vector<std::string>{});
    }
  }
  // The sink collects the lines of all rows, so this shows that the guidance was logged at least
  // once, not once per row.
  EXPECT_TRUE(sink_.logged("guidance shown"));
  EXPECT_TRUE(sink_.logged("Vision setup: compatible node not found"));
  for (const std::string& line : sink_.lines) EXPECT_EQ(line.find("adapter"), std::string::npos) << line;
}

// With the progress socket the job's progress is reported, the job carries
// the socket's client id, and /history is read at once when the job ends.
TEST_F(AnalysisRun, theAnalysisJobIsFollowedOnTheProgressSocket) {
  server_.setObjectInfo(dumpJson(taggerCatalogue()));
  server_.setNodeOutput("WD14Tagger|pysssss", Json{{"tags", {"1girl"}}});
  // One pending answer, then the finished job: the first poll finds nothing and the second finds
  // the result.
  HistoryScript oncePending = HistoryScript::finished(Json::object(), 1);
  server_.setDefaultHistory(oncePending);
  // The end of the job is held back until the history has been polled once. The run is then
  // already waiting for its next poll, and the success message is what has to wake it.
  server_.scriptSocket({SocketStep::message("execution_start", Json{{"prompt_id", "{prompt_id}"}}),
                        SocketStep::message("executing", Json{{"node", "2"}, {"prompt_id", "{prompt_id}"}}),
                        SocketStep::afterHistoryPolls(1),
                        SocketStep::message("execution_success", Json{{"prompt_id", "{prompt_id}"}})});
  core::ProgressListener::Options listener;
  listener.clientId = "varnook-comfyui-link-vision-test";
  listener.firstRetry = 50ms;
  listener.connectWait = 500ms;
  listener.handshakeLimit = 500ms;
  // The options keep a plain pointer to the feed, so it must outlive the run.
  core::ListenerProgressFeed feed(listener);
  AnalysisRunOptions options;
  options.progress = &feed;
  // An interval the test could never sit out, and a shorter limit.
  options.pollInterval = 60s;
  // The second poll would come after 60 s, past the limit of 30 s. Polling alone would therefore
  // time out, and a success proves that the socket message triggered the read.
  options.pollLimit = 30s;
  auto clock = systemClock();
  const ExtractionResult r = run(*clock, options);

  ASSERT_EQ(r.status, ExtractionStatus::Success) << dumpJson(toJson(r), 2);
  EXPECT_EQ(server_.acceptedPrompts().at(0).clientId, "varnook-comfyui-link-vision-test");
  // The feed is still alive here, so the progress list is read under the lock. Being declared
  // last, the lock is released before the feed is destroyed.
  std::lock_guard lock(sink_.mutex);
  ASSERT_FALSE(sink_.progress.empty());
  EXPECT_EQ(sink_.progress.back().phase, JobPhase::Done);
  EXPECT_EQ(sink_.progress.back().fraction, 1.0);
}

// A stop ends the wait at once; the job leaves ComfyUI.
TEST_F(AnalysisRun, aStopEndsTheAnalysisAndStopsItsJob) {
  server_.setObjectInfo(dumpJson(taggerCatalogue()));
  HistoryScript never;
  never.pendingPolls = 1'000'000;
  server_.setDefaultHistory(never);
  StopSignal stop;
  AnalysisRunOptions options;
  options.stop = &stop;
  // A short interval so that the two polls the stopper waits for come quickly.
  options.pollInterval = 20ms;
  // Waits until the job's history has been requested twice, so that the stop falls into the wait
  // and not into an earlier step. Before a prompt is accepted it looks up the path ending in "-".
  // The loop gives up after 500 rounds of 10 ms, about five seconds, and stops the run anyway.
  std::thread stopper([&] {
    for (int i = 0; i < 500 && server_.requestsTo("/history/" + (server_.acceptedPrompts().empty()
                                                                      ? std::string("-")
                                                                      : server_.acceptedPrompts()[0].promptId))
                                       .size() < 2;
         ++i) {
      std::this_thread::sleep_for(10ms);
    }
    stop.requestStop();
  });
  auto clock = systemClock();
  const ExtractionResult r = run(*clock, options);
  // Joined before the first check: the thread uses locals by reference, and destroying it unjoined
  // would end the program.
  stopper.join();

  EXPECT_EQ(r.status, ExtractionStatus::Failed);
  EXPECT_EQ(raw(r)["failureMessage"], "Vision解析を中止しました。");
  // Either request counts, since ComfyUI interrupts a running job through one and removes a
  // waiting job through the other.
  const bool stoppedInComfy = !server_.requestsTo("/interrupt").empty() || !server_.requestsTo("/queue").empty();
  EXPECT_TRUE(stoppedInComfy);
}

}  // namespace
}  // namespace varnook::frontend
