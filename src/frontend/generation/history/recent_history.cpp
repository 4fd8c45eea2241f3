/*
 * Keeps the list of recent generations newest first and capped at kRecentHistoryLimit.
 * withHistoryEntries holds the merge rule, and both the in-memory store and addHistoryEntries go
 * through it, so the stored list and the one on screen are built alike. Text under the old
 * local-store key comes in through migrateRecentHistory, which must run before loadRecentHistory
 * if its entries are to show. Store failures are passed back to the caller, except by
 * loadRecentHistory, which turns them into an empty list.
 */
#include "frontend/generation/history/recent_history.h"

#include <algorithm>
#include <set>

namespace varnook::frontend {

// The limit counts usable entries, not list items: with 60 items of which the first 5 are dropped,
// items 6 to 55 are kept.
std::vector<HistoryEntry> parseRecentHistory(std::string_view text) {
  std::vector<HistoryEntry> entries;
  const Json list = parseJsonOrDiscarded(text);
  if (!list.is_array()) return entries;
  for (const Json& item : list) {
    if (entries.size() == kRecentHistoryLimit) break;
    if (auto entry = historyEntryFromJson(item)) entries.push_back(std::move(*entry));
  }
  return entries;
}

// Previous [a, b, c] with added [d, b] gives [d, b, a, c]: b moves forward and its old copy is
// skipped. Ids repeated within `added` are not filtered here.
std::vector<HistoryEntry> withHistoryEntries(const std::vector<HistoryEntry>& previous,
                                             const std::vector<HistoryEntry>& added) {
  std::set<std::string> newIds;
  for (const HistoryEntry& e : added) newIds.insert(e.id);
  std::vector<HistoryEntry> list;
  for (const HistoryEntry& e : added) {
    if (list.size() == kRecentHistoryLimit) return list;
    list.push_back(e);
  }
  for (const HistoryEntry& e : previous) {
    if (list.size() == kRecentHistoryLimit) break;
    if (!newIds.count(e.id)) list.push_back(e);
  }
  return list;
}

Result<std::vector<HistoryEntry>> MemoryRecentHistoryStore::load() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

Status MemoryRecentHistoryStore::add(const std::vector<HistoryEntry>& entries) {
  std::lock_guard lock(mutex_);
  if (failWrites_) return Status::failure("recent history store is full");
  // Duplicate ids among the new entries: the first (newest) one stays.
  std::vector<HistoryEntry> unique;
  std::set<std::string> seen;
  for (const HistoryEntry& e : entries) {
    if (seen.insert(e.id).second) unique.push_back(e);
  }
  entries_ = withHistoryEntries(entries_, unique);
  return okStatus();
}

Status MemoryRecentHistoryStore::clear() {
  std::lock_guard lock(mutex_);
  if (failWrites_) return Status::failure("recent history store is full");
  entries_.clear();
  return okStatus();
}

// The key is removed last, so a failed load or add leaves the old text in place for another
// attempt.
Status migrateRecentHistory(LocalStore& legacy, RecentHistoryStore& store) {
  const auto stored = legacy.get(kRecentHistoryLegacyKey);
  if (!stored) return Status::failure(stored.error());
  if (!*stored) return okStatus();
  const auto current = store.load();
  if (!current) return Status::failure(current.error());
  if (current->empty()) {
    if (Status s = store.add(parseRecentHistory(**stored)); !s) return s;
  }
  return legacy.remove(kRecentHistoryLegacyKey);
}

RecentHistoryUpdate addHistoryEntries(RecentHistoryStore& store, const std::vector<HistoryEntry>& current,
                                      const std::vector<HistoryEntry>& added) {
  RecentHistoryUpdate update;
  update.entries = withHistoryEntries(current, added);
  // The store gets only `added` and merges it with its own list; `current` is not written.
  update.stored = store.add(added);
  if (update.stored) {
    update.logLines.push_back("history saved");
    update.logLines.push_back("history entries added: " + std::to_string(added.size()));
  } else {
    update.logLines.push_back("history save warning: the recent history could not be stored: " +
                              update.stored.error());
  }
  return update;
}

std::vector<HistoryEntry> loadRecentHistory(const RecentHistoryStore& store) {
  auto entries = store.load();
  if (!entries) return {};
  std::vector<HistoryEntry> list = std::move(entries).value();
  // The tail holds the oldest entries, so cutting it keeps the newest 50.
  if (list.size() > kRecentHistoryLimit) list.resize(kRecentHistoryLimit);
  return list;
}

Status clearRecentHistory(RecentHistoryStore& store) { return store.clear(); }

}  // namespace varnook::frontend
