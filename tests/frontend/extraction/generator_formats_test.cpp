// Fooocus, NovelAI, InvokeAI and SwarmUI documents, whatever carried them.

#include <gtest/gtest.h>

#include "frontend/extraction/invokeai_metadata.h"
#include "frontend/extraction/metadata_reader.h"
#include "frontend/extraction/metadata_warnings.h"

namespace varnook::frontend {
namespace {

// The extraction takes its time as an argument; a fixed one keeps the results the same from run to
// run.
const auto kNow = std::chrono::system_clock::time_point{};

// The text entries of one image and the result expected from them. The settings are compared as a
// whole object, so a setting that should not be there fails a row just as a missing one does.
struct FormatCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> keywords;
  std::string metadataSource;
  // Kept as text and compared with extractionStatusName, so a failure prints readable names.
  std::string status;
  std::string positive;
  std::string negative;
  // Uses the member names that toJson writes. Json::object() stands for a result without a single
  // setting.
  Json settings;
};

// Parsing and dumping turns an indented literal into compact JSON. A typing error in a literal
// makes the parse throw here, instead of reaching the reader as a document it cannot recognise.
std::string json(const char* text) { return Json::parse(text).dump(); }

// Recognising the generator, choosing between competing documents and mapping setting names are
// tested together, from text entries to result. A recognised document with a positive prompt gives
// "success". Without one it gives "partial" but keeps its generator and settings, as the SwarmUI
// row with nothing but a seed shows. A document no reader recognises ends as "generic_metadata"
// with no prompts, even if it has a "prompt" member.
TEST(GeneratorFormats, EachDocumentGivesItsPromptsAndSettings) {
  // Some rows hide several rules. In the first, the text "(896, 1152)" becomes width and height,
  // the seed text becomes a number too large for a signed 64-bit integer, and a LoRA with an empty
  // name or one that is no list is dropped. In the NovelAI v4 row the captions win over the plain
  // prompt and are joined tag by tag: "girl" occurs in both character captions but once in the
  // result. An empty v4 caption falls back to the plain prompt. SwarmUI's weight list is shorter
  // than its LoRA list, so "paper" gets no strength.
  const std::vector<FormatCase> cases{
      {"Fooocus marked by its scheme keyword",
       {{"parameters", json(R"J({"prompt": "a fish", "negative_prompt": "blurry", "base_model": "juggernautXL",
                                "seed": "12345678901234567890", "steps": 30, "guidance_scale": 4.5,
                                "sampler": "dpmpp_2m_sde_gpu", "scheduler": "karras", "resolution": "(896, 1152)",
                                "loras": [["offset.safetensors", 0.1, "abc"], ["", 1], "junk"]})J")},
        {"fooocus_scheme", "fooocus"}},
       "fooocus", "success", "a fish", "blurry",
       Json::parse(R"({"checkpoint": "juggernautXL", "loras": [{"name": "offset.safetensors", "strengthModel": 0.1}],
                       "width": 896, "height": 1152, "seed": 12345678901234567890, "steps": 30, "cfg": 4.5,
                       "sampler_name": "dpmpp_2m_sde_gpu", "scheduler": "karras"})")},
      {"Fooocus marked by its own member, resolution as a list",
       {{"parameters", json(R"({"prompt": "a fish", "metadata_scheme": "fooocus", "resolution": [512, 768]})")}},
       "fooocus", "success", "a fish", "", Json::parse(R"({"width": 512, "height": 768})")},
      {"Fooocus without a prompt", {{"parameters", json(R"({"prompt": "", "version": "Fooocus v2.5.0"})")}}, "fooocus",
       "partial", "", "", Json::object()},
      {"NovelAI v4 caption objects",
       {{"Software", "NovelAI"},
        {"Source", "NovelAI Diffusion V4 4F49EC75"},
        {"Comment", json(R"({"prompt": "plain prompt", "uc": "plain uc", "steps": 28, "scale": 5, "seed": 42,
                             "sampler": "k_euler_ancestral", "noise_schedule": "karras", "width": 832,
                             "height": 1216,
                             "v4_prompt": {"caption": {"base_caption": "2girls, park",
                                                       "char_captions": [{"char_caption": "girl, red hair"},
                                                                         {"char_caption": "girl, blue hair"}]}},
                             "v4_negative_prompt": {"caption": {"base_caption": "lowres", "char_captions": []}}})")}},
       "novelai", "success", "2girls, park, girl, red hair, blue hair", "lowres",
       Json::parse(R"({"checkpoint": "NovelAI Diffusion V4 4F49EC75", "width": 832, "height": 1216, "seed": 42,
                       "steps": 28, "cfg": 5, "sampler_name": "k_euler_ancestral", "scheduler": "karras"})")},
      {"NovelAI v3 prompt and uc",
       {{"Description", "from description"},
        {"Software", "NovelAI"},
        {"Comment", json(R"({"prompt": "from comment", "uc": "bad hands", "v4_prompt": {"caption": {}}})")}},
       "novelai", "success", "from comment", "bad hands", Json::object()},
      {"NovelAI comment that is no JSON object",
       {{"Software", "NovelAI"}, {"Comment", "[1, 2]"}}, "generic_metadata", "partial", "", "", Json::object()},
      {"InvokeAI 3 and later",
       {{"invokeai_metadata",
         json(R"({"positive_prompt": "a castle", "negative_prompt": "fog", "width": 768, "height": 512, "seed": 9,
                  "steps": 25, "cfg_scale": 6.5, "scheduler": "dpmpp_2m_k",
                  "model": {"key": "k", "name": "dreamshaper_8", "base": "sd-1"},
                  "vae": {"model_name": "sd-vae-ft-mse"},
                  "loras": [{"model": {"name": "detail"}, "weight": 0.6}, {"lora": {"model_name": "style"}}]})")}},
       "invokeai", "success", "a castle", "fog",
       Json::parse(R"({"checkpoint": "dreamshaper_8", "vae": "sd-vae-ft-mse",
                       "loras": [{"name": "detail", "strengthModel": 0.6}, {"name": "style"}], "width": 768,
                       "height": 512, "seed": 9, "steps": 25, "cfg": 6.5, "sampler_name": "dpmpp_2m_k"})")},
      {"InvokeAI 2 sd-metadata with bracketed negatives",
       {{"sd-metadata", json(R"({"model_weights": "stable-diffusion-1.5",
                                 "image": {"prompt": [{"prompt": "a cat [dog, blurry] on a mat", "weight": 1}],
                                           "steps": 50, "cfg_scale": 7.5, "seed": 3, "width": 512, "height": 512,
                                           "sampler": "k_lms"}})")}},
       "invokeai", "success", "a cat on a mat", "dog, blurry",
       Json::parse(R"({"checkpoint": "stable-diffusion-1.5", "width": 512, "height": 512, "seed": 3, "steps": 50,
                       "cfg": 7.5, "sampler_name": "k_lms"})")},
      {"SwarmUI",
       {{"parameters", json(R"({"sui_image_params": {"prompt": "a lake, <lora:ink>", "negativeprompt": "text",
                                                     "model": "sdxl_base", "seed": 5, "steps": 30, "cfgscale": 6,
                                                     "width": 1024, "height": 768, "sampler": "euler",
                                                     "scheduler": "normal", "vae": "sdxl_vae",
                                                     "loras": ["ink", "paper"], "loraweights": ["0.7"]}})")}},
       "swarmui", "success", "a lake, <lora:ink>", "text",
       Json::parse(R"({"checkpoint": "sdxl_base", "vae": "sdxl_vae",
                       "loras": [{"name": "ink", "strengthModel": 0.7}, {"name": "paper"}], "width": 1024,
                       "height": 768, "seed": 5, "steps": 30, "cfg": 6, "sampler_name": "euler",
                       "scheduler": "normal"})")},
      {"SwarmUI without a prompt", {{"parameters", json(R"({"sui_image_params": {"seed": 1}})")}}, "swarmui",
       "partial", "", "", Json::parse(R"({"seed": 1})")},
      // Precedence: a ComfyUI graph first, then "parameters", then the others.
      {"graph before a Fooocus document",
       {{"parameters", json(R"({"prompt": "fooocus", "metadata_scheme": "fooocus"})")},
        {"prompt", R"({"1": {"class_type": "CLIPTextEncode", "inputs": {"text": "graph"}}})"}},
       "comfyui_metadata", "success", "graph", "", Json::object()},
      {"A1111 text before InvokeAI",
       {{"invokeai_metadata", json(R"({"positive_prompt": "invoke"})")}, {"parameters", "a1111\nSteps: 3"}},
       "a1111_parameters", "success", "a1111", "", Json::parse(R"({"steps": 3})")},
      {"a JSON document of no known kind", {{"parameters", json(R"({"prompt": "x"})")}}, "generic_metadata",
       "partial", "", "", Json::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TextChunkMap chunks;
    // Entries go in as each row lists them. The precedence rows put the losing document first, so
    // a reader that simply took the first entry would fail them.
    for (const auto& [keyword, value] : c.keywords) chunks.set(keyword, value);
    const ExtractionResult r = extractFromTextChunks(chunks, kNow);
    // The same for every row: source tells how the data was obtained, metadataSource which
    // generator wrote it.
    EXPECT_EQ(r.source, "metadata");
    EXPECT_EQ(r.metadataSource, c.metadataSource);
    EXPECT_EQ(extractionStatusName(r.status), c.status);
    EXPECT_EQ(r.positivePrompt, c.positive);
    EXPECT_EQ(r.negativePrompt, c.negative);
    EXPECT_EQ(toJson(r.extractedSettings), c.settings);
    // The raw entries must come through unchanged, including those of a document that lost to
    // another one.
    EXPECT_EQ(r.rawMetadata, chunks);
  }
}

// The whole warnings vector is compared, so each document must give its own generator's warning
// and no second one. Both InvokeAI keywords share a warning; for sd-metadata an empty prompt list
// counts as no prompt.
TEST(GeneratorFormats, PromptlessDocumentsSayWhichGeneratorTheyCameFrom) {
  const std::vector<std::pair<std::pair<std::string, std::string>, std::string_view>> cases{
      {{"parameters", R"({"metadata_scheme": "fooocus"})"}, warnings::kFooocusWithoutPrompt},
      {{"parameters", R"({"sui_image_params": {}})"}, warnings::kSwarmUiWithoutPrompt},
      {{"invokeai_metadata", R"({"seed": 1})"}, warnings::kInvokeAiWithoutPrompt},
      {{"sd-metadata", R"({"image": {"prompt": []}})"}, warnings::kInvokeAiWithoutPrompt},
  };
  for (const auto& [entry, warning] : cases) {
    TextChunkMap chunks;
    chunks.set(entry.first, entry.second);
    // The string_view has to be converted by hand, as std::string does not accept one implicitly.
    EXPECT_EQ(extractFromTextChunks(chunks, kNow).warnings, std::vector<std::string>{std::string(warning)})
        << entry.second;
  }
  // NovelAI stands outside the table because it takes two entries: the Software mark and the
  // Comment document. "{}" is an object and so is accepted as NovelAI's, while the "[1, 2]" of the
  // earlier test is not and ends as generic metadata.
  TextChunkMap novelAi;
  novelAi.set("Software", "NovelAI");
  novelAi.set("Comment", "{}");
  EXPECT_EQ(extractFromTextChunks(novelAi, kNow).warnings,
            std::vector<std::string>{std::string(warnings::kNovelAiWithoutPrompt)});
}

// Older InvokeAI documents keep the negative prompt in square brackets within the prompt. The
// function returns the remaining positive text first and the collected negative text second.
TEST(SplitBracketedNegative, TextInOutermostBracketsIsNegative) {
  // Several groups are joined with ", ", and the gap a group leaves is closed, so "a [[nested]
  // one] cat" gives "a cat". Only the outermost pair is removed: the inner brackets stay in
  // "[nested] one". A bracket without its partner is ordinary text and leaves the prompt as it
  // was. A blank group adds nothing to the negative.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases{
      {"a cat", "a cat", ""},
      {"a cat [dog] [blurry, text]", "a cat", "dog, blurry, text"},
      {"a [[nested] one] cat", "a cat", "[nested] one"},
      {"open [bracket", "open [bracket", ""},
      {"stray ] close", "stray ] close", ""},
      {"[ ] empty", "empty", ""},
  };
  for (const auto& [prompt, positive, negative] : cases) {
    // The pair is in parentheses because the macro would otherwise take the comma inside its
    // braces as the end of an argument.
    EXPECT_EQ(splitBracketedNegative(prompt), (std::pair{positive, negative})) << prompt;
  }
}

}  // namespace
}  // namespace varnook::frontend
