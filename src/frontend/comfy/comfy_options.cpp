#include "frontend/comfy/comfy_options.h"

namespace varnook::frontend {

namespace {

const Json& memberOrNull(const Json& j, const char* key) {
  static const Json null;
  if (!j.is_object()) return null;
  const auto it = j.find(key);
  return it == j.end() ? null : *it;
}

std::string textOr(const Json& value, const std::string& fallback) {
  return value.is_string() ? value.get<std::string>() : fallback;
}

}  // namespace

std::vector<std::string> textListOf(const Json& value) {
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  for (const Json& item : value) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

void to_json(Json& j, const SamplerSchedulerOptions& o) {
  j = Json{{"samplerOptions", o.samplerOptions},
           {"schedulerOptions", o.schedulerOptions},
           {"samplerOptionsSource", o.samplerOptionsSource},
           {"schedulerOptionsSource", o.schedulerOptionsSource}};
}

void to_json(Json& j, const ModelNameOptions& o) {
  j = Json{{"checkpointNames", o.checkpointNames},
           {"diffusionModelNames", o.diffusionModelNames},
           {"textEncoderNames", o.textEncoderNames},
           {"vaeNames", o.vaeNames},
           {"loraNames", o.loraNames}};
}

SamplerSchedulerOptions samplerSchedulerOptionsFromJson(const Json& j) {
  SamplerSchedulerOptions o;
  o.samplerOptions = textListOf(memberOrNull(j, "samplerOptions"));
  o.schedulerOptions = textListOf(memberOrNull(j, "schedulerOptions"));
  o.samplerOptionsSource = textOr(memberOrNull(j, "samplerOptionsSource"), "fallback");
  o.schedulerOptionsSource = textOr(memberOrNull(j, "schedulerOptionsSource"), "fallback");
  return o;
}

ModelNameOptions modelNameOptionsFromJson(const Json& j) {
  ModelNameOptions o;
  o.checkpointNames = textListOf(memberOrNull(j, "checkpointNames"));
  o.diffusionModelNames = textListOf(memberOrNull(j, "diffusionModelNames"));
  o.textEncoderNames = textListOf(memberOrNull(j, "textEncoderNames"));
  o.vaeNames = textListOf(memberOrNull(j, "vaeNames"));
  o.loraNames = textListOf(memberOrNull(j, "loraNames"));
  return o;
}

}  // namespace varnook::frontend
