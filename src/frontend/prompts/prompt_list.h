#pragma once

// Comma-separated prompt lists, as users type them and as tools write them.

#include <string>
#include <string_view>
#include <vector>

namespace varnook::frontend {

// Splits at every ",", trims each piece (white space including line breaks)
// and drops empty pieces.
std::vector<std::string> splitPromptList(std::string_view text);

// Keeps the first of the pieces whose lower-case forms are equal (full
// Unicode lower-casing); survivors stay in order and unaltered.
std::vector<std::string> dedupePromptList(const std::vector<std::string>& pieces);

// Joins pieces with ", ".
std::string joinPromptList(const std::vector<std::string>& pieces);

// splitPromptList, dedupePromptList, joined with ", ".
std::string normalizePromptList(std::string_view text);

}  // namespace varnook::frontend
