/*
 * Checks how a stored connection section becomes a ConnectionStatus and how the lists for the user
 * interface are taken from it. Reading is lenient: a value of the wrong type gives way to its
 * default, so a damaged file never stops the load. The other helpers work directly on the stored
 * JSON and decide which options count as coming from ComfyUI.
 */
#include "frontend/comfy/connection_status.h"

#include <gtest/gtest.h>

#include "frontend/config/app_config.h"

namespace varnook::frontend {
namespace {

TEST(ConnectionStatus, DefaultsMatchTheConfigurationSection) {
  // Two definitions of the defaults exist, the struct and the configuration; comparing both ways
  // catches a field changed in only one of them.
  EXPECT_EQ(dumpJson(Json(ConnectionStatus{})), dumpJson(defaultConnectionStatus()));
  EXPECT_EQ(connectionStatusFromJson(defaultConnectionStatus()), ConnectionStatus{});
}

TEST(ConnectionStatus, ReadsStoredSectionLeniently) {
  // Each entry after the status tests one rule: 41.6 rounds to 42, a numeric message falls back to
  // the default text, list entries that are not strings are skipped, and a string in place of a
  // list gives an empty one.
  const Json stored{{"last_status", "success"},
                    {"last_response_ms", 41.6},
                    {"message", 7},
                    {"sampler_options", {"euler", 3, nullptr, "dpmpp_2m"}},
                    {"vae_options", "not a list"}};
  const ConnectionStatus s = connectionStatusFromJson(stored);
  EXPECT_EQ(s.last_status, "success");
  EXPECT_EQ(s.last_response_ms, std::optional<std::int64_t>(42));
  EXPECT_EQ(s.message, "未接続");
  EXPECT_EQ(s.sampler_options, (std::vector<std::string>{"euler", "dpmpp_2m"}));
  EXPECT_TRUE(s.vae_options.empty());
  // A section that is not an object at all reads as the defaults.
  EXPECT_EQ(connectionStatusFromJson(Json("x")), ConnectionStatus{});
}

TEST(ConnectionStatus, SourcesAreComfyuiOnlyWithANonEmptyList) {
  struct Case {
    Json connection;
    std::string samplerSource;
    std::string schedulerSource;
  };
  // The stored source is not trusted alone: "comfyui" with an empty list becomes "fallback", and a
  // filled list stored as "fallback" stays so.
  const std::vector<Case> cases{
      {{{"sampler_options", Json::array()}, {"sampler_options_source", "comfyui"},
        {"scheduler_options", {"karras"}}, {"scheduler_options_source", "comfyui"}},
       "fallback", "comfyui"},
      {{{"sampler_options", {"euler"}}, {"sampler_options_source", "fallback"}}, "fallback", "fallback"},
      {{{"sampler_options", {"euler"}}, {"sampler_options_source", "comfyui"}}, "comfyui", "fallback"},
      {Json(), "fallback", "fallback"},
  };
  for (const Case& c : cases) {
    const SamplerSchedulerOptions o = samplerOptionsFromConnection(c.connection);
    EXPECT_EQ(o.samplerOptionsSource, c.samplerSource) << c.connection.dump();
    EXPECT_EQ(o.schedulerOptionsSource, c.schedulerSource) << c.connection.dump();
  }
  // The unusable sampler list does not affect the scheduler list beside it.
  const SamplerSchedulerOptions o = samplerOptionsFromConnection(cases[0].connection);
  EXPECT_TRUE(o.samplerOptions.empty());
  EXPECT_EQ(o.schedulerOptions, std::vector<std::string>{"karras"});
}

TEST(ConnectionStatus, ModelNameOptionsCopyTheStoredLists) {
  const Json connection{{"checkpoint_options", {"a.safetensors"}},
                        {"diffusion_model_options", {"u.safetensors"}},
                        {"text_encoder_options", {"t.safetensors"}},
                        {"vae_options", {"v.safetensors"}},
                        {"lora_options", {"l.safetensors", "m.safetensors"}}};
  const ModelNameOptions names = modelNameOptionsFromConnection(connection);
  EXPECT_EQ(Json(names), (Json{{"checkpointNames", {"a.safetensors"}},
                               {"diffusionModelNames", {"u.safetensors"}},
                               {"textEncoderNames", {"t.safetensors"}},
                               {"vaeNames", {"v.safetensors"}},
                               {"loraNames", {"l.safetensors", "m.safetensors"}}}));
  // Absent lists are read as empty ones.
  EXPECT_EQ(modelNameOptionsFromConnection(Json::object()), ModelNameOptions{});
}

}  // namespace
}  // namespace varnook::frontend
