/*
 * Turns partial or missing configuration input into a complete document and moves it between the
 * core's config file and a copy in the local store. Loading prefers the file's text, then the
 * local copy, then the defaults. Saving normalizes first, writes the file through the core and
 * then stores the same text locally. The load, save and reset calls wait for the core's answer,
 * while the functions that take a reply can serve a caller that obtained it in another way.
 */
#include "frontend/config/app_config.h"

#include "base/stability_matrix_layout.h"
#include "base/text/unicode_text.h"
#include "frontend/config/model_library.h"

namespace varnook::frontend {

namespace {

// Defaults laid under `input`, member by member: input members win, members
// the defaults lack are added after the defaults' own.
Json overlay(const Json& defaults, const Json& input) {
  // The overlay is one level deep: an input member that is an object replaces the default object
  // whole. That is why normalizeConfig() repeats it for the nested sections.
  Json result = defaults;
  if (!input.is_object()) return result;
  for (auto it = input.begin(); it != input.end(); ++it) result[it.key()] = it.value();
  return result;
}

}  // namespace

// Also serves as the base for stored connections: normalizeConfig() fills in from here whatever
// member a stored one lacks.
Json defaultConnectionStatus() {
  return Json{{"last_status", "unknown"},
              {"last_checked_at", ""},
              {"last_response_ms", nullptr},
              {"available_nodes", Json::array()},
              {"missing_nodes", Json::array()},
              {"message", "未接続"},
              {"error_type", ""},
              {"sampler_options", Json::array()},
              {"scheduler_options", Json::array()},
              {"sampler_options_source", "fallback"},
              {"scheduler_options_source", "fallback"},
              {"checkpoint_options", Json::array()},
              {"diffusion_model_options", Json::array()},
              {"text_encoder_options", Json::array()},
              {"vae_options", Json::array()},
              {"lora_options", Json::array()},
              {"upscale_model_options", Json::array()},
              {"controlnet_options", Json::array()}};
}

AppConfig defaultConfig() {
  Json detected = Json::object();
  // One empty text per known key, so a key added to the table appears in normalized documents
  // without a change here.
  for (const StabilityPathKey& key : stabilityPathKeys()) detected[key.key] = "";
  return Json{{"app_version", kConfigDocumentVersion},
              {"comfyui_api_url", kDefaultApiUrl},
              {"stability_matrix_root_path", ""},
              {"detected_paths", detected},
              {"connection", defaultConnectionStatus()},
              {"model_library", defaultModelLibraryJson()},
              {"ui", {{"theme", "dark_purple"}, {"sidebar_collapsed", true}}}};
}

AppConfig normalizeConfig(const Json& input) {
  const Json defaults = defaultConfig();
  Json result = overlay(defaults, input);
  // Overwrites the version the input carried, since the result has the current shape.
  result["app_version"] = kConfigDocumentVersion;
  for (const char* section : {"detected_paths", "connection", "ui"}) {
    // Restores what the first overlay lost. An input "ui" with only a theme has replaced the
    // default object there; this brings sidebar_collapsed back as true. A section that is not an
    // object becomes the default one.
    result[section] = overlay(defaults[section], jsonMember(input, section));
  }
  const Json inputLibrary = jsonMember(input, "model_library");
  const Json& defaultLibrary = defaults["model_library"];
  Json library = overlay(defaultLibrary, inputLibrary);
  for (auto it = defaultLibrary.begin(); it != defaultLibrary.end(); ++it) {
    // Library members whose default is an object get the same treatment one level down; the others
    // keep the input's value as it is.
    if (it->is_object()) library[it.key()] = overlay(*it, jsonMember(inputLibrary, it.key().c_str()));
  }
  // Lies one level deeper than the loop reaches. It has to follow the loop, which replaces
  // last_scan as a whole.
  library["last_scan"]["scanned_paths"] = overlay(defaultLibrary["last_scan"]["scanned_paths"],
                                                  jsonMember(jsonMember(inputLibrary, "last_scan"), "scanned_paths"));
  result["model_library"] = std::move(library);
  return result;
}

std::string configToText(const AppConfig& config) { return dumpJson(config, 2); }

Result<AppConfig> configFromReadReply(const CommandReply& reply, const LocalStore& store) {
  if (reply.isText() && !reply.value().empty()) {
    // Anything unusable here falls back silently to the local-store copy.
    Json parsed = parseJsonOrDiscarded(reply.value());
    if (parsed.is_object()) return normalizeConfig(parsed);
  }
  const std::optional<std::string> stored = store.value(kConfigLocalStoreKey);
  // Neither a usable file nor a local copy is treated as a first start, not as an error.
  if (!stored) return defaultConfig();
  Json parsed = parseJsonOrDiscarded(*stored);
  // Only text that does not parse is a failure here. Valid JSON of another type goes on to
  // normalizeConfig(), where the overlay ignores it.
  if (parsed.is_discarded()) {
    return Result<AppConfig>::failure("設定ファイルの読み込みに失敗しました。設定を初期化してください。");
  }
  return normalizeConfig(parsed);
}

// Tells whether the config file holds something that loading cannot use and that a later save
// would overwrite. The error case matches the start of the core's message, so the text here must
// stay equal to the core's wording.
bool configNeedsKeeping(const CommandReply& reply) {
  // The file itself could not be read (not UTF-8, say); a folder that cannot
  // be found leaves nothing to keep.
  if (reply.isError()) return reply.errorMessage().rfind("config.jsonを読み込めませんでした", 0) == 0;
  // A file that is empty or holds only white space has nothing worth keeping.
  if (!reply.isText() || text::trim(reply.value()).empty()) return false;
  // The same object test as in configFromReadReply(): a file containing "[1]" parses, yet loading
  // passes over it, so it counts as needing to be kept.
  return !parseJsonOrDiscarded(reply.value()).is_object();
}

std::string configKeptNotice(const CommandReply& reply) {
  if (reply.isError()) {
    return "config.jsonを読み込めず、退避もできませんでした。保存する前にファイルを確認してください: " + reply.errorMessage();
  }
  // An empty notice means there is nothing to tell the user.
  if (!reply.isText()) return {};
  return "config.jsonを読み込めなかったため、" + reply.value() +
         " として残しました。設定は前回保存した内容から読み込んでいます。";
}

Result<AppConfig> loadConfig(CoreClient& core, const LocalStore& store) {
  return configFromReadReply(core.invokeAndWait("read_config"), store);
}

Result<AppConfig> completeSaveConfig(const CommandReply& reply, LocalStore& store, const AppConfig& normalized) {
  if (reply.isError()) {
    return Result<AppConfig>::failure("config.jsonへの保存に失敗しました。アプリの書き込み権限を確認してください。");
  }
  // Reached only after the file was written, so a failed file write leaves the previous local copy
  // untouched.
  if (!store.set(kConfigLocalStoreKey, configToText(normalized))) {
    return Result<AppConfig>::failure("設定の保存に失敗しました。アプリのデータフォルダの空き容量と書き込み権限を確認してください。");
  }
  return normalized;
}

Result<AppConfig> saveConfig(CoreClient& core, LocalStore& store, const Json& document) {
  AppConfig normalized = normalizeConfig(document);
  // The text sent is made from the same normalized document that completeSaveConfig() stores,
  // which keeps the file and the local copy alike.
  const CommandReply reply = core.invokeAndWait("write_config", Json{{"json", configToText(normalized)}});
  return completeSaveConfig(reply, store, normalized);
}

Result<AppConfig> resetConfig(CoreClient& core, LocalStore& store) {
  const AppConfig defaults = defaultConfig();
  const CommandReply reply = core.invokeAndWait("reset_config", Json{{"json", configToText(defaults)}});
  if (reply.isError()) return Result<AppConfig>::failure("config.jsonの初期化に失敗しました。");
  // Dropped only once the core has accepted the reset; the save below then writes the defaults to
  // both places.
  store.remove(kConfigLocalStoreKey);
  auto saved = saveConfig(core, store, defaults);
  if (!saved) return saved;
  return defaults;
}

}  // namespace varnook::frontend
