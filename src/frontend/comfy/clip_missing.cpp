/*
 * Recognises the errors ComfyUI gives when a checkpoint has no usable CLIP, words them for the
 * user, and remembers the checkpoints concerned. An error of any form, JSON or C++ exception, is
 * first flattened to plain text by errorToText, and that text is searched for known phrases.
 * Remembered checkpoints are kept in the LocalStore as one versioned JSON document, matched by a
 * key made from the file name and ordered from newest to oldest. A separate check on the name
 * alone gives a warning before anything has failed.
 */
#include "frontend/comfy/clip_missing.h"

#include <QRegularExpression>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <set>

#include "base/text/path_text.h"
#include "base/text/unicode_text.h"

namespace varnook::frontend {

namespace {

std::string joinLines(std::initializer_list<const char*> lines) {
  std::string out;
  for (const char* l : lines) {
    if (!out.empty()) out += '\n';
    out += l;
  }
  return out;
}

// Numbers read as a script would print them: 3, not 3.0; 0.1, not 0.1000…
std::string numberText(const Json& value) {
  // Integers are printed directly, because a double could not hold every 64-bit value exactly.
  if (value.is_number_integer() || value.is_number_unsigned()) return value.dump();
  const double d = value.get<double>();
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  if (d == 0) return "0";  // also for -0
  // Whole numbers below 1e21 are written out in full: 3.0 gives "3" and 1e20 gives a 1 with twenty
  // zeros. At most 21 digits and a sign are needed, which fits the buffer. From 1e21 on the
  // shortest form below is used, such as "1e+21".
  if (d == std::floor(d) && std::fabs(d) < 1e21) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", d);
    return buf;
  }
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, d);
  // to_chars writes the shortest digits that read back as the same double, but no terminating
  // zero, so the end must come from r.ptr.
  return std::string(buf, r.ptr);
}

// Parsed JSON is never deeper than kMaxJsonDepth; the depth argument keeps
// this walk bounded for values built any other way too.
std::string jsonErrorText(const Json& value, int depth) {
  if (depth > kMaxJsonDepth) return {};
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return {};
    case Json::value_t::string:
      return value.get<std::string>();
    case Json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return numberText(value);
    case Json::value_t::array: {
      std::string out;
      for (const Json& item : value) {
        const std::string t = jsonErrorText(item, depth + 1);
        // Items without text leave no blank line: ["a", null, "b"] becomes "a" and "b" on two
        // lines.
        if (t.empty()) continue;
        if (!out.empty()) out += '\n';
        out += t;
      }
      return out;
    }
    case Json::value_t::object: {
      // JSON values are trees, so the repeat guard of shared objects never
      // has anything to do here.
      std::string out;
      for (const auto& [key, member] : value.items()) {
        const std::string line = key + ": " + jsonErrorText(member, depth + 1);
        // Drops a line only if the key is blank as well as the value. {"detail": null} still gives
        // "detail: ", and {"error": {"message": "x"}} gives "error: message: x".
        if (text::trim(line) == ":") continue;
        if (!out.empty()) out += '\n';
        out += line;
      }
      return out;
    }
    case Json::value_t::binary:
      return {};
  }
  return {};
}

// The text is lower-cased before the search, so a new phrase must be written in lower case or it
// can never match. Object keys are part of the flattened text and are searched too.
bool recognised(const std::string& errorText) {
  static const char* const phrases[] = {"clip input is invalid",
                                        "checkpoint loader node your checkpoint does not contain a valid clip",
                                        "does not contain a valid clip", "text encoder model"};
  if (text::isBlank(errorText)) return false;
  const std::string lower = text::toLower(errorText);
  return std::any_of(std::begin(phrases), std::end(phrases),
                     [&](const char* p) { return lower.find(p) != std::string::npos; });
}

}  // namespace

const std::string& clipMissingMessage() {
  static const std::string m =
      joinLines({"選択中のCheckpointにはCLIP/Text Encoderが含まれていないため、Basic txt2imgでは生成できません。",
                 "通常のSDXL checkpointを選ぶか、このモデル専用のWorkflow Templateを使用してください。"});
  return m;
}

const std::string& clipMissingStatusText() {
  static const std::string m =
      joinLines({"選択中のCheckpointはCLIP/Text Encoderを返していないため、このWorkflowでは生成できません。",
                 "通常SDXL checkpointを選ぶか、このモデル専用Workflowを使用してください。"});
  return m;
}

const std::string& clipMissingSuggestion() {
  static const std::string m = joinLines({"通常SDXL checkpointへ変更してください。",
                                          "UNet only / Flux / SD3 / Qwen / 分離モデルはBasic txt2img非対応です。",
                                          "専用Workflow Templateが必要です。",
                                          "ComfyUI単体でそのCheckpointが通常txt2imgできるか確認してください。"});
  return m;
}

// what() carries the message for the user, while the original error text is kept beside it for
// recognition and diagnostics.
UnsupportedCheckpointClipError::UnsupportedCheckpointClipError(std::string rawError)
    : std::runtime_error(clipMissingMessage()), rawError_(std::move(rawError)) {}

std::string errorToText(const Json& value) { return jsonErrorText(value, 0); }

std::string errorToText(const std::exception& error) {
  // The raw text is returned here because what() of this class is the Japanese message, which
  // contains none of the phrases that recognised looks for.
  if (const auto* clip = dynamic_cast<const UnsupportedCheckpointClipError*>(&error)) return clip->rawError();
  // C++ exceptions carry no stack trace, so the message is all there is.
  return error.what();
}

// Rethrowing is the way to reach the object behind an exception_ptr. Strings that were thrown
// directly are taken as they are; a null pointer or a thrown object of another type gives empty
// text, which is never recognised.
std::string errorToText(const std::exception_ptr& error) {
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return errorToText(e);
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s ? s : "";
  } catch (...) {
    return {};
  }
}

bool isClipMissingError(const Json& value) { return recognised(errorToText(value)); }
bool isClipMissingError(const std::exception& error) { return recognised(errorToText(error)); }

std::optional<UnsupportedCheckpointClipError> toClipMissingError(const Json& value) {
  const std::string raw = text::trim(errorToText(value));
  if (!recognised(raw)) return std::nullopt;
  return UnsupportedCheckpointClipError(raw);
}

std::optional<UnsupportedCheckpointClipError> toClipMissingError(const std::exception& error) {
  // An error that already has this type is copied unchanged and skips the phrase test, so its raw
  // text survives repeated conversion.
  if (const auto* clip = dynamic_cast<const UnsupportedCheckpointClipError*>(&error)) return *clip;
  const std::string raw = text::trim(errorToText(error));
  if (!recognised(raw)) return std::nullopt;
  return UnsupportedCheckpointClipError(raw);
}

// Empty text means no warning. The words of the first group must stand alone: "model.gguf" and
// "sd3_medium" match, "mygguf" does not. The compound names after it, such as "qwen-image" or
// "unet_only", match anywhere in the name. It judges the name only and never opens the checkpoint.
std::string suspiciousCheckpointWarning(std::string_view checkpointName) {
  // One separator: _ . - or white space. Delimited words are bounded by the
  // ends of the name, a path separator or a separator, so "flux1-dev" is not
  // caught by "flux" while "flux-dev" is.
  static const QRegularExpression pattern(
      QStringLiteral(R"((?:^|[\\/_.\-\s])(?:flux|sd-?3|qwen|unet|diffusion[_.\-\s]?model|transformer|dit|gguf|)"
                     R"(t5xxl|clip[_.\-\s]?[lg])(?=$|[\\/_.\-\s]))"
                     R"(|stable[_.\-\s]?diffusion[_.\-\s]?3|qwen[_.\-\s]?image|unet[_.\-\s]?only)"
                     R"(|diffusion[_.\-\s]?pytorch[_.\-\s]?model|text[_.\-\s]?encoder)"),
      QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
  const std::string name = text::trim(checkpointName);
  if (name.empty() || !pattern.match(text::toQString(name)).hasMatch()) return {};
  return "Checkpointが通常SDXL/SD系ではない可能性があります: " + name +
         "\nUNet only / Flux / SD3 / Qwen / "
         "分離モデルはBasic txt2img非対応です。通常SDXL checkpointか、専用Workflow Templateを使用してください。";
}

// Builds a report with fixed labels. A blank checkpoint or raw error is replaced by a placeholder
// so that no label stands without a value; otherwise both are inserted untrimmed, as given.
std::string clipMissingDiagnostic(std::string_view checkpoint, std::string_view rawError,
                                  std::string_view templateText) {
  const std::string cp = text::trim(checkpoint);
  const bool noRaw = text::isBlank(rawError);
  std::string out = "error type: clip_missing\n";
  out += "selected checkpoint: " + (cp.empty() ? std::string("未選択") : std::string(checkpoint)) + "\n";
  out += "selected workflow template: " + std::string(templateText) + "\n";
  out += "raw ComfyUI error:\n";
  out += (noRaw ? std::string("(empty)") : std::string(rawError)) + "\n";
  out += "suggestion:\n";
  out += clipMissingSuggestion();
  return out;
}

// "sdxl/Model.safetensors" gives "model.safetensors", so a checkpoint is recognised whatever its
// folder or letter case, and files of the same name in different folders share one key. If the
// last segment is empty, the whole trimmed name is used.
std::string clipMissingCheckpointKey(std::string_view checkpointName) {
  const std::string trimmed = text::trim(checkpointName);
  const std::string_view segment = text::lastPathSegment(trimmed);
  return text::toLower(segment.empty() ? std::string_view(trimmed) : segment);
}

// Found by the Json library through argument-dependent lookup; clipMissingRecordsToJson relies on
// it to convert the whole vector.
void to_json(Json& j, const ClipMissingRecord& r) {
  j = Json{{"checkpoint", r.checkpoint}, {"key", r.key}, {"failedAt", r.failedAt}, {"rawError", r.rawError}};
}

// Reads leniently entry by entry but strictly as a whole: a version other than 1 or a missing list
// gives no records. An entry without a checkpoint name is skipped, a missing key is derived from
// the name, and a missing time becomes nowIso.
std::vector<ClipMissingRecord> clipMissingRecordsFromJson(const Json& document, std::string_view nowIso) {
  std::vector<ClipMissingRecord> records;
  const Json& version = jsonMember(document, "version");
  const Json& list = jsonMember(document, "records");
  if (!version.is_number() || version.get<double>() != 1.0 || !list.is_array()) return records;
  for (const Json& item : list) {
    if (!item.is_object()) continue;
    const Json& checkpoint = jsonMember(item, "checkpoint");
    ClipMissingRecord r;
    r.checkpoint = checkpoint.is_string() ? text::trim(checkpoint.get<std::string>()) : std::string();
    if (r.checkpoint.empty()) continue;
    const Json& key = jsonMember(item, "key");
    r.key = key.is_string() ? text::trim(key.get<std::string>()) : std::string();
    if (r.key.empty()) r.key = clipMissingCheckpointKey(r.checkpoint);
    if (r.key.empty()) continue;
    const Json& failedAt = jsonMember(item, "failedAt");
    r.failedAt = failedAt.is_string() ? failedAt.get<std::string>() : std::string(nowIso);
    const Json& raw = jsonMember(item, "rawError");
    r.rawError = raw.is_string() ? raw.get<std::string>() : std::string();
    records.push_back(std::move(r));
  }
  return records;
}

Json clipMissingRecordsToJson(const std::vector<ClipMissingRecord>& records) {
  // The version must stay in step with the one clipMissingRecordsFromJson accepts, or saved
  // records would be ignored on the next load.
  return Json{{"version", 1}, {"records", records}};
}

// Nothing stored and text that does not parse both give an empty list; the caller cannot tell them
// apart.
std::vector<ClipMissingRecord> loadClipMissingCheckpoints(const LocalStore& store, std::string_view nowIso) {
  const std::optional<std::string> stored = store.value(kClipMissingCheckpointsKey);
  if (!stored) return {};
  const Json parsed = parseJsonOrDiscarded(*stored);
  if (parsed.is_discarded()) return {};
  return clipMissingRecordsFromJson(parsed, nowIso);
}

ClipMissingUpdate recordClipMissingCheckpoint(LocalStore& store, std::string_view checkpoint,
                                              std::string_view rawError, std::string_view nowIso) {
  ClipMissingUpdate update;
  // Loaded before the name is checked, so a blank checkpoint returns the current list and leaves
  // the store unwritten.
  update.records = loadClipMissingCheckpoints(store, nowIso);
  const std::string name = text::trim(checkpoint);
  const std::string key = clipMissingCheckpointKey(name);
  if (name.empty() || key.empty()) return update;

  std::vector<ClipMissingRecord> next{{name, key, std::string(nowIso), std::string(rawError)}};
  // Seeding the set with the new key drops the older entry for the same checkpoint. With a, b, c
  // stored, recording b gives b, a, c.
  std::set<std::string> seen{key};
  for (ClipMissingRecord& r : update.records) {
    if (r.key.empty() || !seen.insert(r.key).second) continue;
    next.push_back(std::move(r));
  }
  // The newest record is first, so the cut removes the oldest ones at the end.
  if (next.size() > kClipMissingRecordLimit) next.resize(kClipMissingRecordLimit);
  update.records = std::move(next);
  // `stored` takes the store's answer, while the records returned hold the new list either way.
  update.stored = store.set(kClipMissingCheckpointsKey, dumpJson(clipMissingRecordsToJson(update.records)));
  return update;
}

std::vector<std::string> clipMissingCheckpointKeys(const std::vector<ClipMissingRecord>& records) {
  std::vector<std::string> keys;
  keys.reserve(records.size());
  for (const ClipMissingRecord& r : records) keys.push_back(r.key);
  return keys;
}

// The comparison is exact, so the keys must have been made by clipMissingCheckpointKey. A blank
// name is never remembered.
bool isRememberedClipMissing(std::string_view checkpoint, const std::vector<std::string>& keys) {
  const std::string key = clipMissingCheckpointKey(checkpoint);
  return !key.empty() && std::find(keys.begin(), keys.end(), key) != keys.end();
}

}  // namespace varnook::frontend
