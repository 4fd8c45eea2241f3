#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace varnook::core {

// "%Y%m%d_%H%M%S" of the moment in local time.
std::string localTimeStamp(std::chrono::system_clock::time_point moment);

// The first 8 ASCII letters and digits of the trimmed prompt id; "noid"
// when it has none.
std::string promptIdPart(std::string_view promptId);

// prefix_time_id[_seed], cleaned into one safe file-name stem.
std::string outputBaseName(std::string_view filenamePrefix, std::chrono::system_clock::time_point moment,
                           std::string_view promptId, std::optional<std::int64_t> usedSeed);

// base.ext when nothing of that name is in the folder, else base_1.ext,
// base_2.ext, … the first free one. A link counts as taken even when it
// points nowhere, so a write never follows it out of the folder.
std::string freeFileName(const std::filesystem::path& folder, const std::string& base, const std::string& extension);

}  // namespace varnook::core
