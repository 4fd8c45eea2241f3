/*
 * Checks how the stored JSON section about the ComfyUI connection becomes typed values and how
 * those are written back. The tests feed small sections, many of them damaged, to the reading
 * functions and compare the results with defaults or expected lists. Reading never fails here: a
 * value of the wrong kind is replaced or dropped and its neighbours survive. The last two tests
 * derive option lists for samplers, schedulers and models from the same section.
 */
#include "frontend/comfy/connection_status.h"

#include <gtest/gtest.h>

#include "frontend/config/app_config.h"

namespace varnook::frontend {
namespace {

// Both directions are compared, so a default that differs between the struct and the configuration
// section shows up here.
TEST(ConnectionStatus, DefaultsMatchTheConfigurationSection) {
  EXPECT_EQ(dumpJson(Json(ConnectionStatus{})), dumpJson(defaultConnectionStatus()));
  EXPECT_EQ(connectionStatusFromJson(defaultConnectionStatus()), ConnectionStatus{});
}

TEST(ConnectionStatus, ReadsStoredSectionLeniently) {
  // Each key shows one rule: a fractional time is rounded (41.6 gives 42), a number as message
  // gives way to the default text, entries that are no strings drop out of a list while the rest
  // keep their order, and a string in place of a list reads as empty.
  const Json stored{{"last_status", "success"},
                    {"last_response_ms", 41.6},
                    {"message", 7},
                    {"sampler_options", {"euler", 3, nullptr, "dpmpp_2m"}},
                    {"vae_options", "not a list"}};
  const ConnectionStatus s = connectionStatusFromJson(stored);
  EXPECT_EQ(s.last_status, ConnectionState::Success);
  EXPECT_EQ(s.last_response_ms, std::optional<std::int64_t>(42));
  EXPECT_EQ(s.message, "未接続");
  EXPECT_EQ(s.sampler_options, (std::vector<std::string>{"euler", "dpmpp_2m"}));
  EXPECT_TRUE(s.vae_options.empty());
  // A section that is no object at all reads as the defaults instead of throwing.
  EXPECT_EQ(connectionStatusFromJson(Json("x")), ConnectionStatus{});
}

TEST(ConnectionStatus, EveryStateHasItsStoredNameAndAStrangeOneIsUnknown) {
  struct Case {
    ConnectionState state;
    const char* name;
    const char* word;
  };
  for (const Case& c : {Case{ConnectionState::Unknown, "unknown", "未接続"},
                        Case{ConnectionState::Testing, "testing", "接続中"},
                        Case{ConnectionState::Success, "success", "接続成功"},
                        Case{ConnectionState::Failure, "failure", "接続失敗"}}) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(connectionStateName(c.state), c.name);
    EXPECT_EQ(parseConnectionState(c.name), c.state);
    EXPECT_EQ(connectionStateWord(c.state), c.word);
    // Only last_status is present, which shows that the other keys may be missing.
    const Json stored{{"last_status", c.name}};
    EXPECT_EQ(connectionStateOf(stored), c.state);
    EXPECT_EQ(Json(connectionStatusFromJson(stored))["last_status"], c.name);
  }
  // Written by another program or by hand: read as never tested, and
  // written back as such; nothing else in the section is lost.
  for (const Json& strange : {Json("connected"), Json("SUCCESS"), Json(""), Json(1), Json(nullptr)}) {
    SCOPED_TRACE(dumpJson(strange));
    const Json stored{{"last_status", strange}, {"message", "kept"}};
    EXPECT_EQ(connectionStateOf(stored), ConnectionState::Unknown);
    const ConnectionStatus s = connectionStatusFromJson(stored);
    EXPECT_EQ(s.last_status, ConnectionState::Unknown);
    EXPECT_EQ(s.message, "kept");
    EXPECT_EQ(Json(s)["last_status"], "unknown");
  }
  // A missing key and a section of the wrong type end in the same state as a strange name.
  EXPECT_EQ(connectionStateOf(Json::object()), ConnectionState::Unknown);
  EXPECT_EQ(connectionStateOf(Json("not a section")), ConnectionState::Unknown);
}

// A list's source is "comfyui" only when the stored source says so and the list has entries;
// samplers and schedulers are judged separately.
TEST(ConnectionStatus, SourcesAreComfyuiOnlyWithANonEmptyList) {
  struct Case {
    Json connection;
    std::string samplerSource;
    std::string schedulerSource;
  };
  // In the first case the empty sampler list loses its "comfyui" claim, while "karras" keeps the
  // scheduler's.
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
  const SamplerSchedulerOptions o = samplerOptionsFromConnection(cases[0].connection);
  // Only the source changes to "fallback": the list stays empty, so names to offer instead have to
  // come from elsewhere.
  EXPECT_TRUE(o.samplerOptions.empty());
  EXPECT_EQ(o.schedulerOptions, std::vector<std::string>{"karras"});
}

TEST(ConnectionStatus, ModelNameOptionsCopyTheStoredLists) {
  // Every list holds a different name, so two keys swapped in the mapping would fail; the two LoRA
  // names also pin the order.
  const Json connection{{"checkpoint_options", {"a.safetensors"}},
                        {"diffusion_model_options", {"u.safetensors"}},
                        {"text_encoder_options", {"t.safetensors"}},
                        {"vae_options", {"v.safetensors"}},
                        {"lora_options", {"l.safetensors", "m.safetensors"}},
                        {"upscale_model_options", {"4x.pth"}},
                        {"controlnet_options", {"canny.safetensors"}}};
  const ModelNameOptions names = modelNameOptionsFromConnection(connection);
  EXPECT_EQ(Json(names), (Json{{"checkpointNames", {"a.safetensors"}},
                               {"diffusionModelNames", {"u.safetensors"}},
                               {"textEncoderNames", {"t.safetensors"}},
                               {"vaeNames", {"v.safetensors"}},
                               {"loraNames", {"l.safetensors", "m.safetensors"}},
                               {"upscaleModelNames", {"4x.pth"}},
                               {"controlNetNames", {"canny.safetensors"}}}));
  EXPECT_EQ(modelNameOptionsFromConnection(Json::object()), ModelNameOptions{});
}

}  // namespace
}  // namespace varnook::frontend
