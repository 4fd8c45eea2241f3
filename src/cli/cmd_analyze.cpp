// varnook-cli analyze / vision-status: the analysis journey without a
// window. `analyze` runs the extraction panel's analysis (metadata first,
// ComfyUI's vision nodes as the mode says) on this thread and prints the
// final result; `vision-status` prints the vision node set-up's diagnosis.

#include <iostream>

#include "base/io/file_io.h"

#include "base/api_url.h"
#include "cli/cli.h"
#include "frontend/comfy/connection_check.h"
#include "frontend/config/app_config.h"
#include "frontend/config/model_library.h"
#include "frontend/config/settings_store.h"
#include "frontend/extraction/extraction_run.h"
#include "frontend/extraction/prompt_style_rules.h"
#include "frontend/extraction/vision/vision_node_status.h"
#include "frontend/generation/workflow_settings.h"
#include "frontend/services/clock.h"

namespace varnook::cli {

namespace {

using namespace varnook::frontend;

// Collects the run's log lines and its notice for the output.
class CollectingAnalysisSink final : public AnalysisSink {
 public:
  Json log_ = Json::array();
  Json toast_ = nullptr;

  void log(const std::string& line) override { log_.push_back(line); }
  void toast(const std::string& message, ToastTone tone) override {
    toast_ = Json{{"tone", toastToneName(tone)}, {"message", message}};
  }
};

// Takes the value of `--name value` out of `args`; nothing when absent.
std::optional<std::string> takeOption(std::vector<std::string>& args, const std::string& name) {
  // Scans for the first exact match of `name`, copies the word after it and erases both. For
  // {"--mode", "auto", "a.png"} and "--mode" it returns "auto" and leaves {"a.png"}. A second
  // occurrence of the option stays in `args`, so the caller's check of the leftovers refuses it.
  for (auto it = args.begin(); it != args.end(); ++it) {
    if (*it != name) continue;
    // The option as the last word has nothing after it to take; without this test the next line
    // would read past the end.
    if (std::next(it) == args.end()) throw UsageError{name + " needs a value"};
    // The copy has to be made before the erase, which destroys the element and invalidates `it`;
    // for the same reason the function returns straight after erasing.
    std::string value = *std::next(it);
    args.erase(it, std::next(it, 2));
    return value;
  }
  return std::nullopt;
}

// The stored configuration with the stored settings over it, and the stored
// generation settings; defaults when nothing is stored.
struct StoredSetup {
  // Both members start usable, so loadStoredSetup only replaces what it manages to load.
  AppConfig config = defaultConfig();
  WorkflowSettings settings = sanitizeWorkflowSettings(Json());
};

// Configuration and settings fall back separately: when loadConfig fails the default configuration
// stays, without the persisted values over it, while the workflow settings are still taken from
// `persisted` if there are any.
StoredSetup loadStoredSetup(CliEnvironment& env) {
  StoredSetup setup;
  const auto persisted = loadPersistedSettings(env.store(), validWorkflowSettingsFields);
  if (const Result<AppConfig> config = loadConfig(env.core(), env.store()); config) {
    setup.config = applyPersistedSettings(*config, persisted);
  }
  if (persisted) setup.settings = sanitizeWorkflowSettings(jsonMember(*persisted, "workflow"));
  return setup;
}

// Takes its own copy of the arguments because takeOption removes what it recognises; whatever
// remains must be the one image path. Options are parsed before the stored setup is loaded, so a
// bad command line is refused before the core or the store is opened.
int runAnalyze(CliEnvironment& env, std::vector<std::string> args) {
  const std::optional<std::string> modeText = takeOption(args, "--mode");
  const std::optional<std::string> apiUrlOption = takeOption(args, "--api-url");
  const std::optional<std::string> styleText = takeOption(args, "--style");
  // A single leftover that begins with "--" is an unknown option, not a file name.
  if (args.size() != 1 || args[0].starts_with("--")) throw UsageError{"expected one image file"};
  AnalysisInput input;
  input.image = io::pathFromUtf8(args[0]);
  // Without --mode the input keeps AnalysisInput's own default.
  if (modeText) {
    const auto mode = analysisModeFromId(*modeText);
    if (!mode) throw UsageError{"--mode must be auto, metadata or comfyui_vision"};
    input.mode = *mode;
  }
  std::optional<PromptStyle> style;
  if (styleText) {
    style = promptStyleFromId(*styleText);
    if (!style) throw UsageError{"unknown --style " + *styleText};
  }

  const StoredSetup setup = loadStoredSetup(env);
  // A given --api-url wins even when it is an empty text; otherwise a configuration without the
  // member gives an empty URL.
  input.apiUrl = apiUrlOption ? *apiUrlOption : jsonText(setup.config, "comfyui_api_url");
  // The selected checkpoint feeds both the prompt style and the fallback model type below, so the
  // two are derived from the same model.
  const std::string checkpoint = ModelLibrary::fromJson(jsonMember(setup.config, "model_library")).selectedCheckpoint;
  // Order of preference: --style, then the stored prompt style, then Auto when the stored id is
  // not a known style.
  const PromptStyle styleSetting =
      style.value_or(promptStyleFromId(setup.settings.prompt_style).value_or(PromptStyle::Auto));
  input.style = visionPromptStyle(styleSetting, checkpoint);
  input.fallbackModelType =
      resolveModelType(modelTypeFromId(setup.settings.model_type).value_or(ModelType::Auto), checkpoint);

  auto clock = systemClock();
  CollectingAnalysisSink sink;
  const ExtractionResult result = runAnalysisTask(env.core(), *clock, input, sink);
  printJson(env.out(), toJson(result));
  return kExitOk;
}

// Resolves the install folders, asks the core for its diagnosis, then adds what ComfyUI's
// /object_info shows. The first two steps are required and end the command with exit 1; the last
// is optional and a failure there is only logged.
int runVisionStatus(CliEnvironment& env, std::vector<std::string> args) {
  const std::optional<std::string> apiUrlOption = takeOption(args, "--api-url");
  const std::optional<std::string> rootOption = takeOption(args, "--comfy-root");
  if (!args.empty()) throw UsageError{"unexpected argument " + args[0]};
  const StoredSetup setup = loadStoredSetup(env);
  AppConfig config = setup.config;
  // Has to be set before resolveVisionInstallPaths reads the configuration. Indexing creates
  // "detected_paths" when it is missing, so the option also works over a bare configuration.
  if (rootOption) config["detected_paths"]["comfyui_root"] = *rootOption;
  const VisionInstallPaths paths = resolveVisionInstallPaths(config, {});
  const std::string apiUrl = apiUrlOption ? *apiUrlOption : jsonText(config, "comfyui_api_url");
  // Filled in as the steps succeed, so the failure exits below still print which folders were
  // looked at.
  Json out{{"comfyRoot", paths.comfyRoot}, {"customNodesDirectory", paths.customNodesDirectory}};
  if (paths.comfyRoot.empty()) {
    // Said for the command line: the window's tabs are not at hand here.
    out["error"] = "ComfyUI root未検出です。--comfy-root でComfyUIのフォルダを指定してください（例: varnook-cli "
                   "vision-status --comfy-root \"C:\\StabilityMatrix\\Packages\\ComfyUI\"）。";
    printJson(env.out(), out);
    return kExitFailed;
  }
  const CommandReply reply = env.core().invokeAndWait(
      "diagnose_vision_node_installation",
      Json{{"comfyuiRoot", paths.comfyRoot}, {"customNodesDirectory", paths.customNodesDirectory}});
  // An error reply becomes null and a text that is not JSON becomes a discarded value; neither is
  // an object, so the single check below covers both.
  const Json diagnosis = reply.isText() ? parseJsonOrDiscarded(reply.value()) : Json();
  if (!diagnosis.is_object()) {
    out["error"] = reply.isError() && !reply.errorMessage().empty() ? reply.errorMessage()
                                                                     : std::string("Vision node診断に失敗しました。");
    printJson(env.out(), out);
    return kExitFailed;
  }
  Json log = Json::array();
  // Stays empty when /object_info cannot be fetched, and the diagnosis then rests on the core's
  // look at the folders alone.
  VisionCatalogueScan scan;
  if (const Result<Json> catalogue = fetchObjectInfo(env.core(), apiUrl); catalogue) {
    scan.classification = classifyVisionNodes(*catalogue);
    scan.keywordMatches = findVisionKeywordMatches(*catalogue);
    log.push_back("object_info raw search matches: " + std::to_string(scan.keywordMatches.size()));
    log.push_back("supportedVisionNodes: " + std::to_string(scan.classification.supportedNodes.size()));
  } else {
    log.push_back("object_info raw search failed: " +
                  (catalogue.error().empty() ? std::string("/object_infoを取得できませんでした。") : catalogue.error()));
  }
  std::vector<std::string> lines;
  // The call fills `lines` through the pointer, so they can be copied to the log only after it
  // returns.
  out["diagnosis"] = visionInstallDiagnosisRecord(diagnosis, scan, isoUtcMillis(systemClock()->now()), &lines);
  for (const std::string& line : lines) log.push_back(line);
  out["log"] = std::move(log);
  printJson(env.out(), out);
  return kExitOk;
}

// Constructing this namespace-scope object registers the command during static initialisation,
// with no call from elsewhere in this file. The lambda is needed because runAnalyze takes its
// arguments by value, to consume them.
const CliRegistration analyzeRegistration{
    {"analyze", "analyze [--mode auto|metadata|comfyui_vision] [--api-url URL] [--style STYLE] <image>",
     "Runs the extraction panel's analysis: the image's own metadata, then ComfyUI's caption or tagger nodes when "
     "the mode asks for them (auto: only when the image carries nothing). The API URL, prompt style and model type "
     "come from the stored configuration and settings unless given. Prints the final extraction result (the shape "
     "of `metadata`); exit 0 whenever a result was produced, whatever its status.",
     [](CliEnvironment& env, const std::vector<std::string>& args) { return runAnalyze(env, args); }}};

const CliRegistration visionStatusRegistration{
    {"vision-status", "vision-status [--api-url URL] [--comfy-root DIR]",
     "Diagnoses the vision node packs: the core's look at custom_nodes combined with ComfyUI's /object_info, one "
     "status per pack (not_installed, dependency_missing, restart_required, loaded_unsupported_name, ready). "
     "Prints {comfyRoot, customNodesDirectory, diagnosis, log}; exit 1 without a ComfyUI root or diagnosis.",
     [](CliEnvironment& env, const std::vector<std::string>& args) { return runVisionStatus(env, args); }}};

}  // namespace

}  // namespace varnook::cli
