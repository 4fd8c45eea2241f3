#pragma once

// Fills the library index from the library folders: every PNG, JPEG and
// WebP file below them is read with the metadata reader the extraction uses.
// Incremental: a file whose size and modification time are unchanged is not
// read again, files that are gone lose their rows, new and changed files are
// read. Reading runs on threads this call owns and joins.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "frontend/extraction/extraction_result.h"
#include "frontend/library/library_index.h"
#include "frontend/services/stop_signal.h"

namespace varnook::frontend {

struct LibraryScanProgress {
  std::string folder;      // the folder being scanned
  std::size_t found = 0;   // image files seen so far in it
  std::size_t toRead = 0;  // of them, new or changed
  std::size_t read = 0;    // of those, read so far
};

struct LibraryScanOutcome {
  std::size_t added = 0;
  std::size_t updated = 0;
  std::size_t removed = 0;
  std::size_t unchanged = 0;
  std::size_t withoutMetadata = 0;    // read, but carrying no prompt (indexed by name and size)
  std::vector<std::string> problems;  // one line per folder or file that could not be looked at
  bool stopped = false;
};

struct LibraryScanOptions {
  // Readers at once; 0: one per core.
  unsigned threads = 0;
  // Called between batches, on the calling thread.
  std::function<void(const LibraryScanProgress&)> progress;
  // Checked between batches; may be null.
  StopSignal* stop = nullptr;
};

// Scans `folders` (all of the index's folders when empty).
LibraryScanOutcome scanLibrary(LibraryIndex& index, const std::vector<std::string>& folders,
                               const LibraryScanOptions& options = {});

// Reads one file into a row (the metadata, the pixel size, the stamp).
// `folder` is the library folder it belongs to.
LibraryImage readLibraryImage(const std::filesystem::path& file, const std::string& folder);

// The row for an image whose metadata is already read.
LibraryImage libraryImageFromResult(const ExtractionResult& result);

// "comfyui", "a1111", ..., "none" for a result's metadataSource.
std::string librarySourceOf(const std::string& metadataSource);

// Whether the name ends in .png, .jpg, .jpeg or .webp (any case).
bool isLibraryImageName(const std::string& name);

}  // namespace varnook::frontend
