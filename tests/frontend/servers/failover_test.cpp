/*
 * Checks the rules for moving a job to another server, without any network or real clock.
 * troubleOfSubmitError sorts the text of a failed submission into a JobTrouble, and retryElsewhere
 * weighs that trouble against the resubmissions already made. jobLooksLost judges silence or
 * absence from instants passed in as arguments, so the edge of the grace can be hit exactly.
 * ResultLedger settles which result counts when two servers finish the same item.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "frontend/servers/failover.h"

namespace varnook::frontend {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Instant = std::chrono::steady_clock::time_point;

TEST(Failover, onlyTheServersFaultIsRetriedAndOnlyOnce) {
  struct Case {
    JobTrouble trouble;
    int resubmissions;
    bool retry;
  };
  const Case cases[] = {
      {JobTrouble::ServerUnreachable, 0, true}, {JobTrouble::LostOnServer, 0, true},
      {JobTrouble::ServerUnreachable, 1, false}, {JobTrouble::LostOnServer, 1, false},
      {JobTrouble::Refused, 0, false},          {JobTrouble::FailedOnServer, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(retryElsewhere(c.trouble, c.resubmissions), c.retry)
        << static_cast<int>(c.trouble) << " after " << c.resubmissions;
  }
}

TEST(Failover, aSubmitErrorIsTheServersOnlyWhenItCouldNotBeReached) {
  EXPECT_EQ(troubleOfSubmitError("Workflow JSONの送信に失敗しました。: Couldn't connect to server"),
            JobTrouble::ServerUnreachable);
  // An HTTP status, even an error, proves that the server was reached, so the trouble lies in the
  // request.
  EXPECT_EQ(troubleOfSubmitError("Workflow JSONの送信に失敗しました。: HTTP 400: {\"node_errors\": {}}"),
            JobTrouble::Refused);
  EXPECT_EQ(troubleOfSubmitError("ComfyUIがWorkflowを受け付けませんでした。node_errors: {}"), JobTrouble::Refused);
}

TEST(Failover, aJobIsLostAfterTheGraceOfSilenceOrAbsenceFromTheQueue) {
  const Instant submitted{seconds(100)};
  const milliseconds grace(30000);
  ServerHealth up;
  up.state = ServerHealth::State::Up;
  up.checkedAt = submitted + seconds(31);
  up.queuedPromptIds = {"other", "mine"};
  // Silent: counted from the first failed request.
  EXPECT_FALSE(jobLooksLost(up, "mine", submitted, submitted + seconds(5), submitted + seconds(34), grace));
  // Silence began at 5 s: at 34 s it has lasted 29 s and is tolerated, at 35 s it reaches the full
  // 30 s, which already counts as lost.
  EXPECT_TRUE(jobLooksLost(up, "mine", submitted, submitted + seconds(5), submitted + seconds(35), grace));
  // Answering: lost only when a late enough /queue reading does not list it.
  EXPECT_FALSE(jobLooksLost(up, "mine", submitted, std::nullopt, submitted + seconds(60), grace));
  EXPECT_TRUE(jobLooksLost(up, "gone", submitted, std::nullopt, submitted + seconds(60), grace));
  // A reading taken 10 s after submission is inside the 30 s grace and proves nothing, while the
  // one at 31 s does.
  ServerHealth early = up;
  early.checkedAt = submitted + seconds(10);
  EXPECT_FALSE(jobLooksLost(early, "gone", submitted, std::nullopt, submitted + seconds(60), grace));
  // The queue list of a Down server is no evidence, however late its reading.
  ServerHealth down = up;
  down.state = ServerHealth::State::Down;
  EXPECT_FALSE(jobLooksLost(down, "gone", submitted, std::nullopt, submitted + seconds(60), grace));
}

TEST(Failover, theLedgerTakesEachItemsFirstResultOnly) {
  ResultLedger ledger;
  EXPECT_TRUE(ledger.claim(3, "http://b.lan", "p-b"));
  // The first server finishing the same item later is not taken again.
  EXPECT_FALSE(ledger.claim(3, "http://a.lan", "p-a"));
  EXPECT_TRUE(ledger.claim(4, "http://a.lan", "p-a2"));
  ASSERT_NE(ledger.winner(3), nullptr);
  EXPECT_EQ(ledger.winner(3)->serverUrl, "http://b.lan");
  EXPECT_EQ(ledger.winner(5), nullptr);
}

}  // namespace
}  // namespace varnook::frontend
