// The transport against the local service over HTTPS.
#include "net/curl_request.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "core/json_utils.h"
#include "net_test_support.h"
#include "platform/curl/curl_library.h"
#include "tests/support/deadline.h"

namespace {

using net_test::LocalService;

// Unwraps the data member of the echo route's JSON reply. A reply that does not parse is recorded
// along with its raw text, but the test goes on with whatever value came out.
Json::Value echoed(const std::string& response) {
  Json::Value reply;
  EXPECT_TRUE(parseJsonString(response, reply)) << response;
  return reply["data"];
}

TEST(CurlRequest, PostBodiesArriveWholeWithTheirLength) {
  LocalService svc;
  // The empty body is a case of its own: the request must still announce Content-Length 0.
  for (std::size_t size : {std::size_t{0}, std::size_t{10000}}) {
    std::string body(size, 'b');
    // Letters depend on their place (0 gives 'a', 25 gives 'z', 26 gives 'a' again), so bytes that
    // arrive out of order show up in the comparison.
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + i % 26);
    CurlRequest request;
    std::string response;
    ASSERT_EQ(request.post(svc->apiBaseUrl() + "/_test/echo", {"Content-Type: application/json"}, body,
                           response),
              0);
    Json::Value data = echoed(response);
    EXPECT_EQ(data["method"].asString(), "POST");
    // Compared inside EXPECT_TRUE so that a mismatch prints the received size and not two bodies
    // of 10000 characters.
    EXPECT_TRUE(data["body"].asString() == body) << data["body"].asString().size();
    EXPECT_EQ(data["headers"]["Content-Length"][0].asString(), std::to_string(size));
  }
}

// A request made while libcurl's opening is held waits on its own thread, and goes once the hold
// is released (the start holds it until the login window's first frame).
TEST(CurlRequest, ARequestWhileTheOpeningIsHeldGoesOnceItIsReleased) {
  LocalService svc;
  // The hold comes before the worker exists; otherwise the request could open libcurl first and
  // never wait.
  kavo_curl::HoldOpening();
  std::promise<int> sent;
  std::future<int> result = sent.get_future();
  std::thread worker([&] {
    CurlRequest request;
    std::string response;
    sent.set_value(request.get(svc->apiBaseUrl() + "/_test/echo", {}, response));
  });
  // A zero wait only asks whether the result is there yet. A worker that has not started also
  // counts as not ready, so a slow machine cannot make this check fail.
  EXPECT_NE(result.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "went while held";
  kavo_curl::ReleaseOpening();
  // When the request is stuck, join() would block on it as well, and destroying a joinable
  // std::thread ends the process. Detaching lets the test report the failure.
  if (result.wait_for(test_support::stretched(std::chrono::seconds(30))) != std::future_status::ready) {
    worker.detach();
    FAIL() << "the request still waits after the release";
  }
  EXPECT_EQ(result.get(), 0);
  worker.join();
}

TEST(CurlRequest, PutSendsTheWholeBodyAndReportsNoProgress) {
  LocalService svc;
  int reports = 0;
  // The callback is set and counts its calls, so the zero below shows that put leaves it alone
  // even though the reply has a body.
  CurlRequest request([&reports](int) { ++reports; });
  std::string response;
  ASSERT_EQ(request.put(svc->apiBaseUrl() + "/_test/echo", {"X-Probe: 1"}, "{\"a\":1}", response), 0);
  Json::Value data = echoed(response);
  EXPECT_EQ(data["method"].asString(), "PUT");
  EXPECT_EQ(data["body"].asString(), "{\"a\":1}");
  EXPECT_EQ(data["headers"]["X-Probe"][0].asString(), "1");
  EXPECT_EQ(reports, 0);
}

TEST(CurlRequest, ErrorStatusIsACompletedExchange) {
  LocalService svc;
  // The switch replaces the route's normal answer; its key is the path part of the address that
  // the request uses.
  service::Switch sw;
  sw.status = 500;
  sw.body = "{\"code\":500,\"msg\":\"boom\"}";
  svc->context().switches().set("/quenvar/api/_test/echo", sw);
  CurlRequest request;
  std::string response;
  // The return value tells only how the transfer went: 0 for a complete HTTP 500 reply. Callers
  // have to read httpStatus() to learn that the server refused.
  EXPECT_EQ(request.get(svc->apiBaseUrl() + "/_test/echo", {}, response), 0);
  EXPECT_EQ(request.httpStatus(), 500);
  EXPECT_EQ(response, *sw.body);
}

TEST(CurlRequest, ProgressOnlyWhenTheSizeIsAnnounced) {
  LocalService svc;
  std::string big(300000, 'x');
  svc->context().files().put("big.bin", big);

  std::vector<int> seen;
  CurlRequest announced([&seen](int percent) { seen.push_back(percent); });
  std::string response;
  ASSERT_EQ(announced.get(svc->origin() + "/files/big.bin", {}, response), 0);
  EXPECT_EQ(response, big);
  // Has to stop the test when empty, since back() on an empty vector is undefined.
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 100);
  // Strictly rising, so a percentage may not be reported twice: 40, 41 passes and 40, 40 fails.
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_LT(seen[i - 1], seen[i]);

  std::vector<int> unannounced;
  // A chunked reply carries no Content-Length, so there is no total from which to work out a
  // percentage.
  CurlRequest chunked([&unannounced](int percent) { unannounced.push_back(percent); });
  response.clear();
  ASSERT_EQ(chunked.get(svc->origin() + "/_test/chunked/200000", {}, response), 0);
  EXPECT_EQ(response.size(), 200000u);
  EXPECT_TRUE(unannounced.empty());
}

TEST(CurlRequest, UnreachableHostGivesACodeAndNoBody) {
  // A port that was just free: bind, note it, close.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0 from the value initialisation, which makes bind pick a free one.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  // Writes the port that bind chose back into addr, in network byte order; hence the ntohs when
  // the address is built.
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);

  CurlRequest request;
  std::string response;
  int code = request.get("https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x", {}, response);
  // 7 is libcurl's CURLE_COULDNT_CONNECT: nothing listens on the closed port.
  EXPECT_EQ(code, 7);
  EXPECT_TRUE(response.empty());
}

TEST(CurlRequest, TotalTimeOutEndsASlowExchange) {
  LocalService svc;
  service::Switch sw;
  sw.delay = std::chrono::milliseconds(2000);
  svc->context().switches().set("/quenvar/api/_test/echo", sw);
  CurlOptions options;
  // A tenth of the 2000 ms delay, so the limit is reached well before the reply is due. The result
  // is 28, CURLE_OPERATION_TIMEDOUT.
  options.totalTimeout = std::chrono::milliseconds(200);
  CurlRequest request({}, options);
  std::string response;
  EXPECT_EQ(request.get(svc->apiBaseUrl() + "/_test/echo", {}, response), 28);
}

// Peer and host are verified: a certificate from an unknown CA and a name the certificate does
// not carry are both refused.
TEST(CurlRequest, UntrustedPeerOrWrongHostIsRefused) {
  service::ServiceOptions untrusted;
  untrusted.certFile = service::certDir() / "untrusted.pem";
  untrusted.keyFile = service::certDir() / "untrusted.key";
  LocalService stranger(untrusted);
  CurlRequest request;
  std::string response;
  // 60 is libcurl's CURLE_PEER_FAILED_VERIFICATION. The empty response shows that nothing of the
  // exchange reached the caller.
  EXPECT_EQ(request.get(stranger->apiBaseUrl() + "/time", {}, response), 60);
  EXPECT_TRUE(response.empty());

  service::ServiceOptions otherAddress;
  // This service keeps the default certificate and changes only its address, so the refusal comes
  // from the name and not from the CA.
  otherAddress.host = "127.0.0.2";
  LocalService misnamed(otherAddress);
  EXPECT_EQ(request.get(misnamed->apiBaseUrl() + "/time", {}, response), 60);
}

}  // namespace
