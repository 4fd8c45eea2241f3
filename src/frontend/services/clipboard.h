#pragma once

#include <string>

namespace varnook::frontend {

// The system clipboard. Copying reports whether it worked; an empty text
// counts as a failure, so an action never "copies" nothing.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual bool copy(const std::string& text) = 0;
};

// Copies through `clipboard`; false when there is none or the copy failed.
inline bool copyToClipboard(Clipboard* clipboard, const std::string& text) {
  return clipboard != nullptr && !text.empty() && clipboard->copy(text);
}

}  // namespace varnook::frontend
