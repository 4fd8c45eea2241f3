/*
 * Checks that two ways of picking chosen top-level members out of a JSON object agree: one scan
 * reads text, the other an already parsed document. Names on the watched list are only noted as
 * present, while those on the captured list have their values kept too. The first test compares
 * both scans and then fixes exact results; the second covers how unsuitable text is classed.
 */
#include "frontend/comfy/object_info_scan.h"

#include <gtest/gtest.h>

namespace varnook::frontend {
namespace {

const std::vector<std::string> kWatched{"A", "B", "Power Prompt (rgthree)"};
const std::vector<std::string> kCaptured{"K", "C"};

TEST(ScanObjectInfo, StreamedTextAgreesWithTheParsedDocument) {
  // The second text names C twice, and both scans must settle on the same value.
  const std::vector<std::string> texts{
      R"j({"A": {}, "Z": {"input": {"required": {"x": [["no"]]}}}, "K": {"input": {"required":
          {"s": [["e", "f"], {"t": [1, 2.5, true, null, {"deep": ["x"]}]}], "n": ["COMBO", {"options": ["o"]}]}},
          "output": ["MODEL"]}, "Power Prompt (rgthree)": null, "C": 5})j",
      R"({"K": [], "B": {"K": {"not": "top level"}}, "C": {"x": {}}, "C": {"y": []}})",
      R"({})",
  };
  for (const std::string& text : texts) {
    const ObjectInfoScan streamed = scanObjectInfoText(text, kWatched, kCaptured);
    const ObjectInfoScan parsed = scanObjectInfoDocument(Json::parse(text), kWatched, kCaptured);
    EXPECT_EQ(streamed.kind, ObjectInfoScan::Kind::Object) << text;
    EXPECT_EQ(streamed.presentClasses, parsed.presentClasses) << text;
    EXPECT_EQ(streamed.nodes, parsed.nodes) << text;
  }
  const ObjectInfoScan first = scanObjectInfoText(texts[0], kWatched, kCaptured);
  // Presence does not depend on the value: null and 5 count. Z is on neither list, so it is left
  // out.
  EXPECT_EQ(first.presentClasses, (std::set<std::string>{"A", "K", "Power Prompt (rgthree)", "C"}));
  EXPECT_EQ(first.nodes.at("K")["input"]["required"]["s"][1]["t"][4]["deep"][0], "x");
  EXPECT_EQ(first.nodes.at("C"), 5);
  EXPECT_FALSE(first.nodes.count("A"));  // watched only
  // A nested member with a captured name is not a class.
  EXPECT_EQ(scanObjectInfoText(texts[1], kWatched, kCaptured).nodes.at("K"), Json::array());
}

TEST(ScanObjectInfo, KindsOfText) {
  struct Case {
    std::string text;
    ObjectInfoScan::Kind kind;
  };
  for (const Case& c : {Case{"null", ObjectInfoScan::Kind::NotObject}, Case{"[{\"K\": {}}]", ObjectInfoScan::Kind::NotObject},
                        Case{"\"K\"", ObjectInfoScan::Kind::NotObject}, Case{"12", ObjectInfoScan::Kind::NotObject},
                        Case{"", ObjectInfoScan::Kind::NotJson}, Case{"{\"K\": ", ObjectInfoScan::Kind::NotJson},
                        Case{"{} {}", ObjectInfoScan::Kind::NotJson}, Case{"<html>", ObjectInfoScan::Kind::NotJson},
                        Case{" {\"K\": 1} ", ObjectInfoScan::Kind::Object}}) {
    // Text cut off after "K" and text with a second document behind the first are both NotJson,
    // and whatever was gathered up to that point must be dropped.
    const ObjectInfoScan scan = scanObjectInfoText(c.text, kWatched, kCaptured);
    EXPECT_EQ(scan.kind, c.kind) << c.text;
    if (c.kind != ObjectInfoScan::Kind::Object) {
      EXPECT_TRUE(scan.presentClasses.empty() && scan.nodes.empty()) << c.text;
    }
  }
}

}  // namespace
}  // namespace varnook::frontend
