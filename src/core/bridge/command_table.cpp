#include <algorithm>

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

CommandReply exitApp(CommandContext& ctx, const CommandArgs&) {
  ctx.requestExit();
  return CommandReply::null();
}

constexpr ArgType kText = ArgType::Text;
constexpr ArgType kTextList = ArgType::TextList;

}  // namespace

CommandLane commandLane(const std::string& name) {
  // Everything that talks HTTP to ComfyUI.
  static const std::vector<std::string> comfy = {
      "get_comfy_system_stats", "get_comfy_object_info",   "get_comfy_history",
      "fetch_comfy_image_as_data_url", "submit_prompt_to_comfy", "upload_comfy_input_image",
      "get_comfy_queue",        "interrupt_comfy_prompt",  "delete_comfy_queue_items",
  };
  // Everything that waits for a child process.
  static const std::vector<std::string> children = {
      "install_vision_node", "install_vision_node_requirements",
  };
  if (std::find(comfy.begin(), comfy.end(), name) != comfy.end()) return CommandLane::Comfy;
  if (std::find(children.begin(), children.end(), name) != children.end()) return CommandLane::ChildProcess;
  return CommandLane::Store;
}

std::vector<CommandDefinition> commandTable() {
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
      {"get_comfy_system_stats", {{"apiUrl", kText}}, getComfySystemStatsCommand},
      {"get_comfy_object_info", {{"apiUrl", kText}}, getComfyObjectInfoCommand},
      {"get_comfy_history", {{"apiUrl", kText}, {"promptId", kText}}, getComfyHistoryCommand},
      {"fetch_comfy_image_as_data_url",
       {{"apiUrl", kText}, {"filename", kText}, {"subfolder", kText}, {"imageType", kText}},
       fetchComfyImageAsDataUrlCommand},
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
      {"save_text_to_directory",
       {{"directory", kText}, {"filename", kText}, {"contents", kText}},
       saveTextToDirectoryCommand},
      {"open_path", {{"path", kText}}, openPathCommand},
      {"diagnose_vision_node_installation",
       {{"comfyuiRoot", kText}, {"customNodesDirectory", kText}},
       diagnoseVisionNodeInstallationCommand},
      {"install_vision_node",
       {{"comfyuiRoot", kText}, {"customNodesDirectory", kText}, {"nodeId", kText}},
       installVisionNodeCommand},
      {"install_vision_node_requirements",
       {{"comfyuiRoot", kText}, {"customNodesDirectory", kText}, {"nodeId", kText}},
       installVisionNodeRequirementsCommand},
      {"submit_prompt_to_comfy",
       {{"apiUrl", kText}, {"workflow", ArgType::JsonValue}, {"clientId", kText}},
       submitPromptToComfyCommand},
      {"upload_comfy_input_image",
       {{"apiUrl", kText}, {"fileName", kText}, {"dataUrl", kText}},
       uploadComfyInputImageCommand},
      // Not one of the original commands: keeps a damaged records file before
      // the first save over it.
      {"preserve_generation_history_records", {}, preserveGenerationHistoryRecordsCommand},
      // Not one of the original commands: moves a damaged config.json aside
      // before anything is saved over it.
      {"preserve_config", {}, preserveConfigCommand},
      // Not among the original commands: stopping a job (Stop in the output
      // panel, varnook-cli stop) and the queue position shown while it waits.
      {"get_comfy_queue", {{"apiUrl", kText}}, getComfyQueueCommand},
      {"interrupt_comfy_prompt", {{"apiUrl", kText}, {"promptId", kText}}, interruptComfyPromptCommand},
      {"delete_comfy_queue_items", {{"apiUrl", kText}, {"promptIds", kTextList}}, deleteComfyQueueItemsCommand},
  };
}

}  // namespace varnook::core
