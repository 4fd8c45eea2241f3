/*
 * Builds the default wildcard folder path and picks between it and the user's stored choice.
 */
#include "frontend/config/wildcard_folder.h"

#include "base/app_identity.h"
#include "base/io/file_io.h"
#include "base/text/unicode_text.h"

namespace varnook::frontend {

std::string defaultWildcardFolder(const std::optional<std::filesystem::path>& appDataFolder) {
  if (!appDataFolder) return {};
  return io::pathToUtf8((*appDataFolder / kAppIdentifier / kWildcardSubfolder).make_preferred());
}

std::string effectiveWildcardFolder(const std::string& chosen, const std::string& defaultFolder) {
  // A choice of nothing but spaces trims to empty and so falls back to the default.
  const std::string trimmed = text::trim(chosen);
  return trimmed.empty() ? defaultFolder : trimmed;
}

std::string storedWildcardFolder(const PersistedUiSettings& settings) {
  return jsonText(settings, "wildcardFolder");
}

}  // namespace varnook::frontend
