// Shutdown: the workers must end within seconds whatever the server does.
#include "net/shutdown.h"

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <thread>

#include "net_test_support.h"
#include "tests/support/deadline.h"

namespace {

using namespace net_test;

class Shutdown : public ::testing::Test {
 protected:
  void SetUp() override {
    signIn();
    // The server takes a minute over every answer of this path.
    service::Switch slow;
    slow.delay = std::chrono::seconds(60);
    svc_->context().switches().set("/quenvar/api/_test/echo", slow);
  }
  void TearDown() override {
    svc_->context().switches().clearAll();
    net_shutdown::resetForTesting();
  }

  LocalService svc_;
  WorkerThreads threads_;
};

TEST_F(Shutdown, AbortsTransfersUnderWayAndDropsQueuedRequests) {
  HttpManager manager(optionsFor(*svc_));
  const std::string url = svc_->apiBaseUrl() + "/_test/echo";
  Outcome running;
  Outcome queued;
  // Both on the token lane: the second waits behind the first.
  manager.http_get(url, running.success(), running.failure(), true, running.transportError());
  manager.http_get(url, queued.success(), queued.failure(), true, queued.transportError());
  // The first is under way once the server holds it.
  const auto deadline = test_support::deadlineIn(std::chrono::seconds(10));
  while (svc_->context().switches().hits("/quenvar/api/_test/echo") == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(svc_->context().switches().hits("/quenvar/api/_test/echo"), 1u);
  net_shutdown::begin();

  ASSERT_TRUE(running.done.waitFor(1, std::chrono::seconds(5)));
  EXPECT_EQ(running.transportCode, CURLE_ABORTED_BY_CALLBACK);
  WorkerThreads::drain(5);
  EXPECT_EQ(queued.done.count(), 0);
}

TEST_F(Shutdown, AManagerMadeToOutlastItStillSends) {
  service::Switch brief;
  brief.delay = std::chrono::milliseconds(300);
  svc_->context().switches().set("/quenvar/api/_test/echo", brief);
  HttpManagerOptions options = optionsFor(*svc_);
  options.keepAtShutdown = true;
  HttpManager manager(options);
  net_shutdown::begin();
  Outcome outcome;
  manager.http_get(svc_->apiBaseUrl() + "/_test/echo", outcome.success(), outcome.failure(), true,
                   outcome.transportError());
  ASSERT_TRUE(outcome.done.waitFor(1, std::chrono::seconds(10)));
  EXPECT_TRUE(outcome.succeeded);
}

}  // namespace
