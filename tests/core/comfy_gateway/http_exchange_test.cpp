// Answer bodies over the size limit: the exchange stops inside libcurl's
// callbacks, whether the server announces the length or streams without one,
// and the gateway's commands report it in their own words.

#include <gtest/gtest.h>

#include <httplib.h>

#include <thread>

#include "core/bridge/command_bridge.h"
#include "core/comfy_gateway/http_exchange.h"

namespace varnook::core {
namespace {

// Sends real requests to a loopback httplib server whose answers have a chosen size, and checks
// where the body limit cuts in. One test calls performHttpExchange directly and compares the
// stage, body and error text for each path and limit. The other goes through
// CommandBridge::dispatch and compares the message that each command gives. Both tests construct
// the server first, since its constructor returns only when the port is bound and the accept loop
// runs.
constexpr std::size_t kMegabyte = 1024 * 1024;

// A loopback server whose paths answer `bytes` bytes of 'x', either with a
// Content-Length ("/announced/<bytes>") or chunked ("/streamed/<bytes>").
// The bytes are made as they are sent, so a huge answer costs the test nothing.
class SizedAnswerServer {
 public:
  SizedAnswerServer() {
    // The digits captured from the path are the size, so "/announced/1048577" gives 1048577.
    const auto sizeOf = [](const httplib::Request& req) { return std::stoull(req.matches[1].str()); };
    server_.Get(R"(/announced/(\d+))", [sizeOf](const httplib::Request& req, httplib::Response& res) {
      res.set_content_provider(sizeOf(req), "application/json", [](std::size_t offset, std::size_t length,
                                                                   httplib::DataSink& sink) {
        (void)offset;
        // httplib calls the provider again with the length still owed until the announced size is
        // written. For 1048577 bytes that is sixteen blocks of 65536 and a last one of a single
        // byte.
        const std::string block(std::min<std::size_t>(length, 64 * 1024), 'x');
        // A failed write returns false, so httplib gives up on the answer once the client has hung
        // up.
        return sink.write(block.data(), block.size());
      });
    });
    server_.Get(R"(/streamed/(\d+))", [sizeOf](const httplib::Request& req, httplib::Response& res) {
      const std::size_t total = sizeOf(req);
      res.set_chunked_content_provider("application/json", [total](std::size_t offset, httplib::DataSink& sink) {
        // Without an announced length, the provider itself has to end the answer by calling
        // done(). Returning true there marks a normal end; false would mean a failure.
        if (offset >= total) {
          sink.done();
          return true;
        }
        const std::string block(std::min<std::size_t>(total - offset, 64 * 1024), 'x');
        return sink.write(block.data(), block.size());
      });
    });
    // ComfyUI's routes, each announcing a body far over any limit.
    for (const char* path : {"/history/p1", "/view", "/object_info"}) {
      server_.Get(path, [](const httplib::Request&, httplib::Response& res) {
        // 300 MB lies above both limits that the commands name, 64 MB and 256 MB.
        res.set_content_provider(std::size_t{300} * kMegabyte, "image/png",
                                 [](std::size_t, std::size_t length, httplib::DataSink& sink) {
                                   const std::string block(std::min<std::size_t>(length, 64 * 1024), 'x');
                                   return sink.write(block.data(), block.size());
                                 });
      });
    }
    // Binding happens before the thread starts, so url() has the real port as soon as the
    // constructor returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() is ignored until the accept loop runs.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~SizedAnswerServer() {
    // stop() ends the accept loop, which lets join() return; destroying a thread that is still
    // joinable would terminate the program.
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

TEST(HttpExchange, BodiesOverTheLimitStopTheExchange) {
  SizedAnswerServer server;
  struct Row {
    std::string path;
    std::size_t limit;
    HttpOutcome::Stage stage;
  };
  // The limit is inclusive: 1048576 bytes pass and 1048577 are refused, with or without a
  // Content-Length.
  const Row rows[] = {
      {"/announced/1048577", kMegabyte, HttpOutcome::Stage::BodyTooLarge},
      {"/streamed/1048577", kMegabyte, HttpOutcome::Stage::BodyTooLarge},
      {"/streamed/50000000", kMegabyte, HttpOutcome::Stage::BodyTooLarge},
      {"/announced/1048576", kMegabyte, HttpOutcome::Stage::Answered},
      {"/streamed/1048576", kMegabyte, HttpOutcome::Stage::Answered},
      {"/streamed/3000000", 0, HttpOutcome::Stage::Answered},  // no limit
  };
  for (const Row& row : rows) {
    HttpRequest request;
    request.url = server.url(row.path);
    request.maxBodyBytes = row.limit;
    const HttpOutcome outcome = performHttpExchange(request, HttpTimeouts{});
    EXPECT_EQ(outcome.stage, row.stage) << row.path << " " << outcome.errorDescription;
    if (row.stage == HttpOutcome::Stage::Answered) {
      // The expected size is the path's last segment, so a body cut short can't pass as answered.
      EXPECT_EQ(outcome.body.size(), std::stoull(row.path.substr(row.path.rfind('/') + 1))) << row.path;
    } else {
      // The part received before the limit was passed must not be handed over.
      EXPECT_TRUE(outcome.body.empty()) << row.path;
      EXPECT_EQ(outcome.errorDescription, "the answer is larger than 1 MB") << row.path;
    }
  }
}

TEST(HttpExchange, GatewayCommandsRefuseOversizedAnswersInTheirOwnWords) {
  SizedAnswerServer server;
  const std::string apiUrl = server.url("");
  struct Row {
    std::string command;
    Json args;
    std::string error;
  };
  const Row rows[] = {
      {"get_comfy_history",
       {{"apiUrl", apiUrl}, {"promptId", "p1"}},
       "ComfyUIの応答が大きすぎるため、受け取りを中止しました（上限 64 MB）。"},
      {"get_comfy_object_info", {{"apiUrl", apiUrl}}, "ComfyUIの応答が大きすぎるため、受け取りを中止しました（上限 64 MB）。"},
      {"fetch_comfy_image_as_data_url",
       {{"apiUrl", apiUrl}, {"filename", "a.png"}, {"subfolder", ""}, {"imageType", "output"}},
       "ComfyUI出力画像が大きすぎるため、受け取りを中止しました（上限 256 MB）。"},
  };
  CommandBridge bridge{CommandContext{}};
  for (const Row& row : rows) {
    const CommandReply reply = bridge.dispatch(row.command, row.args);
    ASSERT_TRUE(reply.isError()) << row.command;
    EXPECT_EQ(reply.errorMessage(), row.error) << row.command;
  }
}

}  // namespace
}  // namespace varnook::core
