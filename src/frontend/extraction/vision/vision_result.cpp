/*
 * Turns the outputs of a finished ComfyUI job into tags, a caption and a prompt, and words the
 * messages for runs that failed. Strings are gathered from anywhere in the outputs, since the key
 * a node writes to is not known in advance; readVisionOutputs sorts them by their look, and
 * buildVisionResult makes the result from that. The negative prompt is left empty there and can be
 * filled afterwards by the fallback at the end. Nothing is kept between calls.
 */
#include "frontend/extraction/vision/vision_result.h"

#include <algorithm>
#include <set>

#include "base/text/unicode_text.h"
#include "frontend/prompts/prompt_list.h"

namespace varnook::frontend {

namespace {

// Counted in code points and compared with "greater than", so the shortest text taken as a caption
// on length has 31.
constexpr std::size_t kCaptionMinLength = 30;
constexpr std::size_t kTagListMaxWords = 16;
constexpr std::size_t kWarnedOutputKeys = 24;

bool isAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool isWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool isTokenChar(char c) { return isWordChar(c) || c == '-'; }

// The walks below stop at kMaxJsonDepth, the deepest a parsed answer can be.
void collect(const Json& value, std::vector<std::string>& out, int depth) {
  if (depth > kMaxJsonDepth) return;
  if (value.is_string()) {
    // Blank strings are dropped here, so the later steps can rely on each string having content.
    // Numbers and booleans are passed over, and for an object only the values are visited, not the
    // keys.
    std::string trimmed = text::trim(value.get_ref<const std::string&>());
    if (!trimmed.empty()) out.push_back(std::move(trimmed));
  } else if (value.is_object() || value.is_array()) {
    for (const Json& item : value) collect(item, out, depth + 1);
  }
}

// Lists a parent before its children and does not enter arrays: {"3": {"text": ["a"]}} gives "3"
// and "3.text".
void keyPaths(const Json& object, const std::string& prefix, std::vector<std::string>& out, int depth) {
  if (depth > kMaxJsonDepth) return;
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string path = prefix.empty() ? it.key() : prefix + "." + it.key();
    out.push_back(path);
    if (it->is_object()) keyPaths(*it, path, out, depth + 1);
  }
}

// "a, b,c": simple tokens joined by commas (at least two).
bool isPlainCommaList(std::string_view text) {
  std::size_t pieces = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    std::string_view piece = text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
    // Spaces are skipped only in front of the second and later pieces. "a, b" therefore passes,
    // while "a ,b" and "long hair, smile" fail on the space inside a piece, and "a," fails on its
    // empty last piece.
    if (pieces > 0) {
      while (!piece.empty() && isAsciiSpace(piece.front())) piece.remove_prefix(1);
    }
    if (piece.empty() || !std::all_of(piece.begin(), piece.end(), isTokenChar)) return false;
    ++pieces;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return pieces >= 2;
}

}  // namespace

std::vector<std::string> collectOutputStrings(const Json& value) {
  std::vector<std::string> all;
  collect(value, all, 0);
  std::vector<std::string> distinct;
  std::set<std::string> seen;
  for (std::string& s : all) {
    // The insert copies the string, which leaves it whole for the move. Order of first appearance
    // is kept, and the choice of caption depends on it.
    if (seen.insert(s).second) distinct.push_back(std::move(s));
  }
  return distinct;
}

bool looksLikeTagList(std::string_view raw) {
  const std::string t = text::trim(raw);
  if (t.empty()) return false;
  // One comma settles it, even in a sentence. Without a comma the text must be short and made of
  // plain tokens: "1girl solo smile" passes, "a cat." fails on the full stop, and so does text
  // with non-ASCII characters.
  if (t.find(',') != std::string::npos) return true;
  std::size_t words = 0;
  bool inWord = false;
  for (const char c : t) {
    const bool space = isAsciiSpace(c);
    if (!space && !isTokenChar(c) && c != ':' && c != '(' && c != ')') return false;
    if (!space && !inWord) ++words;
    inWord = !space;
  }
  return words <= kTagListMaxWords;
}

VisionOutputs readVisionOutputs(const Json& historyEntry) {
  VisionOutputs out;
  const Json& outputs = jsonMember(historyEntry, "outputs");
  out.strings = collectOutputStrings(outputs);
  std::string tagText;
  // A string can serve both as tags and as the caption, because the two loops judge it
  // independently.
  for (const std::string& s : out.strings) {
    if (!looksLikeTagList(s)) continue;
    if (!tagText.empty()) tagText += ", ";
    tagText += s;
  }
  out.tags = splitPromptList(normalizePromptList(tagText));
  for (const std::string& s : out.strings) {
    // Takes the first long text that is not a bare list. From "1girl, solo" and "A girl with long
    // hair standing in the rain." the second, at 43 code points, becomes the caption.
    if (text::codePointCount(s) > kCaptionMinLength && !isPlainCommaList(s)) {
      out.caption = s;
      break;
    }
  }
  // With nothing long enough the first string is used, so the caption is empty only when there
  // were no strings.
  if (out.caption.empty() && !out.strings.empty()) out.caption = out.strings.front();
  for (const std::string& s : out.strings) out.rawText += (out.rawText.empty() ? "" : "\n") + s;
  if (outputs.is_object()) keyPaths(outputs, "", out.outputKeys, 0);
  return out;
}

ExtractionResult buildVisionResult(const VisionNodeDescription& node, const std::vector<std::string>& candidates,
                                   const VisionOutputs& outputs, PromptStyle style,
                                   std::chrono::system_clock::time_point now) {
  ExtractionResult result = visionDefaultResult(now);
  // Tags win over the caption as the source of the prompt; the caption is still stored in its own
  // field.
  const std::string source = outputs.tags.empty() ? outputs.caption : joinPromptList(outputs.tags);
  result.positivePrompt = applyStylePrefix(source, style);
  result.negativePrompt.clear();
  result.status = !outputs.tags.empty() || !result.positivePrompt.empty() ? ExtractionStatus::Success : ExtractionStatus::Partial;
  result.caption = outputs.caption;
  result.tags = outputs.tags;
  result.visionNode = node.nodeName;
  result.visionNodeCandidates = candidates;
  if (result.status != ExtractionStatus::Success) {
    result.warnings.push_back(
        "解析は完了しましたが、出力テキストの取得に失敗しました。nodeの出力形式が未対応の可能性があります。");
    if (outputs.outputKeys.empty()) {
      result.warnings.push_back("outputs keysを取得できませんでした。");
    } else {
      std::string keys;
      // Lists at most the first 24 paths, so a large output does not flood the warning.
      for (std::size_t i = 0; i < outputs.outputKeys.size() && i < kWarnedOutputKeys; ++i) {
        keys += (i ? ", " : "") + outputs.outputKeys[i];
      }
      result.warnings.push_back("outputs keys: " + keys);
    }
  }
  return result;
}

// The step is one of the names chosen in Analysis::execute. "workflow" has no branch, so its
// message is passed on unchanged.
std::string visionFailureMessage(std::string_view step, const std::string& message) {
  if (step == "prompt") {
    return "対応nodeはありますが /prompt validation failed の可能性があります。node名、Vision Workflow "
           "JSON、ComfyUI応答を確認してください: " +
           message;
  }
  if (step == "history") {
    // Recognises the time-out by this word, which kVisionHistoryTimeoutMessage contains; rewording
    // that constant without it would send time-outs to the general message below.
    if (message.find("タイムアウト") != std::string::npos) {
      return "Vision解析がタイムアウトしました。ComfyUI側で処理中またはnodeが停止している可能性があります。";
    }
    return "/historyからVision解析結果を取得できませんでした: " + message;
  }
  if (step == "upload") {
    return "/upload/image に失敗しました。ComfyUIの起動状態と画像形式を確認してください: " + message;
  }
  return message;
}

ExtractionResult applyVisionNegativeFallback(ExtractionResult result, PromptStyle style, ModelType modelType) {
  if (result.source != "comfyui_ai" || result.metadataSource != "comfyui_vision") return result;
  const bool content = !text::isBlank(result.positivePrompt) || !result.tags.empty() || !text::isBlank(result.caption);
  // A negative prompt that is already there is never replaced, and a result with no prompt, tags
  // or caption gets none.
  if (!content || !text::isBlank(result.negativePrompt)) return result;
  result.negativePrompt = defaultNegativePrompt(modelType, style);
  // Works on a copy of the raw record so that its existing keys, such as the step log, survive; a
  // missing or non-object record is replaced by a new object.
  Json raw = result.rawVisionResult && result.rawVisionResult->is_object() ? *result.rawVisionResult : Json::object();
  raw["negativeSource"] = "vision_fallback";
  raw["negativeFallbackModelType"] = std::string(modelTypeId(modelType));
  raw["negativeFallbackPromptStyle"] = std::string(promptStyleId(style));
  result.rawVisionResult = std::move(raw);
  result.warnings.emplace_back(kVisionFallbackWarning);
  return result;
}

}  // namespace varnook::frontend
