/*
 * Checks the graphs that buildWorkflowGraph makes from settings, a model library, name lists and
 * prompts, along with the seed, upscale-size and JSON-reading helpers around it. The parameterized
 * suite compares a whole graph per template as text, starting from fullInput; the single tests
 * after it change one or two fields of that input, or start from a bare one, and look at the nodes
 * affected. Randomness comes from a FakeRandom handed to the builder, so a drawn seed is a known
 * number. Nodes are numbered from "1" without gaps, so adding or dropping an optional node shifts
 * the ids after it and the links that point to them.
 */
#include "frontend/generation/workflow_builder.h"

#include <gtest/gtest.h>

#include "support/fake_clock.h"

namespace varnook::frontend {
namespace {

using testing::FakeRandom;

// One full set of inputs; each template's graph below was written out by
// hand from the node rules, not captured from the builder.
WorkflowBuildInput fullInput(const std::string& templateId) {
  WorkflowBuildInput in;
  // Settings go through the sanitizer, so the graphs hold its output and not these raw values: the
  // prefix "My Run #1" comes out as "My_Run_1". The seed is fixed and non-negative, which keeps it
  // at 123456789 in the graphs. generate_count has no counterpart in the expected nodes.
  in.settings = sanitizeWorkflowSettings(Json{{"template_id", templateId},
                                              {"width", 896},
                                              {"height", 1152},
                                              {"batch_size", 2},
                                              {"generate_count", 3},
                                              {"steps", 30},
                                              {"cfg", 7.5},
                                              {"sampler_name", "euler_ancestral"},
                                              {"scheduler", "normal"},
                                              {"seed", 123456789},
                                              {"fixed_seed", true},
                                              {"denoise", 0.85},
                                              {"filename_prefix", "My Run #1"},
                                              {"model_type", "sdxl"},
                                              {"prompt_style", "tag"}});
  // The names are deliberately uneven to exercise name handling. The checkpoint is a full Windows
  // path that must shrink to the listed "sdxl\\juggernautXL.safetensors", the anima model has
  // blanks around it that must be trimmed, and its empty text encoder must be replaced by the
  // default name. The two LoRA strengths differ, so a swap of the slots would show.
  in.modelLibrary = Json{
      {"selected_checkpoint", "C:\\SM\\Models\\StableDiffusion\\sdxl\\juggernautXL.safetensors"},
      {"detail_lora", {{"enabled", true}, {"selected", "detail_tweaker.safetensors"}, {"strength", 0.6}}},
      {"character_lora", {{"enabled", true}, {"selected", "char_x.safetensors"}, {"strength", 0.9}}},
      {"selected_vae", "sdxl_vae.safetensors"},
      {"anima", {{"model", " my_anima.safetensors "}, {"text_encoder", ""}, {"vae", "custom_vae.safetensors"}}}};
  // Candidate names against which the library's selections are resolved. The expected graphs carry
  // the spelling from these lists, subfolder included, and not the spelling of the selection.
  in.modelNameOptions.checkpointNames = {"sdxl\\juggernautXL.safetensors", "other.safetensors"};
  // The first entry has a folder that the selection lacks, so "detail_tweaker.safetensors" must
  // become "loras/detail_tweaker.safetensors"; the second matches as it stands.
  in.modelNameOptions.loraNames = {"loras/detail_tweaker.safetensors", "char_x.safetensors"};
  in.modelNameOptions.vaeNames = {"sdxl_vae.safetensors"};
  in.positivePrompt = "1girl, solo";
  in.negativePrompt = "lowres";
  return in;
}

// Parsing and dumping again makes the line breaks and spacing of the literals irrelevant. Key
// order still counts, and nothing here sorts the nodes, so a literal has to list them in ascending
// numeric order, with "10" after "9", to match workflowGraphToText.
std::string expectedText(const char* json) { return dumpJson(Json::parse(json), 2); }

// One template with its complete graph. A link in the graph is a pair of source node id and output
// index: for the checkpoint loader, output 0 feeds the model inputs, 1 the clip inputs and 2 the
// vae inputs.
struct GraphCase {
  // Serves both as the template_id setting and as the suffix of the test name, so it must be
  // unique and made of letters, digits and underscores.
  const char* templateId;
  const char* expected;
};

// Needs no shared state; it exists to give the test body access to GetParam.
class TemplateGraphs : public ::testing::TestWithParam<GraphCase> {};

TEST_P(TemplateGraphs, FullSettingsGiveTheExpectedGraph) {
  // This draw must not reach the graph, because the input has a fixed seed. If the builder used
  // it, the sampler would show 500000000000000 in place of 123456789.
  FakeRandom random({0.5});
  const WorkflowGraph graph = buildWorkflowGraph(fullInput(GetParam().templateId), random);
  // Comparing text and not Json values also pins the key order, the indentation and the way
  // numbers are written, and a failure prints a readable line difference.
  EXPECT_EQ(workflowGraphToText(graph), expectedText(GetParam().expected));
}

// The cases show how ids move. In the basic graph the sampler is "5"; an optional VAE loader takes
// "2" and pushes it to "6"; two LoRA loaders push it to "7", and both together to "8". LoRAs are
// chained, the second reading model and clip from the first. The upscale case has 896 x 1152
// enlarged to 1344 x 1728. In the anima case the sampler takes its model from output 1 of the
// prompt node "5", whose output 0 is the positive conditioning.
INSTANTIATE_TEST_SUITE_P(
    EveryTemplate, TemplateGraphs,
    ::testing::Values(
        GraphCase{"basic_txt2img", R"json({
  "1": {"class_type": "CheckpointLoaderSimple", "inputs": {"ckpt_name": "sdxl\\juggernautXL.safetensors"},
        "_meta": {"title": "Load Checkpoint"}},
  "2": {"class_type": "CLIPTextEncode", "inputs": {"text": "1girl, solo", "clip": ["1", 1]},
        "_meta": {"title": "Positive Prompt"}},
  "3": {"class_type": "CLIPTextEncode", "inputs": {"text": "lowres", "clip": ["1", 1]},
        "_meta": {"title": "Negative Prompt"}},
  "4": {"class_type": "EmptyLatentImage", "inputs": {"width": 896, "height": 1152, "batch_size": 2},
        "_meta": {"title": "Empty Latent Image"}},
  "5": {"class_type": "KSampler", "inputs": {"seed": 123456789, "steps": 30, "cfg": 7.5,
        "sampler_name": "euler_ancestral", "scheduler": "normal", "denoise": 0.85, "model": ["1", 0],
        "positive": ["2", 0], "negative": ["3", 0], "latent_image": ["4", 0]}, "_meta": {"title": "KSampler"}},
  "6": {"class_type": "VAEDecode", "inputs": {"samples": ["5", 0], "vae": ["1", 2]}, "_meta": {"title": "VAE Decode"}},
  "7": {"class_type": "SaveImage", "inputs": {"filename_prefix": "My_Run_1", "images": ["6", 0]},
        "_meta": {"title": "Save Image"}}
})json"},
        GraphCase{"txt2img_optional_vae", R"json({
  "1": {"class_type": "CheckpointLoaderSimple", "inputs": {"ckpt_name": "sdxl\\juggernautXL.safetensors"},
        "_meta": {"title": "Load Checkpoint"}},
  "2": {"class_type": "VAELoader", "inputs": {"vae_name": "sdxl_vae.safetensors"}, "_meta": {"title": "Optional VAE"}},
  "3": {"class_type": "CLIPTextEncode", "inputs": {"text": "1girl, solo", "clip": ["1", 1]},
        "_meta": {"title": "Positive Prompt"}},
  "4": {"class_type": "CLIPTextEncode", "inputs": {"text": "lowres", "clip": ["1", 1]},
        "_meta": {"title": "Negative Prompt"}},
  "5": {"class_type": "EmptyLatentImage", "inputs": {"width": 896, "height": 1152, "batch_size": 2},
        "_meta": {"title": "Empty Latent Image"}},
  "6": {"class_type": "KSampler", "inputs": {"seed": 123456789, "steps": 30, "cfg": 7.5,
        "sampler_name": "euler_ancestral", "scheduler": "normal", "denoise": 0.85, "model": ["1", 0],
        "positive": ["3", 0], "negative": ["4", 0], "latent_image": ["5", 0]}, "_meta": {"title": "KSampler"}},
  "7": {"class_type": "VAEDecode", "inputs": {"samples": ["6", 0], "vae": ["2", 0]}, "_meta": {"title": "VAE Decode"}},
  "8": {"class_type": "SaveImage", "inputs": {"filename_prefix": "My_Run_1", "images": ["7", 0]},
        "_meta": {"title": "Save Image"}}
})json"},
        GraphCase{"txt2img_lora", R"json({
  "1": {"class_type": "CheckpointLoaderSimple", "inputs": {"ckpt_name": "sdxl\\juggernautXL.safetensors"},
        "_meta": {"title": "Load Checkpoint"}},
  "2": {"class_type": "LoraLoader", "inputs": {"lora_name": "loras/detail_tweaker.safetensors", "strength_model": 0.6,
        "strength_clip": 0.6, "model": ["1", 0], "clip": ["1", 1]}, "_meta": {"title": "Detail LoRA"}},
  "3": {"class_type": "LoraLoader", "inputs": {"lora_name": "char_x.safetensors", "strength_model": 0.9,
        "strength_clip": 0.9, "model": ["2", 0], "clip": ["2", 1]}, "_meta": {"title": "Character LoRA"}},
  "4": {"class_type": "CLIPTextEncode", "inputs": {"text": "1girl, solo", "clip": ["3", 1]},
        "_meta": {"title": "Positive Prompt"}},
  "5": {"class_type": "CLIPTextEncode", "inputs": {"text": "lowres", "clip": ["3", 1]},
        "_meta": {"title": "Negative Prompt"}},
  "6": {"class_type": "EmptyLatentImage", "inputs": {"width": 896, "height": 1152, "batch_size": 2},
        "_meta": {"title": "Empty Latent Image"}},
  "7": {"class_type": "KSampler", "inputs": {"seed": 123456789, "steps": 30, "cfg": 7.5,
        "sampler_name": "euler_ancestral", "scheduler": "normal", "denoise": 0.85, "model": ["3", 0],
        "positive": ["4", 0], "negative": ["5", 0], "latent_image": ["6", 0]}, "_meta": {"title": "KSampler"}},
  "8": {"class_type": "VAEDecode", "inputs": {"samples": ["7", 0], "vae": ["1", 2]}, "_meta": {"title": "VAE Decode"}},
  "9": {"class_type": "SaveImage", "inputs": {"filename_prefix": "My_Run_1", "images": ["8", 0]},
        "_meta": {"title": "Save Image"}}
})json"},
        GraphCase{"txt2img_lora_optional_vae", R"json({
  "1": {"class_type": "CheckpointLoaderSimple", "inputs": {"ckpt_name": "sdxl\\juggernautXL.safetensors"},
        "_meta": {"title": "Load Checkpoint"}},
  "2": {"class_type": "LoraLoader", "inputs": {"lora_name": "loras/detail_tweaker.safetensors", "strength_model": 0.6,
        "strength_clip": 0.6, "model": ["1", 0], "clip": ["1", 1]}, "_meta": {"title": "Detail LoRA"}},
  "3": {"class_type": "LoraLoader", "inputs": {"lora_name": "char_x.safetensors", "strength_model": 0.9,
        "strength_clip": 0.9, "model": ["2", 0], "clip": ["2", 1]}, "_meta": {"title": "Character LoRA"}},
  "4": {"class_type": "VAELoader", "inputs": {"vae_name": "sdxl_vae.safetensors"}, "_meta": {"title": "Optional VAE"}},
  "5": {"class_type": "CLIPTextEncode", "inputs": {"text": "1girl, solo", "clip": ["3", 1]},
        "_meta": {"title": "Positive Prompt"}},
  "6": {"class_type": "CLIPTextEncode", "inputs": {"text": "lowres", "clip": ["3", 1]},
        "_meta": {"title": "Negative Prompt"}},
  "7": {"class_type": "EmptyLatentImage", "inputs": {"width": 896, "height": 1152, "batch_size": 2},
        "_meta": {"title": "Empty Latent Image"}},
  "8": {"class_type": "KSampler", "inputs": {"seed": 123456789, "steps": 30, "cfg": 7.5,
        "sampler_name": "euler_ancestral", "scheduler": "normal", "denoise": 0.85, "model": ["3", 0],
        "positive": ["5", 0], "negative": ["6", 0], "latent_image": ["7", 0]}, "_meta": {"title": "KSampler"}},
  "9": {"class_type": "VAEDecode", "inputs": {"samples": ["8", 0], "vae": ["4", 0]}, "_meta": {"title": "VAE Decode"}},
  "10": {"class_type": "SaveImage", "inputs": {"filename_prefix": "My_Run_1", "images": ["9", 0]},
         "_meta": {"title": "Save Image"}}
})json"},
        GraphCase{"txt2img_latent_upscale", R"json({
  "1": {"class_type": "CheckpointLoaderSimple", "inputs": {"ckpt_name": "sdxl\\juggernautXL.safetensors"},
        "_meta": {"title": "Load Checkpoint"}},
  "2": {"class_type": "CLIPTextEncode", "inputs": {"text": "1girl, solo", "clip": ["1", 1]},
        "_meta": {"title": "Positive Prompt"}},
  "3": {"class_type": "CLIPTextEncode", "inputs": {"text": "lowres", "clip": ["1", 1]},
        "_meta": {"title": "Negative Prompt"}},
  "4": {"class_type": "EmptyLatentImage", "inputs": {"width": 896, "height": 1152, "batch_size": 2},
        "_meta": {"title": "Empty Latent Image"}},
  "5": {"class_type": "KSampler", "inputs": {"seed": 123456789, "steps": 30, "cfg": 7.5,
        "sampler_name": "euler_ancestral", "scheduler": "normal", "denoise": 0.85, "model": ["1", 0],
        "positive": ["2", 0], "negative": ["3", 0], "latent_image": ["4", 0]}, "_meta": {"title": "KSampler"}},
  "6": {"class_type": "LatentUpscale", "inputs": {"samples": ["5", 0], "upscale_method": "nearest-exact",
        "width": 1344, "height": 1728, "crop": "disabled"}, "_meta": {"title": "Latent Upscale"}},
  "7": {"class_type": "VAEDecode", "inputs": {"samples": ["6", 0], "vae": ["1", 2]}, "_meta": {"title": "VAE Decode"}},
  "8": {"class_type": "SaveImage", "inputs": {"filename_prefix": "My_Run_1", "images": ["7", 0]},
        "_meta": {"title": "Save Image"}}
})json"},
        GraphCase{"anima_qwen_txt2img", R"json({
  "1": {"class_type": "UNETLoader", "inputs": {"unet_name": "my_anima.safetensors", "weight_dtype": "default"},
        "_meta": {"title": "Anima Diffusion Model"}},
  "2": {"class_type": "CLIPLoader", "inputs": {"clip_name": "qwen_3_06b_base.safetensors", "type": "stable_diffusion",
        "device": "default"}, "_meta": {"title": "Qwen Text Encoder"}},
  "3": {"class_type": "VAELoader", "inputs": {"vae_name": "custom_vae.safetensors"},
        "_meta": {"title": "Qwen Image VAE"}},
  "4": {"class_type": "Power Lora Loader (rgthree)", "inputs": {
          "PowerLoraLoaderHeaderWidget": {"type": "PowerLoraLoaderHeaderWidget"},
          "lora_1": {"on": true, "lora": "loras/detail_tweaker.safetensors", "strength": 0.6, "strengthTwo": null},
          "lora_2": {"on": true, "lora": "char_x.safetensors", "strength": 0.9, "strengthTwo": null},
          "\u2795 Add Lora": "",
          "model": ["1", 0], "clip": ["2", 0]},
        "_meta": {"title": "Power Lora Loader (rgthree)"}},
  "5": {"class_type": "Power Prompt (rgthree)", "inputs": {"prompt": "1girl, solo", "insert_lora": "CHOOSE",
        "insert_embedding": "CHOOSE", "insert_saved": "CHOOSE", "opt_model": ["4", 0], "opt_clip": ["4", 1]},
        "_meta": {"title": "Positive Power Prompt (rgthree)"}},
  "6": {"class_type": "CLIPTextEncode", "inputs": {"text": "lowres", "clip": ["4", 1]},
        "_meta": {"title": "Negative Prompt"}},
  "7": {"class_type": "EmptyLatentImage", "inputs": {"width": 896, "height": 1152, "batch_size": 2},
        "_meta": {"title": "Empty Latent Image"}},
  "8": {"class_type": "KSampler", "inputs": {"seed": 123456789, "steps": 30, "cfg": 7.5,
        "sampler_name": "euler_ancestral", "scheduler": "normal", "denoise": 0.85, "model": ["5", 1],
        "positive": ["5", 0], "negative": ["6", 0], "latent_image": ["7", 0]}, "_meta": {"title": "Anima KSampler"}},
  "9": {"class_type": "VAEDecode", "inputs": {"samples": ["8", 0], "vae": ["3", 0]}, "_meta": {"title": "VAE Decode"}},
  "10": {"class_type": "SaveImage", "inputs": {"filename_prefix": "My_Run_1", "images": ["9", 0]},
         "_meta": {"title": "Save Image"}}
})json"}),
    [](const ::testing::TestParamInfo<GraphCase>& info) { return std::string(info.param.templateId); });

TEST(BuildWorkflowGraph, BasicWithDefaultsHasSevenNodesAndIgnoresLoras) {
  // Settings stay at their defaults, which select the basic template, a random seed and the
  // default prefix.
  WorkflowBuildInput in;
  // The LoRA is enabled and named on purpose: this template must leave it out, or the count below
  // would be eight.
  in.modelLibrary = {{"selected_checkpoint", "a.safetensors"},
                     {"detail_lora", {{"enabled", true}, {"selected", "d.safetensors"}, {"strength", 0.7}}}};
  FakeRandom random({0.25});
  const WorkflowGraph graph = buildWorkflowGraph(in, random);
  // A fatal check, because the graph is const and indexing a const Json with a missing key is not
  // allowed. Together with the loop it proves that the ids are exactly 1 to 7.
  ASSERT_EQ(graph.size(), 7u);
  for (int id = 1; id <= 7; ++id) EXPECT_TRUE(graph.contains(std::to_string(id))) << id;
  EXPECT_EQ(graph["1"]["inputs"]["ckpt_name"], "a.safetensors");  // no candidates: the base name
  EXPECT_EQ(graph["5"]["inputs"]["seed"], 250'000'000'000'000);    // seed -1 draws a random one
  // Compared as text because 1 and 1.0 are equal as Json numbers; a whole value has to be written
  // without a decimal part.
  EXPECT_EQ(graph["5"]["inputs"]["denoise"].dump(), "1");
  EXPECT_EQ(graph["7"]["inputs"]["filename_prefix"], "Varnook");
}

TEST(BuildWorkflowGraph, OnlyCharacterLoraTakesId2AndFeedsFromTheCheckpoint) {
  WorkflowBuildInput in = fullInput("txt2img_lora");
  // With the detail slot off, the character LoRA is first in the chain, so it must link to the
  // checkpoint and not to a node that no longer exists.
  in.modelLibrary["detail_lora"]["enabled"] = false;
  FakeRandom random({0.0});
  const WorkflowGraph graph = buildWorkflowGraph(in, random);
  // One less than the nine nodes with both LoRAs, which also moves the sampler from "7" to "6".
  EXPECT_EQ(graph.size(), 8u);
  EXPECT_EQ(graph["2"]["_meta"]["title"], "Character LoRA");
  EXPECT_EQ(graph["2"]["inputs"]["model"], Json::array({"1", 0}));
  EXPECT_EQ(graph["2"]["inputs"]["clip"], Json::array({"1", 1}));
  EXPECT_EQ(graph["6"]["inputs"]["model"], Json::array({"2", 0}));
}

TEST(BuildWorkflowGraph, EnabledSlotWithoutSelectionIsLeftOut) {
  WorkflowBuildInput in = fullInput("txt2img_lora");
  // Blanks and an empty string must both count as no selection, although each slot is still
  // enabled. Dropping both loaders brings nine nodes down to seven.
  in.modelLibrary["detail_lora"]["selected"] = "  ";
  in.modelLibrary["character_lora"]["selected"] = "";
  FakeRandom random({0.0});
  EXPECT_EQ(buildWorkflowGraph(in, random).size(), 7u);
}

TEST(BuildWorkflowGraph, OptionalVaeWithoutSelectionIsTheBasicGraph) {
  WorkflowBuildInput in = fullInput("txt2img_optional_vae");
  // The template still asks for an optional VAE; only the missing name keeps its loader out.
  in.modelLibrary["selected_vae"] = "";
  WorkflowBuildInput basic = fullInput("basic_txt2img");
  FakeRandom random({0.0});
  const WorkflowGraph graph = buildWorkflowGraph(in, random);
  // Both inputs hold the same fixed seed, so neither build depends on a draw and they can share
  // one FakeRandom.
  EXPECT_EQ(graph, buildWorkflowGraph(basic, random));
  // Without a loader node, decoding falls back to the VAE output of the checkpoint.
  EXPECT_EQ(graph["6"]["inputs"]["vae"], Json::array({"1", 2}));
}

TEST(BuildWorkflowGraph, AnimaWithoutLorasOrNamesUsesDefaultsAndKeepsTheLoaderNode) {
  WorkflowBuildInput in;
  // The blank prefix must give way to this template's own default, which differs from the one used
  // by the basic template.
  in.settings = sanitizeWorkflowSettings(Json{{"template_id", "anima_qwen_txt2img"}, {"filename_prefix", "  "}});
  // Empty and blank names are mixed, as both must lead to the default file names. The LoRA has a
  // name but is disabled, so it must not appear.
  in.modelLibrary = {{"detail_lora", {{"enabled", false}, {"selected", "d.safetensors"}, {"strength", 0.7}}},
                     {"anima", {{"model", ""}, {"text_encoder", "  "}, {"vae", ""}}}};
  FakeRandom random({0.0});
  const WorkflowGraph graph = buildWorkflowGraph(in, random);
  // Ten nodes, as many as with two LoRAs: here LoRAs are entries inside node "4" and not nodes of
  // their own, so the ids stay put whatever is selected.
  ASSERT_EQ(graph.size(), 10u);
  EXPECT_EQ(graph["1"]["inputs"]["unet_name"], "anima_baseV10.safetensors");
  EXPECT_EQ(graph["2"]["inputs"]["clip_name"], "qwen_3_06b_base.safetensors");
  EXPECT_EQ(graph["3"]["inputs"]["vae_name"], "qwen_image_vae.safetensors");
  // The exact dump shows that no lora_1 entry is left behind and that keys keep their insertion
  // order, with "model" before "clip". The plus sign is written as plain UTF-8, not as an escape.
  EXPECT_EQ(graph["4"]["inputs"].dump(),
            R"({"PowerLoraLoaderHeaderWidget":{"type":"PowerLoraLoaderHeaderWidget"},"➕ Add Lora":"",)"
            R"("model":["1",0],"clip":["2",0]})");
  EXPECT_EQ(graph["10"]["inputs"]["filename_prefix"], "Anima");
  // The default seed asks for a random one, and a draw of 0.0 gives 0, which is a valid seed.
  EXPECT_EQ(graph["8"]["inputs"]["seed"], 0);
}

TEST(BuildWorkflowGraph, AnimaSendsModelNamesAsTypedButResolvesLoras) {
  WorkflowBuildInput in = fullInput("anima_qwen_txt2img");
  // This candidate has the same base name as the selection, so resolving it the way LoRAs are
  // resolved would add "sub/". The expected name below has only its outer blanks removed.
  in.modelNameOptions.diffusionModelNames = {"sub/my_anima.safetensors"};
  in.modelLibrary["detail_lora"]["enabled"] = false;
  FakeRandom random({0.0});
  const WorkflowGraph graph = buildWorkflowGraph(in, random);
  EXPECT_EQ(graph["1"]["inputs"]["unet_name"], "my_anima.safetensors");
  // Entries are numbered over the LoRAs in use, so the character LoRA moves up to lora_1 when the
  // detail slot is off.
  EXPECT_EQ(graph["4"]["inputs"]["lora_1"]["lora"], "char_x.safetensors");
  EXPECT_FALSE(graph["4"]["inputs"].contains("lora_2"));
}

TEST(WorkflowGraphText, NodesInAscendingNumericOrderWithTwoSpaceIndent) {
  // Inserted in falling order, so insertion order would fail, and so would sorting the ids as
  // strings, which gives 1, 10, 9.
  const Json graph{{"10", {{"a", 1}}}, {"9", {{"b", 2}}}, {"1", {{"c", 3}}}};
  // The text ends at the closing brace, with no newline after it.
  EXPECT_EQ(workflowGraphToText(graph),
            "{\n  \"1\": {\n    \"c\": 3\n  },\n  \"9\": {\n    \"b\": 2\n  },\n  \"10\": {\n    \"a\": 1\n  }\n}");
}

TEST(Seeds, RandomSeedIsUniformOverTheHalfOpenRange) {
  // Handed out in order, one per call: 0.0 gives the lowest seed and 0.5 half of the limit of
  // 10^15.
  FakeRandom random({0.0, 0.5, 0.999999999999999});
  EXPECT_EQ(randomSeed(random), 0);
  EXPECT_EQ(randomSeed(random), 500'000'000'000'000);
  // This product lies so close to a whole number that floating-point error may shift the last
  // digit, hence a range and not an exact value.
  const std::int64_t top = randomSeed(random);
  EXPECT_GE(top, 999'999'999'999'990);
  EXPECT_LT(top, kRandomSeedLimit);
  // The largest double below 1. Times 10^15 it falls about 0.11 short of the limit, so cutting off
  // the fraction gives the limit minus one, while rounding to nearest would return the excluded
  // limit itself.
  FakeRandom almostOne({std::nextafter(1.0, 0.0)});
  EXPECT_EQ(randomSeed(almostOne), kRandomSeedLimit - 1);
}

TEST(Seeds, SeedForWorkflow) {
  struct Case {
    std::int64_t seed;
    bool fixed;
    std::int64_t expected;
  };
  // FakeRandom draws 0.125 → 125'000'000'000'000 whenever a random seed is used.
  const std::int64_t drawn = 125'000'000'000'000;
  // A given seed is used only when it is marked fixed and lies between 0 and kMaxSafeInteger, both
  // included. An unfixed 5, a negative value or one step past the maximum leads to a draw instead.
  for (const Case& c : {Case{5, false, drawn}, Case{-1, true, drawn}, Case{5, true, 5}, Case{0, true, 0},
                        Case{kMaxSafeInteger, true, kMaxSafeInteger}, Case{kMaxSafeInteger + 1, true, drawn},
                        Case{-7, true, drawn}}) {
    // Created anew for each case, so every draw starts at 0.125 whatever the earlier cases
    // consumed.
    FakeRandom random({0.125});
    EXPECT_EQ(seedForWorkflow(c.seed, c.fixed, random), c.expected) << c.seed << " " << c.fixed;
  }
}

TEST(UpscaledSize, OneAndAHalfOnTheEightPixelGrid) {
  // Multiply by 1.5, bring the result onto a multiple of 8, and never go below 64. 832 gives 1248,
  // already on the grid; 72 gives 108, halfway between 104 and 112, and goes up to 112; 100 gives
  // 150 and then 152; 0 is lifted to 64.
  const std::vector<std::pair<int, int>> cases{{832, 1248}, {1216, 1824}, {72, 112}, {64, 96}, {40, 64}, {0, 64},
                                               {2048, 3072}, {100, 152}};
  for (const auto& [size, expected] : cases) EXPECT_EQ(upscaledSize(size), expected) << size;
}

TEST(WorkflowBuildInput, ReadsJsonAndSanitizesSettings) {
  // Holds one bad value per kind of field: a width out of range, a number among the names and a
  // number as a prompt. Reading must repair or drop each of them without failing as a whole.
  const Json j{{"settings", {{"width", 5000}, {"template_id", "txt2img_optional_vae"}}},
               {"modelLibrary", {{"selected_checkpoint", "x"}}},
               {"modelNameOptions", {{"checkpointNames", {"x", 3, "y"}}}},
               {"positivePrompt", "p"},
               {"negativePrompt", 12}};
  const WorkflowBuildInput in = workflowBuildInputFromJson(j);
  // Clamped to the upper bound, not reset to a default.
  EXPECT_EQ(in.settings.width, 2048);
  // The JSON has no such flag; it follows from the template id.
  EXPECT_TRUE(in.settings.use_optional_vae);
  EXPECT_EQ(in.modelLibrary["selected_checkpoint"], "x");
  // The number 3 is skipped, not converted to text, and the names around it keep their order.
  EXPECT_EQ(in.modelNameOptions.checkpointNames, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(in.positivePrompt, "p");
  // A prompt that is not a string becomes empty; 12 is not turned into "12".
  EXPECT_EQ(in.negativePrompt, "");
}

}  // namespace
}  // namespace varnook::frontend
