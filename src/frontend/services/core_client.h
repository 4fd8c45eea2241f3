#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "core/bridge/command_executor.h"
#include "core/bridge/command_reply.h"
#include "base/json.h"

namespace varnook::frontend {

using core::CommandReply;

// The front end's only way into the core: a command name and one JSON object
// of arguments; the reply arrives later.
class CoreClient {
 public:
  virtual ~CoreClient() = default;

  // Queues the command; the future becomes ready when the core has replied.
  // Tasks on worker threads may block on it; the UI thread uses `call`.
  virtual std::future<CommandReply> invoke(const std::string& name, Json args = Json::object()) = 0;

  // The same with bytes beside the arguments (an image to save): the command
  // reads them shared, nothing encodes or copies them. A client that cannot
  // pass bytes answers an error.
  virtual std::future<CommandReply> invokeWithBytes(const std::string& name, Json args, SharedBytes bytes);

  // Queues the command and delivers the reply to `done` on the application's
  // main thread, where `receiver` must live (dropped if the receiver is gone
  // by then).
  void call(const std::string& name, Json args, QObject* receiver, std::function<void(const CommandReply&)> done);

  // Convenience for blocking callers (tasks, the CLI).
  CommandReply invokeAndWait(const std::string& name, Json args = Json::object()) {
    return invoke(name, std::move(args)).get();
  }

 protected:
  // Lets `call` hook in without a second thread: implementations run
  // `onDone` as soon as the reply exists.
  virtual std::future<CommandReply> invokeWithCompletion(const std::string& name, Json args,
                                                         std::function<void(const CommandReply&)> onDone) = 0;
};

// The client of the running application: commands go to the core's executor.
class BridgeCoreClient final : public CoreClient {
 public:
  explicit BridgeCoreClient(std::shared_ptr<core::CommandExecutor> executor) : executor_(std::move(executor)) {}
  std::future<CommandReply> invoke(const std::string& name, Json args = Json::object()) override;
  std::future<CommandReply> invokeWithBytes(const std::string& name, Json args, SharedBytes bytes) override;

 protected:
  std::future<CommandReply> invokeWithCompletion(const std::string& name, Json args,
                                                 std::function<void(const CommandReply&)> onDone) override;

 private:
  std::shared_ptr<core::CommandExecutor> executor_;
};

}  // namespace varnook::frontend
