// varnook-cli generate / compare / grid / history: the generation journey
// without a window. The run is the application's own (connection check,
// validation, blockers, then the Generate action, Checkpoint Compare or the
// X/Y grid), on this thread; records go to generation_history.json as in the
// application.

#include <QCoreApplication>
#include <QGuiApplication>
#include <algorithm>
#include <clocale>
#include <filesystem>
#include <iostream>
#include <mutex>

#include "base/io/file_io.h"
#include "cli/cli.h"
#include "core/comfy_gateway/listener_progress_feed.h"
#include "core/platform/app_data_folder.h"
#include "frontend/comfy/connection_check.h"
#include "frontend/comfy/progress_feed.h"
#include "frontend/config/model_library.h"
#include "frontend/config/wildcard_folder.h"
#include "frontend/generation/generation_preparation.h"
#include "frontend/generation/generation_run.h"
#include "frontend/generation/history/generation_records_store.h"
#include "frontend/generation/prompt_addons.h"
#include "frontend/generation/workflow_builder.h"
#include "frontend/generation/workflow_validation.h"
#include "frontend/servers/pool_connection.h"
#include "frontend/servers/server_pool.h"
#include "frontend/generation/xy_grid_run.h"
#include "frontend/models/lora_trigger_words.h"
#include "frontend/models/model_catalog_file.h"
#include "frontend/services/clock.h"

namespace varnook::cli {

namespace {

using namespace varnook::frontend;

// Collects what the run reports; the workflow log is printed at the end.
// With --progress each change of the job's progress is one JSON line on
// standard error as it happens.
class CollectingSink final : public GenerationRunSink {
 public:
  // A null stream turns progress lines off. The sink keeps only the pointer, so the stream must
  // outlive it.
  explicit CollectingSink(std::ostream* progressOut) : progressOut_(progressOut) {}

  Json log_ = Json::array();
  // Holds just the latest report, since each one replaces the one before; absent until the first
  // arrives, which the output shows as null.
  std::optional<CompareProgress> progress;

  void jobProgress(const JobProgress& p) override {
    if (progressOut_ == nullptr) return;
    // The feed's thread calls this; a new preview alone makes no new line.
    const std::string line = dumpJson(Json(p));
    // Held across the comparison and the write, so that `lastLine_` matches what was last printed
    // and two lines never mix. The text is built before the lock to keep it short.
    std::lock_guard lock(mutex_);
    // Compares with the previous line only: the sequence A, A, B, A prints A, B, A.
    if (line == lastLine_) return;
    lastLine_ = line;
    *progressOut_ << line << std::endl;
  }

  void log(LogTone tone, const std::string& source, const std::string& message,
           std::optional<std::string> detail) override {
    // "detail" is added only when the run gives one, so a reader must expect entries without it.
    Json entry{{"tone", logToneName(tone)}, {"source", source}, {"message", message}};
    if (detail) entry["detail"] = *detail;
    log_.push_back(std::move(entry));
  }
  void compareProgress(const CompareProgress& p) override { progress = p; }
  void gridProgress(const GridProgress& p) override { grid = p; }

  std::optional<GridProgress> grid;

 private:
  std::ostream* progressOut_;
  std::mutex mutex_;
  // Guarded by `mutex_`. It starts empty, which no serialised progress equals, so the first report
  // is printed.
  std::string lastLine_;
};

// The progress socket's thread needs an application object; the command line
// has none unless --progress asks for the socket.
class ProgressSession {
 public:
  // Makes an application object only when none exists. In a grid run GuiSession has made one
  // already, and this session then uses it and leaves `app_` null.
  explicit ProgressSession(Random& random) {
    if (QCoreApplication::instance() == nullptr) {
      app_ = std::make_unique<QCoreApplication>(argc_, argv_);
      // Qt takes the locale from the environment; our numbers stay plain.
      std::setlocale(LC_NUMERIC, "C");
    }
    core::ProgressListener::Options options;
    // Each session listens under a new client id.
    options.clientId = newProgressClientId(random);
    feed_ = std::make_unique<core::ListenerProgressFeed>(options);
  }
  ProgressFeed& feed() { return *feed_; }

 private:
  // QCoreApplication keeps references to argc and argv for its whole life, so they are members and
  // not locals of the constructor, and they are declared before `app_` so that they are destroyed
  // after it.
  int argc_ = 1;
  // Eleven characters and the terminating zero; a longer name needs a larger array.
  char name_[12] = "varnook-cli";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QCoreApplication> app_;
  std::unique_ptr<core::ListenerProgressFeed> feed_;  // goes before the application object
};

// Absent, null and non-text members all give an empty text, so callers cannot tell a wrong type
// from a missing value here.
std::string textOf(const Json& input, const char* key) {
  const auto it = input.find(key);
  return it != input.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Returns a reference into `input`, or to one shared null when the key is absent. `input` must
// outlive the reference, so don't pass a temporary. An explicit null in the input reads the same
// as a missing key, and a value that is not an object has no members, which lets lookups be
// chained.
const Json& memberOf(const Json& input, const char* key) {
  static const Json none;
  const auto it = input.find(key);
  return it == input.end() ? none : *it;
}

std::chrono::milliseconds millisOf(const Json& input, const char* key, std::chrono::milliseconds fallback) {
  const Json& v = memberOf(input, key);
  // Zero is accepted and a fraction is cut off, so 1500.9 gives 1500 ms; a negative number or
  // another type gives the fallback.
  if (v.is_number() && v.get<double>() >= 0) return std::chrono::milliseconds(static_cast<std::int64_t>(v.get<double>()));
  return fallback;
}

// A data URL is replaced by its length in bytes: the output stays readable.
Json withoutImageData(const Json& entry) {
  // Works on a copy, so the outcome's own entries keep their images.
  Json out = entry;
  // The number is the length of the whole URL text, header included, not of the decoded image:
  // "data:image/png;base64,AAAA" becomes 26 (22 for the header and comma, 4 for the payload).
  const auto shrink = [](Json& image) {
    if (image.is_object() && image.contains("dataUrl") && image["dataUrl"].is_string()) {
      image["dataUrl"] = image["dataUrl"].get<std::string>().size();
    }
  };
  // The test comes first because indexing a missing key would add a null "image" to the output.
  if (out.contains("image")) shrink(out["image"]);
  if (out.contains("images") && out["images"].is_array()) {
    for (Json& image : out["images"]) shrink(image);
  }
  return out;
}

// Everything settled before a run starts. prepare fills it, and runGenerateCommand reads `checks`
// to decide whether to start and hands `input` to the chosen runner.
struct PreparedRun {
  GenerationRunInput input;
  // The input's "promptList": the list file the run reads and runs instead
  // of the typed prompt.
  std::optional<std::string> promptList;
  // The result of the check made in prepare. The output reports this state, not one measured after
  // the run.
  ConnectionStatus connection;
  // What the screen's validation reads; a prompt list validates each line with it.
  WorkflowValidationInput validation;
  // The verdicts on the typed prompt and the connection, already computed; changing `input`
  // afterwards does not update them.
  GenerationPreparation checks;
  // The servers the run may use: more than one enabled sends it to the pool.
  std::vector<ServerEntry> servers;
};

// The input's "servers" (a list of URLs), else the configured pool.
// The catalogue's trigger words start a LoRA's add-on, as in the window. The
// catalogue file is read only when a LoRA is on and the file is there (a run
// never creates it); without it the add-ons are guessed from the names.
LoraTriggerLookup catalogueTriggerWords(CliEnvironment& env, const Json& modelLibrary) {
  const ModelLibrary library = ModelLibrary::fromJson(modelLibrary);
  const bool anyLora = std::any_of(std::begin(kLoraSlots), std::end(kLoraSlots),
                                   [&](const LoraSlotDefinition& slot) { return library.lora(slot).active(); });
  // An empty function means no lookup; the same is returned for each failure below, so a missing
  // or unreadable catalogue does not stop the run.
  if (!anyLora) return {};
  const std::filesystem::path file = modelCatalogFile(env.appDataFolder());
  // With an error code the file test reports a failure as "not a regular file" instead of
  // throwing.
  std::error_code error;
  if (file.empty() || !std::filesystem::is_regular_file(file, error)) return {};
  auto opened = openModelCatalog(file);
  if (!opened) return {};
  // Shared ownership lets the returned function outlive this call, and copies of it use one word
  // table instead of duplicating it.
  auto words = std::make_shared<const LoraTriggerWords>(LoraTriggerWords::fromCatalog(**opened));
  return [words](std::string_view selected) { return words->find(selected); };
}

// A "servers" list in the input replaces the configured pool entirely and the stored configuration
// is not even loaded. Absent or null falls through to the configuration; an empty list is a usage
// error and not a request for the default.
std::vector<ServerEntry> serversOf(CliEnvironment& env, const Json& input, const std::string& apiUrl) {
  std::vector<std::string> urls;
  if (const Json& list = memberOf(input, "servers"); !list.is_null()) {
    if (!list.is_array() || list.empty()) throw UsageError{"servers must be a list of URLs"};
    for (const Json& url : list) {
      // One bad item refuses the whole list, so a run never goes ahead on fewer servers than were
      // asked for.
      if (!url.is_string() || url.get<std::string>().empty()) throw UsageError{"servers must be a list of URLs"};
      urls.push_back(url.get<std::string>());
    }
    return runServers(Json::object(), apiUrl, urls);
  }
  const Result<AppConfig> config = loadConfig(env.core(), env.store());
  // A configuration that cannot be loaded counts as an empty one, leaving the input's URL as all
  // there is to go on.
  return runServers(config ? *config : Json::object(), apiUrl, {});
}

// Turns the JSON input into a checked run. The order matters: servers settle the URL, mode and
// model library settle the add-ons, add-ons complete the prompts, and the connection test supplies
// the model names, before validation reads all of them. Wrongly typed members it insists on throw
// UsageError; the connection is tested only after those checks, so a malformed input contacts no
// server.
PreparedRun prepare(CliEnvironment& env, const Json& input, Clock& clock) {
  PreparedRun run;
  GenerationRunInput& in = run.input;
  in.apiUrl = textOf(input, "apiUrl");
  run.servers = serversOf(env, input, in.apiUrl);
  // An explicit server list overrides "apiUrl" as well: apiUrl C with servers [A, B] uses the
  // first entry of the resulting pool, not C. The list must therefore hold at least one entry
  // here.
  if (in.apiUrl.empty() || memberOf(input, "servers").is_array()) in.apiUrl = run.servers.front().url;
  in.settings = sanitizeWorkflowSettings(memberOf(input, "workflow"));
  in.modelLibrary = memberOf(input, "modelLibrary").is_object() ? memberOf(input, "modelLibrary") : Json::object();
  // Absent or null keeps the default mode; an unknown name or a value that is not text is refused.
  if (const Json& m = memberOf(input, "generationMode"); !m.is_null()) {
    const auto parsed = m.is_string() ? parseGenerationMode(m.get<std::string>()) : std::nullopt;
    if (!parsed) throw UsageError{"generationMode must be standard, pony, anima or advanced"};
    in.mode = *parsed;
  }
  in.outputDirectory = textOf(input, "outputFolder");
  const Json& autoSave = memberOf(input, "autoSave");
  // Only a real boolean decides. Anything else saves exactly when an output folder was named.
  in.autosave = autoSave.is_boolean() ? autoSave.get<bool>() : !in.outputDirectory.empty();
  // The files of __name__ wildcards: the input's folder, else the one set in
  // the application (its default: "wildcards" in the application's folder).
  // The run reads them.
  if (const Json& folder = memberOf(input, "wildcardFolder"); !folder.is_null()) {
    // An empty text passes and is used as given, unlike for "initImage" and "promptList" below,
    // where empty is refused.
    if (!folder.is_string()) throw UsageError{"wildcardFolder must be a folder path"};
    in.wildcardFolder = folder.get<std::string>();
  } else {
    in.wildcardFolder = effectiveWildcardFolder(storedWildcardFolder(loadPersistedSettings(env.store()).value_or(Json::object())),
                                                defaultWildcardFolder(env.appDataFolder()));
  }
  if (const Json& image = memberOf(input, "initImage"); !image.is_null()) {
    if (!image.is_string() || image.get<std::string>().empty()) throw UsageError{"initImage must be an image file path"};
    in.initImagePath = image.get<std::string>();
  }
  if (const Json& list = memberOf(input, "promptList"); !list.is_null()) {
    if (!list.is_string() || list.get<std::string>().empty()) throw UsageError{"promptList must be a file path"};
    // Only the path is kept here; the lines are read and validated when the run starts.
    run.promptList = list.get<std::string>();
  }
  in.pollInterval = millisOf(input, "pollIntervalMs", std::chrono::milliseconds(1500));
  in.pollLimit = millisOf(input, "pollTimeoutMs", std::chrono::milliseconds(120000));

  // The typed prompts get the add-ons of the mode and model library, as in the app.
  const std::string nowIso = isoUtcMillis(clock.now());
  std::vector<PromptAddon> addons;
  const Json& useAddons = memberOf(input, "addons");
  // Only a literal false turns the add-ons off. Absent, null or a text such as "false" leaves them
  // on.
  if (!(useAddons.is_boolean() && !useAddons.get<bool>())) {
    addons = buildPromptAddons(in.mode, in.modelLibrary, loadLoraAddonOverrides(env.store(), nowIso), {},
                               catalogueTriggerWords(env, in.modelLibrary));
  }
  // With no add-ons the typed prompts still pass through here, so both cases share one path to the
  // run.
  const ComposedPrompts composed =
      composePrompts(textOf(input, "positivePrompt"), textOf(input, "negativePrompt"), addons);
  // The composed texts replace the typed ones from here on, so validation judges the prompt with
  // its add-ons.
  in.positivePrompt = composed.positive;
  in.negativePrompt = composed.negative;
  // The snapshot goes with the run's input, while the validation below gets the add-ons
  // themselves.
  in.promptAddons = snapshotPromptAddons(addons);

  // Several servers: the lists are their union, so a model on one of them passes.
  run.connection = enabledServerCount(run.servers) > 1 ? testPoolConnection(env.core(), clock, run.servers)
                                                       : testComfyConnection(env.core(), clock, in.apiUrl);
  // The run and the validation get the same lists, so a model name is judged against the options
  // the run will use.
  in.modelNameOptions = modelNameOptionsFromConnection(run.connection);

  GenerationPreparationInput checks;
  // A reference into `checks`: filling `v` fills the structure that prepareGeneration receives.
  WorkflowValidationInput& v = checks.workflow;
  v.settings = in.settings;
  v.modelLibrary = in.modelLibrary;
  v.modelNameOptions = in.modelNameOptions;
  v.positivePrompt = in.positivePrompt;
  v.negativePrompt = in.negativePrompt;
  v.activeGenerationMode = in.mode;
  v.availableNodes = run.connection.available_nodes;
  v.clipMissingCheckpointKeys = clipMissingCheckpointKeys(loadClipMissingCheckpoints(env.store(), nowIso));
  v.promptAddons = addons;
  // Described only when a picture was named; otherwise the validation input keeps its default.
  if (!in.initImagePath.empty()) v.initImage = describeInitImage(in.initImagePath);
  checks.apiUrl = in.apiUrl;
  checks.connection = run.connection.last_status;
  // The copy must come after every field of `v` is set. A prompt list and a grid validate their
  // own items from it, so a field set later would be missed there.
  run.validation = v;
  run.checks = prepareGeneration(checks);
  return run;
}

// The new records merged into generation_history.json (or the local-store copy).
Json saveRecords(CliEnvironment& env, const std::vector<GenerationRecord>& added, Clock& clock, Random& random) {
  const std::string nowIso = isoUtcMillis(clock.now());
  Json lines = Json::array();
  // A run that made no records returns here, without reading or rewriting the records document.
  if (added.empty()) return lines;
  auto loaded = loadGenerationRecords(&env.core(), env.store(), nowIso, random);
  GenerationRecordsLoad load = loaded ? *loaded : GenerationRecordsLoad{};
  // Filed as the application files them, one prompt at a time in front of
  // everything earlier: the records document lists the newest prompt first.
  std::vector<GenerationRecord> merged = load.records;
  // Each pass takes one stretch of neighbouring records with the same prompt id. For ids P1, P1,
  // P2 the first pass merges items 0 and 1, the second merges item 2, so P2 ends up before P1.
  // Records of one prompt must already be adjacent; separated ones would be merged as two groups.
  for (std::size_t first = 0; first < added.size();) {
    std::size_t end = first + 1;
    while (end < added.size() && added[end].promptId == added[first].promptId) ++end;
    merged = mergeGenerationRecords(merged, std::vector<GenerationRecord>(added.begin() + static_cast<std::ptrdiff_t>(first),
                                                                          added.begin() + static_cast<std::ptrdiff_t>(end)));
    // `end` is at least first + 1, so the loop always advances, even for a prompt with a single
    // record.
    first = end;
  }
  const RecordsSaveOutcome saved =
      saveGenerationRecords(&env.core(), env.store(), recordsFileStateOf(load), merged, added.size(), nowIso);
  for (const std::string& line : saved.logLines) lines.push_back(line);
  // A failed save becomes a line of the output's "recordsLog"; it changes neither the run's status
  // nor the exit code.
  if (!saved.status) lines.push_back("generation metadata save warning: " + saved.status.error());
  return lines;
}

std::unique_ptr<RecentHistoryStore> openRecentHistory() {
  auto folder = core::platform::systemAppDataLocator()->roamingAppDataFolder();
  return openApplicationRecentHistory(folder ? std::optional(*folder) : std::nullopt);
}

enum class RunKind { Generate, Compare, Grid };

// One axis of the input's "grid": {"axis", "values" (the grammar's text, or a
// list of values), "lora" (the slot of a LoRA strength axis)}.
GridAxisInput gridAxisOf(const Json& axis, const char* which) {
  // Gives error messages the member's full path, such as "grid.x.axis must be one of ...".
  const std::string name = std::string("grid.") + which;
  if (!axis.is_object()) throw UsageError{name + " must be an object {axis, values}"};
  GridAxisInput out;
  const std::string kind = textOf(axis, "axis");
  const auto parsed = parseGridAxisKind(kind);
  if (!parsed) {
    std::string kinds;
    // The list of names comes from the table of kinds, so a new kind appears in the message by
    // itself.
    for (const GridAxisKindInfo& info : gridAxisKinds()) kinds += (kinds.empty() ? "" : ", ") + std::string(info.id);
    throw UsageError{name + ".axis must be one of " + kinds};
  }
  out.kind = *parsed;
  const Json& values = memberOf(axis, "values");
  // A text is passed on untouched; its ranges and quotes are interpreted later, when the grid is
  // planned.
  if (values.is_string()) {
    out.values = values.get<std::string>();
  } else if (values.is_array() && values.size() <= static_cast<std::size_t>(kMaxGridCells)) {
    // A list: each value quoted, so that commas and quotes in it stay its own.
    for (const Json& v : values) {
      std::string text;
      if (v.is_string()) {
        text = v.get<std::string>();
      } else if (v.is_number()) {
        // The number is written as JSON text, so 7 becomes 7 and 0.5 becomes 0.5, and is then
        // quoted like any other value.
        text = dumpJson(v);
      } else {
        throw UsageError{name + ".values must be texts or numbers"};
      }
      // Quoting turns the list into the same grammar a typed text uses. The list ["a,b", 5]
      // becomes "a,b", "5": two values, although the first holds a comma.
      std::string quoted = "\"";
      // A quote inside a value is doubled, so that it does not end the value early: a"b is written
      // as "a""b".
      for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
      // The separator is left out only before the first value. Even an empty value adds its two
      // quotes, so the emptiness test stays right for the ones after it.
      out.values += (out.values.empty() ? "" : ", ") + quoted + "\"";
    }
  } else {
    throw UsageError{name + ".values must be a text such as \"20-40 [3]\" or a list of at most " +
                     std::to_string(kMaxGridCells) + " values"};
  }
  if (const Json& lora = memberOf(axis, "lora"); lora.is_string()) out.loraSlot = lora.get<std::string>();
  return out;
}

GridRequest gridRequestOf(const Json& input) {
  const Json& grid = memberOf(input, "grid");
  if (!grid.is_object()) throw UsageError{"grid must be an object {x, y}"};
  GridRequest request;
  // "x" is required without a test of its own: a missing member arrives as null, which gridAxisOf
  // refuses because it is not an object.
  request.x = gridAxisOf(memberOf(grid, "x"), "x");
  // Without "y" the request keeps no second axis; a "y" that is present must be as complete as
  // "x".
  if (const Json& y = memberOf(grid, "y"); !y.is_null()) request.y = gridAxisOf(y, "y");
  return request;
}

// The grid image's labels are drawn with Qt's fonts, which need an
// application object of Qt GUI; the command line shows no window.
class GuiSession {
 public:
  GuiSession() {
    // Qt allows one application object per process, so an existing one is left in place and `app_`
    // stays null.
    if (QCoreApplication::instance() != nullptr) return;
#ifndef _WIN32
    // No display is needed: the offscreen platform draws into images only.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    // Must come after the platform variable is set, because Qt picks its platform plugin while
    // constructing this object. A value the user has set is respected.
    app_ = std::make_unique<QGuiApplication>(argc_, argv_);
    std::setlocale(LC_NUMERIC, "C");
  }

 private:
  // Members for the same reason as in ProgressSession: Qt refers to them as long as the
  // application object lives.
  int argc_ = 1;
  char name_[12] = "varnook-cli";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QGuiApplication> app_;
};

// The shared body of generate, compare and grid. It reads and checks the input, prepares the run,
// starts the runner for `kind` unless the checks refuse it, files the records and prints one JSON
// result. Once preparation is done, refusals by the checks are reported in that result with exit
// 1; usage errors before that are thrown and print no result.
int runGenerateCommand(CliEnvironment& env, std::vector<std::string> args, RunKind kind) {
  const bool compare = kind == RunKind::Compare;
  const bool grid = kind == RunKind::Grid;
  const auto flag = std::find(args.begin(), args.end(), "--progress");
  const bool showProgress = flag != args.end();
  // Removes one occurrence; a repeated flag remains and fails the count below.
  if (showProgress) args.erase(flag);
  if (args.size() != 1) throw UsageError{"expected [--progress] <input.json | ->"};
  const Json input = readJsonArgument(args[0]);
  if (!input.is_object()) throw UsageError{"input must be a JSON object"};
  std::vector<std::string> checkpoints;
  // The mere presence of the key is refused here, even with a null value, which generate would
  // treat as absent.
  if (kind != RunKind::Generate && input.contains("promptList")) throw UsageError{"promptList is for generate only"};
  std::optional<GridRequest> gridRequest;
  // Parsed before prepare, so a malformed axis is reported without contacting any server.
  if (grid) gridRequest = gridRequestOf(input);
  if (compare) {
    const Json& list = memberOf(input, "checkpoints");
    if (!list.is_array()) throw UsageError{"checkpoints must be a list of names"};
    // Only the types are checked here; whether the list itself is acceptable, for instance when
    // empty, is left to compareRefusal.
    for (const Json& c : list) {
      if (!c.is_string()) throw UsageError{"checkpoints must be a list of names"};
      checkpoints.push_back(c.get<std::string>());
    }
  }
  auto clock = systemClock();
  auto random = systemRandom();
  // Before the progress socket, which would make a plain application object.
  std::unique_ptr<GuiSession> gui = grid ? std::make_unique<GuiSession>() : nullptr;
  PreparedRun prepared = prepare(env, input, *clock);
  // Declared before the progress session so that it is destroyed after it: the feed's thread calls
  // into the sink.
  CollectingSink sink(showProgress ? &env.err() : nullptr);
  std::unique_ptr<ProgressSession> progress = showProgress ? std::make_unique<ProgressSession>(*random) : nullptr;
  std::unique_ptr<RecentHistoryStore> history = openRecentHistory();
  // Built from the same server list the connection test used. The context below holds its address,
  // so it has to stay alive until the output is finished.
  ServerPool pool(prepared.servers);
  // Gathers what all the runners share. The history, the feed and the pool are passed as plain
  // pointers and remain owned by the locals above; a null feed means that no progress is followed.
  GenerationRunContext context{env.core(), *clock, *random, history.get(), loadRecentHistory(*history), nullptr,
                               progress ? &progress->feed() : nullptr, &pool};

  GenerationRunOutcome outcome;
  // Tells a refusal from a run. Without it the outcome's initial status would be read as if
  // something had been sent.
  bool started = false;
  if (grid) {
    // The grid refuses the way the window's does: nothing is sent before every cell passed.
    const Result<GridPlan> plan =
        prepareGridRun(*gridRequest, gridBaseOf(prepared.input), prepared.checks, prepared.validation,
                       samplerOptionsFromConnection(prepared.connection), randomSeed(*random));
    // A refused plan is logged and its reason becomes the error text, while the normal output is
    // still printed below.
    if (!plan) {
      sink.log(LogTone::Warning, "Grid", "workflow validation failed", plan.error());
      outcome.errorText = plan.error();
    } else {
      started = true;
      // Nothing here ever raises this signal; a stopped status comes from the jobs themselves
      // being stopped.
      StopSignal never;
      outcome = runXyGrid(context, prepared.input, *plan, never, sink);
    }
  } else if (compare) {
    // Checkpoint Compare refuses the same way the panel does.
    if (const auto refused = compareRefusal(prepared.checks, prepared.input.settings, checkpoints)) {
      // Some refusals are meant for the error text alone; `logged` says which also belong in the
      // log.
      if (refused->logged) sink.log(LogTone::Warning, "Compare", "workflow validation failed", refused->message);
      outcome.errorText = refused->message;
    } else {
      started = true;
      StopSignal never;
      outcome = runCompare(context, prepared.input, checkpoints, never, sink);
    }
  } else if (prepared.promptList) {
    // The list's lines are validated by the run, each with its own prompt and
    // settings, on this thread before anything is sent; the typed prompt is
    // not sent, so only the connection's blockers come first.
    if (beginGenerate(WorkflowValidation{}, prepared.checks.connectionBlockers, prepared.input, sink)) {
      started = true;
      // Passes on the validation input and not the finished verdict, because each line brings its
      // own prompt and settings to be judged.
      outcome = runPromptList(context, prepared.input, *prepared.promptList, prepared.validation, sink);
    } else {
      outcome.errorText = prepared.checks.connectionBlockers.front();
    }
  } else if (beginGenerate(prepared.checks.validation, prepared.checks.blockers(), prepared.input, sink)) {
    started = true;
    outcome = runGenerate(context, prepared.input, sink);
  } else {
    // The refusal text comes from the same prepared checks that beginGenerate was given.
    outcome.errorText = prepared.checks.generateRefusal();
  }
  // Runs whatever the outcome was, so images finished before a stop or an error still get their
  // records.
  const Json saveLog = saveRecords(env, outcome.records, *clock, *random);

  const bool ok = started && outcome.status == PanelStatus::Submitted;
  const bool stopped = started && outcome.status == PanelStatus::Stopped;
  Json entries = Json::array();
  for (const HistoryEntry& e : outcome.entries) entries.push_back(withoutImageData(Json(e)));
  // Everything that is neither submitted nor stopped is reported as an error, including a run
  // refused before it started.
  const PanelStatus status = ok ? PanelStatus::Submitted : stopped ? PanelStatus::Stopped : PanelStatus::Error;
  // Members print in the order they are added, because Json keeps insertion order; the additions
  // below therefore follow these, with the log last.
  Json out{{"status", panelStatusName(status)},
           {"errorText", outcome.errorText},
           {"connection", connectionStateName(prepared.connection.last_status)},
           {"usedSeeds", outcome.usedSeeds},
           {"entries", entries},
           {"records", outcome.records},
           {"recordsLog", saveLog}};
  if (runsOnPool(context)) {
    Json servers = Json::array();
    for (const ServerEntry& server : prepared.servers) {
      // Disabled servers took no part in the run and are left out of the list.
      if (server.enabled) servers.push_back(server.url);
    }
    out["servers"] = std::move(servers);
  }
  if (grid) {
    // Null when the grid was refused or reported no progress. The key itself is present for every
    // grid run, so readers need not test for it.
    out["progress"] = sink.grid ? Json(*sink.grid) : Json(nullptr);
    out["manifest"] = outcome.manifest ? *outcome.manifest : Json(nullptr);
    out["manifestPath"] = outcome.manifestPath ? Json(*outcome.manifestPath) : Json(nullptr);
  }
  if (compare) {
    out["progress"] = sink.progress ? Json(*sink.progress) : Json(nullptr);
    out["manifest"] = outcome.manifest ? *outcome.manifest : Json(nullptr);
    out["manifestPath"] = outcome.manifestPath ? Json(*outcome.manifestPath) : Json(nullptr);
  }
  out["log"] = sink.log_;
  printJson(env.out(), out);
  // Follows the printed status: submitted gives 0, stopped gives 3, anything else 1.
  return ok ? kExitOk : stopped ? kExitStopped : kExitFailed;
}

// Both forms load all the records first; `find` then searches them in memory. A load failure is
// printed as {"error": ...} with exit 1.
int runHistoryCommand(CliEnvironment& env, const std::vector<std::string>& args) {
  if (args.empty() || (args[0] != "list" && args[0] != "find")) throw UsageError{"expected list | find <file-or-path>"};
  // The argument count is checked per form, since `list` stands alone and `find` takes exactly one
  // target.
  if (args[0] == "list" && args.size() != 1) throw UsageError{"history list takes no arguments"};
  if (args[0] == "find" && args.size() != 2) throw UsageError{"expected history find <file-or-path>"};
  auto clock = systemClock();
  auto random = systemRandom();
  auto loaded = loadGenerationRecords(&env.core(), env.store(), isoUtcMillis(clock->now()), *random);
  if (!loaded) {
    printJson(env.out(), Json{{"error", loaded.error()}});
    return kExitFailed;
  }
  if (args[0] == "list") {
    printJson(env.out(), Json{{"storage", loaded->storageKind}, {"path", loaded->path}, {"records", loaded->records}});
    return kExitOk;
  }
  const std::string& target = args[1];
  // The name is converted back to UTF-8 so that it can be compared with the argument as text.
  const std::string fileName = io::pathToUtf8(io::pathFromUtf8(target).filename());
  // When taking the file name changed the text, the target had a folder part. For "out/a.png" the
  // search gets the name "a.png" and the full path; for "a.png" it gets the name and an empty
  // path.
  const bool looksLikePath = fileName != target;
  const auto found = findGenerationRecord(loaded->records, fileName, looksLikePath ? target : std::string());
  // Finding nothing prints null and still exits 0, so scripts must look at the output and not at
  // the exit code.
  printJson(env.out(), found ? Json(*found) : Json(nullptr));
  return kExitOk;
}

// Registers the command when this namespace-scope object is constructed, during static
// initialisation. The defaults quoted in the help text repeat values set in code, for example 1500
// and 120000 in prepare, so the two must be changed together.
const CliRegistration generateRegistration{
    {"generate", "generate [--progress] <input.json | ->",
     "Runs the Generate action against ComfyUI and prints {status, errorText, connection, usedSeeds, entries (data "
     "URLs as their length), records, recordsLog, log}. Input: {apiUrl, positivePrompt, negativePrompt (as typed; "
     "{a|b} choices and __name__ wildcards are expanded for each item with its seed), workflow (partial settings), modelLibrary, generationMode, outputFolder, autoSave (default: true with a "
     "folder), addons (default true), wildcardFolder (where __name__ wildcards are read from; default: the folder set in "
     "the application, else \"wildcards\" in its data folder), promptList (a prompt list file run instead of "
     "positivePrompt as one queue: one prompt a line, or JSON lines {prompt, negative, seed, count, checkpoint, setting "
     "overrides such as steps or cfg}; each line's prompt gets the add-ons and is validated as the typed one is; "
     "# comments and blank lines skipped; a bad line refuses the run, naming it, before anything is sent), servers (a "
     "list of ComfyUI URLs to spread the items over; default: the configured servers when apiUrl is absent or names "
     "the first of them), initImage "
     "(the picture the img2img, upscale and controlnet_canny templates start from: a PNG, JPEG or WebP of at most 32 "
     "megapixels and 64 MB, uploaded to ComfyUI under a name made from its SHA-256; their settings go in workflow: "
     "img2img_denoise (0.05-1, 0.55), init_size_from_image (true), upscale_model (empty: resized without a model), "
     "upscale_factor (1-8, 2), upscale_second_pass (false), upscale_denoise (0.3), controlnet_model, "
     "controlnet_strength (0-2, 1), controlnet_start (0), controlnet_end (1), canny_low (0.4), canny_high (0.8); these "
     "templates stay on the first server), pollIntervalMs (1500), pollTimeoutMs (120000)}. With two or more servers the items go to "
     "whichever server can run them first (entries and records carry serverUrl and serverName) and the output lists "
     "the servers. --progress follows the jobs "
     "on ComfyUI's websocket and writes one JSON line per progress change to stderr: {promptId, phase "
     "(queued|running|done), queuePosition, node, value, max, fraction}. status is submitted, stopped (the job was "
     "stopped: varnook-cli stop, or interrupted in ComfyUI; the images finished before it are kept) or error. Exit 0 "
     "submitted, 1 error, 3 stopped.",
     [](CliEnvironment& env, const std::vector<std::string>& args) {
       // The three commands differ only in the RunKind they pass; the lambda fits the shared
       // function to the signature that CliCommand expects.
       return runGenerateCommand(env, args, RunKind::Generate);
     }}};

const CliRegistration compareRegistration{
    {"compare", "compare [--progress] <input.json | ->",
     "Checkpoint Compare: the generate input plus checkpoints (list); prints the generate output plus progress, "
     "manifest and manifestPath. Exit 0 when at least one checkpoint succeeded, 3 when the comparison was stopped "
     "(status stopped; a stopped checkpoint is not counted as failed).",
     [](CliEnvironment& env, const std::vector<std::string>& args) {
       return runGenerateCommand(env, args, RunKind::Compare);
     }}};

const CliRegistration gridRegistration{
    {"grid", "grid [--progress] <input.json | ->",
     "X/Y grid: the generate input plus grid {x: {axis, values, lora}, y: {...} (optional)}; axis is checkpoint, "
     "sampler, scheduler, steps, cfg, seed, denoise, lora_strength (lora: detail or character) or prompt_sr (the "
     "first value is searched for in both prompts, each value replaces it). values is a text: a list \"a, b, c\" "
     "(\"quoted, values\" may hold commas; \"\" is a quote), or for numbers ranges \"20-40 [5]\" (five values "
     "evenly spaced, ends included), \"20-40 (+5)\" (steps of 5; 40-20 (-5) goes down), \"20-24\" (steps of 1), "
     "mixed freely; or a list of values. At most 100 cells; every cell is validated (a checkpoint ComfyUI does not "
     "have is refused) before anything is sent. Cells run in row order with the same seed (unless an axis is seed), "
     "each a normal image with its record; then the labelled grid image and xy_grid_manifest_{time}.json are saved "
     "in outputFolder. Prints the generate output plus progress, manifest (axes, cells with their files, seeds and "
     "prompt ids, failures, gridImage) and manifestPath. Exit 0 when at least one cell succeeded, 1 otherwise, 3 "
     "when stopped.",
     [](CliEnvironment& env, const std::vector<std::string>& args) {
       return runGenerateCommand(env, args, RunKind::Grid);
     }}};

// runHistoryCommand needs no wrapper: it only reads its arguments, so its signature already
// matches CliCommand's `run`.
const CliRegistration historyRegistration{
    {"history", "history list | find <file-or-path>",
     "The generation records of generation_history.json (newest first), or the record matching a file name or path "
     "(null when none).",
     runHistoryCommand}};

}  // namespace

}  // namespace varnook::cli
