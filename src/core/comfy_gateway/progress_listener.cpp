/*
 * Keeps one websocket per normalized API URL on a dedicated Qt thread and hands decoded messages
 * to the subscribers of the prompt they concern. Callers change the shared State under its mutex
 * and post open requests; Worker owns the sockets and timers on the listener's thread and writes
 * link changes back. Frames pass through a decoder into State::dispatch, which delivers, holds or
 * drops them. A caller takes a Watch before submitting a job and subscribes once the prompt id is
 * known, so early messages are replayed. Callbacks run with the mutex held and must not call back
 * in.
 */
#include "core/comfy_gateway/progress_listener.h"

#include <QMetaObject>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "base/api_url.h"
#include "core/comfy_gateway/comfy_gateway.h"

namespace varnook::core {

namespace {

// Keeps ASCII letters, digits and "-._~"; any other byte becomes % and two hex digits, so a space
// (0x20) gives "%20" and a two-byte UTF-8 character gives two escapes.
std::string percentEncoded(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : value) {
    // A plain char may be negative for bytes above 127, which would make the shifts below index
    // outside kHex.
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    if (plain) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

// A message that names no prompt belongs to the one running on that socket;
// these tell which one that is.
bool startsOrContinues(const ProgressEvent& e) {
  switch (e.type) {
    case ProgressEventType::ExecutionStart:
    case ProgressEventType::ExecutionCached:
    case ProgressEventType::Progress:
    case ProgressEventType::Executed:
      return true;
    case ProgressEventType::Executing:
      // A null node ends the prompt, so it must not mark the prompt as running again.
      return e.node.has_value();
    default:
      return false;
  }
}

}  // namespace

std::optional<std::string> progressSocketUrl(std::string_view apiUrl, std::string_view clientId) {
  const auto base = normalizeComfyBaseUrl(apiUrl);
  if (!base) return std::nullopt;
  // "http://" becomes "ws://", "https://" "wss://"; a path of the base stays.
  const std::string rest = base->substr(base->find("://"));
  const std::string scheme = base->rfind("https://", 0) == 0 ? "wss" : "ws";
  return scheme + rest + "/ws?clientId=" + percentEncoded(clientId);
}

// Everything the socket thread and the callers share, behind one mutex.
struct ProgressListener::State {
  // Retrying means the worker's retry timer will reopen the socket; Closed means nothing will
  // happen until somebody asks.
  enum class Link { Closed, Connecting, Open, Retrying };

  struct Subscriber {
    std::uint64_t id;
    std::string promptId;
    Callback callback;
  };

  struct Connection {
    std::string socketUrl;
    Link link = Link::Closed;
    std::vector<Subscriber> subscribers;
    // Live Watch objects; while this is above zero, messages without a subscriber are held instead
    // of dropped.
    int watches = 0;
    std::deque<ProgressEvent> held;
    std::size_t heldBytes = 0;  // of the previews in `held`
    // The prompt last seen running on this socket, lent to messages that carry no prompt id; empty
    // between jobs.
    std::string runningPromptId;
  };

  mutable std::mutex mutex;
  // Signalled after link changes, for watch() waiting on the end of Connecting.
  std::condition_variable linkChanged;
  // Keyed by normalized base URL. Entries are not erased, and map nodes do not move, so a
  // Connection reference survives the wait in watch().
  std::map<std::string, Connection> connections;
  // Starts at 1 because a Subscription with id 0 is inactive.
  std::uint64_t nextId = 1;
  std::size_t heldLimit = 256;
  std::size_t heldBytesLimit = 32 * 1024 * 1024;
  std::string clientId;
  std::set<FrameProblem> reportedProblems;
  bool reportedOtherPrompt = false;
  DiagnosticHandler diagnostic;
  // Asks the socket thread to open a connection; empty once the listener is closing.
  std::function<void(const std::string& key)> requestOpen;

  // Decides whether a lost socket is retried and whether a requested one is still opened.
  static bool wanted(const Connection& c) { return !c.subscribers.empty() || c.watches > 0; }

  // The handler runs with the mutex held, so it must not call into the listener. Credentials in
  // URLs are masked here, once for all lines.
  void report(const std::string& line) const {
    if (diagnostic) diagnostic(maskUrlCredentials(line));
  }

  Connection& connection(const std::string& key) {
    Connection& c = connections[key];
    if (c.socketUrl.empty()) c.socketUrl = progressSocketUrl(key, clientId).value_or("");
    return c;
  }

  // Asks for the socket unless it is open or on its way (caller holds the lock).
  void wantOpen(const std::string& key, Connection& c) {
    // Retrying counts as on its way too: the pending timer reopens the socket, and a new
    // subscriber does not cut the back-off short.
    if (c.link != Link::Closed || !requestOpen) return;
    c.link = Link::Connecting;
    requestOpen(key);
  }

  static std::size_t previewBytes(const ProgressEvent& e) { return e.preview ? e.preview->bytes.size() : 0; }

  // Keeps `e` for a subscription still to come, dropping the oldest held
  // messages beyond the count and byte limits (caller holds the lock).
  void hold(Connection& c, ProgressEvent e) {
    // Counted before the move, which empties `e`. With a limit of 256 messages, the 257th pushes
    // out the first; a preview that alone exceeds the byte limit empties the queue, itself
    // included.
    c.heldBytes += previewBytes(e);
    c.held.push_back(std::move(e));
    while (!c.held.empty() && (c.held.size() > heldLimit || c.heldBytes > heldBytesLimit)) {
      c.heldBytes -= previewBytes(c.held.front());
      c.held.pop_front();
    }
  }

  // Takes one held message out (caller holds the lock).
  std::deque<ProgressEvent>::iterator release(Connection& c, std::deque<ProgressEvent>::iterator it) {
    c.heldBytes -= previewBytes(*it);
    return c.held.erase(it);
  }

  void reportOtherPrompt() {
    if (reportedOtherPrompt) return;
    reportedOtherPrompt = true;
    report("progress socket message for another prompt ignored");
  }

  // Runs wholly under the mutex, callbacks included. That keeps callbacks from overlapping and
  // lets unsubscribe() guarantee that none is running once it returns.
  void dispatch(const std::string& key, DecodedFrame frame) {
    std::lock_guard lock(mutex);
    if (frame.problem) {
      // insert() reports whether the kind is new, so a server repeating the same bad frame yields
      // a single line.
      if (reportedProblems.insert(*frame.problem).second) {
        report(std::string("progress socket frame ignored: ") + frameProblemName(*frame.problem));
      }
      return;
    }
    if (!frame.event) return;
    ProgressEvent& e = *frame.event;
    Connection& c = connection(key);

    // Updated before delivery, so the first message of a prompt already sets the owner for the
    // unnamed ones after it. An end message clears it only for the same prompt: a late end of A
    // leaves a running B in place.
    if (!e.promptId.empty() && startsOrContinues(e)) c.runningPromptId = e.promptId;
    if (!e.promptId.empty() && isJobEndMessage(e) && c.runningPromptId == e.promptId) c.runningPromptId.clear();

    // Queue news concerns no single prompt: every subscriber of this connection gets it, and it is
    // not held for later ones.
    if (e.type == ProgressEventType::Status) {
      for (const Subscriber& s : c.subscribers) s.callback(e);
      return;
    }
    // Previews without metadata and progress without a prompt id arrive here unnamed. The id is
    // filled in before holding, so a replay can match them even after another prompt has started.
    if (e.promptId.empty()) e.promptId = c.runningPromptId;
    if (e.promptId.empty()) {
      reportOtherPrompt();
      return;
    }
    bool delivered = false;
    for (const Subscriber& s : c.subscribers) {
      if (s.promptId != e.promptId) continue;
      s.callback(e);
      delivered = true;
    }
    if (delivered) return;
    if (c.watches > 0) {
      hold(c, std::move(e));
      return;
    }
    reportOtherPrompt();
  }

  // Taking the mutex waits for a dispatch in progress, which is why the callback cannot run after
  // this returns. Calling it from inside a callback would lock the same mutex twice. The socket
  // stays open; it is just not reopened once nobody wants it.
  void unsubscribe(const std::string& key, std::uint64_t id) {
    std::lock_guard lock(mutex);
    auto found = connections.find(key);
    if (found == connections.end()) return;
    auto& subs = found->second.subscribers;
    subs.erase(std::remove_if(subs.begin(), subs.end(), [&](const Subscriber& s) { return s.id == id; }), subs.end());
  }

  void unwatch(const std::string& key) {
    std::lock_guard lock(mutex);
    auto found = connections.find(key);
    if (found == connections.end()) return;
    Connection& c = found->second;
    // Watches share one held queue: with two alive, ending the first leaves the messages for the
    // second, and only the last one clears them.
    if (--c.watches > 0) return;
    // Whatever is still held was about somebody else's prompt.
    if (!c.held.empty()) reportOtherPrompt();
    c.held.clear();
    c.heldBytes = 0;
  }

  void setLink(const std::string& key, Link link) {
    {
      std::lock_guard lock(mutex);
      connection(key).link = link;
    }
    linkChanged.notify_all();
  }
};

// Lives on the listener's thread and owns the sockets there.
class ProgressListener::Worker : public QObject {
 public:
  Worker(std::shared_ptr<State> state, const Options& options) : state_(std::move(state)), options_(options) {}

  // Reached from a posted request or the retry timer, on the listener's thread only.
  void open(const std::string& key) {
    Link& link = linkFor(key);
    if (link.socket != nullptr) return;  // open or on its way
    link.retry->stop();
    std::string url;
    {
      std::lock_guard lock(state_->mutex);
      State::Connection& c = state_->connection(key);
      // Checked again because the request was queued: the last watch or subscription may have
      // ended meanwhile, or the listener may be closing. Closed lets a later wantOpen() ask anew.
      if (!State::wanted(c) || !state_->requestOpen) {
        c.link = State::Link::Closed;
        state_->linkChanged.notify_all();
        return;
      }
      c.link = State::Link::Connecting;
      url = c.socketUrl;
    }
    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    // Larger messages are refused by the socket before they are put together.
    socket->setMaxAllowedIncomingMessageSize(kMaxSocketMessageBytes);
    socket->setMaxAllowedIncomingFrameSize(kMaxSocketMessageBytes);
    // Set before the signals are connected and the socket opened, since closed() and opened()
    // ignore a socket that is not the link's current one.
    link.socket = socket;
    connect(socket, &QWebSocket::connected, this, [this, key, socket] { opened(key, socket); });
    connect(socket, &QWebSocket::stateChanged, this, [this, key, socket](QAbstractSocket::SocketState s) {
      if (s == QAbstractSocket::UnconnectedState) closed(key, socket);
    });
    connect(socket, &QWebSocket::textMessageReceived, this, [this, key](const QString& message) {
      // Kept in a local because the decoder reads through a view of these bytes.
      const QByteArray utf8 = message.toUtf8();
      state_->dispatch(key, decodeTextFrame(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size()))));
    });
    connect(socket, &QWebSocket::binaryMessageReceived, this, [this, key](const QByteArray& bytes) {
      state_->dispatch(key, decodeBinaryFrame(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))));
    });
    // Started before open(), so that an attempt failing at once finds the timer running and
    // closed() stops it.
    link.handshake->start(static_cast<int>(options_.handshakeLimit.count()));
    socket->open(QUrl(QString::fromStdString(url)));
  }

  // On the listener's thread, before it ends: nothing may fire afterwards.
  void closeAll() {
    for (auto& [key, link] : links_) {
      link.retry->stop();
      link.handshake->stop();
      if (link.socket != nullptr) {
        // Disconnected first: abort() changes the socket state, and closed() would then schedule a
        // deferred delete and perhaps a retry for a socket deleted here.
        QObject::disconnect(link.socket, nullptr, this, nullptr);
        link.socket->abort();
        delete link.socket;
        link.socket = nullptr;
      }
      // Timers must be stopped and destroyed on the thread they run on, so this cannot wait for
      // the worker's destructor.
      delete link.retry;
      delete link.handshake;
    }
    links_.clear();
    // Sockets that closed earlier and wait for their deferred delete.
    for (QWebSocket* socket : findChildren<QWebSocket*>(Qt::FindDirectChildrenOnly)) {
      QObject::disconnect(socket, nullptr, this, nullptr);
      delete socket;
    }
  }

 private:
  // The worker's side of a connection, touched only on the listener's thread and therefore without
  // a lock. A null socket means no attempt is under way.
  struct Link {
    QWebSocket* socket = nullptr;
    QTimer* retry = nullptr;
    QTimer* handshake = nullptr;
    std::chrono::milliseconds nextDelay{0};
    bool outageReported = false;
  };

  // Creates the entry and both its timers on first use; the returned reference stays valid as
  // further URLs are added.
  Link& linkFor(const std::string& key) {
    auto found = links_.find(key);
    if (found != links_.end()) return found->second;
    Link& link = links_[key];
    link.nextDelay = options_.firstRetry;
    link.retry = new QTimer(this);
    link.retry->setSingleShot(true);
    connect(link.retry, &QTimer::timeout, this, [this, key] { open(key); });
    link.handshake = new QTimer(this);
    link.handshake->setSingleShot(true);
    // Accepted but never answered: give up on this attempt and retry later.
    connect(link.handshake, &QTimer::timeout, this, [this, key] {
      Link& l = links_[key];
      // Aborting brings the socket to the unconnected state, which leads to closed() and the usual
      // retry. A handshake that finished just in time is left alone.
      if (l.socket != nullptr && l.socket->state() != QAbstractSocket::ConnectedState) l.socket->abort();
    });
    return link;
  }

  void opened(const std::string& key, QWebSocket* socket) {
    Link& link = links_[key];
    // A signal from a socket that has already been replaced must not touch the current link.
    if (link.socket != socket) return;
    link.handshake->stop();
    // A success starts the back-off over and lets the next outage be reported again.
    link.nextDelay = options_.firstRetry;
    link.outageReported = false;
    state_->setLink(key, State::Link::Open);
  }

  void closed(const std::string& key, QWebSocket* socket) {
    Link& link = links_[key];
    if (link.socket != socket) return;
    // Cleared so that the next open() makes a new socket; a second signal from this one is ignored
    // by the check above.
    link.socket = nullptr;
    link.handshake->stop();
    const QString why = socket->errorString();
    // We are inside a signal of this socket, so it may only be deleted once control is back in the
    // event loop.
    socket->deleteLater();
    bool retry = false;
    {
      std::lock_guard lock(state_->mutex);
      State::Connection& c = state_->connection(key);
      // One line per outage, not one per retry.
      if (!link.outageReported) {
        link.outageReported = true;
        state_->report("progress socket unavailable: " + c.socketUrl + (why.isEmpty() ? "" : ": " + why.toStdString()));
      }
      retry = State::wanted(c) && state_->requestOpen;
      c.link = retry ? State::Link::Retrying : State::Link::Closed;
    }
    state_->linkChanged.notify_all();
    if (retry) {
      // With the defaults the waits are 500, 1000, 2000, 4000, 8000 and then 10000 ms, since
      // doubling 8000 exceeds the longest retry.
      link.retry->start(static_cast<int>(link.nextDelay.count()));
      link.nextDelay = std::min(link.nextDelay * 2, options_.longestRetry);
    }
  }

  std::shared_ptr<State> state_;
  Options options_;
  std::map<std::string, Link> links_;
};

struct ProgressListener::ThreadHolder {
  QThread thread;
};

ProgressListener::ProgressListener(Options options)
    : options_(std::move(options)), state_(std::make_shared<State>()), thread_(std::make_unique<ThreadHolder>()) {
  state_->clientId = options_.clientId;
  // At least one message is kept, even when the options ask for none.
  state_->heldLimit = std::max<std::size_t>(options_.heldMessages, 1);
  state_->heldBytesLimit = options_.heldBytes;
  thread_->thread.setObjectName(QStringLiteral("comfy progress"));
  // No parent is given, because a QObject with a parent cannot be moved to another thread.
  worker_ = new Worker(state_, options_);
  worker_->moveToThread(&thread_->thread);
  Worker* worker = worker_;
  // Called with the mutex held, so the call is queued: open() takes the same mutex later, on its
  // own thread. Requests posted before the thread starts wait in its queue.
  state_->requestOpen = [worker](const std::string& key) {
    QMetaObject::invokeMethod(worker, [worker, key] { worker->open(key); }, Qt::QueuedConnection);
  };
  thread_->thread.start();
}

// The order matters: requests are cut off first, then sockets and timers are destroyed on their
// own thread, then the thread is joined, and only then is the worker deleted. Must not run on the
// listener's thread, where the blocking call would wait for itself. Handles still alive keep State
// through their shared pointer.
ProgressListener::~ProgressListener() {
  {
    std::lock_guard lock(state_->mutex);
    // An open() already queued sees this and gives up, so no socket appears during the shutdown.
    state_->requestOpen = nullptr;
    state_->diagnostic = nullptr;
    for (auto& [key, c] : state_->connections) c.link = State::Link::Closed;
  }
  state_->linkChanged.notify_all();
  Worker* worker = worker_;
  QMetaObject::invokeMethod(worker, [worker] { worker->closeAll(); }, Qt::BlockingQueuedConnection);
  thread_->thread.quit();
  thread_->thread.wait();
  delete worker_;
}

void ProgressListener::setDiagnosticHandler(DiagnosticHandler handler) {
  std::lock_guard lock(state_->mutex);
  state_->diagnostic = std::move(handler);
}

ProgressListener::Watch ProgressListener::watch(const std::string& apiUrl) {
  const auto key = normalizeComfyBaseUrl(apiUrl);
  // A refused URL gives an empty Watch: not connected, and ending it does nothing.
  if (!key) return Watch();
  std::unique_lock lock(state_->mutex);
  State::Connection& c = state_->connection(*key);
  ++c.watches;
  state_->wantOpen(*key, c);
  // The wait releases the mutex, which the worker needs to change the link. It ends on Open, and
  // also early on Retrying or Closed; after a timeout the watch still counts, but reports not
  // connected.
  state_->linkChanged.wait_for(lock, options_.connectWait, [&] { return c.link != State::Link::Connecting; });
  return Watch(state_, *key, c.link == State::Link::Open);
}

ProgressListener::Subscription ProgressListener::subscribe(const std::string& apiUrl, const std::string& promptId,
                                                           Callback callback) {
  const auto key = normalizeComfyBaseUrl(apiUrl);
  if (!key || promptId.empty() || !callback) return Subscription();
  // Held from the replay until the subscriber is registered, so no live message can slip in
  // between or overtake a held one.
  std::lock_guard lock(state_->mutex);
  State::Connection& c = state_->connection(*key);
  const std::uint64_t id = state_->nextId++;
  // What came before the prompt id was known, in order, then the rest as it comes.
  for (auto it = c.held.begin(); it != c.held.end();) {
    // With A1, B1, A2 held, subscribing to A delivers A1 and A2 in that order and leaves B1 for
    // another subscription.
    if (it->promptId == promptId) {
      callback(*it);
      it = state_->release(c, it);
    } else {
      ++it;
    }
  }
  c.subscribers.push_back(State::Subscriber{id, promptId, std::move(callback)});
  state_->wantOpen(*key, c);
  return Subscription(state_, *key, id);
}

bool ProgressListener::connected(const std::string& apiUrl) const {
  const auto key = normalizeComfyBaseUrl(apiUrl);
  if (!key) return false;
  std::lock_guard lock(state_->mutex);
  // Looked up with find(), so that asking about an unknown URL does not create a connection entry.
  const auto found = state_->connections.find(*key);
  return found != state_->connections.end() && found->second.link == State::Link::Open;
}

// Dispatches on the calling thread, so subscribers' callbacks run there when frames are fed in
// directly.
void ProgressListener::receiveText(const std::string& apiUrl, std::string_view text) {
  const auto key = normalizeComfyBaseUrl(apiUrl);
  if (key) state_->dispatch(*key, decodeTextFrame(text));
}

void ProgressListener::receiveBinary(const std::string& apiUrl, std::string_view bytes) {
  const auto key = normalizeComfyBaseUrl(apiUrl);
  if (key) state_->dispatch(*key, decodeBinaryFrame(bytes));
}

// The source's id becomes 0, so its destructor does not end the subscription that moved here.
ProgressListener::Subscription::Subscription(Subscription&& other) noexcept
    : shared_(std::move(other.shared_)), key_(std::move(other.key_)), id_(std::exchange(other.id_, 0)) {}

ProgressListener::Subscription& ProgressListener::Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    // The subscription held so far ends before it is overwritten; otherwise its callback would
    // stay registered with no handle to remove it.
    end();
    shared_ = std::move(other.shared_);
    key_ = std::move(other.key_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

// Can be called repeatedly: the first call clears the id and the state, and later ones find
// nothing to do.
void ProgressListener::Subscription::end() {
  if (id_ != 0 && shared_) shared_->unsubscribe(key_, id_);
  id_ = 0;
  shared_.reset();
}

// An empty shared pointer marks a Watch as ended, so the moved-from one does not lower the count.
ProgressListener::Watch::Watch(Watch&& other) noexcept
    : shared_(std::move(other.shared_)), key_(std::move(other.key_)), connected_(other.connected_) {}

ProgressListener::Watch& ProgressListener::Watch::operator=(Watch&& other) noexcept {
  if (this != &other) {
    end();
    shared_ = std::move(other.shared_);
    key_ = std::move(other.key_);
    connected_ = other.connected_;
  }
  return *this;
}

void ProgressListener::Watch::end() {
  // Runs at most once per watch because the pointer is reset next; a second call would take
  // another watch's place in the count.
  if (shared_) shared_->unwatch(key_);
  shared_.reset();
}

}  // namespace varnook::core
