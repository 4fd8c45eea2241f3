#pragma once

#include <string>

namespace varnook::frontend {

// The application's one copy operation: puts the text on the system
// clipboard. Empty text fails without touching the clipboard.
bool copyToClipboard(const std::string& text);

}  // namespace varnook::frontend
