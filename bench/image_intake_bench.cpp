// Taking in a very large image: a 10000 x 10000 PNG (100 megapixels) goes
// through the image intake as a window drop would send it. Reported: the
// time until the image is current, the longest the UI thread's event loop
// went without running (a 5 ms timer measures the gaps; the goal is that the
// window never freezes, i.e. no gap near the load time), and the peak
// resident memory. Prints one JSON line.
//
//   image_intake_bench [path-of-a-large-png]   (made in the temp folder if absent)

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

#include "frontend/extraction/image_intake.h"
#include "frontend/services/clock.h"
#include "frontend/services/task_runner.h"
#include "frontend/ui/extraction/image_panel.h"

namespace {

long peakRssKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QImageReader::setAllocationLimit(1024);  // as the application sets it
  using namespace varnook::frontend;
  QString path = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::temp().filePath("varnook-bench-100mp.png");
  if (!QFile::exists(path)) {
    QImage big(10000, 10000, QImage::Format_RGB888);
    for (int y = 0; y < big.height(); ++y) {
      uchar* row = big.scanLine(y);
      for (int x = 0; x < big.width() * 3; ++x) row[x] = static_cast<uchar>((x ^ y) & 0xff);
    }
    if (!big.save(path, "PNG", 1)) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
      return 1;
    }
  }
  const long rssBefore = peakRssKiB();

  auto tasks = std::make_shared<TaskRunner>();
  ImageIntake intake(ImageIntakeServices{systemClock(), tasks, nullptr});
  intake.setLoader([](const std::string& p) { return loadImageFile(p); });
  bool done = false;
  LoadedImage loaded;
  QObject::connect(&intake, &ImageIntake::imageAccepted, [&](const LoadedImage& image) {
    loaded = image;
    done = true;
  });
  QObject::connect(&intake, &ImageIntake::toast, [&](const std::string& message, int) {
    if (message != "画像を読み込みました。") {
      std::fprintf(stderr, "%s\n", message.c_str());
      done = true;
    }
  });

  QElapsedTimer clock;
  QElapsedTimer sinceTick;
  qint64 longestGapMs = 0;
  QTimer tick;
  tick.setInterval(5);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    longestGapMs = std::max(longestGapMs, sinceTick.elapsed());
    sinceTick.restart();
  });
  clock.start();
  sinceTick.start();
  tick.start();
  intake.nativeEvent("window", "drop", {path.toStdString()});
  while (!done) app.processEvents(QEventLoop::WaitForMoreEvents, 50);
  const qint64 loadMs = clock.elapsed();
  tick.stop();
  tasks->shutdown();

  std::printf(
      "{\"width\": %d, \"height\": %d, \"loadMs\": %lld, \"longestUiGapMs\": %lld, \"peakRssKiB\": %ld, "
      "\"rssBeforeKiB\": %ld}\n",
      loaded.width, loaded.height, static_cast<long long>(loadMs), static_cast<long long>(longestGapMs),
      peakRssKiB(), rssBefore);
  return loaded.width == 10000 ? 0 : 1;
}
