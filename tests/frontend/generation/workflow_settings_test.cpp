/*
 * Checks how stored JSON of any shape becomes a usable WorkflowSettings, and which templates those
 * settings can name. Most of it is a table: each SanitizeCase holds a JSON text and a function of
 * expectations, and the one parameterised test parses the text, sanitises it and hands over the
 * result. The remaining tests cover the JSON form of the defaults, the template table, the filter
 * for partial settings and the round trip through JSON.
 */
#include "frontend/generation/workflow_settings.h"

#include <gtest/gtest.h>

namespace varnook::frontend {
namespace {

// The comparison is on the dumped text, so member order and number format count too: a denoise of
// 1.0 is written as 1. Adding, renaming or moving a setting changes this string.
TEST(WorkflowSettings, DefaultsAndJsonForm) {
  const Json j = WorkflowSettings{};
  EXPECT_EQ(dumpJson(j),
            R"({"template_id":"basic_txt2img","width":832,"height":1216,"batch_size":1,"generate_count":1,)"
            R"("steps":28,"cfg":6.5,"sampler_name":"dpmpp_2m","scheduler":"karras","seed":-1,"fixed_seed":false,)"
            R"("denoise":1,"filename_prefix":"Varnook","use_optional_vae":false,"model_type":"auto",)"
            R"("prompt_style":"auto","img2img_denoise":0.55,"init_size_from_image":true,"upscale_model":"",)"
            R"("upscale_factor":2,"upscale_second_pass":false,"upscale_denoise":0.3,"controlnet_model":"",)"
            R"("controlnet_strength":1,"controlnet_start":0,"controlnet_end":1,"canny_low":0.4,"canny_high":0.8})");
}

TEST(WorkflowTemplates, TableOrderFlagsAndLookup) {
  const auto& all = workflowTemplates();
  // Fatal, since the checks below index the table directly.
  ASSERT_EQ(all.size(), 9u);
  const std::vector<std::string> ids{"basic_txt2img",          "txt2img_optional_vae", "txt2img_lora",
                                     "txt2img_lora_optional_vae", "txt2img_latent_upscale", "anima_qwen_txt2img",
                                     "img2img",                "upscale",              "controlnet_canny"};
  // The order matters as well as the contents. Inserting a template in the middle would shift the
  // flag checks that follow, which go by index.
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(all[i].id, ids[i]);
  EXPECT_TRUE(all[3].usesLora && all[3].usesOptionalVae && !all[3].usesLatentUpscale);
  EXPECT_TRUE(all[4].usesLatentUpscale);
  EXPECT_TRUE(all[5].usesPowerLora && all[5].requiresAnimaQwen && !all[5].usesLora);
  // The first six templates start from text alone. The last three, img2img, upscale and
  // controlnet_canny, need an input image.
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].usesInitImage, i >= 6) << all[i].id;
  EXPECT_EQ(all[1].label, "txt2img + Optional VAE");
  EXPECT_EQ(all[4].description, "KSampler後のlatentを1.5倍に拡大してからVAE Decodeします。");
  EXPECT_EQ(templateById("txt2img_lora").label, "txt2img + LoRA");
  // An unknown id gives the basic template instead of an error, so callers get a usable template
  // back.
  EXPECT_EQ(templateById("nope").id, "basic_txt2img");
  EXPECT_EQ(templateById("BASIC_TXT2IMG").id, "basic_txt2img");
  EXPECT_EQ(animaRequiredNodes(), (std::vector<std::string>{"Power Prompt (rgthree)", "Power Lora Loader (rgthree)"}));
  EXPECT_EQ(defaultSamplerNames().size(), 7u);
  EXPECT_EQ(defaultSchedulerNames().front(), "normal");
}

struct SanitizeCase {
  const char* label;
  const char* stored;  // JSON
  // Holds the expectations for one case, so each case checks just the fields its JSON is about.
  std::function<void(const WorkflowSettings&)> check;
};

class SanitizeTable : public ::testing::TestWithParam<SanitizeCase> {};

TEST_P(SanitizeTable, Field) {
  const SanitizeCase& c = GetParam();
  const Json stored = Json::parse(c.stored);
  c.check(sanitizeWorkflowSettings(stored));
}

// Each label becomes part of a test name, so it must be unique and use only letters, digits and
// underscores. A value of the wrong type is not converted: "1024" stays text and true does not
// become 1, so those fields keep their defaults.
INSTANTIATE_TEST_SUITE_P(
    ClampsRoundingAndValidity, SanitizeTable,
    ::testing::Values(
        SanitizeCase{"out_of_range_and_unknown_template",
                     R"({"width":5000,"steps":0,"template_id":"mystery"})",
                     [](const WorkflowSettings& s) {
                       // A number out of range moves to the nearest limit, 5000 to 2048 and steps
                       // 0 to 1. An unknown template has no nearest value and falls back to the
                       // basic one.
                       EXPECT_EQ(s.width, 2048);
                       EXPECT_EQ(s.steps, 1);
                       EXPECT_EQ(s.template_id, "basic_txt2img");
                     }},
        SanitizeCase{"lower_clamps", R"({"width":10,"height":-3,"batch_size":0,"generate_count":-9,"cfg":0.2,)"
                                     R"("denoise":-1,"seed":-50})",
                     [](const WorkflowSettings& s) {
                       EXPECT_EQ(s.width, 64);
                       EXPECT_EQ(s.height, 64);
                       EXPECT_EQ(s.batch_size, 1);
                       EXPECT_EQ(s.generate_count, 1);
                       EXPECT_DOUBLE_EQ(s.cfg, 1.0);
                       EXPECT_DOUBLE_EQ(s.denoise, 0.0);
                       // The lower limit for seeds is -1, not 0, because -1 is the default and a
                       // valid value.
                       EXPECT_EQ(s.seed, -1);
                     }},
        SanitizeCase{"upper_clamps", R"({"batch_size":9,"generate_count":99,"steps":500,"cfg":31,"denoise":1.5,)"
                                     R"("seed":18446744073709551615})",
                     [](const WorkflowSettings& s) {
                       EXPECT_EQ(s.batch_size, 4);
                       EXPECT_EQ(s.generate_count, 8);
                       EXPECT_EQ(s.steps, 80);
                       EXPECT_DOUBLE_EQ(s.cfg, 20.0);
                       EXPECT_DOUBLE_EQ(s.denoise, 1.0);
                       // The stored seed is the largest unsigned 64-bit number. Read as signed it
                       // would wrap to -1, a valid seed with another meaning, so it has to be
                       // clamped before narrowing.
                       EXPECT_EQ(s.seed, kMaxSafeInteger);
                     }},
        SanitizeCase{"integers_round_halves_up_but_cfg_keeps_decimals",
                     R"({"width":831.5,"height":1000.4,"steps":27.5,"cfg":6.55,"denoise":0.333,"seed":41.5})",
                     [](const WorkflowSettings& s) {
                       // 831.5 goes up to 832 and 1000.4 down to 1000. The result is not moved to
                       // a multiple of 64, which 1000 is not.
                       EXPECT_EQ(s.width, 832);
                       EXPECT_EQ(s.height, 1000);
                       EXPECT_EQ(s.steps, 28);
                       EXPECT_DOUBLE_EQ(s.cfg, 6.55);
                       EXPECT_DOUBLE_EQ(s.denoise, 0.333);
                       EXPECT_EQ(s.seed, 42);
                     }},
        SanitizeCase{"large_seed_kept_exactly", R"({"seed":9007199254740991,"fixed_seed":true})",
                     [](const WorkflowSettings& s) {
                       // This is 2^53 - 1, the upper limit itself, and must come through without
                       // losing a digit.
                       EXPECT_EQ(s.seed, 9007199254740991);
                       EXPECT_TRUE(s.fixed_seed);
                     }},
        SanitizeCase{"wrong_types_stay_default",
                     R"({"width":"1024","steps":null,"cfg":true,"fixed_seed":"yes","sampler_name":5,)"
                     R"("scheduler":["karras"],"filename_prefix":{},"template_id":3})",
                     [](const WorkflowSettings& s) { EXPECT_EQ(s, WorkflowSettings{}); }},
        SanitizeCase{"any_text_is_taken_even_empty",
                     R"({"sampler_name":"","scheduler":"my_sched","filename_prefix":""})",
                     [](const WorkflowSettings& s) {
                       EXPECT_EQ(s.sampler_name, "");
                       // Sampler and scheduler names are not held to the default lists, so a name
                       // of the user's own survives. Empty text counts as a value, not as missing.
                       EXPECT_EQ(s.scheduler, "my_sched");
                       EXPECT_EQ(s.filename_prefix, "");
                     }},
        SanitizeCase{"listed_values_only",
                     R"({"model_type":"pony","prompt_style":"anime_tag"})",
                     [](const WorkflowSettings& s) {
                       EXPECT_EQ(s.model_type, "pony");
                       EXPECT_EQ(s.prompt_style, "anime_tag");
                     }},
        SanitizeCase{"unlisted_values_ignored", R"({"model_type":"Pony","prompt_style":"haiku"})",
                     [](const WorkflowSettings& s) {
                       // The match is exact: "Pony" with a capital is not "pony", so the default
                       // stays.
                       EXPECT_EQ(s.model_type, "auto");
                       EXPECT_EQ(s.prompt_style, "auto");
                     }},
        SanitizeCase{"optional_vae_follows_template_not_storage",
                     R"({"template_id":"basic_txt2img","use_optional_vae":true})",
                     [](const WorkflowSettings& s) { EXPECT_FALSE(s.use_optional_vae); }},
        SanitizeCase{"optional_vae_set_by_template",
                     R"({"template_id":"txt2img_lora_optional_vae","use_optional_vae":false})",
                     [](const WorkflowSettings& s) {
                       EXPECT_EQ(s.template_id, "txt2img_lora_optional_vae");
                       // The template decides this flag, so the stored false is overruled. The
                       // case before shows the opposite direction.
                       EXPECT_TRUE(s.use_optional_vae);
                     }},
        SanitizeCase{"not_an_object_gives_defaults", R"([1,2,3])",
                     [](const WorkflowSettings& s) { EXPECT_EQ(s, WorkflowSettings{}); }}),
    [](const ::testing::TestParamInfo<SanitizeCase>& info) { return std::string(info.param.label); });

// The settings store keeps a partial workflow: each member as the sanitiser
// would take it, invalid ones dropped rather than defaulted.
TEST(WorkflowSettings, validFieldsOfAPartialAreKeptAsTheSanitiserTakesThem) {
  // Width is rounded to 832 and cfg clamped to 20, as in the full sanitiser. The seed given as
  // text, the unknown member, the unknown template and "Pony" are dropped. use_optional_vae goes
  // too, although it is a boolean, because it follows from the template. The kept members stay in
  // the order of the input, prompt_style before denoise.
  const Json partial =
      Json::parse(R"({"seed":"5","width":831.5,"mystery":1,"cfg":30,"use_optional_vae":true,"template_id":"nope",)"
                  R"("prompt_style":"tag","denoise":0.25,"model_type":"Pony"})");
  EXPECT_EQ(dumpJson(validWorkflowSettingsFields(partial)),
            R"({"width":832,"cfg":20,"prompt_style":"tag","denoise":0.25})");
  EXPECT_EQ(validWorkflowSettingsFields(Json::array({1})), Json::object());
}

TEST(WorkflowSettings, SanitizingTheJsonFormIsStable) {
  WorkflowSettings s;
  s.template_id = "txt2img_optional_vae";
  s.cfg = 7.25;
  s.seed = 77;
  s.fixed_seed = true;
  // Has to agree with the template chosen above. Left false, the sanitiser would turn it on and
  // the comparison would fail.
  s.use_optional_vae = true;
  EXPECT_EQ(sanitizeWorkflowSettings(Json(s)), s);
}

}  // namespace
}  // namespace varnook::frontend
