#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "frontend/services/core_client.h"

namespace varnook::testing {

// A core that answers from a test's script: per command a handler, else an
// error. Records every call in order.
class FakeCoreClient final : public frontend::CoreClient {
 public:
  using Handler = std::function<frontend::CommandReply(const Json& args)>;

  void on(const std::string& name, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[name] = std::move(handler);
  }
  void reply(const std::string& name, frontend::CommandReply r) {
    on(name, [r](const Json&) { return r; });
  }

  struct Call {
    std::string name;
    Json args;
    SharedBytes bytes;  // what invokeWithBytes passed beside the arguments
  };
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  std::future<frontend::CommandReply> invoke(const std::string& name, Json args = Json::object()) override {
    return invokeWithCompletion(name, std::move(args), {});
  }
  // The bytes are recorded with the call (Call::bytes).
  std::future<frontend::CommandReply> invokeWithBytes(const std::string& name, Json args, SharedBytes bytes) override {
    return answer(name, std::move(args), std::move(bytes), {});
  }

 protected:
  std::future<frontend::CommandReply> invokeWithCompletion(
      const std::string& name, Json args, std::function<void(const frontend::CommandReply&)> onDone) override {
    return answer(name, std::move(args), {}, std::move(onDone));
  }

 private:
  std::future<frontend::CommandReply> answer(const std::string& name, Json args, SharedBytes bytes,
                                             std::function<void(const frontend::CommandReply&)> onDone) {
    // Worker threads call in while the test may still be scripting; the
    // handler is copied under the lock and run outside it, so a handler may
    // call back into this client.
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      calls_.push_back({name, args, std::move(bytes)});
      if (auto it = handlers_.find(name); it != handlers_.end()) handler = it->second;
    }
    const frontend::CommandReply r =
        handler ? handler(args) : frontend::CommandReply::error("command " + name + " not scripted");
    if (onDone) onDone(r);
    std::promise<frontend::CommandReply> p;
    p.set_value(r);
    return p.get_future();
  }

  mutable std::mutex mutex_;
  std::map<std::string, Handler> handlers_;
  std::vector<Call> calls_;
};

}  // namespace varnook::testing
