/*
 * Plain string operations on paths that treat "/" and "\" alike and never touch the file system.
 */
#include "base/text/path_text.h"

#include <algorithm>

namespace varnook::text {

std::string_view lastPathSegment(std::string_view path) {
  const std::size_t cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::string withForwardSlashes(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// A path made only of separators becomes empty, and "C:\" becomes "C:".
std::string trimTrailingSeparators(std::string_view path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  return std::string(path);
}

// One backslash anywhere decides, even in a path that mixes both.
char separatorUsedBy(std::string_view path) { return path.find('\\') != std::string_view::npos ? '\\' : '/'; }

// Adds the separator unconditionally, so a base that already ends in one gets two;
// trimTrailingSeparators removes it beforehand.
std::string joinRelativePath(std::string_view base, char separator, std::string_view relative) {
  std::string joined(base);
  joined += separator;
  for (const char c : relative) joined += c == '/' ? separator : c;
  return joined;
}

}  // namespace varnook::text
