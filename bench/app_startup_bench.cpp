// Start-up of the application: time from process start to the first painted
// frame of the main window, and the resident memory once it sits idle.
// Offscreen; one measurement per run (start-up happens once per process), so
// scripts/bench-startup runs it several times and reports the median.
//
// Prints one JSON line: {"firstPaintMs": ..., "idleRssKiB": ..., "peakRssKiB": ...}

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "app/memory_tuning.h"
#include "app/application_session.h"
#include "frontend/ui/shell/main_window.h"

namespace {

// Milliseconds since this process started (Linux: /proc/self/stat field 22,
// in clock ticks since boot, against /proc/uptime).
double millisSinceProcessStart() {
  std::ifstream statFile("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  unsigned long long startTicks = 0;
  for (int i = 3; i <= 22 && rest >> field; ++i) {
    if (i == 22) startTicks = std::stoull(field);
  }
  double uptimeSeconds = 0;
  std::ifstream("/proc/uptime") >> uptimeSeconds;
  const double ticks = 100.0;  // USER_HZ on Linux
  return (uptimeSeconds - static_cast<double>(startTicks) / ticks) * 1000.0;
}

long statusKiB(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(line.find(':') + 1));
  }
  return -1;
}

class FirstPaint : public QObject {
 public:
  bool seen = false;
  double atMs = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!seen && event->type() == QEvent::Paint) {
      seen = true;
      atMs = millisSinceProcessStart();
    }
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

int main(int argc, char* argv[]) {
  varnook::app::tuneAllocatorForImages();  // as varnook-link does
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  FirstPaint probe;
  varnook::app::ApplicationSession session;
  session.window().installEventFilter(&probe);
  session.start();
  // Idle: a second after the first frame, with the start-up sequence done.
  QTimer idle;
  idle.setInterval(50);
  QElapsedTimer sinceFirstPaint;
  QObject::connect(&idle, &QTimer::timeout, [&] {
    if (!probe.seen) return;
    if (!sinceFirstPaint.isValid()) sinceFirstPaint.start();
    if (sinceFirstPaint.elapsed() >= 1000) app.quit();
  });
  idle.start();
  app.exec();
  std::printf("{\"firstPaintMs\": %.1f, \"idleRssKiB\": %ld, \"peakRssKiB\": %ld}\n", probe.atMs, statusKiB("VmRSS"),
              statusKiB("VmHWM"));
  session.close();
  return probe.seen ? 0 : 1;
}
