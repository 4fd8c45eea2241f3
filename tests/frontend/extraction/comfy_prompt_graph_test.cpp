/*
 * Checks how a ComfyUI node graph, stored as JSON in an image, becomes prompts and settings. The
 * small rules come first: the order in which nodes are visited and what counts as a link to
 * another node. Whole graphs then go through the parse helper, which runs the parsed-JSON and the
 * text entry points and requires equal results. Prompts are expected first from the sampler's
 * links, then from a second pass over text encoders for a slot still empty. The last tests cover
 * repeated ids and the choice between the prompt and workflow chunks.
 */
#include "frontend/extraction/comfy_prompt_graph.h"

#include <gtest/gtest.h>

#include "frontend/extraction/metadata_warnings.h"

namespace varnook::frontend {
namespace {

// Both entry points receive this same instant, so a time written into the results cannot make
// their JSON differ.
const auto kNow = std::chrono::system_clock::time_point{} + std::chrono::hours(24 * 365 * 56);

Json graph(std::string_view text) {
  Json parsed = Json::parse(text);
  return parsed;
}

// Runs one graph through both entry points and returns the result of the parsed-JSON one. The
// checks are EXPECT because ASSERT cannot be used in a function that returns a value. After a
// failure the caller gets a default result and goes on, so its own checks may fail as well.
ExtractionResult parse(std::string_view text) {
  const auto result = parseComfyPromptGraph(graph(text), kNow);
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error());
  // The text form (which keeps its own node order) must agree.
  const auto fromText = parseComfyPromptGraphText(text, kNow);
  EXPECT_TRUE(fromText && fromText->ok());
  if (fromText && fromText->ok() && result.ok()) {
    EXPECT_EQ(toJson(fromText->value()), toJson(*result)) << text;
  }
  return result.ok() ? *result : ExtractionResult{};
}

TEST(GraphVisitingOrder, CanonicalIntegersAscendingThenOthersInDocumentOrder) {
  // An id counts as an integer only in its plain decimal form and up to 4294967294, the same limit
  // JavaScript has for array indexes. One more, a leading zero, a sign, a decimal point or a colon
  // puts the id in the second group. That group keeps the order of the text, so Json must preserve
  // the order in which keys were inserted.
  const Json g = graph(R"J({"10": 0, "b": 0, "3": 0, "03": 0, "-1": 0, "4294967294": 0, "4294967295": 0,
                           "0": 0, "a": 0, "1.0": 0, "+2": 0, "5:1": 0})J");
  EXPECT_EQ(graphVisitingOrder(g), (std::vector<std::string>{"0", "3", "10", "4294967294", "b", "03", "-1",
                                                             "4294967295", "a", "1.0", "+2", "5:1"}));
}

TEST(LinkedNodeId, ListsWhoseFirstElementIsAStringOrNumber) {
  EXPECT_EQ(linkedNodeId(Json::parse(R"J(["4", 0])J")), "4");
  EXPECT_EQ(linkedNodeId(Json::parse(R"J([12, 1])J")), "12");
  // A number is turned into the id it would have as a key, so 12.0 must give "12" to find node
  // "12".
  EXPECT_EQ(linkedNodeId(Json::parse(R"J([12.0, 1])J")), "12");
  EXPECT_EQ(linkedNodeId(Json::parse(R"J([1.5, 1])J")), "1.5");
  // The output index after the id is not needed for a link.
  EXPECT_EQ(linkedNodeId(Json::parse(R"J(["5:1"])J")), "5:1");
  EXPECT_EQ(linkedNodeId(Json::parse(R"J([])J")), std::nullopt);
  EXPECT_EQ(linkedNodeId(Json::parse(R"J([null, 0])J")), std::nullopt);
  // A nested list or a null in first place is no id, and below, a bare string or number outside a
  // list is a plain value, not a link.
  EXPECT_EQ(linkedNodeId(Json::parse(R"J([["4", 0]])J")), std::nullopt);
  EXPECT_EQ(linkedNodeId(Json("4")), std::nullopt);
  EXPECT_EQ(linkedNodeId(Json(4)), std::nullopt);
}

// One node for each kind of setting, with irregular values mixed in: numbers written as strings,
// repeated and empty tags, a LoRA without a name and one without strengths.
constexpr const char* kBasicGraph = R"J({
  "3": {"class_type": "KSampler", "inputs": {"seed": 42, "steps": "20", "cfg": 7.5, "denoise": 1,
        "sampler_name": "euler", "scheduler": "normal", "positive": ["6", 0], "negative": ["7", 0]}},
  "4": {"class_type": "CheckpointLoaderSimple", "inputs": {"ckpt_name": "model.safetensors"}},
  "5": {"class_type": "EmptyLatentImage", "inputs": {"width": 832, "height": 1216, "batch_size": 2}},
  "6": {"class_type": "CLIPTextEncode", "inputs": {"text": "a, B, b, a"}},
  "7": {"class_type": "CLIPTextEncode", "inputs": {"text": "bad hands, , blurry"}},
  "8": {"class_type": "VAELoader", "inputs": {"vae_name": "vae.pt"}},
  "9": {"class_type": "SaveImage", "inputs": {"filename_prefix": "out/x"}},
  "10": {"class_type": "LoraLoader", "inputs": {"lora_name": "a.safetensors", "strength_model": 0.8, "strength_clip": "1"}},
  "11": {"class_type": "LoraLoader", "inputs": {"lora_name": "", "strength_model": 1}},
  "12": {"class_type": "LoraLoader", "inputs": {"lora_name": "b.safetensors"}}
})J";

TEST(ParseComfyPromptGraph, ReadsLoadersLatentSamplerAndLinkedPrompts) {
  const ExtractionResult r = parse(kBasicGraph);
  EXPECT_EQ(r.source, "metadata");
  EXPECT_EQ(r.metadataSource, "comfyui_metadata");
  EXPECT_EQ(r.status, ExtractionStatus::Success);
  EXPECT_TRUE(r.warnings.empty());
  // Repeats are dropped without regard to case and the first spelling stays: "a, B, b, a" becomes
  // "a, B". The tag list on the next line still has all four.
  EXPECT_EQ(r.positivePrompt, "a, B");
  EXPECT_EQ(r.tags, (std::vector<std::string>{"a", "B", "b", "a"}));
  // The empty entry between the two commas disappears.
  EXPECT_EQ(r.negativePrompt, "bad hands, blurry");
  const ExtractedSettings& s = r.extractedSettings;
  EXPECT_EQ(s.checkpoint, "model.safetensors");
  EXPECT_EQ(s.vae, "vae.pt");
  EXPECT_EQ(s.width, Json(832));
  EXPECT_EQ(s.height, Json(1216));
  EXPECT_EQ(s.batchSize, Json(2));
  EXPECT_EQ(s.filenamePrefix, "out/x");
  EXPECT_EQ(s.seed, Json(42));
  // The graph has "20" as a string; numeric text is read as a number. The LoRA's clip strength "1"
  // is treated the same way.
  EXPECT_EQ(s.steps, Json(20));
  EXPECT_EQ(s.cfg, Json(7.5));
  EXPECT_EQ(s.denoise, Json(1));
  EXPECT_EQ(s.samplerName, "euler");
  EXPECT_EQ(s.scheduler, "normal");
  ASSERT_TRUE(s.loras);
  // Node 11 has an empty name and is left out. Node 12 stays with both strengths unset, as no
  // default is filled in.
  EXPECT_EQ(*s.loras, (std::vector<ExtractedLora>{{"a.safetensors", Json(0.8), Json(1)},
                                                  {"b.safetensors", std::nullopt, std::nullopt}}));
}

// A later sampler or latent node replaces the whole group of settings, including those it lacks or
// has in unreadable form. Values are not merged across nodes.
TEST(ParseComfyPromptGraph, LaterNodeOfTheSameClassOverwritesEverything) {
  // "10" is visited after "3" although it stands first in the text.
  const ExtractionResult r = parse(R"J({
    "10": {"class_type": "KSampler", "inputs": {"seed": "not a number", "steps": 30, "sampler_name": 5,
           "positive": ["20", 0], "negative": ["99", 0]}},
    "3": {"class_type": "KSampler", "inputs": {"seed": 1, "steps": 20, "cfg": 7, "sampler_name": "euler",
          "positive": ["21", 0], "negative": ["22", 0]}},
    "20": {"class_type": "CLIPTextEncode", "inputs": {"text": "late positive"}},
    "21": {"class_type": "CLIPTextEncode", "inputs": {"text": "early positive"}},
    "22": {"class_type": "CLIPTextEncode", "inputs": {"text": "early negative"}},
    "30": {"class_type": "EmptyLatentImage", "inputs": {"width": 512, "height": 512}},
    "31": {"class_type": "EmptyLatentImage", "inputs": {"width": "768", "height": null}}
  })J");
  const ExtractedSettings& s = r.extractedSettings;
  EXPECT_EQ(s.seed, std::nullopt) << "an unreadable number removes the earlier one";
  EXPECT_EQ(s.steps, Json(30));
  // Node 10 has no cfg, so the 7 from node 3 is gone too.
  EXPECT_EQ(s.cfg, std::nullopt);
  EXPECT_EQ(s.samplerName, "") << "a non-string text input reads as empty";
  // Node 31 comes after node 30: its "768" replaces 512, and its null height clears the earlier
  // height.
  EXPECT_EQ(s.width, Json(768));
  EXPECT_EQ(s.height, std::nullopt);
  EXPECT_EQ(s.batchSize, std::nullopt);
  EXPECT_FALSE(s.loras) << "no LoraLoader, no list";
  EXPECT_EQ(r.positivePrompt, "late positive");
  // The dangling negative link of "10" left the slot empty; the second pass
  // fills it from an encoder that did not give the positive text.
  EXPECT_EQ(r.negativePrompt, "early positive");
}

// The names here differ from known ones by a missing or added suffix or by letter case, and none
// may match. The graph is still recognised as ComfyUI data, so the outcome is a partial result
// with a warning.
TEST(ParseComfyPromptGraph, OnlyExactClassNamesAreRead) {
  const ExtractionResult r = parse(R"J({
    "1": {"class_type": "CheckpointLoader", "inputs": {"ckpt_name": "x.ckpt"}},
    "2": {"class_type": "ksampler", "inputs": {"seed": 1}},
    "3": {"class_type": "SamplerCustom", "inputs": {"cfg": 1}},
    "4": {"class_type": "LoraLoaderModelOnly", "inputs": {"lora_name": "l"}},
    "5": {"class_type": "clipTextEncode", "inputs": {"text": "ignored"}}
  })J");
  // Unset settings are omitted from the JSON, so an empty object proves that not one was read.
  EXPECT_EQ(toJson(r.extractedSettings), Json::object());
  EXPECT_EQ(r.status, ExtractionStatus::Partial);
  EXPECT_EQ(r.warnings, std::vector<std::string>{std::string(warnings::kNoPromptTextNode)});
}

// One graph with the prompts and the printed status it must give; the name appears in failure
// messages.
struct SecondPassCase {
  const char* name;
  const char* graph;
  std::string positive;
  std::string negative;
  std::string status;
};

TEST(ParseComfyPromptGraph, SecondPassFillsEmptySlotsFromTextEncoders) {
  // An encoder goes to the slot its title names, in any letter case, while that slot is open;
  // otherwise it takes a free slot, positive first. With titles "negative" and "negative 2", n1
  // fills the negative slot, and n2 finds it taken and becomes the positive text. Empty or
  // non-string text uses up no slot. One filled slot is enough for success, even if it is the
  // negative one.
  const std::vector<SecondPassCase> cases{
      {"untitled encoders in visiting order",
       R"J({"7": {"class_type": "CLIPTextEncode", "inputs": {"text": "second"}},
           "6": {"class_type": "CLIPTextEncode", "inputs": {"text": "first"}}})J",
       "first", "second", "success"},
      {"titles decide",
       R"J({"1": {"class_type": "CLIPTextEncode", "inputs": {"text": "neg"}, "_meta": {"title": "CLIP Text Encode (Negative Prompt)"}},
           "2": {"class_type": "CLIPTextEncode", "inputs": {"text": "pos"}, "_meta": {"title": "POSITIVE"}}})J",
       "pos", "neg", "success"},
      {"only a negative encoder",
       R"J({"1": {"class_type": "CLIPTextEncode", "inputs": {"text": "neg"}, "_meta": {"title": "Negative"}}})J", "",
       "neg", "success"},
      {"an empty text leaves the slot open",
       R"J({"1": {"class_type": "CLIPTextEncode", "inputs": {"text": ""}},
           "2": {"class_type": "CLIPTextEncode", "inputs": {"text": 5}},
           "3": {"class_type": "CLIPTextEncode", "inputs": {"text": "pos"}},
           "4": {"class_type": "CLIPTextEncode", "inputs": {"text": "neg"}}})J",
       "pos", "neg", "success"},
      {"third encoder does not replace a filled negative",
       R"J({"1": {"class_type": "CLIPTextEncode", "inputs": {"text": "a"}},
           "2": {"class_type": "CLIPTextEncode", "inputs": {"text": "b"}},
           "3": {"class_type": "CLIPTextEncode", "inputs": {"text": "c"}}})J",
       "a", "b", "success"},
      {"a negative title after the negative is filled counts as untitled",
       R"J({"1": {"class_type": "CLIPTextEncode", "inputs": {"text": "n1"}, "_meta": {"title": "negative"}},
           "2": {"class_type": "CLIPTextEncode", "inputs": {"text": "n2"}, "_meta": {"title": "negative 2"}}})J",
       "n2", "n1", "success"},
      {"no encoders at all", R"J({"1": {"class_type": "KSampler", "inputs": {"steps": 4}}})J", "", "", "partial"},
      {"sampler links that point nowhere",
       R"J({"1": {"class_type": "KSampler", "inputs": {"positive": ["50", 0], "negative": "7"}}})J", "", "", "partial"},
      {"non-object nodes and inputs are skipped",
       R"J({"1": 5, "2": "text", "3": [], "4": {"class_type": "CLIPTextEncode", "inputs": []},
           "5": {"class_type": "CLIPTextEncode", "inputs": {"text": "x"}, "_meta": null}})J",
       "x", "", "success"},
  };
  for (const auto& c : cases) {
    const ExtractionResult r = parse(c.graph);
    EXPECT_EQ(r.positivePrompt, c.positive) << c.name;
    EXPECT_EQ(r.negativePrompt, c.negative) << c.name;
    EXPECT_EQ(extractionStatusName(r.status), c.status) << c.name;
  }
}

// A sampler whose positive comes through a node without text must not get
// the negative prompt's own text as its positive prompt.
TEST(ParseComfyPromptGraph, SecondPassDoesNotReuseTheOtherSlotsNode) {
  // Node 10 is not an encoder and its conditioning link to node 7 is not followed for text, so the
  // positive slot stays open after the first pass. Node 7 already gave the negative text and no
  // other encoder exists, so the slot remains empty.
  const ExtractionResult r = parse(R"J({
    "3": {"class_type": "KSampler", "inputs": {"positive": ["10", 0], "negative": ["7", 0]}},
    "7": {"class_type": "CLIPTextEncode", "inputs": {"text": "lowres, bad hands"}},
    "10": {"class_type": "ConditioningCombine", "inputs": {"conditioning_1": ["7", 0]}}
  })J");
  EXPECT_EQ(r.negativePrompt, "lowres, bad hands");
  EXPECT_EQ(r.positivePrompt, "");
  EXPECT_EQ(r.status, ExtractionStatus::Success);

  // With node 8 added, which no sampler links to, the second pass has an unused encoder and takes
  // its text for the positive slot.
  const ExtractionResult other = parse(R"J({
    "3": {"class_type": "KSampler", "inputs": {"positive": ["10", 0], "negative": ["7", 0]}},
    "7": {"class_type": "CLIPTextEncode", "inputs": {"text": "lowres"}},
    "8": {"class_type": "CLIPTextEncode", "inputs": {"text": "1girl, smile"}},
    "10": {"class_type": "ConditioningCombine", "inputs": {}}
  })J");
  EXPECT_EQ(other.positivePrompt, "1girl, smile");
  EXPECT_EQ(other.negativePrompt, "lowres");
}

TEST(ParseComfyPromptGraph, FollowsTextThatComesFromOtherNodes) {
  // The positive text is two links behind its encoder: 7 leads to 4, which leads to 6. The
  // negative one is a single link away, from 1 to 3. The text may be held under "value" or
  // "string" as well as "text". Node 8 has text but nothing links to it, so it must not show up.
  const ExtractionResult r = parse(R"J({
    "1": {"class_type": "CLIPTextEncode", "inputs": {"text": ["3", 0]}},
    "3": {"class_type": "PrimitiveStringMultiline", "inputs": {"value": "lowres, (worst quality:1.4)"}},
    "4": {"class_type": "PrimitiveStringMultiline", "inputs": {"value": ["6", 0]}},
    "6": {"class_type": "StringConstant", "inputs": {"string": "1girl, upper body"}},
    "5": {"class_type": "KSampler", "inputs": {"positive": ["7", 0], "negative": ["1", 0]}},
    "7": {"class_type": "CLIPTextEncode", "inputs": {"text": ["4", 0]}},
    "8": {"class_type": "Power Prompt (rgthree)", "inputs": {"prompt": "unused here"}}
  })J");
  EXPECT_EQ(r.positivePrompt, "1girl, upper body");
  EXPECT_EQ(r.negativePrompt, "lowres, (worst quality:1.4)");

  // The sampler may link straight to a node that is not a CLIPTextEncode, here one with its text
  // under "prompt". Ids that are letters work as link targets too.
  const ExtractionResult power = parse(R"J({
    "7": {"class_type": "Power Prompt (rgthree)", "inputs": {"prompt": "general, 1girl"}},
    "S": {"class_type": "KSampler", "inputs": {"positive": ["7", 0], "negative": ["N", 0]}},
    "N": {"class_type": "CLIPTextEncode", "inputs": {"text": "bad quality"}}
  })J");
  EXPECT_EQ(power.positivePrompt, "general, 1girl");
  EXPECT_EQ(power.negativePrompt, "bad quality");
}

TEST(ParseComfyPromptGraph, TextLinkCyclesEnd) {
  // Nodes 1 and 2 take their text from each other, and both sampler slots lead into that loop.
  // Following the links must stop without text, which leaves both slots empty and the result
  // partial.
  const ExtractionResult r = parse(R"J({
    "1": {"class_type": "CLIPTextEncode", "inputs": {"text": ["2", 0]}},
    "2": {"class_type": "X", "inputs": {"value": ["1", 0]}},
    "3": {"class_type": "KSampler", "inputs": {"positive": ["1", 0], "negative": ["1", 0]}}
  })J");
  EXPECT_EQ(r.status, ExtractionStatus::Partial);
}

TEST(ParseComfyPromptGraph, NullNodeFailsTheWalk) {
  // A null node makes the whole parse return an error, unlike the numbers, strings and lists that
  // are skipped as nodes in the second-pass cases.
  const auto result = parseComfyPromptGraph(graph(R"J({"1": {"class_type": "KSampler"}, "2": null})J"), kNow);
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().starts_with("metadata parse failed")) << result.error();
}

TEST(ParseComfyPromptGraphText, RepeatedIdsKeepTheirFirstPlaceAndLastValue) {
  // The id "b" occurs twice. It keeps its place ahead of "a", so it fills the positive slot, but
  // with the text of its second occurrence.
  const auto r = parseComfyPromptGraphText(R"J({
    "b": {"class_type": "CLIPTextEncode", "inputs": {"text": "first b"}},
    "a": {"class_type": "CLIPTextEncode", "inputs": {"text": "a"}},
    "b": {"class_type": "CLIPTextEncode", "inputs": {"text": "second b"}}
  })J", kNow);
  ASSERT_TRUE(r && r->ok());
  EXPECT_EQ(r->value().positivePrompt, "second b");
  EXPECT_EQ(r->value().negativePrompt, "a");
  // Text that is malformed or not an object gives no result at all. That differs from a result
  // holding an error and lets a caller try another source.
  EXPECT_FALSE(parseComfyPromptGraphText("[1, 2]", kNow));
  EXPECT_FALSE(parseComfyPromptGraphText("{\"1\": ", kNow));
  EXPECT_FALSE(parseComfyPromptGraphText("null", kNow));
}

TEST(ParseComfyMetadata, PromptFirstThenWorkflowDocument) {
  // Builds the map of text chunks from keyword and text pairs, so each case below fits on one
  // line.
  const auto chunks = [](std::vector<std::pair<std::string, std::string>> entries) {
    TextChunkMap map;
    for (auto& [k, v] : entries) map.set(k, v);
    return map;
  };
  const std::string promptGraph = R"J({"1": {"class_type": "CLIPTextEncode", "inputs": {"text": "x"}}})J";
  const std::string workflow = R"J({"nodes": []})J";
  struct Case {
    const char* name;
    TextChunkMap map;
    std::optional<std::string> status;  // nothing: no ComfyUI result
  };
  // A usable prompt graph wins wherever it stands in the map. If the prompt is a list or
  // malformed, the workflow is tried, and it counts only when "nodes" is a list or an object.
  // Keywords must match in letter case.
  const std::vector<Case> cases{
      {"graph", chunks({{"prompt", promptGraph}}), "success"},
      {"graph wins over workflow", chunks({{"workflow", workflow}, {"prompt", promptGraph}}), "success"},
      {"prompt list falls to workflow", chunks({{"prompt", "[1]"}, {"workflow", workflow}}), "partial"},
      {"prompt garbage falls to workflow", chunks({{"prompt", "{oops"}, {"workflow", workflow}}), "partial"},
      {"workflow nodes as object", chunks({{"workflow", R"J({"nodes": {}})J"}}), "partial"},
      {"workflow without nodes", chunks({{"workflow", R"J({"links": []})J"}}), std::nullopt},
      {"workflow nodes not a list", chunks({{"workflow", R"J({"nodes": 3})J"}}), std::nullopt},
      {"empty prompt", chunks({{"prompt", ""}}), std::nullopt},
      {"prompt null", chunks({{"prompt", "null"}}), std::nullopt},
      {"keywords are case-sensitive", chunks({{"Prompt", promptGraph}, {"Workflow", workflow}}), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto result = parseComfyMetadata(c.map, kNow);
    // Presence is asserted before anything else, since the lines below read the result and would
    // be invalid on an empty one.
    ASSERT_EQ(result.has_value(), c.status.has_value()) << c.name;
    if (!result) continue;
    ASSERT_TRUE(result->ok()) << c.name;
    EXPECT_EQ(extractionStatusName(result->value().status), *c.status) << c.name;
    // In this table a partial status comes only from the workflow rows, so the warning must say
    // that just the workflow was found.
    if (*c.status == "partial") {
      EXPECT_EQ(result->value().warnings, std::vector<std::string>{std::string(warnings::kWorkflowOnly)}) << c.name;
    }
  }
}

}  // namespace
}  // namespace varnook::frontend
