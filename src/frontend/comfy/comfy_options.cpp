/*
 * Converts the two option-list structs to JSON objects and back. The writer and the reader of a
 * struct share its keys, so a key changed in just one of them makes that member read as empty or
 * "fallback" rather than raise an error.
 */
#include "frontend/comfy/comfy_options.h"

namespace varnook::frontend {

// The JSON library finds this by argument-dependent lookup, so it must stay in the struct's
// namespace.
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
           {"loraNames", o.loraNames},
           {"upscaleModelNames", o.upscaleModelNames},
           {"controlNetNames", o.controlNetNames}};
}

SamplerSchedulerOptions samplerSchedulerOptionsFromJson(const Json& j) {
  SamplerSchedulerOptions o;
  o.samplerOptions = jsonTextList(jsonMember(j, "samplerOptions"));
  o.schedulerOptions = jsonTextList(jsonMember(j, "schedulerOptions"));
  // Each source is read on its own: a document holding just samplerOptionsSource keeps "fallback"
  // for the schedulers.
  o.samplerOptionsSource = jsonText(j, "samplerOptionsSource", "fallback");
  o.schedulerOptionsSource = jsonText(j, "schedulerOptionsSource", "fallback");
  return o;
}

ModelNameOptions modelNameOptionsFromJson(const Json& j) {
  ModelNameOptions o;
  o.checkpointNames = jsonTextList(jsonMember(j, "checkpointNames"));
  o.diffusionModelNames = jsonTextList(jsonMember(j, "diffusionModelNames"));
  o.textEncoderNames = jsonTextList(jsonMember(j, "textEncoderNames"));
  o.vaeNames = jsonTextList(jsonMember(j, "vaeNames"));
  o.loraNames = jsonTextList(jsonMember(j, "loraNames"));
  o.upscaleModelNames = jsonTextList(jsonMember(j, "upscaleModelNames"));
  o.controlNetNames = jsonTextList(jsonMember(j, "controlNetNames"));
  return o;
}

}  // namespace varnook::frontend
