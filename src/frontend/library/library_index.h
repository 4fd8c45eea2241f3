#pragma once

// The image library's index: one row per image file in the user's library
// folders, with the prompt and settings its metadata carries, and a
// full-text index over the prompts, checkpoint, LoRA names and file name.
// It lives in a database file of its own (library.sqlite3 in the
// application's folder), never in the local store; it only ever reads the
// image files, and removing a folder removes its rows, never a file.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "frontend/library/library_query.h"

namespace varnook::frontend {

class SqliteConnection;

struct LibraryLora {
  std::string name;
  std::optional<double> strength;
  bool operator==(const LibraryLora&) const = default;
};

struct LibraryImage {
  std::string path;    // UTF-8, as found below its folder
  std::string folder;  // the library folder it was found in
  std::string name;    // the file name
  std::int64_t size = 0;
  std::int64_t modifiedMs = 0;  // the file's modification time, ms since 1970 (its "time")
  std::optional<int> width;     // pixels, from the image itself
  std::optional<int> height;
  std::string source = "none";  // comfyui, a1111, novelai, fooocus, invokeai, swarmui, none
  std::string positive;
  std::string negative;
  std::string checkpoint;
  std::vector<LibraryLora> loras;
  std::optional<std::int64_t> seed;
  std::optional<std::int64_t> steps;
  std::optional<double> cfg;
  std::string sampler;
  std::string scheduler;

  bool operator==(const LibraryImage&) const = default;
};

// The JSON line `varnook-cli library search` prints for an image.
Json libraryImageJson(const LibraryImage& image);

// What the index holds of a file, to tell whether it changed.
struct LibraryFileStamp {
  std::int64_t size = 0;
  std::int64_t modifiedMs = 0;
  bool operator==(const LibraryFileStamp&) const = default;
};

struct LibraryCount {
  std::string name;
  std::int64_t count = 0;
  bool operator==(const LibraryCount&) const = default;
};

struct LibraryStats {
  std::int64_t images = 0;
  std::vector<LibraryCount> folders;      // every library folder, with its images
  std::vector<LibraryCount> sources;      // most first
  std::vector<LibraryCount> checkpoints;  // most used first
  std::vector<LibraryCount> loras;        // most used first
};

class LibraryIndex {
 public:
  // Opens or creates the index file. A file that is not a usable index is
  // moved aside (its name + ".damaged-<time>", told through `keptCopy`) and
  // a new one is made: the index can always be rebuilt from the images.
  static Result<std::unique_ptr<LibraryIndex>> open(const std::filesystem::path& file,
                                                     std::string* keptCopy = nullptr);
  ~LibraryIndex();
  LibraryIndex(const LibraryIndex&) = delete;
  LibraryIndex& operator=(const LibraryIndex&) = delete;

  // Library folders, kept as given (UTF-8, trailing separators taken off).
  Status addFolder(const std::string& folder);
  // Adds `defaults` the first time an index without folders is opened, and
  // never again: a user who removes every folder keeps an empty library.
  Status addDefaultFoldersOnce(const std::vector<std::string>& defaults);
  // Removes the folder and the rows of the images found in it. No file is touched.
  Status removeFolder(const std::string& folder);
  Result<std::vector<std::string>> folders();

  // Path → stamp of the images indexed from `folder`.
  Result<std::map<std::string, LibraryFileStamp>> stamps(const std::string& folder);
  // Adds or replaces rows, in one transaction.
  Status put(const std::vector<LibraryImage>& images);
  // Removes rows by path, in one transaction.
  Status remove(const std::vector<std::string>& paths);

  // The row of one image, or nothing when the index has none for `path`.
  Result<std::optional<LibraryImage>> image(const std::string& path);

  // The images the query selects, in its order, at most `limit`. Without
  // the prompts (a list of 100,000 rows for a grid), the rows leave the
  // positive and negative prompts and the LoRAs empty.
  enum class Columns { All, WithoutPrompts };
  Result<std::vector<LibraryImage>> search(const LibraryQuery& query, std::size_t limit,
                                           Columns columns = Columns::All);
  // The same, one image at a time (no list of them all is held); `each` runs
  // under the index's lock, so it must not call the index.
  Status searchEach(const LibraryQuery& query, std::size_t limit, Columns columns,
                    const std::function<void(LibraryImage&&)>& each);
  // `top`: how many checkpoints and LoRAs to list.
  Result<LibraryStats> stats(std::size_t top = 10);

 private:
  explicit LibraryIndex(std::shared_ptr<SqliteConnection> db);
  std::shared_ptr<SqliteConnection> db_;
};

// library.sqlite3 in the application's folder below `appDataFolder`, or an
// empty path without one.
std::filesystem::path libraryIndexFile(const std::optional<std::filesystem::path>& appDataFolder);

}  // namespace varnook::frontend
