// Header sets and the worker thread of each endpoint, against the local service.
#include <gtest/gtest.h>

#include "core/app_environment.h"
#include "net/request_headers.h"
#include "net/worker_threads.h"
#include "net_test_support.h"
#include "platform/base/thread_registry.h"

namespace {

using namespace net_test;

// Lines are compared as exact text, so the space after "pcVersion:" matters: the authorised set
// has none, the other sets have one. The length 17 and the app id are passed for every set, but
// show up only in the public and the protobuf one.
TEST(HeaderSets, LinesAndOrder) {
  HeaderValues v{10001, "tok", 100000000u, "pc", "store"};
  const std::string json = "Content-Type: application/json; charset=utf-8";
  struct Case {
    HeaderSet set;
    std::vector<std::string> lines;
  } cases[] = {
      {HeaderSet::kAuthorised,
       {json, "userId:10001", "token:tok", "pcVersion:100000000", "clientType:pc", "channel:store",
        "supplierType:0", "terminalType:win"}},
      {HeaderSet::kBasic, {json, "clientType:pc", "channel:store", "pcVersion: 100000000"}},
      {HeaderSet::kPublic,
       {json, "Content-Length: 17", "clientType:pc", "channel:store", "pcVersion: 100000000"}},
      {HeaderSet::kProtobuf,
       {"Content-Type: application/x-protobuf; charset=utf-8", "appId: kavo-page-log", "clientType:pc",
        "channel:store", "pcVersion: 100000000"}},
      {HeaderSet::kDownload,
       {"Content-Type: application/octet-stream", "clientType:pc", "channel:store", "pcVersion: 100000000"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(headerLines(c.set, v, 17, "kavo-page-log"), c.lines) << static_cast<int>(c.set);
  }
}

// The authorised set carries both altered values, the token and the channel. If the line break in
// the token survived, "X-Injected: 1" would be sent as a header of its own.
TEST(HeaderSets, ValuesCannotStartLinesOfTheirOwn) {
  HeaderValues v{1, "tok\r\nX-Injected: 1", 1u, "pc", "a\nb"};
  for (const auto& line : headerLines(HeaderSet::kAuthorised, v)) {
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
  }
}

class Routing : public ::testing::Test {
 protected:
  void SetUp() override { signIn(); }
  LocalService svc_;
  HttpManager manager_{optionsFor(*svc_)};
  // Last, so the workers have finished every task before the manager goes.
  WorkerThreads threads_;
};

TEST_F(Routing, AuthorisedAndBasicHeadersReachTheService) {
  Outcome authorised, basic, pub;
  const std::string echo = svc_->apiBaseUrl() + "/_test/echo";
  manager_.http_get(echo, authorised.success(), authorised.failure());
  manager_.http_get_public(echo, basic.success(), basic.failure());
  manager_.http_post_public(echo, "{\"a\":1}\n", pub.success(), pub.failure());
  ASSERT_TRUE(authorised.done.waitFor(1) && basic.done.waitFor(1) && pub.done.waitFor(1));

  // The echo reply lists each header's values as an array, so a header sent twice would show up as
  // two entries.
  const Json::Value& a = authorised.reply["data"]["headers"];
  EXPECT_EQ(a["userId"][0].asString(), "10001");
  EXPECT_EQ(a["token"][0].asString(), kToken);
  EXPECT_EQ(a["pcVersion"][0].asString(), "100000000");
  EXPECT_EQ(a["supplierType"][0].asString(), "0");
  EXPECT_EQ(a["terminalType"][0].asString(), "win");
  EXPECT_EQ(a["channel"][0].asString(), AppEnvironment::instance().channel());

  const Json::Value& b = basic.reply["data"]["headers"];
  EXPECT_FALSE(b.isMember("token"));
  EXPECT_FALSE(b.isMember("userId"));
  EXPECT_EQ(b["clientType"][0].asString(), "pc");
  // libcurl sends no User-Agent unless one is set.
  EXPECT_FALSE(b.isMember("User-Agent"));

  const Json::Value& p = pub.reply["data"]["headers"];
  // The public set writes its own Content-Length line, which must not appear beside a second one
  // from libcurl. The value is 8: seven characters of JSON and the line feed, which has to reach
  // the service unchanged.
  EXPECT_EQ(p["Content-Length"].size(), 1u);
  EXPECT_EQ(p["Content-Length"][0].asString(), "8");
  EXPECT_EQ(pub.reply["data"]["body"].asString(), "{\"a\":1}\n");
}

// One request and the thread its callback must run on; tokenLane is passed on as the last argument
// of the call.
struct Route {
  std::string path;
  bool post;
  bool tokenLane;
  int thread;
};

// Address and lane decide together. getEquipmentOperateInfo runs on 5 with the token lane and on 8
// without it, while /userEquipment/list stays on 10 either way and getSingleToken goes to 12
// although the lane is asked for.
TEST_F(Routing, EachEndpointRunsOnItsThread) {
  const std::string base = svc_->apiBaseUrl();
  const Route routes[] = {
      {"/userEquipment/list?queryAuthorizedEquipments=true&supplierType=0", false, false, 10},
      {"/userEquipment/list", false, true, 10},
      {"/time", false, false, 10},
      {"/pcPadManage/getSingleToken", true, true, 12},
      {"/userEquipment/getEquipmentOperateInfo?equipmentId=101", false, true, 5},
      {"/user/login", true, false, 9},
      {"/userEquipment/getEquipmentOperateInfo?equipmentId=101", false, false, 8},
      {"/userEquipment/getEquipmentPermissionsStatus?equipmentId=101", false, false, 11},
  };
  for (const auto& r : routes) {
    Outcome outcome;
    if (r.post) {
      manager_.http_post(base + r.path, "{}", outcome.success(), outcome.failure(), r.tokenLane);
    } else {
      manager_.http_get(base + r.path, outcome.success(), outcome.failure(), r.tokenLane);
    }
    ASSERT_TRUE(outcome.done.waitFor(1)) << r.path;
    EXPECT_EQ(outcome.threadId, r.thread) << r.path << " lane=" << r.tokenLane;
  }
}

// Each request is awaited before the next, and its thread is compared with the place counted from
// the first. With five pool threads, i = 5 is back on the first one. The telemetry post at i = 6
// uses up a turn, so the request at i = 7 is one thread further on.
TEST_F(Routing, GeneralPoolRotatesAndTelemetryTakesItsTurn) {
  const std::string base = svc_->apiBaseUrl();
  // "/time" with a query and the QR-login addresses are ordinary pool requests.
  const std::string paths[] = {"/time?t=1", "/common/userLogin/status/abc", "/cvmStatusConfig/list",
                               "/_test/echo", "/_test/echo", "/_test/echo", "protobuf", "/_test/echo"};
  int first = -1;
  for (std::size_t i = 0; i < std::size(paths); ++i) {
    Outcome outcome;
    // A marker in the list, not a path.
    if (paths[i] == "protobuf") {
      manager_.http_post_protobuf(base + "/_test/echo", "\x08\x01", outcome.success(), outcome.failure(),
                                  "kavo-page-log");
    } else {
      manager_.http_get(base + paths[i], outcome.success(), outcome.failure());
    }
    ASSERT_TRUE(outcome.done.waitFor(1)) << paths[i];
    if (i == 0) first = outcome.threadId;
    EXPECT_EQ(outcome.threadId, poolThreadAfter(first, static_cast<int>(i))) << i << " " << paths[i];
  }
}

TEST_F(Routing, RequestsAfterTheWorkersStoppedAreDropped) {
  threads_.stop();
  Outcome outcome;
  manager_.http_get(svc_->apiBaseUrl() + "/time", outcome.success(), outcome.failure());
  manager_.http_download(svc_->origin() + "/files/x", dataHome() / "x", {}, outcome.fileDone(),
                         outcome.failure());
  // The wait is meant to run out: neither the request nor the download may call back once the
  // workers have stopped.
  EXPECT_FALSE(outcome.done.waitFor(1, std::chrono::milliseconds(200)));
}

TEST_F(Routing, QueuedTasksDoNotOutliveTheManager) {
  Outcome outcome;
  Signal release;
  // Hold the pool thread busy so the request is still queued when the manager goes.
  nbase::PostTask(2, [&release] { release.waitFor(1); });
  {
    HttpManager shortLived(optionsFor(*svc_));
    shortLived.http_get(svc_->apiBaseUrl() + "/_test/echo", outcome.success(), outcome.failure());
  }
  // Must come after the block above has destroyed the manager; released earlier, the request could
  // run while the manager still exists. The drain then lets the queued task have its turn, and it
  // must do nothing.
  release.notify();
  WorkerThreads::drain(2);
  EXPECT_EQ(outcome.done.count(), 0);
}

}  // namespace
