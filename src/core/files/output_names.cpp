#include "core/files/output_names.h"

#include <ctime>

#include "base/calendar_time.h"
#include "base/io/file_io.h"
#include "core/sanitize_file_name.h"
#include "base/text/unicode_text.h"

namespace varnook::core {

namespace fs = std::filesystem;

std::string localTimeStamp(std::chrono::system_clock::time_point moment) {
  const std::time_t t = std::chrono::system_clock::to_time_t(moment);
  const std::tm local = localCalendar(t);
  char buffer[32];
  const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y%m%d_%H%M%S", &local);
  return std::string(buffer, n);
}

std::string promptIdPart(std::string_view promptId) {
  std::string id;
  for (char c : text::trim(promptId)) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!alnum) continue;
    id += c;
    if (id.size() == 8) break;
  }
  return id.empty() ? "noid" : id;
}

std::string outputBaseName(std::string_view filenamePrefix, std::chrono::system_clock::time_point moment,
                           std::string_view promptId, std::optional<std::int64_t> usedSeed) {
  std::string name = sanitize_file_name(filenamePrefix);
  for (const std::string& part : {localTimeStamp(moment), promptIdPart(promptId)}) {
    name += '_';
    name += part;
  }
  if (usedSeed) {
    name += '_';
    name += std::to_string(*usedSeed);
  }
  return sanitize_file_name(name);
}

std::string freeFileName(const fs::path& folder, const std::string& base, const std::string& extension) {
  const auto taken = [&](const std::string& name) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(folder / io::pathFromUtf8(name), ec);
    return fs::exists(st);  // on an error the write below reports it
  };
  const auto numbered = [&](unsigned long long n) {
    return n == 0 ? base + "." + extension : base + "_" + std::to_string(n) + "." + extension;
  };
  // Names are taken as base, base_1, base_2… without gaps, so the first free
  // number is found by doubling and then halving: a folder with thousands of
  // earlier saves costs a few dozen probes, not thousands per save. With gaps
  // the name found is still free, if not always the lowest.
  unsigned long long low = 0;  // taken
  if (!taken(numbered(low))) return numbered(low);
  unsigned long long high = 1;
  while (taken(numbered(high))) {
    low = high;
    high *= 2;
  }
  while (high - low > 1) {  // low taken, high free
    const unsigned long long middle = low + (high - low) / 2;
    (taken(numbered(middle)) ? low : high) = middle;
  }
  return numbered(high);
}

}  // namespace varnook::core
