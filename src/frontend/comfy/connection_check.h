#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "frontend/comfy/comfy_options.h"
#include "frontend/comfy/connection_status.h"
#include "frontend/common/notices.h"
#include "frontend/config/app_config.h"
#include "frontend/services/clock.h"
#include "frontend/services/core_client.h"

namespace varnook::frontend {

// Error categories of a connection test (values of error_type).
inline constexpr const char* kCorsErrorCategory = "CORS Error";
// An API URL that is not http:// or https://: nothing was sent.
inline constexpr const char* kUrlErrorCategory = "URL Error";
// A core command that failed for a reason other than the network or an
// HTTP status; the same label marks the message and is recognised when the
// message is classified.
inline constexpr const char* kCommandErrorCategory = "Command Error";
inline constexpr const char* kNetworkErrorCategory = "Network Error";
inline constexpr const char* kHttpStatusErrorCategory = "HTTP status error";
inline constexpr const char* kJsonParseErrorCategory = "JSON parse error";
inline constexpr const char* kObjectInfoMissingCategory = "object_info missing";
inline constexpr const char* kNodeValidationFailedCategory = "node validation failed";

inline constexpr const char* kInvalidApiUrlMessage =
    "API URLが正しくありません。http:// から始まるURLを入力してください。";
inline constexpr const char* kObjectInfoMissingMessage = "object_info missing: /object_info の内容が空または不正です。";

// The node classes the built-in standard templates need, in this order.
const std::vector<std::string>& requiredNodeClasses();
// Counted when present, never reported when absent.
const std::vector<std::string>& optionalNodeClasses();

// The first category whose text the message contains; "Network Error" otherwise.
std::string classifyConnectionError(std::string_view message);

// The category of a failed ComfyUI request from the core's error text: the
// server could not be reached (refused, time-out, unknown host, dropped, TLS)
// is "Network Error", an answer with a status that is not 2xx "HTTP status
// error", anything else "Command Error".
std::string connectionFailureCategory(std::string_view coreError);

// The choice list of one node input: either a list whose first list element
// holds the choices, or a type name followed by an object with
// options / values / items. Texts are trimmed, blanks dropped, repeats removed.
std::vector<std::string> extractOptionList(const Json& value);

// Asks ComfyUI (through the core) whether it is there and what it can run.
// Never fails: every problem becomes a "failure" record. Time is measured on
// the clock's monotonic side.
ConnectionStatus testComfyConnection(CoreClient& core, const Clock& clock, std::string_view apiUrl);

// Evaluates an /object_info catalogue that has already been fetched; the
// part of the connection test after the network.
ConnectionStatus evaluateObjectInfo(const Json& catalogue);

// The /object_info object, or the failure message.
Result<Json> fetchObjectInfo(CoreClient& core, std::string_view apiUrl);

inline constexpr const char* kConnectionTestStartedLog = "ComfyUI接続テストを開始しました。";
inline constexpr const char* kConnectionTestingMessage = "接続テスト中です。";

// Before the test runs: the configuration with its connection marked
// "testing" (other connection fields unchanged), so the screen shows it and
// the test buttons are disabled.
AppConfig markConnectionTesting(const AppConfig& config);

// When the test could not finish at all (it was stopped, or broke): the
// connection leaves "testing" as a failure with `message`.
AppConfig markConnectionFailed(const AppConfig& config, const std::string& message);

// A request after the test failed in a way that shows ComfyUI cannot be
// reached (`coreError`, the core's text): the connection becomes a "failure"
// ("Network Error", checked at `nowIso`) with a message that says the cause;
// the option lists stay, so the names already offered remain choosable.
AppConfig markConnectionLost(const AppConfig& config, const std::string& coreError, const std::string& nowIso);

// What the shell applies after the test: the new configuration (connection
// replaced), the derived option records, the log line and the notice. The
// shell saves the configuration silently, then shows the notice.
struct ConnectionTestOutcome {
  AppConfig config;
  ConnectionStatus status;
  SamplerSchedulerOptions samplerSchedulerOptions;
  ModelNameOptions modelNameOptions;
  std::string logLine;
  ToastTone noticeTone = ToastTone::Danger;  // Success after a passed test
  std::string noticeMessage;
};

// The connection test task: runs the test against the configuration's
// comfyui_api_url. Blocks on the core; meant for a worker thread.
ConnectionTestOutcome runConnectionTestTask(CoreClient& core, const Clock& clock, const AppConfig& config);

}  // namespace varnook::frontend
