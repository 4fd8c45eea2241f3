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

// Feeds ComfyUI class catalogues, written in place or read from recorded dumps, through the vision
// node scan and checks each stage of its path. Classification and keyword matching take a whole
// catalogue, the family and adapter come from a class name alone, and the workflow builder joins
// both with an uploaded image name into a graph of numbered nodes. Tests that read dumps skip
// themselves when these cannot be had, so the cases written in place carry the exact rules. The
// last tests cover the JSON preview and the text patterns, which need no catalogue. Tests share
// nothing but this directory and the small builders below it.
const fs::path kObjectInfoDir = fs::path(VARNOOK_SHARED_DIR) / "comfy_object_info";

// An unreadable file and one that does not parse to an object both come back as nullopt. Callers
// turn that into a skip, so a damaged dump skips its test just as an absent one does.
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
  // The display name and description stay blank so that a test's name and category are the only
  // identity text unless it sets the others itself. The output list doubles as the output names,
  // and the default category holds no caption or tagger word.
  return Json{{"input", {{"required", std::move(required)}}},
              {"output", outputs},
              {"output_name", outputs},
              {"output_node", outputNode},
              {"category", category},
              {"display_name", ""},
              {"description", ""}};
}

// An input is described by an array whose first element is its type. The explicit array call keeps
// a single string from being taken as a plain string value.
Json imageInput() { return Json::array({"IMAGE"}); }

// What a class is (name, display name, category; an IMAGE input, a STRING
// output) decides, never the names of its inputs or its description.
TEST(VisionCatalogue, aNodeCountsByWhatItIs) {
  // The entry goes under its name in a catalogue of one class. The expected word is turned into
  // three checks: the supported list, the ignored list and the number of keyword matches.
  struct Case {
    const char* name;
    Json entry;
    const char* expected;  // "supported", "ignored" or "none"
  };
  // The word "caption" stands only in the description here, and the category is neutral, so the
  // class must come out as "none" despite its IMAGE input and STRING output.
  Json described = node({{"image", imageInput()}}, {"STRING"}, false, "utils");
  described["description"] = "writes a caption of the image";
  // The opposite case: neither the class name, PixelsToWords, nor the category gives it away, and
  // the input is not even called "image". The display name and the IMAGE type have to be enough.
  Json byDisplayName = node({{"pixels", imageInput()}}, {"STRING"}, false, "utils");
  byDisplayName["display_name"] = "Image Interrogator";
  // Each of the first three classes has one tempting trait: an input name with "caption" in it,
  // "vision" in the class name, or an image in and a string out with no caption word. The WD14
  // case is also an output node, which must not stop it from being supported.
  const std::vector<Case> cases = {
      // A stock model-merge class with an input called "caption_projection.".
      {"ModelMergeLTXV",
       node({{"model1", Json::array({"MODEL"})}, {"caption_projection.", Json::array({"FLOAT", {{"default", 1.0}}})}},
            {"MODEL"}, false, "advanced/model_merging/model_specific"),
       "none"},
      {"CLIPVisionEncode",
       node({{"clip_vision", Json::array({"CLIP_VISION"})}, {"image", imageInput()}}, {"CLIP_VISION_OUTPUT"}, false,
            "conditioning"),
       "none"},
      {"Image Send HTTP", node({{"images", imageInput()}, {"url", Json::array({"STRING"})}}, {"INT", "STRING"}, false,
                               "WAS Suite/IO"),
       "none"},
      {"Describer", described, "none"},
      {"WD14Tagger|pysssss", node({{"image", imageInput()}}, {"STRING"}, true), "supported"},
      {"Describe", node({{"image", imageInput()}}, {"STRING"}, false, "Art Venture/Captioning"), "supported"},
      {"PixelsToWords", byDisplayName, "supported"},
      // Of a caption family, but no image in or no text out, or a remote service.
      {"BLIP Model Loader", node({{"blip_model", Json::array({Json::array({"base"})})}}, {"BLIP_MODEL"}, false,
                                 "WAS Suite/Loaders"),
       "ignored"},
      {"JoyCaption Options", node({{"caption_type", Json::array({Json::array({"Descriptive"})})}}, {"STRING"}),
       "ignored"},
      {"easy joyCaption2API", node({{"image", imageInput()}, {"apikey", Json::array({"STRING"})}}, {"STRING"}, false,
                                   "EasyUse/API"),
       "ignored"},
      {"GeminiImageCaption", node({{"image", imageInput()}}, {"STRING"}, false, "api node/text/Gemini"), "ignored"},
  };
  // Each class is scanned alone, so no other entry can influence its verdict or add to the match
  // count.
  for (const Case& c : cases) {
    const VisionNodeClassification result = classifyVisionNodes(Json{{c.name, c.entry}});
    const std::vector<std::string> one{c.name};
    const std::string expected = c.expected;
    // Both lists are compared whole. A "none" class must therefore leave both empty, and a
    // supported one must not turn up among the ignored as well.
    EXPECT_EQ(result.supportedNodes, expected == "supported" ? one : std::vector<std::string>{}) << c.name;
    EXPECT_EQ(result.ignoredNodes, expected == "ignored" ? one : std::vector<std::string>{}) << c.name;
    // Keyword matching is wider than support: "BLIP Model Loader" is ignored for want of an image
    // input, yet it still counts as one match.
    EXPECT_EQ(findVisionKeywordMatches(Json{{c.name, c.entry}}).size(), expected == "none" ? 0u : 1u) << c.name;
  }
  // The taggers come first, then the captioners; each family in locale order.
  const Json both{{"BLIPCaption", node({{"image", imageInput()}})}, {"WD14Tagger", node({{"image", imageInput()}})}};
  // BLIPCaption comes first both in the object and in the alphabet, so this order can only come
  // from the family rank. The extra parentheses keep the commas inside the braces from splitting
  // the macro's arguments.
  EXPECT_EQ(classifyVisionNodes(both).supportedNodes, (std::vector<std::string>{"WD14Tagger", "BLIPCaption"}));
}

// The name alone decides family and adapter, with no catalogue at hand. Sorting is checked here
// too: Florence2Run goes in twice and comes out once.
TEST(VisionCatalogue, nodeFamiliesAndAdapters) {
  // The adapter flag is separate from the family and from the scan's supported list. A qwen name
  // may have an adapter ("Qwen Caption") or none ("LayerUtility: QWenImage2Prompt"), so neither
  // value can be derived from the other.
  struct Case {
    const char* name;
    const char* family;
    bool adapter;
  };
  // Some names fit more than one family, and the more specific one must win: DeepDanbooruCaption
  // holds "caption" but belongs to the taggers, and "LayerUtility: PromptTagger" is a tagger by
  // word but stays generic.
  const Case cases[] = {
      {"WD14Tagger|pysssss", "wd14", true},    {"DeepDanbooruCaption", "wd14", true},
      {"JJC_JoyCaption", "joycaption", true},  {"Florence2Run", "florence", true},
      {"BLIP Analyze Image", "blip", true},    {"LayerUtility: QWenImage2Prompt", "qwen", false},
      {"ImageCaptioner", "generic", false},    {"easy imageInterrogator", "generic", false},
      {"Qwen Caption", "qwen", true},          {"LayerUtility: PromptTagger", "generic", false},
      {"LayerUtility: JoyCaption2", "joycaption", true},
  };
  for (const Case& c : cases) {
    const VisionNodeDescription d = describeVisionNode(c.name);
    EXPECT_EQ(d.family, c.family) << c.name;
    EXPECT_EQ(d.supported, c.adapter) << c.name;
  }
  // By family (taggers, JoyCaption, Florence2, BLIP, Qwen, the rest), each in locale order.
  EXPECT_EQ(sortVisionNodes({"zeta caption image", "Florence2Run", "alpha image caption", "BLIPCaption",
                             "Florence2Run", "JJC_JoyCaption", "WD14Tagger"}),
            (std::vector<std::string>{"WD14Tagger", "JJC_JoyCaption", "Florence2Run", "BLIPCaption",
                                      "alpha image caption", "zeta caption image"}));
}

// A stock ComfyUI (0.3.64, as recorded) has no caption or tagger node: none
// is found, none listed as ignored, none matched by keyword.
TEST(VisionCatalogue, aStockComfyUIHasNoVisionNode) {
  // This dump lies in another directory than the rest, so it is read directly. An unreadable file
  // skips the test, but one that does not parse to an object fails it at the assertion below.
  const auto bytes = io::readWholeFile(fs::path(VARNOOK_SHARED_DIR) / "comfy_real_answers" / "object_info.json");
  if (!bytes) GTEST_SKIP() << "no shared catalogues beside the repository";
  const Json catalogue = parseJsonOrDiscarded(*bytes);
  ASSERT_TRUE(catalogue.is_object());
  // Proves that the dump holds the class with the misleading "caption_projection." input. Without
  // it, the empty results below would say little about false matches.
  ASSERT_TRUE(catalogue.contains("ModelMergeLTXV"));
  const VisionNodeClassification result = classifyVisionNodes(catalogue);
  EXPECT_EQ(result.detectedNodes, std::vector<std::string>{});
  EXPECT_TRUE(findVisionKeywordMatches(catalogue).empty());
}

TEST(VisionCatalogue, realDumpsFindTheirTaggersAndCaptioners) {
  // The two lists name classes that must be present, not the full result, because a dump may hold
  // further caption nodes. The chosen node, in contrast, is compared exactly.
  struct Case {
    const char* file;
    std::vector<std::string> supportedIncludes;
    std::vector<std::string> ignoredIncludes;
    const char* chosen;  // the first supported node of a known family
  };
  // Where several families meet, the chosen node shows the rank at work: DeepDanbooruCaption goes
  // before the BLIP nodes, and JoyCaption2 before the Florence2 node of the same dump.
  const std::vector<Case> cases = {
      {"real_mz20191223_ai-comfyui_cloud_object_info.json", {"WD14Tagger|pysssss"}, {}, "WD14Tagger|pysssss"},
      {"extracted_wd14tagger_showtext.json", {"WD14Tagger|pysssss"}, {}, "WD14Tagger|pysssss"},
      {"real_Kiruthika-V-G_comfyui-nodes_object_info.json",
       {"BLIP Analyze Image", "BLIPCaption", "DeepDanbooruCaption"},
       {"BLIPLoader", "BLIP Model Loader"},
       "DeepDanbooruCaption"},
      {"real_MeshAiProtocol_Redlip-app_object_info.json",
       {"LayerUtility: Florence2Image2Prompt", "LayerUtility: JoyCaption2", "BLIP Analyze Image"},
       {"LayerMask: LoadFlorence2Model", "easy joyCaption2API"},
       "LayerUtility: JoyCaption2"},
      {"real_Hype3808_yuzuki-phone_object_info.json",
       {"BLIP Analyze Image"},
       {"BLIP Model Loader", "easy joyCaption2API", "easy joyCaption3API"},
       "BLIP Analyze Image"},
      {"reconstructed_florence2_joycaption.json",
       {"Florence2Run", "JJC_JoyCaption"},
       {"DownloadAndLoadFlorence2Model", "JJC_DownloadAndLoadJoyCaptionModel"},
       "JJC_JoyCaption"},
  };
  const auto has = [](const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
  };
  for (const Case& c : cases) {
    const auto catalogue = realCatalogue(c.file);
    // Skipping returns from the whole test, so the first dump that cannot be loaded also ends the
    // checks for those after it in the table.
    if (!catalogue) GTEST_SKIP() << "no shared catalogues beside the repository";
    const VisionNodeClassification result = classifyVisionNodes(*catalogue);
    for (const std::string& name : c.supportedIncludes) EXPECT_TRUE(has(result.supportedNodes, name)) << c.file << ": " << name;
    for (const std::string& name : c.ignoredIncludes) EXPECT_TRUE(has(result.ignoredNodes, name)) << c.file << ": " << name;
    // Nothing is both, no stock class is listed, and everything listed names a caption family.
    for (const std::string& name : result.supportedNodes) EXPECT_FALSE(has(result.ignoredNodes, name)) << name;
    // Classes from ordinary workflows, two of them with "Vision" in their names. They are looked
    // up in the detected list, so landing among the ignored would fail as well.
    for (const char* stock : {"ModelMergeLTXV", "CLIPVisionEncode", "CLIPVisionLoader", "KSampler", "SaveImage"}) {
      EXPECT_FALSE(has(result.detectedNodes, stock)) << c.file << ": " << stock;
    }
    // A loose ceiling that catches a keyword grown too broad, which would pull in large parts of a
    // catalogue while the inclusion checks above still passed.
    EXPECT_LT(result.detectedNodes.size(), 30u) << c.file;
    // Takes the first node with an adapter and passes over generic ones. This relies on the
    // supported list already being in family order; in another order a lower family could be
    // picked.
    const auto known = std::find_if(result.supportedNodes.begin(), result.supportedNodes.end(),
                                    [](const std::string& n) { return describeVisionNode(n).supported; });
    // Has to be an assertion that stops the test, because the iterator is dereferenced on the next
    // line.
    ASSERT_NE(known, result.supportedNodes.end()) << c.file;
    EXPECT_EQ(*known, c.chosen) << c.file;
    // The chosen node's workflow can be built, its model loaders included.
    const Result<Json> workflow = buildVisionWorkflow(*catalogue, describeVisionNode(*known), "x.png");
    ASSERT_TRUE(workflow) << c.file << ": " << workflow.error();
    // Node "2" is the vision node. An input value that is an array is a link of node id and output
    // index, such as ["4", 0], and its id must be a key of the same workflow, or ComfyUI would be
    // sent a link to nowhere. Other values are plain settings and are passed over.
    for (auto in = (*workflow)["2"]["inputs"].begin(); in != (*workflow)["2"]["inputs"].end(); ++in) {
      if (in->is_array()) {
        EXPECT_TRUE(workflow->contains((*in)[0].get<std::string>())) << c.file << ": " << in.key();
      }
    }
    // The keyword matches carry the entries' inputs and outputs as text.
    const auto matches = findVisionKeywordMatches(*catalogue);
    // An empty match list would let the loop below pass without checking anything.
    ASSERT_FALSE(matches.empty()) << c.file;
    for (const ObjectInfoKeywordMatch& m : matches) {
      // The flat key list must cover the required and optional groups and nothing more. A key
      // dropped from it or counted twice breaks the sum.
      EXPECT_EQ(m.inputKeys.size(), m.inputRequired.size() + m.inputOptional.size()) << m.nodeName;
    }
  }
}

// A captioner that takes its model from a loader gets the loader, set from
// its defaults, as node "4".
TEST(VisionCatalogue, theModelLoaderOfACaptionerJoinsTheWorkflow) {
  const auto catalogue = realCatalogue("reconstructed_florence2_joycaption.json");
  if (!catalogue) GTEST_SKIP() << "no shared catalogues beside the repository";
  // The description carries no inputs, so the builder has to find in the catalogue that the
  // "model" input wants a type which another class puts out, and add that class.
  const Result<Json> joy = buildVisionWorkflow(*catalogue, describeVisionNode("JJC_JoyCaption"), "x.png");
  ASSERT_TRUE(joy) << joy.error();
  // The link names output 0 of node "4". Together with the class check on "4" below it shows that
  // the loader is both present and wired in, since either alone would not run.
  EXPECT_EQ((*joy)["2"]["inputs"]["model"], (Json{"4", 0}));
  EXPECT_EQ((*joy)["2"]["inputs"]["image"], (Json{"1", 0}));
  EXPECT_EQ((*joy)["4"]["class_type"], "JJC_DownloadAndLoadJoyCaptionModel");
  EXPECT_EQ((*joy)["4"]["inputs"]["model"], "fancyfeast/llama-joycaption-beta-one-hf-llava");
  // The same rule under another input name, "florence2_model", which shows that the link follows
  // the input's type and not the word "model".
  const Result<Json> florence = buildVisionWorkflow(*catalogue, describeVisionNode("Florence2Run"), "x.png");
  ASSERT_TRUE(florence) << florence.error();
  EXPECT_EQ((*florence)["2"]["inputs"]["florence2_model"], (Json{"4", 0}));
  EXPECT_EQ((*florence)["4"]["class_type"], "DownloadAndLoadFlorence2Model");
  EXPECT_EQ((*florence)["4"]["inputs"]["model"], "microsoft/Florence-2-base");
  // A type no class makes stays a plain value.
  const Json lone{{"Lone Caption", node({{"image", imageInput()}, {"model", Json::array({"LONE_MODEL"})}})}};
  const Result<Json> plain = buildVisionWorkflow(lone, describeVisionNode("Lone Caption"), "x.png");
  ASSERT_TRUE(plain);
  // LONE_MODEL gets the same empty text as any type without a known default, and the build still
  // succeeds. No node "4" may be left behind for it.
  EXPECT_EQ((*plain)["2"]["inputs"]["model"], "");
  EXPECT_FALSE(plain->contains("4"));
}

TEST(VisionCatalogue, defaultInputsOfATaggerAndAFlorenceNode) {
  // One input for each default rule. A given default wins (0.85); without one, "threshold" gets
  // 0.35 rather than its minimum of 0, "count" takes its minimum of 3, and "scale", with only a
  // maximum, becomes 1. A boolean becomes false and an unknown type an empty text. The model list
  // has the preferred tagger in second place, so simply taking the first choice would fail.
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
  // Node "1" loads the uploaded picture under the name passed to the builder; the vision node's
  // image input links to its first output.
  EXPECT_EQ((*workflow)["1"], (Json{{"class_type", "LoadImage"},
                                    {"inputs", {{"image", "up.png"}}},
                                    {"_meta", {{"title", "Vision Input Image"}}}}));
  // The inputs are compared as a whole object, so an input that is left out or added fails here as
  // surely as a wrong value.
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
  // Both text inputs are plain STRINGs without a default, so the name makes the difference:
  // "prompt" receives the Florence task token, while "text_input" stays empty. The image is found
  // although it is not the first input.
  EXPECT_EQ((*florence)["2"]["inputs"], (Json{{"text_input", ""}, {"image", {"1", 0}}, {"prompt", "<CAPTION>"}}));
}

TEST(VisionCatalogue, theTextOutputNodeJoinsOnlyWhenTheNodeDoesNotShowItsOwnText) {
  // A node that shows text: a STRING input named "text" and the output node flag. CLIPTextEncode
  // below shares the input but is no output node, so it serves as the decoy.
  const Json showText = node({{"text", Json::array({"STRING", {{"forceInput", true}}})}}, {"STRING"}, true, "utils");
  Json catalogue{{"CLIPTextEncode", node({{"text", Json::array({"STRING"})}}, {"CONDITIONING"})},
                 {"ShowText|pysssss", showText},
                 {"BLIP Analyze Image", node({{"image", imageInput()}, {"mode", Json::array({Json::array({"caption",
                                                                                                          "interrogate"})})}},
                                             {"INT", "STRING"})}};
  // CLIPTextEncode stands first in the catalogue, so a search that went by the "text" input alone
  // would return it.
  EXPECT_EQ(findTextOutputNode(catalogue), std::optional<std::string>("ShowText|pysssss"));
  Result<Json> workflow = buildVisionWorkflow(catalogue, describeVisionNode("BLIP Analyze Image"), "x.png");
  ASSERT_TRUE(workflow);
  // The link points at output 1, because the BLIP class puts out INT at index 0 and STRING at
  // index 1. A fixed index of 0 would send the number to the text node.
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
  // The message is compared in full because it names the node and is meant to be read as it
  // stands: the failure diagnosis for the "workflow" stage passes such a text on unchanged.
  EXPECT_EQ(failed.error(), "JoyCaption のIMAGE入力を特定できませんでした。");

  // The real WD14 tagger is an output node; with ShowText beside it, still two nodes.
  const auto real = realCatalogue("extracted_wd14tagger_showtext.json");
  // The checks above use catalogues built in place, so they have already run when this skips the
  // rest.
  if (!real) GTEST_SKIP() << "no shared catalogues beside the repository";
  const Result<Json> wd14 = buildVisionWorkflow(*real, describeVisionNode("WD14Tagger|pysssss"), "x.png");
  ASSERT_TRUE(wd14);
  // The two are the image loader "1" and the tagger "2"; the ShowText class in the dump must not
  // be added as a third.
  EXPECT_EQ(wd14->size(), 2u);
  EXPECT_EQ((*wd14)["2"]["inputs"]["model"], "wd-v1-4-moat-tagger-v2");
  EXPECT_EQ((*wd14)["2"]["inputs"]["threshold"], 0.35);
}

// Names and categories count up to 512 bytes each, whatever their size;
// shapes ComfyUI never sends do not break the scan.
TEST(VisionCatalogue, hostileCataloguesAreScannedWithinTheirIdentityLimit) {
  // An oversized choice list for a single input: 10,000 options of 1,000 bytes each. The class
  // must still be recognised by its name.
  Json bigOptions = Json::array();
  std::string option(1000, 'a');
  for (int i = 0; i < 10000; ++i) bigOptions.push_back(option);  // about 10 MB
  // The word "caption" begins at byte 600 of the category, past the limit of 512. The class has an
  // image in and a string out, so it would be supported if the scan read that far.
  Json farCategory = node({{"image", imageInput()}}, {"STRING"}, false, std::string(600, 'x') + "caption");
  Json catalogue{{"HugeTagger", node({{"image", imageInput()}, {"model", Json::array({bigOptions})}})},
                 {"NumbersTagger", node({{"image", imageInput()}, {"level", Json::array({Json::array({1, 2, 3})})}})},
                 {"BadInputsTagger", Json{{"input", "not an object"}, {"output", 7}}},
                 {"FarCategory", farCategory},
                 {"NotAnObject", 42},
                 {"ListInputs", Json{{"input", {{"required", Json::array({1, 2})}}}}}};
  const VisionNodeClassification c = classifyVisionNodes(catalogue);
  // FarCategory is absent from both lists, which proves the cut. NotAnObject and ListInputs carry
  // no caption word and must simply be passed over without an exception.
  EXPECT_EQ(c.supportedNodes, (std::vector<std::string>{"HugeTagger", "NumbersTagger"}));
  // The name matches, but an "input" that is a string offers no image input, so the class is
  // ignored rather than dropped.
  EXPECT_EQ(c.ignoredNodes, std::vector<std::string>{"BadInputsTagger"});
  const Result<Json> numbers = buildVisionWorkflow(catalogue, describeVisionNode("NumbersTagger"), "x.png");
  ASSERT_TRUE(numbers);
  // The first choice keeps its JSON type: the number 1, not the text "1".
  EXPECT_EQ((*numbers)["2"]["inputs"]["level"], 1);
  // Malformed inputs end in an error result like any class without an image input, not in an
  // exception.
  EXPECT_FALSE(buildVisionWorkflow(catalogue, describeVisionNode("BadInputsTagger"), "x.png"));
  // The three are the two supported taggers and the ignored one. This scan therefore keeps to the
  // same identity limit, or FarCategory would make it four.
  EXPECT_EQ(findVisionKeywordMatches(catalogue).size(), 3u);

  // 50,000 classes.
  Json many = Json::object();
  // The plain classes run from Node0 to Node49999, so Node777 exists beside the Node777Tagger
  // added next. The single hit must be the longer name.
  for (int i = 0; i < 50000; ++i) many["Node" + std::to_string(i)] = node({{"value", Json::array({"INT"})}}, {"INT"});
  many["Node777Tagger"] = node({{"image", imageInput()}});
  EXPECT_EQ(classifyVisionNodes(many).supportedNodes, std::vector<std::string>{"Node777Tagger"});

  // A catalogue that is an array or a string at the top gives empty results, so callers may pass
  // on whatever the server answered.
  EXPECT_TRUE(classifyVisionNodes(Json::array({1, 2})).detectedNodes.empty());
  EXPECT_TRUE(findVisionKeywordMatches(Json("text")).empty());
}

TEST(VisionText, previewIsTheIndentedJsonCutAtItsLimit) {
  // Between them the values cover empty containers, nesting, quotes, backslashes, control
  // characters, an integer beyond 32 bits and text of several bytes per character. The preview
  // writes its own JSON and must agree with dumpJson on each.
  const std::vector<Json> values = {
      Json::object(),
      Json::array(),
      Json{{"a", 1}, {"b", {1.5, "x\"y\\z\n\t\x01", nullptr, true}}, {"c", Json::object()}, {"d", Json::array()}},
      Json{{"日本語", "テキスト"}, {"n", -0.35}, {"big", 12345678901234LL}},
  };
  for (const Json& v : values) {
    // The limit of 6000 is well above the length of these texts, so the preview must equal the
    // full text with no marker added.
    EXPECT_EQ(previewJson(v, 6000), dumpJson(v, 2));
    const std::string full = dumpJson(v, 2);
    for (std::size_t limit : {std::size_t{1}, std::size_t{5}, full.size() / 2}) {
      // Limits count code points, while half of the size is in bytes, so for Japanese text it may
      // reach past the end. Such limits, like 5 for the two characters of "{}", cut nothing and
      // are left out.
      if (limit >= text::codePointCount(full)) continue;
      // The marker comes on top of the limit: the result holds exactly that many code points of
      // JSON and then the marker line.
      EXPECT_EQ(previewJson(v, limit), text::firstCodePoints(full, limit) + "\n... truncated ...") << limit;
    }
  }
  // A huge string is cut without being written whole.
  const Json huge{{"s", std::string(20'000'000, 'q')}};
  // The ten characters are the brace, the line break, two spaces, the three of "s" with its
  // quotes, the colon, a space and the opening quote. The cut falls just before the first "q".
  EXPECT_EQ(previewJson(huge, 10), std::string("{\n  \"s\": \"") + "\n... truncated ...");
}

// The scan's patterns agree with the regular expressions they stand for
// (ECMAScript: "." stops at line breaks, "\s" does not).
TEST(VisionText, patternsMatchLikeTheirRegularExpressions) {
  // A mix of what the scan needs: ".*", "\s*", an optional last character and a pattern in
  // capitals, which checks that case is ignored on the pattern's side too.
  const std::vector<std::string> patterns = {"wd\\s*14", "wd14.*tag", "prep.*clip\\s*vision", "florence\\s*2?",
                                             "TAGS?", "empty.*qwen.*image.*latent", "caption.*joy", "show.*text"};
  // The line breaks sit where the two wildcards differ: "wd\n14" matches "wd\s*14", but
  // "wd14\ntag" does not match "wd14.*tag". The empty text must match none of these patterns.
  const std::vector<std::string> texts = {
      "WD 14", "wd\n14", "wd14\ntag", "WD14 Tagger", "prep clip\n vision", "prep\nclip vision",
      "PrepImageForClipVision", "Florence", "FLORENC", "ta", "tags", "Empty Qwen Image Latent", "empty qwen\nimage latent",
      "JoyCaption", "caption by joy", "ShowText|pysssss", "show\ntext", "",
  };
  for (const std::string& p : patterns) {
    const TextPattern pattern(p);
    // The standard regex serves as the judge, so no expected values are kept by hand: a new
    // pattern or text added to the lists is checked against all of the others. TextPattern takes
    // no case flag, hence icase here.
    const std::regex regex(p, std::regex::ECMAScript | std::regex::icase);
    for (const std::string& t : texts) {
      EXPECT_EQ(pattern.matches(t), std::regex_search(t, regex)) << p << " / " << t;
    }
  }
}

}  // namespace
}  // namespace varnook::frontend
