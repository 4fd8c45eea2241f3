#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frontend/services/local_store.h"

namespace varnook::frontend {

// A local store whose writes leave the calling thread. The window saves its
// settings on every edit (a prompt on every key); on the database file that
// the recent history fills with images of several megabytes, such a write
// could wait behind one on the UI thread. Here a write changes what this
// process reads at once and reaches the file later, on the writer the owner
// sets (a task on the front end's runner); several writes of one key before
// then become one. Values once read are kept, so reads after the first touch
// no file either.
//
// Writes reach the file in the order they were made (a damaged value set
// aside before the key is overwritten stays first); a write that fails stops
// the batch, and it and what follows are tried again with the next write or
// at flush(). The destructor flushes.
class WriteBehindLocalStore final : public LocalStore {
 public:
  // Starts writePending() somewhere else. False: it could not (shutting
  // down); the writes wait for flush().
  using WriterStart = std::function<bool()>;

  explicit WriteBehindLocalStore(std::shared_ptr<LocalStore> inner);
  ~WriteBehindLocalStore() override;
  WriteBehindLocalStore(const WriteBehindLocalStore&) = delete;
  WriteBehindLocalStore& operator=(const WriteBehindLocalStore&) = delete;

  // Until a writer is set, every write goes to the file on the caller's
  // thread and reports its own result.
  void setWriter(WriterStart start);

  Result<std::optional<std::string>> get(const std::string& key) const override;
  Status set(const std::string& key, const std::string& value) override;
  Status remove(const std::string& key) override;

  // Writes what waits, on the calling thread; the writer's work. The first
  // failure, if any (what failed waits for the next attempt).
  Status writePending();
  // The same, for the end of the run: nothing may be left behind.
  Status flush() { return writePending(); }
  // Writes waiting for the file.
  std::size_t pendingCount() const;

 private:
  using Change = std::pair<std::string, std::optional<std::string>>;  // nullopt: remove
  Status change(const std::string& key, std::optional<std::string> value);

  std::shared_ptr<LocalStore> inner_;
  mutable std::mutex mutex_;
  // What this process last read or wrote per key (nullopt: absent).
  mutable std::map<std::string, std::optional<std::string>> known_;
  std::vector<Change> pending_;
  WriterStart startWriter_;
  bool writerStarted_ = false;
  // One writer at a time, so that batches reach the file in order.
  std::mutex writing_;
};

}  // namespace varnook::frontend
