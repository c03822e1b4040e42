// The idle auto-recycle time against a simulated phone: what this client asks for, what the
// phone reports, another client's override and its survival across a reconnect.
#include <thread>

#include "core/system_info.h"
#include "service/phones/simulated_phone.h"
#include "vendor_test_support.h"
#include "volcano_fixture.h"

namespace volcano_test {
namespace {

using namespace std::chrono_literals;
using Snapshot = AutoRecycleStateSnapshot;

// Counts the phone's records of a set request, as in "command 11 1800 <client id>". The blank at
// the end of the prefix keeps a longer command number such as 110 from matching.
int setCommands(const std::vector<std::string>& inputs) {
  int n = 0;
  for (const auto& line : inputs) n += line.rfind("command 11 ", 0) == 0;
  return n;
}

using PadControlVeRecycle = VolcanoTest;

TEST_F(PadControlVeRecycle, ANonPositiveTimeIsRefusedAndChangesNothing) {
  auto s = session(pad(kPad2));
  // Zero and a negative value both leave the generation at 0, the number from before any accepted
  // change. The error count below names desiredSeconds=0, so the refusal of -5 doesn't add to it.
  for (int seconds : {0, -5}) {
    EXPECT_FALSE(s->setAutoRecycleTime(seconds));
    EXPECT_EQ(s->getAutoRecycleState().generation, 0u);
  }
  EXPECT_EQ(LogLines::instance().errorCount("Volcano auto-recycle set rejected desiredSeconds=0"), 1);
}

TEST_F(PadControlVeRecycle, ASetWithoutSessionStaysPendingUntilThePodJoins) {
  RecordingVeForm window;
  auto s = session(pad(kPad2), &window);
  EXPECT_TRUE(s->setAutoRecycleTime(600));
  EXPECT_EQ(s->getAutoRecycleState().state, Snapshot::kPending);
  EXPECT_EQ(s->autoRecycleSecondsForStart(), 600);
  // An observer installed after a change hears the current snapshot at once.
  std::vector<Snapshot> seen;
  // The observer may run on another thread once the session has started, so the list is written
  // and read under this lock.
  std::mutex lock;
  s->setAutoRecycleObserver([&](const Snapshot& snapshot) {
    std::lock_guard<std::mutex> hold(lock);
    seen.push_back(snapshot);
  });
  {
    std::lock_guard<std::mutex> hold(lock);
    // An assertion, since the next line indexes the list.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].desiredSeconds, 600);
  }
  EXPECT_FALSE(s->queryAutoRecycleTime());
  s->start2();
  // The wait covers the whole path: the start puts 600 into the hello, and the state leaves
  // pending for applied after the phone has answered.
  ASSERT_TRUE(runUntil([&] { return s->getAutoRecycleState().state == Snapshot::kApplied; }));
  const Snapshot applied = s->getAutoRecycleState();
  EXPECT_EQ(applied.effectiveSeconds, 600);
  EXPECT_EQ(applied.source, Snapshot::kSelf);
  EXPECT_EQ(phoneHellos(kPad2)[phoneHellos(kPad2).size() - 1]["idleSeconds"].asInt(), 600);
  EXPECT_EQ(service_->phone(kPad2)->autoRecycleSeconds(), 600);
  // The observer refers to the list and the lock, which are declared after the session and
  // destroyed before it, so it must be taken off first.
  s->setAutoRecycleObserver(nullptr);
  s->stop2();
}

TEST_F(PadControlVeRecycle, AnotherClientsOverrideIsKeptAcrossAReconnectAfterACut) {
  RecordingVeForm window;
  auto s = joined(window);
  // Waits until this client's own 1800 is applied; otherwise that set could still arrive after the
  // other client's 86400 and replace it.
  ASSERT_TRUE(runUntil([&] { return s->getAutoRecycleState().state == Snapshot::kApplied; }));
  Json::Value change;
  change["seconds"] = 86400;
  ASSERT_TRUE(postService("/_test/phone/" + std::string(kPad2) + "/recycle", change));
  ASSERT_TRUE(runUntil([&] { return s->getAutoRecycleState().state == Snapshot::kOverridden; }));
  Snapshot overridden = s->getAutoRecycleState();
  EXPECT_EQ(overridden.source, Snapshot::kExternal);
  EXPECT_EQ(overridden.effectiveSeconds, 86400);
  // A new start would ask for the override, not for this client's 1800.
  EXPECT_EQ(s->autoRecycleSecondsForStart(), 86400);

  // Taken before the cut, so that a set sent by the reconnect would show as a higher count at the
  // end.
  const int setsBefore = setCommands(phoneInputs(kPad2));
  Json::Value cut;
  cut["bytes"] = 0;
  ASSERT_TRUE(postService("/_test/phone/" + std::string(kPad2) + "/cut", cut));
  ASSERT_TRUE(runUntil([&] {
    return LogLines::instance().count(
               "Volcano auto-recycle reconnect preserves effectiveSeconds=86400 desiredSeconds=1800 source=external") == 1;
  }));
  EXPECT_TRUE(runUntil([&] { return LogLines::instance().count("Volcano auto-recycle query result code=0 effectiveSeconds=86400") >= 1; }));
  EXPECT_EQ(s->getAutoRecycleState().state, Snapshot::kOverridden);
  // The reconnect asks for the time but doesn't set it; a set would put 1800 over the other
  // client's 86400.
  EXPECT_EQ(setCommands(phoneInputs(kPad2)), setsBefore);
  s->stop2();
}

TEST_F(PadControlVeRecycle, AnswersThatAreNotCurrentAreIgnored) {
  auto s = session(pad(kPad2));
  ASSERT_TRUE(s->setAutoRecycleTime(900));
  const std::uint64_t generation = s->getAutoRecycleState().generation;
  // No query pending: a stale answer.
  s->onAutoRecycleQueryResult(0, 1200);
  EXPECT_EQ(LogLines::instance().count("Volcano auto-recycle stale query result ignored code=0 effectiveSeconds=1200"), 1);
  EXPECT_EQ(s->getAutoRecycleState().generation, generation);
  // Once the session has started, this client's own reports are known as its own.
  s->start2();
  ASSERT_TRUE(runUntil([&] { return s->isConnected(); }));
  s->stop2();
  // Built in the same form as the id this client sends, so the reports below are taken as its own.
  const std::string me = "pc_" + utils::getMachineGuid() + "_" + std::to_string(kUser);
  ASSERT_TRUE(s->setAutoRecycleTime(700));
  // The report is this client's own, but its 1200 is not the pending 700, so it is ignored and the
  // state stays pending. The later report carries 700 and a code other than 0, so it does decide
  // the outcome.
  s->onAutoRecycleChanged(me.c_str(), 0, 1200);
  EXPECT_EQ(LogLines::instance().count("Volcano auto-recycle non-current callback ignored source=self code=0 callbackSeconds=1200"), 1);
  EXPECT_EQ(s->getAutoRecycleState().state, Snapshot::kPending);
  // A failed report of this client's pending value fails the set.
  s->onAutoRecycleChanged(me.c_str(), 17, 700);
  EXPECT_EQ(s->getAutoRecycleState().state, Snapshot::kFailed);
}

}  // namespace
}  // namespace volcano_test
