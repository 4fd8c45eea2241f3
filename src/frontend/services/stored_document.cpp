/*
 * Replaces a stored value only after reading it and, if the caller's check rejects it, copying it
 * to a free key. The final write comes last, so an early return leaves the original in place.
 */
#include "frontend/services/stored_document.h"

namespace varnook::frontend {

namespace {

// Enough for any number of saves within one millisecond.
constexpr int kMaxDamagedCopiesPerStamp = 100;

}  // namespace

std::string damagedValueKey(std::string_view key, std::string_view timeStamp) {
  return std::string(key) + ":damaged-" + std::string(timeStamp);
}

Status setStoredDocument(LocalStore& store, const std::string& key, const std::string& value,
                         const std::function<bool(const std::string& stored)>& usable, std::string_view timeStamp) {
  const auto current = store.get(key);
  if (!current) {
    return Status::failure("保存済みの内容を読み込めないため、上書きせずに残しました: " + key + ": " + current.error());
  }
  if (*current && !usable(**current)) {
    const std::string base = damagedValueKey(key, timeStamp);
    std::string aside = base;
    // The first pass tries the bare key and later ones "-2", "-3" and so on. With n = 100 the
    // suffix becomes "-100"; if that is taken too, n = 101 gives up, after 100 keys in all.
    for (int n = 2;; ++n) {
      const auto taken = store.get(aside);
      if (!taken) return Status::failure("保存済みの内容を退避できませんでした: " + key + ": " + taken.error());
      if (!*taken) break;
      if (n > kMaxDamagedCopiesPerStamp) return Status::failure("保存済みの内容を退避できませんでした: " + key);
      aside = base + "-" + std::to_string(n);
    }
    if (Status kept = store.set(aside, **current); !kept) {
      return Status::failure("保存済みの内容を退避できませんでした: " + key + ": " + kept.error());
    }
  }
  return store.set(key, value);
}

}  // namespace varnook::frontend
