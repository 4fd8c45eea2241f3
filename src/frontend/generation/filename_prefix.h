#pragma once

// The file-name prefix has two cleaning rules on purpose. The generation
// panel only replaces characters, so that what the user typed stays
// recognisable while typing and wherever the prefix is shown, recorded or
// handed to the image saver; the graph's SaveImage node gets the stricter
// form, which also collapses runs of "_".

#include <string>
#include <string_view>

#include "frontend/generation/workflow_settings.h"

namespace varnook::frontend {

// ASCII letters, digits, "_" and "-"; every other character becomes "_".
bool isFilenamePrefixCharacter(char32_t c);

// While typing: the replacement alone (runs are kept).
std::string filenamePrefixWhileTyping(std::string_view typed);

// On leaving the field and wherever the prefix is used: the replacement,
// trimmed, and "Varnook" when empty.
std::string normalizeFilenamePrefix(std::string_view typed);

// For the SaveImage node: trimmed, replaced, runs of "_" collapsed; an empty
// result gives the fallback.
std::string sanitizeFilenamePrefix(std::string_view prefix, std::string_view fallback = kDefaultFilenamePrefix);

}  // namespace varnook::frontend
