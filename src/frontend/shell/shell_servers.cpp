// The shell's side of the servers: the list follows the configuration, an
// edit of it is stored back through the window's settings, and with several
// servers the model names they offer join the panels' lists with where each is.

#include "frontend/servers/server_list.h"
#include "frontend/servers/server_texts.h"
#include "frontend/shell/shell_controller.h"

namespace varnook::frontend {

void ShellController::connectServers() {
  ServersServices services;
  services.core = services_.core;
  // The checks keep wall time whatever clock the rest is given: a test's
  // clock, whose sleeps move its time, would spin the loop and move the time
  // of everything else that reads it.
  services.clock = systemClock();
  services.tasks = services_.tasks;
  services.clientId = services_.progress ? services_.progress->clientId() : std::string(kDefaultClientId);
  servers_ = std::make_unique<ServersController>(std::move(services));
  servers_->setServers(serverListFromConfig(config_->document()));
  connect(config_.get(), &ConfigController::changed, this,
          [this] { servers_->setServers(serverListFromConfig(config_->document())); });
  connect(servers_.get(), &ServersController::listEdited, this, [this](const std::vector<ServerEntry>& list) {
    config_->setServerList(jsonMember(withServerList(config_->document(), list), kServerListMember));
  });
  connect(servers_.get(), &ServersController::changed, this, &ShellController::poolModelsChanged);
  // A server coming up or going down can decide whether Generate may run.
  connect(servers_.get(), &ServersController::changed, this, &ShellController::pushGenerationEnvironment);
}

void ShellController::poolModelsChanged() {
  ModelNameOptions names;
  std::map<std::string, ConfigController::ModelWhere> where;
  // Out of the servers whose catalogue is known: of one that does not
  // answer, nothing can be said.
  std::size_t known = 0;
  for (const ServerSnapshot& s : servers_->snapshots()) known += s.entry.enabled && s.catalogueKnown ? 1 : 0;
  if (servers_->enabledCount() >= 2) {
    names = servers_->modelNames();
    const PoolCatalogue catalogue = servers_->catalogue();
    for (const auto& [kind, models] : catalogue.models) {
      for (const auto& [name, servers] : models) {
        ConfigController::ModelWhere w;
        for (std::size_t server : servers) {
          if (server >= servers_->servers().size()) continue;
          w.servers += (w.servers.empty() ? "" : ", ") + serverDisplayName(servers_->servers()[server], server);
        }
        if (servers.size() < known) {
          w.suffix = "（" + std::to_string(servers.size()) + "/" + std::to_string(known) + "台）";
        }
        where[name] = std::move(w);
      }
    }
  }
  // The whole screen only when the lists changed: health readings come every few seconds.
  if (config_->setPoolModels(std::move(names), std::move(where))) changed();
}

}  // namespace varnook::frontend
