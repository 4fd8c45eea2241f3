// A generation spread over a server pool. ComfyUI is the project's test
// server on loopback, one instance per server, whose jobs take a fixed time
// one after another as on one GPU; the run polls on the real clock.
//
//   BM_PoolRun/servers/items   wall time of a whole run; the goal is 8 items
//                              on 3 servers within 1.15 x 3 items on one
//   BM_GenerateOnPool/servers/items  the same through the Generate action
//                              (seeds, graphs built first, every result
//                              recorded with its server): the window's and
//                              the command line's way onto the pool
//   BM_Dispatch/servers        the scheduling work per item: what the graph
//                              needs, and the choice among the servers

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/bridge/command_bridge.h"
#include "core/bridge/command_executor.h"
#include "frontend/generation/generation_run.h"
#include "frontend/servers/pool_run.h"
#include "frontend/servers/server_health.h"
#include "support/test_comfy_server.h"

namespace {

using namespace varnook;
using namespace varnook::frontend;
using std::chrono::milliseconds;

// One server needs at least 3 x 400 = 1200 ms for three items. Eight items on three servers split
// 3, 3 and 2, so their lower bound is also 1200 ms, which is why the two runs are compared.
constexpr milliseconds kJobTime{400};

// The explicit length keeps the zero bytes, which would otherwise end the string early.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

// Shaped like ComfyUI's object_info answer: the choices for an input are a list inside a list,
// hence Json::array({names}). It names every class that graph() uses; the extra classes only add
// bulk.
Json catalogue(int checkpoints, int extraClasses) {
  Json names = Json::array();
  for (int i = 0; i < checkpoints; ++i) names.push_back("model_" + std::to_string(i) + ".safetensors");
  Json c = Json::object();
  c["CheckpointLoaderSimple"] = {{"input", {{"required", {{"ckpt_name", Json::array({names})}}}}}};
  c["LoraLoader"] = {{"input", {{"required", {{"lora_name", Json::array({names})}}}}}};
  for (const char* node : {"KSampler", "SaveImage", "CLIPTextEncode", "EmptyLatentImage", "VAEDecode"}) {
    c[node] = Json::object();
  }
  for (int i = 0; i < extraClasses; ++i) c["CustomNode" + std::to_string(i)] = Json::object();
  return c;
}

// Uses model_3 for the LoRA whatever the checkpoint, so the catalogue needs at least four names,
// and more if the checkpoint has a higher number. The callers here use model_1 out of 20 and
// model_42 out of 500.
Json graph(const std::string& checkpoint, std::int64_t seed) {
  return Json{{"4", {{"class_type", "CheckpointLoaderSimple"}, {"inputs", {{"ckpt_name", checkpoint}}}}},
              {"10", {{"class_type", "LoraLoader"}, {"inputs", {{"lora_name", "model_3.safetensors"}}}}},
              {"6", {{"class_type", "CLIPTextEncode"}, {"inputs", {{"text", "a cat"}}}}},
              {"5", {{"class_type", "EmptyLatentImage"}, {"inputs", {{"width", 1024}}}}},
              {"3", {{"class_type", "KSampler"}, {"inputs", {{"seed", seed}}}}},
              {"8", {{"class_type", "VAEDecode"}, {"inputs", Json::object()}}},
              {"9", {{"class_type", "SaveImage"}, {"inputs", {{"images", Json::array({"8", 0})}}}}}};
}

void BM_PoolRun(benchmark::State& state) {
  const auto serverCount = static_cast<std::size_t>(state.range(0));
  const auto itemCount = static_cast<std::size_t>(state.range(1));
  core::CommandContext context;
  auto executor = std::make_shared<core::CommandExecutor>(core::CommandBridge(std::move(context)));
  BridgeCoreClient client(executor);
  const std::shared_ptr<Clock> clock = systemClock();
  const std::string catalogueText = dumpJson(catalogue(20, 0));
  PoolRunOptions options;
  // Polling every 20 ms keeps the delay in noticing a finished job small beside the 400 ms job.
  options.pollInterval = milliseconds(20);
  std::size_t completed = 0;
  for (auto _ : state) {
    // Starting the servers and reading their catalogues happens with the timer stopped, so only
    // the run itself is measured.
    state.PauseTiming();
    std::vector<std::unique_ptr<testing::TestComfyServer>> servers;
    std::vector<ServerEntry> entries;
    for (std::size_t s = 0; s < serverCount; ++s) {
      auto server = std::make_unique<testing::TestComfyServer>();
      server->setObjectInfo(catalogueText);
      const testing::ViewImage image{"out.png", "", "output", kPng};
      server->addViewImage(image);
      // The output is filed under "9", the id of the SaveImage node in graph().
      server->setDefaultHistory(testing::HistoryScript::finished(Json{{"9", testing::imageOutputs({image})}}));
      server->setJobDuration(kJobTime);
      entries.push_back(ServerEntry{server->baseUrl(), "", true, 1});
      servers.push_back(std::move(server));
    }
    ServerPool pool(entries);
    // Has to come before the run: this check is what tells the pool the state of its servers.
    checkPoolOnce(pool, client, *clock);
    std::vector<PoolItem> items;
    // The items differ only in their seed, so they all ask the same of a server.
    for (std::size_t i = 0; i < itemCount; ++i) items.push_back(PoolItem{graph("model_1.safetensors", 7 + i), 7 + i});
    StopSignal stop;
    PoolRunEvents events;
    state.ResumeTiming();
    completed += runPoolItems(pool, client, *clock, stop, items, events, options).completed;
    state.PauseTiming();
    // Shutting the servers down is kept out of the time as well. Each iteration starts with new
    // ones, so no finished job carries over.
    servers.clear();
    state.ResumeTiming();
  }
  // The average per run should equal the item count; a lower number means that items failed and
  // the time cannot be compared.
  state.counters["completed_per_run"] =
      benchmark::Counter(static_cast<double>(completed) / static_cast<double>(state.iterations()));
  state.counters["job_ms"] = static_cast<double>(kJobTime.count());
}
// The run mostly waits for jobs, so wall time is the figure that matters, not CPU time. Three
// fixed iterations bound the length of the benchmark, as each takes over a second.
BENCHMARK(BM_PoolRun)->Args({1, 3})->Args({3, 8})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_GenerateOnPool(benchmark::State& state) {
  const auto serverCount = static_cast<std::size_t>(state.range(0));
  const int itemCount = static_cast<int>(state.range(1));
  core::CommandContext context;
  auto executor = std::make_shared<core::CommandExecutor>(core::CommandBridge(std::move(context)));
  BridgeCoreClient client(executor);
  const std::shared_ptr<Clock> clock = systemClock();
  const std::shared_ptr<Random> random = systemRandom();
  const std::string catalogueText = dumpJson(catalogue(20, 0));
  GenerationRunInput input;
  input.positivePrompt = "a lighthouse at dusk";
  // Must name a checkpoint that the 20-entry catalogue contains.
  input.modelLibrary = Json{{"selected_checkpoint", "model_1.safetensors"}};
  input.settings.generate_count = itemCount;
  input.pollInterval = milliseconds(20);
  std::size_t images = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::unique_ptr<testing::TestComfyServer>> servers;
    std::vector<ServerEntry> entries;
    for (std::size_t s = 0; s < serverCount; ++s) {
      auto server = std::make_unique<testing::TestComfyServer>();
      server->setObjectInfo(catalogueText);
      const testing::ViewImage image{"out.png", "", "output", kPng};
      server->addViewImage(image);
      server->setDefaultHistory(testing::HistoryScript::finished(Json{{"9", testing::imageOutputs({image})}}));
      server->setJobDuration(kJobTime);
      entries.push_back(ServerEntry{server->baseUrl(), "", true, 1});
      servers.push_back(std::move(server));
    }
    // The servers are new in each iteration, so the address is set again here although the rest of
    // the input is reused.
    input.apiUrl = entries[0].url;
    ServerPool pool(entries);
    // As the window's health task has it: every server checked once before the run.
    checkPoolOnce(pool, client, *clock);
    // A new history per iteration keeps earlier results from piling up in the store.
    MemoryRecentHistoryStore history;
    GenerationRunSink sink;
    GenerationRunContext run{client, *clock, *random, &history, {}, nullptr, nullptr, &pool};
    state.ResumeTiming();
    images += runGenerate(run, input, sink).entries.size();
    state.PauseTiming();
    servers.clear();
    state.ResumeTiming();
  }
  state.counters["images_per_run"] =
      benchmark::Counter(static_cast<double>(images) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_GenerateOnPool)->Args({1, 3})->Args({3, 8})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Capabilities and health are set by hand, so no server has to run behind these addresses.
void BM_Dispatch(benchmark::State& state) {
  const auto serverCount = static_cast<std::size_t>(state.range(0));
  std::vector<ServerEntry> entries;
  for (std::size_t s = 0; s < serverCount; ++s) {
    entries.push_back(ServerEntry{"http://gpu" + std::to_string(s) + ".lan:8188", "", true, 1});
  }
  ServerPool pool(entries);
  // Real catalogues: a few thousand node classes, hundreds of models.
  const ServerCapabilities caps = capabilitiesFromObjectInfo(catalogue(500, 3000));
  // All servers get the same catalogue and one foreign prompt in the queue, so neither rules a
  // server out or sets it apart.
  for (std::size_t s = 0; s < serverCount; ++s) {
    pool.setCapabilities(s, caps);
    ServerHealth h;
    h.state = ServerHealth::State::Up;
    h.queuedPromptIds = {"theirs-" + std::to_string(s)};
    pool.reportHealth(s, h);
  }
  const Json item = graph("model_42.safetensors", 1);
  std::int64_t chosen = 0;
  for (auto _ : state) {
    // The requirements are worked out again in each pass, because a real run has a graph to
    // examine for every item.
    const DispatchChoice choice = pool.choose(graphRequirements(item));
    // Summing the chosen indices makes the result used, so that the compiler cannot drop the call.
    chosen += static_cast<std::int64_t>(choice.server);
    benchmark::DoNotOptimize(chosen);
  }
}
BENCHMARK(BM_Dispatch)->Arg(3)->Arg(16)->Unit(benchmark::kMicrosecond);

// One round of health checks over three servers, in process CPU time (the
// core's lanes included). At one round every HealthOptions::interval (5 s)
// the idle share of one core is this time / 5 s.
void BM_HealthRound(benchmark::State& state) {
  core::CommandContext context;
  auto executor = std::make_shared<core::CommandExecutor>(core::CommandBridge(std::move(context)));
  BridgeCoreClient client(executor);
  const std::shared_ptr<Clock> clock = systemClock();
  std::vector<std::unique_ptr<testing::TestComfyServer>> servers;
  std::vector<ServerEntry> entries;
  for (int s = 0; s < 3; ++s) {
    servers.push_back(std::make_unique<testing::TestComfyServer>());
    servers.back()->setObjectInfo(dumpJson(catalogue(20, 0)));
    entries.push_back(ServerEntry{servers.back()->baseUrl(), "", true, 1});
  }
  ServerPool pool(entries);
  checkPoolOnce(pool, client, *clock);  // the catalogues are read once, not every round
  for (auto _ : state) checkPoolOnce(pool, client, *clock);
}
// Counts the CPU time of all threads in the process; by default only the benchmark's own thread
// would be counted, and work handed to others would be missed.
BENCHMARK(BM_HealthRound)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
  // The application object must exist before the benchmarks run, which is why main is written out
  // here instead of using BENCHMARK_MAIN.
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
