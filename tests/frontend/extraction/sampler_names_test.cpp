#include "frontend/extraction/sampler_names.h"

#include <gtest/gtest.h>

namespace varnook::frontend {
namespace {

using Name = std::optional<std::string>;

// A1111's sampler and schedule names, in the old style (schedule folded into
// the sampler) and the new ("Schedule type:"), and ComfyUI's own names.
TEST(SamplerNames, mapsA1111NamesOntoComfyUIs) {
  struct Case {
    Name sampler, schedule;
    Name comfySampler, comfyScheduler;  // nullopt: not given, or no counterpart
  };
  const Case cases[] = {
      {"DPM++ 2M Karras", {}, "dpmpp_2m", "karras"},
      {"DPM++ 2M", "Karras", "dpmpp_2m", "karras"},
      {"Euler a", {}, "euler_ancestral", {}},
      {"DPM++ SDE Karras", {}, "dpmpp_sde", "karras"},
      {"DPM++ 2M SDE", "Exponential", "dpmpp_2m_sde", "exponential"},
      {"DPM++ 2M SDE Exponential", {}, "dpmpp_2m_sde", "exponential"},
      {"DPM++ 2M SDE Heun Karras", {}, "dpmpp_2m_sde_heun", "karras"},
      {"DPM++ 3M SDE", "Automatic", "dpmpp_3m_sde", {}},
      {"DDIM", "DDIM", "ddim", "ddim_uniform"},
      {"UniPC", "SGM Uniform", "uni_pc", "sgm_uniform"},
      {"LCM", "SGM Uniform", "lcm", "sgm_uniform"},
      {"Heun", "Simple", "heun", "simple"},
      {"DPM2", "Normal", "dpm_2", "normal"},
      {"DPM2 a Karras", {}, "dpm_2_ancestral", "karras"},
      {"LMS", "Beta", "lms", "beta"},
      {"Euler", "Uniform", "euler", "normal"},
      {"Euler a CFG++", "KL Optimal", "euler_ancestral_cfg_pp", "kl_optimal"},
      {"DPM fast", {}, "dpm_fast", {}},
      {"  euler   A ", {}, "euler_ancestral", {}},
      // The schedule type wins over a schedule in the sampler's name.
      {"DPM++ 2M Karras", "Exponential", "dpmpp_2m", "exponential"},
      {"DPM++ 2M Karras", "Automatic", "dpmpp_2m", "karras"},
      // No counterpart in ComfyUI's KSampler.
      {"Restart", "Karras", {}, "karras"},
      {"PLMS", {}, {}, {}},
      {"Euler", "Align Your Steps", "euler", {}},
      {"Euler", "Polyexponential", "euler", {}},
      // ComfyUI's own names pass through.
      {"euler_ancestral", "karras", "euler_ancestral", "karras"},
      {"dpmpp_2m_sde_gpu", "sgm_uniform", "dpmpp_2m_sde_gpu", "sgm_uniform"},
      {"uni_pc_bh2", "ddim_uniform", "uni_pc_bh2", "ddim_uniform"},
      {{}, "Karras", {}, "karras"},
  };
  for (const Case& c : cases) {
    const MappedSampler m = mapSamplerNames(c.sampler, c.schedule);
    const std::string label = c.sampler.value_or("-") + " / " + c.schedule.value_or("-");
    ASSERT_EQ(m.sampler.has_value(), c.sampler.has_value()) << label;
    if (m.sampler) {
      EXPECT_EQ(m.sampler->comfy, c.comfySampler) << label;
    }
    if (m.scheduler) {
      EXPECT_EQ(m.scheduler->comfy, c.comfyScheduler) << label;
    } else {
      EXPECT_FALSE(c.comfyScheduler) << label;
    }
  }
}

TEST(SamplerNames, namesWithoutACounterpartSayWhy) {
  const MappedSampler restart = mapSamplerNames("Restart", "Align Your Steps");
  ASSERT_TRUE(restart.sampler && restart.scheduler);
  EXPECT_EQ(restart.sampler->original, "Restart");
  EXPECT_TRUE(restart.sampler->known);
  EXPECT_NE(restart.sampler->reason.find("sampler"), std::string::npos) << restart.sampler->reason;
  EXPECT_NE(restart.scheduler->reason.find("AlignYourStepsScheduler"), std::string::npos) << restart.scheduler->reason;
  // A schedule taken from the sampler's name is named after it.
  const MappedSampler folded = mapSamplerNames("DPM++ 2M Karras", std::nullopt);
  EXPECT_EQ(folded.scheduler->original, "DPM++ 2M Karras");
  // "Automatic" alone and a blank name give nothing to apply.
  const MappedSampler none = mapSamplerNames("  ", "Automatic");
  EXPECT_FALSE(none.sampler);
  EXPECT_FALSE(none.scheduler);
}

}  // namespace
}  // namespace varnook::frontend
