// Client overhead of one generated image: submit, one /history poll, fetch
// the 2-megapixel PNG through the core, save it, build its
// history entry and record, write the recent history (SQLite), and decode
// it for the preview at card size, with a full recent list as a window that
// has generated before holds it. ComfyUI is a loopback server that answers
// at once, so what is measured is ours.
//
// (The bytes a 51st recent-history entry writes: recent_history_bench.)

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QRandomGenerator>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <sys/resource.h>

#include "core/bridge/command_bridge.h"
#include "core/bridge/command_executor.h"
#include "frontend/generation/generation_run.h"
#include "frontend/generation/history/recent_history.h"

namespace {

using namespace varnook;
using namespace varnook::frontend;

// A 1448 x 1448 picture with enough detail to weigh about as much as a
// generated one (a few MB as PNG).
std::string makePng() {
  QImage image(1448, 1448, QImage::Format_RGB32);
  QRandomGenerator rng(7);
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const int n = static_cast<int>(rng.bounded(48));
      line[x] = qRgb((x / 6 + n) & 0xff, (y / 6 + n) & 0xff, ((x + y) / 12 + n) & 0xff);
    }
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// ComfyUI that answers at once: every prompt is finished with one image.
class InstantComfy {
 public:
  explicit InstantComfy(std::string png) : png_(std::move(png)) {
    server_.Post("/prompt", [this](const httplib::Request&, httplib::Response& res) {
      const std::string id = "bench-" + std::to_string(++counter_);
      res.set_content(R"({"prompt_id":")" + id + R"(","number":1,"node_errors":{}})", "application/json");
    });
    server_.Get(R"(/history/(.+))", [](const httplib::Request& req, httplib::Response& res) {
      const std::string id = req.matches[1];
      res.set_content(R"({")" + id +
                          R"(":{"outputs":{"9":{"images":[{"filename":"bench_00001_.png","subfolder":"","type":"output"}]}},)"
                          R"("status":{"status_str":"success","completed":true,"messages":[]}}})",
                      "application/json");
    });
    server_.Get("/view", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(png_, "image/png");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~InstantComfy() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  std::string png_;
  httplib::Server server_;
  std::atomic<int> counter_{0};
  int port_ = 0;
  std::thread thread_;
};

// Keeps what the window keeps of a run: the recent list after each add,
// copied as the window's queued update copies it.
class KeepingSink final : public GenerationRunSink {
 public:
  void historyAdded(const std::vector<HistoryEntry>&, const std::vector<GenerationRecord>&,
                    const std::vector<HistoryEntry>& list) override {
    recent = list;
  }
  std::vector<HistoryEntry> recent;
};

// The most memory the process has held so far.
double maxRssMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

std::filesystem::path scratchFolder(const char* name) {
  auto dir = std::filesystem::temp_directory_path() / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

void BM_GeneratedImageClientOverhead(benchmark::State& state) {
  const std::string png = makePng();
  InstantComfy comfy(png);
  auto executor = std::make_shared<core::CommandExecutor>(core::CommandBridge(core::CommandContext{}));
  BridgeCoreClient core(executor);
  auto clock = systemClock();
  auto random = systemRandom();
  const auto folder = scratchFolder("varnook_generation_bench");
  SqliteRecentHistoryStore history(folder / "local_store.sqlite3");

  GenerationRunInput input;
  input.apiUrl = comfy.url();
  input.positivePrompt = "a lighthouse";
  input.modelLibrary = Json{{"selected_checkpoint", "sdxl.safetensors"}};
  input.outputDirectory = (folder / "out").string();
  input.autosave = true;
  KeepingSink sink;
  // A window that has generated before: the recent list (and its store) is
  // full, so every image also pushes the oldest one out.
  for (std::size_t i = 0; i < kRecentHistoryLimit; ++i) {
    GenerationRunContext context{core, *clock, *random, &history, sink.recent, nullptr};
    if (runGenerate(context, input, sink).entries.size() != 1) state.SkipWithError("the warm-up failed");
  }
  for (auto _ : state) {
    GenerationRunContext context{core, *clock, *random, &history, sink.recent, nullptr};
    const GenerationRunOutcome outcome = runGenerate(context, input, sink);
    if (outcome.entries.size() != 1) state.SkipWithError(outcome.errorText.c_str());
    // The preview decodes the image at card size.
    const SharedBytes& picture = outcome.entries[0].image.picture.bytes();
    QByteArray bytes = QByteArray::fromRawData(picture->data(), static_cast<qsizetype>(picture->size()));
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer);
    reader.setScaledSize(QSize(320, 320));
    const QImage preview = reader.read();
    benchmark::DoNotOptimize(preview.width());
  }
  state.counters["pngBytes"] = static_cast<double>(png.size());
  state.counters["recentEntries"] = static_cast<double>(sink.recent.size());
  state.counters["maxRssMB"] = maxRssMegabytes();
  executor->shutdown();
  std::filesystem::remove_all(folder);
}
// CPU time is the whole process's: the core's lanes and the SQLite write
// run on other threads than the loop.
BENCHMARK(BM_GeneratedImageClientOverhead)->Unit(benchmark::kMillisecond)->Iterations(30)->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
