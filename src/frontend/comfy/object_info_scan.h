#pragma once

#include <set>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace varnook::frontend {

// What one pass over an /object_info text found. A real catalogue is 5-20 MB
// of which the connection test needs a few node classes, so the text is read
// as a stream and only the classes asked for are kept as JSON.
struct ObjectInfoScan {
  enum class Kind {
    NotJson,    // the text is not one valid JSON document
    NotObject,  // valid JSON, but not an object (null, a list, a text...)
    Object,
  };
  Kind kind = Kind::NotJson;
  std::set<std::string> presentClasses;  // the watched classes that are top-level members
  std::map<std::string, Json> nodes;     // the captured classes' values (last one wins on repeats)
};

// `watched`: classes whose presence matters; `captured`: classes whose whole
// value is kept (they count as watched too).
ObjectInfoScan scanObjectInfoText(std::string_view text, const std::vector<std::string>& watched,
                                  const std::vector<std::string>& captured);

// The same view of an already parsed catalogue.
ObjectInfoScan scanObjectInfoDocument(const Json& catalogue, const std::vector<std::string>& watched,
                                  const std::vector<std::string>& captured);

}  // namespace varnook::frontend
