// The cost of one sampler step on its way from ComfyUI's websocket to the
// window: decoding the frame, handing it to the job's subscriber, folding it
// into the job's progress and posting that to the UI thread. The goal is
// under 50 µs. The socket itself is left out: frames enter through the
// listener as the socket would hand them over.
//
//   Decode               decodeTextFrame alone
//   DecodeAndPublish     the listener thread's share, up to the post
//   DeliveredOnUiThread  until the UI thread has run the update (a thread
//                        with its own event loop stands in for it)
//   DecodeJpegPreview    a 512 x 512 JPEG preview into pixels, the work the
//                        output panel hands to a task (off the UI thread)

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <atomic>
#include <mutex>

#include "core/comfy_gateway/progress_listener.h"
#include "core/comfy_gateway/progress_message.h"
#include "frontend/comfy/job_progress.h"

namespace {

using namespace varnook;
using namespace varnook::frontend;

const char* kUrl = "http://127.0.0.1:9";  // never connected: frames are fed in directly
const std::string kStep =
    R"({"type": "progress", "data": {"value": 12, "max": 30, "prompt_id": "3df024bd-9d58-4324-838f-8a0719dea47f", "node": "3"}})";
const std::string kPromptId = "3df024bd-9d58-4324-838f-8a0719dea47f";

void Decode(benchmark::State& state) {
  for (auto _ : state) {
    core::DecodedFrame frame = core::decodeTextFrame(kStep);
    benchmark::DoNotOptimize(frame);
  }
}
BENCHMARK(Decode);

// What the run does with a step: the tracker under its lock, then a post.
struct Followed {
  std::mutex mutex;
  JobProgressTracker tracker{kPromptId, {"3", "4", "5", "6", "7", "8", "9"}};
};

void DecodeAndPublish(benchmark::State& state) {
  core::ProgressListener listener(core::ProgressListener::Options{"varnook-comfyui-link-bench"});
  QThread uiThread;
  QObject ui;
  ui.moveToThread(&uiThread);
  uiThread.start();
  std::atomic<long> delivered{0};
  Followed followed;
  auto subscription = listener.subscribe(kUrl, kPromptId, [&](const core::ProgressEvent& e) {
    std::lock_guard lock(followed.mutex);
    followed.tracker.apply(e);
    JobProgress p = followed.tracker.progress();
    QMetaObject::invokeMethod(&ui, [&delivered, p] { delivered.fetch_add(1, std::memory_order_relaxed); benchmark::DoNotOptimize(p); }, Qt::QueuedConnection);
  });
  for (auto _ : state) listener.receiveText(kUrl, kStep);
  subscription.end();
  uiThread.quit();
  uiThread.wait();
}
BENCHMARK(DecodeAndPublish);

void DeliveredOnUiThread(benchmark::State& state) {
  core::ProgressListener listener(core::ProgressListener::Options{"varnook-comfyui-link-bench"});
  QThread uiThread;
  QObject ui;
  ui.moveToThread(&uiThread);
  uiThread.start();
  std::atomic<long> delivered{0};
  Followed followed;
  auto subscription = listener.subscribe(kUrl, kPromptId, [&](const core::ProgressEvent& e) {
    std::lock_guard lock(followed.mutex);
    followed.tracker.apply(e);
    JobProgress p = followed.tracker.progress();
    QMetaObject::invokeMethod(&ui, [&delivered, p] { delivered.fetch_add(1, std::memory_order_release); benchmark::DoNotOptimize(p); }, Qt::QueuedConnection);
  });
  long expected = 0;
  for (auto _ : state) {
    listener.receiveText(kUrl, kStep);
    ++expected;
    while (delivered.load(std::memory_order_acquire) < expected) {
    }
  }
  subscription.end();
  uiThread.quit();
  uiThread.wait();
}
BENCHMARK(DeliveredOnUiThread)->UseRealTime();

// A 512 x 512 preview as ComfyUI sends it (JPEG, quality 95), with some
// structure so the coder has work to do.
QByteArray previewJpeg() {
  QImage image(512, 512, QImage::Format_RGB888);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb((x * 7) ^ y, (y * 3 + x) & 0xFF, (x * y) & 0xFF));
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", 95);
  return bytes;
}

void DecodeJpegPreview(benchmark::State& state) {
  const QByteArray jpeg = previewJpeg();
  for (auto _ : state) {
    QImage decoded = QImage::fromData(jpeg, "JPEG");
    benchmark::DoNotOptimize(decoded);
    if (decoded.width() != 512) state.SkipWithError("the JPEG did not decode");
  }
  state.counters["bytes"] = static_cast<double>(jpeg.size());
}
BENCHMARK(DecodeJpegPreview);

}  // namespace

int main(int argc, char** argv) {
  // The listener's thread needs an application object; the JPEG coder a GUI one.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
