#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "frontend/config/app_config.h"
#include "frontend/services/local_store.h"

namespace varnook::frontend {

// The settings store: the user's last UI choices, kept in the local store as
// one JSON object. Only valid fields are ever kept; a document of another
// version, or text that is not JSON, reads as absent.
using PersistedUiSettings = Json;

inline constexpr const char* kSettingsStoreKey = "varnook.settings.v1";
inline constexpr const char* kSettingsTabs[] = {"connection", "paths", "models", "workflow", "logs"};
// The prompts the user last typed are kept up to this many bytes each.
inline constexpr std::size_t kStoredPromptLimit = 256 * 1024;

// Checks a partial workflow-settings object field by field; invalid fields
// are dropped, not defaulted. Set by the generation side at start-up.
using WorkflowFieldFilter = std::function<Json(const Json& partialWorkflow)>;

// Validates a parsed document; nothing when it is not a version-1 object.
std::optional<PersistedUiSettings> validatePersistedSettings(const Json& document,
                                                             const WorkflowFieldFilter& workflowFilter = {});

std::optional<PersistedUiSettings> loadPersistedSettings(const LocalStore& store,
                                                         const WorkflowFieldFilter& workflowFilter = {});

// Merges `partial` into the stored document (sections field by field, other
// members replaced), stamps version 1 and updatedAt, writes it compactly.
Status savePersistedSettings(LocalStore& store, const Json& partial, const std::string& updatedAtIso,
                             const WorkflowFieldFilter& workflowFilter = {});

Status clearPersistedSettings(LocalStore& store);

// The stored API URL, model selections and sidebar state win over the
// configuration document's.
AppConfig applyPersistedSettings(const AppConfig& config, const std::optional<PersistedUiSettings>& settings);

// The `modelLibrary` section as the store keeps it, from the configuration.
Json modelLibrarySettingsFromConfig(const AppConfig& config);

}  // namespace varnook::frontend
