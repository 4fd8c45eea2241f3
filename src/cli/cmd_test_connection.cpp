/*
 * Tests one ComfyUI server and prints the resulting connection record as JSON. The URL comes from
 * the single argument or, without one, from the configuration, which is not loaded otherwise. The
 * exit code follows the record's last_status.
 */
#include "cli/cli.h"
#include "frontend/comfy/connection_check.h"
#include "frontend/config/app_config.h"

namespace varnook::cli {

namespace {

int runTestConnection(CliEnvironment& env, const std::vector<std::string>& args) {
  if (args.size() > 1) throw UsageError{"expected at most one API URL"};
  std::string apiUrl;
  if (args.size() == 1) {
    apiUrl = args[0];
  } else {
    const Result<frontend::AppConfig> config = frontend::loadConfig(env.core(), env.store());
    if (!config) {
      printJson(env.out(), Json{{"error", config.error()}}, -1);
      return kExitFailed;
    }
    // Passed on without a check here, so whatever the configuration holds is judged by the
    // connection test.
    apiUrl = jsonText(*config, "comfyui_api_url");
  }
  const auto clock = frontend::systemClock();
  const frontend::ConnectionStatus status = frontend::testComfyConnection(env.core(), *clock, apiUrl);
  printJson(env.out(), status);
  return status.last_status == frontend::ConnectionState::Success ? kExitOk : kExitFailed;
}

const CliRegistration registration{
    {"test-connection", "test-connection [<apiUrl>]",
     "Tests ComfyUI (/system_stats, /object_info) at the URL or the configured one; prints the connection record.",
     runTestConnection}};

}  // namespace

}  // namespace varnook::cli
