// varnook-cli with two test ComfyUI servers: servers status, and generate and
// compare spread over the pool, each entry and record naming its server.

#include <gtest/gtest.h>

#include <set>

#include "base/json.h"
#include "support/cli_runner.h"
#include "support/temp_dir.h"
#include "support/test_comfy_server.h"

namespace varnook {
namespace {

using testing::HistoryScript;
using testing::ViewImage;

// Builds an /object_info answer. The choices of a model input sit one level down, as in
// {"ckpt_name": [["base.safetensors"]]}; an empty list gives [[]], a loader that is present but
// has nothing to load. The other nodes only need to exist, so their inputs stay empty.
std::string catalogue(const std::vector<std::string>& checkpoints, const std::vector<std::string>& loras) {
  Json info = Json::object();
  for (const char* node : {"CLIPTextEncode", "EmptyLatentImage", "KSampler", "VAEDecode", "SaveImage"}) {
    info[node] = Json{{"input", {{"required", Json::object()}}}};
  }
  info["CheckpointLoaderSimple"] = Json{{"input", {{"required", {{"ckpt_name", Json::array({checkpoints})}}}}}};
  info["LoraLoader"] = Json{{"input", {{"required", {{"lora_name", Json::array({loras})}}}}}};
  return dumpJson(info);
}

// Two servers with different stock: the first has the detail LoRA but not the rare checkpoint, the
// second the reverse, and both have the base checkpoint. Tests steer an item to one server or
// leave it free by the checkpoint they ask for.
class ServersCli : public ::testing::Test {
 protected:
  ServersCli() {
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
    for (int i = 0; i < 2; ++i) {
      servers_[i].setObjectInfo(i == 0 ? catalogue({"base.safetensors"}, {"detail.safetensors"})
                                       : catalogue({"base.safetensors", "rare.safetensors"}, {}));
      const ViewImage image{"gpu" + std::to_string(i) + ".png", "", "output", png};
      servers_[i].addViewImage(image);
      // The last argument is the number of unfinished polls: one empty history answer, then the
      // finished job, so the client has to poll at least twice.
      servers_[i].setDefaultHistory(HistoryScript::finished(Json{{"9", testing::imageOutputs({image})}}, 1));
    }
    servers_[1].setSystemStats(
        R"({"system":{},"devices":[{"name":"cuda:0 NVIDIA RTX 4090","type":"cuda","vram_total":25769803776,"vram_free":20000000000}]})");
    // One foreign job in the queue, which the status test expects back as a queue length of 1.
    servers_[1].setQueue({"someone-elses"}, {});
  }

  // The first server is the main URL in every config written here; extra holds the servers after
  // it. The selected checkpoint and LoRA are each held by just one of the two test servers, so a
  // status line always has something present and something absent.
  void configure(const Json& extra) {
    Json config{{"comfyui_api_url", servers_[0].baseUrl()},
                {"comfyui_servers", extra},
                {"model_library",
                 {{"selected_checkpoint", "rare.safetensors"}, {"detail_lora", {{"selected", "detail.safetensors"}}}}}};
    const auto saved = run({"config", "save", "-"}, dumpJson(config));
    ASSERT_EQ(saved.exitCode, 0) << saved.err << saved.out;
  }

  testing::CliRun run(const std::vector<std::string>& args, const std::string& stdinText = {}) const {
    return testing::runCli(args, stdinText, env_);
  }

  // Blank lines are skipped and a last line without a newline is still parsed. For "{}\n[]" the
  // first newline is at 2, so the next search starts at 3, finds no newline, takes the rest and
  // stops.
  static std::vector<Json> lines(const std::string& out) {
    std::vector<Json> parsed;
    std::size_t start = 0;
    while (start < out.size()) {
      const std::size_t end = out.find('\n', start);
      const std::string line = out.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (!line.empty()) parsed.push_back(Json::parse(line));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return parsed;
  }

  // The checkpoint given here takes the place of the one in the config; otherwise
  // "base.safetensors" items could not run on the first server. The short poll interval keeps the
  // runs quick.
  Json input(int count, const std::string& checkpoint) const {
    return Json{{"positivePrompt", "a red bicycle"},
                {"workflow", {{"generate_count", count}, {"seed", -1}}},
                {"modelLibrary", {{"selected_checkpoint", checkpoint}}},
                {"outputFolder", out_.path().string()},
                {"addons", false},
                {"pollIntervalMs", 10}};
  }

  testing::TestComfyServer servers_[2];
  testing::TempDir home_;
  testing::TempDir out_;
  // Members are initialised in the order they are declared, so home_ has to stay above env_, which
  // reads its path.
  std::vector<std::string> env_{"XDG_CONFIG_HOME=" + home_.path().string()};
};

TEST_F(ServersCli, statusCoversEveryConfiguredServerWithItsModels) {
  // Nothing is expected to listen on port 1, which makes "gone" the server that is down.
  configure(Json::array({{{"url", servers_[1].baseUrl()}, {"name", "big"}},
                         {{"url", "http://127.0.0.1:1"}, {"name", "gone"}}}));
  const auto r = run({"servers", "status"});
  EXPECT_EQ(r.exitCode, 1) << r.err;  // one server is down
  const std::vector<Json> found = lines(r.out);
  // The main server comes first and the configured ones follow in their order; the indexes below
  // depend on that.
  ASSERT_EQ(found.size(), 3u) << r.out;

  EXPECT_EQ(found[0]["state"], "up");
  // A missing model is reported beside the state and does not turn an answering server into a down
  // one.
  EXPECT_EQ(found[0]["models"]["checkpoint"], Json({{"name", "rare.safetensors"}, {"present", false}}));
  EXPECT_EQ(found[0]["models"]["loras"], Json::array({{{"name", "detail.safetensors"}, {"present", true}}}));

  EXPECT_EQ(found[1]["name"], "big");
  EXPECT_EQ(found[1]["state"], "up");
  EXPECT_EQ(found[1]["queue"], 1);
  EXPECT_EQ(found[1]["device"], "cuda:0 NVIDIA RTX 4090");
  // 24 * 1024^3 does not fit in 32 bits, hence the LL.
  EXPECT_EQ(found[1]["vramTotal"], 25769803776LL);
  EXPECT_EQ(found[1]["models"]["checkpoint"]["present"], true);
  EXPECT_EQ(found[1]["models"]["loras"][0]["present"], false);

  EXPECT_EQ(found[2]["state"], "down");
  EXPECT_FALSE(found[2]["message"].get<std::string>().empty());

  // Two spellings of one server are refused on the command line too.
  const auto twice = run({"servers", "status", servers_[0].baseUrl(), servers_[0].baseUrl() + "/"});
  // The two URLs differ by a trailing slash alone. The code is 2 for wrong usage, not the 1 given
  // when a server is down.
  EXPECT_EQ(twice.exitCode, 2) << twice.out;
}

// The configured pool by default: the items spread over both servers, a
// checkpoint found on the second server only passes the checks and runs
// there, and every entry and record names its server.
TEST_F(ServersCli, generateAndCompareUseTheConfiguredPool) {
  configure(Json::array({{{"url", servers_[1].baseUrl()}, {"name", "big"}}}));
  auto r = run({"generate", "-"}, dumpJson(input(4, "base.safetensors")));
  ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
  Json result = Json::parse(r.out);
  EXPECT_EQ(result["servers"], Json::array({servers_[0].baseUrl(), servers_[1].baseUrl()}));
  ASSERT_EQ(result["entries"].size(), 4u);
  std::set<std::string> used;
  for (const Json& e : result["entries"]) used.insert(e["serverUrl"].get<std::string>());
  // A set of URLs, so two members mean that both servers got work, whatever the split.
  EXPECT_EQ(used.size(), 2u);
  for (const Json& record : result["records"]) EXPECT_TRUE(record["serverUrl"].is_string()) << record.dump();
  EXPECT_EQ(servers_[0].acceptedPrompts().size() + servers_[1].acceptedPrompts().size(), 4u);

  // How the first four items were divided is not fixed, so the next check counts from here.
  const std::size_t before = servers_[1].acceptedPrompts().size();
  r = run({"generate", "-"}, dumpJson(input(2, "rare.safetensors")));
  ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
  result = Json::parse(r.out);
  for (const Json& e : result["entries"]) EXPECT_EQ(e["serverName"], "big");
  EXPECT_EQ(servers_[1].acceptedPrompts().size(), before + 2);

  Json compare = input(1, "base.safetensors");
  compare["checkpoints"] = Json::array({"base.safetensors", "rare.safetensors"});
  r = run({"compare", "-"}, dumpJson(compare));
  ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
  result = Json::parse(r.out);
  // One image for each of the two checkpoints. The rare one can run on the second server only, so
  // the comparison has to use the pool as well.
  ASSERT_EQ(result["entries"].size(), 2u);
  EXPECT_EQ(result["manifest"]["outputs"].size(), 2u);
}

// "servers" in the input names the pool; apiUrl alone (another server than
// the configured one) stays the one-server run.
TEST_F(ServersCli, theInputsServersNameThePoolAndAnApiUrlAloneIsOneServer) {
  // configure() is not called here: the servers come from the input alone.
  Json request = input(2, "base.safetensors");
  request["servers"] = Json::array({servers_[0].baseUrl(), servers_[1].baseUrl()});
  auto r = run({"generate", "-"}, dumpJson(request));
  ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
  EXPECT_EQ(Json::parse(r.out)["servers"].size(), 2u);
  EXPECT_EQ(servers_[0].acceptedPrompts().size(), 1u);
  EXPECT_EQ(servers_[1].acceptedPrompts().size(), 1u);

  request.erase("servers");
  request["apiUrl"] = servers_[1].baseUrl();
  r = run({"generate", "-"}, dumpJson(request));
  ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
  const Json result = Json::parse(r.out);
  EXPECT_FALSE(result.contains("servers"));
  for (const Json& e : result["entries"]) EXPECT_FALSE(e.contains("serverUrl"));
  // One prompt from the pooled run above plus the two of this run.
  EXPECT_EQ(servers_[1].acceptedPrompts().size(), 3u);

  request["servers"] = "not a list";
  EXPECT_EQ(run({"generate", "-"}, dumpJson(request)).exitCode, 2);
}

}  // namespace
}  // namespace varnook
