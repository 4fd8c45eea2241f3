// The progress listener against the test ComfyUI server's websocket: one
// connection per API URL on the listener's own thread, a job's messages to
// its subscriber only and in order, malformed frames skipped and named once,
// and a socket that drops, refuses or stays silent handled without fuss.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/comfy_gateway/comfy_gateway.h"
#include "core/comfy_gateway/progress_listener.h"
#include "support/test_comfy_server.h"

namespace varnook::core {
namespace {

using namespace std::chrono_literals;
using testing::SocketStep;
using testing::TestComfyServer;

// What reached a subscriber and the diagnostic log, from the listener's thread.
class Heard {
 public:
  // Appends under the lock and notifies after releasing it, so a woken waiter can take the mutex
  // at once. The stored copy stays readable after the callback returns.
  void event(const ProgressEvent& e) {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(e);
    }
    changed_.notify_all();
  }
  void line(const std::string& l) {
    {
      std::lock_guard lock(mutex_);
      lines_.push_back(l);
    }
    changed_.notify_all();
  }
  // Waits until `done` holds; the bound only keeps a broken test from hanging.
  bool waitUntil(const std::function<bool(const std::vector<ProgressEvent>&)>& done) {
    std::unique_lock lock(mutex_);
    // The predicate is checked before the first wait and again after each wake, so an event that
    // came before the call counts too. `done` runs with mutex_ held and must not call Heard's own
    // methods, because the mutex is not recursive. The result is false only if ten seconds pass
    // without `done` holding.
    return changed_.wait_for(lock, 10s, [&] { return done(events_); });
  }
  bool waitForLine(const std::string& prefix) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] {
      // rfind from position 0 can match only at the start, which makes this a prefix test; the
      // rest of the line, such as a port, may vary.
      return std::any_of(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    });
  }
  // Returns a copy, so a test can walk it while the listener's thread goes on adding events.
  std::vector<ProgressEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ProgressEvent> events_;
  std::vector<std::string> lines_;
};

// Waits for a condition of the listener's own thread; the bound only keeps a
// broken test from hanging.
bool eventually(const std::function<bool()>& done) {
  // A thousand polls 10 ms apart give about ten seconds. The call after the loop catches a
  // condition that came true during the last sleep.
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

bool has(const std::vector<ProgressEvent>& events, ProgressEventType type) {
  return std::any_of(events.begin(), events.end(), [&](const ProgressEvent& e) { return e.type == type; });
}

SocketStep progress(const std::string& promptId, int value) {
  // A script passes the text "{prompt_id}" here, and the test server fills in the id of the
  // submitted job, which isn't known when the script is written. The maximum is fixed at 4.
  return SocketStep::message("progress", Json{{"value", value}, {"max", 4}, {"prompt_id", promptId}, {"node", "3"}});
}

class ProgressListenerTest : public ::testing::Test {
 protected:
  ProgressListenerTest() {
    ProgressListener::Options options;
    options.clientId = "varnook-comfyui-link-test";
    // Short retry delays let the tests that wait for further connection attempts finish quickly.
    options.firstRetry = 50ms;
    options.longestRetry = 200ms;
    listener_ = std::make_unique<ProgressListener>(options);
    listener_->setDiagnosticHandler([this](const std::string& line) { heard_.line(line); });
  }

  // Submits a job the way the run does, with the listener's client id.
  std::string submit() {
    // ComfyUI addresses a job's progress to the client id given with its prompt, so this has to be
    // the id the listener's socket connects with.
    const Result<std::string> answer =
        ComfyGateway().submitPrompt(server_.baseUrl(), Json{{"1", {{"class_type", "SaveImage"}}}}, listener_->clientId());
    EXPECT_TRUE(answer.ok());
    // A failed submission is recorded as a test failure and gives an empty id, so no missing
    // answer is parsed.
    return answer ? Json::parse(*answer).value("prompt_id", "") : "";
  }

  ProgressListener::Subscription follow(const std::string& promptId) {
    return listener_->subscribe(server_.baseUrl(), promptId, [this](const ProgressEvent& e) { heard_.event(e); });
  }

  TestComfyServer server_;
  Heard heard_;
  // Declared last and so destroyed first: its callbacks write to heard_ and its socket leads to
  // server_, so both must still exist while it shuts down.
  std::unique_ptr<ProgressListener> listener_;
};

TEST_F(ProgressListenerTest, aJobsMessagesReachItsSubscriberInOrderAndNothingOfOtherPrompts) {
  server_.scriptSocket({
      SocketStep::message("execution_start", Json{{"prompt_id", "{prompt_id}"}}),
      progress("{prompt_id}", 1),
      progress("somebody-else", 3),
      progress("{prompt_id}", 2),
      SocketStep::message("executing", Json{{"node", "3"}, {"prompt_id", "somebody-else"}}),
      progress("{prompt_id}", 3),
      progress("{prompt_id}", 4),
      SocketStep::message("execution_success", Json{{"prompt_id", "{prompt_id}"}}),
  });
  // The watch comes before the submission so that the socket is open when the job starts and early
  // messages are held. It may end only after follow() has subscribed, or messages held for the new
  // id would have no one to go to.
  ProgressListener::Watch watch = listener_->watch(server_.baseUrl());
  ASSERT_TRUE(watch.connected());
  const std::string promptId = submit();
  ProgressListener::Subscription subscription = follow(promptId);
  watch.end();
  // The success message is the script's last step, so with delivery in order everything before it
  // has been recorded by now.
  ASSERT_TRUE(heard_.waitUntil([](const auto& events) { return has(events, ProgressEventType::ExecutionSuccess); }));

  std::vector<double> steps;
  for (const ProgressEvent& e : heard_.events()) {
    // Status events describe the server's queue and name no prompt, so the id check below can't
    // apply to them.
    if (e.type == ProgressEventType::Status) continue;
    EXPECT_EQ(e.promptId, promptId);
    if (e.type == ProgressEventType::Progress) steps.push_back(e.value);
  }
  // A leak of the other prompt's progress would show up here as 1, 3, 2, 3, 4.
  EXPECT_EQ(steps, (std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(server_.socketClientIds(), std::vector<std::string>{"varnook-comfyui-link-test"});
  const auto sockets = server_.requestsTo("/ws");
  ASSERT_EQ(sockets.size(), 1u);
  EXPECT_EQ(sockets[0].queryValue("clientId"), std::optional<std::string>("varnook-comfyui-link-test"));
  EXPECT_TRUE(heard_.waitForLine("progress socket message for another prompt ignored"));
}

// One connection per API URL however many jobs follow it.
TEST_F(ProgressListenerTest, jobsShareTheOneConnection) {
  // Keeping the subscriptions past their turn of the loop means that the connection still has
  // followers when the next watch opens.
  std::vector<ProgressListener::Subscription> subscriptions;
  for (int i = 0; i < 3; ++i) {
    ProgressListener::Watch watch = listener_->watch(server_.baseUrl());
    EXPECT_TRUE(watch.connected());
    subscriptions.push_back(follow(submit()));
  }
  EXPECT_EQ(server_.socketClientIds().size(), 1u);
  EXPECT_EQ(server_.openSockets(), 1u);
}

TEST_F(ProgressListenerTest, previewsReachTheJobTheyBelongTo) {
  // The space after \xE0 also ends the hex escape, which would otherwise take in any hex digits
  // that follow.
  const std::string jpeg = "\xFF\xD8\xFF\xE0 not really a jpeg";
  server_.scriptSocket({
      SocketStep::message("execution_start", Json{{"prompt_id", "{prompt_id}"}}),
      SocketStep::preview(1, jpeg),
      SocketStep::previewWithMetadata(Json{{"node_id", "3"}, {"prompt_id", "{prompt_id}"}, {"image_type", "image/png"}},
                                      "png bytes"),
      SocketStep::message("execution_success", Json{{"prompt_id", "{prompt_id}"}}),
  });
  ProgressListener::Watch watch = listener_->watch(server_.baseUrl());
  const std::string promptId = submit();
  ProgressListener::Subscription subscription = follow(promptId);
  ASSERT_TRUE(heard_.waitUntil([](const auto& events) { return has(events, ProgressEventType::ExecutionSuccess); }));
  std::vector<std::pair<std::string, std::string>> previews;
  for (const ProgressEvent& e : heard_.events()) {
    if (e.type != ProgressEventType::Preview) continue;
    // The plain preview frame carries no prompt id, so the listener has to supply it. The
    // execution_start scripted before it names the running job.
    EXPECT_EQ(e.promptId, promptId);
    previews.emplace_back(e.preview->mimeType, e.preview->bytes);
  }
  EXPECT_EQ(previews, (std::vector<std::pair<std::string, std::string>>{{"image/jpeg", jpeg}, {"image/png", "png bytes"}}));
}

TEST_F(ProgressListenerTest, malformedFramesAreSkippedAndNamedOncePerKind) {
  ProgressListener::Watch watch = listener_->watch(server_.baseUrl());
  ProgressListener::Subscription subscription = follow("p-1");
  // In order: broken JSON; two bytes where a four-byte type is needed; a type-4 frame claiming
  // 0xFFFFFFFF bytes of metadata with two present; a progress value given as text; a type-1
  // preview with the unknown format 9. The binary strings need their explicit lengths, because a
  // plain literal would end at its first zero byte.
  const std::vector<SocketStep> garbage = {
      SocketStep::text("{not json"),
      SocketStep::binary(std::string("\x00\x01", 2)),
      SocketStep::binary(std::string("\x00\x00\x00\x04\xFF\xFF\xFF\xFF{}", 10)),
      SocketStep::text(R"({"type":"progress","data":{"value":"1","max":4,"prompt_id":"p-1"}})"),
      SocketStep::binary(std::string("\x00\x00\x00\x01\x00\x00\x00\x09img", 11)),
  };
  // Two rounds send ten bad frames, yet only five lines may come out, one for each kind.
  for (int round = 0; round < 2; ++round) server_.sendToSockets(garbage);
  // The valid message goes last as a marker: once it is heard, the bad frames before it have been
  // read.
  server_.sendToSockets({progress("p-1", 2)});
  ASSERT_TRUE(heard_.waitUntil([](const auto& events) { return has(events, ProgressEventType::Progress); }));

  std::vector<std::string> ignored;
  for (const std::string& line : heard_.lines()) {
    // 31 is the length of the prefix "progress socket frame ignored: ", so only the problem's name
    // is kept.
    if (line.rfind("progress socket frame ignored: ", 0) == 0) ignored.push_back(line.substr(31));
  }
  // Sorting makes the order of the reports irrelevant, while a kind named twice would still fail
  // the comparison.
  std::sort(ignored.begin(), ignored.end());
  EXPECT_EQ(ignored, (std::vector<std::string>{"bad length", "not JSON", "short binary frame", "unknown image format",
                                               "wrong JSON shape"}));
  for (const ProgressEvent& e : heard_.events()) {
    if (e.type == ProgressEventType::Progress) {
      EXPECT_EQ(e.value, 2);
    }
  }
}

// The socket goes away while a job is followed: the listener comes back on
// its own and the job's later messages arrive.
TEST_F(ProgressListenerTest, aDroppedSocketIsReopenedWhileAJobIsFollowed) {
  server_.scriptSocket({SocketStep::message("execution_start", Json{{"prompt_id", "{prompt_id}"}}), SocketStep::drop()});
  ProgressListener::Watch watch = listener_->watch(server_.baseUrl());
  const std::string promptId = submit();
  ProgressListener::Subscription subscription = follow(promptId);
  // From here on the subscription alone has to keep the listener trying.
  watch.end();
  ASSERT_TRUE(server_.waitForSockets(2, 10s)) << ::testing::PrintToString(heard_.lines()) << server_.openSockets();
  // The server may count the new socket before the listener regards itself as connected, so both
  // sides are awaited. A message sent while no socket is open would reach nobody.
  ASSERT_TRUE(eventually([&] { return listener_->connected(server_.baseUrl()) && server_.openSockets() == 1; }));
  server_.sendToSockets({progress(promptId, 3)});
  ASSERT_TRUE(heard_.waitUntil([](const auto& events) { return has(events, ProgressEventType::Progress); }));
  EXPECT_TRUE(has(heard_.events(), ProgressEventType::ExecutionStart));
  EXPECT_EQ(server_.openSockets(), 1u);
}

TEST_F(ProgressListenerTest, aRefusedSocketIsNoErrorAndSaidOnce) {
  server_.overrideAnswer("/ws", {404, "404: Not Found", "text/plain"});
  ProgressListener::Watch watch = listener_->watch(server_.baseUrl());
  // watch() comes back with an unconnected Watch when the socket is refused, so a caller can carry
  // on without progress.
  EXPECT_FALSE(watch.connected());
  ProgressListener::Subscription subscription = follow("p-1");
  ASSERT_TRUE(heard_.waitForLine("progress socket unavailable: ws://127.0.0.1:"));
  // Retries go on while the job is followed; the outage is named once.
  ASSERT_TRUE(server_.waitForRequests(3, 10s));
  const auto lines = heard_.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind("progress socket unavailable", 0) == 0; }),
            1);
  EXPECT_TRUE(heard_.events().empty());
}

// Messages that come before the prompt id is known are kept for it while a
// watch lives; without one they are somebody else's.
TEST_F(ProgressListenerTest, aWatchKeepsTheFirstMessagesForTheSubscriptionThatFollows) {
  const std::string url = server_.baseUrl();
  {
    ProgressListener::Watch watch = listener_->watch(url);
    // receiveText feeds the listener on the test's own thread, past the socket, which fixes the
    // moment of arrival relative to watch and subscribe.
    listener_->receiveText(url, R"({"type":"execution_start","data":{"prompt_id":"early"}})");
    listener_->receiveText(url, R"({"type":"progress","data":{"value":1,"max":2,"prompt_id":"early"}})");
    ProgressListener::Subscription subscription = follow("early");
    // Read without waiting: the held messages must be delivered, in order, before subscribe()
    // returns.
    const auto events = heard_.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, ProgressEventType::ExecutionStart);
    EXPECT_EQ(events[1].type, ProgressEventType::Progress);
  }
  // The block above has ended both its watch and its subscription, so this message finds nobody to
  // hold it for, and the subscription that follows gets nothing.
  listener_->receiveText(url, R"({"type":"execution_start","data":{"prompt_id":"late"}})");
  ProgressListener::Subscription late = follow("late");
  EXPECT_EQ(heard_.events().size(), 2u);
  EXPECT_TRUE(heard_.waitForLine("progress socket message for another prompt ignored"));
}

// Held messages are bounded in bytes too: many large previews for a prompt
// nobody follows yet keep only the newest that fit.
TEST(ProgressListenerLimits, heldPreviewsAreCappedInBytesKeepingTheNewest) {
  TestComfyServer server;
  ProgressListener::Options options;
  options.clientId = "varnook-comfyui-link-test";
  // Ten messages stay far below this count, so only the byte limit can drop any.
  options.heldMessages = 1000;
  options.heldBytes = 3 * 1024 * 1024;
  ProgressListener listener(options);
  const std::string url = server.baseUrl();
  Heard heard;
  ProgressListener::Watch watch = listener.watch(url);
  const std::string image(1024 * 1024, 'J');
  for (char tag = 'a'; tag <= 'j'; ++tag) {
    const std::string metadata = R"({"prompt_id":"early","image_type":"image/jpeg","node_id":")" + std::string(1, tag) +
                                 R"("})";
    // Builds a type-4 frame by hand: four bytes of type, then the metadata's length, high byte
    // first. The metadata is 61 bytes long, so the length fits in the last byte; above 255 the
    // three zero bytes would have to carry part of it.
    std::string frame = std::string("\0\0\0\4", 4);
    frame += static_cast<char>(0);
    frame += static_cast<char>(0);
    frame += static_cast<char>(0);
    frame += static_cast<char>(metadata.size());
    listener.receiveBinary(url, frame + metadata + image);
  }
  ProgressListener::Subscription subscription =
      listener.subscribe(url, "early", [&heard](const ProgressEvent& e) { heard.event(e); });
  std::string nodes;
  // Each frame's tag travels as its node id, so the joined text shows which previews survived and
  // in what order.
  for (const ProgressEvent& e : heard.events()) nodes += e.node.value_or("?");
  // Three images of 1048576 bytes make exactly the 3145728 allowed, so a total equal to the limit
  // is still kept.
  EXPECT_EQ(nodes, "hij") << "three 1 MB previews fit in 3 MB; the seven oldest were dropped";
}

// Once a subscription has ended its callback is never called again, even
// with messages still arriving on the listener's thread.
TEST_F(ProgressListenerTest, anEndedSubscriptionHearsNothingMore) {
  ProgressListener::Watch watch = listener_->watch(server_.baseUrl());
  ProgressListener::Subscription subscription = follow("p-1");
  // With the watch gone, messages sent after subscription.end() are not held but reported as
  // another prompt's, which the wait below relies on.
  watch.end();
  server_.sendToSockets({progress("p-1", 1)});
  ASSERT_TRUE(heard_.waitUntil([](const auto& events) { return has(events, ProgressEventType::Progress); }));
  subscription.end();
  // Counted only after end() has returned, so an event delivered while it was ending is already
  // included.
  const std::size_t before = heard_.events().size();
  server_.sendToSockets({progress("p-1", 2), SocketStep::message("execution_success", Json{{"prompt_id", "p-1"}})});
  // This line shows that the listener has handled a later message. Without the wait, the count
  // could be unchanged just because nothing had arrived yet.
  ASSERT_TRUE(heard_.waitForLine("progress socket message for another prompt ignored"));
  EXPECT_EQ(heard_.events().size(), before);
}

}  // namespace
}  // namespace varnook::core
