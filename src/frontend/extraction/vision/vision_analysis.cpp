/*
 * Runs an image through a caption or tagger node in ComfyUI and packs what comes back, with a log
 * of the steps, into an ExtractionResult. The run scans the node catalogue, picks the first node
 * it can drive, then uploads, builds the workflow, submits, polls and reads the outputs, and each
 * stage needs what the one before it produced. Along the way steps are logged to one list and
 * facts gathered in one JSON object, and finish joins the two as the result's raw record. Once a
 * node is chosen, failures and stops travel as exceptions to a single handler, which turns them
 * into a failed result. The upload and the poll are free functions that can also be called without
 * the rest.
 */
#include "frontend/extraction/vision/vision_analysis.h"

#include <algorithm>
#include <cstdint>

#include "base/app_identity.h"
#include "base/io/file_io.h"
#include "base/text/path_text.h"
#include "base/text/unicode_text.h"
#include "frontend/comfy/connection_check.h"
#include "frontend/comfy/job_control.h"
#include "frontend/comfy/job_follower.h"
#include "frontend/comfy/job_protocol.h"
#include "frontend/common/enum_names.h"
#include "frontend/extraction/vision/vision_node_status.h"
#include "frontend/extraction/vision/vision_nodes.h"
#include "frontend/extraction/vision/vision_result.h"
#include "frontend/extraction/vision/vision_text.h"

namespace varnook::frontend {

namespace {

// Bounds only the preview keys; the full workflow and history outputs are stored beside them under
// their own keys.
constexpr std::size_t kResultPreviewLimit = 6000;

Json names(const std::vector<std::string>& list) { return Json(list); }

std::int64_t epochMillis(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// A failure of one execution step, with the message to keep.
struct StepFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Counts the pieces between newlines that are not blank, so "a\n\nb" gives 2 and an empty text
// gives 0.
std::size_t nonEmptyLines(const std::string& text) {
  std::size_t count = 0;
  std::size_t start = 0;
  // The bound includes text.size() so that the piece after a final newline is looked at too;
  // substr accepts that position and yields an empty view. Setting start to end + 1 past the last
  // piece then ends the loop.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (!text::isBlank(std::string_view(text).substr(start, end - start))) ++count;
    start = end + 1;
  }
  return count;
}

class Analysis {
 public:
  Analysis(VisionServices& services, std::string apiUrl, std::filesystem::path image, PromptStyle style)
      : s_(services), apiUrl_(std::move(apiUrl)), image_(std::move(image)), style_(style) {}

  // Meant for one call per object, since events_ and raw_ only ever grow. Up to the choice of a
  // node, errors leave as a failed Result; from execute on they come back as a result with status
  // Failed.
  Result<ExtractionResult> run() {
    log("object_info", VisionStepStatus::Started, "Vision node scan started");
    Result<Json> catalogue = fetchObjectInfo(s_.core, apiUrl_);
    if (!catalogue) return Result<ExtractionResult>::failure(catalogue.error());
    // A stop noticed here goes outward as a failure, unlike a later one, because there is no
    // chosen node yet to report a failed result for.
    if (stopped()) return Result<ExtractionResult>::failure(kVisionStoppedMessage);
    catalogue_ = std::move(catalogue).value();

    classification_ = classifyVisionNodes(catalogue_);
    const std::vector<ObjectInfoKeywordMatch> matches = findVisionKeywordMatches(catalogue_);
    Json matchJson = Json::array();
    std::vector<std::string> matchNames;
    for (const ObjectInfoKeywordMatch& m : matches) {
      matchJson.push_back(toJson(m));
      matchNames.push_back(m.nodeName);
    }
    log("object_info", VisionStepStatus::Success, "Vision node scan completed",
        Json{{"supportedNodes", classification_.supportedNodes},
             {"ignoredNodes", classification_.ignoredNodes},
             {"keywordMatches", matchNames}});
    // These keys are set before the node is chosen, so a run that finds no usable node and one
    // that fails later both still carry the scan.
    raw_["supportedVisionNodes"] = names(classification_.supportedNodes);
    raw_["ignoredVisionNodes"] = names(classification_.ignoredNodes);
    raw_["detectedVisionNodes"] = names(classification_.detectedNodes);
    raw_["objectInfoKeywordMatches"] = std::move(matchJson);
    raw_["objectInfoKeywordMatchNames"] = names(matchNames);

    const std::vector<std::string>& supported = classification_.supportedNodes;
    // A node can pass the classification and still belong to a family whose inputs the workflow
    // cannot set, so each name is checked again. The list is in selection order, which makes the
    // first hit the preferred one.
    const auto known = std::find_if(supported.begin(), supported.end(),
                                    [](const std::string& name) { return describeVisionNode(name).supported; });
    if (known == supported.end()) return noSupportedNode(catalogue_.size());
    const VisionNodeDescription chosen = describeVisionNode(*known);
    log("select", VisionStepStatus::Info, "selected vision node: " + chosen.nodeName, toJson(chosen));
    return execute(chosen);
  }

 private:
  bool stopped() const { return s_.stop && s_.stop->stopRequested(); }

  // The listener sees the entry before it is moved into events_; swapping the two lines would hand
  // it an emptied event.
  void log(const char* step, VisionStepStatus status, std::string message, std::optional<Json> detail = std::nullopt) {
    VisionDebugEvent event{step, status, std::move(message), std::move(detail), isoUtcMillis(s_.clock.now())};
    if (s_.onStep) s_.onStep(event);
    events_.push_back(std::move(event));
  }

  ExtractionResult base() const { return visionDefaultResult(s_.clock.now()); }

  // The keys of a result that has no built workflow.
  void noWorkflowKeys() {
    raw_["visionWorkflowJsonPreview"] = "";
    raw_["generatedVisionWorkflowNodes"] = Json::array();
  }

  // Copies the log as it stands at this moment, so a step logged after this call would be missing
  // from the result. The keys of raw_ are laid over the new object last and would replace
  // debugEvents if raw_ ever held that key.
  ExtractionResult finish(ExtractionResult result) {
    Json raw = Json::object();
    raw["debugEvents"] = Json::array();
    for (const VisionDebugEvent& e : events_) raw["debugEvents"].push_back(toJson(e));
    for (auto it = raw_.begin(); it != raw_.end(); ++it) raw[it.key()] = *it;
    result.rawVisionResult = std::move(raw);
    return result;
  }

  // No node this program can run: say what was found, which packs to
  // install and how.
  Result<ExtractionResult> noSupportedNode(std::size_t entries) {
    ExtractionResult result = base();
    result.status = ExtractionStatus::UnsupportedNode;
    result.visionNodeCandidates = classification_.detectedNodes;
    raw_["detectedNodeCount"] = entries;
    // Tells three cases apart. Usable nodes of an unknown family come first, then nodes of a
    // caption family that cannot be used, then no such node at all. With one supported but unknown
    // node and two ignored ones, the first reason is given.
    raw_["unsupportedReason"] = !classification_.supportedNodes.empty() ? "unknown_caption_or_tagger_node"
                                : !classification_.ignoredNodes.empty() ? "no_usable_caption_or_tagger_node"
                                                                        : "no_caption_or_tagger_node";
    raw_["recommendedAnalyzerNodes"] =
        Json::array({"WD14 Tagger系: anime / tag extraction向け", "JoyCaption系: natural caption / detailed description向け",
                     "Florence2系: general vision caption向け", "BLIP系: basic caption向け"});
    raw_["recommendedByUseCase"] = Json::array(
        {"アニメ/二次元画像中心: WD14 Tagger + JoyCaption", "汎用画像も扱う: Florence2", "軽量構成: BLIP"});
    noWorkflowKeys();
    for (std::string& line : visionNodesMissingMessages(classification_)) result.warnings.push_back(std::move(line));
    return finish(std::move(result));
  }

  // Throws rather than returns, so that a stop takes the same way out as a failure and the handler
  // in execute can cancel a submitted job.
  void stopIfAsked() {
    if (stopped()) throw StepFailure(kVisionStoppedMessage);
  }

  // The three optionals double as progress marks: each is filled only when its step has succeeded,
  // and the handler reads from them how far the run got. Keep them, the signal and the follower
  // outside the try block, because the handler or the calls inside depend on them.
  Result<ExtractionResult> execute(const VisionNodeDescription& chosen) {
    std::optional<std::string> uploadedName;
    std::optional<Json> workflow;
    std::optional<std::string> promptId;
    StopSignal ownSignal;
    // Without a stop signal from the caller a local one stands in, so the follower and the poll
    // share one signal either way and a nudge can still cut a wait short.
    StopSignal& signal = s_.stop ? *s_.stop : ownSignal;
    JobFollower follower(s_.progress, s_.core, apiUrl_, s_.onProgress);
    try {
      stopIfAsked();
      log("upload", VisionStepStatus::Started, "/upload/image started");
      Result<std::string> uploaded = uploadVisionImage(s_.core, s_.clock, apiUrl_, image_);
      if (!uploaded) throw StepFailure(uploaded.error());
      uploadedName = *uploaded;
      log("upload", VisionStepStatus::Success, "/upload/image success", Json(*uploadedName));

      Result<Json> built = buildVisionWorkflow(catalogue_, chosen, *uploadedName);
      if (!built) throw StepFailure(built.error());
      workflow = std::move(built).value();
      log("workflow", VisionStepStatus::Success, "generated vision workflow", Json(graphNodeIds(*workflow)));

      stopIfAsked();
      log("prompt", VisionStepStatus::Started, "/prompt started");
      // Preparation comes before the submission because the submission needs the follower's client
      // id. The handle is held until follow has been given the prompt id.
      ProgressFeed::Handle prepared = follower.prepare();
      const SubmissionRecord record =
          submitWorkflow(s_.core, s_.clock, apiUrl_, *workflow, follower.clientId(kVisionClientId));
      promptId = record.promptId;
      log("prompt", VisionStepStatus::Success, "/prompt success",
          Json{{"promptId", record.promptId}, {"nodeErrors", record.nodeErrors ? *record.nodeErrors : Json::object()}});
      follower.follow(record.promptId, graphNodeIds(*workflow), signal);
      prepared.reset();

      log("history", VisionStepStatus::Started, "/history polling started", Json(*promptId));
      VisionPollOptions poll;
      poll.interval = s_.pollInterval;
      poll.limit = s_.pollLimit;
      // This is the same signal the follower was given, which is what lets news about the job end
      // the wait between two polls.
      poll.stop = &signal;
      poll.onPoll = [&follower] { follower.refreshQueuePosition(); };
      const Json entry = pollVisionHistory(s_.core, s_.clock, apiUrl_, *promptId, poll);
      follower.end(true);
      log("history", VisionStepStatus::Success, "/history polling completed");

      const VisionOutputs outputs = readVisionOutputs(entry);
      ExtractionResult result =
          buildVisionResult(chosen, classification_.detectedNodes, outputs, style_, s_.clock.now());
      // A Partial result is logged as failed, yet it still leaves by the normal path with its
      // warnings and raw data, not through the handler below.
      log("extract", result.status == ExtractionStatus::Success ? VisionStepStatus::Success : VisionStepStatus::Failed,
          std::string("final status: ") + extractionStatusName(result.status),
          Json{{"tagCount", result.tags.size()}, {"outputKeys", outputs.outputKeys}});
      result.visionNodeCandidates = classification_.detectedNodes;
      raw_["uploadedName"] = *uploadedName;
      builtKeys(*workflow);
      raw_["promptId"] = *promptId;
      raw_["extractedTagCount"] = result.tags.size();
      // Counts lines rather than output strings: one string with a line break inside it adds two.
      raw_["extractedTextCount"] = nonEmptyLines(outputs.rawText);
      raw_["historyOutputKeys"] = names(outputs.outputKeys);
      raw_["rawText"] = outputs.rawText;
      const Json& historyOutputs = jsonMember(entry, "outputs");
      raw_["historyOutputs"] = historyOutputs;
      raw_["historyOutputsPreview"] = previewJson(historyOutputs, kResultPreviewLimit);
      raw_["workflowGenerated"] = true;
      raw_["promptSubmitted"] = true;
      raw_["resultFetched"] = true;
      return finish(std::move(result));
    } catch (const std::exception& e) {
      follower.end(false);
      // Only a submitted job has anything to take back. The test asks the signal and not the
      // exception's type, so a job is also cancelled when the stop arrived while some other error
      // was on its way here.
      if (promptId && stopped()) {
        try {
          (void)stopComfyJob(s_.core, apiUrl_, *promptId, follower.believedPhase());
        } catch (const std::exception&) {
          // The analysis ends stopped either way.
        }
      }
      // The first mark still empty names the failed step. With an uploaded name but no workflow it
      // is "workflow"; with all three set it is "history", which therefore also covers errors
      // thrown while the outputs are read. visionFailureMessage picks its text by these names.
      const char* step = !uploadedName ? "upload" : !workflow ? "workflow" : !promptId ? "prompt" : "history";
      std::string message = e.what();
      if (message.empty()) message = kVisionFailedFallbackMessage;
      log(step, VisionStepStatus::Failed, message);
      ExtractionResult result = base();
      result.status = ExtractionStatus::Failed;
      result.visionNode = chosen.nodeName;
      result.visionNodeCandidates = classification_.detectedNodes;
      result.warnings.push_back(visionFailureMessage(step, message));
      raw_["uploadedName"] = uploadedName.value_or("");
      if (workflow) {
        builtKeys(*workflow);
      } else {
        noWorkflowKeys();
      }
      // The key is left out when nothing was submitted, whereas uploadedName is always present and
      // empty if the upload failed.
      if (promptId) raw_["promptId"] = *promptId;
      raw_["failureStep"] = step;
      raw_["failureMessage"] = message;
      return finish(std::move(result));
    }
  }

  // Shared by the success path and the handler, so a failed run shows its workflow under the same
  // keys as a good one. A node is listed as id and class, for example "1:LoadImage".
  void builtKeys(const Json& workflow) {
    raw_["visionWorkflowJson"] = workflow;
    raw_["visionWorkflowJsonPreview"] = previewJson(workflow, kResultPreviewLimit);
    Json nodes = Json::array();
    for (auto it = workflow.begin(); it != workflow.end(); ++it) {
      nodes.push_back(it.key() + ":" + jsonText(*it, "class_type"));
    }
    raw_["generatedVisionWorkflowNodes"] = std::move(nodes);
  }

  // Held by reference, so the caller's services must outlive the run.
  VisionServices& s_;
  std::string apiUrl_;
  std::filesystem::path image_;
  PromptStyle style_;
  // Kept after the classification because building the workflow reads the node definitions again.
  Json catalogue_;
  VisionNodeClassification classification_;
  std::vector<VisionDebugEvent> events_;
  Json raw_ = Json::object();
};

// These names go into the step log's JSON, so changing one changes the stored output. A new status
// needs its pair here.
constexpr EnumNames kVisionStepStatusNames{std::array{
    std::pair{VisionStepStatus::Started, "started"},
    std::pair{VisionStepStatus::Success, "success"},
    std::pair{VisionStepStatus::Info, "info"},
    std::pair{VisionStepStatus::Failed, "failed"},
}};

}  // namespace

const char* visionStepStatusName(VisionStepStatus status) { return kVisionStepStatusNames.name(status); }

Json toJson(const VisionDebugEvent& event) {
  Json j{{"step", event.step}, {"status", visionStepStatusName(event.status)}, {"message", event.message}};
  // An entry without detail gets no such key, rather than a null.
  if (event.detail) j["detail"] = *event.detail;
  j["createdAt"] = event.createdAt;
  return j;
}

Result<ExtractionResult> analyzeImageWithVision(VisionServices& services, const std::string& apiUrl,
                                                const std::filesystem::path& image, PromptStyle style) {
  return Analysis(services, apiUrl, image, style).run();
}

// Both halves go through the core: it reads the file into a data URL, then sends that to ComfyUI.
// Whatever went wrong with the read, an empty data URL ends in the one fixed message, while an
// upload error keeps its own text.
Result<std::string> uploadVisionImage(CoreClient& core, const Clock& clock, const std::string& apiUrl,
                                      const std::filesystem::path& image) {
  const CommandReply read = core.invokeAndWait("read_image_file_as_data_url", Json{{"path", io::pathToUtf8(image)}});
  const Json record = read.isText() ? parseJsonOrDiscarded(read.value()) : Json();
  const std::string dataUrl = jsonText(record, "data_url");
  if (dataUrl.empty()) return Result<std::string>::failure(kVisionImageReadFailedMessage);
  const std::string ownName = io::pathToUtf8(image.filename());
  // The time in milliseconds sets apart repeated uploads of the same picture: cat.png sent at
  // 1700000000000 ends in "_Vision_1700000000000_cat.png".
  const std::string fileName = std::string(kShortProductName) + "_Vision_" + std::to_string(epochMillis(clock.now())) + "_" + ownName;
  const CommandReply reply = core.invokeAndWait(
      "upload_comfy_input_image", Json{{"apiUrl", apiUrl}, {"fileName", fileName}, {"dataUrl", dataUrl}});
  if (reply.isError()) return Result<std::string>::failure(reply.errorMessage());
  const Json answer = parseJsonOrDiscarded(reply.value());
  if (answer.is_discarded()) return Result<std::string>::failure(kSubmitAnswerNotJsonMessage);
  const std::string name = jsonText(answer, "name");
  return name.empty() ? ownName : name;
}

Json pollVisionHistory(CoreClient& core, Clock& clock, const std::string& apiUrl, const std::string& promptId,
                       const VisionPollOptions& options) {
  StopSignal ownSignal;
  StopSignal& signal = options.stop ? *options.stop : ownSignal;
  const auto started = clock.monotonicNow();
  // The limit is tested only before a request, so a slow one can run past it, and a limit of zero
  // times out without asking once. With the defaults and no nudges, at most about 120 requests are
  // made. The monotonic clock keeps changes to the system time out of the count.
  while (clock.monotonicNow() - started < options.limit) {
    if (signal.stopRequested()) throw JobError(JobErrorKind::Aborted, kVisionStoppedMessage);
    if (options.onPoll) options.onPoll();
    // A nudge (the socket says the job ended) that lands while this poll
    // runs must not be lost: then the next poll comes at once.
    const std::uint64_t mark = signal.mark();
    const Json history = fetchHistory(core, apiUrl, promptId);
    // A job ComfyUI reports as failed or interrupted ends the poll as a
    // failure: its status also holds the word "completed" (as false).
    if (const HistoryState state = interpretHistoryEntry(history, promptId); state.status == HistoryStatus::Failed) {
      throw JobError(JobErrorKind::Failed, state.message);
    }
    const Json& entry = jsonMember(history, promptId.c_str());
    if (entry.is_object()) {
      const Json& outputs = jsonMember(entry, "outputs");
      // Outputs are enough by themselves; the status is read only when there are none. The failure
      // test above has to come first, or a failed job that left some outputs would be returned as
      // finished.
      if (outputs.is_object() && !outputs.empty()) return entry;
      const Json& status = jsonMember(entry, "status");
      if (status.is_object()) {
        // Searches the whole status as lower-case text instead of one field, so {"status_str":
        // "success"} matches wherever the word stands. This lets a job that ended without outputs
        // finish the poll instead of running into the time-out.
        const std::string statusText = text::toLower(dumpJson(status));
        if (statusText.find("success") != std::string::npos || statusText.find("completed") != std::string::npos) {
          return entry;
        }
      }
    }
    // Skips the wait only: the limit and the stop are still checked at the top of the loop.
    if (signal.nudgedSince(mark)) continue;
    // Thrown here and not left to the next round, because the limit is tested before the stop
    // there and a stop during the last wait would be reported as a time-out.
    if (clock.sleepFor(options.interval, signal) == StopSignal::WaitEnd::Stopped) {
      throw JobError(JobErrorKind::Aborted, kVisionStoppedMessage);
    }
  }
  throw JobError(JobErrorKind::Timeout, kVisionHistoryTimeoutMessage);
}

}  // namespace varnook::frontend
