#pragma once

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "frontend/services/local_store.h"

namespace varnook::frontend {

// ComfyUI's answer when a checkpoint holds no CLIP / text encoder (UNet-only,
// Flux, SD3, Qwen files in the basic loader) is recognised so that the user
// gets advice instead of a raw stack of server text.

inline constexpr const char* kClipMissingErrorType = "clip_missing";

// Message of the clip-missing error.
const std::string& clipMissingMessage();
// Status text of a failed result.
const std::string& clipMissingStatusText();
// The four lines of advice.
const std::string& clipMissingSuggestion();

class UnsupportedCheckpointClipError : public std::runtime_error {
 public:
  explicit UnsupportedCheckpointClipError(std::string rawError);
  const char* errorType() const noexcept { return kClipMissingErrorType; }
  // ComfyUI's text that was recognised.
  const std::string& rawError() const noexcept { return rawError_; }

 private:
  std::string rawError_;
};

// Any error value as text. A JSON value follows its shape: text as is, null
// empty, numbers and booleans literally, lists one non-empty item per line,
// objects one "key: value" line per member.
std::string errorToText(const Json& value);
// A clip-missing error gives its raw text, any other its message.
std::string errorToText(const std::exception& error);
std::string errorToText(const std::exception_ptr& error);

bool isClipMissingError(const Json& value);
bool isClipMissingError(const std::exception& error);

std::optional<UnsupportedCheckpointClipError> toClipMissingError(const Json& value);
std::optional<UnsupportedCheckpointClipError> toClipMissingError(const std::exception& error);

// Empty for an ordinary name; two lines of advice for a name that looks like
// a UNet-only, Flux, SD3, Qwen or text-encoder file.
std::string suspiciousCheckpointWarning(std::string_view checkpointName);

// The log detail of a clip-missing failure. `templateText` is the label and
// the id in parentheses, as the caller shows it.
std::string clipMissingDiagnostic(std::string_view checkpoint, std::string_view rawError,
                                  std::string_view templateText);

// Last path segment of the trimmed name, lower-cased.
std::string clipMissingCheckpointKey(std::string_view checkpointName);

struct ClipMissingRecord {
  std::string checkpoint;
  std::string key;
  std::string failedAt;
  std::string rawError;

  bool operator==(const ClipMissingRecord&) const = default;
};

void to_json(Json& j, const ClipMissingRecord& r);

inline constexpr const char* kClipMissingCheckpointsKey = "varnook.clipMissingCheckpoints.v1";
inline constexpr std::size_t kClipMissingRecordLimit = 40;

// The stored document read by the load rules; `nowIso` fills a missing failedAt.
std::vector<ClipMissingRecord> clipMissingRecordsFromJson(const Json& document, std::string_view nowIso);
Json clipMissingRecordsToJson(const std::vector<ClipMissingRecord>& records);

// Empty when the store cannot be read or holds nothing usable.
std::vector<ClipMissingRecord> loadClipMissingCheckpoints(const LocalStore& store, std::string_view nowIso);

struct ClipMissingUpdate {
  std::vector<ClipMissingRecord> records;
  Status stored = okStatus();  // a failed write leaves `records` valid for this run
};

// Puts the failure first, keeps one record per key and the newest 40, and
// writes the list. A blank name changes nothing.
ClipMissingUpdate recordClipMissingCheckpoint(LocalStore& store, std::string_view checkpoint,
                                              std::string_view rawError, std::string_view nowIso);

std::vector<std::string> clipMissingCheckpointKeys(const std::vector<ClipMissingRecord>& records);
bool isRememberedClipMissing(std::string_view checkpoint, const std::vector<std::string>& keys);

}  // namespace varnook::frontend
