#pragma once

#include <string>
#include <vector>

#include "frontend/services/clipboard.h"

namespace varnook::testing {

// A clipboard that keeps what was copied; `works` false makes every copy fail.
class RecordingClipboard final : public frontend::Clipboard {
 public:
  bool works = true;
  std::vector<std::string> copied;

  bool copy(const std::string& text) override {
    if (!works || text.empty()) return false;
    copied.push_back(text);
    return true;
  }
};

}  // namespace varnook::testing
