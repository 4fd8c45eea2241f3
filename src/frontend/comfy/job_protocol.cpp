/*
 * Exchanges commands with ComfyUI through CoreClient to turn a workflow graph into image bytes,
 * reporting failures as JobError. submitWorkflow sends the graph and has the answer parsed into a
 * SubmissionRecord, whose promptId a caller then hands to pollForOutputImages. Each round of that
 * loop fetches the job's history, reduces it to a HistoryState, and by its status waits, throws or
 * fetches the images. The history reader reports malformed shapes as a status, and the loop turns
 * them into exceptions. No state is kept between calls; the JSON converters write the records out
 * and read most of them back.
 */
#include "frontend/comfy/job_protocol.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <future>
#include <utility>

#include "base/api_url.h"
#include "base/text/data_url.h"
#include "base/text/unicode_text.h"

namespace varnook::frontend {

namespace {

// Real prompt records nest two levels; the cap keeps a hostile answer nested
// a million levels deep from exhausting the stack.
constexpr int kMaxPromptSearchDepth = 32;

// Being noreturn, this can end a switch case or an error branch without a break or return after
// it; pollForOutputImages relies on that.
[[noreturn]] void fail(const std::string& message) { throw JobError(JobErrorKind::Generic, message); }

// Keeps the clip-missing error as its own exception type, so callers can still reach the advice it
// carries; fail would reduce it to plain text.
[[noreturn]] void failClipMissing(UnsupportedCheckpointClipError error) { throw ClipMissingJobError(std::move(error)); }

bool isHttpApiUrl(const std::string& apiUrl) { return isAcceptedApiUrl(normalizeApiUrl(apiUrl)); }

// The class_type of the node `nodeId` in ComfyUI's record of the job: arrays
// are searched element by element, objects only through the member named by
// the id; the first such member decides.
std::optional<std::string> findNodeClass(const Json& value, const std::string& nodeId, int depth) {
  // The search starts at depth 0, so levels 0 to 32 are looked at. For [3, "id", {"7":
  // {"class_type": "SaveImage"}}] and id "7", the array is depth 0 and the object depth 1, where
  // member "7" yields "SaveImage".
  if (depth > kMaxPromptSearchDepth) return std::nullopt;
  if (value.is_array()) {
    for (const Json& element : value) {
      if (auto found = findNodeClass(element, nodeId, depth + 1)) return found;
    }
    return std::nullopt;
  }
  if (value.is_object()) {
    const Json& node = jsonMember(value, nodeId.c_str());
    // Even an empty class text is returned as a found value, which ends the search in the callers
    // above; only a missing or non-object member lets the next array element be tried.
    if (node.is_object()) return jsonText(node, "class_type");
  }
  return std::nullopt;
}

// A node id or similar that ComfyUI may send as text or as a number.
std::string idText(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  // Dumping an integer gives its bare digits, so 12 and "12" end up as the same id. Fractions,
  // null and other kinds give an empty id.
  if (value.is_number_integer() || value.is_number_unsigned()) return value.dump();
  return {};
}

// ComfyUI records a failed run as status_str "error" and keeps the
// execution_error (or execution_interrupted) message among the status
// messages. Empty when the status reports no failure.
std::optional<std::string> failureMessage(const Json& status) {
  if (!status.is_object()) return std::nullopt;
  const Json& messages = jsonMember(status, "messages");
  if (messages.is_array()) {
    for (const Json& message : messages) {
      // A message is expected as an array of event name and data; entries of another shape are
      // skipped, so one odd entry does not hide a later error.
      if (!message.is_array() || message.empty() || !message[0].is_string()) continue;
      const std::string& event = message[0].get_ref<const std::string&>();
      // The list is read in order and the first interruption or error decides. The exact constant
      // matters: pollForOutputImages compares the message with it to choose between Interrupted
      // and Failed.
      if (event == "execution_interrupted") return std::string(kJobInterruptedMessage);
      if (event != "execution_error") continue;
      // The conditional produces a temporary, either a copy of the data or null, and binding it to
      // the reference keeps it alive until the end of this iteration.
      const Json& data = message.size() > 1 ? message[1] : Json();
      const std::string nodeType = text::trim(jsonText(data, "node_type"));
      const std::string nodeId = text::trim(idText(jsonMember(data, "node_id")));
      std::string detail = text::trim(jsonText(data, "exception_message"));
      if (detail.empty()) detail = text::trim(jsonText(data, "exception_type"));
      std::string out = kJobFailedPrefix;
      std::string where = nodeType;
      // Type "KSampler" with id 3 gives "KSampler (node 3)"; without a type it is just "(node 3)",
      // with no leading space.
      if (!nodeId.empty()) where += (where.empty() ? "" : " ") + std::string("(node ") + nodeId + ")";
      if (!where.empty()) out += ": " + where;
      if (!detail.empty()) out += ": " + text::firstCodePoints(detail, kNodeErrorsTextLimit);
      // The full stop closes the bare prefix only; once a place or a detail has been added, the
      // text ends with that.
      if (where.empty() && detail.empty()) out += "。";
      return out;
    }
  }
  // Reached when no message decided the matter: the status word alone still marks the job as
  // failed, just without a reason.
  if (jsonText(status, "status_str") == "error") return std::string(kJobFailedPrefix) + "。";
  return std::nullopt;
}

// Leaves completed at false; a caller that already knows better has to set it afterwards, as the
// outputs check in interpretHistoryEntry does.
HistoryState unexpected(bool entryFound, std::string message) {
  HistoryState s;
  s.status = HistoryStatus::Unexpected;
  s.entryFound = entryFound;
  s.message = std::move(message);
  return s;
}

std::vector<std::string> memberNames(const Json& object) {
  std::vector<std::string> names;
  if (!object.is_object()) return names;
  for (const auto& item : object.items()) names.push_back(item.key());
  return names;
}

// An error reply without text would otherwise surface as a blank message.
std::string commandFailure(const CommandReply& reply, const char* fallback) {
  return reply.errorMessage().empty() ? std::string(fallback) : reply.errorMessage();
}

// Shared by the single fetch and the polling loop so both send the same arguments. The folder kind
// travels under the name imageType, not type.
Json fetchImageArgs(const std::string& apiUrl, const OutputImageRef& image) {
  return Json{{"apiUrl", apiUrl},
              {"filename", image.filename},
              {"subfolder", image.subfolder},
              {"imageType", image.type}};
}

// The reply's bytes as they are, with the media type the reply names as it
// names it (the header is the one the data URL of the same answer had); a
// core that answers a data URL text instead is read as before.
ImageBytes pictureFromReply(const CommandReply& reply, const OutputImageRef& image) {
  if (reply.isError()) fail(reply.errorMessage());
  if (reply.bytes()) {
    // Bytes that are present but empty are an error here and do not fall through to the data URL
    // reading below.
    if (reply.bytes()->empty()) fail(kOutputImageEmptyMessage);
    return ImageBytes::fromFile(reply.value(), reply.bytes());
  }
  return ImageBytes::fromDataUrl(toImageDataUrl(reply.value(), image));
}

}  // namespace

const char* historyStatusName(HistoryStatus status) {
  switch (status) {
    case HistoryStatus::Pending:
      return "pending";
    case HistoryStatus::Image:
      return "image";
    case HistoryStatus::CompletedWithoutImage:
      return "completed_without_image";
    case HistoryStatus::Unexpected:
      return "unexpected";
    case HistoryStatus::Failed:
      return "failed";
  }
  // The switch covers each enumerator; this return is for a value cast from outside them.
  return "pending";
}

const char* jobErrorKindName(JobErrorKind kind) {
  switch (kind) {
    case JobErrorKind::Generic:
      return "generic";
    case JobErrorKind::ClipMissing:
      return "clip_missing";
    case JobErrorKind::Timeout:
      return "timeout";
    case JobErrorKind::Aborted:
      return "aborted";
    case JobErrorKind::Failed:
      return "failed";
    case JobErrorKind::Interrupted:
      return "interrupted";
  }
  return "generic";
}

void to_json(Json& j, const SubmissionRecord& r) {
  Json number = nullptr;
  if (r.number) {
    // Queue numbers are whole; log them as ComfyUI wrote them.
    const double n = *r.number;
    // Below 2^53 a double holds whole numbers exactly and the cast cannot overflow. So 7.0 is
    // written as 7, while 7.5 and very large values stay doubles.
    if (std::isfinite(n) && n == std::floor(n) && std::fabs(n) < 9007199254740992.0) {
      number = static_cast<std::int64_t>(n);
    } else {
      number = n;
    }
  }
  j = Json{{"promptId", r.promptId},
           {"number", number},
           {"nodeErrors", r.nodeErrors ? *r.nodeErrors : Json(nullptr)},
           {"submittedAt", r.submittedAt}};
}

void from_json(const Json& j, SubmissionRecord& r) {
  // Starting from a fresh record keeps values of an earlier use of r from surviving where the JSON
  // lacks a member.
  r = SubmissionRecord{};
  r.promptId = jsonText(j, "promptId");
  const Json& number = jsonMember(j, "number");
  if (number.is_number()) r.number = number.get<double>();
  const Json& nodeErrors = jsonMember(j, "nodeErrors");
  // Same rule as in parseSubmitResponse: an empty object counts as no node errors, so a record
  // reads back equal in this field.
  if (nodeErrors.is_object() && !nodeErrors.empty()) r.nodeErrors = nodeErrors;
  r.submittedAt = jsonText(j, "submittedAt");
}

void to_json(Json& j, const OutputImageRef& r) {
  j = Json{{"filename", r.filename},
           {"subfolder", r.subfolder},
           {"type", r.type},
           {"nodeId", r.nodeId},
           {"nodeClass", r.nodeClass}};
}

void from_json(const Json& j, OutputImageRef& r) {
  r = OutputImageRef{};
  r.filename = jsonText(j, "filename");
  r.subfolder = jsonText(j, "subfolder");
  r.type = jsonText(j, "type");
  // The reset set type to "output", but the line above overwrote it with whatever was read,
  // possibly nothing, so the default is put back.
  if (r.type.empty()) r.type = "output";
  r.nodeId = jsonText(j, "nodeId");
  r.nodeClass = jsonText(j, "nodeClass");
}

void to_json(Json& j, const FetchedOutputImage& r) {
  // The cast selects the overload for the base; without it the call would recurse into this
  // function. It must come first because it replaces j as a whole, which would drop the two
  // members added below.
  to_json(j, static_cast<const OutputImageRef&>(r));
  j["dataUrl"] = r.picture.dataUrl();
  j["fetchedAt"] = r.fetchedAt;
}

void from_json(const Json& j, FetchedOutputImage& r) {
  // The base overload resets and fills the base part only; the picture and the time are assigned
  // here.
  from_json(j, static_cast<OutputImageRef&>(r));
  r.picture = ImageBytes::fromDataUrl(jsonText(j, "dataUrl"));
  r.fetchedAt = jsonText(j, "fetchedAt");
}

// The first image appears twice: alone as image, null when there is none, and again at the head of
// images.
void to_json(Json& j, const HistoryState& s) {
  j = Json{{"status", historyStatusName(s.status)},
           {"entryFound", s.entryFound},
           {"completed", s.completed},
           {"outputNodeIds", s.outputNodeIds},
           {"message", s.message},
           {"image", s.images.empty() ? Json(nullptr) : Json(s.images.front())},
           {"images", s.images}};
}

std::string mimeTypeForFileName(const std::string& name) {
  const std::string_view type = text::imageMimeTypeForName(name);
  return type.empty() ? "image/png" : std::string(type);
}

// Bare text "abcd" for a file named a.webp becomes "data:image/webp;base64,abcd". The Base64
// itself is not checked here.
std::string toImageDataUrl(const std::string& text, const OutputImageRef& image) {
  const std::string trimmed = text::trim(text);
  if (trimmed.empty()) fail(kOutputImageEmptyMessage);
  if (text::startsWith(trimmed, "data:")) return trimmed;
  return "data:" + mimeTypeForFileName(image.filename) + ";base64," + trimmed;
}

std::string originRestrictionHint(const std::string& errorText) {
  std::string out = "HTTP 403: ComfyUIのOrigin制限により拒否された可能性があります。\n"
                    "ComfyUI API URLのホスト名を、ComfyUIが待ち受けているホスト名に揃えてください（両方 localhost、または両方 127.0.0.1）。\n"
                    "プロキシや認証を間に挟んでいる場合は、その設定も確認してください。";
  // Trimming serves only the blank test; the text quoted below keeps its own spacing.
  if (!text::trim(errorText).empty()) {
    out += "\nResponse body: " + text::firstCodePoints(errorText, kOriginHintBodyLimit);
  }
  return out;
}

SubmissionRecord parseSubmitResponse(const std::string& text, const Clock& clock) {
  const Json answer = parseJsonOrDiscarded(text);
  if (answer.is_discarded()) fail(kSubmitAnswerNotJsonMessage);

  SubmissionRecord record;
  record.promptId = jsonText(answer, "prompt_id");
  const Json& number = jsonMember(answer, "number");
  if (number.is_number()) record.number = number.get<double>();
  const Json& nodeErrors = jsonMember(answer, "node_errors");
  if (nodeErrors.is_object() && !nodeErrors.empty()) record.nodeErrors = nodeErrors;

  // Node errors are fatal only without a prompt id; with one, the job was queued and they stay in
  // the record. The clip-missing test runs before the general rejection, so that case keeps its
  // own exception type.
  if (record.promptId.empty() && record.nodeErrors) {
    if (auto clip = toClipMissingError(*record.nodeErrors)) failClipMissing(std::move(*clip));
    fail(kWorkflowRejectedPrefix + text::firstCodePoints(dumpJson(*record.nodeErrors), kNodeErrorsTextLimit));
  }
  if (record.promptId.empty()) {
    // With no id and no node errors, the whole answer is searched for the clip-missing text before
    // it is reported as lacking an id.
    if (isClipMissingError(answer)) {
      failClipMissing(UnsupportedCheckpointClipError(text::firstCodePoints(dumpJson(answer), kNodeErrorsTextLimit)));
    }
    fail(kPromptIdMissingMessage);
  }
  record.submittedAt = isoUtcMillis(clock.now());
  return record;
}

SubmissionRecord submitWorkflow(CoreClient& core, const Clock& clock, const std::string& apiUrl, const Json& workflow,
                                const std::string& clientId) {
  if (!isHttpApiUrl(apiUrl)) fail(kComfyApiUrlInvalidMessage);
  // The core normalises the URL again, so it goes as the caller gave it.
  const CommandReply reply = core.invokeAndWait(
      "submit_prompt_to_comfy", Json{{"apiUrl", apiUrl}, {"workflow", workflow}, {"clientId", clientId}});
  // The order sets which error wins: clip-missing text first, then the 403 hint, found by
  // searching the error text for "HTTP 403", then the text as it stands.
  if (reply.isError()) {
    const std::string error = commandFailure(reply, kSubmitFailedMessage);
    if (auto clip = toClipMissingError(Json(error))) failClipMissing(std::move(*clip));
    if (error.find("HTTP 403") != std::string::npos) fail(originRestrictionHint(error));
    fail(error);
  }
  return parseSubmitResponse(reply.value(), clock);
}

HistoryState interpretHistoryEntry(const Json& history, const std::string& promptId) {
  if (!history.is_object()) return unexpected(false, kHistoryShapeMessage);
  const auto found = history.find(promptId);
  // No entry for the id is not an error: the default state is Pending with entryFound false, so
  // the polling loop asks again.
  if (found == history.end()) return HistoryState{};
  const Json& entry = *found;
  if (!entry.is_object()) return unexpected(true, kHistoryEntryShapeMessage);

  HistoryState state;
  state.entryFound = true;
  const Json& status = jsonMember(entry, "status");
  state.completed = jsonBool(status, "completed", false);

  // Failure is judged before outputs are read, so a job that saved some images and then failed is
  // reported as Failed, with its node ids but no images.
  if (status.is_object()) {
    const std::string statusText = errorToText(status);
    if (isClipMissingError(Json(statusText))) {
      state.status = HistoryStatus::Unexpected;
      // The recognised text is kept unchanged as the message because pollForOutputImages runs the
      // clip-missing test on it again to pick the exception.
      state.message = statusText;
      return state;
    }
    // A failed job never gets images; without this it would read as pending
    // until the poll limit.
    if (auto failure = failureMessage(status)) {
      state.status = HistoryStatus::Failed;
      state.message = std::move(*failure);
      state.outputNodeIds = memberNames(jsonMember(entry, "outputs"));
      return state;
    }
  }

  const auto outputsIt = entry.find("outputs");
  if (outputsIt == entry.end()) {
    state.status = state.completed ? HistoryStatus::CompletedWithoutImage : HistoryStatus::Pending;
    return state;
  }
  const Json& outputs = *outputsIt;
  if (!outputs.is_object()) {
    // The fresh state drops what was gathered so far, so the completed flag is carried over by
    // hand.
    HistoryState bad = unexpected(true, kHistoryOutputsShapeMessage);
    bad.completed = state.completed;
    return bad;
  }

  state.outputNodeIds = memberNames(outputs);
  const Json& prompt = jsonMember(entry, "prompt");
  for (const auto& output : outputs.items()) {
    const Json& images = jsonMember(output.value(), "images");
    if (!images.is_array()) continue;
    // Looked up once per output node and shared by its images. An unknown class becomes an empty
    // text, which sorts after SaveImage below.
    const std::string nodeClass = findNodeClass(prompt, output.key(), 0).value_or("");
    for (const Json& image : images) {
      const std::string filename = jsonText(image, "filename");
      // Dropping nameless entries upholds the rule that a filename is not empty. If none remain,
      // the job is treated as having no images.
      if (filename.empty()) continue;
      OutputImageRef ref;
      ref.filename = filename;
      ref.subfolder = jsonText(image, "subfolder");
      ref.type = jsonText(image, "type");
      if (ref.type.empty()) ref.type = "output";
      ref.nodeId = output.key();
      ref.nodeClass = nodeClass;
      state.images.push_back(std::move(ref));
    }
  }

  if (!state.images.empty()) {
    // Order within each group is kept: preview a, saved b, preview c, saved d becomes b, d, a, c.
    // The polling loop cuts surplus images from the end, so previews are lost before saved images.
    std::stable_partition(state.images.begin(), state.images.end(),
                          [](const OutputImageRef& i) { return i.nodeClass == "SaveImage"; });
    // Images decide the status even when the completed flag is false.
    state.status = HistoryStatus::Image;
    return state;
  }
  // Without images, the completed flag separates a finished job from one worth polling again.
  state.status = state.completed ? HistoryStatus::CompletedWithoutImage : HistoryStatus::Pending;
  return state;
}

// One SaveImage node with batch_size 4 gives 1 * 4 * 2 = 8. Two output nodes with batch_size 20
// give 80, cut to 64.
std::size_t outputImageLimit(const Json& workflow) {
  if (!workflow.is_object()) return kMaxOutputImagesPerPrompt;
  std::size_t outputNodes = 0;
  std::int64_t batch = 1;
  for (const Json& node : workflow) {
    const std::string classType = jsonText(node, "class_type");
    if (classType.find("Save") != std::string::npos || classType.find("Preview") != std::string::npos) ++outputNodes;
    const Json& size = jsonMember(jsonMember(node, "inputs"), "batch_size");
    // batch starts at 1, so a zero or negative size cannot lower the limit. A size linked from
    // another node is not a number and is passed over.
    if (size.is_number_integer() || size.is_number_unsigned()) batch = std::max(batch, size.get<std::int64_t>());
  }
  // No output node we know of: the graph says nothing about its images.
  if (outputNodes == 0) return kMaxOutputImagesPerPrompt;
  // The batch is capped before multiplying, so a huge batch_size cannot overflow the product.
  const std::int64_t limit = static_cast<std::int64_t>(outputNodes) *
                             std::min<std::int64_t>(batch, kMaxOutputImagesPerPrompt) * 2;
  return static_cast<std::size_t>(std::min<std::int64_t>(limit, kMaxOutputImagesPerPrompt));
}

Json fetchHistory(CoreClient& core, const std::string& apiUrl, const std::string& promptId) {
  const CommandReply reply = core.invokeAndWait("get_comfy_history", Json{{"apiUrl", apiUrl}, {"promptId", promptId}});
  // Inside the polling loop this exception is not caught, so one failed history command ends the
  // whole wait.
  if (reply.isError()) fail(reply.errorMessage());
  Result<Json> history = parseJsonChecked(reply.value());
  if (!history) fail(history.error());
  return std::move(history).value();
}

ImageBytes fetchOutputImage(CoreClient& core, const std::string& apiUrl, const OutputImageRef& image) {
  return pictureFromReply(core.invokeAndWait(kFetchImageCommand, fetchImageArgs(apiUrl, image)), image);
}

namespace {
// A core reply that the run waits for; a stop ends the wait (the reply is
// left to arrive on its own).
CommandReply awaitReply(std::future<CommandReply>& reply, StopSignal* stop) {
  // Without a stop signal the wait is simply the blocking get below.
  if (stop != nullptr) {
    constexpr std::chrono::milliseconds kStopCheck{50};
    // The first check waits zero time, so a reply that is already there is taken even if a stop
    // was requested. After that the signal is looked at about every 50 ms.
    for (auto status = reply.wait_for(std::chrono::milliseconds(0)); status == std::future_status::timeout;
         status = reply.wait_for(kStopCheck)) {
      if (stop->stopRequested()) throw JobError(JobErrorKind::Aborted, kPollAbortedMessage);
    }
  }
  // get empties the future, so each reply can be awaited once.
  return reply.get();
}
}  // namespace

std::vector<FetchedOutputImage> pollForOutputImages(CoreClient& core, Clock& clock, const std::string& apiUrl,
                                                    const std::string& promptId, const PollOptions& options) {
  const std::string url = normalizeApiUrl(apiUrl);
  // Monotonic time keeps wall-clock changes from stretching or shortening the wait.
  const auto deadline = clock.monotonicNow() + options.limit;
  StopSignal* const stop = options.stop;

  // The deadline is tested only between rounds: a round begun in time runs to its end, image
  // fetches included, and may return after the limit. A limit of zero throws Timeout without a
  // single poll.
  while (clock.monotonicNow() < deadline) {
    if (stop != nullptr && stop->stopRequested()) throw JobError(JobErrorKind::Aborted, kPollAbortedMessage);
    // A nudge that lands while this poll runs must still cut the next wait.
    const std::uint64_t mark = stop != nullptr ? stop->mark() : 0;
    if (options.onPoll) options.onPoll();

    HistoryState state = interpretHistoryEntry(fetchHistory(core, url, promptId), promptId);
    switch (state.status) {
      case HistoryStatus::Unexpected:
        // A clip-missing status text is carried as such, so callers need no second look.
        if (auto clip = toClipMissingError(Json(state.message))) failClipMissing(std::move(*clip));
        // Does not return, so control cannot slide into the Failed case.
        fail(state.message);
      case HistoryStatus::Failed:
        // An interruption is a stop someone asked for (here, from another
        // client or ComfyUI's own cancel), not a fault of the job.
        throw JobError(state.message == kJobInterruptedMessage ? JobErrorKind::Interrupted : JobErrorKind::Failed,
                       state.message);
      case HistoryStatus::CompletedWithoutImage:
        fail(kCompletedWithoutImageMessage);
      case HistoryStatus::Image: {
        if (state.images.size() > options.maxImages) {
          // Called before the cut, so it receives the full count the answer listed.
          if (options.onImagesCapped) options.onImagesCapped(state.images.size());
          state.images.resize(options.maxImages);
        }
        const std::string fetchedAt = isoUtcMillis(clock.now());
        // Ask for every image first so that the core can fetch them side by side.
        std::vector<std::future<CommandReply>> replies;
        replies.reserve(state.images.size());
        for (const OutputImageRef& image : state.images) {
          replies.push_back(core.invoke(kFetchImageCommand, fetchImageArgs(url, image)));
        }
        std::vector<FetchedOutputImage> fetched;
        fetched.reserve(state.images.size());
        // Replies are read in request order, so the result follows the order of state.images
        // whichever arrives first. One failed or empty image throws and discards those already
        // read: the caller gets the complete list or none.
        for (std::size_t i = 0; i < state.images.size(); ++i) {
          ImageBytes picture = pictureFromReply(awaitReply(replies[i], stop), state.images[i]);
          fetched.push_back(FetchedOutputImage{state.images[i], std::move(picture), fetchedAt});
        }
        return fetched;
      }
      // The one status that leaves the switch and goes on to the wait.
      case HistoryStatus::Pending:
        break;
    }

    if (stop == nullptr) {
      // With no signal nothing can shorten this sleep.
      clock.sleepFor(options.interval);
    } else if (!stop->nudgedSince(mark)) {
      if (clock.sleepFor(options.interval, *stop) == StopSignal::WaitEnd::Stopped) {
        throw JobError(JobErrorKind::Aborted, kPollAbortedMessage);
      }
    }
  }
  throw JobError(JobErrorKind::Timeout, kPollTimeoutMessage);
}

}  // namespace varnook::frontend
