#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "frontend/generation/history/history_entry.h"
#include "frontend/services/local_store.h"

namespace varnook::frontend {

// The local-store key that held the whole list as one JSON text. Read once,
// moved into the recent-history store, then removed.
inline constexpr const char* kRecentHistoryLegacyKey = "varnook.generationHistory.v1";
inline constexpr std::size_t kRecentHistoryLimit = 50;

// The list rules of the old key's text: anything but a JSON list gives none;
// entries that are not usable are dropped; at most the first 50.
std::vector<HistoryEntry> parseRecentHistory(std::string_view text);

// The new entries, then the previous ones whose id is not among them, at
// most 50.
std::vector<HistoryEntry> withHistoryEntries(const std::vector<HistoryEntry>& previous,
                                             const std::vector<HistoryEntry>& added);

// The recent-history list, newest first, at most 50 entries. Each entry
// carries its image as a data URL, so adding one must write that entry only,
// never the whole list again.
class RecentHistoryStore {
 public:
  virtual ~RecentHistoryStore() = default;
  // Newest first.
  virtual Result<std::vector<HistoryEntry>> load() const = 0;
  // Puts the entries (newest first among themselves) before everything
  // stored, replacing stored entries with the same id, and drops the oldest
  // beyond 50. All or nothing.
  virtual Status add(const std::vector<HistoryEntry>& entries) = 0;
  virtual Status clear() = 0;
};

class MemoryRecentHistoryStore final : public RecentHistoryStore {
 public:
  Result<std::vector<HistoryEntry>> load() const override;
  Status add(const std::vector<HistoryEntry>& entries) override;
  Status clear() override;

  // Test hook: every later write fails.
  void setFailWrites(bool fail) { failWrites_ = fail; }

 private:
  mutable std::mutex mutex_;
  std::vector<HistoryEntry> entries_;
  bool failWrites_ = false;
};

// A table of its own in the local store's SQLite file: one row per entry,
// the image bytes as a BLOB, the rest of the entry as JSON text. Opening
// never throws; a store that could not be opened fails every operation.
class SqliteRecentHistoryStore final : public RecentHistoryStore {
 public:
  // A connection of its own to `file`.
  explicit SqliteRecentHistoryStore(const std::filesystem::path& file);
  // Its table on a connection that other stores share (null: `openError`).
  SqliteRecentHistoryStore(std::shared_ptr<SqliteConnection> connection, std::string openError);
  ~SqliteRecentHistoryStore() override;
  SqliteRecentHistoryStore(const SqliteRecentHistoryStore&) = delete;
  SqliteRecentHistoryStore& operator=(const SqliteRecentHistoryStore&) = delete;

  bool isOpen() const { return db_ != nullptr; }
  const std::string& openError() const { return openError_; }

  Result<std::vector<HistoryEntry>> load() const override;
  Status add(const std::vector<HistoryEntry>& entries) override;
  Status clear() override;

 private:
  std::shared_ptr<SqliteConnection> db_;
  std::string openError_;
};

// The recent-history store of the application, in local_store.sqlite3 beside
// the local store (for a program that needs only this one).
std::unique_ptr<RecentHistoryStore> openApplicationRecentHistory(
    const std::optional<std::filesystem::path>& appDataFolder);

// The window's two stores on one connection to the application's file.
struct ApplicationStores {
  std::unique_ptr<LocalStore> store;
  std::unique_ptr<RecentHistoryStore> history;
};
ApplicationStores openApplicationStores(const std::optional<std::filesystem::path>& appDataFolder);

// Moves the entries of the old key into the store once: imported when the
// store is still empty (a store that already has entries got them in an
// earlier, interrupted move), then the key is removed. Nothing to do when
// there is no key.
Status migrateRecentHistory(LocalStore& legacy, RecentHistoryStore& store);

// The list after a completed generation, with the log lines to write.
struct RecentHistoryUpdate {
  std::vector<HistoryEntry> entries;  // what the screen shows, even when the write failed
  std::vector<std::string> logLines;
  Status stored = okStatus();
};
RecentHistoryUpdate addHistoryEntries(RecentHistoryStore& store, const std::vector<HistoryEntry>& current,
                                      const std::vector<HistoryEntry>& added);

// Newest first; empty when the store cannot be read.
std::vector<HistoryEntry> loadRecentHistory(const RecentHistoryStore& store);
Status clearRecentHistory(RecentHistoryStore& store);

}  // namespace varnook::frontend
