// The library view with a large library: N images (default 100,000, hard
// links to the real fixtures in ../shared/fixtures/real), indexed, searched
// by the controller and shown in the window's library view (offscreen,
// 1440 x 920). Then the grid is scrolled from top to bottom and back in
// steps of one screen, each step painted at once, and
//   - the time from the search's rows to the first painted grid,
//   - the paint time per step (median, worst),
//   - the thumbnails decoded, and the decodes that ran on the UI thread,
//   - the process's RSS after the scroll and its peak
// are printed as one JSON line.
//   library_view_bench [N] [work-folder]

#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "grid_scroll.h"
#include "app/memory_tuning.h"
#include "base/io/file_io.h"
#include "frontend/library/library_controller.h"
#include "frontend/library/library_index.h"
#include "frontend/library/library_scan.h"
#include "library_fixture_folder.h"
#include "frontend/services/task_runner.h"
#include "frontend/ui/library/library_grid_model.h"
#include "frontend/ui/library/library_view.h"
#include "frontend/ui/common/thumbnail_cache.h"
#include "frontend/ui/shell/main_window.h"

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
  const std::size_t count = argc > 1 ? std::stoul(argv[1]) : 100000;
  const fs::path work = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "varnook_library_view_bench";
  const auto made = bench::makeLibraryFolder(count, work);
  if (!made) return 1;
  const fs::path& images = made->images;
  {
    auto index = LibraryIndex::open(work / "library.sqlite3");
    if (!index) {
      std::cerr << index.error() << "\n";
      return 1;
    }
    (void)(*index)->addFolder(io::pathToUtf8(images));
    (void)scanLibrary(**index, {});
  }
  const double rssBefore = rssMb();

  auto tasks = std::make_shared<TaskRunner>();  // the application's runner: 6 threads
  LibraryServices services;
  services.tasks = tasks;
  services.indexFile = work / "library.sqlite3";
  services.watchFolders = false;
  LibraryController controller(services, {});
  applyApplicationTheme();
  LibraryViewOptions options;
  options.thumbnailFolder = QString::fromStdString((work / "thumbnails").string());
  LibraryView view(&controller, tasks, options);
  view.resize(1440, 860);
  view.show();  // starts the controller: open, search, re-check of the folder

  QElapsedTimer rowsTimer;
  rowsTimer.start();
  if (!pumpUntil([&] { return controller.state().rows.size() == std::min(count, kLibraryResultLimit); }, 120000)) {
    std::cerr << "the rows did not arrive (" << controller.state().rows.size() << ")\n";
    return 1;
  }
  const qint64 searchMs = rowsTimer.elapsed();
  const double rssWithRows = rssMb();
  QElapsedTimer firstPaint;
  firstPaint.start();
  view.grid()->viewport()->repaint();
  const qint64 firstPaintMs = firstPaint.elapsed();
  pumpUntil([&] { return !controller.state().indexing.running; }, 120000);

  const GridScroll scroll = scrollDownAndBack(view.grid());
  // Let the last screen's thumbnails arrive, then stop.
  pumpUntil([&] { return tasks->activeCount() == 0; }, 30000);
  const double rssAfter = rssMb();

  std::printf(
      "{\"images\":%zu,\"rows\":%zu,\"rows_ms\":%lld,\"first_paint_ms\":%lld,\"scroll_steps\":%zu,"
      "\"paint_median_ms\":%.2f,\"paint_worst_ms\":%.2f,\"thumbnails_decoded\":%d,\"thumbnails_from_disk\":%d,"
      "\"ui_thread_decodes\":%d,\"thumbnail_memory_mb\":%.1f,\"rss_before_view_mb\":%.1f,\"rss_with_rows_mb\":%.1f,\"rss_after_scroll_mb\":%.1f,"
      "\"peak_rss_mb\":%.1f}\n",
      count, controller.state().rows.size(), static_cast<long long>(searchMs), static_cast<long long>(firstPaintMs),
      scroll.steps, scroll.medianMs, scroll.worstMs, view.thumbnails()->decodedFromImages(), view.thumbnails()->readFromDisk(),
      ThumbnailCache::uiThreadDecodes(), static_cast<double>(view.thumbnails()->memoryUsed()) / (1024.0 * 1024.0),
      rssBefore, rssWithRows, rssAfter, peakRssMb());
  tasks->shutdown();
  fs::remove_all(work);
  return 0;
}
