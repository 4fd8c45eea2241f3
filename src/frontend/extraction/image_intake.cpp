/*
 * Takes image files from window drops, drop-zone drops, the picker and the clipboard, filters them
 * by type and turns one into the current image. Window drops and pasted paths pass through
 * takePaths; all roads meet in load, which runs the supplied loader as a task and reports through
 * signals. A pasted picture first needs a task of its own that writes it to a temporary PNG. A
 * running token ties each result to the newest request. setLoader has to come before the first
 * load, which otherwise ends with an error notice.
 */
#include "frontend/extraction/image_intake.h"

#include <QDir>
#include <QTemporaryFile>
#include <QUrl>
#include <algorithm>
#include <cstdio>

#include "base/calendar_time.h"
#include "base/text/data_url.h"
#include "base/text/path_text.h"
#include "base/text/unicode_text.h"
#include "frontend/common/notices.h"

namespace varnook::frontend {
namespace {

// Milliseconds within which isDuplicate treats a drop with the same key as a repeat.
constexpr std::int64_t kDuplicateDropWindowMs = 700;
// Shared by the window and the drop zone, though each keeps its own time of the last logged
// drag-over.
constexpr std::int64_t kDragOverLogIntervalMs = 800;
constexpr std::size_t kEventLogLines = 12;
// Counted in code points, not bytes, so a cut never falls inside a multi-byte character.
constexpr std::size_t kLoggedPathLength = 120;
constexpr const char* kFormatWarning = "対応形式は png / jpg / jpeg / webp です。";
constexpr const char* kSeveralFiles = "複数ファイル中1枚目を読み込みます: ";

// Changes A to Z and leaves other bytes alone, so UTF-8 text passes through intact whatever the
// locale.
std::string lowerAscii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return out;
}

std::string fileNameOf(const std::string& path) { return std::string(text::lastPathSegment(path)); }

// Paths as the log shows them: long ones cut so a line stays readable.
std::string loggedPaths(const std::vector<std::string>& paths) {
  if (paths.empty()) return "none";
  std::string out;
  for (const std::string& p : paths) {
    if (!out.empty()) out += ", ";
    out += text::codePointCount(p) > kLoggedPathLength ? text::firstCodePoints(p, kLoggedPathLength) + "..." : p;
  }
  return out;
}

// Size and modification time stay 0 here; load works from the path, name and media type. The media
// type is empty for an ending that is not accepted, which is how load comes to reject the file.
OfferedFile offeredFromPath(const std::string& path) {
  OfferedFile file;
  file.path = path;
  file.name = fileNameOf(path);
  file.mediaType = imageMediaTypeForName(file.name);
  return file;
}

}  // namespace

bool isAcceptedImageName(std::string_view name) { return !imageMediaTypeForName(name).empty(); }

// Either test is enough: a file named "photo" offered as image/png passes, and so does "photo.png"
// offered with no type.
bool isAcceptedImageFile(std::string_view name, std::string_view mediaType) {
  const std::string type = lowerAscii(mediaType);
  return type == "image/png" || type == "image/jpeg" || type == "image/webp" || isAcceptedImageName(name);
}

std::string imageMediaTypeForName(std::string_view name) { return std::string(text::imageMimeTypeForName(name)); }

// File name patterns can be case-sensitive on some platforms, so the capital forms are listed too.
// Keep the endings in step with the ones imageMediaTypeForName knows.
const char* imagePickerFilter() { return "画像 (*.png *.jpg *.jpeg *.webp *.PNG *.JPG *.JPEG *.WEBP)"; }

// The unit is chosen before rounding: 1536 gives "1.5 KB", 1048576 gives "1.00 MB", and 1048575,
// one byte below the limit, still reads "1024.0 KB".
std::string imageWeightText(std::int64_t bytes) {
  char buffer[64];
  if (bytes < 1024 * 1024) {
    std::snprintf(buffer, sizeof buffer, "%.1f KB", static_cast<double>(bytes) / 1024.0);
  } else {
    std::snprintf(buffer, sizeof buffer, "%.2f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  }
  return buffer;
}

// Words are tried in the listed order and may sit anywhere in the kind, so "DragEnter" becomes
// "enter". Without a match, paths make it "drop"; otherwise the lowercased kind is kept, or
// "unknown" when it is empty.
std::string normalizeDropKind(std::string_view kind, bool hasPaths) {
  const std::string lower = lowerAscii(kind);
  for (const char* word : {"enter", "over", "leave", "drop"}) {
    if (lower.find(word) != std::string::npos) return word;
  }
  if (hasPaths) return "drop";
  return lower.empty() ? std::string("unknown") : lower;
}

ImageIntake::ImageIntake(ImageIntakeServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {}

ImageIntake::~ImageIntake() {
  // One small file at shutdown; the task runner may already be gone.
  if (!pastedFile_.empty()) QFile::remove(text::toQString(pastedFile_));
}

// The new path is stored before the old file's removal is queued, and the task holds its own copy
// of the old path, so it never reads the member. The first pasted picture has no predecessor and
// queues nothing.
void ImageIntake::replacePastedFile(std::string path) {
  std::string previous = std::exchange(pastedFile_, std::move(path));
  if (previous.empty()) return;
  services_.tasks->run<bool>(this, [previous](TaskControl&) { return QFile::remove(text::toQString(previous)); });
}

std::int64_t ImageIntake::nowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(services_.clock->now().time_since_epoch()).count();
}

// Puts a stamped line at the front, drops the oldest beyond the limit and emits stateChanged, so
// callers that log need no extra signal for changes made before the call.
void ImageIntake::log(const std::string& message) {
  const std::tm t = localCalendar(std::chrono::system_clock::to_time_t(services_.clock->now()));
  char stamp[16];
  std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
  auto& lines = diagnostics_.eventLog;
  // The placeholder from the initial state gives way to the first real entry.
  if (lines.size() == 1 && lines.front() == "listener initializing") lines.clear();
  lines.insert(lines.begin(), std::string(stamp) + " " + message);
  if (lines.size() > kEventLogLines) lines.resize(kEventLogLines);
  emit logLine("[DragDrop] " + message);
  emit stateChanged();
}

// A repeat does not renew the recorded time. With a drop at 1000 ms, the same key at 1500 is
// ignored, while at 1700 the difference is 700, no longer below the window, and it is accepted.
// Another key replaces the recorded one at once.
bool ImageIntake::isDuplicate(const std::string& key) {
  const std::int64_t now = nowMs();
  if (key == lastDropKey_ && now - lastDropMs_ < kDuplicateDropWindowMs) {
    log("duplicate drop ignored: " + key);
    return true;
  }
  lastDropKey_ = key;
  lastDropMs_ = now;
  return false;
}

// Drag-over calls this again and again, so an unchanged value must not cause a redraw.
void ImageIntake::setDragging(bool dragging) {
  if (dragging_ == dragging) return;
  dragging_ = dragging;
  emit stateChanged();
}

void ImageIntake::windowListenerReady(bool ok) {
  if (ok) {
    diagnostics_.nativeListener = "registered";
    diagnostics_.initialized = "native window listener initialized";
    log("native window listener initialized");
  } else {
    diagnostics_.nativeListener = "failed";
    diagnostics_.initialized = "native listener failed";
    log("native listener failed");
    emit toast("ファイルドロップの監視を開始できませんでした。「選択」から画像を読み込んでください。",
               static_cast<int>(ToastTone::Warning));
  }
}

void ImageIntake::dropZoneListenerReady() {
  diagnostics_.dropZone = "registered";
  // Replaces just the initial text, so the window listener's outcome stays visible whichever of
  // the two listeners reports first.
  if (diagnostics_.initialized == "mounting") diagnostics_.initialized = "drop zone initialized";
  log("drop zone listener initialized");
}

// Records the event for the diagnostics, updates the drag state and, for a drop, hands the paths
// to takePaths. The comparisons with the old diagnostics must come before the assignments, or a
// change would go unnoticed.
void ImageIntake::nativeEvent(const std::string& channel, const std::string& kind,
                              const std::vector<std::string>& paths) {
  const std::string normalized = normalizeDropKind(kind, !paths.empty());
  // Drag-over comes with every movement of the pointer: the panel redraws
  // only when something it shows has changed.
  bool changed = diagnostics_.lastNativeEvent != normalized;
  diagnostics_.lastNativeEvent = normalized;
  if (!paths.empty() && diagnostics_.lastFiles != fileNameOf(paths.front())) {
    diagnostics_.lastFiles = fileNameOf(paths.front());
    changed = true;
  }
  // Drag-over repeats with every movement of the pointer: log it now and then.
  const bool quietOver = normalized == "over" && nowMs() - lastWindowOverMs_ < kDragOverLogIntervalMs;
  // The time moves on only when a line is logged. Moving it on quiet events as well would silence
  // the log for as long as the pointer keeps moving: after a line at 0 ms, an event at 500 is
  // quiet and one at 800 is logged.
  if (normalized == "over" && !quietOver) lastWindowOverMs_ = nowMs();
  if (!quietOver) log("native " + channel + " event: " + normalized);
  if (normalized == "enter" || normalized == "over") {
    setDragging(true);
  } else if (normalized == "leave") {
    setDragging(false);
  } else if (normalized == "drop") {
    setDragging(false);
    log("received path: " + loggedPaths(paths));
    // Guarded, so a second report of the same drop does not start a second load.
    takePaths(paths, "no supported image path in native drop", true);
  }
  if (changed) emit stateChanged();
}

// Takes the first path with an accepted ending: from a.txt, b.png and c.jpg it loads b.png, and
// the several-files notice names that file. An empty list counts as a rejection.
void ImageIntake::takePaths(const std::vector<std::string>& paths, const char* rejectedReason, bool guard) {
  const auto taken = std::find_if(paths.begin(), paths.end(),
                                  [](const std::string& p) { return isAcceptedImageName(fileNameOf(p)); });
  if (taken == paths.end()) {
    log(std::string("rejected reason: ") + rejectedReason);
    diagnostics_.lastRead = "rejected";
    emit toast(kFormatWarning, static_cast<int>(ToastTone::Warning));
    emit stateChanged();
    return;
  }
  if (paths.size() > 1) emit toast(kSeveralFiles + fileNameOf(*taken), static_cast<int>(ToastTone::Warning));
  // The prefix keeps these keys apart from the "html:" keys of the drop zone. Paste passes no
  // guard, so pasting the same path twice in a row loads it twice.
  if (guard && isDuplicate("native:" + *taken)) return;
  acceptImageFile(offeredFromPath(*taken), *taken);
}

// Handles the hovering part of a drag; the drop itself arrives through dropZoneDrop. An unlisted
// kind is recorded and has no other effect.
void ImageIntake::dropZoneEvent(const std::string& kind) {
  const bool changed = diagnostics_.lastDropZoneEvent != kind;
  diagnostics_.lastDropZoneEvent = kind;
  if (kind == "dragover") {
    if (nowMs() - lastDropZoneOverMs_ >= kDragOverLogIntervalMs) {
      lastDropZoneOverMs_ = nowMs();
      log("dropzone drag over");
    }
    setDragging(true);
  } else if (kind == "dragenter") {
    log("dropzone drag enter");
    setDragging(true);
  } else if (kind == "dragleave") {
    log("dropzone drag leave");
    setDragging(false);
  }
  if (changed) emit stateChanged();
}

// Works like takePaths, but on offered files, whose media type can qualify them even when the name
// has no known ending.
void ImageIntake::dropZoneDrop(const std::vector<OfferedFile>& files) {
  setDragging(false);
  diagnostics_.lastDropZoneEvent = "drop";
  log("dropzone drop received");
  std::string names;
  for (const OfferedFile& f : files) names += (names.empty() ? "" : ", ") + (f.name.empty() ? "unknown" : f.name);
  log("received file name: " + (names.empty() ? std::string("none") : names));
  if (!files.empty()) diagnostics_.lastFiles = files.front().name.empty() ? "unknown" : files.front().name;
  const auto taken = std::find_if(files.begin(), files.end(),
                                  [](const OfferedFile& f) { return isAcceptedImageFile(f.name, f.mediaType); });
  if (taken == files.end()) {
    log("rejected reason: no supported image file in drop");
    diagnostics_.lastRead = "rejected";
    emit toast(kFormatWarning, static_cast<int>(ToastTone::Warning));
    emit stateChanged();
    return;
  }
  if (files.size() > 1) emit toast(kSeveralFiles + taken->name, static_cast<int>(ToastTone::Warning));
  // An offered file may have no path, so name, size and modification time identify it together.
  // Two different files called image.png get different keys if their size or time differs.
  const std::string key =
      "html:" + taken->name + ":" + std::to_string(taken->sizeBytes) + ":" + std::to_string(taken->modifiedMs);
  if (isDuplicate(key)) return;
  acceptImageFile(*taken, taken->path);
}

void ImageIntake::pickFile() {
  if (!services_.dialogs) return;
  const std::optional<std::string> chosen = services_.dialogs->chooseOpenFile("画像を選択", imagePickerFilter());
  // A cancelled dialog changes nothing and shows no notice.
  if (!chosen || chosen->empty()) return;
  // The picker offers only images, but a typed name can be anything.
  acceptImageFile(offeredFromPath(*chosen), *chosen);
}

// Tries file paths first, then text that names an image file, then the picture. File paths end the
// search even when none is accepted, whereas text that is not an image path falls through to the
// picture.
void ImageIntake::paste(const std::vector<std::string>& paths, const std::string& text, PictureWriter picture,
                        const std::string& pictureSize) {
  if (!paths.empty()) {
    log("pasted path: " + loggedPaths(paths));
    takePaths(paths, "no supported image path in paste", false);
    return;
  }
  QString typed = text::toQString(text).trimmed();
  // Strips the quotes around a copied path; the length check keeps a lone quote mark from counting
  // as both ends.
  if (typed.size() >= 2 && typed.startsWith('"') && typed.endsWith('"')) typed = typed.mid(1, typed.size() - 2);
  if (typed.startsWith("file:")) typed = QUrl(typed).toLocalFile();
  // Text over several lines is not taken for a path, even if it ends in ".png".
  if (!typed.isEmpty() && !typed.contains('\n') && isAcceptedImageName(text::fromQString(typed))) {
    const std::string path = text::fromQString(QDir::fromNativeSeparators(typed));
    log("pasted path: " + loggedPaths({path}));
    takePaths({path}, "no supported image path in paste", false);
    return;
  }
  if (picture) {
    loadPicture(std::move(picture), pictureSize);
    return;
  }
  emit toast("クリップボードに画像がありません。", static_cast<int>(ToastTone::Warning));
}

void ImageIntake::loadPicture(PictureWriter picture, const std::string& pictureSize) {
  // A pasted picture has no file: it is written to one (on the task runner)
  // so that it is analysed and reloaded like any other image.
  log("pasted picture: " + (pictureSize.empty() ? std::string("unknown size") : pictureSize));
  // A readable name for the panel and the log; the temporary file has a random one.
  const std::string name = "pasted-image-" + std::to_string(nowMs()) + ".png";
  services_.tasks->run<std::string>(
      this,
      [picture = std::move(picture)](TaskControl&) {
        // A name nobody can guess, created by us alone (readable by us alone),
        // so nothing else can plant a file or a link where the picture goes.
        QTemporaryFile file(QDir(QDir::tempPath()).filePath("varnook-pasted-XXXXXX.png"));
        // Otherwise the file would vanish when this object is destroyed at the end of the task,
        // before the loader could read it.
        file.setAutoRemove(false);
        if (!file.open()) return std::string();
        const std::string path = text::fromQString(file.fileName());
        // Closed first because the writer opens the file again by its path.
        file.close();
        // An empty string reports failure to the callback; a file left by a failed write is
        // removed here because nobody else would know of it.
        if (picture(path)) return path;
        QFile::remove(file.fileName());
        return std::string();
      },
      [this, name](const TaskResult<std::string>& result) {
        if (!result.ok() || result.value->empty()) {
          log("loaded failed: pasted picture could not be written");
          emit toast("貼り付けた画像を読み込めませんでした。", static_cast<int>(ToastTone::Danger));
          return;
        }
        // Done only after a successful write, so a failed paste leaves the previous picture's file
        // in place.
        replacePastedFile(*result.value);
        OfferedFile file = offeredFromPath(*result.value);
        file.name = name;
        // The empty source path marks an image that has no place in the file manager.
        acceptImageFile(file, {});
      });
}

void ImageIntake::acceptImageFile(const OfferedFile& file, const std::string& sourcePath) {
  load(file, sourcePath, false);
}

void ImageIntake::openPath(const std::string& path, bool askWhenMissing) {
  if (path.empty()) return;
  load(offeredFromPath(path), path, askWhenMissing);
}

// The replacement goes through acceptImageFile, which does not ask again, so a second unreadable
// file ends in an error notice instead of another dialog.
void ImageIntake::askForMissing(const std::string& path) {
  const std::string name = fileNameOf(path);
  log("source image missing: " + path);
  const std::optional<std::string> chosen =
      services_.dialogs ? services_.dialogs->chooseOpenFile("元画像が見つかりません。選び直してください: " + name,
                                                            imagePickerFilter())
                        : std::nullopt;
  if (!chosen || chosen->empty()) {
    emit toast("元画像が見つかりません: " + path, static_cast<int>(ToastTone::Warning));
    return;
  }
  acceptImageFile(offeredFromPath(*chosen), *chosen);
}

// Checks the type and the loader before touching a running read, so a rejected file does not
// interrupt it. The outcome arrives later in the callback; when this returns, the current image is
// still the old one.
void ImageIntake::load(const OfferedFile& file, const std::string& sourcePath, bool askWhenMissing) {
  if (file.path.empty() && file.name.empty()) return;
  if (!isAcceptedImageFile(file.name, file.mediaType)) {
    log("rejected reason: unsupported file " + (file.name.empty() ? std::string("unknown") : file.name));
    diagnostics_.lastRead = "rejected";
    emit toast(kFormatWarning, static_cast<int>(ToastTone::Warning));
    emit stateChanged();
    return;
  }
  if (!loader_) {
    log("loaded failed: no image decoder");
    emit toast("画像の読み込みに失敗しました。", static_cast<int>(ToastTone::Danger));
    return;
  }
  log("loading image: " + file.name);
  diagnostics_.lastRead = "reading";
  // A newer image replaces one still being read.
  if (load_.valid()) load_.stop();
  // Stopping alone is not enough, since a read may already have finished with its result on the
  // way. If request 1 reports after request 2 has begun, its token 1 no longer equals loadToken_ 2
  // and the result is dropped.
  const int token = ++loadToken_;
  const std::string path = file.path;
  // The task gets copies of the path and the loader, so a later setLoader does not affect a read
  // under way.
  load_ = services_.tasks->run<ImageLoadOutcome>(
      this, [path, loader = loader_](TaskControl&) { return loader(path); },
      [this, token, file, sourcePath, askWhenMissing](const TaskResult<ImageLoadOutcome>& result) {
        if (token != loadToken_) return;
        // Clearing the handle makes loading() false before any signal below is emitted.
        load_ = TaskHandle();
        if (result.stopped) {
          emit stateChanged();
          return;
        }
        if (!result.ok() || !result.value->image) {
          const bool readFailed = !result.ok() || result.value->readFailed;
          std::string message = result.ok() ? result.value->error : result.error;
          if (message.empty()) message = "画像の読み込みに失敗しました。";
          // This tells whether the file could be read, not whether it became an image: bytes that
          // were read but did not decode count as "success" here, with the error still shown.
          diagnostics_.lastRead = readFailed ? "failed" : "success";
          log("loaded failed: " + message);
          // Picking another file helps only when this one could not be read; a picture that does
          // not decode gets the error notice.
          if (readFailed && askWhenMissing) {
            emit stateChanged();
            askForMissing(file.path);
            return;
          }
          emit toast(message, static_cast<int>(ToastTone::Danger));
          emit stateChanged();
          return;
        }
        LoadedImage image = *result.value->image;
        // The offered name wins over the loader's, which gives a pasted picture its readable name.
        if (!file.name.empty()) image.name = file.name;
        image.sourcePath = sourcePath;
        diagnostics_.lastRead = "success";
        // Set before the signal, so a slot that asks current() already sees the new image. The
        // signal carries the local copy, which stays valid even if a slot clears current_.
        current_ = image;
        emit imageAccepted(image);
        log("loaded success: " + image.name);
        emit toast("画像を読み込みました。", static_cast<int>(ToastTone::Success));
        emit stateChanged();
      });
  emit stateChanged();
}

void ImageIntake::removeCurrent() {
  // With no image there is nothing to announce, so repeated calls emit no signals.
  if (!current_) return;
  current_.reset();
  emit imageRemoved();
  emit stateChanged();
}

}  // namespace varnook::frontend
