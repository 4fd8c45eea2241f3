#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "core/bridge/command_bridge.h"
#include "base/io/file_io.h"
#include "core/platform/process_runner.h"
#include "core/vision_installer/vision_node_catalogue.h"
#include "support/recording_bridge.h"
#include "support/temp_dir.h"

namespace varnook::testing {

namespace fs = std::filesystem;

// A ComfyUI folder in a temp folder, and the three installer commands run
// through the real bridge (real processes) or a recording one.
class InstallerTest : public ::testing::Test {
 protected:
  InstallerTest() { fs::create_directories(comfy / "custom_nodes"); }

  std::string rootText() const { return io::pathToUtf8(comfy.path()); }
  std::string canonicalRoot() const { return io::pathToUtf8(fs::canonical(comfy.path())); }
  std::string under(const std::string& relative) const { return canonicalRoot() + "/" + relative; }

  Json args(const std::string& nodeId, const std::string& customNodes = "") const {
    return Json{{"comfyuiRoot", rootText()}, {"customNodesDirectory", customNodes}, {"nodeId", nodeId}};
  }
  Json answer(const core::CommandReply& reply) const {
    EXPECT_TRUE(reply.isText()) << reply.value();
    return parseJsonOrDiscarded(reply.value());
  }
  Json run(const std::string& command, const Json& arguments) { return answer(real.dispatch(command, arguments)); }

  TempDir comfy;
  core::CommandBridge real{core::CommandContext{}};
  RecordingBridge recording;
};

// Runs git for the test's own set-up and fails the test when it fails.
inline void git(const std::vector<std::string>& arguments, const fs::path& in) {
  const auto outcome = core::platform::systemProcessRunner()->run({"git", arguments, in});
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_EQ(outcome->exitCode, 0) << outcome->standardError;
}

}  // namespace varnook::testing
