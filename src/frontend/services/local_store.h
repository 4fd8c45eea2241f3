#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.h"

namespace varnook::frontend {

// The front end's persistent key/value store of text documents. Reads of a
// store that cannot be read report failure; callers apply their own rules
// (most treat it as "nothing stored").
class LocalStore {
 public:
  virtual ~LocalStore() = default;
  virtual Result<std::optional<std::string>> get(const std::string& key) const = 0;
  virtual Status set(const std::string& key, const std::string& value) = 0;
  virtual Status remove(const std::string& key) = 0;

  // The stored value, or nothing when absent or unreadable.
  std::optional<std::string> value(const std::string& key) const {
    auto r = get(key);
    return r ? *r : std::nullopt;
  }
};

class MemoryLocalStore final : public LocalStore {
 public:
  Result<std::optional<std::string>> get(const std::string& key) const override;
  Status set(const std::string& key, const std::string& value) override;
  Status remove(const std::string& key) override;

  // Test hook: makes every later write (or read) fail.
  void setFailWrites(bool fail) { failWrites_ = fail; }
  void setFailReads(bool fail) { failReads_ = fail; }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> values_;
  bool failWrites_ = false;
  bool failReads_ = false;
};

class SqliteConnection;

// SQLite-backed store (one row per key, WAL journal). Opening never throws:
// a file that cannot be opened or is not a database gives a store whose
// operations all fail with the reason.
class SqliteLocalStore final : public LocalStore {
 public:
  // A connection of its own to `file`.
  explicit SqliteLocalStore(const std::filesystem::path& file);
  // Its table on a connection that other stores share (null: `openError`).
  SqliteLocalStore(std::shared_ptr<SqliteConnection> connection, std::string openError);
  ~SqliteLocalStore() override;
  SqliteLocalStore(const SqliteLocalStore&) = delete;
  SqliteLocalStore& operator=(const SqliteLocalStore&) = delete;

  bool isOpen() const { return db_ != nullptr; }
  const std::string& openError() const { return openError_; }

  Result<std::optional<std::string>> get(const std::string& key) const override;
  Status set(const std::string& key, const std::string& value) override;
  Status remove(const std::string& key) override;

 private:
  std::shared_ptr<SqliteConnection> db_;
  std::string openError_;
};

// The store file of the application: local_store.sqlite3 in the application's
// folder below the user's application-data folder (the core finds that one).
std::unique_ptr<LocalStore> openApplicationLocalStore(const std::optional<std::filesystem::path>& appDataFolder);

// The one connection to that file that the window's stores share, or why it
// could not be opened.
Result<std::shared_ptr<SqliteConnection>> openApplicationDatabase(
    const std::optional<std::filesystem::path>& appDataFolder);

}  // namespace varnook::frontend
