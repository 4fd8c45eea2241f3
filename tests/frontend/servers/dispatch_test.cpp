// Capabilities, what a graph needs, and the pool's choice of a server: pure
// logic, no network.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/servers/graph_requirements.h"
#include "frontend/servers/server_capabilities.h"
#include "frontend/servers/server_pool.h"

namespace varnook::frontend {
namespace {

using Kind = DispatchChoice::Kind;

// A catalogue in /object_info's shape with the given checkpoints and LoRAs.
Json catalogue(const std::vector<std::string>& checkpoints, const std::vector<std::string>& loras = {},
               const std::vector<std::string>& extraClasses = {}) {
  // Loader inputs hold their names one level down, as [[name, name]], so the vector is wrapped in
  // a second array.
  Json c = Json::object();
  c["CheckpointLoaderSimple"] = {{"input", {{"required", {{"ckpt_name", Json::array({checkpoints})}}}}}};
  c["LoraLoader"] = {{"input", {{"required", {{"lora_name", Json::array({loras})}}}}}};
  // Every catalogue offers "pixel_space" beside a real VAE file, so that a test can check it is
  // left out of the models.
  c["VAELoader"] = {{"input", {{"required", {{"vae_name", Json::array({Json::array({"pixel_space", "sdxl.vae"})})}}}}}};
  for (const char* node : {"CLIPTextEncode", "EmptyLatentImage", "KSampler", "VAEDecode", "SaveImage"}) {
    c[node] = Json::object();
  }
  for (const std::string& node : extraClasses) c[node] = Json::object();
  return c;
}

// Builds a small workflow: a checkpoint loader, one LoraLoader per name, a sampler and a save
// node. Links are [node id, output] pairs. LoRA nodes are numbered from 10 and the extra class
// sits at 20, so more than ten LoRAs would collide with it.
Json graph(const std::string& checkpoint, const std::vector<std::string>& loras = {},
           const std::string& extraClass = {}) {
  Json g = Json::object();
  g["4"] = {{"class_type", "CheckpointLoaderSimple"}, {"inputs", {{"ckpt_name", checkpoint}}}};
  int id = 10;
  for (const std::string& lora : loras) {
    g[std::to_string(id++)] = {{"class_type", "LoraLoader"},
                               {"inputs", {{"lora_name", lora}, {"model", Json::array({"4", 0})}}}};
  }
  g["3"] = {{"class_type", "KSampler"}, {"inputs", {{"seed", 42}, {"model", Json::array({"4", 0})}}}};
  g["9"] = {{"class_type", "SaveImage"}, {"inputs", {{"images", Json::array({"8", 0})}}}};
  if (!extraClass.empty()) g["20"] = {{"class_type", extraClass}, {"inputs", Json::object()}};
  return g;
}

TEST(Capabilities, readTheCataloguesClassesAndLoaderLists) {
  // The spaces around " b.ckpt " are there to be trimmed; the lookup below uses the bare name.
  const ServerCapabilities caps = capabilitiesFromObjectInfo(catalogue({"a.safetensors", " b.ckpt "}, {"x.safetensors"}));
  EXPECT_TRUE(caps.known);
  EXPECT_TRUE(caps.nodeClasses.count("KSampler"));
  EXPECT_TRUE(caps.hasModel(ServerModelKind::Checkpoint, "b.ckpt"));
  EXPECT_TRUE(caps.hasModel(ServerModelKind::Lora, "x.safetensors"));
  EXPECT_TRUE(caps.hasModel(ServerModelKind::Vae, "sdxl.vae"));
  EXPECT_FALSE(caps.hasModel(ServerModelKind::Vae, "pixel_space"));
  // A reply that is not an object leaves the capabilities unknown, which differs from a server
  // known to have nothing.
  EXPECT_FALSE(capabilitiesFromObjectInfo(Json::array()).known);
}

TEST(Capabilities, theUnionSaysWhichServersHaveEachName) {
  // The middle server has not been read yet. It adds no names but keeps its place, so the third
  // server is still index 2.
  const PoolCatalogue pool = poolCatalogue({capabilitiesFromObjectInfo(catalogue({"a", "b"})), ServerCapabilities{},
                                            capabilitiesFromObjectInfo(catalogue({"b", "c"}, {}, {"Custom"}))});
  const auto& ckpts = pool.models.at(ServerModelKind::Checkpoint);
  EXPECT_EQ(ckpts.at("a"), (std::vector<std::size_t>{0}));
  EXPECT_EQ(ckpts.at("b"), (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(ckpts.at("c"), (std::vector<std::size_t>{2}));
  EXPECT_EQ(pool.nodeClasses.at("Custom"), (std::vector<std::size_t>{2}));
  EXPECT_EQ(pool.nodeClasses.at("KSampler"), (std::vector<std::size_t>{0, 2}));
}

TEST(GraphRequirements, listsClassesAndModelsOnceSkippingLinksAndJunk) {
  // The repeated LoRA makes two LoraLoader nodes, yet the class and the file are each expected
  // once.
  Json g = graph("main.safetensors", {"detail.safetensors", "detail.safetensors"});
  // This node nests its LoRAs in objects with an on switch. The one switched off is not needed, so
  // a server without it can still be chosen.
  g["30"] = {{"class_type", "Power Lora Loader (rgthree)"},
             {"inputs",
              {{"lora_1", {{"on", true}, {"lora", "style.safetensors"}}},
               {"lora_2", {{"on", false}, {"lora", "off.safetensors"}}},
               {"model", Json::array({"4", 0})}}}};
  // The class is still required although its file name is unknown.
  g["31"] = {{"class_type", "VAELoader"}, {"inputs", {{"vae_name", Json::array({"5", 0})}}}};  // a link, not a name
  g["junk"] = "not a node";
  // A class_type that is not a string is skipped, like the entry that is no node at all.
  g["32"] = {{"class_type", 7}};
  const GraphRequirements needs = graphRequirements(g);
  EXPECT_EQ(needs.nodeClasses, (std::vector<std::string>{"CheckpointLoaderSimple", "KSampler", "LoraLoader",
                                                          "Power Lora Loader (rgthree)", "SaveImage", "VAELoader"}));
  // Checkpoints come before LoRAs, and names are in order within a kind, so the comparison depends
  // on that order.
  EXPECT_EQ(needs.models, (std::vector<std::pair<ServerModelKind, std::string>>{{ServerModelKind::Checkpoint, "main.safetensors"},
                                                                          {ServerModelKind::Lora, "detail.safetensors"},
                                                                          {ServerModelKind::Lora, "style.safetensors"}}));
  EXPECT_EQ(needs.checkpoint, "main.safetensors");
  EXPECT_EQ(graphRequirements(Json::array()), GraphRequirements{});
}

class Dispatch : public ::testing::Test {
 protected:
  // Three servers, all up: A has ckpt a, B a and b, C a and b and LoRA x.
  Dispatch()
      : pool_({{"http://a.lan", "A", true, 1}, {"http://b.lan", "B", true, 1}, {"http://c.lan", "C", true, 1}}) {
    // Capabilities and health are set separately: what a server has comes from its catalogue, its
    // load from the health reading.
    pool_.setCapabilities(0, capabilitiesFromObjectInfo(catalogue({"a"})));
    pool_.setCapabilities(1, capabilitiesFromObjectInfo(catalogue({"a", "b"})));
    pool_.setCapabilities(2, capabilitiesFromObjectInfo(catalogue({"a", "b"}, {"x"})));
    for (std::size_t i = 0; i < 3; ++i) setUp(i, {});
  }
  // Replaces the server's health with an Up reading that has these prompt ids in its queue. Called
  // again later, it plays the part of a new poll; an empty list means idle.
  void setUp(std::size_t server, std::vector<std::string> queued) {
    ServerHealth h;
    h.state = ServerHealth::State::Up;
    h.queuedPromptIds = std::move(queued);
    pool_.reportHealth(server, h);
  }
  DispatchChoice choose(const Json& g, const std::set<std::size_t>& excluded = {}) {
    return pool_.choose(graphRequirements(g), excluded);
  }

  ServerPool pool_;
};

TEST_F(Dispatch, takesTheLeastLoadedServerThatHasEverything) {
  // All three are idle and have the checkpoint, so the tie goes to the first in the list.
  EXPECT_EQ(choose(graph("a")).server, 0u);
  // Other clients' jobs count; our own jobs in the queue are counted once.
  setUp(0, {"theirs-1"});
  // A now carries one job against none on B and C, and B comes first of those two.
  EXPECT_EQ(choose(graph("a")).server, 1u);
  pool_.jobStarted(1, "ours-1");
  setUp(1, {"ours-1"});
  // A and B have one job each, which leaves C as the idle one.
  EXPECT_EQ(choose(graph("a")).server, 2u);
  // b exists on B and C only; B is busy (one slot), so C.
  EXPECT_EQ(choose(graph("b")).server, 2u);
  EXPECT_EQ(choose(graph("b", {"x"})).server, 2u);
}

TEST_F(Dispatch, prefersTheServerThatLastRanTheCheckpointAmongEquals) {
  pool_.jobStarted(2, "p1");
  // The third argument is the checkpoint the job used; it is remembered as the last one C ran.
  pool_.jobEnded(2, "p1", "b");
  // B and C are both idle and have b, so by list order B would win. The remembered checkpoint tips
  // it to C.
  EXPECT_EQ(choose(graph("b")).server, 2u);
  // No server last ran a, so list order decides again.
  EXPECT_EQ(choose(graph("a")).server, 0u);
  // Load wins over a loaded checkpoint.
  setUp(2, {"theirs"});
  // With one job queued C loses to the idle B, even though it ran b last.
  EXPECT_EQ(choose(graph("b")).server, 1u);
}

TEST_F(Dispatch, waitsForAFreeSlotInsteadOfPilingUp) {
  pool_.jobStarted(0, "p1");
  pool_.jobStarted(1, "p2");
  pool_.jobStarted(2, "p3");
  // Every server could run the graph but has its single slot taken. That is Wait, not Impossible,
  // as a slot will come free when a job ends.
  EXPECT_EQ(choose(graph("a")).kind, Kind::Wait);
  pool_.jobEnded(1, "p2", "a");
  EXPECT_EQ(choose(graph("a")).server, 1u);

  // The last value of an entry is its number of slots. With two, one running job still leaves room
  // and the second fills the server. No health was reported here, so a server can be chosen before
  // its first reading.
  ServerPool wide({{"http://a.lan", "", true, 2}});
  wide.setCapabilities(0, capabilitiesFromObjectInfo(catalogue({"a"})));
  wide.jobStarted(0, "p1");
  EXPECT_EQ(wide.choose(graphRequirements(graph("a"))).kind, Kind::Chosen);
  wide.jobStarted(0, "p2");
  EXPECT_EQ(wide.choose(graphRequirements(graph("a"))).kind, Kind::Wait);
}

TEST_F(Dispatch, skipsDownDisabledAndExcludedServers) {
  // A single failed contact is enough to take the server out of the choice.
  pool_.reportUnreachable(0, "refused", {});
  EXPECT_TRUE(pool_.isDown(0));
  EXPECT_EQ(choose(graph("a")).server, 1u);
  EXPECT_EQ(choose(graph("a"), {1}).server, 2u);
  pool_.reportUnreachable(2, "refused", {});
  // b exists on B, excluded, and C, down. A is up but lacks it and does not change the answer:
  // AllDown says the graph could run once a server returns, unlike Impossible.
  EXPECT_EQ(choose(graph("b"), {1}).kind, Kind::AllDown);
  // It comes back by itself with the next good health reading.
  setUp(2, {});
  EXPECT_EQ(choose(graph("b"), {1}).server, 2u);
}

TEST_F(Dispatch, saysWhatIsMissingWhereWhenNoServerCanRunIt) {
  // C has LoRA x, so its line must leave that out while A and B list it. Missing items are given
  // as checkpoint, LoRA, then node.
  const DispatchChoice none = choose(graph("z.safetensors", {"x"}, "FaceDetailer"));
  ASSERT_EQ(none.kind, Kind::Impossible);
  EXPECT_EQ(none.message,
            "この画像を生成できるサーバーがありません。\n"
            "A: チェックポイント「z.safetensors」、LoRA「x」、ノード「FaceDetailer」がありません\n"
            "B: チェックポイント「z.safetensors」、LoRA「x」、ノード「FaceDetailer」がありません\n"
            "C: チェックポイント「z.safetensors」、ノード「FaceDetailer」がありません");
  // With no name set, the address stands in for it. The disabled second server gets no line, and a
  // server whose catalogue has not arrived is reported as not yet read instead of as lacking the
  // model.
  ServerPool unknown({{"http://a.lan", "", true, 1}, {"http://b.lan", "", false, 1}});
  EXPECT_EQ(unknown.choose(graphRequirements(graph("a"))).message,
            "この画像を生成できるサーバーがありません。\nhttp://a.lan: ノードとモデルの一覧をまだ取得できていません");
}

// A trailing slash, letter case and the default http port 80 make no difference to which server is
// meant, so four entries become two.
TEST(ServerPoolList, theSameServerEnteredTwiceIsOneServer) {
  ServerPool pool({{"http://127.0.0.1:8188", "", true, 1},
                   {"http://127.0.0.1:8188/", "again", true, 1},
                   {"HTTP://LOCALHOST:80", "", true, 1},
                   {"http://localhost", "", true, 1}});
  EXPECT_EQ(pool.size(), 2u);
  // The first of two equal entries is kept. Its scheme is lowered, but the host's case and the
  // port stay as typed, so equality is not judged on this text alone.
  EXPECT_EQ(pool.entry(1).url, "http://LOCALHOST:80");
}

}  // namespace
}  // namespace varnook::frontend
