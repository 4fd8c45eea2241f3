/*
 * Turns raw websocket frames from ComfyUI into ProgressEvent values without keeping state between
 * frames. Text frames are parsed as JSON and sent by their type name to one decoder each; binary
 * frames start with a four-byte type and carry preview images. Each result is one of three: an
 * event, a problem for a malformed frame, or neither for a kind that is not followed. An event may
 * leave the prompt id empty, and the receiver then has to work out which prompt it belongs to.
 */
#include "core/comfy_gateway/progress_message.h"

#include <cmath>

#include "base/json.h"

namespace varnook::core {

namespace {

// These three build the possible results; a DecodedFrame with neither member set means the frame
// was well-formed enough to skip silently.
DecodedFrame problem(FrameProblem p) { return DecodedFrame{std::nullopt, p}; }
DecodedFrame ignored() { return DecodedFrame{}; }
DecodedFrame event(ProgressEvent e) { return DecodedFrame{std::move(e), std::nullopt}; }

// The caller must make sure that four bytes exist from `at` on. The bytes 00 00 01 02 give 258;
// the cast through unsigned char keeps bytes above 127 from being sign-extended.
std::uint32_t bigEndian32(std::string_view bytes, std::size_t at) {
  const auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
  return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

// Node ids are texts in ComfyUI's messages; a number is taken as its digits.
std::optional<std::string> idOf(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  // The number 12 becomes "12" and so equals the text form of the same id; 12.5 is refused.
  if (value.is_number_integer() || value.is_number_unsigned()) return value.dump();
  return std::nullopt;
}

// The prompt id a message must carry: a non-empty text.
std::optional<std::string> promptIdOf(const Json& data) {
  const auto it = data.find("prompt_id");
  if (it == data.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return it->get<std::string>();
}

// An optional member: absent or null is fine, anything but a text is not.
bool optionalText(const Json& data, const char* key, std::string& out) {
  const auto it = data.find(key);
  if (it == data.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

DecodedFrame decodeStatus(const Json& data) {
  // The queue length sits three objects deep, at status.exec_info.queue_remaining.
  const Json& remaining = jsonMember(jsonMember(jsonMember(data, "status"), "exec_info"), "queue_remaining");
  if (!remaining.is_number_integer() && !remaining.is_number_unsigned()) return problem(FrameProblem::WrongShape);
  const std::int64_t n = remaining.get<std::int64_t>();
  // Keeps queueRemaining at zero or above for whoever reads the event.
  if (n < 0) return problem(FrameProblem::WrongShape);
  ProgressEvent e;
  e.type = ProgressEventType::Status;
  e.queueRemaining = n;
  return event(std::move(e));
}

// execution_start, execution_success, execution_interrupted: only the prompt id matters.
DecodedFrame decodePromptOnly(ProgressEventType type, const Json& data) {
  auto id = promptIdOf(data);
  if (!id) return problem(FrameProblem::WrongShape);
  ProgressEvent e;
  e.type = type;
  e.promptId = std::move(*id);
  return event(std::move(e));
}

// All or nothing: a single node id of the wrong type refuses the whole message rather than
// yielding a shortened list.
DecodedFrame decodeCached(const Json& data) {
  auto id = promptIdOf(data);
  const Json& nodes = jsonMember(data, "nodes");
  if (!id || !nodes.is_array()) return problem(FrameProblem::WrongShape);
  ProgressEvent e;
  e.type = ProgressEventType::ExecutionCached;
  e.promptId = std::move(*id);
  for (const Json& node : nodes) {
    auto nodeId = idOf(node);
    if (!nodeId) return problem(FrameProblem::WrongShape);
    e.nodes.push_back(std::move(*nodeId));
  }
  return event(std::move(e));
}

DecodedFrame decodeExecuting(const Json& data) {
  auto id = promptIdOf(data);
  if (!id) return problem(FrameProblem::WrongShape);
  // The member must be there: a null node means the prompt is finished.
  const auto member = data.find("node");
  // Looked up with find() so that a missing member, which is malformed, stays distinct from a null
  // one, which is a valid end message.
  if (member == data.end()) return problem(FrameProblem::WrongShape);
  ProgressEvent e;
  e.type = ProgressEventType::Executing;
  e.promptId = std::move(*id);
  const Json& node = *member;
  if (!node.is_null()) {
    // The node stays unset only for null; an id of the wrong type must not pass as the end of the
    // prompt.
    e.node = idOf(node);
    if (!e.node) return problem(FrameProblem::WrongShape);
  }
  return event(std::move(e));
}

DecodedFrame decodeProgress(const Json& data) {
  const Json& value = jsonMember(data, "value");
  const Json& max = jsonMember(data, "max");
  if (!value.is_number() || !max.is_number()) return problem(FrameProblem::WrongShape);
  ProgressEvent e;
  e.type = ProgressEventType::Progress;
  e.value = value.get<double>();
  e.max = max.get<double>();
  // Written as !(max > 0) so that NaN fails too; readers can divide by max. The value is only
  // required to be finite: 25 of 20 passes, so a share computed from it can exceed 1.
  if (!(e.max > 0) || !std::isfinite(e.max) || !std::isfinite(e.value)) return problem(FrameProblem::WrongShape);
  // Servers before prompt-scoped progress sent none; such a step belongs to
  // the prompt that is running.
  const Json& promptId = jsonMember(data, "prompt_id");
  // A prompt id that is present must be valid: an empty text or a number is refused, not treated
  // as absent.
  if (!promptId.is_null()) {
    auto id = promptIdOf(data);
    if (!id) return problem(FrameProblem::WrongShape);
    e.promptId = std::move(*id);
  }
  const Json& node = jsonMember(data, "node");
  if (!node.is_null()) {
    e.node = idOf(node);
    if (!e.node) return problem(FrameProblem::WrongShape);
  }
  return event(std::move(e));
}

// Both the prompt id and the node are required here, unlike in progress and error messages, where
// the node may be null.
DecodedFrame decodeExecuted(const Json& data) {
  auto id = promptIdOf(data);
  auto node = idOf(jsonMember(data, "node"));
  if (!id || !node) return problem(FrameProblem::WrongShape);
  ProgressEvent e;
  e.type = ProgressEventType::Executed;
  e.promptId = std::move(*id);
  e.node = std::move(node);
  return event(std::move(e));
}

DecodedFrame decodeError(const Json& data) {
  auto id = promptIdOf(data);
  if (!id) return problem(FrameProblem::WrongShape);
  ProgressEvent e;
  e.type = ProgressEventType::ExecutionError;
  e.promptId = std::move(*id);
  const Json& node = jsonMember(data, "node_id");
  if (!node.is_null()) {
    e.node = idOf(node);
    if (!e.node) return problem(FrameProblem::WrongShape);
  }
  // Both texts are optional; when absent or null they stay as the event was created. Another type
  // refuses the message.
  if (!optionalText(data, "node_type", e.nodeType) || !optionalText(data, "exception_message", e.message)) {
    return problem(FrameProblem::WrongShape);
  }
  return event(std::move(e));
}

// Format codes of the preview frame without metadata; the variant with metadata names the MIME
// type itself.
std::optional<std::string> mimeTypeOfFormatCode(std::uint32_t code) {
  if (code == 1) return std::string("image/jpeg");
  if (code == 2) return std::string("image/png");
  return std::nullopt;
}

// Shared last step of both preview decoders: checks the size of the image and copies it out of the
// frame, whose bytes are only borrowed. The image content itself is not examined.
DecodedFrame previewEvent(std::string mimeType, std::string_view image, std::string promptId,
                          std::optional<std::string> node) {
  if (image.empty()) return problem(FrameProblem::ShortBinary);
  if (image.size() > kMaxPreviewBytes) return problem(FrameProblem::TooLarge);
  ProgressEvent e;
  e.type = ProgressEventType::Preview;
  e.promptId = std::move(promptId);
  e.node = std::move(node);
  // Held through a shared pointer to const, so copies of the event share one image instead of
  // duplicating its bytes.
  e.preview = std::make_shared<const PreviewImage>(PreviewImage{std::move(mimeType), std::string(image)});
  return event(std::move(e));
}

// The payload is a four-byte format code followed by the image. Nothing in it names a prompt or
// node, so both stay empty and State::dispatch assigns the running prompt.
DecodedFrame decodePreview(std::string_view payload) {
  if (payload.size() < 4) return problem(FrameProblem::ShortBinary);
  auto mime = mimeTypeOfFormatCode(bigEndian32(payload, 0));
  if (!mime) return problem(FrameProblem::UnknownImageFormat);
  return previewEvent(std::move(*mime), payload.substr(4), {}, std::nullopt);
}

// The payload is a four-byte length, that many bytes of JSON, then the image: with a length of 100
// the JSON takes bytes 4 to 103 and the image starts at 104.
DecodedFrame decodePreviewWithMetadata(std::string_view payload) {
  if (payload.size() < 4) return problem(FrameProblem::ShortBinary);
  const std::uint64_t length = bigEndian32(payload, 0);
  // The check above makes the subtraction safe from wrapping, and comparing this way avoids adding
  // to a length taken from the frame. A length that leaves no room for an image passes here and is
  // refused by previewEvent().
  if (length > payload.size() - 4) return problem(FrameProblem::BadLength);
  const std::string_view metadataText = payload.substr(4, static_cast<std::size_t>(length));
  const Json metadata = parseJsonOrDiscarded(metadataText);
  if (metadata.is_discarded()) return problem(FrameProblem::NotJson);
  if (!metadata.is_object()) return problem(FrameProblem::WrongShape);
  const Json& type = jsonMember(metadata, "image_type");
  if (!type.is_string()) return problem(FrameProblem::WrongShape);
  // Refers into `metadata`, which outlives it; previewEvent() takes its own copy.
  const std::string& mime = type.get_ref<const std::string&>();
  if (mime != "image/jpeg" && mime != "image/png") return problem(FrameProblem::UnknownImageFormat);
  std::string promptId;
  // Absent, null and empty all leave the prompt id empty, which again means the running prompt.
  if (!optionalText(metadata, "prompt_id", promptId)) return problem(FrameProblem::WrongShape);
  std::optional<std::string> node;
  const Json& nodeId = jsonMember(metadata, "node_id");
  if (!nodeId.is_null()) {
    node = idOf(nodeId);
    if (!node) return problem(FrameProblem::WrongShape);
  }
  return previewEvent(mime, payload.substr(4 + static_cast<std::size_t>(length)), std::move(promptId),
                      std::move(node));
}

}  // namespace

// Gives the same names that decodeTextFrame() matches on; "preview" is the exception, as previews
// come in binary frames.
const char* progressEventTypeName(ProgressEventType type) {
  switch (type) {
    case ProgressEventType::Status:
      return "status";
    case ProgressEventType::ExecutionStart:
      return "execution_start";
    case ProgressEventType::ExecutionCached:
      return "execution_cached";
    case ProgressEventType::Executing:
      return "executing";
    case ProgressEventType::Progress:
      return "progress";
    case ProgressEventType::Executed:
      return "executed";
    case ProgressEventType::ExecutionSuccess:
      return "execution_success";
    case ProgressEventType::ExecutionError:
      return "execution_error";
    case ProgressEventType::ExecutionInterrupted:
      return "execution_interrupted";
    case ProgressEventType::Preview:
      return "preview";
  }
  // Reached only for a value outside the enumeration.
  return "status";
}

// An executing message with a null node counts as an end as well as the three explicit ones.
// State::dispatch uses this to forget the running prompt.
bool isJobEndMessage(const ProgressEvent& event) {
  switch (event.type) {
    case ProgressEventType::ExecutionSuccess:
    case ProgressEventType::ExecutionError:
    case ProgressEventType::ExecutionInterrupted:
      return true;
    case ProgressEventType::Executing:
      return !event.node.has_value();
    default:
      return false;
  }
}

// Fixed texts for the diagnostic log; they contain nothing from the frame itself.
const char* frameProblemName(FrameProblem problem) {
  switch (problem) {
    case FrameProblem::ShortBinary:
      return "short binary frame";
    case FrameProblem::BadLength:
      return "bad length";
    case FrameProblem::UnknownImageFormat:
      return "unknown image format";
    case FrameProblem::NotJson:
      return "not JSON";
    case FrameProblem::WrongShape:
      return "wrong JSON shape";
    case FrameProblem::TooLarge:
      return "too large";
  }
  return "wrong JSON shape";
}

// Checks go from the outside in: valid JSON, a text as type, a known name, then an object as data.
// The decoders rely on that last check and look up members without testing again.
DecodedFrame decodeTextFrame(std::string_view text) {
  const Json message = parseJsonOrDiscarded(text);
  if (message.is_discarded()) return problem(FrameProblem::NotJson);
  const Json& type = jsonMember(message, "type");
  if (!type.is_string()) return problem(FrameProblem::WrongShape);
  // A reference into `message`, valid because the parsed document lives until the function
  // returns.
  const std::string& name = type.get_ref<const std::string&>();
  const Json& data = jsonMember(message, "data");

  using T = ProgressEventType;
  struct Known {
    const char* name;
    DecodedFrame (*decode)(const Json&);
  };
  // The lambdas capture nothing and so convert to plain function pointers; they bind the event
  // type for the three messages that share decodePromptOnly(). A new message kind needs an entry
  // here and a decoder.
  static const Known known[] = {
      {"status", decodeStatus},
      {"execution_start", [](const Json& d) { return decodePromptOnly(T::ExecutionStart, d); }},
      {"execution_cached", decodeCached},
      {"executing", decodeExecuting},
      {"progress", decodeProgress},
      {"executed", decodeExecuted},
      {"execution_success", [](const Json& d) { return decodePromptOnly(T::ExecutionSuccess, d); }},
      {"execution_error", decodeError},
      {"execution_interrupted", [](const Json& d) { return decodePromptOnly(T::ExecutionInterrupted, d); }},
  };
  for (const Known& k : known) {
    if (name != k.name) continue;
    // Tested only after the name matched, so an unknown message with any kind of data is ignored
    // instead of being reported as malformed.
    if (!data.is_object()) return problem(FrameProblem::WrongShape);
    return k.decode(data);
  }
  // progress_state, monitors of node packs and the like.
  return ignored();
}

DecodedFrame decodeBinaryFrame(std::string_view bytes) {
  // Exactly four bytes pass with an empty payload, which the preview decoders then refuse as too
  // short.
  if (bytes.size() < 4) return problem(FrameProblem::ShortBinary);
  const std::uint32_t type = bigEndian32(bytes, 0);
  const std::string_view payload = bytes.substr(4);
  if (type == kBinaryPreviewImage) return decodePreview(payload);
  if (type == kBinaryPreviewImageWithMetadata) return decodePreviewWithMetadata(payload);
  // Text output of nodes (3) and whatever comes later.
  return ignored();
}

}  // namespace varnook::core
