#pragma once

// Submitting a workflow to ComfyUI's queue, reading its /history answer and
// fetching the images a job produced. Everything here blocks on the core and
// is meant for worker tasks, never the UI thread.

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/image_bytes.h"
#include "base/json.h"
#include "frontend/comfy/clip_missing.h"
#include "frontend/services/clock.h"
#include "frontend/services/core_client.h"
#include "frontend/services/stop_signal.h"

namespace varnook::frontend {

inline constexpr const char* kDefaultClientId = "varnook-comfyui-link";

// Texts the callers show or recognise.
inline constexpr const char* kComfyApiUrlInvalidMessage =
    "ComfyUI API URLが正しくありません。http:// または https:// から始めてください。";
inline constexpr const char* kSubmitFailedMessage = "Workflow JSONの送信に失敗しました。";
inline constexpr const char* kSubmitAnswerNotJsonMessage = "ComfyUIの応答JSONを解析できませんでした。";
inline constexpr const char* kWorkflowRejectedPrefix = "ComfyUIがWorkflowを受け付けませんでした。node_errors: ";
inline constexpr const char* kPromptIdMissingMessage = "ComfyUIの応答にprompt_idが含まれていません。";
inline constexpr const char* kHistoryShapeMessage = "/history のレスポンス形式が想定外です。";
inline constexpr const char* kHistoryEntryShapeMessage = "/history の prompt_id エントリ形式が想定外です。";
inline constexpr const char* kHistoryOutputsShapeMessage = "/history の outputs 形式が想定外です。";
inline constexpr const char* kCompletedWithoutImageMessage =
    "Generation completed, but no output image was found in history. / 生成完了しましたが画像が見つかりません。";
inline constexpr const char* kPollTimeoutMessage = "timeout";
inline constexpr const char* kPollAbortedMessage = "ComfyUIの生成結果待ちを中止しました。";
inline constexpr const char* kOutputImageEmptyMessage = "ComfyUI出力画像のデータが空です。";
// A job that failed inside ComfyUI: the prefix, then ": {node type} (node {id}): {exception message}".
inline constexpr const char* kJobFailedPrefix = "ComfyUIでの生成に失敗しました";
inline constexpr const char* kJobInterruptedMessage = "ComfyUIで生成が中断されました。";

// Node-error and answer texts are cut to this many characters in messages.
inline constexpr std::size_t kNodeErrorsTextLimit = 1200;
// The 403 hint shows at most this much of ComfyUI's answer.
inline constexpr std::size_t kOriginHintBodyLimit = 260;

// ComfyUI's answer to an accepted submission.
struct SubmissionRecord {
  std::string promptId;             // never empty
  std::optional<double> number;     // the queue number, when ComfyUI gave a number
  std::optional<Json> nodeErrors;   // only an object with at least one member
  std::string submittedAt;          // ISO 8601 UTC with milliseconds

  bool operator==(const SubmissionRecord&) const = default;
};

// One image a job produced, as ComfyUI names it.
struct OutputImageRef {
  std::string filename;         // never empty
  std::string subfolder;        // empty when ComfyUI gave none
  std::string type = "output";  // ComfyUI's folder kind
  std::string nodeId;           // key in the job's outputs
  std::string nodeClass;        // class_type of that node, empty when not found

  bool operator==(const OutputImageRef&) const = default;
};

// An output image with its bytes; all images of one fetch share fetchedAt.
// As JSON the picture is a data URL ("dataUrl").
struct FetchedOutputImage : OutputImageRef {
  ImageBytes picture;
  std::string fetchedAt;

  bool operator==(const FetchedOutputImage&) const = default;
};

void to_json(Json& j, const SubmissionRecord& r);
void from_json(const Json& j, SubmissionRecord& r);
void to_json(Json& j, const OutputImageRef& r);
void from_json(const Json& j, OutputImageRef& r);
void to_json(Json& j, const FetchedOutputImage& r);
void from_json(const Json& j, FetchedOutputImage& r);

enum class HistoryStatus { Pending, Image, CompletedWithoutImage, Unexpected, Failed };

// "pending", "image", "completed_without_image", "unexpected", "failed".
const char* historyStatusName(HistoryStatus status);

// What one /history answer says about one job.
struct HistoryState {
  HistoryStatus status = HistoryStatus::Pending;
  bool entryFound = false;
  bool completed = false;                  // status.completed is the boolean true
  std::vector<std::string> outputNodeIds;  // keys of outputs, in order
  std::string message;                     // Unexpected and Failed only
  std::vector<OutputImageRef> images;      // Image only; SaveImage images first

  bool operator==(const HistoryState&) const = default;
};

void to_json(Json& j, const HistoryState& s);

enum class JobErrorKind {
  Generic,      // a message to show as it is
  ClipMissing,  // the checkpoint brings no CLIP / text encoder (ClipMissingJobError)
  Timeout,      // the poll limit passed; the message is exactly "timeout"
  Aborted,      // the stop signal was set
  Failed,       // ComfyUI reported the job as failed
  Interrupted,  // ComfyUI reported the job as interrupted: someone stopped it there
};

const char* jobErrorKindName(JobErrorKind kind);

class JobError : public std::runtime_error {
 public:
  JobError(JobErrorKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  JobErrorKind kind() const noexcept { return kind_; }

 private:
  JobErrorKind kind_;
};

// Carries the clip-missing error. Its what() is ComfyUI's recognised text, so
// errorToText / isClipMissingError / toClipMissingError read it exactly as
// they read the carried error; clipError().what() is the advice to show.
class ClipMissingJobError : public JobError {
 public:
  explicit ClipMissingJobError(UnsupportedCheckpointClipError error)
      : JobError(JobErrorKind::ClipMissing, error.rawError()), error_(std::move(error)) {}
  const UnsupportedCheckpointClipError& clipError() const noexcept { return error_; }
  const std::string& rawError() const noexcept { return error_.rawError(); }

 private:
  UnsupportedCheckpointClipError error_;
};

// Queues `workflow` (sent as the JSON value itself) through
// submit_prompt_to_comfy. Throws JobError (ClipMissingJobError for a
// clip-missing answer). A record with node errors is still a success.
SubmissionRecord submitWorkflow(CoreClient& core, const Clock& clock, const std::string& apiUrl, const Json& workflow,
                                const std::string& clientId = kDefaultClientId);

// Reads ComfyUI's /prompt answer; submittedAt is the clock's now. Throws JobError.
SubmissionRecord parseSubmitResponse(const std::string& text, const Clock& clock);

// Never throws: every malformed shape becomes an Unexpected state.
HistoryState interpretHistoryEntry(const Json& history, const std::string& promptId);

// The parsed /history answer, any JSON value. Throws JobError with the
// gateway's text, or the parser's message for an answer that is not JSON.
Json fetchHistory(CoreClient& core, const std::string& apiUrl, const std::string& promptId);

// One output image through the core's /view fetch: the bytes as the core
// hands them over. Throws JobError.
ImageBytes fetchOutputImage(CoreClient& core, const std::string& apiUrl, const OutputImageRef& image);
inline constexpr const char* kFetchImageCommand = "fetch_comfy_image";

// A data URL as is (trimmed); bare Base64 wrapped with the file name's MIME
// type. Throws JobError when the text is blank.
std::string toImageDataUrl(const std::string& text, const OutputImageRef& image);

// "image/jpeg", "image/webp", else "image/png", by the file name's extension.
std::string mimeTypeForFileName(const std::string& name);

// The lines that explain a 403 from ComfyUI, with at most 260 characters of
// `errorText` on the last line (no last line when it is blank).
std::string originRestrictionHint(const std::string& errorText);

// The most images taken from one prompt's /history entry when nothing better
// is known: sixteen times what one of our graphs makes (batch size 4), so
// only a broken or hostile answer ever reaches it. Each image is fetched,
// saved as a file and recorded, so the answer must not choose how many.
inline constexpr std::size_t kMaxOutputImagesPerPrompt = 64;

// The most images one prompt of `workflow` (an API-format graph) can give:
// its image output nodes (SaveImage, PreviewImage and the like) times the
// largest batch_size in it, doubled as a margin for nodes that emit more
// images than they take in; never more than kMaxOutputImagesPerPrompt, which
// is also the answer for a value that is not a graph with such a node.
std::size_t outputImageLimit(const Json& workflow);

struct PollOptions {
  std::chrono::milliseconds interval{1500};
  std::chrono::milliseconds limit{120000};
  // Stops the poll (Aborted); a nudge makes it poll again at once. May be null.
  StopSignal* stop = nullptr;
  // Called at the start of every poll.
  std::function<void()> onPoll;
  // Images past this many in the answer are neither fetched nor returned.
  std::size_t maxImages = kMaxOutputImagesPerPrompt;
  // Told how many images the answer listed when it listed more than maxImages.
  std::function<void(std::size_t listed)> onImagesCapped;
};

// Polls /history until the job has images and returns them fetched, in
// order. Throws JobError: Timeout after `limit` (on the clock's monotonic
// time), Aborted on a stop, Failed for a job ComfyUI reports as failed,
// Interrupted for one it reports as interrupted,
// ClipMissing for a clip-missing status, Generic otherwise (the gateway's
// text for a failed command).
std::vector<FetchedOutputImage> pollForOutputImages(CoreClient& core, Clock& clock, const std::string& apiUrl,
                                                    const std::string& promptId, const PollOptions& options = {});

}  // namespace varnook::frontend
