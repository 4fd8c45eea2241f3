/*
 * Ties each command name to its argument names and types, its handler and the lane it runs in.
 * commandTable() builds that list, and commandLane() turns it into a name-to-lane map on first use
 * and answers from the map afterwards. Both read the same entries, so a lane changed in an entry
 * reaches the lookup without a second list to keep in step. Apart from exitApp, the handlers come
 * from the included modules.
 */
#include <map>

#include "core/bridge/command_bridge.h"
#include "core/comfy_gateway/comfy_gateway_commands.h"
#include "core/detect/model_scan.h"
#include "core/detect/stability_paths.h"
#include "core/files/file_commands.h"
#include "core/stores/config_commands.h"
#include "core/stores/generation_records_commands.h"
#include "core/vision_installer/vision_installer.h"

namespace varnook::core {

namespace {

// Hands the exit request to the context and has nothing to report, hence the null reply. The
// unnamed parameter is there because handlers in the table share one signature; the entry for this
// command declares no arguments.
CommandReply exitApp(CommandContext& ctx, const CommandArgs&) {
  ctx.requestExit();
  return CommandReply::null();
}

constexpr ArgType kText = ArgType::Text;
constexpr ArgType kTextList = ArgType::TextList;
// An entry that ends without kComfy or kChild leaves its lane to the default of CommandDefinition,
// so a new command that waits on HTTP or on a child process has to name its lane explicitly.
constexpr CommandLane kComfy = CommandLane::Comfy;
constexpr CommandLane kChild = CommandLane::ChildProcess;

}  // namespace

// Builds a new vector on every call. The argument names are a contract with the handlers, which
// read them by the same spelling: getComfyHistoryCommand asks for "apiUrl" and "promptId", so
// renaming either here alone would break that lookup. The declared type has to fit the accessor
// too, as with "promptIds", a text list read through textList().
std::vector<CommandDefinition> commandTable() {
  // Each entry reads as name, arguments, handler and optional lane. For example, get_comfy_history
  // takes two texts, runs getComfyHistoryCommand and belongs to the Comfy lane.
  return {
      {"read_config", {}, readConfigCommand},
      {"write_config", {{"json", kText}}, writeConfigCommand},
      {"reset_config", {{"json", kText}}, resetConfigCommand},
      {"generation_history_records_path", {}, generationHistoryRecordsPathCommand},
      {"read_generation_history_records", {}, readGenerationHistoryRecordsCommand},
      {"write_generation_history_records", {{"json", kText}}, writeGenerationHistoryRecordsCommand},
      {"exit_app", {}, exitApp},
      {"detect_stability_paths", {{"root", kText}}, detectStabilityPathsCommand},
      {"scan_model_library",
       {{"checkpoints", kTextList},
        {"loras", kTextList},
        {"vae", kTextList},
        {"checkpointExtensions", kTextList},
        {"loraExtensions", kTextList},
        {"vaeExtensions", kTextList}},
       scanModelLibraryCommand},
      {"get_comfy_system_stats", {{"apiUrl", kText}}, getComfySystemStatsCommand, kComfy},
      {"get_comfy_object_info", {{"apiUrl", kText}}, getComfyObjectInfoCommand, kComfy},
      {"get_comfy_history", {{"apiUrl", kText}, {"promptId", kText}}, getComfyHistoryCommand, kComfy},
      // The window's fetch: the bytes travel beside the reply, not as text.
      {"fetch_comfy_image",
       {{"apiUrl", kText}, {"filename", kText}, {"subfolder", kText}, {"imageType", kText}},
       fetchComfyImageCommand, kComfy},
      {"fetch_comfy_image_as_data_url",
       {{"apiUrl", kText}, {"filename", kText}, {"subfolder", kText}, {"imageType", kText}},
       fetchComfyImageAsDataUrlCommand, kComfy},
      {"read_image_file_as_data_url", {{"path", kText}}, readImageFileAsDataUrlCommand},
      {"read_dropped_image", {{"path", kText}}, readDroppedImageCommand},
      {"select_output_directory_native", {{"currentDirectory", kText}}, selectOutputDirectoryNativeCommand},
      {"save_image_to_output_directory",
       {{"directory", kText},
        {"dataUrl", kText},
        {"filenamePrefix", kText},
        {"promptId", kText},
        {"usedSeed", ArgType::IntegerOrNull}},
       saveImageToOutputDirectoryCommand},
      // The same save with the image's bytes beside the arguments.
      {"save_image_bytes_to_output_directory",
       {{"directory", kText},
        {"mimeType", kText},
        {"filenamePrefix", kText},
        {"promptId", kText},
        {"usedSeed", ArgType::IntegerOrNull}},
       saveImageBytesToOutputDirectoryCommand},
      {"save_text_to_directory",
       {{"directory", kText}, {"filename", kText}, {"contents", kText}},
       saveTextToDirectoryCommand},
      {"open_path", {{"path", kText}}, openPathCommand},
      {"diagnose_vision_node_installation",
       {{"comfyuiRoot", kText}, {"customNodesDirectory", kText}},
       diagnoseVisionNodeInstallationCommand},
      {"install_vision_node",
       {{"comfyuiRoot", kText}, {"customNodesDirectory", kText}, {"nodeId", kText}},
       installVisionNodeCommand, kChild},
      {"install_vision_node_requirements",
       {{"comfyuiRoot", kText}, {"customNodesDirectory", kText}, {"nodeId", kText}},
       installVisionNodeRequirementsCommand, kChild},
      {"submit_prompt_to_comfy",
       {{"apiUrl", kText}, {"workflow", ArgType::JsonValue}, {"clientId", kText}},
       submitPromptToComfyCommand, kComfy},
      {"upload_comfy_input_image",
       {{"apiUrl", kText}, {"fileName", kText}, {"dataUrl", kText}},
       uploadComfyInputImageCommand, kComfy},
      // Keeps a damaged records file before the first save over it.
      {"preserve_generation_history_records", {}, preserveGenerationHistoryRecordsCommand},
      // Moves a damaged config.json aside before anything is saved over it.
      {"preserve_config", {}, preserveConfigCommand},
      // Stopping a job (Stop in the output panel, varnook-cli stop) and the
      // queue position shown while it waits.
      {"get_comfy_queue", {{"apiUrl", kText}}, getComfyQueueCommand, kComfy},
      {"interrupt_comfy_prompt", {{"apiUrl", kText}, {"promptId", kText}}, interruptComfyPromptCommand, kComfy},
      {"delete_comfy_queue_items", {{"apiUrl", kText}, {"promptIds", kTextList}}, deleteComfyQueueItemsCommand, kComfy},
  };
}

// Finds the lane of a command by name; the match is exact and case-sensitive.
CommandLane commandLane(const std::string& name) {
  // Filled once, by the first call; C++ makes other threads wait until that is done. The map is
  // const from then on, so concurrent lookups need no lock.
  static const std::map<std::string, CommandLane> lanes = [] {
    std::map<std::string, CommandLane> byName;
    // emplace keeps the first entry if a name appears twice, so a later duplicate would not change
    // the lane.
    for (const CommandDefinition& command : commandTable()) byName.emplace(command.name, command.lane);
    return byName;
  }();
  const auto found = lanes.find(name);
  // A name that is not in the table gets Store instead of an error, so the caller has a lane for
  // every string, "no_such_command" included.
  return found == lanes.end() ? CommandLane::Store : found->second;
}

}  // namespace varnook::core
