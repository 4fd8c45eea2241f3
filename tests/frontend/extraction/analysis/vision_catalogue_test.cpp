// The vision node scan over catalogues: which classes are usable, which are
// kept out, the keyword matches, the node's adapter and the analysis
// workflow with its default inputs; real /object_info dumps where they fit,
// and catalogues of hostile shapes.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "base/io/file_io.h"
#include "base/text/unicode_text.h"
#include "frontend/extraction/vision/vision_nodes.h"
#include "frontend/extraction/vision/vision_text.h"

namespace varnook::frontend {
namespace {

namespace fs = std::filesystem;

const fs::path kObjectInfoDir = fs::path(VARNOOK_SHARED_DIR) / "comfy_object_info";

std::optional<Json> realCatalogue(const std::string& name) {
  const auto bytes = io::readWholeFile(kObjectInfoDir / name);
  if (!bytes) return std::nullopt;
  Json parsed = parseJsonOrDiscarded(*bytes);
  if (!parsed.is_object()) return std::nullopt;
  return parsed;
}

// A class as ComfyUI describes it: required inputs, outputs, output node flag.
Json node(Json required, std::vector<std::string> outputs = {"STRING"}, bool outputNode = false,
          std::string category = "image") {
  return Json{{"input", {{"required", std::move(required)}}},
              {"output", outputs},
              {"output_name", outputs},
              {"output_node", outputNode},
              {"category", category},
              {"display_name", ""},
              {"description", ""}};
}

Json imageInput() { return Json::array({"IMAGE"}); }

TEST(VisionCatalogue, classificationEdgeCases) {
  {
    // Only encoders and adapters: nothing to run, both kept out.
    const Json catalogue{{"CLIPVisionLoader", node({{"clip_name", Json::array({Json::array({"a.safetensors"})})}},
                                                   {"CLIP_VISION"}, false, "loaders")},
                         {"IPAdapter", node({{"model", Json::array({"IPADAPTER"})}, {"image", imageInput()}},
                                            {"MODEL"})},
                         {"KSampler", node({{"seed", Json::array({"INT"})}}, {"LATENT"}, false, "sampling")},
                         {"SaveText", node({{"text", Json::array({"STRING"})}}, {}, true, "utils")}};
    const VisionNodeClassification c = classifyVisionNodes(catalogue);
    EXPECT_TRUE(c.supportedNodes.empty());
    EXPECT_EQ(c.ignoredNodes, (std::vector<std::string>{"CLIPVisionLoader", "IPAdapter", "KSampler"}));
    EXPECT_EQ(c.detectedNodes, c.ignoredNodes);
  }
  {
    // Both supported, both in the first group, locale order; both have adapters.
    const Json catalogue{{"WD14Tagger", node({{"image", imageInput()}})},
                         {"BLIPCaption", node({{"image", imageInput()}})}};
    const VisionNodeClassification c = classifyVisionNodes(catalogue);
    EXPECT_EQ(c.supportedNodes, (std::vector<std::string>{"BLIPCaption", "WD14Tagger"}));
    EXPECT_TRUE(describeVisionNode("BLIPCaption").supported);
    EXPECT_TRUE(describeVisionNode("WD14Tagger").supported);
  }
  {
    // A tagger whose description mentions a loader is kept out.
    const Json catalogue{{"MyTagger", node({{"image", imageInput()}, {"model", Json::array({"TAGGER_LOADER"})}})}};
    const VisionNodeClassification c = classifyVisionNodes(catalogue);
    EXPECT_TRUE(c.supportedNodes.empty());
    EXPECT_EQ(c.ignoredNodes, std::vector<std::string>{"MyTagger"});
  }
  {
    // Found through the description alone (a caption keyword and a text output).
    const Json catalogue{{"Describer", Json{{"input", {{"required", {{"image", imageInput()}}}}},
                                            {"output", {"STRING"}},
                                            {"description", "writes a caption"}}}};
    EXPECT_EQ(classifyVisionNodes(catalogue).supportedNodes, std::vector<std::string>{"Describer"});
    EXPECT_FALSE(describeVisionNode("Describer").supported);
  }
}

TEST(VisionCatalogue, nodeFamiliesAndAdapters) {
  struct Case {
    const char* name;
    const char* family;
    bool adapter;
  };
  const Case cases[] = {
      {"WD14Tagger|pysssss", "wd14", true},    {"DeepDanbooruCaption", "wd14", true},
      {"JJC_JoyCaption", "joycaption", true},  {"Florence2Run", "florence", true},
      {"BLIP Analyze Image", "blip", true},    {"LayerUtility: QWenImage2Prompt", "qwen", false},
      {"ImageCaptioner", "generic", false},    {"easy imageInterrogator", "generic", false},
      {"Qwen Caption", "qwen", true},
  };
  for (const Case& c : cases) {
    const VisionNodeDescription d = describeVisionNode(c.name);
    EXPECT_EQ(d.family, c.family) << c.name;
    EXPECT_EQ(d.supported, c.adapter) << c.name;
  }
  // The well-known families sort first, each group in locale order.
  EXPECT_EQ(sortVisionNodes({"zeta caption image", "Florence2Run", "alpha image caption", "BLIPCaption",
                             "Florence2Run"}),
            (std::vector<std::string>{"BLIPCaption", "Florence2Run", "alpha image caption", "zeta caption image"}));
}

TEST(VisionCatalogue, realDumpsFindTheirTaggersAndCaptioners) {
  struct Case {
    const char* file;
    std::vector<std::string> supportedIncludes;
    std::vector<std::string> ignoredIncludes;
  };
  const std::vector<Case> cases = {
      {"real_mz20191223_ai-comfyui_cloud_object_info.json", {"WD14Tagger|pysssss"}, {"CLIPVisionLoader"}},
      {"real_Kiruthika-V-G_comfyui-nodes_object_info.json",
       {"BLIP Analyze Image", "BLIPCaption", "DeepDanbooruCaption"},
       {"CLIPVisionEncode"}},
      {"real_MeshAiProtocol_Redlip-app_object_info.json", {"LayerUtility: Florence2Image2Prompt"}, {}},
      {"reconstructed_florence2_joycaption.json", {"Florence2Run", "JJC_JoyCaption"}, {}},
  };
  for (const Case& c : cases) {
    const auto catalogue = realCatalogue(c.file);
    if (!catalogue) GTEST_SKIP() << "no shared catalogues beside the repository";
    const VisionNodeClassification result = classifyVisionNodes(*catalogue);
    for (const std::string& name : c.supportedIncludes) {
      EXPECT_NE(std::find(result.supportedNodes.begin(), result.supportedNodes.end(), name), result.supportedNodes.end())
          << c.file << ": " << name;
    }
    for (const std::string& name : c.ignoredIncludes) {
      EXPECT_NE(std::find(result.ignoredNodes.begin(), result.ignoredNodes.end(), name), result.ignoredNodes.end())
          << c.file << ": " << name;
    }
    // Nothing is both, and the first supported node of a real install has an adapter.
    for (const std::string& name : result.supportedNodes) {
      EXPECT_EQ(std::find(result.ignoredNodes.begin(), result.ignoredNodes.end(), name), result.ignoredNodes.end());
    }
    ASSERT_FALSE(result.supportedNodes.empty()) << c.file;
    EXPECT_TRUE(describeVisionNode(result.supportedNodes.front()).supported) << result.supportedNodes.front();
    // The keyword matches carry the entries' inputs and outputs as text.
    const auto matches = findVisionKeywordMatches(*catalogue);
    ASSERT_FALSE(matches.empty()) << c.file;
    for (const ObjectInfoKeywordMatch& m : matches) {
      EXPECT_EQ(m.inputKeys.size(), m.inputRequired.size() + m.inputOptional.size()) << m.nodeName;
    }
  }
}

TEST(VisionCatalogue, defaultInputsOfATaggerAndAFlorenceNode) {
  const Json tagger{{"image", imageInput()},
                    {"model", Json::array({Json::array({"wd-v1-4-vit", "wd-swinv2-tagger-v3", "other"})})},
                    {"threshold", Json::array({"FLOAT", {{"min", 0.0}, {"max", 1}}})},
                    {"character_threshold", Json::array({"FLOAT", {{"default", 0.85}}})},
                    {"count", Json::array({"INT", {{"min", 3}}})},
                    {"scale", Json::array({"FLOAT", {{"max", 3}}})},
                    {"flag", Json::array({"BOOLEAN"})},
                    {"other", Json::array({"CUSTOM_TYPE"})}};
  const Json catalogue{{"WD14Tagger", node(tagger)}, {"Florence2Run", node({{"text_input", Json::array({"STRING"})},
                                                                             {"image", imageInput()},
                                                                             {"prompt", Json::array({"STRING"})}})}};
  const Result<Json> workflow = buildVisionWorkflow(catalogue, describeVisionNode("WD14Tagger"), "up.png");
  ASSERT_TRUE(workflow) << workflow.error();
  EXPECT_EQ((*workflow)["1"], (Json{{"class_type", "LoadImage"},
                                    {"inputs", {{"image", "up.png"}}},
                                    {"_meta", {{"title", "Vision Input Image"}}}}));
  EXPECT_EQ((*workflow)["2"]["inputs"], (Json{{"image", {"1", 0}},
                                              {"model", "wd-swinv2-tagger-v3"},
                                              {"threshold", 0.35},
                                              {"character_threshold", 0.85},
                                              {"count", 3},
                                              {"scale", 1},
                                              {"flag", false},
                                              {"other", ""}}));
  EXPECT_EQ((*workflow)["2"]["_meta"]["title"], "Vision Analysis (WD14Tagger)");

  const Result<Json> florence = buildVisionWorkflow(catalogue, describeVisionNode("Florence2Run"), "up.png");
  ASSERT_TRUE(florence);
  EXPECT_EQ((*florence)["2"]["inputs"], (Json{{"text_input", ""}, {"image", {"1", 0}}, {"prompt", "<CAPTION>"}}));
}

TEST(VisionCatalogue, theTextOutputNodeJoinsOnlyWhenTheNodeDoesNotShowItsOwnText) {
  const Json showText = node({{"text", Json::array({"STRING", {{"forceInput", true}}})}}, {"STRING"}, true, "utils");
  Json catalogue{{"CLIPTextEncode", node({{"text", Json::array({"STRING"})}}, {"CONDITIONING"})},
                 {"ShowText|pysssss", showText},
                 {"BLIP Analyze Image", node({{"image", imageInput()}, {"mode", Json::array({Json::array({"caption",
                                                                                                          "interrogate"})})}},
                                             {"INT", "STRING"})}};
  EXPECT_EQ(findTextOutputNode(catalogue), std::optional<std::string>("ShowText|pysssss"));
  Result<Json> workflow = buildVisionWorkflow(catalogue, describeVisionNode("BLIP Analyze Image"), "x.png");
  ASSERT_TRUE(workflow);
  EXPECT_EQ((*workflow)["3"], (Json{{"class_type", "ShowText|pysssss"},
                                    {"inputs", {{"text", {"2", 1}}}},
                                    {"_meta", {{"title", "Vision Text Output (ShowText|pysssss)"}}}}));

  // An output node shows its own text: two nodes only.
  catalogue["BLIP Analyze Image"]["output_node"] = true;
  workflow = buildVisionWorkflow(catalogue, describeVisionNode("BLIP Analyze Image"), "x.png");
  ASSERT_TRUE(workflow);
  EXPECT_FALSE(workflow->contains("3"));

  // No image input at all: the workflow cannot be built.
  const Json noImage{{"JoyCaption", node({{"prompt", Json::array({"STRING"})}})}};
  const Result<Json> failed = buildVisionWorkflow(noImage, describeVisionNode("JoyCaption"), "x.png");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "JoyCaption のIMAGE入力を特定できませんでした。");

  // The real WD14 tagger is an output node; with ShowText beside it, still two nodes.
  const auto real = realCatalogue("extracted_wd14tagger_showtext.json");
  if (!real) GTEST_SKIP() << "no shared catalogues beside the repository";
  const Result<Json> wd14 = buildVisionWorkflow(*real, describeVisionNode("WD14Tagger|pysssss"), "x.png");
  ASSERT_TRUE(wd14);
  EXPECT_EQ(wd14->size(), 2u);
  EXPECT_EQ((*wd14)["2"]["inputs"]["model"], "wd-v1-4-moat-tagger-v2");
  EXPECT_EQ((*wd14)["2"]["inputs"]["threshold"], 0.35);
}

// Only the first 2,500 characters of an entry's description count, whatever
// its size; shapes ComfyUI never sends do not break the scan.
TEST(VisionCatalogue, hostileCataloguesAreScannedWithinTheirDescriptionLimit) {
  // "latent" far beyond the cut does not exclude the tagger.
  Json bigOptions = Json::array();
  std::string option(1000, 'a');
  for (int i = 0; i < 10000; ++i) bigOptions.push_back(option);  // about 10 MB
  bigOptions.push_back("latent");
  Json catalogue{{"HugeTagger", node({{"image", imageInput()}, {"model", Json::array({bigOptions})}})},
                 {"NumbersTagger", node({{"image", imageInput()}, {"level", Json::array({Json::array({1, 2, 3})})}})},
                 {"BadInputsTagger", Json{{"input", "not an object"}, {"output", 7}}},
                 {"NotAnObject", 42},
                 {"ListInputs", Json{{"input", {{"required", Json::array({1, 2})}}}}}};
  const VisionNodeClassification c = classifyVisionNodes(catalogue);
  EXPECT_EQ(c.supportedNodes, (std::vector<std::string>{"BadInputsTagger", "HugeTagger", "NumbersTagger"}));
  EXPECT_TRUE(c.ignoredNodes.empty());
  const Result<Json> numbers = buildVisionWorkflow(catalogue, describeVisionNode("NumbersTagger"), "x.png");
  ASSERT_TRUE(numbers);
  EXPECT_EQ((*numbers)["2"]["inputs"]["level"], 1);
  EXPECT_FALSE(buildVisionWorkflow(catalogue, describeVisionNode("BadInputsTagger"), "x.png"));
  EXPECT_EQ(findVisionKeywordMatches(catalogue).size(), 3u);

  // 50,000 classes.
  Json many = Json::object();
  for (int i = 0; i < 50000; ++i) many["Node" + std::to_string(i)] = node({{"value", Json::array({"INT"})}}, {"INT"});
  many["Node777Tagger"] = node({{"image", imageInput()}});
  EXPECT_EQ(classifyVisionNodes(many).supportedNodes, std::vector<std::string>{"Node777Tagger"});

  EXPECT_TRUE(classifyVisionNodes(Json::array({1, 2})).detectedNodes.empty());
  EXPECT_TRUE(findVisionKeywordMatches(Json("text")).empty());
}

TEST(VisionText, previewIsTheIndentedJsonCutAtItsLimit) {
  const std::vector<Json> values = {
      Json::object(),
      Json::array(),
      Json{{"a", 1}, {"b", {1.5, "x\"y\\z\n\t\x01", nullptr, true}}, {"c", Json::object()}, {"d", Json::array()}},
      Json{{"日本語", "テキスト"}, {"n", -0.35}, {"big", 12345678901234LL}},
  };
  for (const Json& v : values) {
    EXPECT_EQ(previewJson(v, 6000), dumpJson(v, 2));
    const std::string full = dumpJson(v, 2);
    for (std::size_t limit : {std::size_t{1}, std::size_t{5}, full.size() / 2}) {
      if (limit >= text::codePointCount(full)) continue;
      EXPECT_EQ(previewJson(v, limit), text::firstCodePoints(full, limit) + "\n... truncated ...") << limit;
    }
  }
  // A huge string is cut without being written whole.
  const Json huge{{"s", std::string(20'000'000, 'q')}};
  EXPECT_EQ(previewJson(huge, 10), std::string("{\n  \"s\": \"") + "\n... truncated ...");
}

// The scan's patterns agree with the regular expressions they stand for
// (ECMAScript: "." stops at line breaks, "\s" does not).
TEST(VisionText, patternsMatchLikeTheirRegularExpressions) {
  const std::vector<std::string> patterns = {"wd\\s*14", "wd14.*tag", "prep.*clip\\s*vision", "florence\\s*2?",
                                             "TAGS?", "empty.*qwen.*image.*latent", "caption.*joy", "show.*text"};
  const std::vector<std::string> texts = {
      "WD 14", "wd\n14", "wd14\ntag", "WD14 Tagger", "prep clip\n vision", "prep\nclip vision",
      "PrepImageForClipVision", "Florence", "FLORENC", "ta", "tags", "Empty Qwen Image Latent", "empty qwen\nimage latent",
      "JoyCaption", "caption by joy", "ShowText|pysssss", "show\ntext", "",
  };
  for (const std::string& p : patterns) {
    const TextPattern pattern(p);
    const std::regex regex(p, std::regex::ECMAScript | std::regex::icase);
    for (const std::string& t : texts) {
      EXPECT_EQ(pattern.matches(t), std::regex_search(t, regex)) << p << " / " << t;
    }
  }
}

}  // namespace
}  // namespace varnook::frontend
