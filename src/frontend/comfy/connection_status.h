#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "frontend/comfy/comfy_options.h"

namespace varnook::frontend {

// Where the connection stands after the last test: never tested (or
// stored by someone else), a test under way, passed, failed. Stored as
// "unknown", "testing", "success", "failure".
enum class ConnectionState { Unknown, Testing, Success, Failure };

const char* connectionStateName(ConnectionState state);
// Nothing for a text that is none of the stored names.
std::optional<ConnectionState> parseConnectionState(std::string_view text);
// The state stored in a `connection` section; Unknown when there is none
// or it is not one of the names.
ConnectionState connectionStateOf(const Json& connection);
// "接続中", "接続成功", "接続失敗", "未接続".
std::string connectionStateWord(ConnectionState state);

// The `connection` section of the configuration document: the last
// connection test and the lists ComfyUI offered. Member names are the stored
// snake_case names.
struct ConnectionStatus {
  ConnectionState last_status = ConnectionState::Unknown;
  std::string last_checked_at;  // ISO 8601 UTC with milliseconds
  std::optional<std::int64_t> last_response_ms;
  std::vector<std::string> available_nodes;
  std::vector<std::string> missing_nodes;
  std::string message = "未接続";
  std::string error_type;
  std::vector<std::string> sampler_options;
  std::vector<std::string> scheduler_options;
  std::string sampler_options_source = "fallback";
  std::string scheduler_options_source = "fallback";
  std::vector<std::string> checkpoint_options;
  std::vector<std::string> diffusion_model_options;
  std::vector<std::string> text_encoder_options;
  std::vector<std::string> vae_options;
  std::vector<std::string> lora_options;
  std::vector<std::string> upscale_model_options;
  std::vector<std::string> controlnet_options;

  bool operator==(const ConnectionStatus&) const = default;
};

void to_json(Json& j, const ConnectionStatus& status);

// Lenient: a stored section is not type-checked by the configuration's
// normalisation, so wrong types read as defaults and non-text list entries
// are dropped.
ConnectionStatus connectionStatusFromJson(const Json& j);

// The node counts every display shows: the required classes present, those
// missing, and the optional classes present (counted apart, never as
// "利用可能").
struct NodeCounts {
  std::size_t required = 0;
  std::size_t missing = 0;
  std::size_t optional = 0;
};
NodeCounts nodeCountsOf(const ConnectionStatus& status);

// "pixel_space" in VAELoader's list is ComfyUI's stand-in for models that work
// on pixels, not a VAE file: it is neither offered nor counted as a VAE.
bool isPseudoVaeName(const std::string& name);

// The derived records handed to the panels. A source is "comfyui" only when
// stored as such and the list is not empty.
SamplerSchedulerOptions samplerOptionsFromConnection(const ConnectionStatus& status);
ModelNameOptions modelNameOptionsFromConnection(const ConnectionStatus& status);
SamplerSchedulerOptions samplerOptionsFromConnection(const Json& connection);
ModelNameOptions modelNameOptionsFromConnection(const Json& connection);

}  // namespace varnook::frontend
