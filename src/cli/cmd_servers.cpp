// varnook-cli servers status: every configured ComfyUI server (or the URLs
// given) checked once, one JSON line each: whether it answers, its queue,
// device and VRAM, and which of the configured checkpoint and LoRAs it has.

#include "cli/cli.h"
#include "frontend/config/app_config.h"
#include "frontend/config/model_library.h"
#include "frontend/servers/server_health.h"
#include "frontend/servers/server_list.h"

namespace varnook::cli {

namespace {

using namespace varnook::frontend;

// The switch has no default, so a compiler can warn when a new state is not handled. Unknown
// leaves the switch and shares the final return.
const char* stateName(ServerHealth::State state) {
  switch (state) {
    case ServerHealth::State::Up:
      return "up";
    case ServerHealth::State::Down:
      return "down";
    case ServerHealth::State::Unknown:
      break;
  }
  return "unknown";
}

// A missing number becomes null rather than a dropped key, so the key is present either way.
Json optionalNumber(const std::optional<std::int64_t>& n) { return n ? Json(*n) : Json(nullptr); }

// The configured models a server is asked about: the checkpoint and the LoRA slots with a file chosen.
struct WantedModels {
  // Empty when no checkpoint is selected; serverLine then leaves the checkpoint out of its answer.
  std::string checkpoint;
  std::vector<std::string> loras;
};

// Walks the slots in the order of kLoraSlots and skips those without a file, so `loras` holds no
// empty names but no longer tells which slot a name came from.
WantedModels wantedModels(const AppConfig& config) {
  const ModelLibrary library = ModelLibrary::fromJson(jsonMember(config, "model_library"));
  WantedModels wanted;
  wanted.checkpoint = library.selectedCheckpoint;
  for (const LoraSlotDefinition& slot : kLoraSlots) {
    const std::string& name = library.lora(slot).selected;
    if (!name.empty()) wanted.loras.push_back(name);
  }
  return wanted;
}

// Builds the line in stages and returns as soon as there is nothing more to learn. A disabled
// server is not contacted and gets url, name, enabled and state. One that is not up adds the
// health fields, and one that is up adds either its models or a catalogueError.
Json serverLine(CliEnvironment& env, const Clock& clock, const ServerEntry& entry, const WantedModels& wanted) {
  Json line{{"url", entry.url}, {"name", entry.name}, {"enabled", entry.enabled}};
  if (!entry.enabled) {
    line["state"] = "disabled";
    return line;
  }
  const ServerHealth health = checkServerHealth(env.core(), clock, entry.url);
  line["state"] = stateName(health.state);
  line["responseMs"] = optionalNumber(health.responseMs);
  line["queue"] = health.queuedPromptIds.size();
  line["device"] = health.device;
  line["vramTotal"] = optionalNumber(health.vramTotal);
  line["vramFree"] = optionalNumber(health.vramFree);
  if (!health.message.empty()) line["message"] = health.message;
  if (health.state != ServerHealth::State::Up) return line;
  Result<ServerCapabilities> caps = readServerCapabilities(env.core(), entry.url);
  if (!caps) {
    // The state stays "up" here: the server answered the health check, so an unreadable catalogue
    // does not change the exit code.
    line["catalogueError"] = caps.error();
    return line;
  }
  Json models = Json::object();
  if (!wanted.checkpoint.empty()) {
    // A checkpoint may be a diffusion model the Anima loader reads.
    const bool has = caps->hasModel(ServerModelKind::Checkpoint, wanted.checkpoint) ||
                     caps->hasModel(ServerModelKind::DiffusionModel, wanted.checkpoint);
    models["checkpoint"] = Json{{"name", wanted.checkpoint}, {"present", has}};
  }
  // Present even when no LoRA is chosen, as an empty array, unlike the checkpoint key.
  Json loras = Json::array();
  for (const std::string& name : wanted.loras) {
    loras.push_back(Json{{"name", name}, {"present", caps->hasModel(ServerModelKind::Lora, name)}});
  }
  models["loras"] = std::move(loras);
  line["models"] = std::move(models);
  return line;
}

int runServersCommand(CliEnvironment& env, const std::vector<std::string>& args) {
  if (args.empty() || args[0] != "status") throw UsageError{"expected servers status [<apiUrl>...]"};
  // Loaded even when URLs are given, because the models to look for come from it. A configuration
  // that cannot be read therefore ends the command in both cases.
  const Result<AppConfig> config = loadConfig(env.core(), env.store());
  if (!config) {
    printJson(env.out(), Json{{"error", config.error()}}, -1);
    return kExitFailed;
  }
  std::vector<ServerEntry> servers;
  if (args.size() > 1) {
    for (std::size_t i = 1; i < args.size(); ++i) {
      // Each URL is checked against the entries accepted before it. A refusal throws while the
      // list is still being built, so no server has been contacted yet.
      if (const std::string refusal = serverAddRefusal(servers, args[i]); !refusal.empty()) {
        throw UsageError{args[i] + ": " + refusal};
      }
      ServerEntry entry;
      entry.url = args[i];
      servers.push_back(std::move(entry));
    }
  } else {
    servers = serverListFromConfig(*config);
  }
  const auto clock = systemClock();
  const WantedModels wanted = wantedModels(*config);
  bool allUp = true;
  for (const ServerEntry& server : servers) {
    const Json line = serverLine(env, *clock, server, wanted);
    // Disabled servers do not count against the result, while "unknown" does, just like "down". Up
    // and disabled together exit 0, up and down exit 1, and an empty list exits 0.
    allUp = allUp && (line["state"] == "up" || line["state"] == "disabled");
    // An indent of -1 keeps the object on one line. Each line is printed before the next server is
    // checked, so results appear as they come.
    printJson(env.out(), line, -1);
  }
  return allUp ? kExitOk : kExitFailed;
}

// Adds the command to the registry before main starts.
const CliRegistration registration{
    {"servers", "servers status [<apiUrl>...]",
     "Checks every configured ComfyUI server (comfyui_api_url, then comfyui_servers) or the URLs given, once each; "
     "prints one JSON line per server: {url, name, enabled, state (up|down|disabled), responseMs, queue (jobs running "
     "and waiting, every client's), device, vramTotal, vramFree, message (why it is down), models: {checkpoint: "
     "{name, present}, loras: [{name, present}]} for the configured checkpoint and LoRAs}. Exit 0 when every enabled "
     "server answers, 1 otherwise.",
     runServersCommand}};

}  // namespace

}  // namespace varnook::cli
