// The analysis states and the texts the result's JSON and the step log spell
// them with (the JSON is what the command line prints and the window copies).

#include <gtest/gtest.h>

#include "frontend/extraction/extraction_result.h"
#include "frontend/extraction/vision/vision_analysis.h"

namespace varnook::frontend {
namespace {

// Each table row is checked three ways: enumerator to name, name back to enumerator, and the name
// under "status" in the result's JSON. A new enumerator is not noticed here until it gets a row.
TEST(AnalysisStates, everyStateHasItsPrintedNameBothWays) {
  const std::vector<std::pair<ExtractionStatus, std::string>> results = {
      {ExtractionStatus::Idle, "idle"},       {ExtractionStatus::Analyzing, "analyzing"},
      {ExtractionStatus::Success, "success"}, {ExtractionStatus::Partial, "partial"},
      {ExtractionStatus::None, "none"},       {ExtractionStatus::Failed, "failed"},
      {ExtractionStatus::UnsupportedNode, "unsupported_node"},
  };
  for (const auto& [status, name] : results) {
    EXPECT_EQ(extractionStatusName(status), name);
    EXPECT_EQ(parseExtractionStatus(name), status) << name;
    // Starting from an idle result leaves the status as the one field that differs between rows.
    ExtractionResult result = idleExtractionResult();
    result.status = status;
    EXPECT_EQ(toJson(result)["status"], name);
  }
  // Parsing is exact. Other letter case, a hyphen for the underscore, a trailing space, an unknown
  // word and the empty string give no value instead of a nearest match.
  for (const char* other : {"", "Success", "unsupported-node", "none ", "ok"}) {
    EXPECT_FALSE(parseExtractionStatus(other)) << other;
  }

  const std::vector<std::pair<VisionStepStatus, std::string>> steps = {{VisionStepStatus::Started, "started"},
                                                                       {VisionStepStatus::Success, "success"},
                                                                       {VisionStepStatus::Info, "info"},
                                                                       {VisionStepStatus::Failed, "failed"}};
  for (const auto& [status, name] : steps) {
    EXPECT_EQ(visionStepStatusName(status), name);
    // The fourth field is left empty, and the expected text has no key for it, not even a null.
    const VisionDebugEvent event{"upload", status, "m", std::nullopt, "t"};
    // Comparing dumped text instead of parsed JSON also pins the key order and the compact
    // spacing.
    EXPECT_EQ(dumpJson(toJson(event)),
              R"({"step":"upload","status":")" + name + R"(","message":"m","createdAt":"t"})");
  }
}

}  // namespace
}  // namespace varnook::frontend
