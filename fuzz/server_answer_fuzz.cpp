// Feeds arbitrary bytes to every reader of what a ComfyUI server sends: the
// /prompt answer, a /history entry, the /queue answer, /object_info, and
// the websocket's text and binary frames. The first byte picks the reader
// (its value modulo the number of readers); the rest is the answer. Every
// reader must end with a value or a clear error: no crash, no sanitizer
// report, no exception other than the job errors they document.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json.h"
#include "core/comfy_gateway/progress_message.h"
#include "frontend/comfy/connection_check.h"
#include "frontend/comfy/job_progress.h"
#include "frontend/comfy/job_protocol.h"
#include "frontend/comfy/object_info_scan.h"
#include "frontend/extraction/vision/vision_result.h"
#include "frontend/servers/graph_requirements.h"
#include "frontend/servers/server_capabilities.h"
#include "frontend/servers/server_health.h"
#include "frontend/servers/server_queue.h"
#include "frontend/services/clock.h"

namespace {

using namespace varnook;
using namespace varnook::frontend;

class StillClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override { return {}; }
  std::chrono::steady_clock::time_point monotonicNow() const override { return {}; }
  void sleepFor(std::chrono::milliseconds) override {}
};

void readSubmitAnswer(const std::string& text) {
  const StillClock clock;
  try {
    const SubmissionRecord record = parseSubmitResponse(text, clock);
    (void)dumpJson(Json(record));
  } catch (const JobError&) {
  }
}

void readHistory(const std::string& text) {
  const Json history = parseJsonOrDiscarded(text);
  if (history.is_discarded()) return;
  // The id ComfyUI would key the entry by, and one that is not there.
  std::string id = "00000000-0000-0000-0000-000000000000";
  if (history.is_object() && !history.empty()) id = history.begin().key();
  for (const std::string& promptId : {id, std::string("missing")}) {
    const HistoryState state = interpretHistoryEntry(history, promptId);
    (void)dumpJson(Json(state));
  }
  (void)outputImageLimit(history);
  // A caption or tagger job's entry, read for its texts.
  if (history.is_object() && !history.empty()) (void)readVisionOutputs(history.begin().value());
  (void)collectOutputStrings(history);
}

void readQueue(const std::string& text) {
  const Json queue = parseJsonOrDiscarded(text);
  if (queue.is_discarded()) return;
  (void)findInQueue(queue, "00000000-0000-0000-0000-000000000000");
  (void)graphNodeWork(queue);
  (void)queuedPromptIds(queue);
  (void)queueItems(queue, "varnook-comfyui-link");
  // /system_stats goes through the same health reading.
  ServerHealth health;
  readSystemStats(queue, health);
  // A queue item carries the graph it runs; read as one, too.
  (void)graphRequirements(queue);
}

void readObjectInfo(const std::string& text) {
  const ObjectInfoScan scan = scanObjectInfoText(text, requiredNodeClasses(), optionalNodeClasses());
  (void)scan;
  const Json catalogue = parseJsonOrDiscarded(text);
  if (catalogue.is_discarded()) return;
  (void)poolCatalogue({capabilitiesFromObjectInfo(catalogue)});
  const ConnectionStatus status = evaluateObjectInfo(catalogue);
  (void)samplerOptionsFromConnection(status);
  (void)modelNameOptionsFromConnection(status);
}

void readTextFrame(const std::string& text) {
  const core::DecodedFrame frame = core::decodeTextFrame(text);
  if (frame.event) (void)core::isJobEndMessage(*frame.event);
}

void readBinaryFrame(const std::string& bytes) {
  const core::DecodedFrame frame = core::decodeBinaryFrame(bytes);
  if (frame.event && frame.event->preview && frame.event->preview->bytes.size() > core::kMaxPreviewBytes) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  using Reader = void (*)(const std::string&);
  static const Reader kReaders[] = {readSubmitAnswer, readHistory,   readQueue,
                                    readObjectInfo,   readTextFrame, readBinaryFrame};
  const std::string answer(reinterpret_cast<const char*>(data + 1), size - 1);
  kReaders[data[0] % std::size(kReaders)](answer);
  return 0;
}
