#pragma once

// A stand-in for ComfyUI that tests talk to over real HTTP.
//
// It listens on 127.0.0.1 at an ephemeral port from construction until
// destruction (one per fixture; no external process) and answers the routes
// the program relies on:
//
//   GET  /system_stats        a small stats document (setSystemStats)
//   GET  /object_info         the catalogue text given by the test, byte for byte
//   POST /prompt              {"prompt_id", "number", "node_errors"}; scripted
//                             rejections and node-error answers (queuePromptOutcome);
//                             like ComfyUI, 400 for a LoadImage of a file never uploaded
//   GET  /history/{id}        "{}" while pending, then {"<id>": entry} (scriptHistory)
//   GET  /view?filename&subfolder&type
//                             bytes and Content-Type chosen by the test (addViewImage)
//   POST /upload/image        multipart "image" (+ "type", "subfolder", "overwrite");
//                             answers {"name", "subfolder", "type"}
//   GET  /queue               {"queue_running", "queue_pending"} as set by setQueue
//   POST /queue               {"delete": [ids]} takes them from the waiting list
//   POST /interrupt           answers 200 (recorded, like every request)
//   GET  /ws?clientId=ID      ComfyUI's websocket on the same port: a status
//                             message on connecting, then for each job /prompt
//                             accepts from that client id the scripted frames
//                             (scriptSocket), including binary previews,
//                             garbage and dropped connections
//
// Other GET and POST requests answer 404. Every request is recorded (method, path, raw
// target and query, headers, body, multipart parts) for assertions. Any path
// can be given a fixed answer (overrideAnswer) and a way of delivering it
// (setDelivery: late head, no head at all, slow body, body cut off by a stall,
// a close or a reset), which is how time-outs and broken connections are tested.
//
// All member functions are thread-safe and may be called while requests are
// being served. Answers held back (stalls, never-answered requests) are
// released when the server is destroyed, so a fixture never hangs on them.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"

namespace varnook::testing {

// One part of a multipart/form-data body, as received.
struct ReceivedPart {
  std::string name;
  std::string fileName;     // empty for plain fields
  std::string contentType;  // empty when the part carried none
  std::string content;
};

// One request, as it reached the server.
struct ReceivedRequest {
  std::string method;    // "GET", "POST"
  std::string path;      // percent-decoded path, e.g. "/history/abc"
  std::string target;    // the request target exactly as sent, e.g. "/view?filename=a+b&subfolder=&type="
  std::string rawQuery;  // the target after "?", as sent; empty without one
  std::vector<std::pair<std::string, std::string>> query;    // form-decoded fields in the order sent
  std::vector<std::pair<std::string, std::string>> headers;  // every header (names as sent)
  std::string body;                                          // raw body; empty for multipart (see parts)
  std::vector<ReceivedPart> parts;                           // multipart parts in the order sent

  // First value of a header; names compare case-insensitively.
  std::optional<std::string> header(std::string_view name) const;
  std::size_t headerCount(std::string_view name) const;
  // First value of a query field.
  std::optional<std::string> queryValue(std::string_view name) const;
};

// A fixed answer for a path (overrideAnswer).
struct ScriptedAnswer {
  int status = 200;
  std::string body;
  // The Content-Type field value, sent as given (any bytes but CR and LF).
  // std::nullopt sends no Content-Type at all.
  std::optional<std::string> contentType = std::string("application/json");
};

// How answers to a path are delivered (setDelivery). Defaults: at once, whole.
struct Delivery {
  std::chrono::milliseconds headDelay{0};  // wait this long before sending the head
  bool neverAnswer = false;                // accept the request and send nothing until the server goes

  std::size_t chunkSize = 64 * 1024;        // the body is written in chunks of this size...
  std::chrono::milliseconds chunkDelay{0};  // ...each after this pause

  // Sends only this many body bytes (the head still announces the whole
  // length), then ends as `cut` says.
  std::optional<std::size_t> cutAfterBytes;
  enum class Cut {
    Stall,  // send nothing more, keep the connection open until the server goes
    Close,  // close the connection normally (FIN)
    Reset,  // abort the connection (RST; on Linux, elsewhere it behaves like Close)
  };
  Cut cut = Cut::Stall;
  // Answers without a Content-Type are written straight to the socket
  // (POSIX only), always whole: only the head delay and neverAnswer apply.
};

// What /prompt does with one submission (queuePromptOutcome).
struct PromptOutcome {
  enum class Kind { Accept, Reject, NodeErrors };
  Kind kind = Kind::Accept;
  std::string promptId;  // Accept: the id to hand out; empty for a generated one
  int status = 400;      // Reject
  std::string body;      // Reject: sent unchanged
  Json nodeErrors;       // NodeErrors: 200 with {"error", "node_errors"} and no prompt_id

  static PromptOutcome accept(std::string promptId = {});
  static PromptOutcome reject(int status, std::string body);
  static PromptOutcome withNodeErrors(Json nodeErrors);
};

// A prompt that /prompt accepted.
struct AcceptedPrompt {
  std::string promptId;
  int number = 0;
  Json prompt;           // the submitted "prompt" member
  std::string clientId;  // the submitted "client_id" (empty when absent)
};

// The course of one job as /history reports it.
struct HistoryScript {
  int pendingPolls = 0;  // the first polls answer "{}"
  Json entry;            // later polls answer {"<id>": entry}

  // A finished job: {"prompt": ..., "outputs": outputs, "status": {"status_str",
  // "completed", "messages"}, "meta": {}}; "prompt" is filled in from the
  // accepted submission when there is one.
  static HistoryScript finished(Json outputs, int pendingPolls = 0, bool completed = true,
                                std::string statusStr = "success");
};

// One step of what the websocket tells the client of a job once /prompt has
// accepted it (scriptSocket). In texts and preview metadata, "{prompt_id}"
// stands for the job's id.
struct SocketStep {
  enum class Kind { Text, Binary, PreviewWithMetadata, AwaitHistoryPolls, Drop };
  Kind kind = Kind::Text;
  std::string payload;  // Text; Binary (sent as given); PreviewWithMetadata: the image
  Json metadata;        // PreviewWithMetadata
  int polls = 0;        // AwaitHistoryPolls

  static SocketStep text(std::string frame);
  static SocketStep binary(std::string frame);
  // ComfyUI's {"type": type, "data": data}.
  static SocketStep message(const std::string& type, Json data);
  // A binary preview (type 1): format code 1 JPEG, 2 PNG, then the image.
  static SocketStep preview(std::uint32_t formatCode, const std::string& image);
  // A binary preview with a JSON metadata header (type 4).
  static SocketStep previewWithMetadata(Json metadata, std::string image);
  // Holds the steps after it back until /history/{id} was asked this often.
  static SocketStep afterHistoryPolls(int polls);
  // Ends the connection at once, without a close frame.
  static SocketStep drop();
};

// The frames of a real ComfyUI run recorded in a websocket transcript (a JSON
// list of {"t", "msg"}), with every prompt id replaced by "{prompt_id}".
std::vector<SocketStep> socketStepsFromTranscript(const Json& transcript);

// An image /view can serve.
struct ViewImage {
  std::string filename;
  std::string subfolder;
  std::string type = "output";
  std::string bytes;
  std::optional<std::string> contentType = std::string("image/png");  // std::nullopt: no Content-Type
};

// {"images": [{"filename", "subfolder", "type"}...]} for one output node.
Json imageOutputs(const std::vector<ViewImage>& images);

class TestComfyServer {
 public:
  TestComfyServer();   // listening and serving on return
  ~TestComfyServer();  // releases held answers, stops and joins
  TestComfyServer(const TestComfyServer&) = delete;
  TestComfyServer& operator=(const TestComfyServer&) = delete;

  int port() const;
  std::string baseUrl() const;  // "http://127.0.0.1:<port>"

  // Serves every route below `prefix` (e.g. "/comfy"), as a front server
  // that puts ComfyUI under a path does; anything else gets 404. Recorded
  // requests keep the route's path ("/prompt"), their target the whole one.
  void setPathPrefix(std::string prefix);

  // /system_stats: the document to answer (a small CPU-only one by default).
  void setSystemStats(std::string json);
  // /object_info: the catalogue text, served unchanged so member order is kept ("{}" by default).
  void setObjectInfo(std::string json);
  // Same from a file, e.g. a real answer; false when it cannot be read.
  bool setObjectInfoFromFile(const std::filesystem::path& file);

  // /prompt: outcomes are used in order by the next submissions; when none
  // is queued a submission is accepted with a generated id. A body that is
  // not a JSON object with "prompt" gets 400 like ComfyUI.
  void queuePromptOutcome(PromptOutcome outcome);
  std::vector<AcceptedPrompt> acceptedPrompts() const;

  // /history/{id}: the script for one prompt id. Ids without a script answer
  // "{}" forever, except accepted prompts, which follow the default script
  // (finished at once with no outputs unless setDefaultHistory says otherwise).
  void scriptHistory(const std::string& promptId, HistoryScript script);
  void setDefaultHistory(HistoryScript script);
  // What a node class reports in /history when it has run (e.g. a tagger's
  // {"tags": [...]}): accepted prompts that follow the default script get it
  // in their outputs under the id of each node of that class.
  void setNodeOutput(const std::string& classType, Json output);
  int historyPolls(const std::string& promptId) const;

  // /view: an image for its filename, subfolder and type; others get 404.
  void addViewImage(ViewImage image);
  // /upload/image stores files under their answered name (and /view serves
  // them with their type); this returns the stored bytes.
  std::optional<std::string> uploadedFile(const std::string& name) const;

  // A fixed answer for every request to exactly `path` (e.g. "/system_stats"),
  // replacing the route's own behaviour (nothing is recorded by the route).
  void overrideAnswer(const std::string& path, ScriptedAnswer answer);
  // How answers to exactly `path` are delivered, overridden or not.
  void setDelivery(const std::string& path, Delivery delivery);

  // Jobs accepted from now on run one after another for `duration` each, in
  // real time, as on one GPU: /history answers "{}" until a job's time is up
  // and /queue lists it as running or waiting meanwhile. Zero (the default)
  // leaves /history to its scripts and /queue to setQueue.
  void setJobDuration(std::chrono::milliseconds duration);

  // /queue: the prompt ids running and waiting (numbers from the accepted
  // prompts, else in the order given).
  void setQueue(std::vector<std::string> running, std::vector<std::string> pending);

  // The websocket: the steps played to a client's socket for every job
  // /prompt accepts from its client id (none by default). A silent socket
  // completes the handshake and then never sends anything. "/ws" also obeys
  // overrideAnswer and setDelivery (a refused or never answered socket).
  void scriptSocket(std::vector<SocketStep> steps);
  void setSocketSilent(bool silent);
  // Sends the steps now to every open socket (prompt id placeholders stay).
  void sendToSockets(const std::vector<SocketStep>& steps);
  // The client ids of the sockets opened so far, in order, and how many are open.
  std::vector<std::string> socketClientIds() const;
  std::size_t openSockets() const;
  // Blocks until at least `count` sockets have been opened in all, or the time is up.
  bool waitForSockets(std::size_t count, std::chrono::milliseconds timeout) const;

  std::vector<ReceivedRequest> requests() const;
  std::vector<ReceivedRequest> requestsTo(std::string_view path) const;
  std::size_t requestCount() const;
  void clearRequests();
  // Blocks until at least `count` requests have been recorded or the time is up.
  bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace varnook::testing
