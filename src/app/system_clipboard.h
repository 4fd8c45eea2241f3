#pragma once

#include "frontend/services/clipboard.h"

namespace varnook::app {

// The desktop's clipboard (Qt's); an empty text is refused.
class SystemClipboard final : public frontend::Clipboard {
 public:
  bool copy(const std::string& text) override;
};

}  // namespace varnook::app
