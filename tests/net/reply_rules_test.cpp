// Which callback runs for each reply, by request kind, against replies the service is switched
// to give.
#include <gtest/gtest.h>

#include "core/event_bus.h"
#include "core/global_data.h"
#include "net/reply_rules.h"
#include "net_test_support.h"

namespace {

using namespace net_test;

// The values index kKindNames and the expected arrays of expectAll, so all three must keep the
// same order. expectAll also loops from kPost to kGetSync, which have to stay the first and the
// last value.
enum Kind { kPost, kPut, kGet, kGetPublic, kPostPublic, kPostSync, kGetSync };
const char* kKindNames[] = {"post", "put", "get", "get_public", "post_public", "post_sync", "get_oss_sts"};

// Lies outside the reply codes used in these tests, so 0 and -1 stay free as expected failure
// codes; the public kinds do fail with 0 below.
constexpr int kSuccess = 1 << 20;  // expected outcome: the success callback

class ReplyRulesTest : public ::testing::Test {
 protected:
  void SetUp() override { signIn(); }

  void serve(const std::string& body, int status = 200) {
    service::Switch sw;
    sw.body = body;
    sw.status = status;
    // The key is the path without the origin and has to name the endpoint that send() calls. A
    // later serve() replaces the reply set by an earlier one.
    svc_->context().switches().set("/quenvar/api/_test/echo", sw);
  }

  // Sends one request of the kind and returns once a callback ran.
  void send(Kind kind, Outcome& outcome) {
    const std::string url = svc_->apiBaseUrl() + "/_test/echo";
    switch (kind) {
      case kPost: manager_.http_post(url, "{}", outcome.success(), outcome.failure()); break;
      case kPut: manager_.http_put(url, "{}", outcome.success(), outcome.failure()); break;
      case kGet: manager_.http_get(url, outcome.success(), outcome.failure()); break;
      case kGetPublic: manager_.http_get_public(url, outcome.success(), outcome.failure()); break;
      case kPostPublic: manager_.http_post_public(url, "{}", outcome.success(), outcome.failure()); break;
      case kPostSync: manager_.http_post_sync(url, "{}", outcome.success(), outcome.failure()); break;
      case kGetSync: manager_.http_get_oss_sts(url, "", outcome.success(), outcome.failure()); break;
    }
    // A fatal assertion leaves only this function. After a timeout the caller still runs its own
    // checks, on an outcome that no callback has filled.
    ASSERT_TRUE(outcome.done.waitFor(1)) << kKindNames[kind];
  }

  // Sends one request of each kind in turn against the same reply. A braced list with fewer than
  // seven entries would still compile, its missing places filled with 0, which then reads as
  // failure code 0. The message is compared for failing kinds alone, so an all-success row can
  // pass L"".
  void expectAll(const std::string& body, const int (&expected)[7], const std::wstring& message,
                 int status = 200) {
    serve(body, status);
    for (int k = kPost; k <= kGetSync; ++k) {
      Outcome outcome;
      send(static_cast<Kind>(k), outcome);
      std::lock_guard<std::mutex> guard(outcome.lock);
      if (expected[k] == kSuccess) {
        // The body is cut to 60 characters because one of the cases is 2 MiB long.
        EXPECT_TRUE(outcome.succeeded) << body.substr(0, 60) << " " << kKindNames[k];
      } else {
        EXPECT_FALSE(outcome.succeeded) << body.substr(0, 60) << " " << kKindNames[k];
        EXPECT_EQ(outcome.failureCode, expected[k]) << body.substr(0, 60) << " " << kKindNames[k];
        EXPECT_EQ(outcome.failureMessage, message) << body.substr(0, 60) << " " << kKindNames[k];
      }
    }
  }

  // Members are built in this order, and the manager's initialiser already needs the service.
  // Destruction runs the other way, so the service is still there while the workers finish their
  // requests.
  LocalService svc_;
  HttpManager manager_{optionsFor(*svc_)};
  // Last, so the workers have finished every task before the manager goes.
  WorkerThreads threads_;
};

TEST_F(ReplyRulesTest, CodesByMethodAndKind) {
  const int S = kSuccess;
  //                                      post  put   get   get_p post_p p_sync g_sync
  expectAll(R"({"code":200,"msg":"ok"})", {S, S, S, S, S, S, S}, L"");
  // Code 0 is a success except for the two public kinds, which report it as a failure carrying
  // code 0.
  expectAll(R"({"code":0,"msg":"","data":{}})", {S, S, S, 0, 0, S, S}, L"");
  // 1026 is a success for http_post and http_post_sync alone; the public post fails with it like
  // the other kinds.
  expectAll(R"({"code":1026})", {S, 1026, 1026, 1026, 1026, S, 1026}, L"");
  expectAll(R"({"code":500,"msg":"设备忙"})", {500, 500, 500, 500, 500, 500, 500}, L"设备忙");
  // A msg that is not a string gives an empty message instead of "7", and the code is still
  // reported.
  expectAll(R"({"code":501,"msg":7})", {501, 501, 501, 501, 501, 501, 501}, L"");
}

// For the public kinds 2017 goes to the failure callback with the server's text and leaves the
// expiry flag off. With http_get the same reply would call no callback and set the flag, which
// silences later requests.
TEST_F(ReplyRulesTest, PublicRequestsTreat2017AsAnyFailure) {
  serve(R"({"code":2017,"msg":"过期"})");
  for (Kind kind : {kGetPublic, kPostPublic}) {
    Outcome outcome;
    send(kind, outcome);
    EXPECT_EQ(outcome.failureCode, 2017);
    EXPECT_EQ(outcome.failureMessage, L"过期");
  }
  EXPECT_FALSE(GlobalData::instance().isTokenExpired());
}

// The envelope decides, not the HTTP status: code 200 under status 500 is a success for all kinds.
// Status 502 with an empty body fails with -1 because there is nothing to decode.
TEST_F(ReplyRulesTest, ErrorStatusWithAnEnvelopeIsDecodedLikeAnyReply) {
  const int S = kSuccess;
  expectAll(R"({"code":200})", {S, S, S, S, S, S, S}, L"", 500);
  expectAll("", {-1, -1, -1, -1, -1, -1, -1}, reply_text::kEmpty, 502);
}

// A code must be present and be an integer: the string "200" is not converted and 200.5 is not cut
// down to 200. The last two bodies test size and nesting depth; jsoncpp can throw on very deep
// nesting, and that too has to end as an ordinary -1.
TEST_F(ReplyRulesTest, BadRepliesAreClientFailures) {
  const int F[7] = {-1, -1, -1, -1, -1, -1, -1};
  const std::string cases[] = {
      "not json at all",
      "[1,2,3]",
      "\"just text\"",
      R"({"code":"200","msg":"ok"})",
      R"({"code":{"n":200}})",
      R"({"msg":"no code"})",
      R"({"code":200.5})",
      std::string(2 << 20, 'x'),
      std::string(5000, '['),
  };
  for (const auto& body : cases) expectAll(body, F, reply_text::kBadFormat);
}

// Nobody waits on 2017 replies: they call no callback, so the flag and the event are checked.
TEST_F(ReplyRulesTest, TokenExpiryIsAnnouncedOnceAndSilencesLaterReplies) {
  // Atomic so that no count is lost if both replies were to announce the expiry from their own
  // threads.
  std::atomic<int> events{0};
  std::wstring announced;
  Signal posted;
  int id = EventBus<std::wstring>::instance().subscribe("EVENT_TOKEN_EXPIRE", [&](std::wstring msg) {
    announced = msg;
    ++events;
    posted.notify();
  });
  serve(R"({"code":2017,"msg":"登录已过期"})");
  // Two replies on two pool threads at about the same moment.
  Outcome first, second;
  const std::string url = svc_->apiBaseUrl() + "/_test/echo";
  manager_.http_get(url, first.success(), first.failure());
  manager_.http_get(url, second.success(), second.failure());
  ASSERT_TRUE(posted.waitFor(1));
  // The signal fires at the first announcement, while the other reply may still be in work. The
  // two requests went to pool threads 2 and 3, so draining both makes sure a second event would be
  // counted before the check.
  WorkerThreads::drain(2);
  WorkerThreads::drain(3);
  EXPECT_EQ(events.load(), 1);
  EXPECT_EQ(announced, L"登录已过期");
  EXPECT_TRUE(GlobalData::instance().isTokenExpired());
  EXPECT_EQ(first.done.count() + second.done.count(), 0);

  // The service answers normally again, but the flag is still set, so neither the request nor the
  // download may call back.
  serve(R"({"code":200})");
  Outcome later;
  manager_.http_get(url, later.success(), later.failure());
  manager_.http_download(svc_->origin() + "/files/none", dataHome() / "none", {}, later.fileDone(),
                         later.failure());
  // A count of zero means something only once the work is over. These are the five pool threads
  // and the download's thread, so it does not matter which pool thread had the request.
  for (int thread : {2, 3, 4, 6, 7, 13}) WorkerThreads::drain(thread);
  EXPECT_EQ(later.done.count(), 0);
  // The bus outlives this test and the handler holds references to its locals.
  EventBus<std::wstring>::instance().unsubscribe("EVENT_TOKEN_EXPIRE", id);
}

TEST_F(ReplyRulesTest, TheServiceExpiresATokenWith2017) {
  Signal posted;
  int id = EventBus<std::wstring>::instance().subscribe("EVENT_TOKEN_EXPIRE",
                                                         [&](std::wstring) { posted.notify(); });
  // Here the service's own token state produces the 2017, not a canned reply as in the test above.
  svc_->context().state().expireToken(kToken);
  Outcome outcome;
  manager_.http_get(svc_->apiBaseUrl() + "/userEquipment/list", outcome.success(), outcome.failure());
  EXPECT_TRUE(posted.waitFor(1));
  EXPECT_EQ(outcome.done.count(), 0);
  EventBus<std::wstring>::instance().unsubscribe("EVENT_TOKEN_EXPIRE", id);
}

// These two calls are given no transport callback, so a cut connection has to arrive through
// failure(). Its code is positive, which tells it apart from the -1 of an undecodable reply.
TEST_F(ReplyRulesTest, FailedSynchronousRequestsStillReportFailure) {
  service::Switch cut;
  cut.cutConnection = true;
  svc_->context().switches().set("/quenvar/api/_test/echo", cut);
  for (Kind kind : {kPostSync, kGetSync}) {
    Outcome outcome;
    send(kind, outcome);
    EXPECT_FALSE(outcome.succeeded);
    EXPECT_GT(outcome.failureCode, 0) << kKindNames[kind];
    EXPECT_EQ(outcome.failureMessage, reply_text::kNetwork);
  }
}

TEST_F(ReplyRulesTest, TransportFailuresReachTheTransportCallback) {
  service::Switch cut;
  cut.cutConnection = true;
  svc_->context().switches().set("/quenvar/api/_test/echo", cut);
  Outcome get, pub;
  manager_.http_get(svc_->apiBaseUrl() + "/_test/echo", get.success(), get.failure(), false,
                    get.transportError());
  manager_.http_get_public(svc_->apiBaseUrl() + "/_test/echo", pub.success(), pub.failure(), false,
                           pub.transportError());
  ASSERT_TRUE(get.done.waitFor(1) && pub.done.waitFor(1));
  EXPECT_EQ(get.transportCode, 18);  // the body was cut short
  EXPECT_EQ(pub.transportCode, 18);
  // Still the initial value: with a transport callback given, the ordinary failure callback is not
  // used.
  EXPECT_EQ(get.failureCode, 0);
}

TEST_F(ReplyRulesTest, UntrustedCertificateIsATransportError) {
  service::ServiceOptions untrusted;
  untrusted.certFile = service::certDir() / "untrusted.pem";
  untrusted.keyFile = service::certDir() / "untrusted.key";
  LocalService stranger(untrusted);
  Outcome outcome;
  // The request goes through the manager that was set up for svc_, not for this second service.
  manager_.http_get(stranger->apiBaseUrl() + "/userEquipment/list", outcome.success(), outcome.failure(),
                    false, outcome.transportError());
  ASSERT_TRUE(outcome.done.waitFor(1));
  EXPECT_EQ(outcome.transportCode, 60);
  EXPECT_FALSE(outcome.succeeded);
  // The callback signals before its task has ended, so the thread that ran it is drained before
  // the manager's flag is read.
  WorkerThreads::drain(outcome.threadId);
  EXPECT_TRUE(manager_.isNetworkErrorActive());
}

// At this address an object with AccessKeyId and no code is accepted as it is. The refusal text
// differs too: the same method reports kBadFormat for garbage from the echo address, but
// kBadCredentials here.
TEST_F(ReplyRulesTest, StorageCredentialsMayComeBare) {
  const std::string url = svc_->apiBaseUrl() + "/oss/getsts";
  struct Case {
    std::string body;
    int expected;
  } cases[] = {
      {R"({"AccessKeyId":"k","AccessKeySecret":"s","SecurityToken":"t"})", kSuccess},
      {R"({"code":200,"data":{"AccessKeyId":"k"}})", kSuccess},
      {R"({"code":"200"})", -1},
      {"[1]", -1},
      {"garbage", -1},
  };
  for (const auto& c : cases) {
    service::Switch sw;
    sw.body = c.body;
    svc_->context().switches().set("/quenvar/api/oss/getsts", sw);
    Outcome outcome;
    manager_.http_get_oss_sts(url, "", outcome.success(), outcome.failure());
    // No wait is needed, since the call returns only after its callback has run.
    ASSERT_EQ(outcome.done.count(), 1) << c.body;
    if (c.expected == kSuccess) {
      EXPECT_TRUE(outcome.succeeded) << c.body;
    } else {
      EXPECT_EQ(outcome.failureCode, -1) << c.body;
      EXPECT_EQ(outcome.failureMessage, reply_text::kBadCredentials) << c.body;
    }
  }
  // Without the switch the service gives its own answer, which has the credentials under data.
  svc_->context().switches().clearAll();
  Outcome real;
  manager_.http_get_oss_sts(url, "", real.success(), real.failure());
  EXPECT_EQ(real.reply["data"]["AccessKeyId"].asString(), "local-test-key");
}

TEST_F(ReplyRulesTest, ThrowingCallbacksDoNotEndTheWorker) {
  serve(R"({"code":200,"data":"text"})");
  Outcome before;
  manager_.http_get(svc_->apiBaseUrl() + "/_test/echo", before.success(), before.failure());
  ASSERT_TRUE(before.done.waitFor(1));
  // The throwing callback records no thread, so its place is worked out from the rotation. If the
  // first request ran on 2, the throw happens on 3, and after[4] must be on 3 again.
  const int throwingThread = poolThreadAfter(before.threadId, 1);
  manager_.http_get(svc_->apiBaseUrl() + "/_test/echo",
                    [](const Json::Value& reply) { (void)reply["data"]["member"]; }, {});
  // The fifth request after it comes back to the same pool thread.
  Outcome after[5];
  for (auto& outcome : after) {
    manager_.http_get(svc_->apiBaseUrl() + "/_test/echo", outcome.success(), outcome.failure());
  }
  for (auto& outcome : after) EXPECT_TRUE(outcome.done.waitFor(1));
  EXPECT_EQ(after[4].threadId, throwingThread);
}

// Telemetry replies are handed over whole as a success, even with code 2017, and do not touch the
// expiry flag.
TEST_F(ReplyRulesTest, TelemetryPostsIgnoreTheEnvelope) {
  serve(R"({"code":2017,"msg":"whatever"})");
  Outcome async, sync;
  // The length is given because the second byte is zero and would otherwise end the string.
  manager_.http_post_protobuf(svc_->apiBaseUrl() + "/_test/echo", std::string("\x0a\x00", 2),
                              async.success(), async.failure(), "kavo-page-log");
  manager_.http_post_sync_protobuf(svc_->apiBaseUrl() + "/_test/echo", "x", sync.success(),
                                   sync.failure(), "kavo-page-log");
  ASSERT_TRUE(async.done.waitFor(1) && sync.done.waitFor(1));
  EXPECT_TRUE(async.succeeded);
  EXPECT_EQ(async.reply["code"].asInt(), 2017);
  EXPECT_FALSE(GlobalData::instance().isTokenExpired());

  service::Switch cut;
  cut.cutConnection = true;
  svc_->context().switches().set("/quenvar/api/_test/echo", cut);
  Outcome failed;
  manager_.http_post_protobuf(svc_->apiBaseUrl() + "/_test/echo", "x", failed.success(), failed.failure(),
                              "kavo-page-log");
  ASSERT_TRUE(failed.done.waitFor(1));
  // A lost telemetry post has its own text, not kNetwork, and does not raise the network error
  // flag as a failed http_get does.
  EXPECT_EQ(failed.failureMessage, reply_text::kTransport);
  EXPECT_FALSE(manager_.isNetworkErrorActive());
}

}  // namespace
