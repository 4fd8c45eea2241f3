// The X/Y grid's image: a hundred 1-megapixel PNG cells (1024 × 1024, with
// gradients and grain so that they compress like generated pictures, about
// the size of a real output) decoded, scaled to the common cell size and
// labelled, then written as a PNG. Reports the most memory the process held
// (max RSS) after each part.
//
//   build/release/bench/xy_grid_image_bench

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <cmath>
#include <random>

#include "frontend/generation/xy_grid_image.h"

namespace {

using namespace varnook;
using namespace varnook::frontend;

double maxRssMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

std::string cellPng(int variant) {
  QImage image(1024, 1024, QImage::Format_RGB32);
  std::mt19937 noise(static_cast<unsigned>(variant) + 1);
  std::uniform_int_distribution<int> grain(-6, 6);
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const double wave = std::sin((x + variant * 37) / 53.0) * std::cos(y / 71.0);
      const int r = std::clamp(static_cast<int>(90 + 80 * wave + x / 16) + grain(noise), 0, 255);
      const int g = std::clamp(static_cast<int>(120 + 60 * wave + y / 12) + grain(noise), 0, 255);
      const int b = std::clamp(static_cast<int>(150 - 70 * wave + variant * 10) + grain(noise), 0, 255);
      line[x] = qRgb(r, g, b);
    }
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

GridImageInput hundredCells() {
  GridImageInput in;
  in.xTitle = "Steps";
  in.yTitle = "CFG";
  std::vector<ImageBytes> variants;
  for (int v = 0; v < 4; ++v) variants.push_back(ImageBytes::fromFile("image/png", shareBytes(cellPng(v))));
  for (int i = 0; i < 10; ++i) {
    in.columnLabels.push_back(std::to_string(20 + 2 * i));
    in.rowLabels.push_back(std::to_string(3 + i) + ".5");
  }
  for (int i = 0; i < 100; ++i) in.cells.push_back(variants[static_cast<std::size_t>(i % 4)]);
  return in;
}

double rssBeforeMeasuring = 0;

const GridImageInput& input() {
  static const GridImageInput in = hundredCells();
  return in;
}

void BM_ComposeHundredMegapixelCells(benchmark::State& state) {
  GridImageInput in = input();
  in.decoders = static_cast<int>(state.range(0));
  for (auto _ : state) {
    Result<GridImage> grid = composeGridImage(in);
    if (!grid || grid->decodedCells != 100) state.SkipWithError("cells did not decode");
    benchmark::DoNotOptimize(grid);
  }
  state.counters["cellPngMB"] = static_cast<double>(input().cells[0].bytes()->size()) / 1e6;
  state.counters["rssBeforeMB"] = rssBeforeMeasuring;
  state.counters["maxRssMB"] = maxRssMegabytes();
}
BENCHMARK(BM_ComposeHundredMegapixelCells)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ComposeAndWritePng(benchmark::State& state) {
  GridImageInput in = input();
  std::size_t bytes = 0;
  for (auto _ : state) {
    Result<GridImage> grid = composeGridImage(in);
    const std::string png = encodeGridPng(grid->image);
    bytes = png.size();
    benchmark::DoNotOptimize(png);
  }
  state.counters["gridPngMB"] = static_cast<double>(bytes) / 1e6;
  state.counters["maxRssMB"] = maxRssMegabytes();
}
BENCHMARK(BM_ComposeAndWritePng)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Fonts need an application of Qt GUI; nothing is shown.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  char name[] = "xy_grid_image_bench";
  char* qtArgv[] = {name, nullptr};
  QGuiApplication app(qtArgc, qtArgv);
  input();  // the cells are made before anything is measured
  rssBeforeMeasuring = maxRssMegabytes();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
