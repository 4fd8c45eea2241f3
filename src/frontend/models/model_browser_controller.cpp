/*
 * Drives the model browser: it holds the state that the view shows and runs catalogue work
 * (search, facets, trigger words, scan, hash) as tasks whose results update that state. The
 * window's own data, such as the prompt, the model library and the clipboard, is reached through
 * optional hooks, and an action whose hook is not set does nothing or reports a failure. Counters
 * mark the newest search and trigger-word load so that late results are dropped, while the scan
 * and the hash each allow one run at a time through their handle. The free functions at the top
 * build the texts, names and queries that these actions use.
 */
#include "frontend/models/model_browser_controller.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <stdexcept>

#include "base/text/path_text.h"
#include "base/text/unicode_text.h"
#include "frontend/config/model_library.h"
#include "frontend/generation/model_library_view_model.h"
#include "frontend/models/model_folders.h"
#include "frontend/prompts/prompt_list.h"

namespace varnook::frontend {

namespace {

// A name as two spellings of it compare: forward slashes, lower case (the
// users' file systems do not tell case apart).
std::string comparable(std::string_view name) { return text::toLower(text::withForwardSlashes(text::trim(name))); }

// The list of names ComfyUI gives for this kind, or null when there is none to compare with. The
// pointer leads into `names` and is valid as long as that is.
const std::vector<std::string>* comfyListFor(ModelKind kind, const ModelNameOptions& names) {
  switch (kind) {
    case ModelKind::Checkpoint: return &names.checkpointNames;
    case ModelKind::Lora: return &names.loraNames;
    case ModelKind::Vae: return &names.vaeNames;
    case ModelKind::Unet: return &names.diffusionModelNames;
    case ModelKind::TextEncoder: return &names.textEncoderNames;
    case ModelKind::Upscale:
    case ModelKind::ControlNet: return nullptr;
  }
  return nullptr;
}

// Accepts both kinds of slash: "D:/models/lora/fox.safetensors" gives "D:/models/lora". A bare
// name, or a file directly under "/", gives an empty string, which revealFolder handles.
std::string parentFolder(const std::string& path) {
  const std::size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos || cut == 0 ? std::string() : path.substr(0, cut);
}

// For example, 3 added and 1 removed give "モデル一覧を更新しました（追加 3・削除 1）". Counts of zero are left out,
// and a stopped scan says so whatever it counted.
std::string scanSummary(const ModelScanReport& r) {
  std::vector<std::string> parts;
  if (r.added) parts.push_back("追加 " + std::to_string(r.added));
  if (r.changed) parts.push_back("更新 " + std::to_string(r.changed));
  if (r.removed) parts.push_back("削除 " + std::to_string(r.removed));
  if (!r.notes.empty()) parts.push_back("注意 " + std::to_string(r.notes.size()));
  std::string line = r.stopped ? "スキャンを中止しました" : parts.empty() ? "モデル一覧は最新です" : "モデル一覧を更新しました";
  for (std::size_t i = 0; i < parts.size(); ++i) line += (i == 0 ? "（" : "・") + parts[i];
  if (!parts.empty()) line += "）";
  return line;
}

}  // namespace

const std::vector<std::string>& modelBrowserFamilies() {
  static const std::vector<std::string> families{"sd15", "sdxl", "anime_sdxl", "pony", "anima", "qwen", "flux", "unknown"};
  return families;
}

const char* catalogKindLabel(ModelKind kind) {
  switch (kind) {
    case ModelKind::Checkpoint: return "Checkpoint";
    case ModelKind::Lora: return "LoRA";
    case ModelKind::Vae: return "VAE";
    case ModelKind::Unet: return "UNET";
    case ModelKind::TextEncoder: return "Text Encoder";
    case ModelKind::Upscale: return "Upscale";
    case ModelKind::ControlNet: return "ControlNet";
  }
  return "Model";
}

const std::vector<ModelKind>& modelKinds() {
  static const std::vector<ModelKind> kinds{ModelKind::Checkpoint, ModelKind::Lora,        ModelKind::Vae,
                                            ModelKind::Unet,       ModelKind::TextEncoder, ModelKind::Upscale,
                                            ModelKind::ControlNet};
  return kinds;
}

// Unknown is kept apart from NotListed: it means that no names have been fetched or that this kind
// has no list, so nothing can be said about the file.
ComfyListing comfyListingOf(const ModelEntry& entry, const std::optional<ModelNameOptions>& comfyNames) {
  if (!comfyNames) return ComfyListing::Unknown;
  const std::vector<std::string>* list = comfyListFor(entry.kind, *comfyNames);
  if (!list) return ComfyListing::Unknown;
  // An entry without a ComfyUI name is compared by its file name, which can match only names
  // listed without a subfolder.
  const std::string name = comparable(entry.comfyName.empty() ? entry.fileName : entry.comfyName);
  const bool listed = std::any_of(list->begin(), list->end(), [&](const std::string& n) { return comparable(n) == name; });
  return listed ? ComfyListing::Listed : ComfyListing::NotListed;
}

std::string modelStem(const ModelEntry& entry) {
  std::string name = entry.fileName.empty() ? std::string(text::lastPathSegment(entry.path)) : entry.fileName;
  const std::size_t dot = name.find_last_of('.');
  // Only the last extension goes: "fox.v2.safetensors" becomes "fox.v2". A dot at the very start
  // is part of the name and stays.
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

std::string modelDisplayName(const ModelEntry& entry) {
  const std::string named = text::trim(entry.modelName);
  return named.empty() ? modelStem(entry) : named;
}

// Writes a strength as short as it can with at most two decimals: 0.8 is printed as "0.80" and cut
// to "0.8", and 1 goes from "1.00" over "1." to "1".
std::string loraStrengthText(double strength) {
  if (!std::isfinite(strength)) strength = 1.0;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f", std::round(strength * 100.0) / 100.0);
  std::string out = buffer;
  while (!out.empty() && out.back() == '0') out.pop_back();
  // The point stops the loop above, so zeros before it survive: "10.00" ends as "10", not "1".
  if (!out.empty() && out.back() == '.') out.pop_back();
  // A tiny negative value such as -0.001 rounds to negative zero and would otherwise show its
  // sign.
  return out == "-0" ? std::string("0") : out;
}

// Adds a word to a comma-separated prompt unless it is there already, in any case. When nothing is
// added the prompt comes back exactly as given, trailing spaces included; addTriggerWord compares
// the two to notice this.
std::string promptWithTag(std::string_view prompt, std::string_view word) {
  const std::string piece = text::trim(word);
  const std::string kept = text::trimEnd(prompt);
  if (piece.empty()) return std::string(prompt);
  const std::string wanted = text::toLower(piece);
  for (const std::string& existing : splitPromptList(kept)) {
    if (text::toLower(existing) == wanted) return std::string(prompt);
  }
  if (kept.empty()) return piece;
  // A prompt that already ends in a comma gets no second one: "1girl," and "red fox" give "1girl,
  // red fox".
  return kept + (kept.back() == ',' ? " " : ", ") + piece;
}

// Puts a LoRA tag in the prompt, or replaces the first one with the same name where it stands:
// "<lora:detail:0.5>, fox" at strength 0.8 becomes "<lora:detail:0.8>, fox".
std::string promptWithLoraTag(std::string_view prompt, std::string_view name, double strength) {
  const std::string tag = "<lora:" + std::string(name) + ":" + loraStrengthText(strength) + ">";
  std::string text(prompt);
  // The colon after the name belongs to the search text, so "detail" does not match a tag for
  // "detail2".
  const std::string opening = "<lora:" + std::string(name) + ":";
  const std::string lowered = text::toLower(text);
  const std::size_t at = lowered.find(text::toLower(opening));
  if (at != std::string::npos) {
    const std::size_t end = text.find('>', at);
    // A tag that is never closed has no known end, so it is left alone and the new tag is
    // appended.
    if (end != std::string::npos) return text.replace(at, end - at + 1, tag);
  }
  const std::string kept = text::trimEnd(text);
  if (kept.empty()) return tag;
  return kept + (kept.back() == ',' ? " " : ", ") + tag;
}

ModelFolderReader modelBrowserFolders(const AppConfig& config) {
  // The reader holds its own copy of the settings, because the scan calls it from its task,
  // possibly long after this function has returned.
  return [config](std::vector<std::string>* notes) { return modelCatalogFolders(config, notes); };
}

ModelQuery modelBrowserQuery(const std::string& text, const ModelBrowserFilters& filters) {
  ModelQuery query;
  query.text = text::trim(text);
  query.kind = filters.kind;
  query.baseModel = filters.baseModel;
  query.folder = filters.folder;
  query.hasPreview = filters.hasPreview;
  query.family = filters.family;
  // One row more than is shown: if it arrives, search() knows that there are further matches
  // without counting them.
  query.limit = kModelBrowserResultLimit + 1;
  return query;
}

ModelBrowserController::ModelBrowserController(std::shared_ptr<TaskRunner> tasks, std::shared_ptr<ModelCatalog> catalog,
                                               ModelBrowserHooks hooks, QObject* parent)
    : QObject(parent), tasks_(std::move(tasks)), catalog_(std::move(catalog)), hooks_(std::move(hooks)) {
  // Without a catalogue or a task runner the browser still exists, but the methods that need them
  // return early on this flag.
  state_.available = catalog_ != nullptr && tasks_ != nullptr;
}

ModelBrowserController::~ModelBrowserController() {
  // Scanning and hashing can take long, so both are told to stop as the controller goes.
  scan_.stop();
  hash_.stop();
}

void ModelBrowserController::say(const std::string& message, ToastTone tone) {
  if (hooks_.toast) hooks_.toast(message, tone);
}

void ModelBrowserController::start() {
  if (state_.started) return;
  // Has to be set before search(), which does nothing until the browser has started.
  state_.started = true;
  refreshComfyNames();
  if (!state_.available) {
    emit stateChanged();
    return;
  }
  search();
  refreshFacets();
  loadTriggerWords();
  // The first search shows what the catalogue already holds, and the scan then looks for changes
  // on disk. scanFinished searches again if there were any.
  rescan();
}

void ModelBrowserController::refreshComfyNames() {
  std::optional<ModelNameOptions> names = hooks_.comfyNames ? hooks_.comfyNames() : std::nullopt;
  // Unchanged names cause no signal, so this can be called often without redrawing the view.
  if (names == state_.comfyNames) return;
  state_.comfyNames = std::move(names);
  emit stateChanged();
}

void ModelBrowserController::setQuery(const std::string& text) {
  if (text == state_.queryText) return;
  state_.queryText = text;
  search();
  emit stateChanged();
}

void ModelBrowserController::setFilters(const ModelBrowserFilters& filters) {
  if (filters == state_.filters) return;
  state_.filters = filters;
  search();
  emit stateChanged();
}

// Starts a search for the current text and filters. Each call takes a new number, kept in two
// places: searchToken_ for the result handler, and latestSearch_ for the tasks, which share it
// without touching the controller.
void ModelBrowserController::search() {
  if (!state_.available || !state_.started) return;
  const int token = ++searchToken_;
  latestSearch_->store(token);
  state_.searching = true;
  struct Found {
    std::vector<ModelEntry> rows;
    bool limited = false;
  };
  tasks_->run<Found>(
      this,
      [catalog = catalog_, query = modelBrowserQuery(state_.queryText, state_.filters), latest = latestSearch_,
       token](TaskControl&) {
        // While the user types, searches can queue up. Those already overtaken end here without
        // asking the catalogue.
        if (latest->load() != token) return Found{};  // its result would be dropped
        Found found;
        found.rows = catalog->search(query);
        if (found.rows.size() > static_cast<std::size_t>(kModelBrowserResultLimit)) {
          // Cuts off the extra row that modelBrowserQuery asked for. Exactly the limit is not
          // marked as limited; one more is.
          found.rows.resize(static_cast<std::size_t>(kModelBrowserResultLimit));
          found.limited = true;
        }
        return found;
      },
      [this, token](const TaskResult<Found>& result) {
        // `searching` stays true on this path, because the newer search is still under way and
        // will clear it.
        if (token != searchToken_) return;  // a newer search replaces this one
        state_.searching = false;
        state_.searchError = result.ok() ? std::string() : result.error;
        // Taken before the rows are replaced: row numbers mean nothing in the new list, so the
        // selection is found again by its path.
        const std::string selectedPath = state_.detail ? state_.detail->path : std::string();
        // The two row signals enclose the change, so that a view can let go of the old rows before
        // they are replaced.
        emit rowsAboutToChange();
        // A failed search empties the list instead of leaving rows that do not match the text; the
        // error is kept in searchError.
        state_.rows = result.ok() ? std::move(result.value->rows) : std::vector<ModelEntry>{};
        state_.limited = result.ok() && result.value->limited;
        // The selection follows its model when it is still among the rows.
        state_.selected = -1;
        if (!selectedPath.empty()) {
          const auto at = std::find_if(state_.rows.begin(), state_.rows.end(),
                                       [&](const ModelEntry& e) { return e.path == selectedPath; });
          if (at != state_.rows.end()) {
            state_.selected = static_cast<int>(at - state_.rows.begin());
            // The detail is a copy of the row, so it is renewed to pick up what a scan may have
            // changed.
            state_.detail = *at;
          }
        }
        if (state_.selected < 0) state_.detail.reset();
        emit rowsChanged();
        emit stateChanged();
      });
}

void ModelBrowserController::refreshFacets() {
  if (!state_.available) return;
  using Facets = std::pair<std::vector<ModelFacet>, std::vector<ModelFacet>>;
  tasks_->run<Facets>(
      this, [catalog = catalog_](TaskControl&) { return Facets{catalog->baseModels(), catalog->folders()}; },
      [this](const TaskResult<Facets>& result) {
        // On an error the previous lists stay in place, as old choices are of more use than none.
        if (!result.ok()) return;
        state_.baseModels = result.value->first;
        state_.folders = result.value->second;
        emit stateChanged();
      });
}

void ModelBrowserController::loadTriggerWords() {
  if (!state_.available) return;
  const int token = ++triggerToken_;
  tasks_->run<LoraTriggerWords>(
      this, [catalog = catalog_](TaskControl&) { return LoraTriggerWords::fromCatalog(*catalog); },
      [this, token](const TaskResult<LoraTriggerWords>& result) {
        // Results that were overtaken or failed keep the words already loaded.
        if (token != triggerToken_ || !result.ok()) return;
        if (*result.value == triggerWords_) return;
        triggerWords_ = *result.value;
        emit triggerWordsChanged();
      });
}

std::vector<std::string> ModelBrowserController::triggerWordsFor(std::string_view selected) const {
  return triggerWords_.find(selected);
}

void ModelBrowserController::select(int row) {
  // Any row outside the list, such as -1, clears the selection.
  if (row < 0 || row >= static_cast<int>(state_.rows.size())) {
    state_.selected = -1;
    state_.detail.reset();
  } else {
    state_.selected = row;
    state_.detail = state_.rows[static_cast<std::size_t>(row)];
    // A LoRA already in a slot shows that slot's strength to start from.
    if (state_.detail->kind == ModelKind::Lora && hooks_.modelLibrary) {
      const ModelLibrary library = ModelLibrary::fromJson(hooks_.modelLibrary());
      const std::string path = comparable(state_.detail->path);
      const std::string comfy = comparable(state_.detail->comfyName);
      for (const LoraSlotDefinition& slot : kLoraSlots) {
        const LoraSlotSelection& held = library.lora(slot);
        const std::string selected = comparable(held.selected);
        // Passes over slots that are not active, have no strength or hold another model. The slot
        // may name the model by its full path or by its ComfyUI name, so both are tried.
        if (!held.active() || !held.strength || (selected != path && selected != comfy)) continue;
        // The first matching slot decides. If none matches, the strength shown before is kept.
        state_.loraStrength = std::clamp(*held.strength, kStoredLoraStrengthMin, kStoredLoraStrengthMax);
        break;
      }
    }
  }
  emit stateChanged();
}

void ModelBrowserController::rescan() {
  // The handle stays valid until scanFinished clears it, so a second scan cannot start beside the
  // first.
  if (!state_.available || scan_.valid()) return;
  state_.scan.running = true;
  state_.scan.stopping = false;
  state_.scan.progress = {};
  // The hook is called here, before the task starts; just the reader it returns runs inside the
  // task.
  ModelFolderReader folders = hooks_.folders ? hooks_.folders() : ModelFolderReader();
  scan_ = tasks_->run<ModelScanReport>(
      this,
      [this, catalog = catalog_, folders = std::move(folders)](TaskControl& control) {
        // Runs on the UI thread only while this controller lives.
        const auto progress = [this, &control](const ModelScanProgress& p) {
          control.post([this, p] {
            // A progress message may arrive after the scan has finished, and must not write over
            // the finished state.
            if (!state_.scan.running) return;
            state_.scan.progress = p;
            emit stateChanged();
          });
        };
        std::vector<std::string> notes;
        const std::vector<ModelFolder> walked = folders ? folders(&notes) : std::vector<ModelFolder>{};
        ModelScanReport report = catalog->scan(walked, progress, control.signal());
        // Notes from finding the folders go first, since they arose before the walk.
        report.notes.insert(report.notes.begin(), notes.begin(), notes.end());
        return report;
      },
      [this](const TaskResult<ModelScanReport>& result) { scanFinished(result); });
  emit stateChanged();
}

void ModelBrowserController::scanFinished(const TaskResult<ModelScanReport>& result) {
  // Clearing the handle is what allows the next rescan.
  scan_ = TaskHandle();
  state_.scan.running = false;
  state_.scan.stopping = false;
  if (result.ok()) {
    ModelScanReport report = *result.value;
    // The stop may be recorded by the catalogue or by the task, and the summary has to mention it
    // in both cases.
    report.stopped = report.stopped || result.stopped;
    state_.scan.summary = scanSummary(report);
    // A scan that found nothing new leaves the rows and the trigger words alone. A stopped one
    // reloads them in any case.
    if (report.added + report.changed + report.removed > 0 || report.stopped) {
      search();
      loadTriggerWords();
    }
  } else {
    state_.scan.summary = "スキャンに失敗しました: " + result.error;
  }
  // Runs after a failed scan too, as the catalogue may have changed before the failure.
  refreshFacets();
  emit stateChanged();
}

void ModelBrowserController::stopScan() {
  if (!scan_.valid()) return;
  scan_.stop();
  // The scan still counts as running until its task returns. The view can show "stopping"
  // meanwhile, and rescan() refuses.
  state_.scan.stopping = true;
  emit stateChanged();
}

// The selected model for an action, or null after telling the user what to choose. The pointer
// leads into state_.detail, so it must not be used after the selection changes. Passing "lora"
// also demands that kind; no other value of `needed` is looked at.
const ModelEntry* ModelBrowserController::selectedEntry(const char* needed) {
  if (!state_.detail) {
    say("モデルを選んでください。", ToastTone::Warning);
    return nullptr;
  }
  if (needed && std::string(needed) == "lora" && state_.detail->kind != ModelKind::Lora) {
    say("LoRAを選んでください。", ToastTone::Warning);
    return nullptr;
  }
  return &*state_.detail;
}

void ModelBrowserController::useAsCheckpoint() {
  const ModelEntry* entry = selectedEntry();
  if (!entry || !hooks_.modelLibrary || !hooks_.changeModelLibrary) return;
  if (entry->kind != ModelKind::Checkpoint) {
    say("Checkpointを選んでください。", ToastTone::Warning);
    return;
  }
  // The library is read afresh and just this one key is edited, so that changes made elsewhere in
  // the window are kept.
  hooks_.changeModelLibrary(withModelLibraryEdit(hooks_.modelLibrary(), Json{{"selected_checkpoint", entry->path}}));
  say("Checkpointに設定しました: " + modelDisplayName(*entry));
}

void ModelBrowserController::putInLoraSlot(const std::string& slotId, double strength) {
  const ModelEntry* entry = selectedEntry("lora");
  if (!entry || !hooks_.modelLibrary || !hooks_.changeModelLibrary) return;
  const LoraSlotDefinition* slot = nullptr;
  for (const LoraSlotDefinition& s : kLoraSlots) {
    if (slotId == s.id) slot = &s;
  }
  // An id that is not among the slots changes nothing and shows no message.
  if (!slot) return;
  if (!std::isfinite(strength)) strength = slot->defaultStrength;
  // Rounded to hundredths before the limits are applied, so the stored value is the one the
  // message shows: 0.847 is stored as 0.85. A strength that is not a number has already been
  // replaced by the slot's default, since clamp would let it through.
  strength = std::clamp(std::round(strength * 100.0) / 100.0, kStoredLoraStrengthMin, kStoredLoraStrengthMax);
  // Choosing a model for a slot also switches the slot on.
  const Json patch{{slot->libraryKey, {{"enabled", true}, {"selected", entry->path}, {"strength", strength}}}};
  hooks_.changeModelLibrary(withModelLibraryEdit(hooks_.modelLibrary(), patch));
  say(std::string(slot->id == std::string("detail") ? "詳細LoRA" : "キャラLoRA") + "に設定しました: " +
      modelDisplayName(*entry) + "（強度 " + loraStrengthText(strength) + "）");
}

void ModelBrowserController::insertLoraTag(double strength) {
  const ModelEntry* entry = selectedEntry("lora");
  if (!entry || !hooks_.positivePrompt || !hooks_.setPositivePrompt) return;
  // The tag carries the file name without its extension, not the display name:
  // "detail.safetensors" is written as <lora:detail:1>.
  hooks_.setPositivePrompt(promptWithLoraTag(hooks_.positivePrompt(), modelStem(*entry), strength));
  say("Positive Promptに <lora:" + modelStem(*entry) + ":" + loraStrengthText(strength) + "> を入れました。");
}

void ModelBrowserController::addTriggerWord(const std::string& word) {
  if (text::isBlank(word) || !hooks_.positivePrompt || !hooks_.setPositivePrompt) return;
  const std::string before = hooks_.positivePrompt();
  const std::string after = promptWithTag(before, word);
  // An unchanged prompt means that the word was already there, so nothing is written back.
  if (after == before) {
    say("「" + text::trim(word) + "」はPromptにすでにあります。", ToastTone::Warning);
    return;
  }
  hooks_.setPositivePrompt(after);
  say("Positive Promptに追加しました: " + text::trim(word));
}

void ModelBrowserController::revealFolder() {
  const ModelEntry* entry = selectedEntry();
  if (!entry || !hooks_.reveal) return;
  const std::string folder = parentFolder(entry->path);
  // Without a parent folder in the path, the path itself is handed over.
  hooks_.reveal(folder.empty() ? entry->path : folder);
}

void ModelBrowserController::setLoraStrength(double strength) {
  // A value that is not a number would pass through clamp unchanged, so it is ignored here. No
  // signal follows a change of this value.
  if (!std::isfinite(strength)) return;
  state_.loraStrength = std::clamp(strength, kStoredLoraStrengthMin, kStoredLoraStrengthMax);
}

void ModelBrowserController::computeHash() {
  const ModelEntry* entry = selectedEntry();
  if (!entry || !state_.available) return;
  // One hash at a time: state_.hash describes a single run, and a second would overwrite its path
  // and progress.
  if (hash_.valid()) {
    say("ハッシュを計算中です。終わるまでお待ちください。", ToastTone::Warning);
    return;
  }
  // Copied, because `entry` points into the selection, which the user may change while the hash is
  // being computed.
  const std::string path = entry->path;
  state_.hash = {};
  state_.hash.running = true;
  state_.hash.path = path;
  // The size is known from the catalogue, so the view has a total before the first progress
  // message arrives.
  state_.hash.progress.total = entry->size;
  hash_ = tasks_->run<std::string>(
      this,
      [this, catalog = catalog_, path](TaskControl& control) {
        const auto progress = [this, &control, path](const ModelHashProgress& p) {
          control.post([this, p, path] {
            // Drops late messages, both after the end of the run and from an earlier run on
            // another file.
            if (!state_.hash.running || state_.hash.path != path) return;
            state_.hash.progress = p;
            emit stateChanged();
          });
        };
        Result<std::string> hashed = catalog->hash(path, progress, control.signal());
        // The task returns a plain string, so a failure has to leave it as an exception.
        if (!hashed) throw std::runtime_error(hashed.error());
        return std::move(hashed).value();
      },
      [this, path](const TaskResult<std::string>& result) { hashFinished(path, result); });
  emit stateChanged();
}

void ModelBrowserController::hashFinished(const std::string& path, const TaskResult<std::string>& result) {
  hash_ = TaskHandle();
  // Read before the next line resets the state, which would lose the request to copy.
  const bool copy = state_.hash.copyWhenDone;
  state_.hash = {};
  if (!result.ok()) {
    // A hash that was stopped ends without a message; only real failures are reported.
    if (!result.stopped) say("ハッシュを計算できませんでした: " + result.error, ToastTone::Danger);
    emit stateChanged();
    return;
  }
  rememberHash(path, *result.value);
  if (copy) {
    if (hooks_.copyText && hooks_.copyText(*result.value)) {
      say("ハッシュをコピーしました（SHA-256）。");
    } else {
      say("ハッシュをコピーできませんでした。", ToastTone::Danger);
    }
  }
  emit stateChanged();
}

// The rows and the detail are separate copies, so the hash is written to both. That way the view
// shows it, and copyHash finds it, without another search.
void ModelBrowserController::rememberHash(const std::string& path, const std::string& sha256) {
  for (ModelEntry& row : state_.rows) {
    if (row.path == path) row.sha256 = sha256;
  }
  if (state_.detail && state_.detail->path == path) state_.detail->sha256 = sha256;
}

// Copies the selected model's hash, computing it first if it is missing. In that case the copy is
// made by hashFinished once the value is there.
void ModelBrowserController::copyHash() {
  const ModelEntry* entry = selectedEntry();
  if (!entry) return;
  if (entry->sha256.empty()) {
    // This very file is being hashed already, so it is enough to ask for the copy at the end.
    if (state_.hash.running && state_.hash.path == entry->path) {
      state_.hash.copyWhenDone = true;
      return;
    }
    computeHash();
    // The request can be set only now, because computeHash resets the hash state when it starts.
    // If it refused because another file is being hashed, the path differs and no copy is asked
    // for.
    if (state_.hash.running && state_.hash.path == entry->path) state_.hash.copyWhenDone = true;
    return;
  }
  if (hooks_.copyText && hooks_.copyText(entry->sha256)) {
    say("ハッシュをコピーしました（SHA-256）。");
  } else {
    say("ハッシュをコピーできませんでした。", ToastTone::Danger);
  }
}

}  // namespace varnook::frontend
