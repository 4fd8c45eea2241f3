/*
 * Runs one image analysis from start to finish and reports on it through a sink. Metadata is read
 * first unless the mode is vision only; the vision step follows when the mode demands it or when
 * Auto found nothing, and its outcome then replaces the metadata result. Whichever result stands
 * at the end is summarized into extracted and missing labels for the log, announced with one toast
 * and returned. The log helpers read the loosely structured raw vision JSON through tolerant
 * lookups, while the summary works on the typed fields.
 */
#include "frontend/extraction/extraction_run.h"

#include "base/text/unicode_text.h"
#include "frontend/extraction/metadata_reader.h"
#include "frontend/extraction/vision/vision_result.h"

namespace varnook::frontend {

namespace {

// Both limits only shorten the log: the step events keep their newest entries, the output keys
// their first ones. The result itself is not cut.
constexpr std::size_t kLoggedStepEvents = 8;
constexpr std::size_t kLoggedOutputKeys = 30;

// A setting stored as a JSON string is returned without the quotes that dumping it would add. An
// absent one becomes empty text, which the summary then counts as missing.
std::string numberText(const SettingNumber& n) {
  if (!n) return {};
  return n->is_string() ? n->get<std::string>() : dumpJson(*n);
}

// The separator goes in front of an item once there is some output, so "a" and "b" with ", " give
// "a, b", and an empty list gives empty text.
std::string joined(const std::vector<std::string>& items, const char* separator) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : separator) + item;
  return out;
}

std::vector<std::string> rawList(const Json& raw, const char* key) { return jsonTextList(jsonMember(raw, key)); }

// A count stored in the raw result wins over the fallback; a missing or non-numeric one is
// ignored.
std::string countOr(const Json& raw, const char* key, std::size_t fallback) {
  const Json& stored = jsonMember(raw, key);
  return stored.is_number() ? dumpJson(stored) : std::to_string(fallback);
}

const char* metadataLogLine(const std::string& source) {
  if (source == "comfyui_metadata") return "comfyui workflow metadata found";
  if (source == "a1111_parameters") return "a1111 parameters found";
  if (source == "none") return "metadata not found";
  return "unsupported metadata format";
}

}  // namespace

// Auto leaves the switch and shares the final return, so the function returns a valid id on every
// path.
const char* analysisModeId(AnalysisMode mode) {
  switch (mode) {
    case AnalysisMode::Metadata:
      return "metadata";
    case AnalysisMode::ComfyuiVision:
      return "comfyui_vision";
    case AnalysisMode::Auto:
      break;
  }
  return "auto";
}

// The match is exact and case-sensitive; an empty or unknown id gives nothing instead of falling
// back to Auto, so the caller decides what to do.
std::optional<AnalysisMode> analysisModeFromId(std::string_view id) {
  if (id == "auto") return AnalysisMode::Auto;
  if (id == "metadata") return AnalysisMode::Metadata;
  if (id == "comfyui_vision") return AnalysisMode::ComfyuiVision;
  return std::nullopt;
}

std::vector<ExtractionCheck> summarizeExtraction(const ExtractionResult& result) {
  const ExtractedSettings& s = result.extractedSettings;
  // Size needs both sides: 512 and 768 give "512x768", while a width alone gives empty text and
  // counts as missing.
  const std::string size = s.width && s.height ? numberText(s.width) + "x" + numberText(s.height) : std::string();
  std::vector<ExtractionCheck> checks{
      {"Positive", result.positivePrompt},      {"Negative", result.negativePrompt},
      {"Seed", numberText(s.seed)},             {"Steps", numberText(s.steps)},
      {"CFG", numberText(s.cfg)},               {"Size", size},
      {"Sampler", s.samplerName.value_or("")}, {"Scheduler", s.scheduler.value_or("")},
      {"Checkpoint", s.checkpoint.value_or("")},
  };
  // Filled in after the list is built, by one rule for all rows: a value made only of whitespace
  // counts as missing.
  for (ExtractionCheck& c : checks) c.extracted = !text::isBlank(c.value);
  return checks;
}

// Works from the result alone and sends nothing itself; the caller passes the lines to the sink in
// this order. A result without raw vision data is read as an empty object, so the lists below come
// out empty and the counts use their fallbacks.
std::vector<std::string> visionLogLines(const ExtractionResult& result) {
  const Json raw = result.rawVisionResult ? *result.rawVisionResult : Json::object();
  std::vector<std::string> lines;
  const std::string& node = result.visionNode;
  if (!node.empty()) {
    lines.push_back("使用した解析ノード: " + node);
    lines.push_back("selected vision node: " + node);
  } else {
    lines.emplace_back("画像解析ノード未検出");
  }
  const Json& events = jsonMember(raw, "debugEvents");
  if (events.is_array()) {
    // Starts at the last eight events: with 11 of them, from is 3 and entries 3 to 10 are logged.
    // The size check comes first because the unsigned subtraction would wrap around for a shorter
    // list.
    const std::size_t from = events.size() > kLoggedStepEvents ? events.size() - kLoggedStepEvents : 0;
    for (std::size_t i = from; i < events.size(); ++i) {
      lines.push_back("Vision debug: " + jsonText(events[i], "step") + " / " + jsonText(events[i], "status") + " / " +
                      jsonText(events[i], "message"));
    }
  }
  const std::vector<std::string> supported = rawList(raw, "supportedVisionNodes");
  const std::vector<std::string> ignored = rawList(raw, "ignoredVisionNodes");
  lines.emplace_back("Vision node scan result");
  lines.push_back("supported vision nodes count: " + std::to_string(supported.size()));
  lines.push_back("ignored vision nodes count: " + std::to_string(ignored.size()));
  lines.push_back("executable analyzer nodes count: " + std::to_string(supported.size()));
  lines.push_back("unsupported vision-like nodes count: " + std::to_string(ignored.size()));
  // The unsupported status takes precedence over the list of nodes. With another status and no
  // supported nodes, no setup line is written.
  if (result.status == ExtractionStatus::UnsupportedNode) {
    lines.emplace_back("Vision setup: compatible node not found");
  } else if (!supported.empty()) {
    lines.push_back("Vision setup: compatible nodes found: " + joined(supported, ", "));
  }
  if (!node.empty()) {
    lines.push_back("selected analyzer node: " + node);
  }
  if (const std::string reason = jsonText(raw, "unsupportedReason"); !reason.empty()) {
    lines.push_back("unsupported reason: " + reason);
  }
  lines.emplace_back(result.status == ExtractionStatus::UnsupportedNode ? "guidance shown" : "guidance not shown");
  const std::vector<std::string> workflowNodes = rawList(raw, "generatedVisionWorkflowNodes");
  if (!workflowNodes.empty()) {
    lines.emplace_back("Vision workflow generated");
    lines.push_back("generated vision workflow node構成: " + joined(workflowNodes, " / "));
  }
  if (const std::string promptId = jsonText(raw, "promptId"); !promptId.empty()) {
    lines.push_back("Vision prompt submitted: " + promptId);
    lines.push_back("vision workflow submitted: " + promptId);
  }
  // The output keys are logged only when the raw result says the fetch took place. The list is a
  // local copy, so cutting it leaves the result untouched.
  if (jsonBool(raw, "resultFetched", false)) {
    std::vector<std::string> keys = rawList(raw, "historyOutputKeys");
    if (keys.size() > kLoggedOutputKeys) keys.resize(kLoggedOutputKeys);
    lines.emplace_back("Vision result fetched");
    lines.emplace_back("vision result received");
    lines.push_back("history outputs keys: " + joined(keys, ", "));
  }
  lines.emplace_back(result.status == ExtractionStatus::Failed ? "ComfyUI Vision解析失敗" : "ComfyUI Vision解析成功");
  if (!result.caption.empty()) lines.push_back("生成されたcaption: " + result.caption);
  if (!result.tags.empty()) lines.push_back("生成されたtags: " + joined(result.tags, ", "));
  // Without a stored count, the tag line falls back to the length of the tag list, while the text
  // line falls back to 0.
  lines.push_back("extracted tag count: " + countOr(raw, "extractedTagCount", result.tags.size()));
  lines.push_back("extracted text count: " + countOr(raw, "extractedTextCount", 0));
  lines.push_back(std::string("Vision final status: ") + extractionStatusName(result.status));
  return lines;
}

ExtractionResult runAnalysisTask(CoreClient& core, Clock& clock, const AnalysisInput& input, AnalysisSink& sink,
                                 const AnalysisRunOptions& options) {
  std::optional<ExtractionResult> result;
  if (input.mode != AnalysisMode::ComfyuiVision) {
    sink.log("metadata analysis started");
    result = readImageMetadata(input.image, clock.now(), options.metadataStats);
    sink.log(metadataLogLine(result->metadataSource));
    sink.log("metadata analysis completed");
    if (result->status == ExtractionStatus::Failed) sink.log("metadata parse failed");
  }
  // The order of the tests matters: result is dereferenced only in Auto mode, where the metadata
  // step above has already filled it. In Auto only None leads on to vision; a Partial or Failed
  // metadata result is kept.
  const bool vision =
      input.mode == AnalysisMode::ComfyuiVision || (input.mode == AnalysisMode::Auto && result->status == ExtractionStatus::None);
  if (vision) {
    sink.log("ComfyUI Vision解析開始");
    // The two callbacks hold the sink by reference, so it has to stay alive for as long as they
    // can be called.
    VisionServices services{core,
                            clock,
                            options.stop,
                            options.progress,
                            [&sink](const VisionDebugEvent& event) { sink.visionStep(event); },
                            [&sink](const JobProgress& progress) { sink.jobProgress(progress); },
                            options.pollInterval,
                            options.pollLimit};
    Result<ExtractionResult> analysed = analyzeImageWithVision(services, input.apiUrl, input.image, input.style);
    if (analysed) {
      result = applyVisionNegativeFallback(std::move(analysed).value(), input.style, input.fallbackModelType);
      // The raw result's negativeSource tells whether the fall-back really supplied the negative
      // prompt, and only then is it logged. The empty Json stands in when there is no raw result.
      if (jsonText(result->rawVisionResult.value_or(Json()), "negativeSource") == "vision_fallback") {
        sink.log("negative fallback applied: " + std::string(modelTypeId(input.fallbackModelType)));
      }
      for (const std::string& line : visionLogLines(*result)) sink.log(line);
    } else {
      // An error without text gets a general message, so the warning and the log line below are
      // not blank.
      const std::string message = analysed.error().empty() ? "ComfyUI Vision解析に失敗しました。" : analysed.error();
      // Starting from the idle record means nothing from an earlier metadata read is carried into
      // the failure. That record has no timestamp, so createdAt is set here.
      ExtractionResult failed = idleExtractionResult();
      failed.source = "comfyui_ai";
      failed.metadataSource = "comfyui_vision";
      failed.status = ExtractionStatus::Failed;
      failed.warnings = {message};
      failed.createdAt = isoUtcMillis(clock.now());
      result = std::move(failed);
      sink.log("ComfyUI Vision解析失敗");
      sink.log("failed reason if failed: " + message);
    }
  }

  std::vector<std::string> extracted;
  std::vector<std::string> missing;
  // The result is present by now: either the metadata step ran and vision was skipped, or one of
  // the two vision branches assigned it. Each label goes into exactly one of the two lists.
  for (const ExtractionCheck& c : summarizeExtraction(*result)) (c.extracted ? extracted : missing).push_back(c.label);
  sink.log("prompt extraction QA source: " + result->metadataSource);
  sink.log("prompt extraction QA extracted: " + (extracted.empty() ? std::string("none") : joined(extracted, ", ")));
  sink.log("prompt extraction QA missing: " + (missing.empty() ? std::string("none") : joined(missing, ", ")));

  // Exactly one toast is given per run. For None, the metadata-only mode suggests the other modes,
  // since vision was not tried there. The last branch takes the remaining statuses, Partial
  // included, and chooses its wording by the source of the result.
  if (result->status == ExtractionStatus::None) {
    sink.toast(input.mode == AnalysisMode::Metadata
                   ? "メタデータなし: AutoまたはComfyUI Visionを選ぶと画像解析ノードを確認できます。"
                   : "画像解析ノード未検出またはメタデータなしです。",
               ToastTone::Warning);
  } else if (result->status == ExtractionStatus::Failed) {
    sink.toast("Prompt解析に失敗しました。", ToastTone::Danger);
  } else {
    sink.toast(result->metadataSource == "comfyui_vision" ? "ComfyUI Vision解析を確認しました。"
                                                          : "Prompt抽出を完了しました。",
               ToastTone::Success);
  }
  // The explicit move is needed because the function returns the optional's content, not the
  // optional itself; without it the whole result would be copied.
  return std::move(*result);
}

}  // namespace varnook::frontend
