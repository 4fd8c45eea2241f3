/*
 * Keeps the key/value store in a mutex-guarded map that lives as long as the object. The two
 * failure switches are checked before the map is touched, so a refused write leaves the old value.
 */
#include "frontend/services/local_store.h"

namespace varnook::frontend {

Result<std::optional<std::string>> MemoryLocalStore::get(const std::string& key) const {
  std::lock_guard lock(mutex_);
  if (failReads_) return Result<std::optional<std::string>>::failure("local store unreadable");
  const auto it = values_.find(key);
  // An absent key is a success holding nothing, unlike a failed read.
  if (it == values_.end()) return std::optional<std::string>{};
  return std::optional<std::string>{it->second};
}

Status MemoryLocalStore::set(const std::string& key, const std::string& value) {
  std::lock_guard lock(mutex_);
  if (failWrites_) return Status::failure("local store is full");
  values_[key] = value;
  return okStatus();
}

Status MemoryLocalStore::remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  if (failWrites_) return Status::failure("local store is full");
  values_.erase(key);
  return okStatus();
}

}  // namespace varnook::frontend
