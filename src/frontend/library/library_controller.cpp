/*
 * Runs the image library behind its view: opens the index, searches it, scans folders into it and
 * passes the selected image on to the rest of the program. Each slow step is a task whose worker
 * part uses copies and the shared index, while its result part changes state_ on the UI thread and
 * emits the signals. Nothing reaches the index before start() has opened it. Searches and detail
 * reads carry a token, so late answers are dropped. Scans run one at a time, and later requests
 * are merged into one that waits.
 */
#include "frontend/library/library_controller.h"

#include <algorithm>
#include <system_error>

#include "base/io/file_io.h"
#include "base/text/unicode_text.h"
#include "frontend/extraction/metadata_reader.h"

namespace varnook::frontend {

namespace {

// What an indexing task hands back besides the scan: the folders and the
// counts as they stand afterwards.
struct LibraryFacts {
  std::vector<std::string> folders;
  LibraryStats stats;
};

// The two reads are independent: one that fails leaves its part at the default and the other is
// still handed back.
LibraryFacts factsOf(LibraryIndex& index) {
  LibraryFacts facts;
  if (auto folders = index.folders()) facts.folders = std::move(folders).value();
  if (auto stats = index.stats(8)) facts.stats = std::move(stats).value();
  return facts;
}

bool separator(char c) { return c == '/' || c == '\\'; }

// The library folder `path` lies in (the longest that holds it), or empty.
std::string folderHolding(const std::string& path, const std::vector<std::string>& folders) {
  // With folders "/a" and "/a/b", the path "/a/bc/x.png" belongs to "/a": "/a/b" is a prefix too,
  // but the next character is "c", not a separator. A folder that itself ends in a separator, such
  // as a drive root, needs no further one. The size check comes first and keeps
  // path[folder.size()] in range.
  std::string best;
  for (const std::string& folder : folders) {
    if (folder.empty() || folder.size() >= path.size() || folder.size() <= best.size()) continue;
    if (path.compare(0, folder.size(), folder) != 0) continue;
    if (separator(path[folder.size()]) || separator(folder.back())) best = folder;
  }
  return best;
}

// Gives "/a" for "/a/b.png". A bare file name, or a file directly below "/", gives empty text,
// which callers take as "no folder".
std::string parentFolder(const std::string& path) {
  const std::size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos || cut == 0 ? std::string() : path.substr(0, cut);
}

}  // namespace

LibraryRow libraryRowOf(const LibraryImage& image) {
  LibraryRow row;
  row.path = image.path;
  row.name = image.name;
  row.size = image.size;
  row.modifiedMs = image.modifiedMs;
  // A size the index does not know becomes 0 in the row.
  row.width = image.width.value_or(0);
  row.height = image.height.value_or(0);
  row.checkpoint = image.checkpoint;
  return row;
}

int libraryRowsPrepended(const std::vector<LibraryRow>& previous, const std::vector<LibraryRow>& next) {
  if (previous.empty() || next.size() <= previous.size()) return -1;
  // With 3 old rows and 5 new ones, added is 2 and the new rows 2 to 4 must equal the old ones.
  // Equal or smaller counts were turned away above, so the subtraction cannot wrap and the result
  // is at least 1.
  const std::size_t added = next.size() - previous.size();
  if (!std::equal(previous.begin(), previous.end(), next.begin() + static_cast<std::ptrdiff_t>(added))) return -1;
  return static_cast<int>(added);
}

// Merges field by field: the image's value wins where it has one, and `current` fills most of the
// gaps. Template, batch size and filename prefix come from `current` in every case, as the image
// is not asked for them.
GenerationRecord libraryRestoreRecord(const LibraryImage& image, const WorkflowSettings& current,
                                      const std::string& mode, std::optional<std::pair<int, int>> generatedSize) {
  GenerationRecord record;
  record.id = "library:" + image.path;
  record.outputFilename = image.name.empty() ? std::string("image") : image.name;
  record.outputPath = image.path;
  record.positivePrompt = image.positive;
  record.negativePrompt = image.negative;
  record.generationMode = mode.empty() ? std::string("standard") : mode;
  record.workflowTemplate = current.template_id;
  // Not filled from `current`: without a name in the image the record's own default stays.
  if (!image.checkpoint.empty()) record.checkpoint = image.checkpoint;
  for (const LibraryLora& lora : image.loras) {
    // A LoRA without a name could not be found again, so it is left out. One without a strength
    // gets 1.0.
    if (text::isBlank(lora.name)) continue;
    GenerationRecordLora taken;
    taken.name = text::trim(lora.name);
    taken.strength = lora.strength.value_or(1.0);
    record.loras.push_back(std::move(taken));
  }
  // The picture's own size is not used here. Without a generated size both sides come from
  // `current`, never one from each.
  record.width = generatedSize ? generatedSize->first : current.width;
  record.height = generatedSize ? generatedSize->second : current.height;
  record.steps = static_cast<double>(image.steps.value_or(current.steps));
  record.cfg = image.cfg.value_or(current.cfg);
  record.sampler = image.sampler.empty() ? current.sampler_name : image.sampler;
  record.scheduler = image.scheduler.empty() ? current.scheduler : image.scheduler;
  // A seed the image names is kept fixed; without one the current seed stays.
  record.seed = image.seed ? Json(*image.seed) : Json(current.seed);
  // An image with seed 42 gives seed 42 and no randomizing. Without a seed, randomizing follows
  // the current choice, so a fixed current seed stays fixed.
  record.randomizeSeed = image.seed ? false : !current.fixed_seed;
  record.batchSize = current.batch_size;
  record.filenamePrefix = current.filename_prefix;
  return record;
}

// Zero counts are left out: 3 added and 1 removed give "索引を更新しました（追加 3・削除 1）". A stopped scan has
// its own opening words but still lists what it got done, and unreadable files alone are enough to
// avoid the "up to date" line.
std::string libraryIndexingSummary(const LibraryScanOutcome& o) {
  std::vector<std::string> parts;
  if (o.added) parts.push_back("追加 " + std::to_string(o.added));
  if (o.updated) parts.push_back("更新 " + std::to_string(o.updated));
  if (o.removed) parts.push_back("削除 " + std::to_string(o.removed));
  if (!o.problems.empty()) parts.push_back("読めないもの " + std::to_string(o.problems.size()));
  std::string line = o.stopped ? "索引作成を中止しました" : parts.empty() ? "索引は最新です" : "索引を更新しました";
  for (std::size_t i = 0; i < parts.size(); ++i) line += (i == 0 ? "（" : "・") + parts[i];
  if (!parts.empty()) line += "）";
  return line;
}

LibraryController::LibraryController(LibraryServices services, LibraryHooks hooks, QObject* parent)
    : QObject(parent), services_(std::move(services)), hooks_(std::move(hooks)) {
  watchDelay_.setSingleShot(true);
  watchDelay_.setInterval(services_.watchDelayMs);
  connect(&watchDelay_, &QTimer::timeout, this, [this] {
    std::vector<std::string> folders;
    // The swap empties the member before the scan starts, so changes that arrive from now on are
    // collected for the next round.
    folders.swap(changedFolders_);
    if (!folders.empty()) scan(std::move(folders));
  });
  connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, &LibraryController::folderChanged);
}

// Asks a running scan to end early. The task holds its own share of the index, so the index
// outlives this controller for as long as the task needs it.
LibraryController::~LibraryController() { scan_.stop(); }

void LibraryController::say(const std::string& message, ToastTone tone) {
  if (hooks_.toast) hooks_.toast(message, tone);
}

void LibraryController::start() {
  if (started_ || !services_.tasks) return;
  started_ = true;
  // Without a file no task is run and index_ stays null, which makes later searches, scans and
  // folder changes return at once.
  if (services_.indexFile.empty()) {
    state_.opening = false;
    state_.openError = "アプリのデータフォルダがないため、ライブラリを使えません。";
    emit stateChanged();
    return;
  }
  // Asked for here, on the UI thread, and handed to the worker as a copy, so the hook is not
  // called from the task.
  const std::vector<std::string> defaults = hooks_.defaultFolders ? hooks_.defaultFolders() : std::vector<std::string>{};
  using Opened = std::pair<std::shared_ptr<LibraryIndex>, std::string>;
  services_.tasks->run<Opened>(
      this,
      [file = services_.indexFile, defaults](TaskControl&) {
        // Filled by open() when a damaged index was set aside. The text travels with the index so
        // that the warning can be shown from the UI thread.
        std::string kept;
        auto opened = LibraryIndex::open(file, &kept);
        if (!opened) throw std::runtime_error(opened.error());
        std::shared_ptr<LibraryIndex> index = std::move(opened).value();
        // A new library starts with the folders the images are saved to; a
        // failure here leaves the library without them, nothing worse.
        (void)index->addDefaultFoldersOnce(defaults);
        return Opened{std::move(index), kept};
      },
      [this](const TaskResult<Opened>& result) {
        state_.opening = false;
        if (!result.ok()) {
          state_.openError = result.error.empty() ? "ライブラリの索引を開けませんでした。" : result.error;
          emit stateChanged();
          return;
        }
        // Has to be set before the calls below, which all need the index. The search shows what is
        // already indexed without waiting for the scan, which starts only after the folders have
        // been read.
        index_ = result.value->first;
        if (!result.value->second.empty()) {
          say("ライブラリの索引が壊れていたため作り直します（元のファイル: " + result.value->second + "）",
              ToastTone::Warning);
        }
        emit stateChanged();
        search();
        refreshFolders(true);
        std::vector<std::string> saved;
        // Images saved while the index was opening were held back. They are handed over now that
        // addSavedImages() can index them.
        saved.swap(savedBeforeOpen_);
        addSavedImages(saved);
      });
}

void LibraryController::viewShown() {
  if (index_) scan({});
}

// A text that cannot be parsed changes only the error. query_ and the rows stay those of the last
// readable text, so a later refresh goes on using that query while the user is still typing.
void LibraryController::setQuery(const std::string& text) {
  state_.queryText = text;
  auto parsed = parseLibraryQuery(asTypedQuery(text));
  if (!parsed) {
    state_.queryError = parsed.error();
    emit stateChanged();
    return;
  }
  state_.queryError.clear();
  query_ = std::move(parsed).value();
  search();
  emit stateChanged();
}

void LibraryController::search() {
  if (!index_) return;
  // Reached when no query has been read yet, as in the search right after opening. If the typed
  // text cannot be parsed, setQuery() has already reported it and nothing is run.
  if (!query_) {
    auto parsed = parseLibraryQuery(asTypedQuery(state_.queryText));
    if (!parsed) return;
    query_ = std::move(parsed).value();
  }
  // Both the counter and the shared atomic take the new number: the result part compares with the
  // counter on the UI thread, while waiting workers look at the atomic to skip a search that has
  // been replaced.
  const int token = ++searchToken_;
  latestSearch_->store(token);
  state_.searching = true;
  struct Found {
    std::vector<LibraryRow> rows;
    bool limited = false;
  };
  services_.tasks->run<Found>(
      this,
      [index = index_, query = *query_, latest = latestSearch_, token](TaskControl&) {
        if (latest->load() != token) return Found{};  // its result would be dropped
        Found found;
        // One image more than the limit is asked for. With the limit of 100000, a 100001st match
        // is not stored and only sets `limited`, so exactly 100000 matches do not count as
        // limited. Prompts are left out of the read because rows do not carry them.
        const Status searched = index->searchEach(
            query, kLibraryResultLimit + 1, LibraryIndex::Columns::WithoutPrompts, [&](LibraryImage&& image) {
              if (found.rows.size() < kLibraryResultLimit) {
                found.rows.push_back(libraryRowOf(image));
              } else {
                found.limited = true;
              }
            });
        if (!searched) throw std::runtime_error(searched.error());
        found.rows.shrink_to_fit();
        return found;
      },
      [this, token](const TaskResult<Found>& result) {
        // `searching` is left alone here, because the newer search is still under way and will
        // clear it itself.
        if (token != searchToken_) return;  // a newer search replaces this one
        state_.searching = false;
        state_.searchError = result.ok() ? std::string() : result.error;
        // Taken before the rows are replaced, since `selected` is an index into the old list. A
        // failed search goes on with an empty list and so loses the selection.
        const std::string selectedPath =
            state_.selected >= 0 && state_.selected < static_cast<int>(state_.rows.size())
                ? state_.rows[static_cast<std::size_t>(state_.selected)].path
                : std::string();
        std::vector<LibraryRow> rows = result.ok() ? result.value->rows : std::vector<LibraryRow>{};
        // Must come before the assignment: the number is found by comparing the old rows with the
        // new ones, and listeners can still see the old rows.
        emit rowsAboutToChange(libraryRowsPrepended(state_.rows, rows));
        state_.rows = std::move(rows);
        state_.limited = result.ok() && result.value->limited;
        // The selection follows its image when it is still among the rows.
        state_.selected = -1;
        if (!selectedPath.empty()) {
          const auto at = std::find_if(state_.rows.begin(), state_.rows.end(),
                                       [&](const LibraryRow& r) { return r.path == selectedPath; });
          // If the selected image was row 4 and 2 images were put in front, it is found again as
          // row 6, and its detail stays because it is the same image.
          if (at != state_.rows.end()) state_.selected = static_cast<int>(at - state_.rows.begin());
        }
        if (state_.selected < 0) state_.detail.reset();
        emit rowsChanged();
        emit stateChanged();
      });
}

// An index outside the rows clears the selection. Otherwise the row is marked at once with no
// detail, and the detail follows when the task has read it, so listeners hear of the change twice.
void LibraryController::select(int row) {
  if (row < 0 || row >= static_cast<int>(state_.rows.size())) {
    state_.selected = -1;
    state_.detail.reset();
    // Makes a detail read that is still under way stale, so it cannot fill in a detail after the
    // selection was cleared.
    ++detailToken_;
    emit stateChanged();
    return;
  }
  // Choosing the same row again is ignored only once its detail is there. While it is missing,
  // another read is started.
  if (row == state_.selected && state_.detail) return;
  state_.selected = row;
  state_.detail.reset();
  const int token = ++detailToken_;
  // The path is copied because a search may replace the rows before the worker runs.
  const std::string path = state_.rows[static_cast<std::size_t>(row)].path;
  emit stateChanged();
  services_.tasks->run<std::optional<LibraryImage>>(
      this,
      [index = index_, path](TaskControl&) {
        auto image = index->image(path);
        if (!image) throw std::runtime_error(image.error());
        return std::move(image).value();
      },
      [this, token](const TaskResult<std::optional<LibraryImage>>& result) {
        if (token != detailToken_) return;
        // The value is itself optional: an image no longer in the index is a successful read that
        // leaves the detail empty.
        if (result.ok()) state_.detail = *result.value;
        emit stateChanged();
      });
}

void LibraryController::compare(int first, int second) {
  const int count = static_cast<int>(state_.rows.size());
  if (first < 0 || second < 0 || first >= count || second >= count || first == second) {
    say("比較する画像を2枚選んでください。", ToastTone::Warning);
    return;
  }
  // Paths rather than row numbers go to the worker, as the rows may have changed by the time it
  // reads.
  const std::string a = state_.rows[static_cast<std::size_t>(first)].path;
  const std::string b = state_.rows[static_cast<std::size_t>(second)].path;
  using Pair = std::pair<LibraryImage, LibraryImage>;
  services_.tasks->run<Pair>(
      this,
      [index = index_, a, b](TaskControl&) {
        auto left = index->image(a);
        auto right = index->image(b);
        if (!left || !right) throw std::runtime_error(!left ? left.error() : right.error());
        // The checks above cover reads that failed; this one covers reads that worked but found no
        // such image.
        if (!*left || !*right) throw std::runtime_error("画像が索引から消えました。");
        return Pair{**left, **right};
      },
      [this](const TaskResult<Pair>& result) {
        if (!result.ok()) {
          say("比較できませんでした: " + result.error, ToastTone::Warning);
          return;
        }
        state_.comparison = *result.value;
        emit stateChanged();
      });
}

void LibraryController::closeComparison() {
  state_.comparison.reset();
  emit stateChanged();
}

// Needs an open index, as the worker dereferences it; callers make sure of that. With thenIndex
// the full scan follows even if reading the facts failed.
void LibraryController::refreshFolders(bool thenIndex) {
  services_.tasks->run<LibraryFacts>(
      this, [index = index_](TaskControl&) { return factsOf(*index); },
      [this, thenIndex](const TaskResult<LibraryFacts>& result) {
        if (result.ok()) {
          state_.folders = result.value->folders;
          state_.totalImages = result.value->stats.images;
          state_.topCheckpoints = result.value->stats.checkpoints;
          state_.topLoras = result.value->stats.loras;
          // Works from state_.folders, so it comes after that list is replaced.
          watch();
        }
        emit stateChanged();
        if (thenIndex) scan({});
      });
}

void LibraryController::indexAll() {
  if (index_) scan({});
}

// An empty list means every library folder. If a scan is running, the request is only noted and
// scanFinished() starts it.
void LibraryController::scan(std::vector<std::string> folders) {
  if (!index_) return;
  if (scan_.valid()) {
    // One scan at a time; what changed meanwhile is looked at once it ends.
    if (!pendingScan_ || folders.empty()) {
      // An empty list, meaning all, swallows single folders: {A} then {B} waits as {A, B}, {A}
      // then all waits as all, and all then {B} stays all. Appending B to an empty list would
      // wrongly narrow it to B.
      pendingScan_ = folders;
    } else if (!pendingScan_->empty()) {
      pendingScan_->insert(pendingScan_->end(), folders.begin(), folders.end());
    }
    return;
  }
  state_.indexing.running = true;
  state_.indexing.stopping = false;
  state_.indexing.progress = {};
  const unsigned threads = services_.scanThreads;
  scan_ = services_.tasks->run<LibraryScanOutcome>(
      this,
      [this, index = index_, folders, threads](TaskControl& control) {
        LibraryScanOptions options;
        options.threads = threads;
        options.stop = &control.signal();
        // Runs on the UI thread only while this controller lives.
        options.progress = [this, &control](const LibraryScanProgress& progress) {
          control.post([this, progress] {
            // Progress is posted and may arrive after the scan has ended. It must not overwrite
            // the finished state then.
            if (!state_.indexing.running) return;
            state_.indexing.progress = progress;
            emit stateChanged();
          });
        };
        return scanLibrary(*index, folders, options);
      },
      [this](const TaskResult<LibraryScanOutcome>& result) { scanFinished(result); });
  emit stateChanged();
}

void LibraryController::scanFinished(const TaskResult<LibraryScanOutcome>& result) {
  // Cleared first: scan() takes a valid handle as a running scan and would only queue the waiting
  // request below instead of starting it.
  scan_ = TaskHandle();
  state_.indexing.running = false;
  state_.indexing.stopping = false;
  if (result.ok()) {
    const LibraryScanOutcome& outcome = *result.value;
    state_.indexing.summary = libraryIndexingSummary(outcome);
    // The rows are searched again only if the index really changed, so an idle re-check leaves the
    // list alone. The folder facts are read again either way.
    if (outcome.added + outcome.updated + outcome.removed > 0) search();
  } else {
    state_.indexing.summary = "索引作成に失敗しました: " + result.error;
  }
  refreshFolders(false);
  if (pendingScan_) {
    // Taken out before the new scan starts. Left in place, the same request would be run again
    // when that scan ends.
    std::vector<std::string> next = std::move(*pendingScan_);
    pendingScan_.reset();
    if (!result.stopped) scan(std::move(next));
  }
}

// This only asks the scan to end: `running` stays true, with `stopping` beside it, until
// scanFinished() is called. The waiting request is dropped so that no new scan follows the stop.
void LibraryController::stopIndexing() {
  if (!scan_.valid()) return;
  pendingScan_.reset();
  scan_.stop();
  state_.indexing.stopping = true;
  emit stateChanged();
}

void LibraryController::addFolder() {
  if (!hooks_.chooseFolder) return;
  const std::optional<std::string> chosen = hooks_.chooseFolder();
  if (chosen && !text::isBlank(*chosen)) addFolderPath(*chosen);
}

void LibraryController::addFolderPath(const std::string& folder) {
  if (!index_) return;
  services_.tasks->run<std::string>(
      this,
      [index = index_, folder](TaskControl&) {
        // With an error code, is_directory answers false for a path it cannot check instead of
        // throwing, so such a path gets the same message as a missing one.
        std::error_code ec;
        if (!std::filesystem::is_directory(io::pathFromUtf8(folder), ec)) {
          throw std::runtime_error("フォルダが見つかりません: " + folder);
        }
        if (Status added = index->addFolder(folder); !added) throw std::runtime_error(added.error());
        return folder;
      },
      [this](const TaskResult<std::string>& result) {
        if (!result.ok()) {
          say(result.error, ToastTone::Warning);
          return;
        }
        say("ライブラリにフォルダを追加しました。", ToastTone::Success);
        refreshFolders(false);
        // Only the new folder is looked through. If a scan is already running, this one joins the
        // waiting request.
        scan({*result.value});
      });
}

void LibraryController::removeFolder(const std::string& folder) {
  if (!index_) return;
  // A scan of the folder would put its rows back.
  stopIndexing();
  services_.tasks->run<Unit>(
      this,
      [index = index_, folder](TaskControl&) {
        if (Status removed = index->removeFolder(folder); !removed) throw std::runtime_error(removed.error());
        return Unit{};
      },
      [this](const TaskResult<Unit>& result) {
        if (!result.ok()) {
          say(result.error, ToastTone::Warning);
          return;
        }
        say("ライブラリからフォルダを外しました（ファイルは削除していません）。", ToastTone::Success);
        // The removed folder's images leave the rows through this search. The refresh then updates
        // the folder list and the counts and takes the folder off the watcher.
        search();
        refreshFolders(false);
      });
}

void LibraryController::addSavedImages(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  if (!index_) {
    // Kept only while the index is still opening. Once opening has failed there will be no index
    // to put them in, so they are let go.
    if (state_.opening) savedBeforeOpen_.insert(savedBeforeOpen_.end(), paths.begin(), paths.end());
    return;
  }
  services_.tasks->run<bool>(
      this,
      [index = index_, paths](TaskControl&) {
        auto known = index->folders();
        std::vector<std::string> folders = known ? known.value() : std::vector<std::string>{};
        std::vector<LibraryImage> images;
        for (const std::string& path : paths) {
          if (!isLibraryImageName(path)) continue;
          // The longest matching folder is used, so an image in a nested library folder is
          // recorded under that one and not under the outer folder.
          std::string folder = folderHolding(path, folders);
          if (folder.empty()) {
            // Saved outside every library folder: its folder becomes one,
            // since the library holds what the program makes.
            folder = parentFolder(path);
            if (folder.empty() || !index->addFolder(folder)) continue;
            // Lets the next image find it: for "/out/a.png" and "/out/b.png" the first adds "/out"
            // and the second is already held by it.
            folders.push_back(folder);
          }
          images.push_back(readLibraryImage(io::pathFromUtf8(path), folder));
        }
        // False means nothing was stored, and the result part then skips the search and the
        // refresh.
        if (images.empty()) return false;
        if (Status put = index->put(images); !put) throw std::runtime_error(put.error());
        return true;
      },
      [this](const TaskResult<bool>& result) {
        if (!result.ok() || !*result.value) return;
        search();
        refreshFolders(false);
      });
}

// Shared entry check of the image actions. The detail is also empty while it is still being read,
// so the message can appear for a selected row. The pointer leads into state_.detail and holds
// only until that is reset or replaced, so a task needs a copy.
const LibraryImage* LibraryController::selectedDetail() {
  if (!state_.detail) {
    say("画像を選んでください。", ToastTone::Warning);
    return nullptr;
  }
  return &*state_.detail;
}

void LibraryController::applyPrompts() {
  const LibraryImage* image = selectedDetail();
  if (!image) return;
  // One of the two prompts is enough. The other is then passed on as empty text.
  if (image->positive.empty() && image->negative.empty()) {
    say("この画像には反映できるPromptがありません。", ToastTone::Warning);
    return;
  }
  if (hooks_.applyPrompts) hooks_.applyPrompts(image->positive, image->negative);
  say("ライブラリの画像からPromptを反映しました。", ToastTone::Success);
}

void LibraryController::restoreSettings() {
  const LibraryImage* image = selectedDetail();
  if (!image || !hooks_.restoreSettings) return;
  // The index keeps the picture's own size; the size it was generated at is
  // read from its metadata again.
  using Size = std::optional<std::pair<int, int>>;
  services_.tasks->run<Size>(
      this,
      [path = image->path](TaskControl&) -> Size {
        const ExtractedSettings settings = readImageMetadata(io::pathFromUtf8(path)).extractedSettings;
        // Accepts finite numbers from 1 to 100000 and cuts off decimals: 832 stays, 512.7 becomes
        // 512, 0 is refused. The range is checked before the cast, as converting a double too
        // large for an int is undefined.
        const auto side = [](const SettingNumber& value) -> std::optional<int> {
          const auto number = value ? jsonFiniteNumber(*value) : std::nullopt;
          if (!number || *number < 1 || *number > 100000) return std::nullopt;
          return static_cast<int>(*number);
        };
        const auto width = side(settings.width);
        const auto height = side(settings.height);
        // A single usable side is worth nothing, since pairing it with the current other side
        // would make a size the image never had.
        if (!width || !height) return std::nullopt;
        return std::pair(*width, *height);
      },
      [this, image = *image](const TaskResult<Size>& result) {
        // Settings and mode are asked for when the metadata has been read, so edits made meanwhile
        // count. If that read fails, the restore still goes ahead with the current size. The image
        // is the copy taken at the click, even if another row is selected by now.
        const WorkflowSettings current = hooks_.currentSettings ? hooks_.currentSettings() : WorkflowSettings{};
        const Size size = result.ok() ? *result.value : std::nullopt;
        hooks_.restoreSettings(libraryRestoreRecord(image, current, hooks_.currentMode ? hooks_.currentMode() : "", size));
      });
}

void LibraryController::generateFromImage() {
  const LibraryImage* image = selectedDetail();
  if (image && hooks_.generateFromImage) hooks_.generateFromImage(*image);
}

void LibraryController::openInExtraction() {
  const LibraryImage* image = selectedDetail();
  if (image && hooks_.openInExtraction) hooks_.openInExtraction(*image);
}

void LibraryController::copyPrompt() {
  const LibraryImage* image = selectedDetail();
  if (!image) return;
  if (image->positive.empty()) {
    say("この画像にはコピーできるPromptがありません。", ToastTone::Warning);
    return;
  }
  // A missing hook and a copy that reports failure both end in the failure message.
  if (hooks_.copyText && hooks_.copyText(image->positive)) {
    say("Promptをコピーしました。", ToastTone::Success);
  } else {
    say("Promptをコピーできませんでした。", ToastTone::Danger);
  }
}

void LibraryController::reveal() {
  const LibraryImage* image = selectedDetail();
  // Opens the folder that holds the image. A path without a folder part is handed over as it is.
  if (image && hooks_.reveal) hooks_.reveal(parentFolder(image->path).empty() ? image->path : parentFolder(image->path));
}

// With library folders A and B and watches on B and C, C is taken off, A is put on and B is not
// touched.
void LibraryController::watch() {
  if (!services_.watchFolders) return;
  // Only what changed: a watch taken off and put back would lose a change
  // that arrived in between.
  QStringList wanted;
  for (const std::string& folder : state_.folders) wanted.push_back(text::toQString(folder));
  const QStringList watched = watcher_.directories();
  QStringList gone;
  for (const QString& folder : watched) {
    if (!wanted.contains(folder)) gone.push_back(folder);
  }
  QStringList added;
  for (const QString& folder : wanted) {
    if (!watched.contains(folder)) added.push_back(folder);
  }
  if (!gone.isEmpty()) watcher_.removePaths(gone);
  if (!added.isEmpty()) (void)watcher_.addPaths(added);
}

// Copying many files into a folder can signal it many times, so each folder is noted once. Every
// signal restarts the timer: with a delay of 500 ms, changes at 0 and 300 ms lead to one scan at
// about 800 ms.
void LibraryController::folderChanged(const QString& folder) {
  const std::string changed = text::fromQString(folder);
  if (std::find(changedFolders_.begin(), changedFolders_.end(), changed) == changedFolders_.end()) {
    changedFolders_.push_back(changed);
  }
  watchDelay_.start();
}

}  // namespace varnook::frontend
