/*
 * Plays a ComfyUI server on the loopback address, answering from what a test has scripted and
 * recording what it was sent. Each GET or POST is turned into a ReceivedRequest and passed to
 * State::handle, which records it, picks an override or the routed answer, and has deliver() send
 * it whole, late, in pieces or cut short. A websocket request stays in serveSocket instead, whose
 * thread writes the steps that accepted prompts and the test put into that client's outbox. One
 * mutex guards the scripts and records, and one condition variable wakes whoever waits for a
 * request, a socket step or the shutdown. Destruction must raise the stop flag before it stops the
 * server, because handlers may be waiting for exactly that.
 */
#include "support/test_comfy_server.h"

#include <httplib.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <tuple>

#ifndef _WIN32
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <linux/sockios.h>
#include <sys/ioctl.h>
#endif

namespace varnook::testing {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters from `b` as `a` has.
  // The casts matter too: std::tolower is undefined for negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes a form-encoded name or value: "a%20b+c" becomes "a b c". A percent sign without two hex
// digits behind it, as in "%zz" or a trailing "%4", is kept as it stands.
std::string formDecode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      // "%2F" gives 2 * 16 + 15 = 47, a slash. The two digits are skipped here and the percent
      // sign by the loop.
      out.push_back(static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Keeps the fields in the order sent, duplicates included. "a=1&&b&c=x=y" gives (a, 1), (b, empty)
// and (c, x=y): empty fields are dropped, a field without "=" gets an empty value, and only the
// first "=" divides.
std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view raw) {
  std::vector<std::pair<std::string, std::string>> fields;
  while (!raw.empty()) {
    const auto amp = raw.find('&');
    const std::string_view field = raw.substr(0, amp);
    if (!field.empty()) {
      const auto eq = field.find('=');
      fields.emplace_back(formDecode(field.substr(0, eq)),
                          eq == std::string_view::npos ? std::string() : formDecode(field.substr(eq + 1)));
    }
    if (amp == std::string_view::npos) break;
    raw.remove_prefix(amp + 1);
  }
  return fields;
}

const char* reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    // A placeholder for other codes; clients go by the number, and the phrase only has to fill its
    // place in the status line.
    default: return "Status";
  }
}

// The server side of the connection that carries a request, found by its
// two ports. httplib does not hand sockets to handlers, and two behaviours
// need one: an answer without any Content-Type (httplib adds "text/plain"
// to every body) and an aborted connection (RST).
int findConnectionSocket(int serverPort, int clientPort) {
#ifdef _WIN32
  (void)serverPort;
  (void)clientPort;
  return -1;
#else
  // Tries descriptor numbers in turn; one that is closed or no socket fails getsockname and is
  // passed over. Both ports have to match: the listening socket shares the server port but has no
  // peer, and a client in the same process has the two ports the other way round.
  for (int fd = 0; fd < 4096; ++fd) {
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t localLength = sizeof local;
    socklen_t peerLength = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 || local.sin_family != AF_INET) continue;
    // Ports in a socket address are in network byte order, so they are converted before the
    // comparison.
    if (ntohs(local.sin_port) != serverPort) continue;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) continue;
    if (ntohs(peer.sin_port) == clientPort) return fd;
  }
  return -1;
#endif
}

// Aborts the connection with a reset once what was written has reached the
// client. httplib's own close starts with a shutdown, which sends a normal
// FIN; disconnecting the socket (connect with AF_UNSPEC) sends a RST instead
// and leaves the descriptor for httplib to close as usual.
void resetConnection(int fd) {
#ifdef __linux__
  if (fd < 0) return;
  // A reset can throw away data still on its way, so this waits until the kernel reports no
  // unacknowledged bytes, for at most 400 * 5 ms = 2 seconds.
  for (int i = 0; i < 400; ++i) {
    int unacknowledged = 0;
    if (ioctl(fd, SIOCOUTQ, &unacknowledged) != 0 || unacknowledged == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  sockaddr disconnect{};
  disconnect.sa_family = AF_UNSPEC;
  ::connect(fd, &disconnect, sizeof disconnect);
#else
  (void)fd;
#endif
}

// Writes a whole answer straight to the socket and ends our side of the
// connection, so that httplib's own answer that follows goes nowhere.
bool writeRawAnswer(int fd, const ScriptedAnswer& answer) {
#ifdef _WIN32
  (void)fd;
  (void)answer;
  return false;
#else
  if (fd < 0) return false;
  std::string raw = "HTTP/1.1 " + std::to_string(answer.status) + " " + reasonPhrase(answer.status) +
                    "\r\nContent-Length: " + std::to_string(answer.body.size()) + "\r\nConnection: close\r\n";
  // The header is left out altogether when no type is scripted, which is what this detour around
  // httplib is for.
  if (answer.contentType) raw += "Content-Type: " + *answer.contentType + "\r\n";
  raw += "\r\n";
  raw += answer.body;
  std::size_t sent = 0;
  while (sent < raw.size()) {
#ifdef MSG_NOSIGNAL
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client that has
    // gone into an error return; without it the signal could end the whole test process.
    const ssize_t n = ::send(fd, raw.data() + sent, raw.size() - sent, MSG_NOSIGNAL);
#else
    const ssize_t n = ::send(fd, raw.data() + sent, raw.size() - sent, 0);  // httplib ignores SIGPIPE
#endif
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  return sent == raw.size();
#endif
}

// Writes all of `bytes` or reports false, on which serveSocket ends the session. Unlike
// writeRawAnswer it leaves the connection open for the next frame.
bool sendAll(int fd, std::string_view bytes) {
#ifdef _WIN32
  (void)fd;
  (void)bytes;
  return false;
#else
  std::size_t sent = 0;
  while (sent < bytes.size()) {
#ifdef MSG_NOSIGNAL
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
#else
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, 0);
#endif
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
#endif
}

// A server-to-client websocket frame (never masked), FIN set.
std::string socketFrame(int opcode, std::string_view payload) {
  std::string frame;
  // The high bit marks a final frame and the low bits carry the opcode, so a text frame starts
  // with 0x81.
  frame.push_back(static_cast<char>(0x80 | opcode));
  const std::uint64_t n = payload.size();
  // The length takes the shortest of three forms: 125 fits the one byte, 300 is written as 126,
  // 0x01, 0x2C, and 65536 as 127 followed by eight bytes, highest first. The length byte stays
  // below 128, which leaves the mask bit clear.
  if (n < 126) {
    frame.push_back(static_cast<char>(n));
  } else if (n < 65536) {
    frame.push_back(static_cast<char>(126));
    frame.push_back(static_cast<char>((n >> 8) & 0xFF));
    frame.push_back(static_cast<char>(n & 0xFF));
  } else {
    frame.push_back(static_cast<char>(127));
    for (int i = 7; i >= 0; --i) frame.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  }
  frame.append(payload);
  return frame;
}

std::string bigEndian32(std::uint32_t v) {
  std::string out(4, '\0');
  // The highest byte goes first whatever the machine's own order: i = 0 shifts by 24 bits, i = 3
  // by none, so 1 becomes 00 00 00 01.
  for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * (3 - i))) & 0xFF);
  return out;
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  // The search goes on behind the inserted text, so a replacement that itself contains `from` is
  // not replaced again. `from` must not be empty, since an empty one is found at every position.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Every string member named "prompt_id" with the value `id` becomes the placeholder.
void placeholderFor(Json& value, const std::string& id) {
  if (value.is_object()) {
    for (auto& item : value.items()) {
      // Other ids stay untouched, so messages about a second job in the same recording keep that
      // job's id.
      if (item.key() == "prompt_id" && item.value().is_string() && item.value().get<std::string>() == id) {
        item.value() = "{prompt_id}";
      } else {
        placeholderFor(item.value(), id);
      }
    }
  } else if (value.is_array()) {
    for (Json& element : value) placeholderFor(element, id);
  }
}

// Searches depth first and gives the first string member "prompt_id" in iteration order, or
// nothing when no level holds one. A "prompt_id" that is not a string is passed over.
std::optional<std::string> firstPromptId(const Json& value) {
  if (value.is_object()) {
    for (const auto& item : value.items()) {
      if (item.key() == "prompt_id" && item.value().is_string()) return item.value().get<std::string>();
      if (auto found = firstPromptId(item.value())) return found;
    }
  } else if (value.is_array()) {
    for (const Json& element : value) {
      if (auto found = firstPromptId(element)) return found;
    }
  }
  return std::nullopt;
}

// What /system_stats answers until setSystemStats replaces it. Each server starts with its own
// text copy, so a change in one test does not reach the next server.
const Json kDefaultSystemStats = Json::parse(R"({
  "system": {"os": "posix", "ram_total": 34359738368, "ram_free": 17179869184, "comfyui_version": "0.3.40",
             "python_version": "3.11.9", "pytorch_version": "2.5.1+cpu", "embedded_python": false,
             "argv": ["main.py", "--cpu"]},
  "devices": [{"name": "cpu", "type": "cpu", "index": null, "vram_total": 0, "vram_free": 0,
               "torch_vram_total": 0, "torch_vram_free": 0}]
})");

std::string jsonError(const std::string& type, const std::string& message) {
  // Has the same outer shape as a validation failure, with `node_errors` present but empty, so a
  // client can read both kinds of refusal in one way.
  return dumpJson(Json{{"error", {{"type", type}, {"message", message}, {"details", ""}, {"extra_info", Json::object()}}},
                       {"node_errors", Json::object()}});
}

std::string viewKey(const std::string& filename, const std::string& subfolder, const std::string& type) {
  // The line breaks keep the three parts apart: without them file "a" in folder "bc" and file "ab"
  // in folder "c" would share a key.
  return filename + '\n' + subfolder + '\n' + type;
}

}  // namespace

// A "{prompt_id}" in the frame is filled in only when the step is sent, as the id does not exist
// while the test writes its script. Binary steps go out byte for byte, without that replacement.
SocketStep SocketStep::text(std::string frame) {
  SocketStep step;
  step.kind = Kind::Text;
  step.payload = std::move(frame);
  return step;
}

SocketStep SocketStep::binary(std::string frame) {
  SocketStep step;
  step.kind = Kind::Binary;
  step.payload = std::move(frame);
  return step;
}

SocketStep SocketStep::message(const std::string& type, Json data) {
  return text(dumpJson(Json{{"type", type}, {"data", std::move(data)}}));
}

SocketStep SocketStep::preview(std::uint32_t formatCode, const std::string& image) {
  // Eight header bytes come before the image: with format code 2 they are 00 00 00 01 00 00 00 02.
  return binary(bigEndian32(1) + bigEndian32(formatCode) + image);
}

SocketStep SocketStep::previewWithMetadata(Json metadata, std::string image) {
  SocketStep step;
  step.kind = Kind::PreviewWithMetadata;
  // Kept as JSON and not yet as a frame, because the frame states the length of the metadata, and
  // that is settled only after the prompt id has been filled in.
  step.metadata = std::move(metadata);
  step.payload = std::move(image);
  return step;
}

// Sends nothing itself. It holds back the steps behind it until the job's history has been asked
// for `polls` times, which ties socket messages to the client's polling instead of to the clock.
SocketStep SocketStep::afterHistoryPolls(int polls) {
  SocketStep step;
  step.kind = Kind::AwaitHistoryPolls;
  step.polls = polls;
  return step;
}

// Ends the connection without a websocket close frame, as a lost connection would look. Steps
// queued behind it are not sent.
SocketStep SocketStep::drop() {
  SocketStep step;
  step.kind = Kind::Drop;
  return step;
}

std::vector<SocketStep> socketStepsFromTranscript(const Json& transcript) {
  std::vector<SocketStep> steps;
  if (!transcript.is_array()) return steps;
  // The first id found stands for the recorded job. Its occurrences become placeholders, so the
  // recording can be replayed for whichever job the test submits.
  const std::optional<std::string> job = firstPromptId(transcript);
  for (const Json& entry : transcript) {
    const auto msg = entry.find("msg");
    if (msg == entry.end() || !msg->is_object()) continue;
    // A copy, since the placeholders are written into the message and the transcript must stay as
    // it is.
    Json message = *msg;
    if (job) placeholderFor(message, *job);
    steps.push_back(SocketStep::text(dumpJson(message)));
  }
  return steps;
}

std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // The first match wins when a header was sent more than once; headerCount shows whether it
    // was.
    if (equalsIgnoringCase(key, name)) return value;
  }
  return std::nullopt;
}

std::size_t ReceivedRequest::headerCount(std::string_view name) const {
  return static_cast<std::size_t>(
      std::count_if(headers.begin(), headers.end(), [&](const auto& h) { return equalsIgnoringCase(h.first, name); }));
}

std::optional<std::string> ReceivedRequest::queryValue(std::string_view name) const {
  for (const auto& [key, value] : query) {
    // Unlike header names, query names are compared with their case, and the first of several
    // equal names counts.
    if (key == name) return value;
  }
  return std::nullopt;
}

// An empty id makes answerPrompt generate one. A given id lets the test script the history of a
// job before it is submitted.
PromptOutcome PromptOutcome::accept(std::string promptId) {
  PromptOutcome o;
  o.kind = Kind::Accept;
  o.promptId = std::move(promptId);
  return o;
}

PromptOutcome PromptOutcome::reject(int status, std::string body) {
  PromptOutcome o;
  o.kind = Kind::Reject;
  o.status = status;
  o.body = std::move(body);
  return o;
}

// Answered with status 200 and an error in the body, so a client that looks only at the status
// would take it for success. The prompt is not accepted and uses up no number.
PromptOutcome PromptOutcome::withNodeErrors(Json nodeErrors) {
  PromptOutcome o;
  o.kind = Kind::NodeErrors;
  o.nodeErrors = std::move(nodeErrors);
  return o;
}

HistoryScript HistoryScript::finished(Json outputs, int pendingPolls, bool completed, std::string statusStr) {
  HistoryScript s;
  // The number of polls answered with an empty object first: with 2, the third poll is the first
  // to see the entry.
  s.pendingPolls = pendingPolls;
  s.entry = Json{{"outputs", std::move(outputs)},
                 {"status", {{"status_str", std::move(statusStr)}, {"completed", completed}, {"messages", Json::array()}}},
                 {"meta", Json::object()}};
  return s;
}

// Only names the images, in the shape of a node's history output. Their bytes are served by /view
// and have to be added with addViewImage.
Json imageOutputs(const std::vector<ViewImage>& images) {
  Json list = Json::array();
  for (const ViewImage& i : images) list.push_back({{"filename", i.filename}, {"subfolder", i.subfolder}, {"type", i.type}});
  return Json{{"images", std::move(list)}};
}

// Shared by httplib's threads and the test. The mutex guards the fields declared below it, while
// `port` is written once before the accept thread starts and can be read without it. The handlers
// keep a plain pointer to this object, so it has to outlive the server's thread.
struct TestComfyServer::State {
  httplib::Server server;
  std::thread thread;
  int port = 0;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;  // new request recorded, or stopping
  bool stopping = false;

  std::vector<ReceivedRequest> requests;
  std::string systemStats = dumpJson(kDefaultSystemStats);
  std::string pathPrefix;  // "" or "/comfy": every route below it
  std::string objectInfo = "{}";
  std::deque<PromptOutcome> promptOutcomes;
  std::vector<AcceptedPrompt> accepted;
  int nextNumber = 0;
  int generatedIds = 0;
  std::map<std::string, HistoryScript> historyScripts;
  HistoryScript defaultHistory = HistoryScript::finished(Json::object());
  // Counts every history request, also for ids that have no script and were not accepted. Socket
  // steps that wait for polls compare against it.
  std::map<std::string, int> historyPolls;
  std::map<std::string, ViewImage> viewImages;
  // Keyed by file name alone, without subfolder or type. A LoadImage node is checked against these
  // names.
  std::map<std::string, std::string> uploads;
  std::map<std::string, Json> nodeOutputs;  // class_type -> its history output
  std::map<std::string, ScriptedAnswer> overrides;
  std::map<std::string, Delivery> deliveries;
  std::vector<std::string> queueRunning;
  std::vector<std::string> queuePending;
  // setJobDuration: each timed job's start and end, in acceptance order.
  std::chrono::milliseconds jobDuration{0};
  std::vector<std::tuple<std::string, std::chrono::steady_clock::time_point, std::chrono::steady_clock::time_point>>
      timedJobs;

  // One websocket client; its frames are written by the thread serving it.
  struct Socket {
    std::string clientId;
    std::deque<std::pair<SocketStep, std::string>> outbox;  // step, the job's prompt id
    // Set when the serving thread ends. The entry itself stays in `sockets`, so the ids of clients
    // that have left can still be listed.
    bool closed = false;
  };
  std::vector<std::shared_ptr<Socket>> sockets;
  std::vector<SocketStep> socketScript;
  bool socketSilent = false;

  // Waits up to `d` unless the server stops first; false when stopping.
  bool pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex);
    // Wake-ups meant for others only check the flag again and do not shorten the pause. wait_for
    // returns the flag's state, hence the negation.
    return !changed.wait_for(lock, d, [&] { return stopping; });
  }
  void waitForStop() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return stopping; });
  }

  void handle(const httplib::Request& req, httplib::Response& res, ReceivedRequest received);
  ScriptedAnswer route(const ReceivedRequest& r);
  // The answer functions below run with the mutex already held by route(). It is not recursive, so
  // none of them may lock it again.
  ScriptedAnswer answerPrompt(const ReceivedRequest& r);
  ScriptedAnswer answerHistory(const std::string& id);
  ScriptedAnswer answerView(const ReceivedRequest& r);
  ScriptedAnswer answerUpload(const ReceivedRequest& r);
  ScriptedAnswer answerQueue() const;
  ScriptedAnswer answerQueueChange(const ReceivedRequest& r);
  void serveSocket(const httplib::Request& req, const ReceivedRequest& received);
  // The next step of a socket that may go now (caller holds the lock).
  std::optional<std::pair<SocketStep, std::string>> nextStep(Socket& socket);
  void deliver(const httplib::Request& req, httplib::Response& res, ScriptedAnswer answer, const Delivery& delivery);
};

ReceivedRequest recordBasics(const httplib::Request& req) {
  ReceivedRequest r;
  r.method = req.method;
  r.path = req.path;
  r.target = req.target;
  // The query is kept undecoded beside the parsed fields, so a test can also check how the client
  // escaped it.
  if (const auto q = req.target.find('?'); q != std::string::npos) r.rawQuery = req.target.substr(q + 1);
  r.query = parseQuery(r.rawQuery);
  for (const auto& [key, value] : req.headers) {
    // httplib adds the peer's and its own address as pseudo headers.
    if (key == "REMOTE_ADDR" || key == "REMOTE_PORT" || key == "LOCAL_ADDR" || key == "LOCAL_PORT") continue;
    r.headers.emplace_back(key, value);
  }
  return r;
}

void TestComfyServer::State::handle(const httplib::Request& req, httplib::Response& res, ReceivedRequest received) {
  // Override and delivery are copied out under the lock, so that a slow or held answer does not
  // keep it and block the other requests.
  std::optional<ScriptedAnswer> overridden;
  Delivery delivery;
  bool deliverySet = false;
  {
    std::lock_guard lock(mutex);
    // Behind a path prefix the routes answer below it only; the recorded
    // path is the route's, the target stays as sent.
    if (!pathPrefix.empty()) {
      // With the prefix "/comfy", "/comfy/prompt" is routed as "/prompt", while "/comfyx" and a
      // bare "/comfy" get the 404. Those are still recorded, with the full path.
      if (received.path.rfind(pathPrefix + "/", 0) != 0) {
        requests.push_back(received);
        res.status = 404;
        res.set_content("404: Not Found", "text/plain; charset=utf-8");
        return;
      }
      received.path = received.path.substr(pathPrefix.size());
    }
    // Recorded before it is answered, so a test can see a request whose answer is delayed or
    // withheld.
    requests.push_back(received);
    if (auto d = deliveries.find(received.path); d != deliveries.end()) {
      delivery = d->second;
      deliverySet = true;
    }
    if (auto o = overrides.find(received.path); o != overrides.end()) overridden = o->second;
  }
  changed.notify_all();
  // With an override or a delivery set for "/ws", the request is answered like an ordinary one,
  // which lets a test refuse or delay the handshake.
  if (received.method == "GET" && received.path == "/ws" && !overridden && !deliverySet) {
    // Returns only when the session is over, so each open websocket occupies one of httplib's
    // worker threads.
    serveSocket(req, received);
    res.status = 101;  // already sent; what httplib writes after it goes nowhere
    return;
  }
  // An override goes past route() and therefore past its effects: an overridden "/prompt" accepts
  // no job and an overridden history path counts no poll.
  deliver(req, res, overridden ? std::move(*overridden) : route(received), delivery);
  // Socket steps may wait for what this request changed (a poll, an accepted prompt).
  changed.notify_all();
}

ScriptedAnswer TestComfyServer::State::answerQueue() const {
  int next = 0;
  const auto item = [&](const std::string& id) {
    const auto found =
        std::find_if(accepted.begin(), accepted.end(), [&](const AcceptedPrompt& a) { return a.promptId == id; });
    // Ids from setQueue that no prompt was accepted for get made-up numbers, 1000 for the first,
    // 1001 for the next.
    const int number = found != accepted.end() ? found->number : 1000 + next++;
    const std::string clientId = found != accepted.end() ? found->clientId : std::string();
    return Json::array({number, id, Json::object(), Json{{"client_id", clientId}}, Json::array()});
  };
  Json running = Json::array();
  Json pending = Json::array();
  for (const std::string& id : queueRunning) running.push_back(item(id));
  for (const std::string& id : queuePending) pending.push_back(item(id));
  // One moment serves the whole answer, so a job cannot change state between two checks. With 100
  // ms jobs accepted together at 0, the spans are 0 to 100 and 100 to 200: at 150 the first is in
  // neither list and the second is running.
  const auto now = std::chrono::steady_clock::now();
  for (const auto& [id, start, end] : timedJobs) {
    if (now >= end) continue;
    (now >= start ? running : pending).push_back(item(id));
  }
  return {200, dumpJson(Json{{"queue_running", running}, {"queue_pending", pending}})};
}

ScriptedAnswer TestComfyServer::State::answerQueueChange(const ReceivedRequest& r) {
  const Json body = parseJsonOrDiscarded(r.body);
  const Json& remove = jsonMember(body, "delete");
  if (remove.is_array()) {
    for (const Json& id : remove) {
      if (!id.is_string()) continue;
      // Only the pending list given by setQueue changes. Running entries and the timed jobs stay,
      // whatever the request names.
      queuePending.erase(std::remove(queuePending.begin(), queuePending.end(), id.get<std::string>()),
                         queuePending.end());
    }
  }
  if (jsonBool(body, "clear", false)) queuePending.clear();
  return {200, ""};
}

std::optional<std::pair<SocketStep, std::string>> TestComfyServer::State::nextStep(Socket& socket) {
  // Skips wait steps whose count is reached and stops at the first that is not. With an outbox of
  // "wait for 2 polls" and a text, one poll gives nothing; after the second the wait step is
  // dropped and the text returned.
  while (!socket.outbox.empty()) {
    auto& [step, promptId] = socket.outbox.front();
    if (step.kind != SocketStep::Kind::AwaitHistoryPolls) {
      // Moved out before the pop, because `step` and `promptId` refer into the element that the
      // pop destroys.
      auto next = std::move(socket.outbox.front());
      socket.outbox.pop_front();
      return next;
    }
    const auto polls = historyPolls.find(promptId);
    if (polls == historyPolls.end() || polls->second < step.polls) return std::nullopt;
    socket.outbox.pop_front();
  }
  return std::nullopt;
}

void TestComfyServer::State::serveSocket(const httplib::Request& req, const ReceivedRequest& received) {
#ifdef _WIN32
  (void)req;
  (void)received;
#else
  const int fd = findConnectionSocket(port, req.remote_port);
  const std::optional<std::string> key = received.header("Sec-WebSocket-Key");
  if (fd < 0 || !key) return;
  // The websocket protocol's proof of a real handshake: the client's key and a fixed suffix,
  // hashed with SHA-1 and written in base64. A conforming client drops the connection when the
  // value differs.
  const QByteArray accept =
      QCryptographicHash::hash(QByteArray::fromStdString(*key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"),
                               QCryptographicHash::Sha1)
          .toBase64();
  // Known before the client can see the handshake, so that a job it submits
  // right after finds its socket.
  auto socket = std::make_shared<Socket>();
  // answerPrompt compares this with the prompt's `client_id` to choose the sockets that get the
  // scripted steps. It is empty when the client names none.
  socket->clientId = received.queryValue("clientId").value_or("");
  {
    std::lock_guard lock(mutex);
    sockets.push_back(socket);
    // Like ComfyUI: the queue's state, with the session id, on connecting.
    if (!socketSilent) {
      socket->outbox.emplace_back(
          SocketStep::message("status", Json{{"status", {{"exec_info", {{"queue_remaining", 0}}}}},
                                             {"sid", socket->clientId}}),
          std::string());
    }
  }
  changed.notify_all();
  // From here on only this thread writes to the connection. Others put steps into the outbox, so
  // frames cannot mix with one another or overtake the handshake.
  const bool shook = sendAll(fd, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                 "Sec-WebSocket-Accept: " +
                                     accept.toStdString() + "\r\n\r\n");

  while (shook) {
    std::optional<std::pair<SocketStep, std::string>> step;
    {
      std::unique_lock lock(mutex);
      // The predicate takes the step out of the outbox, and the wait ends as soon as it has one,
      // so none is lost. The 20 ms limit brings an idle session round to the check below for a
      // client that has left.
      changed.wait_for(lock, std::chrono::milliseconds(20),
                       [&] { return stopping || socket->closed || (step = nextStep(*socket)).has_value(); });
      if (stopping || socket->closed) break;
    }
    // Sending happens without the lock, so a client that reads slowly holds up its own session and
    // not the server.
    if (step) {
      const auto& [s, promptId] = *step;
      bool sent = true;
      switch (s.kind) {
        case SocketStep::Kind::Text:
          sent = sendAll(fd, socketFrame(0x1, replaceAll(s.payload, "{prompt_id}", promptId)));
          break;
        case SocketStep::Kind::Binary:
          sent = sendAll(fd, socketFrame(0x2, s.payload));
          break;
        case SocketStep::Kind::PreviewWithMetadata: {
          const std::string metadata = replaceAll(dumpJson(s.metadata), "{prompt_id}", promptId);
          // The frame holds two four-byte numbers, 4 and the length of the metadata in bytes, then
          // the metadata and the image. The length is taken after the id is filled in, or the
          // client would split the frame at the wrong place.
          sent = sendAll(fd, socketFrame(0x2, bigEndian32(4) + bigEndian32(static_cast<std::uint32_t>(metadata.size())) +
                                                  metadata + s.payload));
          break;
        }
        case SocketStep::Kind::Drop:
          sent = false;
          break;
        // nextStep uses these steps up itself and never returns one; the case only completes the
        // switch.
        case SocketStep::Kind::AwaitHistoryPolls:
          break;
      }
      if (!sent) break;
      continue;
    }
    // The client's own frames are not read; its leaving ends the session.
    pollfd p{fd, POLLIN, 0};
    // A zero timeout makes this a glance and not a wait. Bytes that did arrive are taken and
    // dropped, so they do not keep the connection readable; recv gives 0 once the client has
    // closed its side.
    if (::poll(&p, 1, 0) > 0) {
      char buffer[512];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) break;
    }
  }
  {
    std::lock_guard lock(mutex);
    // From now on accepted prompts and sendToSockets pass this client over, so its outbox stops
    // growing.
    socket->closed = true;
  }
  ::shutdown(fd, SHUT_RDWR);
#endif
}

ScriptedAnswer TestComfyServer::State::route(const ReceivedRequest& r) {
  const auto notFound = [] { return ScriptedAnswer{404, "404: Not Found", "text/plain; charset=utf-8"}; };
  // Held for the whole answer, so what one request changes, such as a number, a poll count and the
  // queued steps, appears to the others in one piece.
  std::lock_guard lock(mutex);
  if (r.method == "GET" && r.path == "/system_stats") return {200, systemStats};
  if (r.method == "GET" && r.path == "/object_info") return {200, objectInfo};
  // "/history/" has 9 characters, so "/history/abc" asks for "abc".
  if (r.method == "GET" && r.path.rfind("/history/", 0) == 0) return answerHistory(r.path.substr(9));
  if (r.method == "GET" && r.path == "/view") return answerView(r);
  if (r.method == "POST" && r.path == "/prompt") return answerPrompt(r);
  if (r.method == "POST" && r.path == "/upload/image") return answerUpload(r);
  if (r.method == "GET" && r.path == "/queue") return answerQueue();
  if (r.method == "POST" && r.path == "/queue") return answerQueueChange(r);
  // Only acknowledged: the queue and the timed jobs stay as they are, and a test finds the call
  // among the recorded requests.
  if (r.method == "POST" && r.path == "/interrupt") return {200, ""};
  return notFound();
}

ScriptedAnswer TestComfyServer::State::answerPrompt(const ReceivedRequest& r) {
  const Json body = parseJsonOrDiscarded(r.body);
  // Comes before the queue of outcomes is touched, so a malformed request does not use up a
  // scripted one.
  if (!body.is_object() || !body.contains("prompt")) return {400, jsonError("no_prompt", "No prompt provided")};
  PromptOutcome outcome;
  if (!promptOutcomes.empty()) {
    outcome = std::move(promptOutcomes.front());
    promptOutcomes.pop_front();
  }
  switch (outcome.kind) {
    case PromptOutcome::Kind::Reject:
      return {outcome.status, outcome.body};
    case PromptOutcome::Kind::NodeErrors:
      return {200, dumpJson(Json{{"error", {{"type", "prompt_outputs_failed_validation"},
                                           {"message", "Prompt outputs failed validation"},
                                           {"details", ""},
                                           {"extra_info", Json::object()}}},
                                 {"node_errors", outcome.nodeErrors}})};
    case PromptOutcome::Kind::Accept:
      break;
  }
  // Like ComfyUI, a LoadImage node must name a file in the input folder.
  if (body["prompt"].is_object()) {
    for (const auto& item : body["prompt"].items()) {
      const Json& n = item.value();
      // Other node classes are not checked. The loop ends at the first LoadImage node whose file
      // is unknown, so the answer names one node even if several are wrong. By then the scripted
      // outcome has been taken from the queue.
      if (!n.is_object() || n.value("class_type", "") != "LoadImage") continue;
      // A missing or odd `inputs` or `image` counts as an empty file name, which then fails like
      // an unknown file.
      const Json& inputs = n.contains("inputs") ? n["inputs"] : Json();
      const std::string image = inputs.is_object() && inputs.contains("image") && inputs["image"].is_string()
                                    ? inputs["image"].get<std::string>()
                                    : std::string();
      if (uploads.count(image) > 0) continue;
      Json errors{{item.key(),
                   {{"errors", {{{"type", "custom_validation_failed"},
                                 {"message", "Custom validation failed for node"},
                                 {"details", "image - Invalid image file: " + image}}}},
                    {"dependent_outputs", Json::array()},
                    {"class_type", "LoadImage"}}}};
      return {400, dumpJson(Json{{"error", {{"type", "prompt_outputs_failed_validation"},
                                           {"message", "Prompt outputs failed validation"},
                                           {"details", ""},
                                           {"extra_info", Json::object()}}},
                                 {"node_errors", errors}})};
    }
  }
  AcceptedPrompt a;
  a.promptId = outcome.promptId;
  if (a.promptId.empty()) {
    const std::string n = std::to_string(++generatedIds);
    // Pads the counter to the 12 digits of a UUID's last group: the first id ends in 000000000001,
    // the tenth in 000000000010.
    a.promptId = "00000000-0000-4000-8000-" + std::string(12 - n.size(), '0') + n;
  }
  // Counts accepted prompts only, from 0, so rejected ones leave no gap.
  a.number = nextNumber++;
  a.prompt = body["prompt"];
  if (body.contains("client_id") && body["client_id"].is_string()) a.clientId = body["client_id"].get<std::string>();
  accepted.push_back(a);
  if (jobDuration.count() > 0) {
    const auto now = std::chrono::steady_clock::now();
    // Jobs run one after another: a new one starts when the last ends, or now if that is already
    // past.
    const auto start = timedJobs.empty() ? now : std::max(now, std::get<2>(timedJobs.back()));
    timedJobs.emplace_back(a.promptId, start, start + jobDuration);
  }
  // Every accepted prompt gets its own copy of the script, sent to the open sockets of the client
  // that submitted it. A script set later does not change what is already queued.
  for (const auto& socket : sockets) {
    if (socket->closed || socketSilent || socket->clientId != a.clientId) continue;
    for (const SocketStep& step : socketScript) socket->outbox.emplace_back(step, a.promptId);
  }
  return {200, dumpJson(Json{{"prompt_id", a.promptId}, {"number", a.number}, {"node_errors", Json::object()}})};
}

ScriptedAnswer TestComfyServer::State::answerHistory(const std::string& id) {
  // Counted before anything is decided, so unfinished and unknown jobs add to the count as well.
  const int poll = ++historyPolls[id];
  const auto acceptedPrompt =
      std::find_if(accepted.begin(), accepted.end(), [&](const AcceptedPrompt& a) { return a.promptId == id; });
  const HistoryScript* script = nullptr;
  // A script for the id wins and works even if no such prompt was accepted. The default course is
  // only for accepted prompts, so an unknown id gets the empty object.
  if (auto s = historyScripts.find(id); s != historyScripts.end()) {
    script = &s->second;
  } else if (acceptedPrompt != accepted.end()) {
    script = &defaultHistory;
  }
  if (script == nullptr || poll <= script->pendingPolls) return {200, "{}"};
  for (const auto& [timedId, start, end] : timedJobs) {
    // A timed job stays absent until its end, even when its script would already answer by the
    // number of polls.
    if (timedId == id && std::chrono::steady_clock::now() < end) return {200, "{}"};
  }
  Json entry = Json::object();
  // The submitted prompt is put in unless the script brings its own, with number, id, graph,
  // client and output nodes in that order. The output nodes are those named by the script's own
  // outputs.
  if (acceptedPrompt != accepted.end() && script->entry.is_object() && !script->entry.contains("prompt")) {
    Json outputNodes = Json::array();
    if (script->entry.contains("outputs") && script->entry["outputs"].is_object()) {
      for (const auto& item : script->entry["outputs"].items()) outputNodes.push_back(item.key());
    }
    entry["prompt"] = Json::array({acceptedPrompt->number, id, acceptedPrompt->prompt,
                                   Json{{"client_id", acceptedPrompt->clientId}}, outputNodes});
  }
  if (script->entry.is_object()) {
    for (const auto& item : script->entry.items()) entry[item.key()] = item.value();
  } else {
    // A script entry that is not an object is passed on as it is, so a test can also feed the
    // client a malformed history.
    entry = script->entry;
  }
  // The default course: the nodes of classes with a scripted output add it.
  if (script == &defaultHistory && acceptedPrompt != accepted.end() && entry.is_object() &&
      acceptedPrompt->prompt.is_object()) {
    for (const auto& item : acceptedPrompt->prompt.items()) {
      if (!item.value().is_object()) continue;
      const auto output = nodeOutputs.find(item.value().value("class_type", ""));
      if (output == nodeOutputs.end()) continue;
      if (!entry["outputs"].is_object()) entry["outputs"] = Json::object();
      // The prompt's node id becomes the key, so a class scripted once answers for whatever ids
      // the client's graph uses. It replaces an output that the default script has for the same
      // node.
      entry["outputs"][item.key()] = output->second;
    }
  }
  return {200, dumpJson(Json{{id, entry}})};
}

ScriptedAnswer TestComfyServer::State::answerView(const ReceivedRequest& r) {
  // All three parts must match exactly. A missing type means "output", while a missing file name
  // or subfolder counts as empty.
  const auto image = viewImages.find(
      viewKey(r.queryValue("filename").value_or(""), r.queryValue("subfolder").value_or(""),
              r.queryValue("type").value_or("output")));
  if (image == viewImages.end()) return {404, "404: Not Found", "text/plain; charset=utf-8"};
  return {200, image->second.bytes, image->second.contentType};
}

ScriptedAnswer TestComfyServer::State::answerUpload(const ReceivedRequest& r) {
  const ReceivedPart* file = nullptr;
  std::string type = "input";
  std::string subfolder;
  bool overwrite = false;
  for (const ReceivedPart& p : r.parts) {
    if (p.name == "image" && file == nullptr) file = &p;
    // An empty field keeps the default "input". For the image itself the first part of that name
    // counts.
    if (p.name == "type" && !p.content.empty()) type = p.content;
    if (p.name == "subfolder") subfolder = p.content;
    if (p.name == "overwrite") overwrite = p.content == "true" || p.content == "1";
  }
  if (file == nullptr || file->fileName.empty()) return {400, "", "text/plain; charset=utf-8"};
  // Like ComfyUI: without overwrite an existing name gets " (1)", " (2)", ... before the extension.
  std::string name = file->fileName;
  // Looks among the images /view serves, so one added with addViewImage takes its name just as an
  // earlier upload does.
  const auto exists = [&](const std::string& n) { return viewImages.count(viewKey(n, subfolder, type)) > 0; };
  if (!overwrite && exists(name)) {
    // Splits at the last dot: a second "cat.png" becomes "cat (1).png", and "a.tar.gz" becomes
    // "a.tar (1).gz". A name without a dot gets the number at its end.
    const auto dot = name.rfind('.');
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
    for (int i = 1;; ++i) {
      const std::string candidate = stem + " (" + std::to_string(i) + ")" + ext;
      if (!exists(candidate)) {
        name = candidate;
        break;
      }
    }
  }
  uploads[name] = file->content;
  // An upload can be fetched through /view straight away, under the name that was finally given.
  viewImages[viewKey(name, subfolder, type)] =
      ViewImage{name, subfolder, type, file->content,
                file->contentType.empty() ? std::optional<std::string>("image/png") : file->contentType};
  // The name may differ from the one sent, so a client has to put this one into its prompt.
  return {200, dumpJson(Json{{"name", name}, {"subfolder", subfolder}, {"type", type}})};
}

void TestComfyServer::State::deliver(const httplib::Request& req, httplib::Response& res, ScriptedAnswer answer,
                                     const Delivery& delivery) {
  if (delivery.neverAnswer) {
    // Keeps the worker thread until the server shuts down; the status set afterwards only
    // completes the handler.
    waitForStop();
    res.status = 503;
    return;
  }
  if (delivery.headDelay.count() > 0 && !pause(delivery.headDelay)) {
    res.status = 503;
    return;
  }
  if (!answer.contentType) {
    if (answer.body.empty()) {
      res.status = answer.status;  // httplib adds no Content-Type to an empty body
      return;
    }
    // Such an answer is written whole, so chunk delays and cuts do not apply to it. The head delay
    // above already has.
    writeRawAnswer(findConnectionSocket(port, req.remote_port), answer);
    res.status = answer.status;
    return;
  }
  res.status = answer.status;
  const bool plain = !delivery.cutAfterBytes && delivery.chunkDelay.count() == 0;
  if (plain) {
    res.set_content(answer.body, *answer.contentType);
    return;
  }
  // Looked up only for a reset; the other cuts leave closing to httplib and need no descriptor.
  const int fd = delivery.cut == Delivery::Cut::Reset ? findConnectionSocket(port, req.remote_port) : -1;
  // httplib calls the provider after this function has returned, so the body must be owned by the
  // provider itself. A shared pointer also keeps the callable copyable.
  auto body = std::make_shared<std::string>(std::move(answer.body));
  res.set_content_provider(
      body->size(), *answer.contentType,
      [this, body, delivery, fd](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        const std::size_t limit = delivery.cutAfterBytes.value_or(body->size());
        // Reached only with a cut inside the body; otherwise httplib has its full length and stops
        // asking. Returning false makes it give the connection up.
        if (offset >= limit) {
          switch (delivery.cut) {
            case Delivery::Cut::Stall:
              waitForStop();
              return false;
            case Delivery::Cut::Reset:
              resetConnection(fd);
              return false;
            case Delivery::Cut::Close:
              return false;
          }
        }
        if (delivery.chunkDelay.count() > 0 && !pause(delivery.chunkDelay)) return false;
        // With 1000 bytes, chunks of 300 and a cut after 700, the pieces are 300, 300 and 100. A
        // chunk size of 0 counts as 1, since an empty write would make no progress.
        const std::size_t n = std::min({std::max<std::size_t>(delivery.chunkSize, 1), length, limit - offset});
        return sink.write(body->data() + offset, n);
      });
}

TestComfyServer::TestComfyServer() : state_(std::make_unique<State>()) {
  State* s = state_.get();
  // One second, so that idle connections soon free their worker threads and do not hold up the
  // shutdown.
  s->server.set_keep_alive_timeout(1);
  // The pattern takes in all paths, so requests to unknown ones reach handle() too and are
  // recorded before they get their 404.
  s->server.Get(".*", [s](const httplib::Request& req, httplib::Response& res) { s->handle(req, res, recordBasics(req)); });
  s->server.Post(".*", [s](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    ReceivedRequest received = recordBasics(req);
    if (req.is_multipart_form_data()) {
      // httplib calls the first function at the start of each part and the second for its data,
      // possibly several times. The data therefore belongs to the part added last.
      reader(
          [&](const httplib::MultipartFormData& part) {
            received.parts.push_back({part.name, part.filename, part.content_type, {}});
            return true;
          },
          [&](const char* data, std::size_t length) {
            received.parts.back().content.append(data, length);
            return true;
          });
    } else {
      reader([&](const char* data, std::size_t length) {
        received.body.append(data, length);
        return true;
      });
    }
    s->handle(req, res, std::move(received));
  });
  // Binding also listens, so connections queue up before the accept loop runs.
  s->port = s->server.bind_to_any_port("127.0.0.1");
  // Thrown before the thread exists, so there is nothing to join when construction fails.
  if (s->port <= 0) throw std::runtime_error("test ComfyUI server: cannot bind to 127.0.0.1");
  s->thread = std::thread([s] { s->server.listen_after_bind(); });
  // stop() is ignored until the accept loop runs; a server destroyed at once
  // would otherwise block its thread in accept() for ever.
  while (!s->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestComfyServer::~TestComfyServer() {
  {
    std::lock_guard lock(state_->mutex);
    // Set and announced before stop(): handlers that stall, withhold an answer or serve a socket
    // wait for this flag, and the server's thread cannot finish while they run.
    state_->stopping = true;
  }
  state_->changed.notify_all();
  state_->server.stop();
  // The state may be destroyed only after this, since the handlers work on it through a plain
  // pointer.
  if (state_->thread.joinable()) state_->thread.join();
}

int TestComfyServer::port() const { return state_->port; }
std::string TestComfyServer::baseUrl() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

void TestComfyServer::setPathPrefix(std::string prefix) {
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  // Trailing slashes are gone by now: "/comfy/" is stored as "/comfy", and "/" alone means no
  // prefix.
  std::lock_guard lock(state_->mutex);
  state_->pathPrefix = std::move(prefix);
}

void TestComfyServer::setSystemStats(std::string json) {
  std::lock_guard lock(state_->mutex);
  state_->systemStats = std::move(json);
}

void TestComfyServer::setObjectInfo(std::string json) {
  std::lock_guard lock(state_->mutex);
  state_->objectInfo = std::move(json);
}

bool TestComfyServer::setObjectInfoFromFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return false;
  // Called without the lock, as setObjectInfo takes it. When the file cannot be read, the earlier
  // answer stays in force.
  setObjectInfo(std::move(text));
  return true;
}

void TestComfyServer::queuePromptOutcome(PromptOutcome outcome) {
  std::lock_guard lock(state_->mutex);
  state_->promptOutcomes.push_back(std::move(outcome));
}

std::vector<AcceptedPrompt> TestComfyServer::acceptedPrompts() const {
  std::lock_guard lock(state_->mutex);
  return state_->accepted;
}

void TestComfyServer::scriptHistory(const std::string& promptId, HistoryScript script) {
  std::lock_guard lock(state_->mutex);
  state_->historyScripts[promptId] = std::move(script);
}

void TestComfyServer::setDefaultHistory(HistoryScript script) {
  std::lock_guard lock(state_->mutex);
  state_->defaultHistory = std::move(script);
}

int TestComfyServer::historyPolls(const std::string& promptId) const {
  std::lock_guard lock(state_->mutex);
  // Looks the id up without adding it, so asking leaves the counts unchanged.
  const auto it = state_->historyPolls.find(promptId);
  return it == state_->historyPolls.end() ? 0 : it->second;
}

void TestComfyServer::addViewImage(ViewImage image) {
  std::lock_guard lock(state_->mutex);
  // Built first, because the next line moves the names out of `image`.
  const std::string key = viewKey(image.filename, image.subfolder, image.type);
  state_->viewImages[key] = std::move(image);
}

void TestComfyServer::setNodeOutput(const std::string& classType, Json output) {
  std::lock_guard lock(state_->mutex);
  state_->nodeOutputs[classType] = std::move(output);
}

std::optional<std::string> TestComfyServer::uploadedFile(const std::string& name) const {
  std::lock_guard lock(state_->mutex);
  const auto it = state_->uploads.find(name);
  if (it == state_->uploads.end()) return std::nullopt;
  return it->second;
}

void TestComfyServer::overrideAnswer(const std::string& path, ScriptedAnswer answer) {
  std::lock_guard lock(state_->mutex);
  // The path is the one below the prefix and without a query. The answer holds for GET and POST
  // and for every later request, not just the next.
  state_->overrides[path] = std::move(answer);
}

void TestComfyServer::setDelivery(const std::string& path, Delivery delivery) {
  std::lock_guard lock(state_->mutex);
  state_->deliveries[path] = delivery;
}

std::vector<ReceivedRequest> TestComfyServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::vector<ReceivedRequest> TestComfyServer::requestsTo(std::string_view path) const {
  std::lock_guard lock(state_->mutex);
  std::vector<ReceivedRequest> matching;
  for (const ReceivedRequest& r : state_->requests) {
    // Compares with the recorded path, from which a matching prefix has been removed.
    if (r.path == path) matching.push_back(r);
  }
  return matching;
}

std::size_t TestComfyServer::requestCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests.size();
}

void TestComfyServer::clearRequests() {
  std::lock_guard lock(state_->mutex);
  // Starts the count for waitForRequests afresh. Accepted prompts, poll counts and uploads stay.
  state_->requests.clear();
}

void TestComfyServer::setJobDuration(std::chrono::milliseconds duration) {
  std::lock_guard lock(state_->mutex);
  // Applies to prompts accepted from now on; jobs already timed keep their span, and zero leaves
  // new ones untimed.
  state_->jobDuration = duration;
}

void TestComfyServer::setQueue(std::vector<std::string> running, std::vector<std::string> pending) {
  std::lock_guard lock(state_->mutex);
  state_->queueRunning = std::move(running);
  state_->queuePending = std::move(pending);
}

void TestComfyServer::scriptSocket(std::vector<SocketStep> steps) {
  std::lock_guard lock(state_->mutex);
  state_->socketScript = std::move(steps);
}

void TestComfyServer::setSocketSilent(bool silent) {
  std::lock_guard lock(state_->mutex);
  // Sockets still connect and are listed while silent. Only the greeting and the scripted steps
  // are held back, and sendToSockets still gets through.
  state_->socketSilent = silent;
}

void TestComfyServer::sendToSockets(const std::vector<SocketStep>& steps) {
  {
    std::lock_guard lock(state_->mutex);
    for (const auto& socket : state_->sockets) {
      if (socket->closed) continue;
      // These steps belong to no job, so a "{prompt_id}" in them is replaced by nothing. Frames
      // that need an id have to carry it themselves.
      for (const SocketStep& step : steps) socket->outbox.emplace_back(step, std::string());
    }
  }
  // No request is involved here that would wake the serving threads, so without this the steps
  // would wait for the next 20 ms round.
  state_->changed.notify_all();
}

std::vector<std::string> TestComfyServer::socketClientIds() const {
  std::lock_guard lock(state_->mutex);
  std::vector<std::string> ids;
  for (const auto& socket : state_->sockets) ids.push_back(socket->clientId);
  return ids;
}

std::size_t TestComfyServer::openSockets() const {
  std::lock_guard lock(state_->mutex);
  return static_cast<std::size_t>(std::count_if(state_->sockets.begin(), state_->sockets.end(),
                                                [](const auto& socket) { return !socket->closed; }));
}

bool TestComfyServer::waitForSockets(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  // Counts clients that have connected, including those that have left since; openSockets leaves
  // them out.
  return state_->changed.wait_for(lock, timeout, [&] { return state_->sockets.size() >= count; });
}

bool TestComfyServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  // Gives true at once when enough requests are already recorded, and false only if the count is
  // still short at the timeout.
  return state_->changed.wait_for(lock, timeout, [&] { return state_->requests.size() >= count; });
}

}  // namespace varnook::testing
