// The local service's object storage as a peer sees it: where it is and its credentials from
// the API, objects read back by anyone, the bucket taken from the host, and its test routes.
#include "core/json_utils.h"
#include "oss_fixture.h"

namespace {

// Each test starts with a service of its own from the base fixture, so the /_test routes are set
// again in each test that needs them. apiGet hands back the parsed answer, putTest only the HTTP
// status.
class ObjectStorage : public OssServiceTest {
 protected:
  // An authorised GET of the API as the first account.
  Json::Value apiGet(const std::string& path) {
    CurlRequest request;
    std::string reply;
    // EXPECT rather than ASSERT, because gtest's fatal assertions only compile in functions that
    // return void. After a failed call the test goes on with whatever was parsed.
    EXPECT_EQ(request.get(service_->apiBaseUrl() + path, {"userId: 10001", "token: tok-10001-a1b2c3"}, reply), 0);
    Json::Value value;
    parseJsonString(reply, value);
    return value;
  }
  int putTest(const std::string& path, const std::string& body) {
    CurlRequest request;
    std::string reply;
    request.put(service_->origin() + path, {"Content-Type: application/json"}, body, reply);
    return static_cast<int>(request.httpStatus());
  }
};

TEST_F(ObjectStorage, TheApiNamesTheStorageAndMintsLiveCredentials) {
  const Json::Value info = apiGet("/oss/getOssInfo");
  EXPECT_EQ(info["data"]["bucket"].asString(), "kavo-local");
  EXPECT_EQ(info["data"]["endpoint"].asString(), "oss.localhost:" + std::to_string(storage().port()));

  struct Case {
    const char* shape;
    std::vector<std::string> at;
  } cases[] = {{"top", {}}, {"data", {"data"}}, {"credentials", {"data", "Credentials"}}};
  for (const Case& c : cases) {
    // For "data" the body sent is {"shape":"data"}. It must be accepted before getsts is asked, or
    // the members would be looked for at the wrong level.
    ASSERT_EQ(putTest("/_test/oss/credentials-shape", std::string(R"({"shape":")") + c.shape + "\"}"), 200);
    Json::Value fields = apiGet("/oss/getsts");
    // Walks down to where this shape keeps the credentials: no step for "top", data and then
    // Credentials for "credentials".
    for (const auto& member : c.at) fields = fields[member];
    EXPECT_EQ(fields["AccessKeyId"].asString(), "local-test-key") << c.shape;
    // The minted pair signs a transfer the storage accepts.
    oss::OssClient fresh(endpoint(),
                         {fields["AccessKeyId"].asString(), fields["AccessKeySecret"].asString(),
                          fields["SecurityToken"].asString()},
                         configuration());
    EXPECT_TRUE(fresh.PutObject(request(std::string("userFile/") + c.shape, c.shape)).isSuccess()) << c.shape;
  }
  CurlRequest stranger;
  std::string reply;
  stranger.get(service_->apiBaseUrl() + "/oss/getsts", {"userId: 10001", "token: forged"}, reply);
  Json::Value refused;
  parseJsonString(reply, refused);
  EXPECT_EQ(refused["code"].asInt(), 2017);
}

TEST_F(ObjectStorage, StoredObjectsAreServedToAnyoneAndListedWithTheirDigests) {
  ASSERT_TRUE(client().PutObject(request("agent/mallApp/icon/i.png", "icon bytes")).isSuccess());
  // From here on this local hides the fixture's request() helper, so the upload has to be built
  // above it.
  CurlRequest request;
  std::string body;
  ASSERT_EQ(request.get(storage().objectUrl("agent/mallApp/icon/i.png"), {}, body), 0);
  EXPECT_EQ(request.httpStatus(), 200);
  EXPECT_EQ(body, "icon bytes");

  CurlRequest missing;
  std::string error;
  // get() returns 0 although the object is missing: it reports the transport, and the 404 is read
  // from httpStatus().
  ASSERT_EQ(missing.get(storage().objectUrl("agent/none.png"), {}, error), 0);
  EXPECT_EQ(missing.httpStatus(), 404);
  EXPECT_NE(error.find("<Code>NoSuchKey</Code>"), std::string::npos) << error;

  CurlRequest list;
  std::string listed;
  ASSERT_EQ(list.get(service_->origin() + "/_test/oss/objects", {}, listed), 0);
  Json::Value value;
  ASSERT_TRUE(parseJsonString(listed, value));
  // The failed lookup above has left no entry. ASSERT guards the indexing by [0] below.
  ASSERT_EQ(value["data"].size(), 1u);
  EXPECT_EQ(value["data"][0]["key"].asString(), "agent/mallApp/icon/i.png");
  // "icon bytes" is 10 bytes long; an MD5 in hex has 32 digits.
  EXPECT_EQ(value["data"][0]["size"].asInt(), 10);
  EXPECT_EQ(value["data"][0]["md5"].asString().size(), 32u);
}

TEST_F(ObjectStorage, TestRoutesRefuseExpireAndAcceptUnsignedTransfers) {
  // With a count of 2 the next two uploads are refused and the third passes, which shows that the
  // refusals run out by themselves.
  ASSERT_EQ(putTest("/_test/oss/refuse", R"({"count":2})"), 200);
  EXPECT_EQ(client().PutObject(request("userFile/r", "r")).errorCode(), "AccessDenied");
  EXPECT_EQ(client().PutObject(request("userFile/r", "r")).errorCode(), "AccessDenied");
  EXPECT_TRUE(client().PutObject(request("userFile/r", "r")).isSuccess());

  ASSERT_EQ(putTest("/_test/oss/expire", "{}"), 200);
  // The client still signs with the pair minted in SetUp, which the route has just made stale.
  EXPECT_EQ(client().PutObject(request("userFile/e", "e")).errorCode(), "SecurityTokenExpired");

  CurlRequest plain;
  std::string reply;
  // No Authorization header is sent, so the storage answers 403. The same upload is repeated after
  // the switch, so only the switch can explain the 200.
  plain.put(storage().objectUrl("userFile/plain"), {}, "plain", reply);
  EXPECT_EQ(plain.httpStatus(), 403);
  ASSERT_EQ(putTest("/_test/oss/unsigned", R"({"accept":true})"), 200);
  CurlRequest accepted;
  accepted.put(storage().objectUrl("userFile/plain"), {}, "plain", reply);
  EXPECT_EQ(accepted.httpStatus(), 200);
  EXPECT_EQ(storage().read("userFile/plain"), "plain");
  // A count that is not a number is turned down with 400.
  EXPECT_EQ(putTest("/_test/oss/refuse", R"({"count":"x"})"), 400);
}

}  // namespace
