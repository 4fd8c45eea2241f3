/*
 * Stands in for a real catalogue by keeping its entries in a vector that tests fill and scans
 * extend. Scan, search and hash each leave a trace in a counter, wait at a gate of their own with
 * the mutex released, and then lock again for the result, so a test can hold one of them and still
 * call the other members. Entries staged for a scan join the catalogue once that scan gets past
 * its gate. Hashes sit in a separate map keyed by path, and search merges them into the copies it
 * returns.
 */
#pragma once

// An in-memory model catalogue for the browser's tests: the entries it is
// given, searched with the same fields a real catalogue reads, a scan that
// reports progress and can be held, and a hash that reports progress, can be
// held and is remembered once computed. Every member is safe from any thread.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/text/unicode_text.h"
#include "frontend/models/model_catalog.h"

namespace varnook::testing {

// Holds a worker until the test opens it (or the work is stopped).
class Gate {
 public:
  explicit Gate(bool open = true) : open_(open) {}
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  void open() {
    {
      // The flag changes under the lock so that a worker between its check and its wait cannot
      // miss it. The wake-up comes after the release, when the woken worker can take the lock at
      // once.
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    wake_.notify_all();
  }
  // False when `stop` was requested before the gate opened.
  bool pass(frontend::StopSignal* stop = nullptr) {
    std::unique_lock lock(mutex_);
    // `stop` is looked at only while the gate is closed: an open gate lets the work through even
    // when a stop is already requested.
    while (!open_) {
      if (stop && stop->stopRequested()) return false;
      waiting_ = true;
      // A stop request does not signal `wake_`, so the wait ends after 5 ms at the latest to look
      // at `stop` again.
      wake_.wait_for(lock, std::chrono::milliseconds(5));
    }
    return true;
  }
  // Stays true once a worker has been held, also after it has gone on. It tells that the gate was
  // reached, not that somebody stands there now.
  bool waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool open_;
  bool waiting_ = false;
};

class FakeModelCatalog final : public frontend::ModelCatalog {
 public:
  using ModelEntry = frontend::ModelEntry;

  explicit FakeModelCatalog(std::vector<ModelEntry> entries = {}) : entries_(std::move(entries)) {}

  void setEntries(std::vector<ModelEntry> entries) {
    std::lock_guard lock(mutex_);
    entries_ = std::move(entries);
  }
  // What the next scan finds besides what is there.
  void addOnScan(std::vector<ModelEntry> entries) {
    // Replaces what was staged before, so a second call ahead of the scan drops the first list.
    std::lock_guard lock(mutex_);
    pending_ = std::move(entries);
  }
  void setHash(const std::string& path, const std::string& sha256) {
    // From here on hash() answers this path at once, without a progress report, a gate or a
    // counted read.
    std::lock_guard lock(mutex_);
    hashes_[path] = sha256;
  }

  Gate scanGate;
  Gate hashGate;
  // Mutable because search() is const and still has to wait here.
  mutable Gate searchGate;
  std::atomic<int> scans{0};
  mutable std::atomic<int> searches{0};
  std::atomic<int> hashReads{0};
  std::vector<frontend::ModelFolder> scannedFolders() const {
    std::lock_guard lock(mutex_);
    return lastFolders_;
  }
  frontend::ModelQuery lastQuery() const {
    std::lock_guard lock(mutex_);
    return lastQuery_;
  }

  frontend::ModelScanReport scan(const std::vector<frontend::ModelFolder>& folders,
                                 const std::function<void(const frontend::ModelScanProgress&)>& progress,
                                 frontend::StopSignal& stop) override {
    ++scans;
    {
      std::lock_guard lock(mutex_);
      lastFolders_ = folders;
    }
    frontend::ModelScanReport report;
    frontend::ModelScanProgress p;
    p.foldersDone = 0;
    p.filesSeen = 3;
    p.current = folders.empty() ? std::string() : folders.front().path;
    // Reported before the gate and outside the lock, so a test sees progress while the scan is
    // held and the callback may call back into the catalogue.
    if (progress) progress(p);
    // A stopped scan leaves `pending_` as it is, and the next scan that gets through still finds
    // those entries.
    if (!scanGate.pass(&stop)) {
      report.stopped = true;
      return report;
    }
    std::lock_guard lock(mutex_);
    report.added = static_cast<int>(pending_.size());
    for (ModelEntry& e : pending_) entries_.push_back(std::move(e));
    pending_.clear();
    report.total = static_cast<int>(entries_.size());
    // With 5 entries present and 2 staged, added is 2, total is 7 and unchanged is 5.
    report.unchanged = report.total - report.added;
    return report;
  }

  std::vector<ModelEntry> search(const frontend::ModelQuery& query) const override {
    ++searches;
    // No stop signal is passed, so a closed gate holds the search until the test opens it. The
    // wait must come before the lock, or every other member would block too. While held, the
    // search is already counted but lastQuery() still gives the earlier query.
    searchGate.pass();
    std::lock_guard lock(mutex_);
    lastQuery_ = query;
    std::vector<std::string> words;
    for (const std::string& w : split(text::toLower(query.text))) words.push_back(w);
    std::vector<ModelEntry> found;
    for (const ModelEntry& e : entries_) {
      if (query.kind && e.kind != *query.kind) continue;
      if (!query.baseModel.empty() && e.baseModel != query.baseModel) continue;
      if (!query.folder.empty() && e.relativeFolder.rfind(query.folder, 0) != 0) continue;
      // Skips on equality because the two flags have opposite senses: asking for a preview (true)
      // drops entries whose path is empty (true), asking for none (false) drops those that have
      // one.
      if (query.hasPreview && e.previewPath.empty() == *query.hasPreview) continue;
      if (!query.family.empty() && e.family != query.family) continue;
      std::string hay = e.fileName + " " + e.relativeFolder + " " + e.modelName + " " + e.baseModel;
      for (const std::string& t : e.triggerWords) hay += " " + t;
      for (const frontend::ModelTag& t : e.topTags) hay += " " + t.tag;
      hay = text::toLower(hay);
      // Each word must occur somewhere in the joined fields, in whatever order. Without words the
      // test holds for all entries, so an empty text filters nothing.
      if (!std::all_of(words.begin(), words.end(), [&](const std::string& w) { return hay.find(w) != std::string::npos; })) {
        continue;
      }
      found.push_back(e);
      const auto known = hashes_.find(e.path);
      // Only the returned copy gets the remembered hash, and a hash the entry already carries
      // wins.
      if (known != hashes_.end() && found.back().sha256.empty()) found.back().sha256 = known->second;
      if (static_cast<int>(found.size()) >= query.limit) break;
    }
    return found;
  }

  std::optional<ModelEntry> entry(const std::string& path) const override {
    std::lock_guard lock(mutex_);
    for (const ModelEntry& e : entries_) {
      if (e.path == path) return e;
    }
    return std::nullopt;
  }

  Result<std::string> hash(const std::string& path,
                           const std::function<void(const frontend::ModelHashProgress&)>& progress,
                           frontend::StopSignal& stop) override {
    std::int64_t size = 0;
    {
      std::lock_guard lock(mutex_);
      // A remembered hash returns before `hashReads` goes up, which lets a test tell a cached
      // answer from a computed one.
      if (const auto known = hashes_.find(path); known != hashes_.end()) return known->second;
      const auto at = std::find_if(entries_.begin(), entries_.end(), [&](const ModelEntry& e) { return e.path == path; });
      if (at == entries_.end()) return Result<std::string>::failure("カタログにないファイルです: " + path);
      // Copied out while locked, since the iterator may dangle once another thread changes the
      // entries.
      size = at->size;
    }
    ++hashReads;
    if (progress) progress({size / 2, size});
    // Nothing is stored on a stop, so the next call for this path starts again from the beginning.
    if (!hashGate.pass(&stop)) return Result<std::string>::failure("中止しました");
    if (progress) progress({size, size});
    // A stand-in digest: 64 hex characters that differ per path.
    std::string hex;
    std::size_t seed = std::hash<std::string>{}(path);
    while (hex.size() < 64) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      static const char* digits = "0123456789abcdef";
      // Takes the top four bits of the 64-bit state for each digit, as the low bits of such a
      // multiply-and-add sequence repeat after a few steps.
      hex += digits[(seed >> 60) & 0xf];
    }
    std::lock_guard lock(mutex_);
    hashes_[path] = hex;
    return hex;
  }

  std::vector<frontend::ModelFacet> baseModels() const override {
    return facets([](const ModelEntry& e) { return e.baseModel; });
  }
  std::vector<frontend::ModelFacet> folders() const override {
    return facets([](const ModelEntry& e) { return e.relativeFolder; });
  }

 private:
  static std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> out;
    std::string word;
    for (char c : text) {
      if (c == ' ') {
        // Runs of spaces give no empty words: "a  b " becomes "a" and "b".
        if (!word.empty()) out.push_back(word);
        word.clear();
      } else {
        word += c;
      }
    }
    if (!word.empty()) out.push_back(word);
    return out;
  }

  template <typename Key>
  std::vector<frontend::ModelFacet> facets(Key key) const {
    std::lock_guard lock(mutex_);
    std::map<std::string, int> counts;
    for (const ModelEntry& e : entries_) {
      if (const std::string k = key(e); !k.empty()) ++counts[k];
    }
    std::vector<frontend::ModelFacet> out;
    for (const auto& [value, count] : counts) out.push_back({value, count});
    // The map hands the values over in alphabetical order and the stable sort keeps that among
    // equal counts: a=1, b=3, c=1 comes out as b, a, c.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.count > b.count; });
    return out;
  }

  mutable std::mutex mutex_;
  std::vector<ModelEntry> entries_;
  std::vector<ModelEntry> pending_;
  std::map<std::string, std::string> hashes_;
  std::vector<frontend::ModelFolder> lastFolders_;
  mutable frontend::ModelQuery lastQuery_;
};

// One catalogue entry with the fields most tests look at.
inline frontend::ModelEntry modelEntry(frontend::ModelKind kind, const std::string& root, const std::string& folder,
                                       const std::string& file, const std::string& baseModel = {},
                                       std::vector<std::string> triggers = {}) {
  frontend::ModelEntry e;
  e.kind = kind;
  e.root = root;
  e.relativeFolder = folder;
  e.fileName = file;
  // Root "/m", folder "loras" and file "x.bin" give the path "/m/loras/x.bin" and the name
  // "loras/x.bin". An empty folder leaves its slash out in both.
  e.path = root + "/" + (folder.empty() ? file : folder + "/" + file);
  e.comfyName = folder.empty() ? file : folder + "/" + file;
  e.baseModel = baseModel;
  e.triggerWords = std::move(triggers);
  e.size = 144 * 1024 * 1024;
  e.modifiedMs = 1767225600000;
  return e;
}

}  // namespace varnook::testing
