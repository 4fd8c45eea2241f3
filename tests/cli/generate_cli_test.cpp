// varnook-cli generate / compare / history against the test ComfyUI server:
// the application's own run, records written to generation_history.json and
// read back.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include <QImage>

#include "base/json.h"
#include "support/picture_bytes.h"
#include "support/cli_runner.h"
#include "support/picture_bytes.h"
#include "support/temp_dir.h"
#include "support/test_comfy_server.h"

namespace varnook {
namespace {

using testing::HistoryScript;
using testing::ViewImage;

// A catalogue with every node the standard templates need and one checkpoint.
std::string catalogue() {
  Json info = Json::object();
  for (const char* node : {"CLIPTextEncode", "EmptyLatentImage", "KSampler", "VAEDecode", "SaveImage", "LoraLoader",
                           "LoadImage", "ImageScale", "VAEEncode"}) {
    info[node] = Json{{"input", {{"required", Json::object()}}}};
  }
  info["CheckpointLoaderSimple"] = Json{{"input", {{"required", {{"ckpt_name", {{"sdxl_base.safetensors"}}}}}}}};
  return dumpJson(info);
}

// Gives each test its own server, configuration home and output folder. The constructor scripts a
// server on which a prompt finishes with one image, and tests that need another course replace
// that script before they run.
class GenerateCli : public ::testing::Test {
 protected:
  GenerateCli() {
    server_.setObjectInfo(catalogue());
    // The eight-byte PNG signature followed by plain text; this is not a decodable picture.
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
    // The name, subfolder and type here must match those in the history below, because the run
    // takes the image's location from the history and then fetches it.
    server_.addViewImage(ViewImage{"out_00001_.png", "", "output", png});
    server_.setDefaultHistory(
        HistoryScript::finished(Json{{"9", testing::imageOutputs({ViewImage{"out_00001_.png", "", "output", png}})}}));
  }

  // Builds a complete request for count images with seed 42. The short poll interval keeps the
  // tests quick.
  Json input(int count) const {
    return Json{{"apiUrl", server_.baseUrl()},
                {"positivePrompt", "a red bicycle"},
                {"negativePrompt", "blurry"},
                {"workflow", {{"generate_count", count}, {"seed", 42}}},
                {"modelLibrary", {{"selected_checkpoint", "sdxl_base.safetensors"}}},
                {"outputFolder", out_.path().string()},
                {"pollIntervalMs", 10}};
  }

  testing::CliRun run(const std::vector<std::string>& args, const Json& stdinJson = Json()) const {
    // A null value means no input at all; without this check it would be sent as the text null.
    return testing::runCli(args, stdinJson.is_null() ? std::string() : dumpJson(stdinJson), env_);
  }

  testing::TestComfyServer server_;
  testing::TempDir home_;
  testing::TempDir out_;
  // Must stay declared after home_, since members are initialised in declaration order and this
  // one reads home_'s path.
  std::vector<std::string> env_{"XDG_CONFIG_HOME=" + home_.path().string()};
};

TEST_F(GenerateCli, generatesSavesAndRecordsThenFindsTheRecord) {
  const auto generated = run({"generate", "-"}, input(2));
  ASSERT_EQ(generated.exitCode, 0) << generated.err << generated.out;
  const Json result = Json::parse(generated.out);
  EXPECT_EQ(result["status"], "submitted");
  // A generate_count of 2 gives two entries, each with its own prompt and record.
  ASSERT_EQ(result["entries"].size(), 2u);
  // Image data is shown as its length, not the bytes.
  EXPECT_TRUE(result["entries"][0]["image"]["dataUrl"].is_number());
  EXPECT_EQ(result["entries"][0]["image"]["save"]["status"], "saved");
  ASSERT_EQ(result["records"].size(), 2u);
  // The given seed is used for both images and is not advanced between them.
  EXPECT_EQ(result["usedSeeds"], Json({42, 42}));
  EXPECT_FALSE(result["log"].empty());
  EXPECT_EQ(result["log"].back()["message"], "multi generate completed");

  const auto listed = run({"history", "list"});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  const Json list = Json::parse(listed.out);
  EXPECT_EQ(list["storage"], "app_data_json");
  ASSERT_EQ(list["records"].size(), 2u);
  EXPECT_TRUE(std::filesystem::exists(list["path"].get<std::string>()));
  // Newest first, as the application writes them: the second prompt's record leads.
  ASSERT_NE(result["entries"][0]["promptId"], result["entries"][1]["promptId"]);
  // The entries are in the order of generation and the stored records in reverse, so record 0
  // belongs to entry 1.
  EXPECT_EQ(list["records"][0]["promptId"], result["entries"][1]["promptId"]);
  EXPECT_EQ(list["records"][1]["promptId"], result["entries"][0]["promptId"]);

  // The path printed by generate is used as the search key, which proves that the stored record
  // carries the same spelling.
  const std::string savedPath = result["entries"][0]["image"]["save"]["fullPath"];
  const auto found = run({"history", "find", savedPath});
  ASSERT_EQ(found.exitCode, 0) << found.err;
  EXPECT_EQ(Json::parse(found.out)["outputPath"], savedPath);
  // A file without a record is answered with JSON null.
  const auto missing = run({"history", "find", "never_made.png"});
  EXPECT_TRUE(Json::parse(missing.out).is_null());
}

// The positive text of each submitted graph (the CLIPTextEncode feeding the
// sampler's positive input).
std::vector<std::string> positiveTexts(const testing::TestComfyServer& server) {
  std::vector<std::string> texts;
  for (const auto& accepted : server.acceptedPrompts()) {
    for (const auto& [id, node] : accepted.prompt.items()) {
      if (node.value("class_type", "") != "KSampler") continue;
      const std::string source = node["inputs"]["positive"][0].get<std::string>();
      texts.push_back(accepted.prompt[source]["inputs"]["text"].get<std::string>());
    }
  }
  return texts;
}

// A LoRA the model catalogue knows starts its add-on from the trigger words
// its information file gives, as in the window; unknown, from its name.
TEST_F(GenerateCli, aCataloguedLorasTriggerWordsStartItsAddon) {
  testing::TempDir models;
  const std::string header = R"({"__metadata__": {}})";
  std::string lora;
  for (int i = 0; i < 8; ++i) lora += static_cast<char>((header.size() >> (8 * i)) & 0xff);
  models.write("ComfyUI/models/loras/style/neon.safetensors", lora + header);
  models.write("ComfyUI/models/loras/style/neon.civitai.info",
               R"({"id": 9, "modelId": 8, "name": "v3", "trainedWords": ["glowing neon sign"]})");
  const auto saved = run({"config", "save", "-"}, Json{{"detected_paths", {{"comfyui_root", (models / "ComfyUI").string()}}}});
  ASSERT_EQ(saved.exitCode, 0) << saved.err;
  Json request = input(1);
  request["modelLibrary"]["character_lora"] = Json{{"enabled", true}, {"selected", "style/neon.safetensors"}};

  // Before a scan there is no catalogue file, and a run does not make one.
  auto generated = run({"generate", "-"}, request);
  ASSERT_EQ(generated.exitCode, 0) << generated.err << generated.out;
  EXPECT_FALSE(std::filesystem::exists(home_.path() / "com.varnook.comfyui-link/models.sqlite3"));
  ASSERT_EQ(positiveTexts(server_).size(), 1u);
  EXPECT_EQ(positiveTexts(server_)[0].find("glowing neon sign"), std::string::npos) << positiveTexts(server_)[0];

  const auto scanned = run({"models", "scan"});
  ASSERT_EQ(scanned.exitCode, 0) << scanned.err;
  generated = run({"generate", "-"}, request);
  ASSERT_EQ(generated.exitCode, 0) << generated.err << generated.out;
  ASSERT_EQ(positiveTexts(server_).size(), 2u);
  EXPECT_NE(positiveTexts(server_)[1].find("glowing neon sign"), std::string::npos) << positiveTexts(server_)[1];
}

// Wildcards from the input's folder, else from the application's default
// folder; the stored records keep template and expansion; a broken template
// is refused with its position before anything is sent.
TEST_F(GenerateCli, wildcardPromptsAreExpandedAndRecordedWithTheirTemplate) {
  testing::TempDir wildcards;
  wildcards.write("animal.txt", "# animals\nfox\n");
  Json request = input(2);
  request["positivePrompt"] = "a __animal__";
  request["addons"] = false;
  request["wildcardFolder"] = wildcards.path().string();
  const auto generated = run({"generate", "-"}, request);
  ASSERT_EQ(generated.exitCode, 0) << generated.err << generated.out;
  const Json result = Json::parse(generated.out);
  ASSERT_EQ(result["records"].size(), 2u);
  for (const Json& record : result["records"]) {
    EXPECT_EQ(record["positivePrompt"], "a fox");
    EXPECT_EQ(record["positivePromptTemplate"], "a __animal__");
    EXPECT_FALSE(record.contains("negativePromptTemplate"));
  }
  EXPECT_EQ(positiveTexts(server_), (std::vector<std::string>{"a fox", "a fox"}));
  const Json stored = Json::parse(run({"history", "list"}).out);
  ASSERT_EQ(stored["records"].size(), 2u);
  EXPECT_EQ(stored["records"][0]["positivePromptTemplate"], "a __animal__");

  // No folder in the input: "wildcards" in the application's folder.
  home_.write("com.varnook.comfyui-link/wildcards/animal.txt", "owl\n");
  request.erase("wildcardFolder");
  request["workflow"]["generate_count"] = 1;
  const auto byDefault = run({"generate", "-"}, request);
  ASSERT_EQ(byDefault.exitCode, 0) << byDefault.err << byDefault.out;
  EXPECT_EQ(Json::parse(byDefault.out)["records"][0]["positivePrompt"], "a owl");

  for (const char* broken : {"a __missing__", "a {red|blue"}) {
    SCOPED_TRACE(broken);
    request["positivePrompt"] = broken;
    const auto refused = run({"generate", "-"}, request);
    EXPECT_EQ(refused.exitCode, 1) << refused.out;
    const Json out = Json::parse(refused.out);
    EXPECT_EQ(out["status"], "error");
    EXPECT_EQ(out["errorText"].get<std::string>().rfind("送信できません: ポジティブプロンプト: 位置 3: ", 0), 0u)
        << out["errorText"];
    EXPECT_TRUE(out["records"].empty());
  }
  EXPECT_EQ(server_.acceptedPrompts().size(), 3u);
}

// A prompt list file: one queue of its lines' items, each recorded and kept
// in generation_history.json; a bad line refuses the run and sends nothing.
TEST_F(GenerateCli, aPromptListRunsItsLinesAsOneQueue) {
  testing::TempDir dir;
  Json request = input(1);
  request["addons"] = false;
  request["promptList"] =
      dir.write("list.txt", "# two lines\na fox\n{\"prompt\": \"a cat\", \"seed\": 9, \"count\": 2}\n").string();
  const auto generated = run({"generate", "-"}, request);
  ASSERT_EQ(generated.exitCode, 0) << generated.err << generated.out;
  const Json result = Json::parse(generated.out);
  EXPECT_EQ(result["status"], "submitted");
  EXPECT_EQ(result["usedSeeds"], (Json{42, 9, 9}));
  ASSERT_EQ(result["records"].size(), 3u);
  EXPECT_EQ(positiveTexts(server_), (std::vector<std::string>{"a fox", "a cat", "a cat"}));
  EXPECT_EQ(Json::parse(run({"history", "list"}).out)["records"].size(), 3u);

  request["promptList"] = dir.write("bad.txt", "a fox\n{\"prompt\": \"a cat\", \"steps\": 0}\n").string();
  const auto refused = run({"generate", "-"}, request);
  EXPECT_EQ(refused.exitCode, 1) << refused.out;
  const Json out = Json::parse(refused.out);
  EXPECT_EQ(out["status"], "error");
  EXPECT_NE(out["errorText"].get<std::string>().find("2 行目"), std::string::npos) << out["errorText"];
  EXPECT_EQ(server_.acceptedPrompts().size(), 3u);
}

// initImage: the picture is uploaded and loaded by the img2img graph, and
// the record keeps it; a file that is no picture is refused before anything
// is sent.
TEST_F(GenerateCli, img2imgUploadsTheInitImageAndRecordsIt) {
  testing::TempDir dir;
  Json request = input(1);
  request["workflow"]["template_id"] = "img2img";
  request["workflow"]["img2img_denoise"] = 0.4;
  request["initImage"] = dir.write("start.png", testing::solidPngBytes(64, 48, QColor(20, 120, 200))).string();
  const auto generated = run({"generate", "-"}, request);
  ASSERT_EQ(generated.exitCode, 0) << generated.err << generated.out;
  const Json result = Json::parse(generated.out);
  ASSERT_EQ(server_.requestsTo("/upload/image").size(), 1u);
  const auto accepted = server_.acceptedPrompts();
  ASSERT_EQ(accepted.size(), 1u);
  std::string loaded;
  double denoise = 0;
  for (const auto& [id, node] : accepted[0].prompt.items()) {
    if (node["class_type"] == "LoadImage") loaded = node["inputs"]["image"];
    if (node["class_type"] == "KSampler") denoise = node["inputs"]["denoise"];
  }
  EXPECT_TRUE(server_.uploadedFile(loaded)) << loaded;
  EXPECT_DOUBLE_EQ(denoise, 0.4);
  ASSERT_EQ(result["records"].size(), 1u);
  EXPECT_EQ(result["records"][0]["initImagePath"], request["initImage"]);
  EXPECT_EQ(result["records"][0]["initImageSha256"].get<std::string>().size(), 64u);
  EXPECT_EQ(result["records"][0]["imageSettings"]["img2img_denoise"], 0.4);

  request["initImage"] = dir.write("notes.png", "plain text").string();
  const auto refused = run({"generate", "-"}, request);
  EXPECT_EQ(refused.exitCode, 1) << refused.out;
  EXPECT_NE(Json::parse(refused.out)["errorText"].get<std::string>().find("PNG / JPEG / WebP"), std::string::npos);
  EXPECT_EQ(server_.requestsTo("/upload/image").size(), 1u);
  EXPECT_EQ(server_.acceptedPrompts().size(), 1u);
}

// The list's lines get the add-ons of the mode, as the typed prompt does, and
// each line is validated before anything is sent: a line naming a checkpoint
// ComfyUI does not have refuses the run, naming the line. The typed prompt is
// not sent, so an empty one stands in nobody's way.
TEST_F(GenerateCli, aPromptListsLinesGetTheAddonsAndAreEachValidated) {
  testing::TempDir dir;
  Json request = input(1);
  request["positivePrompt"] = "";
  request["generationMode"] = "pony";
  request["promptList"] = dir.write("list.txt", "a fox, score_9\n").string();
  const auto generated = run({"generate", "-"}, request);
  ASSERT_EQ(generated.exitCode, 0) << generated.err << generated.out;
  EXPECT_EQ(positiveTexts(server_), (std::vector<std::string>{"a fox, score_9, score_8_up, score_7_up, source_anime"}));

  request["promptList"] =
      dir.write("other.txt", "a fox\n{\"prompt\": \"a cat\", \"checkpoint\": \"elsewhere.safetensors\"}\n").string();
  const auto refused = run({"generate", "-"}, request);
  EXPECT_EQ(refused.exitCode, 1) << refused.out;
  EXPECT_EQ(Json::parse(refused.out)["errorText"],
            "送信できません: 2 行目: CheckpointがComfyUI候補に存在しません: elsewhere.safetensors");
  EXPECT_EQ(server_.acceptedPrompts().size(), 1u);
}

TEST_F(GenerateCli, aRefusedConnectionIsAnErrorWithTheBlocker) {
  Json in = input(1);
  in["apiUrl"] = "ftp://nowhere";
  const auto generated = run({"generate", "-"}, in);
  // The failure is still reported as a full JSON result on standard output, not as a usage error.
  EXPECT_EQ(generated.exitCode, 1);
  const Json result = Json::parse(generated.out);
  EXPECT_EQ(result["status"], "error");
  EXPECT_EQ(result["errorText"], "ComfyUI API URLが正しくありません。");
  // The address is refused before a prompt is posted.
  EXPECT_EQ(server_.requestsTo("/prompt").size(), 0u);
}

// A running job stopped with `varnook-cli stop` from another shell: the
// generate run says "stopped" with its own exit code; nothing is failed.
TEST_F(GenerateCli, aJobStoppedWithTheStopCommandEndsTheRunStopped) {
  server_.queuePromptOutcome(testing::PromptOutcome::accept("job-stop"));
  // The job has to stay unfinished until this script is replaced further down; otherwise the run
  // could end before the stop command is sent.
  server_.scriptHistory("job-stop", HistoryScript{1000000, Json::object()});
  server_.setQueue({"job-stop"}, {});
  // The run blocks until its job ends, so it needs a thread of its own. With a deferred launch it
  // would not start before get(), and the wait below would run out.
  auto generating = std::async(std::launch::async, [this] { return run({"generate", "-"}, input(1)); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The stop must not be sent before the server has accepted the prompt. The deadline keeps a run
  // that never posts from hanging the test here.
  while (server_.acceptedPrompts().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(server_.acceptedPrompts().size(), 1u);
  const auto stop = run({"stop", server_.baseUrl(), "job-stop"});
  ASSERT_EQ(stop.exitCode, 0) << stop.out << stop.err;
  EXPECT_EQ(Json::parse(stop.out)["interrupted"], true);
  // What ComfyUI's /history then says of the job.
  HistoryScript interrupted = HistoryScript::finished(Json::object(), 0, false, "error");
  // The entry has an error status, so it is the execution_interrupted message that tells a stop
  // from a failed job.
  interrupted.entry["status"]["messages"] = Json::array(
      {Json::array({"execution_interrupted", {{"prompt_id", "job-stop"}, {"node_id", "3"}, {"node_type", "KSampler"}}})});
  // Replaced only after the stop command has returned; the generate run, still polling, then finds
  // the interrupted entry.
  server_.scriptHistory("job-stop", interrupted);

  const auto generated = generating.get();
  // Exit code 3 sets a stopped run apart from a failed one (1) and a usage error (2).
  EXPECT_EQ(generated.exitCode, 3) << generated.out << generated.err;
  const Json result = Json::parse(generated.out);
  EXPECT_EQ(result["status"], "stopped");
  EXPECT_EQ(result["errorText"], "ComfyUIで生成が中断されました。");
  EXPECT_TRUE(result["records"].empty());
  // The whole log is checked, because a stop must not be reported as a failure along the way
  // either.
  for (const Json& line : result["log"]) {
    EXPECT_NE(line["tone"], "error") << line.dump();
    EXPECT_NE(line["message"], "item failed");
  }
  EXPECT_EQ(result["log"].back()["message"], "generation interrupted in ComfyUI");
  // The help names the exit code.
  EXPECT_NE(run({"--help"}).out.find("3 stopped"), std::string::npos);
}

TEST_F(GenerateCli, comparePrintsProgressAndManifest) {
  Json in = input(1);
  // Two checkpoints with one image each make two outputs. The second name is not in the catalogue,
  // yet its run is still expected to succeed.
  in["checkpoints"] = {"sdxl_base.safetensors", "other.safetensors"};
  const auto compared = run({"compare", "-"}, in);
  ASSERT_EQ(compared.exitCode, 0) << compared.err << compared.out;
  const Json result = Json::parse(compared.out);
  EXPECT_EQ(result["progress"]["status"], "completed");
  EXPECT_EQ(result["progress"]["successCount"], 2);
  EXPECT_EQ(result["manifest"]["outputs"].size(), 2u);
  EXPECT_TRUE(std::filesystem::exists(result["manifestPath"].get<std::string>()));
}

// A 2 × 2 grid: four jobs, the grid image and the manifest in the output
// folder, the manifest printed.
TEST_F(GenerateCli, gridRunsItsCellsAndPrintsTheManifest) {
  const std::string png = testing::solidPngBytes(48, 48, QColor(200, 60, 40));
  server_.addViewImage(ViewImage{"cell_00001_.png", "", "output", png});
  server_.setDefaultHistory(
      HistoryScript::finished(Json{{"9", testing::imageOutputs({ViewImage{"cell_00001_.png", "", "output", png}})}}));
  Json in = input(1);
  in["grid"] = {{"x", {{"axis", "steps"}, {"values", "10-20 [2]"}}},
                {"y", {{"axis", "prompt_sr"}, {"values", Json::array({"red", "deep \"blue\""})}}}};
  const auto ran = run({"grid", "-"}, in);
  ASSERT_EQ(ran.exitCode, 0) << ran.err << ran.out;
  const Json result = Json::parse(ran.out);
  EXPECT_EQ(result["status"], "submitted");
  EXPECT_EQ(result["progress"]["completedCells"], 4);
  EXPECT_EQ(result["records"].size(), 4u);
  const Json& manifest = result["manifest"];
  EXPECT_EQ(manifest["axes"]["y"]["values"], Json({"red", "deep \"blue\""}));
  ASSERT_EQ(manifest["cells"].size(), 4u);
  EXPECT_EQ(manifest["cells"][3]["xValue"], "20");
  EXPECT_EQ(manifest["cells"][3]["seed"], 42);
  const auto accepted = server_.acceptedPrompts();
  ASSERT_EQ(accepted.size(), 4u);
  EXPECT_NE(dumpJson(accepted[3].prompt).find("a deep \\\"blue\\\" bicycle"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(result["manifestPath"].get<std::string>()));
  const QImage grid(QString::fromStdString(manifest["gridImage"]["savedPath"].get<std::string>()));
  ASSERT_FALSE(grid.isNull());
  EXPECT_EQ(grid.width(), manifest["gridImage"]["width"].get<int>());
}

// Refused before anything is sent: too many cells, a checkpoint ComfyUI does
// not have, a value that does not parse.
TEST_F(GenerateCli, aGridThatCannotRunSendsNothing) {
  struct Case {
    Json grid;
    std::string error;
  };
  const Case cases[] = {
      {{{"x", {{"axis", "seed"}, {"values", "1-100 [100]"}}}, {"y", {{"axis", "seed"}, {"values", "1-100 [100]"}}}},
       "セルが多すぎます: 10000 セル (上限 100)"},
      {{{"x", {{"axis", "checkpoint"}, {"values", "sdxl_base.safetensors, missing.safetensors"}}}},
       "送信できません: セル 2,1 (Checkpoint missing.safetensors): "},
      {{{"x", {{"axis", "cfg"}, {"values", "5, 7 (+1)"}}}}, "X軸 (CFG): 位置 6: 数値か範囲 (20-40 [5]) を入れてください"},
  };
  for (const Case& c : cases) {
    Json in = input(1);
    in["grid"] = c.grid;
    const auto ran = run({"grid", "-"}, in);
    EXPECT_EQ(ran.exitCode, 1) << ran.out;
    const Json result = Json::parse(ran.out);
    EXPECT_EQ(result["errorText"].get<std::string>().rfind(c.error, 0), 0u) << result["errorText"];
  }
  EXPECT_TRUE(server_.acceptedPrompts().empty());
}

TEST_F(GenerateCli, usageErrorsExitWithTwo) {
  EXPECT_EQ(run({"generate"}).exitCode, 2);
  EXPECT_EQ(run({"compare", "-"}, Json{{"checkpoints", "not a list"}}).exitCode, 2);
  EXPECT_EQ(run({"grid", "-"}, Json{{"grid", {{"x", {{"axis", "colour"}, {"values", "a"}}}}}}).exitCode, 2);
  EXPECT_EQ(run({"history", "sideways"}).exitCode, 2);
}

}  // namespace
}  // namespace varnook
