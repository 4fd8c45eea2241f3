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

constexpr ArgType T = ArgType::Text;
constexpr ArgType L = ArgType::TextList;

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
      "select_output_directory_native", "install_vision_node", "install_vision_node_requirements",
  };
  if (std::find(comfy.begin(), comfy.end(), name) != comfy.end()) return CommandLane::Comfy;
  if (std::find(children.begin(), children.end(), name) != children.end()) return CommandLane::ChildProcess;
  return CommandLane::Store;
}

std::vector<CommandDefinition> commandTable() {
  return {
      {"read_config", {}, readConfigCommand},
      {"write_config", {{"json", T}}, writeConfigCommand},
      {"reset_config", {{"json", T}}, resetConfigCommand},
      {"generation_history_records_path", {}, generationHistoryRecordsPathCommand},
      {"read_generation_history_records", {}, readGenerationHistoryRecordsCommand},
      {"write_generation_history_records", {{"json", T}}, writeGenerationHistoryRecordsCommand},
      {"exit_app", {}, exitApp},
      {"detect_stability_paths", {{"root", T}}, detectStabilityPathsCommand},
      {"scan_model_library",
       {{"checkpoints", L}, {"loras", L}, {"vae", L}, {"checkpointExtensions", L}, {"loraExtensions", L},
        {"vaeExtensions", L}},
       scanModelLibraryCommand},
      {"get_comfy_system_stats", {{"apiUrl", T}}, getComfySystemStatsCommand},
      {"get_comfy_object_info", {{"apiUrl", T}}, getComfyObjectInfoCommand},
      {"get_comfy_history", {{"apiUrl", T}, {"promptId", T}}, getComfyHistoryCommand},
      {"fetch_comfy_image_as_data_url",
       {{"apiUrl", T}, {"filename", T}, {"subfolder", T}, {"imageType", T}},
       fetchComfyImageAsDataUrlCommand},
      {"read_image_file_as_data_url", {{"path", T}}, readImageFileAsDataUrlCommand},
      {"read_dropped_image", {{"path", T}}, readDroppedImageCommand},
      {"select_output_directory_native", {{"currentDirectory", T}}, selectOutputDirectoryNativeCommand},
      {"save_image_to_output_directory",
       {{"directory", T}, {"dataUrl", T}, {"filenamePrefix", T}, {"promptId", T}, {"usedSeed", ArgType::IntegerOrNull}},
       saveImageToOutputDirectoryCommand},
      {"save_text_to_directory",
       {{"directory", T}, {"filename", T}, {"contents", T}},
       saveTextToDirectoryCommand},
      {"open_path", {{"path", T}}, openPathCommand},
      {"diagnose_vision_node_installation",
       {{"comfyuiRoot", T}, {"customNodesDirectory", T}},
       diagnoseVisionNodeInstallationCommand},
      {"install_vision_node",
       {{"comfyuiRoot", T}, {"customNodesDirectory", T}, {"nodeId", T}},
       installVisionNodeCommand},
      {"install_vision_node_requirements",
       {{"comfyuiRoot", T}, {"customNodesDirectory", T}, {"nodeId", T}},
       installVisionNodeRequirementsCommand},
      {"submit_prompt_to_comfy",
       {{"apiUrl", T}, {"workflow", ArgType::JsonValue}, {"clientId", T}},
       submitPromptToComfyCommand},
      {"upload_comfy_input_image",
       {{"apiUrl", T}, {"fileName", T}, {"dataUrl", T}},
       uploadComfyInputImageCommand},
      // Not one of the original commands: keeps a damaged records file before
      // the first save over it.
      {"preserve_generation_history_records", {}, preserveGenerationHistoryRecordsCommand},
      // Not among the original commands: stopping a job (Stop in the output
      // panel, varnook-cli stop) and the queue position shown while it waits.
      {"get_comfy_queue", {{"apiUrl", T}}, getComfyQueueCommand},
      {"interrupt_comfy_prompt", {{"apiUrl", T}, {"promptId", T}}, interruptComfyPromptCommand},
      {"delete_comfy_queue_items", {{"apiUrl", T}, {"promptIds", L}}, deleteComfyQueueItemsCommand},
  };
}

}  // namespace varnook::core
