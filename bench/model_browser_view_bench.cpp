// The model browser with many LoRAs: N entries (default 5,000) in an
// in-memory catalogue, each with a preview picture (hard links to the real
// fixtures in ../shared/fixtures/real), shown in the browser's view
// (offscreen, 1440 x 860). The grid is scrolled from top to bottom and back
// in steps of one screen, each step painted at once, and
//   - the time from the search's rows to the first painted grid,
//   - the paint time per step (median, worst),
//   - the previews decoded, and the decodes that ran on the UI thread,
//   - the process's RSS after the scroll and its peak
// are printed as one JSON line.
//   model_browser_view_bench [N] [work-folder]

#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "grid_scroll.h"
#include "app/memory_tuning.h"
#include "base/io/file_io.h"
#include "frontend/models/model_browser_controller.h"
#include "frontend/services/task_runner.h"
#include "frontend/ui/common/thumbnail_cache.h"
#include "frontend/ui/models/model_browser_view.h"
#include "frontend/ui/models/model_grid_model.h"
#include "frontend/ui/shell/main_window.h"
#include "library_fixture_folder.h"
#include "support/fake_model_catalog.h"

namespace fs = std::filesystem;
using namespace varnook;
using namespace varnook::frontend;

namespace {

bool pumpUntil(const std::function<bool()>& done, int maxMs) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > maxMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

double rssMb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double peakRssMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  varnook::app::tuneAllocatorForImages();  // as varnook-link does
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const std::size_t count = argc > 1 ? std::stoul(argv[1]) : 5000;
  const fs::path work = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "varnook_model_browser_bench";
  const auto made = bench::makeLibraryFolder(count, work);
  if (!made) return 1;
  std::vector<ModelEntry> entries;
  entries.reserve(count);
  std::size_t i = 0;
  for (const auto& file : fs::recursive_directory_iterator(made->images)) {
    if (!file.is_regular_file()) continue;
    ModelEntry e = testing::modelEntry(ModelKind::Lora, "/models/loras", "set" + std::to_string(i / 250),
                                       "lora_" + std::to_string(i) + ".safetensors", i % 3 ? "SDXL 1.0" : "Pony",
                                       {"trigger_" + std::to_string(i), "soft shading"});
    e.previewPath = io::pathToUtf8(file.path());
    e.modifiedMs += static_cast<std::int64_t>(i);
    entries.push_back(std::move(e));
    ++i;
  }
  const double rssBefore = rssMb();

  auto tasks = std::make_shared<TaskRunner>();  // the application's runner: 6 threads
  auto catalog = std::make_shared<testing::FakeModelCatalog>(std::move(entries));
  ModelBrowserController controller(tasks, catalog, {});
  applyApplicationTheme();
  ModelBrowserViewOptions options;
  options.thumbnailFolder = QString::fromStdString((work / "previews").string());
  ModelBrowserView view(&controller, tasks, options);
  view.resize(1440, 860);
  QElapsedTimer rowsTimer;
  rowsTimer.start();
  view.show();  // starts the controller: search, filter values, trigger words, scan

  if (!pumpUntil([&] { return controller.state().rows.size() == count; }, 120000)) {
    std::cerr << "the rows did not arrive (" << controller.state().rows.size() << ")\n";
    return 1;
  }
  const qint64 searchMs = rowsTimer.elapsed();
  const double rssWithRows = rssMb();
  QElapsedTimer firstPaint;
  firstPaint.start();
  view.grid()->viewport()->repaint();
  const qint64 firstPaintMs = firstPaint.elapsed();
  pumpUntil([&] { return !controller.state().scan.running; }, 120000);

  const GridScroll scroll = scrollDownAndBack(view.grid());
  // Let the last screen's previews arrive, then stop.
  pumpUntil([&] { return tasks->activeCount() == 0; }, 30000);
  const double rssAfter = rssMb();

  std::printf(
      "{\"models\":%zu,\"rows\":%zu,\"rows_ms\":%lld,\"first_paint_ms\":%lld,\"scroll_steps\":%zu,"
      "\"paint_median_ms\":%.2f,\"paint_worst_ms\":%.2f,\"previews_decoded\":%d,\"previews_from_disk\":%d,"
      "\"ui_thread_decodes\":%d,\"preview_memory_mb\":%.1f,\"rss_before_view_mb\":%.1f,\"rss_with_rows_mb\":%.1f,"
      "\"rss_after_scroll_mb\":%.1f,\"peak_rss_mb\":%.1f}\n",
      count, controller.state().rows.size(), static_cast<long long>(searchMs), static_cast<long long>(firstPaintMs),
      scroll.steps, scroll.medianMs, scroll.worstMs, view.previews()->decodedFromImages(), view.previews()->readFromDisk(),
      ThumbnailCache::uiThreadDecodes(), static_cast<double>(view.previews()->memoryUsed()) / (1024.0 * 1024.0),
      rssBefore, rssWithRows, rssAfter, peakRssMb());
  tasks->shutdown();
  fs::remove_all(work);
  return 0;
}
