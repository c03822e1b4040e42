// The windowless parts of group sync and the fast poll: the Volcano run's notice by its flags
// and counts, the sync limit's reading, and the fast poll's reading of malformed and stale
// device-list replies.
#include <gtest/gtest.h>
#include <json/json.h>

#include "core/json_utils.h"
#include "session/cloud_operation_poll.h"
#include "session/sync_selection.h"
#include "session/volcano_sync_run.h"

namespace {

// Names run from P0 to P(n-1), so a test can rebuild a pod's name from its index alone; n = 0
// gives an empty list.
std::vector<std::string> podsOf(int n) {
  std::vector<std::string> pods;
  for (int i = 0; i < n; ++i) pods.push_back("P" + std::to_string(i));
  return pods;
}

// One run of ten pods is walked through its notices by setting its public flags directly. Each
// flag stays set for the steps after it, so the order of the blocks matters, and notice() has to
// be called again after every change because n is a copy.
TEST(VolcanoEventSyncRun, TheNoticeFollowsFlagsAndCounts) {
  VolcanoSyncRun run;
  run.begin(podsOf(10), 1);
  // Starts true so that the false expected after the loop proves markJoined() wrote it.
  bool noneLeft = true;
  // P0 to P6 join and three of the ten stay pending: the source of both 7/10 and the 3 devices
  // named in the warning.
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(run.markJoined("P" + std::to_string(i), noneLeft));
  EXPECT_FALSE(noneLeft);
  EXPECT_FALSE(run.markJoined("P0", noneLeft));     // already joined
  EXPECT_FALSE(run.markJoined("OTHER", noneLeft));  // not a target

  VolcanoSyncNotice n = run.notice();
  EXPECT_EQ(n.kind, VolcanoSyncNotice::kCompact);
  EXPECT_EQ(n.count, L"7/10");
  EXPECT_EQ(n.progressWidth, 254);
  EXPECT_EQ(n.height, 68);
  EXPECT_TRUE(n.detail.empty());
  EXPECT_TRUE(n.primaryText.empty());

  // The counts have not moved; this flag alone turns the compact notice into the warning, and 10 -
  // 7 = 3 goes into its text.
  run.noticeExpanded = true;
  n = run.notice();
  EXPECT_EQ(n.kind, VolcanoSyncNotice::kWarning);
  EXPECT_EQ(n.height, 140);
  EXPECT_EQ(n.detail, L"还有 3 台设备未同步，操作可能无法全部生效。");
  EXPECT_EQ(n.primaryText, L"知道了");
  EXPECT_EQ(n.haloBackground, L"warning_bg");
  EXPECT_EQ(n.dotBackground, L"warning_orange");
  EXPECT_FALSE(n.secondaryVisible);

  // Acknowledging hides the notice although three pods are still pending.
  run.riskAcknowledged = true;
  EXPECT_EQ(run.notice().kind, VolcanoSyncNotice::kHidden);
  run.podFailure = true;  // a failure shows even after the warning was acknowledged
  n = run.notice();
  EXPECT_EQ(n.kind, VolcanoSyncNotice::kPodFailure);
  EXPECT_EQ(n.countColor, L"popup_purple");
  EXPECT_EQ(n.trackBackground, L"#FFFFF0F0");
  EXPECT_EQ(n.primaryText, L"继续同步");
  EXPECT_TRUE(n.secondaryVisible);
  // podFailure stays true here, so it is the acceptance that hides the failure notice.
  run.failureAccepted = true;
  EXPECT_EQ(run.notice().kind, VolcanoSyncNotice::kHidden);
}

TEST(VolcanoEventSyncRun, JoinsAndDropOutsTellWhenThePendingSetEmptiesOrFills) {
  VolcanoSyncRun run;
  const std::int64_t first = run.begin(podsOf(2), 1);
  // Starts false, so the true after P1 can only come from markJoined(): P0 leaves one pod pending,
  // P1 leaves none.
  bool noneLeft = false;
  ASSERT_TRUE(run.markJoined("P0", noneLeft));
  EXPECT_FALSE(noneLeft);
  ASSERT_TRUE(run.markJoined("P1", noneLeft));
  EXPECT_TRUE(noneLeft);
  // Until its master joins the run is still starting, and says so with every pod joined.
  EXPECT_EQ(run.notice().kind, VolcanoSyncNotice::kCompact);
  EXPECT_EQ(run.notice().count, L"2/2");
  run.starting = false;
  EXPECT_EQ(run.notice().kind, VolcanoSyncNotice::kHidden);
  // Tells whether the pending set was empty before this pod went back into it. Both pods had
  // joined, so P1 is the one that refills it; a second leave of P1 changes nothing and returns
  // false.
  bool wasEmpty = false;
  ASSERT_TRUE(run.markLeft("P1", wasEmpty));
  EXPECT_TRUE(wasEmpty);
  EXPECT_FALSE(run.markLeft("P1", wasEmpty));
  // The claim has one holder at a time: a second caller is refused until clearStatusRefresh()
  // gives it up.
  EXPECT_TRUE(run.claimStatusRefresh());
  EXPECT_FALSE(run.claimStatusRefresh());
  run.clearStatusRefresh();
  EXPECT_TRUE(run.claimStatusRefresh());
  run.reset();
  // A generation number kept from begin() no longer matches after a reset, which lets its holder
  // tell that the run is over.
  EXPECT_GT(run.generation(), first);
  EXPECT_FALSE(run.isTarget("P0"));
  EXPECT_EQ(run.targetCount, 0);
}

TEST(GroupSyncLimit, ReadsAsASignedNumberAndAnythingElseAsZero) {
  // The largest 64-bit value is read exactly, while the twenty-digit number overflows and gives 0
  // instead of being clamped to that maximum. A negative number keeps its sign.
  const std::pair<const char*, std::int64_t> cases[] = {
      {"", 0}, {"abc", 0}, {"2", 2}, {"-1", -1}, {"9223372036854775807", INT64_MAX}, {"99999999999999999999", 0}};
  for (const auto& [text, value] : cases) EXPECT_EQ(parseSyncLimit(text), value) << text;
}

TEST(CloudOperationFastPollReply, MalformedOrStaleRepliesCountNothing) {
  // A device has to agree with its target in id, supplier type and pad code. The last three bodies
  // each name device 206 but break this: a quoted id with no status, type 4 instead of 2, and
  // another pad code.
  const std::vector<CloudOperationTarget> snapshot = {{206, "2", "VE0000206"}, {211, "4", "VF0000211"}};
  const char* bodies[] = {
      "", "[]", R"({"data":"x"})", R"({"data":[{"userPads":"x"}]})", R"({"data":[{"userPads":[1,"a",null]}]})",
      R"({"data":[{"userPads":[{"equipmentId":"206","supplierType":"2","padCode":"VE0000206"}]}]})",
      R"({"data":[{"userPads":[{"equipmentId":206,"supplierType":"4","padCode":"VE0000206","status":1,"cvmStatus":100}]}]})",
      R"({"data":[{"userPads":[{"equipmentId":206,"supplierType":"2","padCode":"VE0000999","status":1,"cvmStatus":100}]}]})",
  };
  for (const char* body : bodies) {
    Json::Value reply;
    // The result is not checked, since parseReply() must cope with whatever reply holds after text
    // such as the empty string.
    parseJsonString(body, reply);
    const FastPollReply parsed = CloudOperationPoll::parseReply(reply, snapshot);
    EXPECT_TRUE(parsed.found.empty() && parsed.unavailable.empty() && parsed.ready.empty()) << body;
  }
}

// Both targets are found, though they sit in separate data groups; cvmStatus 103 puts 206 among
// the unavailable and 101 puts 211 among the ready. Device 999 is running too, but is not in the
// snapshot and so appears in no list.
TEST(CloudOperationFastPollReply, SortsFoundDevicesIntoDownAndRunning) {
  const std::vector<CloudOperationTarget> snapshot = {{206, "2", "VE0000206"}, {211, "4", "VF0000211"}};
  Json::Value reply;
  ASSERT_TRUE(parseJsonString(
      R"({"data":[{"userPads":[{"equipmentId":206,"supplierType":"2","padCode":"VE0000206","status":1,"cvmStatus":103}]},
                 {"userPads":[{"equipmentId":211,"supplierType":"4","padCode":"VF0000211","status":1,"cvmStatus":101},
                              {"equipmentId":999,"supplierType":"4","padCode":"X","status":1,"cvmStatus":101}]}]})",
      reply));
  const FastPollReply parsed = CloudOperationPoll::parseReply(reply, snapshot);
  EXPECT_EQ(parsed.found, (std::vector<int>{206, 211}));
  EXPECT_EQ(parsed.unavailable, std::vector<int>{206});
  EXPECT_EQ(parsed.ready, std::vector<int>{211});
}

}  // namespace
