// The network notice and its recovery, with the UI thread's clock under the test's control.
#include <gtest/gtest.h>

#include "core/event_bus.h"
#include "net_test_support.h"
#include "platform/base/clock.h"

namespace {

using namespace net_test;
using std::chrono::milliseconds;

// Puts the manual clock in place for its own lifetime; the destructor removes it again so that
// later tests do not run on a clock that is gone.
struct InstalledClock {
  explicit InstalledClock(nbase::ManualClock& clock) { nbase::SetClockForTesting(&clock); }
  ~InstalledClock() { nbase::SetClockForTesting(nullptr); }
};

// Fixture that counts both network events while the test moves time by hand. Failures come from
// the echo route, whose connection is cut, and good replies from the time route, which is left
// alone.
class NetworkError : public ::testing::Test {
 protected:
  void SetUp() override {
    signIn();
    // The buses are shared by the process and the handlers capture this fixture, so TearDown has
    // to unsubscribe both ids.
    errorId_ = EventBus<std::wstring>::instance().subscribe("EVENT_NETWORK_ERROR", [this](std::wstring text) {
      EXPECT_EQ(text, L"网络好像出问题了，请重试");
      errors_.notify();
    });
    recoveredId_ = EventBus<>::instance().subscribe("EVENT_NETWORK_RECOVERED", [this] { recovered_.notify(); });
    service::Switch cut;
    cut.cutConnection = true;
    svc_->context().switches().set("/quenvar/api/_test/echo", cut);
  }
  void TearDown() override {
    EventBus<std::wstring>::instance().unsubscribe("EVENT_NETWORK_ERROR", errorId_);
    EventBus<>::instance().unsubscribe("EVENT_NETWORK_RECOVERED", recoveredId_);
  }

  // A transfer that fails (the service cuts the reply), recorded before this returns.
  void failAt(const std::string& origin) {
    Outcome outcome;
    manager_.http_get(origin + "/quenvar/api/_test/echo", {}, {}, false, outcome.transportError());
    ASSERT_TRUE(outcome.done.waitFor(1));
    // The callback may run before its task has ended. A marker queued on the same thread runs only
    // after that task, and by then the failure is recorded.
    WorkerThreads::drain(outcome.threadId);
  }
  // A good reply; its recovery check, if any, is scheduled before the callback runs.
  void goodFrom(const std::string& origin) {
    Outcome outcome;
    manager_.http_get_public(origin + "/quenvar/api/time", outcome.success(), outcome.failure());
    ASSERT_TRUE(outcome.done.waitFor(1));
    ASSERT_TRUE(outcome.succeeded);
  }
  // Moves the clock and then lets the UI thread work off what is queued, so a test can check that
  // an event did not happen.
  void advance(int ms) {
    clock_.Advance(milliseconds(ms));
    WorkerThreads::drain(0);
  }
  // Waits in real time, up to two seconds, because the recovery event is raised on another thread
  // after the clock has moved.
  bool recoveredWithin() { return recovered_.waitFor(1, milliseconds(2000)); }

  nbase::ManualClock clock_;
  // Declared after the clock, so it is removed before the clock is destroyed, and before the
  // manager and the threads, so they run on manual time from the start.
  InstalledClock installed_{clock_};
  LocalService svc_;
  HttpManager manager_{optionsFor(*svc_)};
  // Last, so the workers have finished every task before the manager goes.
  WorkerThreads threads_;
  Signal errors_, recovered_;
  int errorId_ = 0, recoveredId_ = 0;
};

TEST_F(NetworkError, RepeatedFailuresAnnounceOnce) {
  for (int i = 0; i < 3; ++i) failAt(svc_->origin());
  EXPECT_EQ(errors_.count(), 1);
  // The generation counts each failure, while the event is raised only for the first one, when no
  // notice was active yet.
  EXPECT_EQ(manager_.networkErrorGeneration(), 3u);
  EXPECT_TRUE(manager_.isNetworkErrorActive());
}

TEST_F(NetworkError, RecoveryAfterEightHundredQuietMilliseconds) {
  failAt(svc_->origin());
  goodFrom(svc_->origin());
  goodFrom(svc_->origin());  // a check is already pending: nothing more
  // One millisecond short of the limit: 799 must do nothing and 799 + 1 = 800 must recover. The
  // later 2000 ms show that the second good reply did not schedule an event of its own.
  advance(799);
  EXPECT_EQ(recovered_.count(), 0);
  EXPECT_TRUE(manager_.isNetworkErrorActive());
  clock_.Advance(milliseconds(1));
  EXPECT_TRUE(recoveredWithin());
  EXPECT_FALSE(manager_.isNetworkErrorActive());
  advance(2000);
  EXPECT_EQ(recovered_.count(), 1);
}

// In clock time: failure at 0, good reply at 100, failure at 400. At 900 the check for the good
// reply falls due (100 + 800), but the newer failure keeps the notice up. A good reply at 900 then
// recovers at 1700.
TEST_F(NetworkError, AFailureDuringTheQuietSpellKeepsTheNotice) {
  failAt(svc_->origin());
  advance(100);
  goodFrom(svc_->origin());
  advance(300);
  failAt(svc_->origin());
  advance(500);
  EXPECT_EQ(recovered_.count(), 0);
  EXPECT_TRUE(manager_.isNetworkErrorActive());
  EXPECT_EQ(errors_.count(), 1);

  goodFrom(svc_->origin());
  clock_.Advance(milliseconds(800));
  EXPECT_TRUE(recoveredWithin());
}

TEST_F(NetworkError, OnlyTheLastFailedServerCanRecover) {
  // A second service has a port of its own and so another origin. The notice follows the latest
  // failure, so a good reply from the first server no longer counts.
  LocalService other;
  other->context().switches().set("/quenvar/api/_test/echo", svc_->context().switches().find("/quenvar/api/_test/echo").value());
  failAt(svc_->origin());
  failAt(other->origin());
  goodFrom(svc_->origin());
  advance(1000);
  EXPECT_EQ(recovered_.count(), 0);
  goodFrom(other->origin());
  clock_.Advance(milliseconds(800));
  EXPECT_TRUE(recoveredWithin());
}

TEST_F(NetworkError, OriginsIgnoreLetterCase) {
  const std::string lower = "https://localhost:" + std::to_string(svc_->port());
  // The failure is recorded under upper-case scheme and host, and the good reply comes from the
  // lower-case form of the same address and port.
  failAt("HTTPS://LOCALHOST:" + std::to_string(svc_->port()));
  goodFrom(lower);
  clock_.Advance(milliseconds(800));
  EXPECT_TRUE(recoveredWithin());
}

TEST_F(NetworkError, AnAddressWithoutSchemeIsClearedOnlyByDismissal) {
  Outcome outcome;
  manager_.http_get("127.0.0.1:1/x", {}, {}, false, outcome.transportError());
  ASSERT_TRUE(outcome.done.waitFor(1));
  WorkerThreads::drain(outcome.threadId);
  EXPECT_TRUE(manager_.isNetworkErrorActive());
  goodFrom(svc_->origin());
  // Longer than the 800 ms quiet spell, so a recovery would have shown by now. Without a scheme
  // the failed address has no origin that a good reply could match.
  advance(1000);
  EXPECT_TRUE(manager_.isNetworkErrorActive());
  manager_.dismissNetworkError();
  EXPECT_FALSE(manager_.isNetworkErrorActive());
}

TEST_F(NetworkError, AfterDismissalTheNextFailureAnnouncesAgain) {
  failAt(svc_->origin());
  manager_.dismissNetworkError();
  // One step for the failure and one for the dismissal.
  EXPECT_EQ(manager_.networkErrorGeneration(), 2u);
  goodFrom(svc_->origin());
  advance(1000);
  // With the notice already dismissed, a good reply has nothing to recover from and raises no
  // event. The next failure counts as a first one again, which makes two announcements.
  EXPECT_EQ(recovered_.count(), 0);
  EXPECT_FALSE(manager_.isNetworkErrorActive());
  failAt(svc_->origin());
  EXPECT_EQ(errors_.count(), 2);
}

}  // namespace
