#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "core/bridge/command_bridge.h"

namespace varnook::core {

// Runs commands one at a time, in arrival order, on one thread of its own, so
// the window keeps painting while a command waits on the outside world.
class CommandExecutor {
 public:
  using Completion = std::function<void(const CommandReply&)>;

  explicit CommandExecutor(CommandBridge bridge);
  ~CommandExecutor();  // finishes the queued commands, then joins

  CommandExecutor(const CommandExecutor&) = delete;
  CommandExecutor& operator=(const CommandExecutor&) = delete;

  // Queues a command. `onDone`, if given, runs on the executor thread right
  // after the reply is ready and before the next command starts.
  std::future<CommandReply> submit(std::string name, Json args, Completion onDone = {});

 private:
  struct Job {
    std::string name;
    Json args;
    std::promise<CommandReply> promise;
    Completion onDone;
  };

  void run();

  CommandBridge bridge_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace varnook::core
