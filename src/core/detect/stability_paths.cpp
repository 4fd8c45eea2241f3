/*
 * Looks under a given root folder for the known candidate locations of each path key and answers a
 * JSON object of what exists. detectStabilityPathsCommand builds each probe with joinStabilityPath
 * and returns that same text, so the caller sees exactly the path that was tested.
 */
#include "core/detect/stability_paths.h"

#include "base/io/file_io.h"
#include "base/stability_matrix_layout.h"
#include "base/text/unicode_text.h"

namespace varnook::core {

namespace fs = std::filesystem;

std::string joinStabilityPath(std::string_view root, std::string_view candidate) {
  std::string joined(root);
#ifdef _WIN32
  const bool endsWithSeparator = !root.empty() && (root.back() == '\\' || root.back() == '/');
  if (!endsWithSeparator) joined += '\\';
#else
  // A backslash is an ordinary file-name character here.
  if (root.empty() || root.back() != '/') joined += '/';
#endif
  joined += candidate;
  return joined;
}

CommandReply detectStabilityPathsCommand(CommandContext&, const CommandArgs& args) {
  const std::string root = text::trim(args.text("root"));
  if (root.empty()) return CommandReply::error("Stability Matrixルートが未入力です。");
  std::error_code ec;
  // With an error code, exists returns false instead of throwing, so a root that cannot be queried
  // is reported as missing.
  if (!fs::exists(io::pathFromUtf8(root), ec)) {
    return CommandReply::error("指定されたStability Matrixルートが存在しません。");
  }
  Json found = Json::object();
  for (const StabilityPathKey& key : stabilityPathKeys()) {
    std::string value;
    // Candidate order is priority: the first that exists wins and later ones are not probed.
    for (const char* candidate : key.detectionCandidates) {
      std::string path = joinStabilityPath(root, candidate);
      if (fs::exists(io::pathFromUtf8(path), ec)) {
        value = std::move(path);
        break;
      }
    }
    found[key.key] = value;
  }
  return CommandReply::text(dumpJson(found));
}

}  // namespace varnook::core
