#pragma once

#include <string>

#include "base/json.h"
#include "base/result.h"
#include "frontend/services/core_client.h"
#include "frontend/services/local_store.h"

namespace varnook::frontend {

// The configuration document (config.json). It stays a JSON document rather
// than a struct: members this program does not define must survive every
// load and save, after the known ones.
using AppConfig = Json;

inline constexpr const char* kConfigLocalStoreKey = "varnook_config_v0_3";
inline constexpr const char* kDefaultApiUrl = "http://127.0.0.1:8188";
// Written as app_version by every normalisation, whatever was stored.
inline constexpr const char* kConfigDocumentVersion = "0.1.0";

AppConfig defaultConfig();
Json defaultConnectionStatus();

// Lays any document over the defaults, section by section, without looking
// at value types.
AppConfig normalizeConfig(const Json& input);

// The core's file first, then the local-store copy, then the defaults.
Result<AppConfig> loadConfig(CoreClient& core, const LocalStore& store);
Result<AppConfig> saveConfig(CoreClient& core, LocalStore& store, const Json& document);
Result<AppConfig> resetConfig(CoreClient& core, LocalStore& store);

// The pieces of loadConfig and saveConfig around their core call, for
// callers on the UI thread that must not block on the core.
Result<AppConfig> configFromReadReply(const CommandReply& readReply, const LocalStore& store);
// Whether config.json must be moved aside (preserve_config) before anything
// is saved over it: it could not be read (e.g. a hand edit saved in a legacy
// code page), or its text is not a JSON object. Empty text is "none yet".
bool configNeedsKeeping(const CommandReply& readReply);
// What the user is told, once, about the reply of preserve_config; empty
// when there was nothing to keep.
std::string configKeptNotice(const CommandReply& preserveReply);
Result<AppConfig> completeSaveConfig(const CommandReply& writeReply, LocalStore& store, const AppConfig& normalized);

// The document as stored: JSON with two-space indentation.
std::string configToText(const AppConfig& config);

}  // namespace varnook::frontend
