#pragma once

#include <memory>

#include "core/bridge/command_bridge.h"
#include "support/recording_process_runner.h"

namespace varnook::testing {

// A bridge over the real command table whose platform services are doubles
// that record what would have been started.
struct RecordingBridge {
  std::shared_ptr<RecordingProcessRunner> processes = std::make_shared<RecordingProcessRunner>();
  std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
  core::CommandBridge bridge{makeContext()};

  core::CommandReply run(const std::string& name, const Json& args) { return bridge.dispatch(name, args); }
  core::CommandContext& context() { return bridge.context(); }

 private:
  core::CommandContext makeContext() {
    core::CommandContext ctx;
    ctx.processes = processes;
    ctx.launcher = launcher;
    return ctx;
  }
};

}  // namespace varnook::testing
