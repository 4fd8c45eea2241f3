#pragma once

// A1111-style generation parameters: prompt lines, a "Negative prompt:"
// line and a settings line ("Steps: 20, Sampler: …").

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/extraction/extraction_result.h"

namespace varnook::frontend {

// The parameters text cut into its three parts.
struct A1111Sections {
  std::string positive;
  std::string negative;
  std::optional<std::string> settingsLine;
};

A1111Sections splitA1111Parameters(std::string_view text);

// Reads steps, sampler, cfg, seed, size, checkpoint, vae and the schedule
// ("Schedule type:", else "Scheduler:"), as written.
ExtractedSettings parseA1111SettingsLine(std::string_view line);

// Every <lora:name[:weight]> tag of the text, in order.
std::vector<ExtractedLora> inlineLoraTags(std::string_view text);

// The prompt text with every <lora:…>, <lyco:…> and <hypernet:…> tag set
// apart by commas, so that it is a list piece of its own: A1111 reads such a
// tag wherever it stands, and only a line break or a blank may part it from
// the tag before ("smile\n<lora:x:1> masterpiece" is three pieces).
std::string separateNetworkTags(std::string_view text);

ExtractionResult parseA1111Parameters(std::string_view text, std::chrono::system_clock::time_point now);

}  // namespace varnook::frontend
