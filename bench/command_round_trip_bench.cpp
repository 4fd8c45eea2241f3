// What the executor's thread hops cost one core call: a command that answers
// at once, run directly on the caller's thread and through the executor (a
// hop to the lane's thread and one back through the future), as a task's
// calls make them.

#include <benchmark/benchmark.h>

#include "core/bridge/command_bridge.h"
#include "core/bridge/command_executor.h"

namespace {

using namespace varnook;

// Answers at once without touching a file or the network.
const char* const kInstantCommand = "select_output_directory_native";

void BM_DirectDispatch(benchmark::State& state) {
  core::CommandBridge bridge{core::CommandContext{}};
  const Json args{{"currentDirectory", ""}};
  for (auto _ : state) benchmark::DoNotOptimize(bridge.dispatch(kInstantCommand, args));
}
BENCHMARK(BM_DirectDispatch)->Unit(benchmark::kMicrosecond);

void BM_ThroughTheExecutor(benchmark::State& state) {
  core::CommandExecutor executor{core::CommandBridge(core::CommandContext{})};
  for (auto _ : state) benchmark::DoNotOptimize(executor.submit(kInstantCommand, Json{{"currentDirectory", ""}}).get());
}
BENCHMARK(BM_ThroughTheExecutor)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
