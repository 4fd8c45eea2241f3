#pragma once

// Where an image enters the application: a drop on the window, a drop on the
// image panel's drop zone, the file picker or a paste. Every road ends in one
// LoadedImage, read and decoded on the task runner so that even a huge file
// never holds up the window. The intake also keeps the small drag-and-drop
// diagnostic state the image panel shows, because file drops are easy to lose.

#include <QObject>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/services/clock.h"
#include "frontend/services/dialogs.h"
#include "frontend/services/task_runner.h"

namespace varnook::frontend {

// The decoded preview; the widgets define it (this side has no pictures).
struct ImagePreview;

struct LoadedImage {
  std::string name;       // the file name
  std::string mediaType;  // "image/png", "image/jpeg" or "image/webp"
  std::int64_t sizeBytes = 0;
  std::int64_t modifiedMs = 0;  // the file's modification time, ms since the epoch
  std::string path;             // the file the analysis reads
  // The file-manager path of a dropped or picked file; the generation-record
  // lookup matches it. Empty for a pasted picture.
  std::string sourcePath;
  int width = 0;  // the natural pixel size
  int height = 0;
  std::shared_ptr<const ImagePreview> preview;
};

// Accepted by name ending (".png", ".jpg", ".jpeg", ".webp", any case).
bool isAcceptedImageName(std::string_view name);
// Accepted by media type or by name ending.
bool isAcceptedImageFile(std::string_view name, std::string_view mediaType);
// The media type a name's ending stands for; empty for other endings.
std::string imageMediaTypeForName(std::string_view name);
// The picker's filter, in the form QFileDialog takes.
const char* imagePickerFilter();
// "512.0 KB" below 1 MiB, else "2.35 MB".
std::string imageWeightText(std::int64_t bytes);

// One drag event as the diagnostics record it: "enter", "over", "leave" or
// "drop" (a kind that names none of them counts as a drop when there are paths).
std::string normalizeDropKind(std::string_view kind, bool hasPaths);

struct DragDropDiagnostics {
  std::string nativeListener = "pending";
  std::string dropZone = "pending";
  std::string initialized = "mounting";
  std::string lastNativeEvent = "none";
  std::string lastDropZoneEvent = "none";
  std::string lastFiles = "none";
  std::string lastRead = "none";
  std::vector<std::string> eventLog{"listener initializing"};  // newest first, at most 12
};

// A file offered by a drop on the drop zone or by a paste.
struct OfferedFile {
  std::string name;
  std::string mediaType;
  std::int64_t sizeBytes = 0;
  std::int64_t modifiedMs = 0;
  std::string path;  // empty when the file exists only as bytes
};

struct ImageLoadOutcome {
  std::optional<LoadedImage> image;
  std::string error;
  bool readFailed = false;  // the file could not be read (else: it did not decode)
};

// Reads a file's pixel size and decodes its preview. Blocking: runs as a task.
using ImageLoader = std::function<ImageLoadOutcome(const std::string& path)>;
// A picture without a file (pasted), written to `path` as PNG. Blocking.
using PictureWriter = std::function<bool(const std::string& path)>;

struct ImageIntakeServices {
  std::shared_ptr<Clock> clock;
  std::shared_ptr<TaskRunner> tasks;
  std::shared_ptr<Dialogs> dialogs;
};

class ImageIntake : public QObject {
  Q_OBJECT

 public:
  explicit ImageIntake(ImageIntakeServices services, QObject* parent = nullptr);
  // Removes the file of the last pasted picture.
  ~ImageIntake() override;

  const DragDropDiagnostics& diagnostics() const { return diagnostics_; }
  bool dragging() const { return dragging_; }
  bool loading() const { return load_.valid(); }
  // The current image (the one the extraction works on), or none.
  const std::optional<LoadedImage>& current() const { return current_; }
  // "削除": the current image goes (announced with imageRemoved).
  void removeCurrent();
  // Forgets the current image without a word (a reload).
  void forgetCurrent() { current_.reset(); }

  // The decoder the window brings; without one no image can be loaded.
  void setLoader(ImageLoader loader) { loader_ = std::move(loader); }

  // The window watches drops on all of it; the drop zone on itself.
  void windowListenerReady(bool ok);
  void dropZoneListenerReady();

  // A drag event on the window ("window" channel) with its file paths.
  void nativeEvent(const std::string& channel, const std::string& kind, const std::vector<std::string>& paths);
  // Drag events on the drop zone; a drop there hands over its files.
  void dropZoneEvent(const std::string& kind);
  void dropZoneDrop(const std::vector<OfferedFile>& files);

  // "選択", "ファイルを選択", "画像を変更" and Enter or Space on the drop zone.
  void pickFile();
  // Ctrl+V: image file URLs, a path to an image file, or else a picture
  // (`picture` writes it to a file; empty when there is none).
  void paste(const std::vector<std::string>& paths, const std::string& text, PictureWriter picture,
             const std::string& pictureSize = {});

  // The common end of every road: `file` is read and decoded as a task.
  void acceptImageFile(const OfferedFile& file, const std::string& sourcePath);
  // A file named by its path (a record's source picture, an output or a
  // library image). When it cannot be read and `askWhenMissing` is set, the
  // picker asks for it ("元画像が見つかりません…"); cancelled, a warning says
  // it is missing.
  void openPath(const std::string& path, bool askWhenMissing = false);

 signals:
  void imageAccepted(const varnook::frontend::LoadedImage& image);
  void imageRemoved();
  void logLine(const std::string& line);
  void toast(const std::string& message, int tone);
  void stateChanged();

 private:
  std::optional<LoadedImage> current_;
  void load(const OfferedFile& file, const std::string& sourcePath, bool askWhenMissing);
  void askForMissing(const std::string& path);
  void log(const std::string& message);
  bool isDuplicate(const std::string& key);
  void setDragging(bool dragging);
  // The first image among `paths`, with the several-files notice; false when there is none.
  void takePaths(const std::vector<std::string>& paths, const char* rejectedReason, bool guard);
  void loadPicture(PictureWriter picture, const std::string& pictureSize);
  // The file of the picture pasted last becomes `path`; the one before is removed.
  void replacePastedFile(std::string path);
  std::int64_t nowMs() const;

  ImageIntakeServices services_;
  ImageLoader loader_;
  DragDropDiagnostics diagnostics_;
  bool dragging_ = false;
  std::string lastDropKey_;
  std::int64_t lastDropMs_ = 0;
  std::int64_t lastWindowOverMs_ = -1000000;
  std::int64_t lastDropZoneOverMs_ = -1000000;
  TaskHandle load_;
  int loadToken_ = 0;
  std::string pastedFile_;  // written for the picture pasted last; ours to remove
};

}  // namespace varnook::frontend
