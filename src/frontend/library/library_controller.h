#pragma once

// The library view's state and actions, without widgets: the query and its
// error, the matching images as rows for a list model, the selected image
// and its detail, two images side by side, the library folders, indexing
// with its progress and Stop, and the most used checkpoints and LoRAs.
// The index is opened, searched and filled on the task runner; what comes
// back arrives here on the UI thread and is announced with the signals below.
// Images the program saves and files copied into a library folder are
// indexed as they appear.

#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frontend/common/notices.h"
#include "frontend/generation/history/generation_record.h"
#include "frontend/generation/workflow_settings.h"
#include "frontend/library/library_index.h"
#include "frontend/library/library_scan.h"
#include "frontend/services/task_runner.h"

namespace varnook::frontend {

// The most rows one search shows.
inline constexpr std::size_t kLibraryResultLimit = 100000;

// What the grid needs of an image; the prompts and settings of the selected
// one come as its detail, so 100,000 rows stay small.
struct LibraryRow {
  std::string path;
  std::string name;
  std::int64_t size = 0;
  std::int64_t modifiedMs = 0;
  int width = 0;
  int height = 0;
  std::string checkpoint;
  bool operator==(const LibraryRow&) const = default;
};

LibraryRow libraryRowOf(const LibraryImage& image);

// How many rows `next` has in front of all of `previous` (in order), or -1
// when it is not `previous` with rows added in front.
int libraryRowsPrepended(const std::vector<LibraryRow>& previous, const std::vector<LibraryRow>& next);

struct LibraryIndexing {
  bool running = false;
  bool stopping = false;
  LibraryScanProgress progress;
  std::string summary;  // how the last indexing ended, for the view
};

struct LibraryState {
  bool opening = true;
  std::string openError;  // the index could not be opened
  std::string queryText;
  std::string queryError;  // why the query text cannot be read; empty when it can
  std::string searchError;
  bool searching = false;
  std::vector<LibraryRow> rows;
  bool limited = false;  // more images match than rows are shown
  int selected = -1;
  std::optional<LibraryImage> detail;  // of the selected row, once read
  std::optional<std::pair<LibraryImage, LibraryImage>> comparison;
  std::vector<std::string> folders;
  std::int64_t totalImages = 0;
  std::vector<LibraryCount> topCheckpoints;
  std::vector<LibraryCount> topLoras;
  LibraryIndexing indexing;
};

// What the view's actions reach outside the library; set once where the
// window is put together.
struct LibraryHooks {
  std::function<void(const std::string& positive, const std::string& negative)> applyPrompts;
  // The restore card's settings restore, given a record made from the image.
  std::function<void(const GenerationRecord& record)> restoreSettings;
  // The settings the restore starts from (for what the image does not say).
  std::function<WorkflowSettings()> currentSettings;
  std::function<std::string()> currentMode;  // the generation mode's id, kept by a restore
  std::function<void(const LibraryImage& image)> openInExtraction;
  // "この画像から生成": the image into the image panel, its prompts into the
  // prompt fields, img2img chosen.
  std::function<void(const LibraryImage& image)> generateFromImage;
  std::function<void(const std::string& path)> reveal;
  std::function<bool(const std::string& text)> copyText;
  std::function<void(const std::string& message, ToastTone tone)> toast;
  std::function<std::optional<std::string>()> chooseFolder;
  // The folders a new library starts with (the output folder, ComfyUI's output).
  std::function<std::vector<std::string>()> defaultFolders;
};

struct LibraryServices {
  std::shared_ptr<TaskRunner> tasks;
  std::filesystem::path indexFile;  // empty: the library is off (no data folder)
  unsigned scanThreads = 0;         // 0: one per core
  bool watchFolders = true;
  int watchDelayMs = 500;  // changes in a folder are taken together this long
};

// A generation record carrying the image's prompts and settings; what the
// image does not say keeps the value of `current`. `generatedSize` is the
// size its metadata names (the picture itself may be upscaled or cropped).
GenerationRecord libraryRestoreRecord(const LibraryImage& image, const WorkflowSettings& current,
                                      const std::string& mode,
                                      std::optional<std::pair<int, int>> generatedSize = std::nullopt);

// The Japanese line for how an indexing ended.
std::string libraryIndexingSummary(const LibraryScanOutcome& outcome);

class LibraryController : public QObject {
  Q_OBJECT

 public:
  LibraryController(LibraryServices services, LibraryHooks hooks, QObject* parent = nullptr);
  ~LibraryController() override;

  const LibraryState& state() const { return state_; }
  void setHooks(LibraryHooks hooks) { hooks_ = std::move(hooks); }

  // Opens the index (a task), then lists the folders, searches and indexes.
  // Later calls do nothing.
  void start();
  // The view is shown: a cheap incremental re-check of every folder.
  void viewShown();

  // Reads the text at once (the error shows while typing); the search runs as a task.
  void setQuery(const std::string& text);
  void select(int row);
  // The two rows side by side (their details are read as a task); -1 closes.
  void compare(int first, int second);
  void closeComparison();

  void indexAll();
  void stopIndexing();
  void addFolder();
  void addFolderPath(const std::string& folder);
  void removeFolder(const std::string& folder);

  // Images this program has just saved: indexed at once, shown if they match
  // (kept until the index is open when it is not yet).
  void addSavedImages(const std::vector<std::string>& paths);

  // The selected image's actions.
  void applyPrompts();
  void restoreSettings();
  void openInExtraction();
  void generateFromImage();
  void copyPrompt();
  void reveal();

 signals:
  // Anything but the rows changed.
  void stateChanged();
  // The rows are about to be replaced. `prepended` > 0: the new rows are the
  // old ones with that many in front (an image just saved or copied in), so
  // a list keeps its place; otherwise -1 (the list starts again).
  void rowsAboutToChange(int prepended);
  // The rows were replaced.
  void rowsChanged();

 private:
  void say(const std::string& message, ToastTone tone);
  void search();
  void refreshFolders(bool thenIndex);
  void scan(std::vector<std::string> folders);
  void scanFinished(const TaskResult<LibraryScanOutcome>& result);
  void watch();
  void folderChanged(const QString& folder);
  const LibraryImage* selectedDetail();

  LibraryServices services_;
  LibraryHooks hooks_;
  LibraryState state_;
  bool started_ = false;
  std::shared_ptr<LibraryIndex> index_;
  std::optional<LibraryQuery> query_;
  int searchToken_ = 0;
  // The newest search, seen by the workers: one typed over is not run.
  std::shared_ptr<std::atomic<int>> latestSearch_ = std::make_shared<std::atomic<int>>(0);
  int detailToken_ = 0;
  TaskHandle scan_;
  // Folders to look at again once the running scan ends (empty list: all).
  std::optional<std::vector<std::string>> pendingScan_;
  QFileSystemWatcher watcher_;
  QTimer watchDelay_;
  std::vector<std::string> changedFolders_;
  std::vector<std::string> savedBeforeOpen_;
};

}  // namespace varnook::frontend
