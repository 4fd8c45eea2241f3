/*
 * Brings the index up to date with the image files on disk, one library folder after another. For
 * each folder the scan loads the stored size and time stamps, walks the tree, and compares the two
 * to decide which files to read and which rows to drop. Files to read go through in batches:
 * reader threads fill one batch while the calling thread writes the previous one to the index.
 * Errors are collected as lines in the outcome, and the scan carries on where it can. The same
 * row-building code serves single files through readLibraryImage.
 */
#include "frontend/library/library_scan.h"

#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <set>
#include <thread>

#include "base/io/file_io.h"
#include "base/io/random_access_file.h"
#include "base/text/data_url.h"
#include "base/text/unicode_text.h"
#include "frontend/extraction/metadata_reader.h"
#include "frontend/files/image_header.h"

namespace varnook::frontend {

namespace fs = std::filesystem;

namespace {

// Files read, then written to the index, per batch: progress, Stop and the
// index's transactions all go at this pace.
constexpr std::size_t kBatch = 256;
// The most readers, whatever the core count: past the disk's pace more only
// add switching.
constexpr unsigned kMaxThreads = 16;

// A setting as a 64-bit integer, or nothing when it has none exactly: 30 and 30.0 both give 30,
// while 7.5 gives nothing.
std::optional<std::int64_t> wholeSetting(const SettingNumber& value) {
  if (!value) return std::nullopt;
  if (value->is_number_integer()) {
    // A large unsigned value would turn negative in the signed conversion below, so it is refused
    // first.
    if (value->is_number_unsigned() && value->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      return std::nullopt;
    }
    return value->get<std::int64_t>();
  }
  const auto number = jsonFiniteNumber(*value);
  // The limit lies a little below 2^63 (about 9.22e18), which keeps the cast below within range.
  if (!number || std::fabs(*number) >= 9.2e18 || std::trunc(*number) != *number) return std::nullopt;
  return static_cast<std::int64_t>(*number);
}

std::int64_t modifiedMs(fs::file_time_type time) {
  // The epoch of the file clock differs between platforms. Converting to the system clock makes
  // the stored stamps count from 1970.
  const auto system = std::chrono::file_clock::to_sys(time);
  return std::chrono::duration_cast<std::chrono::milliseconds>(system.time_since_epoch()).count();
}

// The row of a file without its stamp: metadata, pixel size, names.
LibraryImage readRow(const fs::path& file, const std::string& folder) {
  LibraryImage image = libraryImageFromResult(readImageMetadata(file));
  image.path = io::pathToUtf8(file);
  image.folder = folder;
  image.name = io::pathToUtf8(file.filename());
  // A file that cannot be opened or has no readable header still gets its row, just without a
  // pixel size from here.
  if (auto opened = io::RandomAccessFile::open(file)) {
    if (const std::optional<ImageHeader> header = readImageHeader(*opened)) {
      image.width = header->width;
      image.height = header->height;
    }
  }
  return image;
}

struct FoundFile {
  fs::path path;
  std::string utf8;
  LibraryFileStamp stamp;
};

// Reads `files` with up to `threads` readers (this thread among them).
std::vector<LibraryImage> readAll(const std::vector<const FoundFile*>& files, const std::string& folder,
                                  unsigned threads) {
  // The result is sized before any thread starts. Each index is handed out once, so no two threads
  // write the same element, and the rows keep the order of `files`.
  std::vector<LibraryImage> out(files.size());
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    // The shared counter hands out one file at a time, so a thread held up by a large file does
    // not hold back the others.
    for (std::size_t i = next++; i < files.size(); i = next++) {
      out[i] = readRow(files[i]->path, folder);
      // The stamp the walk saw, so that a file changing now is read again next time.
      out[i].size = files[i]->stamp.size;
      out[i].modifiedMs = files[i]->stamp.modifiedMs;
    }
  };
  std::vector<std::thread> helpers;
  // With no files the subtraction below would wrap around to a huge unsigned number.
  if (files.empty()) return out;
  // The calling thread is one of the readers, hence the minus one: 16 threads and 3 files start 2
  // helpers. `threads` must be at least 1, which the clamp in scanLibrary ensures.
  const unsigned extra = std::min<unsigned>(threads, static_cast<unsigned>(files.size())) - 1;
  for (unsigned i = 0; i + 1 <= extra; ++i) helpers.emplace_back(work);
  work();
  for (std::thread& helper : helpers) helper.join();
  return out;
}

}  // namespace

bool isLibraryImageName(const std::string& name) { return !text::imageMimeTypeForName(name).empty(); }

std::string librarySourceOf(const std::string& metadataSource) {
  if (metadataSource == "comfyui_metadata") return "comfyui";
  if (metadataSource == "a1111_parameters") return "a1111";
  for (const char* same : {"novelai", "fooocus", "invokeai", "swarmui"}) {
    if (metadataSource == same) return same;
  }
  // A source that is not known here is filed as "none", the value `source:none` searches for.
  return "none";
}

LibraryImage libraryImageFromResult(const ExtractionResult& result) {
  LibraryImage image;
  image.source = librarySourceOf(result.metadataSource);
  image.positive = result.positivePrompt;
  image.negative = result.negativePrompt;
  const ExtractedSettings& s = result.extractedSettings;
  image.checkpoint = s.checkpoint.value_or("");
  if (s.loras) {
    for (const ExtractedLora& lora : *s.loras) {
      LibraryLora entry{lora.name, std::nullopt};
      // A LoRA without a usable strength stays in the list with the strength left open.
      if (lora.strengthModel) entry.strength = jsonFiniteNumber(*lora.strengthModel);
      image.loras.push_back(std::move(entry));
    }
  }
  image.seed = wholeSetting(s.seed);
  image.steps = wholeSetting(s.steps);
  if (s.cfg) image.cfg = jsonFiniteNumber(*s.cfg);
  image.sampler = s.samplerName.value_or("");
  image.scheduler = s.scheduler.value_or("");
  return image;
}

LibraryImage readLibraryImage(const fs::path& file, const std::string& folder) {
  LibraryImage image = readRow(file, folder);
  std::error_code ec;
  // Size and time are asked for separately, so a failure of one does not lose the other.
  const auto size = fs::file_size(file, ec);
  if (!ec) image.size = static_cast<std::int64_t>(size);
  const auto time = fs::last_write_time(file, ec);
  if (!ec) image.modifiedMs = modifiedMs(time);
  return image;
}

LibraryScanOutcome scanLibrary(LibraryIndex& index, const std::vector<std::string>& chosen,
                               const LibraryScanOptions& options) {
  LibraryScanOutcome outcome;
  std::vector<std::string> folders = chosen;
  if (folders.empty()) {
    auto all = index.folders();
    if (!all) {
      outcome.problems.push_back(all.error());
      return outcome;
    }
    folders = *all;
  }
  // The cores this process may use (its affinity), not every core of the machine.
  const unsigned cores = static_cast<unsigned>(std::max(1, QThread::idealThreadCount()));
  // For example, 0 on a machine with 32 usable cores gives 16 readers, and an explicit 40 is cut
  // to 16 as well.
  const unsigned threads = std::clamp(options.threads ? options.threads : cores, 1u, kMaxThreads);
  const auto stopped = [&] { return options.stop && options.stop->stopRequested(); };

  for (const std::string& folder : folders) {
    if (stopped()) {
      outcome.stopped = true;
      break;
    }
    LibraryScanProgress progress;
    progress.folder = folder;
    auto stamps = index.stamps(folder);
    if (!stamps) {
      outcome.problems.push_back(folder + ": " + stamps.error());
      continue;
    }
    // The walk: symbolic links to folders are not followed (no loops), a
    // folder that cannot be entered is passed over. A folder that cannot be
    // listed at all (a share that is offline) keeps its rows.
    const fs::path root = io::pathFromUtf8(folder);
    std::error_code ec;
    // Without this check an absent folder would look like an empty one, and the removal step below
    // would delete all its rows.
    if (!fs::is_directory(root, ec)) {
      outcome.problems.push_back("フォルダが見つからないため、索引をそのまま残しました: " + folder);
      continue;
    }
    std::vector<FoundFile> found;
    bool complete = true;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    // A failed increment ends the loop with `ec` still set, which is how the code after it tells a
    // broken walk from a finished one.
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      // Leaving here cuts the list short. The stop check after the loop has to come before the
      // comparison, or files not reached yet would count as gone.
      if (found.size() % 4096 == 0 && stopped()) break;
      std::error_code entryError;
      if (!it->is_regular_file(entryError)) continue;
      const std::string name = io::pathToUtf8(it->path().filename());
      if (!isLibraryImageName(name)) continue;
      FoundFile file{it->path(), io::pathToUtf8(it->path()), {}};
      const auto size = it->file_size(entryError);
      // The time is asked for only if the size came through, so that the second call cannot
      // overwrite the first error.
      const auto time = entryError ? fs::file_time_type{} : it->last_write_time(entryError);
      if (entryError) {
        outcome.problems.push_back("ファイルを確認できませんでした: " + file.utf8 + ": " + entryError.message());
        continue;
      }
      file.stamp = {static_cast<std::int64_t>(size), modifiedMs(time)};
      found.push_back(std::move(file));
    }
    if (ec) {
      // A partial walk proves nothing about the files it did not reach, so the removal step is
      // skipped. The files that were found are still read.
      complete = false;
      outcome.problems.push_back("フォルダを最後まで読めませんでした: " + folder + ": " + ec.message());
    }
    if (stopped()) {
      outcome.stopped = true;
      break;
    }

    std::vector<const FoundFile*> toRead;
    std::set<std::string> seen;
    for (const FoundFile& file : found) {
      seen.insert(file.utf8);
      const auto known = stamps->find(file.utf8);
      // Any difference in the stamp counts, including a file that went back to an older time.
      if (known != stamps->end() && known->second == file.stamp) {
        ++outcome.unchanged;
      } else {
        // Pointers into `found`, which must not grow or shrink from here on.
        toRead.push_back(&file);
      }
    }
    progress.found = found.size();
    progress.toRead = toRead.size();
    if (options.progress) options.progress(progress);

    if (complete) {
      std::vector<std::string> gone;
      for (const auto& [path, stamp] : *stamps) {
        if (!seen.count(path)) gone.push_back(path);
      }
      if (Status removed = index.remove(gone); !removed) {
        outcome.problems.push_back(folder + ": " + removed.error());
      } else {
        outcome.removed += gone.size();
      }
    }

    // The next batch is read while this one is written: the index takes one
    // writer at a time, and the readers would otherwise wait for it.
    const auto batchAt = [&toRead](std::size_t start) {
      const auto from = toRead.begin() + static_cast<std::ptrdiff_t>(start);
      const auto to = toRead.begin() + static_cast<std::ptrdiff_t>(std::min(toRead.size(), start + kBatch));
      return std::vector<const FoundFile*>(from, to);
    };
    const auto readLater = [&folder, threads](std::vector<const FoundFile*> batch) {
      // The task holds its own copy of the batch list, but the pointers in it lead into `found`.
      // `reading` is declared after `found` and so destroyed before it, and the future of an async
      // task waits for the task in its destructor.
      return std::async(std::launch::async,
                        [batch = std::move(batch), folder, threads] { return readAll(batch, folder, threads); });
    };
    std::future<std::vector<LibraryImage>> reading;
    // For 600 files the batches start at 0, 256 and 512, the last one holding 88.
    if (!toRead.empty() && !stopped()) reading = readLater(batchAt(0));
    for (std::size_t start = 0; start < toRead.size(); start += kBatch) {
      // No read was started for this batch because a stop was requested in the meantime. Batches
      // already written stay in the index, and the next scan finds them unchanged.
      if (!reading.valid()) {
        outcome.stopped = true;
        break;
      }
      const std::vector<const FoundFile*> batch = batchAt(start);
      // Waits for the readers and leaves `reading` invalid until another batch is started.
      std::vector<LibraryImage> images = reading.get();
      // Has to come before the write below, otherwise reading and writing would take turns instead
      // of overlapping.
      if (start + kBatch < toRead.size() && !stopped()) reading = readLater(batchAt(start + kBatch));
      for (std::size_t i = 0; i < images.size(); ++i) {
        // The rows come back in the order of the batch, so images[i] belongs to batch[i]. A path
        // that had a stamp before the scan counts as updated, any other as added.
        if (images[i].source == "none" && images[i].positive.empty()) ++outcome.withoutMetadata;
        (stamps->count(batch[i]->utf8) ? outcome.updated : outcome.added)++;
      }
      if (Status put = index.put(images); !put) {
        outcome.problems.push_back(folder + ": " + put.error());
        break;  // the read under way finishes as `reading` goes
      }
      progress.read += images.size();
      if (options.progress) options.progress(progress);
    }
    if (outcome.stopped) break;
  }
  return outcome;
}

}  // namespace varnook::frontend
