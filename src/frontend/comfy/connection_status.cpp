#include "frontend/comfy/connection_status.h"

namespace varnook::frontend {

namespace {

void readText(const Json& j, const char* key, std::string& field) {
  const Json& v = jsonMember(j, key);
  if (v.is_string()) field = v.get<std::string>();
}

void readList(const Json& j, const char* key, std::vector<std::string>& field) {
  field = textListOf(jsonMember(j, key));
}

std::string derivedSource(const std::string& stored, const std::vector<std::string>& list) {
  return stored == "comfyui" && !list.empty() ? "comfyui" : "fallback";
}

}  // namespace

void to_json(Json& j, const ConnectionStatus& s) {
  j = Json{{"last_status", s.last_status},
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
           {"lora_options", s.lora_options}};
}

ConnectionStatus connectionStatusFromJson(const Json& j) {
  ConnectionStatus s;
  readText(j, "last_status", s.last_status);
  readText(j, "last_checked_at", s.last_checked_at);
  const Json& ms = jsonMember(j, "last_response_ms");
  if (ms.is_number_integer()) {
    s.last_response_ms = ms.get<std::int64_t>();
  } else if (ms.is_number_float()) {
    s.last_response_ms = static_cast<std::int64_t>(ms.get<double>() + 0.5);
  }
  readList(j, "available_nodes", s.available_nodes);
  readList(j, "missing_nodes", s.missing_nodes);
  readText(j, "message", s.message);
  readText(j, "error_type", s.error_type);
  readList(j, "sampler_options", s.sampler_options);
  readList(j, "scheduler_options", s.scheduler_options);
  readText(j, "sampler_options_source", s.sampler_options_source);
  readText(j, "scheduler_options_source", s.scheduler_options_source);
  readList(j, "checkpoint_options", s.checkpoint_options);
  readList(j, "diffusion_model_options", s.diffusion_model_options);
  readList(j, "text_encoder_options", s.text_encoder_options);
  readList(j, "vae_options", s.vae_options);
  readList(j, "lora_options", s.lora_options);
  return s;
}

SamplerSchedulerOptions samplerOptionsFromConnection(const ConnectionStatus& s) {
  SamplerSchedulerOptions o;
  o.samplerOptions = s.sampler_options;
  o.schedulerOptions = s.scheduler_options;
  o.samplerOptionsSource = derivedSource(s.sampler_options_source, s.sampler_options);
  o.schedulerOptionsSource = derivedSource(s.scheduler_options_source, s.scheduler_options);
  return o;
}

ModelNameOptions modelNameOptionsFromConnection(const ConnectionStatus& s) {
  ModelNameOptions o;
  o.checkpointNames = s.checkpoint_options;
  o.diffusionModelNames = s.diffusion_model_options;
  o.textEncoderNames = s.text_encoder_options;
  o.vaeNames = s.vae_options;
  o.loraNames = s.lora_options;
  return o;
}

SamplerSchedulerOptions samplerOptionsFromConnection(const Json& connection) {
  return samplerOptionsFromConnection(connectionStatusFromJson(connection));
}

ModelNameOptions modelNameOptionsFromConnection(const Json& connection) {
  return modelNameOptionsFromConnection(connectionStatusFromJson(connection));
}

}  // namespace varnook::frontend
