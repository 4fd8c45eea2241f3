#pragma once

// Writing a local-store document without losing what the user made. A value
// that cannot be read now may be perfectly good (a locked or failing store),
// so nothing is written over it; a value that reads but is not a document
// this program understands (not JSON, another version, the wrong shape) is
// kept aside under "<key>:damaged-<time>" before it is replaced.

#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "frontend/services/local_store.h"

namespace varnook::frontend {

// The key a damaged value of `key` is kept under.
std::string damagedValueKey(std::string_view key, std::string_view timeStamp);

// Writes `value` under `key` once the stored value is safe to replace:
// absent or `usable` goes straight on; anything else is first copied to a
// free "<key>:damaged-<timeStamp>" key (a "-2", "-3"… suffix when that one
// is taken). A read error, or a copy that fails, writes nothing and fails.
Status setStoredDocument(LocalStore& store, const std::string& key, const std::string& value,
                         const std::function<bool(const std::string& stored)>& usable, std::string_view timeStamp);

}  // namespace varnook::frontend
