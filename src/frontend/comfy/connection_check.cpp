/*
 * Tests a ComfyUI server through the core and condenses its answers into one status record with
 * node availability and option lists. The address is normalized and checked, /system_stats is
 * asked before /object_info, and the first step that fails decides the error; otherwise the
 * scanned catalogue is evaluated. runConnectionTestTask packs that status into an outcome with an
 * updated configuration, while the mark functions return a copy of the configuration with just its
 * connection record changed. Requests wait for their reply, so the testing and fetching functions
 * must run where blocking is acceptable.
 */
#include "frontend/comfy/connection_check.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>

#include "base/api_url.h"
#include "base/rounding.h"
#include "base/text/unicode_text.h"
#include "frontend/comfy/connection_failure.h"
#include "frontend/comfy/object_info_scan.h"

namespace varnook::frontend {

namespace {

constexpr const char* kSystemStatsLabel = "/system_stats";
constexpr const char* kObjectInfoLabel = "/object_info";

// The failure text of a command that failed, which classification reads.
std::string commandFailure(const CommandReply& reply, const char* label) {
  // The conditional yields a temporary string, which binding to a const reference keeps alive to
  // the end of the function. An empty error text is replaced by the network category, so the
  // message never ends in a bare label.
  const std::string& detail = reply.errorMessage().empty() ? std::string(kNetworkErrorCategory) : reply.errorMessage();
  return std::string(kCommandErrorCategory) + ": " + label + ": " + detail;
}

CommandReply askCore(CoreClient& core, const char* command, const std::string& apiUrl) {
  return core.invokeAndWait(command, Json{{"apiUrl", apiUrl}});
}

std::string jsonParseError(const char* label) { return std::string(kJsonParseErrorCategory) + ": " + label; }

// Parses the whole answer, for callers that need the full document; the connection test scans the
// text instead. A failed command and an unreadable answer give differently prefixed texts.
Result<Json> fetchEndpoint(CoreClient& core, const char* command, const char* label, const std::string& apiUrl) {
  const CommandReply reply = askCore(core, command, apiUrl);
  if (reply.isError()) return Result<Json>::failure(commandFailure(reply, label));
  Json parsed = parseJsonOrDiscarded(reply.value());
  if (parsed.is_discarded()) return Result<Json>::failure(jsonParseError(label));
  return parsed;
}

// The classes whose inputs give the option lists.
const std::vector<std::string>& optionSourceClasses() {
  // A class that evaluateScan asks optionsOf about must be listed here. VAELoader is in neither
  // the required nor the optional list, so it supplies names but is never reported as available or
  // missing.
  static const std::vector<std::string> nodes{"KSampler",   "CheckpointLoaderSimple", "UNETLoader",
                                              "CLIPLoader", "VAELoader",              "LoraLoader",
                                              "UpscaleModelLoader", "ControlNetLoader"};
  return nodes;
}

std::vector<std::string> watchedClasses() {
  std::vector<std::string> all = requiredNodeClasses();
  all.insert(all.end(), optionalNodeClasses().begin(), optionalNodeClasses().end());
  return all;
}

// Uses the monotonic clock, so a change of the system time during a test cannot distort the
// result; the lower bound keeps it from going negative.
std::int64_t elapsedMs(const Clock& clock, std::chrono::steady_clock::time_point started) {
  const std::chrono::duration<double, std::milli> elapsed = clock.monotonicNow() - started;
  return std::max<std::int64_t>(0, static_cast<std::int64_t>(roundHalfUp(elapsed.count())));
}

// Builds a fresh record, so a failure carries no node or option lists from the attempt.
ConnectionStatus failureStatus(const Clock& clock, std::chrono::steady_clock::time_point started,
                               std::string category, std::string message) {
  ConnectionStatus s;
  s.last_status = ConnectionState::Failure;
  s.last_checked_at = isoUtcMillis(clock.now());
  s.last_response_ms = elapsedMs(clock, started);
  s.error_type = std::move(category);
  s.message = std::move(message);
  return s;
}

// A node's inputs are its input.required object; anything else has none.
std::vector<std::string> optionsOf(const ObjectInfoScan& scan, const char* nodeClass, const char* input) {
  // An absent class and an absent input both end as an empty list, not an error.
  const auto node = scan.nodes.find(nodeClass);
  if (node == scan.nodes.end()) return {};
  const Json& required = jsonMember(jsonMember(node->second, "input"), "required");
  if (!required.is_object()) return {};
  return extractOptionList(jsonMember(required, input));
}

// Judges a scan without any clock: last_checked_at and last_response_ms keep their defaults, and
// the caller fills them in. Required classes decide success, optional ones only extend
// available_nodes.
ConnectionStatus evaluateScan(const ObjectInfoScan& scan) {
  ConnectionStatus s;
  if (scan.kind != ObjectInfoScan::Kind::Object) {
    s.last_status = ConnectionState::Failure;
    s.error_type = kObjectInfoMissingCategory;
    s.message = kObjectInfoMissingMessage;
    return s;
  }
  std::size_t presentRequired = 0;
  for (const std::string& node : requiredNodeClasses()) {
    if (scan.presentClasses.count(node) != 0) {
      s.available_nodes.push_back(node);
      ++presentRequired;
    } else {
      s.missing_nodes.push_back(node);
    }
  }
  // A single required class is enough to go on; only when none is present does the test fail. The
  // separate record leaves out the missing_nodes collected above.
  if (presentRequired == 0) {
    ConnectionStatus failed;
    failed.last_status = ConnectionState::Failure;
    failed.error_type = kNodeValidationFailedCategory;
    failed.message = "node validation failed: 基本ノードを確認できませんでした。";
    return failed;
  }
  for (const std::string& node : optionalNodeClasses()) {
    // The second condition keeps a class named in both lists from being entered twice.
    if (scan.presentClasses.count(node) != 0 &&
        std::find(s.available_nodes.begin(), s.available_nodes.end(), node) == s.available_nodes.end()) {
      s.available_nodes.push_back(node);
    }
  }

  s.sampler_options = optionsOf(scan, "KSampler", "sampler_name");
  s.scheduler_options = optionsOf(scan, "KSampler", "scheduler");
  s.checkpoint_options = optionsOf(scan, "CheckpointLoaderSimple", "ckpt_name");
  s.diffusion_model_options = optionsOf(scan, "UNETLoader", "unet_name");
  s.text_encoder_options = optionsOf(scan, "CLIPLoader", "clip_name");
  s.vae_options = optionsOf(scan, "VAELoader", "vae_name");
  std::erase_if(s.vae_options, isPseudoVaeName);
  s.lora_options = optionsOf(scan, "LoraLoader", "lora_name");
  s.upscale_model_options = optionsOf(scan, "UpscaleModelLoader", "model_name");
  s.controlnet_options = optionsOf(scan, "ControlNetLoader", "control_net_name");
  // The source follows the list actually found: a KSampler with samplers but no readable
  // schedulers gives "comfyui" for the first and "fallback" for the second.
  s.sampler_options_source = s.sampler_options.empty() ? "fallback" : "comfyui";
  s.scheduler_options_source = s.scheduler_options.empty() ? "fallback" : "comfyui";

  s.last_status = ConnectionState::Success;
  const NodeCounts counts = nodeCountsOf(s);
  s.message = "ComfyUI接続成功。利用可能: " + std::to_string(counts.required) +
              " / 不足: " + std::to_string(counts.missing);
  // A success can carry an error type. With only LoraLoader absent, six required nodes are
  // available, last_status is Success and error_type is the node validation category, so callers
  // must judge by last_status.
  s.error_type = s.missing_nodes.empty() ? "" : kNodeValidationFailedCategory;
  return s;
}

}  // namespace

const std::vector<std::string>& requiredNodeClasses() {
  static const std::vector<std::string> nodes{"CheckpointLoaderSimple", "CLIPTextEncode", "EmptyLatentImage", "KSampler",
                                              "VAEDecode",              "SaveImage",      "LoraLoader"};
  return nodes;
}

const std::vector<std::string>& optionalNodeClasses() {
  // Then the classes of the templates that start from a picture.
  static const std::vector<std::string> nodes{"UNETLoader",
                                              "CLIPLoader",
                                              "Power Prompt (rgthree)",
                                              "Power Lora Loader (rgthree)",
                                              "LoadImage",
                                              "ImageScale",
                                              "VAEEncode",
                                              "UpscaleModelLoader",
                                              "ImageUpscaleWithModel",
                                              "ImageScaleBy",
                                              "Canny",
                                              "ControlNetLoader",
                                              "ControlNetApplyAdvanced"};
  return nodes;
}

std::string connectionFailureCategory(std::string_view coreError) {
  // There is no default branch, so a compiler can warn when a new cause is not handled. Causes
  // that break out of the switch count as network errors.
  switch (connectionFailureOf(coreError).cause) {
    case ConnectionFailureCause::HttpStatus:
      return kHttpStatusErrorCategory;
    case ConnectionFailureCause::Unknown:
      return kCommandErrorCategory;
    case ConnectionFailureCause::Refused:
    case ConnectionFailureCause::TimedOut:
    case ConnectionFailureCause::HostNotFound:
    case ConnectionFailureCause::Unreachable:
    case ConnectionFailureCause::Dropped:
    case ConnectionFailureCause::Tls:
      break;
  }
  return kNetworkErrorCategory;
}

std::string classifyConnectionError(std::string_view message) {
  // The order matters because a message can contain several categories. commandFailure with an
  // empty detail writes both the command and the network category, and the command category wins
  // as it is tried first.
  for (const char* category : {kCorsErrorCategory, kCommandErrorCategory, kNetworkErrorCategory,
                               kHttpStatusErrorCategory, kJsonParseErrorCategory, kObjectInfoMissingCategory,
                               kNodeValidationFailedCategory}) {
    if (message.find(category) != std::string_view::npos) return category;
  }
  return kNetworkErrorCategory;
}

namespace {

// Real choice lists sit two or three levels down; the cap keeps a hostile
// answer nested a million levels deep from exhausting the stack.
constexpr int kMaxOptionDepth = 32;

// Searches depth first and returns the first non-empty list. For [["euler", "ddim"], {}] the outer
// array is not all text, so its first element is tried and gives both names. For ["COMBO",
// {"options": ["euler"]}] the bare string gives nothing and the object's options give "euler".
std::vector<std::string> extractOptionListAt(const Json& value, int depth) {
  if (depth > kMaxOptionDepth) return {};
  if (value.is_array()) {
    // Also true for an empty array, which therefore returns an empty list and lets the caller try
    // the next element.
    const bool allText = std::all_of(value.begin(), value.end(), [](const Json& v) { return v.is_string(); });
    if (allText) {
      std::vector<std::string> out;
      std::set<std::string> seen;
      for (const Json& v : value) {
        std::string t = text::trim(v.get_ref<const std::string&>());
        // Names are compared after trimming and the first one keeps its place: ["a", " a ", "",
        // "b"] becomes ["a", "b"].
        if (t.empty() || !seen.insert(t).second) continue;
        out.push_back(std::move(t));
      }
      return out;
    }
    for (const Json& element : value) {
      std::vector<std::string> found = extractOptionListAt(element, depth + 1);
      if (!found.empty()) return found;
    }
    return {};
  }
  if (value.is_object()) {
    // The keys are tried in this order, and a later one is used only if the earlier ones gave no
    // names.
    for (const char* key : {"options", "values", "items"}) {
      std::vector<std::string> found = extractOptionListAt(jsonMember(value, key), depth + 1);
      if (!found.empty()) return found;
    }
  }
  return {};
}

}  // namespace

std::vector<std::string> extractOptionList(const Json& value) { return extractOptionListAt(value, 0); }

// Evaluates a catalogue that is already parsed, by the same rules as the live test but without its
// time fields.
ConnectionStatus evaluateObjectInfo(const Json& catalogue) {
  return evaluateScan(scanObjectInfoDocument(catalogue, watchedClasses(), optionSourceClasses()));
}

ConnectionStatus testComfyConnection(CoreClient& core, const Clock& clock, std::string_view apiUrl) {
  const auto started = clock.monotonicNow();
  const std::string url = normalizeApiUrl(apiUrl);
  // A rejected address ends the test before any request is sent.
  if (!isAcceptedApiUrl(url)) return failureStatus(clock, started, kUrlErrorCategory, kInvalidApiUrlMessage);

  // The message says which request failed, why, and what to do.
  const auto failed = [&](const char* label, const std::string& category, const std::string& advice) {
    return failureStatus(clock, started, category, category + ": " + label + " の取得に失敗しました。" + advice);
  };
  // The category and the advice are both derived from the core's error text, so they describe the
  // same cause.
  const auto commandFailed = [&](const char* label, const CommandReply& reply) {
    return failed(label, connectionFailureCategory(reply.errorMessage()),
                  connectionFailureAdvice(reply.errorMessage(), url, label));
  };

  // The answer of /system_stats is not used: it only proves the server is up.
  const CommandReply stats = askCore(core, "get_comfy_system_stats", url);
  if (stats.isError()) return commandFailed(kSystemStatsLabel, stats);
  if (parseJsonOrDiscarded(stats.value()).is_discarded()) {
    return failed(kSystemStatsLabel, kJsonParseErrorCategory, notComfyAdvice(url));
  }
  // Only a few classes of the catalogue matter here; its text (often many
  // megabytes) is scanned in place, neither copied nor kept.
  const CommandReply info = askCore(core, "get_comfy_object_info", url);
  if (info.isError()) return commandFailed(kObjectInfoLabel, info);
  const ObjectInfoScan scan = scanObjectInfoText(info.value(), watchedClasses(), optionSourceClasses());
  // Only text that is not JSON stops here; valid JSON of another shape, such as a list, is turned
  // down by evaluateScan with the object-info category.
  if (scan.kind == ObjectInfoScan::Kind::NotJson) return failed(kObjectInfoLabel, kJsonParseErrorCategory, notComfyAdvice(url));

  ConnectionStatus s = evaluateScan(scan);
  // evaluateScan knows no times, so its failure is rebuilt with them; only the error type and the
  // message carry over.
  if (s.last_status == ConnectionState::Failure) return failureStatus(clock, started, s.error_type, s.message);
  s.last_checked_at = isoUtcMillis(clock.now());
  // Covers both requests and the scan, not just the server's first answer.
  s.last_response_ms = elapsedMs(clock, started);
  return s;
}

Result<Json> fetchObjectInfo(CoreClient& core, std::string_view apiUrl) {
  const std::string url = normalizeApiUrl(apiUrl);
  if (!isAcceptedApiUrl(url)) return Result<Json>::failure(kInvalidApiUrlMessage);
  Result<Json> catalogue = fetchEndpoint(core, "get_comfy_object_info", kObjectInfoLabel, url);
  if (!catalogue) return catalogue;
  // Valid JSON such as [] or null parses without error but is no catalogue, so callers get an
  // object or a failure.
  if (!catalogue->is_object()) return Result<Json>::failure(kObjectInfoMissingMessage);
  return catalogue;
}

AppConfig markConnectionTesting(const AppConfig& config) {
  AppConfig next = config;
  const Json& stored = jsonMember(config, "connection");
  // Starting from the stored record keeps the previous test's option lists in the document while
  // the new test runs.
  Json connection = stored.is_object() ? stored : defaultConnectionStatus();
  connection["last_status"] = connectionStateName(ConnectionState::Testing);
  connection["message"] = kConnectionTestingMessage;
  if (!next.is_object()) next = Json::object();
  next["connection"] = std::move(connection);
  return next;
}

AppConfig markConnectionFailed(const AppConfig& config, const std::string& message) {
  // Reuses the testing step for its repair of a missing record, then overwrites the two members it
  // set. The error type and check time stay as they were; markConnectionLost sets those itself.
  AppConfig next = markConnectionTesting(config);
  next["connection"]["last_status"] = connectionStateName(ConnectionState::Failure);
  next["connection"]["message"] = message;
  return next;
}

AppConfig markConnectionLost(const AppConfig& config, const std::string& coreError, const std::string& nowIso) {
  const std::string url = normalizeApiUrl(jsonText(config, "comfyui_api_url"));
  AppConfig next = markConnectionFailed(
      config, std::string(kNetworkErrorCategory) + ": ComfyUIとの通信に失敗しました。" +
                  connectionFailureAdvice(coreError, url, "") + "確認後「接続テスト」を実行してください。");
  next["connection"]["error_type"] = kNetworkErrorCategory;
  next["connection"]["last_checked_at"] = nowIso;
  return next;
}

// The configuration passed in stays unchanged; the outcome holds a copy with the new connection
// record. The option lists, log line and notice all come from this one status, so they cannot
// disagree.
ConnectionTestOutcome runConnectionTestTask(CoreClient& core, const Clock& clock, const AppConfig& config) {
  ConnectionTestOutcome out;
  out.status = testComfyConnection(core, clock, jsonText(config, "comfyui_api_url"));
  out.config = config.is_object() ? config : Json::object();
  out.config["connection"] = out.status;
  out.samplerSchedulerOptions = samplerOptionsFromConnection(out.status);
  out.modelNameOptions = modelNameOptionsFromConnection(out.status);
  out.logLine = out.status.message;
  out.noticeTone = out.status.last_status == ConnectionState::Success ? ToastTone::Success : ToastTone::Danger;
  out.noticeMessage = out.status.message;
  return out;
}

}  // namespace varnook::frontend
