/*
 * Tests the path from a command name and JSON arguments to a reply. The bridge looks the name up
 * in a table, decodes the arguments by the types listed there and calls the command body. The
 * executor puts threads in front of the bridge: a submitted command goes to the lane for its kind
 * and answers through a future. Small tables made here replace the real commands where decoding,
 * order or shutdown is tested. Latches hold commands in place where a test needs a known state.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/bridge/command_bridge.h"
#include "core/bridge/command_executor.h"
#include "support/temp_dir.h"

namespace varnook::core {
namespace {

using testing::TempDir;

// Keeps the commands' application data inside the test's directory, away from that of the user
// running the tests.
CommandContext contextIn(const TempDir& dir) {
  CommandContext ctx;
  ctx.appData = platform::fixedAppDataLocator(dir.path());
  return ctx;
}

TEST(CommandTable, registersEveryCommandInOrder) {
  const std::vector<std::string> expected = {
      "read_config", "write_config", "reset_config", "generation_history_records_path",
      "read_generation_history_records", "write_generation_history_records", "exit_app", "detect_stability_paths",
      "scan_model_library", "get_comfy_system_stats", "get_comfy_object_info", "get_comfy_history",
      "fetch_comfy_image", "fetch_comfy_image_as_data_url", "read_image_file_as_data_url", "read_dropped_image",
      "select_output_directory_native", "save_image_to_output_directory",
      "save_image_bytes_to_output_directory", "save_text_to_directory", "open_path",
      "diagnose_vision_node_installation", "install_vision_node", "install_vision_node_requirements",
      "submit_prompt_to_comfy", "upload_comfy_input_image", "preserve_generation_history_records",
      "preserve_config", "get_comfy_queue", "interrupt_comfy_prompt", "delete_comfy_queue_items"};
  std::vector<std::string> names;
  // Compared as whole lists, so a missing, additional or moved command fails. A new command needs
  // its name in the list above at the same position.
  for (const auto& def : commandTable()) names.push_back(def.name);
  EXPECT_EQ(names, expected);
}

// Decoding is checked against a table of its own so that the rules are seen
// apart from what any command body does with the values.
CommandReply echo(CommandContext&, const CommandArgs& a) {
  Json out = Json::object();
  out["text"] = a.text("text");
  out["list"] = a.textList("list");
  // A key left out and an explicit null both arrive here as an empty optional, and both are echoed
  // as null.
  const auto seed = a.integerOrNull("usedSeed");
  out["usedSeed"] = seed ? Json(*seed) : Json(nullptr);
  out["value"] = a.json("value");
  // The cases compare this text exactly, so the members must be added in the order in which the
  // expected texts list them.
  return CommandReply::text(out.dump());
}

// One argument of each kind the cases need. The order matters too, since decoding stops at the
// first argument that fails.
std::vector<CommandDefinition> echoTable() {
  return {{"echo",
           {{"text", ArgType::Text},
            {"list", ArgType::TextList},
            {"usedSeed", ArgType::IntegerOrNull},
            {"value", ArgType::JsonValue}},
           echo}};
}

// One call of the echo command. Exactly one of expectedText and errorContains is set, and the loop
// takes its branch by testing expectedText.
struct DecodeCase {
  const char* name;
  const char* args;
  const char* expectedText;   // exact reply text, or nullptr
  const char* errorContains;  // error must contain this (and name the key)
};

TEST(CommandBridge, decodesArgumentsByTheTable) {
  CommandBridge bridge(CommandContext{}, echoTable());
  // The integer limit is tested one step past its end: 9223372036854775808 is 2^63, and the
  // largest signed 64-bit value is one less. For a JSON value, null counts as given, while a key
  // that is left out is an error.
  const DecodeCase cases[] = {
      {"all given", R"({"text":"a","list":["x","y"],"usedSeed":-5,"value":{"k":[1,2]}})",
       R"({"text":"a","list":["x","y"],"usedSeed":-5,"value":{"k":[1,2]}})", nullptr},
      {"seed left out", R"({"text":"a","list":[],"value":3})",
       R"({"text":"a","list":[],"usedSeed":null,"value":3})", nullptr},
      {"seed null, extra key ignored", R"({"text":"","list":[],"usedSeed":null,"value":null,"extra":1})",
       R"({"text":"","list":[],"usedSeed":null,"value":null})", nullptr},
      {"json value is any value", R"({"text":"a","list":[],"value":[1,"two"]})",
       R"({"text":"a","list":[],"usedSeed":null,"value":[1,"two"]})", nullptr},
      {"missing text", R"({"list":[],"value":1})", nullptr, "command echo missing required key text"},
      {"missing json value", R"({"text":"a","list":[]})", nullptr, "command echo missing required key value"},
      {"number for text", R"({"text":5,"list":[],"value":1})", nullptr, "invalid args"},
      {"string list holds number", R"({"text":"a","list":["x",1],"value":1})", nullptr, "invalid args"},
      {"list is text", R"({"text":"a","list":"x","value":1})", nullptr, "invalid args"},
      {"seed fraction", R"({"text":"a","list":[],"usedSeed":1.5,"value":1})", nullptr, "invalid args"},
      {"seed text", R"({"text":"a","list":[],"usedSeed":"7","value":1})", nullptr, "invalid args"},
      {"seed above i64", R"({"text":"a","list":[],"usedSeed":9223372036854775808,"value":1})", nullptr,
       "invalid args"},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandReply reply = bridge.dispatch("echo", Json::parse(c.args));
    if (c.expectedText) {
      // value() is printed on failure, so a wrong error reply still leaves something to look at.
      ASSERT_TRUE(reply.isText()) << reply.value();
      EXPECT_EQ(reply.value(), c.expectedText);
    } else {
      ASSERT_TRUE(reply.isError());
      EXPECT_NE(reply.errorMessage().find(c.errorContains), std::string::npos) << reply.errorMessage();
      if (std::string(c.errorContains) == "invalid args") {
        // rfind with position 0 can match at the start only, which makes this a prefix test.
        EXPECT_EQ(reply.errorMessage().rfind("invalid args", 0), 0u) << reply.errorMessage();
        EXPECT_NE(reply.errorMessage().find("echo"), std::string::npos);
      }
    }
  }
}

TEST(CommandBridge, wrongTypeErrorNamesKeyAndCommand) {
  // Uses the real command table. The four arguments before usedSeed are valid, so decoding gets as
  // far as the fraction.
  CommandBridge bridge(CommandContext{});
  const CommandReply reply =
      bridge.dispatch("save_image_to_output_directory",
                      Json::parse(R"({"directory":"d","dataUrl":"u","filenamePrefix":"p","promptId":"i","usedSeed":0.5})"));
  ASSERT_TRUE(reply.isError());
  EXPECT_EQ(reply.errorMessage().rfind("invalid args", 0), 0u);
  EXPECT_NE(reply.errorMessage().find("usedSeed"), std::string::npos);
  EXPECT_NE(reply.errorMessage().find("save_image_to_output_directory"), std::string::npos);
}

TEST(CommandBridge, firstFailingArgumentEndsDecoding) {
  CommandBridge bridge(CommandContext{});
  // Both keys are wrong here: apiUrl is missing and dataUrl is a number. The missing apiUrl is
  // reported because it is decoded first, and the whole message is compared, so no second
  // complaint may follow.
  const CommandReply reply = bridge.dispatch("upload_comfy_input_image", Json::parse(R"({"dataUrl":1})"));
  EXPECT_EQ(reply, CommandReply::error("command upload_comfy_input_image missing required key apiUrl"));
}

TEST(CommandBridge, unknownCommandIsNamedAndNothingRuns) {
  TempDir dir;
  CommandBridge bridge(contextIn(dir));
  const CommandReply reply = bridge.dispatch("delete_everything", Json::object());
  ASSERT_TRUE(reply.isError());
  EXPECT_NE(reply.errorMessage().find("delete_everything"), std::string::npos);
}

TEST(CommandBridge, commandWithoutArgumentsAcceptsEmptyExtraOrNoObject) {
  TempDir dir;
  CommandBridge bridge(contextIn(dir));
  // The directory is empty, so there is no saved config and the reply is an empty text, not an
  // error.
  EXPECT_EQ(bridge.dispatch("read_config", Json::object()), CommandReply::text(""));
  EXPECT_EQ(bridge.dispatch("read_config", Json{{"unused", 1}}), CommandReply::text(""));
  // A default Json is null, not an object; a command without arguments accepts that too.
  EXPECT_EQ(bridge.dispatch("read_config", Json()), CommandReply::text(""));
}

TEST(CommandBridge, exitAppAsksTheApplicationToEnd) {
  int exits = 0;
  CommandContext ctx;
  // The command calls this hook and leaves the ending to the application, which is why the test
  // can go on and read its reply.
  ctx.requestExit = [&] { ++exits; };
  CommandBridge bridge(std::move(ctx));
  EXPECT_EQ(bridge.dispatch("exit_app", Json::object()), CommandReply::null());
  EXPECT_EQ(exits, 1);
}

TEST(CommandExecutor, runsCommandsOneAtATimeInArrivalOrder) {
  std::mutex mutex;
  std::vector<std::string> events;
  std::atomic<int> running{0};
  std::atomic<int> maxRunning{0};
  // Called on the executor's thread while the test thread owns the vector, hence the lock.
  auto record = [&](const std::string& e) {
    std::lock_guard lock(mutex);
    events.push_back(e);
  };
  // Makes a command body with a fixed duration. sleepMs is captured by value because it is gone
  // once body returns, long before the command runs; the counters and the log belong to the test
  // and are shared by reference.
  auto body = [&](int sleepMs) {
    return [&, sleepMs](CommandContext&, const CommandArgs& a) {
      // Counts the bodies now running. With one at a time this is 1 on each entry, so maxRunning
      // ends at 1.
      const int now = ++running;
      maxRunning = std::max(maxRunning.load(), now);
      record("start " + a.text("id"));
      std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
      record("end " + a.text("id"));
      --running;
      return CommandReply::text(a.text("id"));
    };
  };
  std::vector<CommandDefinition> table = {{"slow", {{"id", ArgType::Text}}, body(150)},
                                          {"fast", {{"id", ArgType::Text}}, body(0)}};
  CommandExecutor executor(CommandBridge(CommandContext{}, table));

  const auto callerThread = std::this_thread::get_id();
  std::thread::id ranOn;
  // The callback notes its thread. ranOn is read after slow.get(), so the test counts on the
  // callback having run before the future is ready.
  auto slow = executor.submit("slow", Json{{"id", "1"}}, [&](const CommandReply&) { ranOn = std::this_thread::get_id(); });
  auto fast = executor.submit("fast", Json{{"id", "2"}});
  auto fast2 = executor.submit("fast", Json{{"id", "3"}});

  // The fast command is queued behind the slow one: not ready while it runs.
  EXPECT_EQ(fast.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // Asking for the last one first waits out the whole queue, and the replies must still match
  // their own futures.
  EXPECT_EQ(fast2.get(), CommandReply::text("3"));
  EXPECT_EQ(fast.get(), CommandReply::text("2"));
  EXPECT_EQ(slow.get(), CommandReply::text("1"));
  EXPECT_EQ(maxRunning.load(), 1);
  EXPECT_NE(ranOn, callerThread);
  // A start between another command's start and end would mean that two bodies overlapped.
  const std::vector<std::string> expected = {"start 1", "end 1", "start 2", "end 2", "start 3", "end 3"};
  EXPECT_EQ(events, expected);
}

TEST(CommandExecutor, aThrowingCommandAnswersWithAnErrorAndTheQueueGoesOn) {
  std::vector<CommandDefinition> table = {
      {"boom", {}, [](CommandContext&, const CommandArgs&) -> CommandReply { throw std::runtime_error("kaput"); }},
      {"ok", {}, [](CommandContext&, const CommandArgs&) { return CommandReply::null(); }}};
  // The exception must stay inside the executor. If it ended the worker, the second future would
  // not be answered.
  CommandExecutor executor(CommandBridge(CommandContext{}, table));
  auto first = executor.submit("boom", Json::object());
  auto second = executor.submit("ok", Json::object());
  const CommandReply failed = first.get();
  ASSERT_TRUE(failed.isError());
  EXPECT_NE(failed.errorMessage().find("kaput"), std::string::npos);
  EXPECT_EQ(second.get(), CommandReply::null());
}

// ComfyUI requests must never wait behind a slow file or store command
// (a history poll behind a long write would be taken for a time-out).
TEST(CommandExecutor, comfyCommandsRunBesideASlowStoreCommand) {
  // Holds the store command for as long as the test likes, so the outcome does not depend on
  // timing.
  std::latch release(1);
  std::vector<CommandDefinition> table = {
      {"write_config", {}, [&](CommandContext&, const CommandArgs&) {
         release.wait();
         return CommandReply::null();
       }},
      {"get_comfy_history", {}, [](CommandContext&, const CommandArgs&) { return CommandReply::text("{}"); }}};
  CommandExecutor executor(CommandBridge(CommandContext{}, table));
  auto write = executor.submit("write_config", Json::object());
  auto poll = executor.submit("get_comfy_history", Json::object());
  // Answered while write_config is still blocked. With one shared lane this get() would hang,
  // since the release comes after it.
  EXPECT_EQ(poll.get(), CommandReply::text("{}"));
  // A zero wait only looks at the state: the write is still held, so the two really ran side by
  // side.
  EXPECT_EQ(write.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  release.count_down();
  EXPECT_EQ(write.get(), CommandReply::null());
}

TEST(CommandExecutor, lanesFollowTheCommandKinds) {
  EXPECT_EQ(commandLane("get_comfy_history"), CommandLane::Comfy);
  EXPECT_EQ(commandLane("submit_prompt_to_comfy"), CommandLane::Comfy);
  // The commands that look at or stop ComfyUI work share the lane of the other ComfyUI requests,
  // so a long write does not delay them.
  for (const char* stop : {"get_comfy_queue", "interrupt_comfy_prompt", "delete_comfy_queue_items"}) {
    EXPECT_EQ(commandLane(stop), CommandLane::Comfy) << stop;
  }
  EXPECT_EQ(commandLane("install_vision_node_requirements"), CommandLane::ChildProcess);
  EXPECT_EQ(commandLane("select_output_directory_native"), CommandLane::Store);
  EXPECT_EQ(commandLane("write_config"), CommandLane::Store);
  EXPECT_EQ(commandLane("save_image_to_output_directory"), CommandLane::Store);
}

// Closing does not wait for queued ComfyUI requests or child processes: they
// are answered at once. A queued write on the store lane (records, settings,
// a saved image) still runs before its lane stops. Later submissions are
// refused on every lane; the commands already running finish on their own.
TEST(CommandExecutor, shutdownRefusesQueuedRequestsButFinishesQueuedWrites) {
  // Five blockers have to report in: one on the store lane and four on the ComfyUI lane.
  std::latch started(5);
  std::latch release(1);
  std::atomic<int> wrote{0};
  std::atomic<int> fetched{0};
  // Four blockers fill the ComfyUI lane's threads so that the next request queues.
  std::vector<CommandDefinition> table = {
      {"write_config", {}, [&](CommandContext&, const CommandArgs&) {
         ++wrote;
         return CommandReply::null();
       }},
      {"get_comfy_history", {}, [&](CommandContext&, const CommandArgs&) {
         ++fetched;
         return CommandReply::null();
       }},
      {"read_config", {}, [&](CommandContext&, const CommandArgs&) {
         started.count_down();
         release.wait();
         return CommandReply::text("done");
       }},
      {"get_comfy_queue", {}, [&](CommandContext&, const CommandArgs&) {
         started.count_down();
         release.wait();
         return CommandReply::text("done");
       }}};
  CommandExecutor executor(CommandBridge(CommandContext{}, table));
  auto storeBusy = executor.submit("read_config", Json::object());
  std::vector<std::future<CommandReply>> comfyBusy;
  for (int i = 0; i < 4; ++i) comfyBusy.push_back(executor.submit("get_comfy_queue", Json::object()));
  // Without this wait a blocker could still be queued at shutdown and be refused itself, and the
  // two commands below might find a free thread.
  started.wait();
  // Queued behind read_config on the store lane, while the fetch below is queued behind the four
  // ComfyUI blockers.
  auto write = executor.submit("write_config", Json::object());
  auto fetch = executor.submit("get_comfy_history", Json::object());
  // Returns although the five blockers are still held; if it waited for them, the test would stop
  // here, as release is counted down later.
  executor.shutdown();
  // An assertion and not an expectation, because get() on an unanswered future would block.
  ASSERT_EQ(fetch.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
  EXPECT_EQ(fetch.get(), CommandReply::error(CommandExecutor::kClosingError));
  // Neither run nor refused yet: the queued write keeps its place behind the blocked read_config.
  EXPECT_EQ(write.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  for (const char* name : {"write_config", "get_comfy_history"}) {
    EXPECT_EQ(executor.submit(name, Json::object()).get(), CommandReply::error(CommandExecutor::kClosingError)) << name;
  }
  release.count_down();
  EXPECT_EQ(storeBusy.get(), CommandReply::text("done"));
  for (auto& f : comfyBusy) EXPECT_EQ(f.get(), CommandReply::text("done"));
  EXPECT_EQ(write.get(), CommandReply::null());
  // Exactly one: the write queued before the shutdown ran, and the one submitted after it did not.
  EXPECT_EQ(wrote.load(), 1);
  EXPECT_EQ(fetched.load(), 0);
}

}  // namespace
}  // namespace varnook::core
