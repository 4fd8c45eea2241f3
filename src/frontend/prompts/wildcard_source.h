#pragma once

// Where wildcard files come from. A wildcard `__name__` in a prompt names the
// file `name.txt` in the wildcard folder, `__folder/name__` one below it. The
// name comes from the prompt text, so it is outside input: it is checked
// before anything is looked up, and a source never reads outside its folder.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace varnook::frontend {

// The most a wildcard name may hold: bytes and folder levels.
inline constexpr std::size_t kMaxWildcardNameBytes = 200;
inline constexpr std::size_t kMaxWildcardNameLevels = 8;

// Empty when `name` may be looked up below the wildcard folder, otherwise
// why not (Japanese, for the user). Refused: an empty name or level, "." and
// "..", a leading "/" (an absolute path), "\" (only "/" separates), a level
// ending in "." or a space (Windows drops those and would read another
// file), control characters, Windows device names (CON, NUL, COM1...), text
// that is not UTF-8, and names longer than the bounds above.
std::string wildcardNameProblem(std::string_view name);

// The file a checked name stands for, relative to the folder ("hair/color.txt").
std::string wildcardFileName(std::string_view name);

struct WildcardRead {
  enum class Outcome { Read, Missing, TooLarge, Failed };
  Outcome outcome = Outcome::Missing;
  std::string bytes;      // Read: the whole file
  std::uint64_t size = 0; // Read, TooLarge: the file's size
  std::string error;      // Failed: the system's description
};

// Reads wildcard files by checked name. Called from the thread that parses
// the prompt (the generation run's worker, never the UI thread).
class WildcardSource {
 public:
  virtual ~WildcardSource() = default;
  // The file of a name that passed wildcardNameProblem; a file larger than
  // `maxBytes` is not read (TooLarge).
  virtual WildcardRead read(std::string_view name, std::uint64_t maxBytes) const = 0;
};

// Files below a folder on disk. A file whose real path (links followed) is
// outside the folder counts as missing.
class FolderWildcardSource final : public WildcardSource {
 public:
  explicit FolderWildcardSource(std::string folderUtf8) : folder_(std::move(folderUtf8)) {}
  WildcardRead read(std::string_view name, std::uint64_t maxBytes) const override;
  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
};

// Files held in memory, keyed by name ("hair/color"): for tests and benchmarks.
class MemoryWildcardSource final : public WildcardSource {
 public:
  MemoryWildcardSource() = default;
  explicit MemoryWildcardSource(std::map<std::string, std::string, std::less<>> files) : files_(std::move(files)) {}
  void set(std::string name, std::string bytes) { files_[std::move(name)] = std::move(bytes); }
  WildcardRead read(std::string_view name, std::uint64_t maxBytes) const override;
  // How many reads were asked for, to show what a cache saves.
  int readCount() const { return reads_; }

 private:
  std::map<std::string, std::string, std::less<>> files_;
  mutable int reads_ = 0;
};

}  // namespace varnook::frontend
