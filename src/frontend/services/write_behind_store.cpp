#include "frontend/services/write_behind_store.h"

#include <algorithm>

namespace varnook::frontend {

WriteBehindLocalStore::WriteBehindLocalStore(std::shared_ptr<LocalStore> inner) : inner_(std::move(inner)) {}

WriteBehindLocalStore::~WriteBehindLocalStore() { (void)flush(); }

void WriteBehindLocalStore::setWriter(WriterStart start) {
  std::lock_guard lock(mutex_);
  startWriter_ = std::move(start);
}

Result<std::optional<std::string>> WriteBehindLocalStore::get(const std::string& key) const {
  {
    std::lock_guard lock(mutex_);
    if (const auto it = known_.find(key); it != known_.end()) return it->second;
  }
  auto read = inner_->get(key);
  if (!read) return read;  // not kept: the next read tries the file again
  std::lock_guard lock(mutex_);
  // A write made while the file was read is the newer value.
  return known_.try_emplace(key, *read).first->second;
}

Status WriteBehindLocalStore::set(const std::string& key, const std::string& value) { return change(key, value); }

Status WriteBehindLocalStore::remove(const std::string& key) { return change(key, std::nullopt); }

Status WriteBehindLocalStore::change(const std::string& key, std::optional<std::string> value) {
  WriterStart start;
  {
    std::lock_guard lock(mutex_);
    known_[key] = value;
    // Only the newest write of a key is kept, at the end: a key written again
    // can only move later, never ahead of a write made before it.
    std::erase_if(pending_, [&](const Change& c) { return c.first == key; });
    pending_.emplace_back(key, std::move(value));
    if (!startWriter_) {
      // No writer yet: the file now, on this thread.
    } else if (writerStarted_) {
      return okStatus();  // the running or queued writer takes it
    } else {
      writerStarted_ = true;
      start = startWriter_;
    }
  }
  if (!start) return writePending();
  if (!start()) {
    std::lock_guard lock(mutex_);
    writerStarted_ = false;
  }
  return okStatus();
}

Status WriteBehindLocalStore::writePending() {
  std::lock_guard writing(writing_);
  std::vector<Change> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(pending_);
    writerStarted_ = false;
  }
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const auto& [key, value] = batch[i];
    const Status written = value ? inner_->set(key, *value) : inner_->remove(key);
    if (written) continue;
    // This one and the rest wait, ahead of anything written since, unless a
    // newer write of the same key replaced them.
    std::lock_guard lock(mutex_);
    std::vector<Change> kept;
    for (std::size_t j = i; j < batch.size(); ++j) {
      const bool replaced = std::any_of(pending_.begin(), pending_.end(),
                                        [&](const Change& c) { return c.first == batch[j].first; });
      if (!replaced) kept.push_back(std::move(batch[j]));
    }
    kept.insert(kept.end(), std::make_move_iterator(pending_.begin()), std::make_move_iterator(pending_.end()));
    pending_ = std::move(kept);
    return written;
  }
  return okStatus();
}

std::size_t WriteBehindLocalStore::pendingCount() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

}  // namespace varnook::frontend
