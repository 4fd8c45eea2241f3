#include "frontend/services/core_client.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace varnook::frontend {

void CoreClient::call(const std::string& name, Json args, QObject* receiver,
                      std::function<void(const CommandReply&)> done) {
  QPointer<QObject> guard(receiver);
  invokeWithCompletion(name, std::move(args), [guard, done = std::move(done)](const CommandReply& reply) {
    // The reply is posted to the application object, which outlives every
    // receiver; the receiver itself is looked at only there, on its own
    // thread, so it cannot be destroyed between the check and the call.
    QObject* relay = QCoreApplication::instance();
    if (relay == nullptr) return;
    QMetaObject::invokeMethod(
        relay,
        [guard, done, reply] {
          if (guard) done(reply);
        },
        Qt::QueuedConnection);
  });
}

std::future<CommandReply> CoreClient::invokeWithBytes(const std::string& name, Json, SharedBytes) {
  std::promise<CommandReply> answer;
  answer.set_value(CommandReply::error("command " + name + ": this client passes no bytes"));
  return answer.get_future();
}

std::future<CommandReply> BridgeCoreClient::invokeWithBytes(const std::string& name, Json args, SharedBytes bytes) {
  return executor_->submit(name, std::move(args), std::move(bytes));
}

std::future<CommandReply> BridgeCoreClient::invoke(const std::string& name, Json args) {
  return executor_->submit(name, std::move(args));
}

std::future<CommandReply> BridgeCoreClient::invokeWithCompletion(const std::string& name, Json args,
                                                                 std::function<void(const CommandReply&)> onDone) {
  return executor_->submit(name, std::move(args), std::move(onDone));
}

}  // namespace varnook::frontend
