#include "frontend/services/core_client.h"

#include <QMetaObject>

namespace varnook::frontend {

void CoreClient::call(const std::string& name, Json args, QObject* receiver,
                      std::function<void(const CommandReply&)> done) {
  QPointer<QObject> guard(receiver);
  invokeWithCompletion(name, std::move(args), [guard, done = std::move(done)](const CommandReply& reply) {
    if (!guard) return;
    QMetaObject::invokeMethod(
        guard.data(),
        [guard, done, reply] {
          if (guard) done(reply);
        },
        Qt::QueuedConnection);
  });
}

std::future<CommandReply> BridgeCoreClient::invoke(const std::string& name, Json args) {
  return executor_->submit(name, std::move(args));
}

std::future<CommandReply> BridgeCoreClient::invokeWithCompletion(const std::string& name, Json args,
                                                                 std::function<void(const CommandReply&)> onDone) {
  return executor_->submit(name, std::move(args), std::move(onDone));
}

}  // namespace varnook::frontend
