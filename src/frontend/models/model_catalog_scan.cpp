/*
 * Walks the given model folders level by level, stamps the model files found with size, time and
 * sidecars, and turns a walked model into a full entry. walkModelFolders lists folders on several
 * threads through listFolder, then merges the results on the calling thread, which alone touches
 * the set of seen folders and the limits. Small folders are stamped while they are listed; models
 * of big ones are noted by index and stamped by stampLater after the walk. readModelEntry comes
 * last and finds the sidecars by the names held in the stamp, not by looking at the folder again.
 */
#include "frontend/models/model_catalog_scan.h"

#include <sys/stat.h>

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <thread>

#include <algorithm>
#include <chrono>
#include <unordered_map>

#include "base/io/file_io.h"
#include "base/text/path_text.h"
#include "base/text/unicode_text.h"
#include "frontend/generation/model_classification.h"
#include "frontend/models/model_sidecars.h"

namespace varnook::frontend {

namespace fs = std::filesystem;

namespace {

// Changes only A to Z, so the bytes of UTF-8 characters pass through untouched and the result does
// not depend on the locale.
std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Separators are changed on Windows only: on POSIX a backslash is an ordinary character in a file
// name, and replacing it would name another file.
std::string utf8Path(const fs::path& path) {
#ifdef _WIN32
  return text::withForwardSlashes(io::pathToUtf8(path));
#else
  return io::pathToUtf8(path);
#endif
}

std::string cleanRoot(const std::string& folder) {
  std::string trimmed = text::trim(folder);
  // A lone "/" is kept by the size test and a drive root such as "C:\" by the three-character
  // test, since "C:" alone would mean the current folder of that drive. "D:\models\\" becomes
  // "D:\models".
  while (trimmed.size() > 1 && (trimmed.back() == '/' || trimmed.back() == '\\') &&
         !(trimmed.size() == 3 && trimmed[1] == ':')) {
    trimmed.pop_back();
  }
  return trimmed;
}

}  // namespace

std::optional<std::pair<std::int64_t, std::int64_t>> modelFileSizeAndTime(const fs::path& file) {
#ifdef _WIN32
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec) return std::nullopt;
  const auto time = fs::last_write_time(file, ec);
  if (ec) return std::nullopt;
  return std::pair(static_cast<std::int64_t>(size), fileTimeMs(time));
#else
  struct stat st {};
  // stat follows links, so a link to a model gives the size and time of its target. A folder or a
  // device fails the S_ISREG test and counts as not there.
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // Whole milliseconds, the rest cut off: 5 s and 1,999,999 ns give 5001. stampIn uses the same
  // arithmetic, so both give the same number for an unchanged file.
  const std::int64_t ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
  return std::pair(static_cast<std::int64_t>(st.st_size), ms);
#endif
}

namespace {

// Resolves links through the disk and returns "" on failure. Callers must test for that:
// walkModelFolders skips a root or a linked folder whose text is empty, because it could not be
// told apart from others already seen.
std::string canonicalText(const std::string& path) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(io::pathFromUtf8(path), ec);
  return ec ? std::string() : utf8Path(canonical);
}

// The family the name gives, else the one the base model names.
std::string familyOf(const ModelEntry& entry) {
  // The name and path are asked first; the base model counts only when they give nothing or
  // "unknown". The entry's two base model fields must therefore be filled before this call.
  std::string family = classifyModel(entry.fileName, entry.path).family;
  if (family != "unknown" && !family.empty()) return family;
  const std::string base = text::toLower(entry.baseModel.empty() ? entry.trainingBaseModel : entry.baseModel);
  // The first needle found wins, so the order matters: "Illustrious SDXL" must meet "illustrious"
  // before "sdxl" to become "anime_sdxl". Needles are lower case because the text searched has
  // been lowered.
  static const std::pair<const char*, const char*> byBase[] = {
      {"pony", "pony"},         {"illustrious", "anime_sdxl"}, {"noobai", "anime_sdxl"}, {"sdxl", "sdxl"},
      {"stable-diffusion-xl", "sdxl"}, {"sd 1", "sd15"},       {"sd1", "sd15"},            {"sd_v1", "sd15"},
      {"flux", "flux"},         {"qwen", "qwen"},
  };
  for (const auto& [needle, name] : byBase) {
    if (base.find(needle) != std::string::npos) return name;
  }
  return family.empty() ? std::string("unknown") : family;
}

}  // namespace

const std::vector<std::string>& modelFileExtensions() {
  static const std::vector<std::string> extensions{".safetensors", ".ckpt", ".pt",  ".pt2", ".pth",
                                                   ".bin",         ".pkl",  ".sft", ".gguf"};
  return extensions;
}

bool isModelFileName(std::string_view fileName) {
  const auto dot = fileName.rfind('.');
  // A name without a dot has no extension, and one whose only dot comes first, such as ".ckpt",
  // has no stem; neither is a model.
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view extension = fileName.substr(dot);
  // The longest extension in the list, ".safetensors", has 12 characters, so anything longer is
  // refused before it is copied. A longer extension added to the list needs a higher number here.
  if (extension.size() > 12) return false;
  const std::string lower = asciiLower(extension);
  const auto& all = modelFileExtensions();
  return std::find(all.begin(), all.end(), lower) != all.end();
}

std::int64_t fileTimeMs(fs::file_time_type time) {
  // The epoch of the file clock differs between standard libraries; the conversion to system time
  // is what makes the count start at 1970.
  const auto system = std::chrono::file_clock::to_sys(time);
  return std::chrono::duration_cast<std::chrono::milliseconds>(system.time_since_epoch()).count();
}

namespace {

// Size and time of a name in an open folder (POSIX), or of a path.
std::optional<std::pair<std::int64_t, std::int64_t>> stampIn(int folderFd, const std::string& folder,
                                                              const std::string& name) {
#ifdef _WIN32
  (void)folderFd;
  return modelFileSizeAndTime(io::pathFromUtf8(folder + "/" + name));
#else
  struct stat st {};
  // With an open folder only the name is resolved, not the whole path again. Without one (a
  // negative descriptor) the full path is used, so a folder that could not be opened still gets
  // its models stamped.
  const int rc =
      folderFd >= 0 ? ::fstatat(folderFd, name.c_str(), &st, 0) : ::stat((folder + "/" + name).c_str(), &st);
  if (rc != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return std::pair(static_cast<std::int64_t>(st.st_size),
                   static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000);
#endif
}

// A model's stamp with its sidecars', looked up in the folder's names.
std::optional<ModelFileStamp> stampOne(int folderFd, const WalkedFolder& folder, const std::string& fileName) {
  const auto own = stampIn(folderFd, folder.path, fileName);
  if (!own) return std::nullopt;
  ModelFileStamp stamp{own->first, own->second, {}};
  // Sidecars are searched by the stem in the names listed earlier, so folder.names must be
  // complete before this function runs.
  const std::string stem = modelFileStem(fileName);
  const auto present = [&](const std::string& name) { return folder.names.count(name) > 0; };
  // The preview counts by its name alone: only its path is kept, and the
  // browser's thumbnails look at its size and time themselves.
  if (const std::string preview = firstPresent(previewCandidates(stem), present); !preview.empty()) {
    stamp.sidecars = preview + ":";
  }
  if (const std::string info = firstPresent(infoCandidates(stem), present); !info.empty()) {
    // Gone since the listing: as if it were not there.
    if (const auto side = stampIn(folderFd, folder.path, info)) {
      if (!stamp.sidecars.empty()) stamp.sidecars += '|';
      // Size and time are part of the text, so an edited information file changes the stamp even
      // when the model itself did not. With preview "a.png" and information file "a.json" of 120
      // bytes at time 5000 the result is "a.png:|a.json:120:5000".
      stamp.sidecars += info + ":" + std::to_string(side->first) + ":" + std::to_string(side->second);
    }
  }
  return stamp;
}

// A folder's models are stamped by its lister up to this many; more (a
// folder of thousands of LoRAs) are stamped in pieces of this size on
// several threads once the walk is done.
constexpr std::size_t kStampChunk = 256;

// One folder as its lister saw it.
struct ListedFolder {
  // Set as the very last step of listFolder. While it is false, whatever else was collected is
  // partial and the walk uses only the error text.
  bool ok = false;
  std::string error;
  // Counts files and folders alike; the walk adds it to a total that runs over all roots.
  std::size_t entries = 0;
  struct Child {
    std::string name;
    bool link = false;
    std::string canonical;  // for a link, its target's ("" when it cannot be resolved)
  };
  std::vector<Child> folders;
  std::shared_ptr<WalkedFolder> folder;
  // Sorted by name; unstamped in a folder of many models, whose stamps are
  // taken afterwards on several threads.
  std::vector<std::pair<std::string, std::optional<ModelFileStamp>>> models;
};

// Lists one folder and stamps its models: the names in it, which are
// folders (links followed), and each model's size and time with its
// sidecars'. POSIX lists with readdir, whose entry types spare a look at
// every file, and stamps through the open folder.
ListedFolder listFolder(const std::string& path, std::size_t cap) {
  ListedFolder out;
  out.folder = std::make_shared<WalkedFolder>();
  out.folder->path = path;
  std::vector<std::string> modelNames;
  // Past `cap` entries the listing stops: the caller ends the walk there.
  const auto take = [&](std::string name, bool folder, bool link) {
    ++out.entries;
    if (folder) {
      out.folders.push_back({std::move(name), link, {}});
      return;
    }
    // The model name is copied before the next line moves the string away. Files that are no
    // models go into the names too, because the sidecars are found among them.
    if (isModelFileName(name)) modelNames.push_back(name);
    out.folder->names.insert(std::move(name));
  };
#ifdef _WIN32
  std::error_code ec;
  fs::directory_iterator it(io::pathFromUtf8(path), fs::directory_options::skip_permission_denied, ec);
  if (ec) {
    out.error = io::describe(ec);
    return out;
  }
  // The loop ends with one entry more than `cap`, which is how the caller's "greater than" test
  // notices the excess: with a cap of 5 it stops at 6. A failed increment makes the iterator the
  // end one and leaves the error in `ec`, checked after the loop.
  for (; it != fs::directory_iterator() && out.entries <= cap; it.increment(ec)) {
    std::error_code typeError;
    const bool folder = it->is_directory(typeError);
    // Junctions do not always say they are links: every folder is treated as one.
    take(io::pathToUtf8(it->path().filename()), folder, folder);
  }
  if (ec) {
    out.error = io::describe(ec);
    return out;
  }
  const int fd = -1;
#else
  DIR* dir = ::opendir(path.c_str());
  if (!dir) {
    out.error = io::describeErrno(errno);
    return out;
  }
  // This descriptor belongs to `dir` and is closed by closedir, so all stamping through it has to
  // happen before the folder is closed.
  const int fd = ::dirfd(dir);
  // readdir returns null both at the end and on an error, and only errno tells them apart. It is
  // cleared here and again after each entry, since the stat calls in the loop may leave an error
  // of their own behind.
  errno = 0;
  while (out.entries <= cap) {
    const dirent* e = ::readdir(dir);
    if (!e) break;
    const char* name = e->d_name;
    // Skips "." and "..", which would lead the walk back into the folder itself and up out of the
    // root.
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    bool folder = e->d_type == DT_DIR;
    bool link = e->d_type == DT_LNK;
    // Some file systems do not report entry types, so the entry itself is looked at, without
    // following a link, to learn whether it is one.
    if (e->d_type == DT_UNKNOWN) {
      struct stat own {};
      if (::fstatat(fd, name, &own, AT_SYMLINK_NOFOLLOW) == 0) {
        link = S_ISLNK(own.st_mode);
        folder = S_ISDIR(own.st_mode);
      }
    }
    // For a link it is the target that decides. A link with a missing target counts as a file, and
    // if it has a model's name the stamping drops it later.
    if (link) {
      struct stat target {};
      folder = ::fstatat(fd, name, &target, 0) == 0 && S_ISDIR(target.st_mode);
    }
    take(name, folder, link);
    errno = 0;
  }
  if (errno != 0) {
    out.error = io::describeErrno(errno);
    ::closedir(dir);
    return out;
  }
#endif
  for (ListedFolder::Child& child : out.folders) {
    // Only links are resolved on the disk, as it costs system calls; for a plain folder the walk
    // appends the name to the parent's canonical path. This runs on the lister's thread, which
    // keeps the merge free of disk access.
    if (child.link) child.canonical = canonicalText(path + "/" + child.name);
  }
  // Folders are listed in no set order; sorting makes the models come out the same way in every
  // scan.
  std::sort(modelNames.begin(), modelNames.end());
  out.models.reserve(modelNames.size());
  // With 256 models or fewer they are stamped right here; with 257 all of them are left without a
  // stamp for stampLater.
  const bool inline_ = modelNames.size() <= kStampChunk;
  for (std::string& name : modelNames) {
    if (!inline_) {
      out.models.emplace_back(std::move(name), std::nullopt);
      continue;
    }
    // A model gone since the listing is simply not there.
    if (auto stamp = stampOne(fd, *out.folder, name)) out.models.emplace_back(std::move(name), std::move(*stamp));
  }
#ifndef _WIN32
  ::closedir(dir);
#endif
  out.ok = true;
  return out;
}

// Folders listed at once, between two looks at the limits and Stop.
constexpr std::size_t kListChunk = 256;

// Stamps the models listed without a stamp, in pieces of one folder each
// on several threads, and drops those that are gone.
void stampLater(ModelWalk& walk, const std::vector<std::size_t>& unstamped, unsigned threads) {
  // With 600 unstamped models of one folder the pieces are [0, 256), [256, 512) and [512, 600). A
  // change of folder also ends a piece, so one open folder serves all of it.
  std::vector<std::pair<std::size_t, std::size_t>> pieces;  // [from, to) of `unstamped`
  for (std::size_t i = 0; i < unstamped.size();) {
    std::size_t end = i + 1;
    while (end < unstamped.size() && end - i < kStampChunk &&
           walk.models[unstamped[end]].folder == walk.models[unstamped[i]].folder) {
      ++end;
    }
    pieces.emplace_back(i, end);
    i = end;
  }
  // One char per model, not vector<bool>: that packs flags into shared bytes, and threads setting
  // neighbouring flags would race.
  std::vector<char> gone(walk.models.size(), 0);
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    // The atomic counter gives each piece to exactly one thread. A thread writes only to the
    // models and flags of its own piece, so no lock is needed, provided walk.models is not resized
    // meanwhile.
    for (std::size_t p = next++; p < pieces.size(); p = next++) {
      const auto [from, to] = pieces[p];
      const WalkedFolder& folder = *walk.models[unstamped[from]].folder;
#ifdef _WIN32
      const int fd = -1;
#else
      // A failed open leaves -1, which makes stampIn fall back to full paths.
      const int fd = ::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
      for (std::size_t i = from; i < to; ++i) {
        WalkedModel& model = walk.models[unstamped[i]];
        if (auto stamp = stampOne(fd, folder, model.fileName)) {
          model.stamp = std::move(*stamp);
        } else {
          gone[unstamped[i]] = 1;
        }
      }
#ifndef _WIN32
      if (fd >= 0) ::close(fd);
#endif
    }
  };
  std::vector<std::thread> helpers;
  // Starts at 1 because the calling thread works too: 4 threads and 3 pieces give 2 helpers.
  for (unsigned t = 1; t < std::min<unsigned>(threads, static_cast<unsigned>(pieces.size())); ++t) {
    helpers.emplace_back(work);
  }
  work();
  for (std::thread& helper : helpers) helper.join();
  // Closes the gaps in place once all threads have joined, keeping the order. The indexes in
  // `unstamped` no longer fit afterwards, so nothing may use them after this.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < walk.models.size(); ++i) {
    if (!gone[i]) {
      if (kept != i) walk.models[kept] = std::move(walk.models[i]);
      ++kept;
    }
  }
  walk.models.resize(kept);
}

}  // namespace

ModelWalk walkModelFolders(const std::vector<ModelFolder>& folders,
                           const std::function<void(const ModelScanProgress&)>& progress, StopSignal& stop,
                           const ModelWalkLimits& limits) {
  ModelWalk walk;
  // hardware_concurrency may return 0 when the number is not known, hence the inner 1; the clamp
  // holds a caller's own number within 1 to 16 as well.
  const unsigned threads = std::clamp<unsigned>(
      limits.threads ? limits.threads : static_cast<unsigned>(std::max(1u, std::thread::hardware_concurrency())), 1u,
      16u);
  std::unordered_set<std::string> seenFolders;  // canonical paths
  // Counted over all roots together, like the models, so the limits hold for the whole call and
  // not per folder.
  std::size_t entries = 0;
  bool tooMany = false;
  std::vector<std::size_t> unstamped;  // of walk.models, in order
  for (const ModelFolder& folder : folders) {
    if (stop.stopRequested()) {
      walk.stopped = true;
      break;
    }
    const std::string root = cleanRoot(folder.path);
    if (root.empty()) continue;
    std::error_code ec;
    const fs::path absolute = fs::absolute(io::pathFromUtf8(root), ec);
    // Made absolute and freed of "." and ".." as text only; links in the root stay as the user
    // wrote them, and these paths go into the models. The canonical form serves only to recognise
    // folders already seen.
    const std::string rootText = utf8Path(ec ? io::pathFromUtf8(root) : absolute.lexically_normal());
    // A root that is missing now, such as one on an unplugged drive, counts as done but not as
    // complete, so the index has no ground to drop its models.
    if (!fs::is_directory(io::pathFromUtf8(rootText), ec)) {
      ++walk.foldersDone;
      continue;
    }
    const std::string canonicalRoot = canonicalText(rootText);
    if (canonicalRoot.empty()) {
      walk.notes.push_back("フォルダを開けませんでした: " + rootText);
      continue;
    }
    if (!seenFolders.insert(canonicalRoot).second) {
      // The same folder listed twice (or under two kinds): walked once.
      ++walk.foldersDone;
      walk.completeRoots.push_back(rootText);
      continue;
    }
    // `path` is the way the folder was reached, possibly through a link, while `canonical` is
    // where it really is. `relative` is "" for the root, whose depth is 0.
    struct Pending {
      std::string path;
      std::string canonical;
      std::string relative;
      int depth;
    };
    // Level by level: the folders of one level are listed on several
    // threads, then taken in order on this one.
    std::vector<Pending> level{{rootText, canonicalRoot, "", 0}};
    bool complete = true;
    // A depth cut adds one note per root, however many folders were cut, and does not touch
    // `complete`.
    bool depthCut = false;
    while (!level.empty() && !tooMany && !walk.stopped) {
      std::vector<Pending> next;
      for (std::size_t chunk = 0; chunk < level.size() && !tooMany; chunk += kListChunk) {
        // Stop is looked at once per chunk, so at most 256 folders are still listed after a
        // request.
        if (stop.stopRequested()) {
          walk.stopped = true;
          complete = false;
          break;
        }
        const std::size_t count = std::min(kListChunk, level.size() - chunk);
        // Sized before the threads start, so each one fills its own slots and the vector never
        // moves under them.
        std::vector<ListedFolder> listed(count);
        std::atomic<std::size_t> at{0};
        const auto work = [&] {
          for (std::size_t i = at++; i < count; i = at++) {
            listed[i] = listFolder(level[chunk + i].path, limits.maxEntries);
          }
        };
        std::vector<std::thread> helpers;
        for (unsigned t = 1; t < std::min<unsigned>(threads, static_cast<unsigned>(count)); ++t) helpers.emplace_back(work);
        work();
        for (std::thread& helper : helpers) helper.join();

        // Merging in list order on one thread makes the outcome independent of which lister
        // finished first. That decides which of two ways to a folder is kept, and it lets
        // seenFolders and walk.models do without a lock.
        for (std::size_t i = 0; i < count && !tooMany; ++i) {
          const Pending& dir = level[chunk + i];
          ListedFolder& found = listed[i];
          if (!found.ok) {
            // One unreadable folder makes the whole root incomplete, but its siblings are still
            // walked.
            complete = false;
            walk.notes.push_back("フォルダを読めませんでした: " + dir.path + ": " + found.error);
            continue;
          }
          entries += found.entries;
          if (entries > limits.maxEntries) {
            tooMany = true;
            break;
          }
          for (ListedFolder::Child& child : found.folders) {
            if (child.name == ".git") continue;
            // With a maximum of 8, folders at depth 8 are still listed and their sub-folders are
            // not.
            if (dir.depth + 1 > limits.maxDepth) {
              depthCut = true;
              continue;
            }
            const std::string childPath = dir.path + "/" + child.name;
            // The parent's path is already canonical and a plain folder adds no link, so appending
            // the name is enough. A link takes its resolved target instead, and is skipped when
            // that is "".
            std::string canonical = child.link ? std::move(child.canonical) : dir.canonical + "/" + child.name;
            if (canonical.empty()) continue;
            // The folder is marked as seen when it is queued, not when it is listed, so two ways
            // to it within one level cannot both get in. Only a skipped link is worth a note.
            if (!seenFolders.insert(canonical).second) {
              if (child.link) walk.notes.push_back("一度たどったフォルダへのリンクは飛ばしました: " + childPath);
              continue;
            }
            next.push_back({childPath, std::move(canonical),
                            dir.relative.empty() ? child.name : dir.relative + "/" + child.name, dir.depth + 1});
          }
          const std::shared_ptr<const WalkedFolder> shared = std::move(found.folder);
          for (auto& [name, stamp] : found.models) {
            // Tested before adding, so exactly maxFiles models fit without a note and the next one
            // ends the walk.
            if (walk.models.size() >= limits.maxFiles) {
              tooMany = true;
              break;
            }
            WalkedModel model;
            model.kind = folder.kind;
            // No file is found twice: every folder is walked once.
            model.path = dir.path + "/" + name;
            model.root = rootText;
            model.relativeFolder = dir.relative;
            // The name is moved only after the path has been built from it.
            model.fileName = std::move(name);
            model.folder = shared;
            if (stamp) {
              model.stamp = std::move(*stamp);
            } else {
              // The index is taken before push_back, so it is the place the model is about to get.
              unstamped.push_back(walk.models.size());
            }
            walk.models.push_back(std::move(model));
          }
        }
      }
      level = std::move(next);
    }
    if (depthCut) {
      walk.notes.push_back("フォルダが深すぎるため、" + std::to_string(limits.maxDepth) +
                           " 階層より下は読みませんでした: " + rootText);
    }
    if (tooMany) {
      complete = false;
      walk.notes.push_back("ファイルが多すぎるため、途中までしか読みませんでした（モデル " +
                           std::to_string(limits.maxFiles) + " 件、項目 " + std::to_string(limits.maxEntries) +
                           " 件まで）: " + rootText);
    }
    // A stop or a limit leaves the root out of this list, since models not found in a partial walk
    // may well still exist.
    if (complete && !walk.stopped) walk.completeRoots.push_back(rootText);
    ++walk.foldersDone;
    if (progress) {
      ModelScanProgress p;
      p.foldersDone = walk.foldersDone;
      p.filesSeen = static_cast<int>(walk.models.size());
      p.current = rootText;
      progress(p);
    }
    // The limits are shared, so once one is reached the remaining roots are not walked, and they
    // do not count as complete either.
    if (walk.stopped || tooMany) break;
  }
  // Must wait until walk.models has stopped growing, because the threads write into its elements.
  // It also runs after a stop, so the models returned do carry stamps.
  if (!unstamped.empty()) stampLater(walk, unstamped, threads);
  return walk;
}

ModelEntry readModelEntry(const WalkedModel& model, const ModelFileStamp& stamp) {
  ModelEntry entry;
  entry.kind = model.kind;
  entry.path = model.path;
  entry.root = model.root;
  entry.relativeFolder = model.relativeFolder;
  entry.fileName = model.fileName;
  entry.comfyName = model.relativeFolder.empty() ? model.fileName : model.relativeFolder + "/" + model.fileName;
  entry.size = stamp.size;
  entry.modifiedMs = stamp.modifiedMs;

  const fs::path file = io::pathFromUtf8(model.path);
  const fs::path folder = file.parent_path();
  const std::string stem = modelFileStem(model.fileName);
  // The sidecars the stamp names (the ones present when it was taken).
  const auto stamped = [&](const std::string& name) {
    return stamp.sidecars.rfind(name + ":", 0) == 0 ||
           stamp.sidecars.find("|" + name + ":") != std::string::npos;
  };
  // Uses the same candidates in the same order as stampOne, so it arrives at the file that was
  // chosen there.
  const std::string preview = firstPresent(previewCandidates(stem), stamped);
  if (!preview.empty()) entry.previewPath = utf8Path(folder / io::pathFromUtf8(preview));
  const std::string info = firstPresent(infoCandidates(stem), stamped);
  if (!info.empty()) {
    ModelInfoSidecar sidecar = readModelInfoFile(folder / io::pathFromUtf8(info));
    entry.modelName = std::move(sidecar.modelName);
    entry.versionName = std::move(sidecar.versionName);
    entry.baseModel = std::move(sidecar.baseModel);
    entry.triggerWords = std::move(sidecar.triggerWords);
    entry.description = std::move(sidecar.description);
    entry.sourceUrl = std::move(sidecar.sourceUrl);
    for (std::string& note : sidecar.notes) entry.notes.push_back(std::move(note));
  }
  // Needs a dot in the name, which isModelFileName ensures for walked models; without one substr
  // would throw. Other formats are not opened at all, so their header fields stay empty.
  if (asciiLower(std::string_view(model.fileName).substr(model.fileName.rfind('.'))) == ".safetensors") {
    SafetensorsMetadata header = readSafetensorsHeader(file);
    entry.trainingBaseModel = std::move(header.trainingBaseModel);
    entry.resolution = std::move(header.resolution);
    entry.topTags = std::move(header.topTags);
    for (std::string& note : header.notes) entry.notes.push_back(std::move(note));
  }
  // Comes last because it reads the base model from the sidecar and, when that is empty, the one
  // from the header.
  entry.family = familyOf(entry);
  return entry;
}

}  // namespace varnook::frontend
