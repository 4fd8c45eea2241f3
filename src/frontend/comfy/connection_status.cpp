/*
 * Converts the ComfyUI connection record between its stored JSON section and the typed struct, and
 * derives from it what the screens and panels use: state words, node counts and option lists.
 * Stored data comes in through connectionStatusFromJson, which replaces unusable values with
 * defaults, and goes out through to_json under the same keys. The functions that take JSON parse
 * it first and then hand over to their struct counterparts, so both routes share one derivation.
 * Nothing here keeps state between calls or contacts ComfyUI.
 */
#include "frontend/comfy/connection_status.h"

#include <algorithm>

#include "base/rounding.h"
#include "frontend/comfy/connection_check.h"
#include "frontend/common/enum_names.h"

namespace varnook::frontend {

namespace {

// These texts are the stored form, used for both writing and parsing. Changing one makes
// configurations already saved with the old text read back as Unknown.
constexpr EnumNames kConnectionStateNames{std::array{
    std::pair{ConnectionState::Unknown, "unknown"},
    std::pair{ConnectionState::Testing, "testing"},
    std::pair{ConnectionState::Success, "success"},
    std::pair{ConnectionState::Failure, "failure"},
}};

// The list decides as well as the stored text: "comfyui" with an empty list gives "fallback", so a
// panel is never told that an empty list came from ComfyUI.
std::string derivedSource(const std::string& stored, const std::vector<std::string>& list) {
  return stored == "comfyui" && !list.empty() ? "comfyui" : "fallback";
}

}  // namespace

const char* connectionStateName(ConnectionState state) { return kConnectionStateNames.name(state); }

std::optional<ConnectionState> parseConnectionState(std::string_view text) { return kConnectionStateNames.parse(text); }

ConnectionState connectionStateOf(const Json& connection) {
  return parseConnectionState(jsonText(connection, "last_status")).value_or(ConnectionState::Unknown);
}

std::string connectionStateWord(ConnectionState state) {
  switch (state) {
    case ConnectionState::Testing:
      return "接続中";
    case ConnectionState::Success:
      return "接続成功";
    case ConnectionState::Failure:
      return "接続失敗";
    // Unknown leaves the switch and shares the final return with any value outside the
    // enumerators, so the function returns a word in each case.
    case ConnectionState::Unknown:
      break;
  }
  return "未接続";
}

void to_json(Json& j, const ConnectionStatus& s) {
  // The keys must stay in step with connectionStatusFromJson: one renamed only here would read
  // back as its default. A missing response time is written as null, which the reader takes as no
  // measurement.
  j = Json{{"last_status", connectionStateName(s.last_status)},
           {"last_checked_at", s.last_checked_at},
           {"last_response_ms", s.last_response_ms ? Json(*s.last_response_ms) : Json(nullptr)},
           {"available_nodes", s.available_nodes},
           {"missing_nodes", s.missing_nodes},
           {"message", s.message},
           {"error_type", s.error_type},
           {"sampler_options", s.sampler_options},
           {"scheduler_options", s.scheduler_options},
           {"sampler_options_source", s.sampler_options_source},
           {"scheduler_options_source", s.scheduler_options_source},
           {"checkpoint_options", s.checkpoint_options},
           {"diffusion_model_options", s.diffusion_model_options},
           {"text_encoder_options", s.text_encoder_options},
           {"vae_options", s.vae_options},
           {"lora_options", s.lora_options},
           {"upscale_model_options", s.upscale_model_options},
           {"controlnet_options", s.controlnet_options}};
}

// Starts from a default-constructed record and passes its own values as the fallbacks, so the
// defaults are defined only in the struct.
ConnectionStatus connectionStatusFromJson(const Json& j) {
  ConnectionStatus s;
  s.last_status = connectionStateOf(j);
  s.last_checked_at = jsonText(j, "last_checked_at", s.last_checked_at);
  const Json& ms = jsonMember(j, "last_response_ms");
  // Integers are taken as they are and fractional numbers are rounded to whole milliseconds; null,
  // text or an absent member leaves the time unset.
  if (ms.is_number_integer()) {
    s.last_response_ms = ms.get<std::int64_t>();
  } else if (ms.is_number_float()) {
    s.last_response_ms = static_cast<std::int64_t>(roundHalfUp(ms.get<double>()));
  }
  s.available_nodes = jsonTextList(jsonMember(j, "available_nodes"));
  s.missing_nodes = jsonTextList(jsonMember(j, "missing_nodes"));
  s.message = jsonText(j, "message", s.message);
  s.error_type = jsonText(j, "error_type", s.error_type);
  s.sampler_options = jsonTextList(jsonMember(j, "sampler_options"));
  s.scheduler_options = jsonTextList(jsonMember(j, "scheduler_options"));
  s.sampler_options_source = jsonText(j, "sampler_options_source", s.sampler_options_source);
  s.scheduler_options_source = jsonText(j, "scheduler_options_source", s.scheduler_options_source);
  s.checkpoint_options = jsonTextList(jsonMember(j, "checkpoint_options"));
  s.diffusion_model_options = jsonTextList(jsonMember(j, "diffusion_model_options"));
  s.text_encoder_options = jsonTextList(jsonMember(j, "text_encoder_options"));
  s.vae_options = jsonTextList(jsonMember(j, "vae_options"));
  // Stored by earlier versions along with the real VAEs.
  std::erase_if(s.vae_options, isPseudoVaeName);
  s.lora_options = jsonTextList(jsonMember(j, "lora_options"));
  s.upscale_model_options = jsonTextList(jsonMember(j, "upscale_model_options"));
  s.controlnet_options = jsonTextList(jsonMember(j, "controlnet_options"));
  return s;
}

// An available node outside the required list counts as optional, whatever its name, and a
// repeated name counts again. With two required classes and one other available and one missing,
// the result is required 2, optional 1, missing 1.
NodeCounts nodeCountsOf(const ConnectionStatus& s) {
  NodeCounts counts;
  const auto& required = requiredNodeClasses();
  for (const std::string& node : s.available_nodes) {
    if (std::find(required.begin(), required.end(), node) != required.end()) {
      ++counts.required;
    } else {
      ++counts.optional;
    }
  }
  counts.missing = s.missing_nodes.size();
  return counts;
}

// The match is exact and case-sensitive, so a real file such as "pixel_space.safetensors" stays in
// the list.
bool isPseudoVaeName(const std::string& name) { return name == "pixel_space"; }

SamplerSchedulerOptions samplerOptionsFromConnection(const ConnectionStatus& s) {
  SamplerSchedulerOptions o;
  o.samplerOptions = s.sampler_options;
  o.schedulerOptions = s.scheduler_options;
  o.samplerOptionsSource = derivedSource(s.sampler_options_source, s.sampler_options);
  o.schedulerOptionsSource = derivedSource(s.scheduler_options_source, s.scheduler_options);
  return o;
}

// Copies the lists unfiltered: a status built other than from JSON must already have had its
// pseudo VAE names removed.
ModelNameOptions modelNameOptionsFromConnection(const ConnectionStatus& s) {
  ModelNameOptions o;
  o.checkpointNames = s.checkpoint_options;
  o.diffusionModelNames = s.diffusion_model_options;
  o.textEncoderNames = s.text_encoder_options;
  o.vaeNames = s.vae_options;
  o.loraNames = s.lora_options;
  o.upscaleModelNames = s.upscale_model_options;
  o.controlNetNames = s.controlnet_options;
  return o;
}

SamplerSchedulerOptions samplerOptionsFromConnection(const Json& connection) {
  return samplerOptionsFromConnection(connectionStatusFromJson(connection));
}

// Going through the parser applies its leniency and the VAE filter to the stored section before
// the names are derived.
ModelNameOptions modelNameOptionsFromConnection(const Json& connection) {
  return modelNameOptionsFromConnection(connectionStatusFromJson(connection));
}

}  // namespace varnook::frontend
