// The Volcano batch preview start without the window: the credential replies of the service,
// readiness and deferral, which pods a pass takes, the start block and the client id, and
// that no log line carries a credential.
#include <thread>

#include "core/global_data.h"
#include "core/system_info.h"
#include "net/http_manager.h"
#include "service/phones/simulated_phone.h"
#include "session/volcano_preview.h"
#include "support/test_http_manager.h"
#include "vendor_test_support.h"
#include "volcano_fixture.h"

namespace volcano_test {
namespace {

using namespace std::chrono_literals;

// Runs VolcanoPreview against a local service and simulated phones. A test fixes the credentials
// and the pad list, then calls startPass, whose flag is false for supplier type 2 and true for
// type 4. The pass either hands its pods to that type's batch controller or marks the type as
// deferred, and takeResume later turns a deferral into permission to start again. Credentials and
// the account id sit in the GlobalData singleton, so a change made there is seen by VolcanoPreview
// at its next call.
class VolcanoPreviewTest : public VolcanoTest {
 protected:
  void SetUp() override {
    // The base fixture goes first because the HTTP manager below is built on its service_.
    VolcanoTest::SetUp();
    GlobalData::instance().updateUser([](UserInfo& u) { u.token = "tok-10001-a1b2c3"; });
    http_ = makeTestHttpManager(service_->service(), std::filesystem::temp_directory_path());
  }
  void TearDown() override {
    // The manager goes before the base fixture takes down the service it was built on.
    http_.reset();
    VolcanoTest::TearDown();
  }
  // One credential reply of the service, decoded as the main window does.
  VolcanoPreview::StsReply fetch(const std::string& path) {
    // Guards got, which the reply callbacks write while the test thread polls it.
    std::mutex lock;
    // An empty optional means no answer yet, which differs from an answer with empty credentials.
    std::optional<VolcanoPreview::StsReply> got;
    http_->http_get(
        service_->service().apiBaseUrl() + path,
        [&](const Json::Value& reply) {
          std::lock_guard<std::mutex> hold(lock);
          got = VolcanoPreview::decodeStsReply(reply);
        },
        [&](int, const std::wstring&) {
          std::lock_guard<std::mutex> hold(lock);
          // A failed request also fills got, so the wait ends at once and the caller's checks on
          // the fields fail.
          got = VolcanoPreview::StsReply{};
        },
        true);
    // The lock is taken anew for each poll, so a callback can get in between two polls.
    vendor_test::waitUntil([&] {
      std::lock_guard<std::mutex> hold(lock);
      return got.has_value();
    });
    std::lock_guard<std::mutex> hold(lock);
    return got.value_or(VolcanoPreview::StsReply{});
  }
  void clearCredentials() {
    auto& common = *GlobalData::instance().commonConfig();
    common.volcanoCredentials2 = {};
    common.volcanoCredentials4 = {};
  }
  std::unique_ptr<HttpManager> http_;
};

TEST_F(VolcanoPreviewTest, ATypeFourReplyLeavesTypeTwoAloneAndAReplyWithoutDataDefers) {
  clearCredentials();
  const auto four = fetch("/volcano/getStsToken?supplierType=4");
  EXPECT_EQ(four.credentials.productId, "local-product-4");
  EXPECT_FALSE(four.credentials.token.empty());
  EXPECT_FALSE(four.expireAts.empty());
  // The flag true stores the set for type 4, so only that type becomes ready.
  VolcanoPreview::storeCredentials(true, four.credentials);
  EXPECT_TRUE(VolcanoPreview::isCredentialReady(true));
  EXPECT_FALSE(VolcanoPreview::isCredentialReady(false));
  EXPECT_TRUE(GlobalData::instance().commonConfig()->volcanoCredentials2.token.empty());

  // A reply without "data" stores four empty texts: a deferred start stays deferred.
  VolcanoPreview preview;
  auto device = pad(kPad2);
  listPads({device});
  // The type 2 set was cleared above, so this pass finds a pod but cannot start it.
  preview.startPass(false);
  EXPECT_TRUE(preview.deferred(false));
  Json::Value noData;
  noData["code"] = 200;
  noData["msg"] = "ok";
  // The code 200 does not count as success here: without "data" the four texts come out empty, and
  // the refused takeResume leaves the deferral standing.
  VolcanoPreview::storeCredentials(false, VolcanoPreview::decodeStsReply(noData).credentials);
  EXPECT_FALSE(preview.takeResume(false));
  EXPECT_TRUE(preview.deferred(false));
  // Members of the wrong type read as empty.
  Json::Value wrong;
  // A number and an array stand where texts belong; decoding must not throw on them.
  wrong["data"]["token"] = 5;
  wrong["data"]["ak"] = Json::Value(Json::arrayValue);
  EXPECT_TRUE(VolcanoPreview::decodeStsReply(wrong).credentials.token.empty());
  // The whole reply may also be something other than an object.
  EXPECT_TRUE(VolcanoPreview::decodeStsReply(Json::Value("text")).credentials.ak.empty());

  const auto two = fetch("/volcano/getStsToken");
  VolcanoPreview::storeCredentials(false, two.credentials);
  // A successful takeResume uses up the deferral, so the next line finds none.
  EXPECT_TRUE(preview.takeResume(false));
  EXPECT_FALSE(preview.deferred(false));
  preview.controller(false).cleanup();
}

TEST_F(VolcanoPreviewTest, NoVolcanoDeviceStartsNothing) {
  VolcanoPreview preview;
  // The second argument is the supplier type; "1" and "7" are neither 2 nor 4, so both passes
  // select no pod. A pass with nothing to start is not a deferral either.
  listPads({pad("BD0000101", "1"), pad("QR0000104", "7")});
  preview.startPass(false);
  preview.startPass(true);
  EXPECT_FALSE(preview.deferred(false));
  EXPECT_FALSE(preview.deferred(true));
  EXPECT_EQ(preview.block(false).pods.size(), 0u);
  EXPECT_EQ(preview.controller(false).getDiagCounters().batches, 0u);
  EXPECT_EQ(preview.controller(true).getDiagCounters().batches, 0u);
}

TEST_F(VolcanoPreviewTest, AMissingSetDefersItsTypeAndItsReplyResumesIt) {
  auto& common = *GlobalData::instance().commonConfig();
  // This must be a copy, because the shared set is emptied on the next line and put back from here
  // later.
  const VolcanoCredentials two = common.volcanoCredentials2;
  common.volcanoCredentials2 = {};
  VolcanoPreview preview;
  // One running pad for each type, and two more of type 2 that a pass must drop. The podCount=1 in
  // the log line shows that they are dropped before the deferral is decided.
  listPads({pad(kPad2, "2"), pad(kPad4, "4"), pad(genPad(71), "2", 2, 100), pad(genPad(72), "2", 1, 103)});
  preview.startPass(false);
  EXPECT_TRUE(preview.deferred(false));
  // The line names readiness as true or false and never prints the values themselves.
  EXPECT_EQ(LogLines::instance().count("Volcano preview start deferred supplierType=2 podCount=1 accountReady=true "
                                       "productReady=false akReady=false skReady=false tokenReady=false"),
            1);
  // Type 4 still has its own set, so the deferral of type 2 does not hold it back.
  preview.startPass(true);
  EXPECT_FALSE(preview.deferred(true));
  ASSERT_TRUE(runUntil([&] { return preview.controller(true).isPodJoined(kPad4); }));

  common.volcanoCredentials2 = two;
  ASSERT_TRUE(preview.takeResume(false));
  EXPECT_EQ(LogLines::instance().count("Volcano preview credentials ready, resume deferred start supplierType=2"), 1);
  // takeResume starts nothing by itself; the caller has to run the pass again.
  preview.startPass(false);
  ASSERT_TRUE(runUntil([&] { return preview.controller(false).isPodJoined(kPad2); }));
  // Stopped and powered-off devices never start.
  EXPECT_FALSE(preview.controller(false).hasPod(genPad(71)));
  EXPECT_FALSE(preview.controller(false).hasPod(genPad(72)));
  // The type "4" start runs again and finds its pod joined.
  EXPECT_TRUE(preview.selectPods(true).empty());

  // The block keeps what the last start of this type was given, so it can be read after the pod
  // has joined.
  const VolcanoPreviewBatchConfig& block = preview.block(false);
  ASSERT_EQ(block.pods.size(), 1u);
  EXPECT_EQ(block.pods[0].podId.str(), kPad2);
  EXPECT_EQ(block.pods[0].flag, 0);
  EXPECT_EQ(block.pods[0].number, 0);
  EXPECT_STREQ(block.productId, "local-product-2");
  EXPECT_STREQ(block.roundIdPrefix, "round_id_");
  EXPECT_STREQ(block.accountId, "local-volcengine-account");
  EXPECT_EQ(block.token, common.volcanoCredentials2.token);
  EXPECT_EQ(block.flag88, 1);
  EXPECT_EQ(block.field89, 1);
  EXPECT_EQ(block.previewProfileId, 7513);
  EXPECT_EQ(block.field97, 10);
  EXPECT_EQ(block.field101, 7200);
  // The expected id is built apart from VolcanoPreview: fixed prefix, machine guid, then the user
  // id.
  const std::string client = "pc_external_" + utils::getMachineGuid() + "_" + std::to_string(kUser);
  EXPECT_EQ(VolcanoPreview::clientId(false), client);
  EXPECT_STREQ(block.clientId, client.c_str());
  // The last hello the phone received shows that the id went out with the connection and not just
  // into the block.
  EXPECT_EQ(phoneHellos(kPad2)[phoneHellos(kPad2).size() - 1]["clientId"].asString(), client);

  // No line of the log carries a credential.
  for (const VolcanoCredentials* set : {&common.volcanoCredentials2, &common.volcanoCredentials4}) {
    // The product id is left out of this search; the token, ak and sk of both types are the
    // secrets.
    for (const std::string* secret : {&set->token, &set->ak, &set->sk}) {
      EXPECT_TRUE(LogLines::instance().matching(*secret).empty()) << "a credential in the log";
    }
  }
  for (bool second : {false, true}) preview.controller(second).cleanup();
}

TEST_F(VolcanoPreviewTest, AnEmptyAccountIdMakesBothTypesWait) {
  // Both types share this one account id, so clearing it blocks them even though their credential
  // sets are untouched.
  GlobalData::instance().systemConfig()->volcengineAccountId.clear();
  VolcanoPreview preview;
  listPads({pad(kPad2, "2"), pad(kPad4, "4")});
  preview.startPass(false);
  preview.startPass(true);
  EXPECT_TRUE(preview.deferred(false));
  EXPECT_TRUE(preview.deferred(true));
  // A takeResume that comes too early returns false and keeps the deferral, which is why the same
  // call succeeds once the id is back.
  EXPECT_FALSE(preview.takeResume(false));
  GlobalData::instance().systemConfig()->volcengineAccountId = "local-volcengine-account";
  EXPECT_TRUE(preview.takeResume(false));
  // Each type has its own deferral; taking the one of type 2 leaves this one in place.
  EXPECT_TRUE(preview.takeResume(true));
}

TEST_F(VolcanoPreviewTest, ACloudOperationSkipsOneStartAndJoinedPodsAreNotStartedAgain) {
  VolcanoPreview preview;
  const std::string a = genPad(81), b = genPad(82);
  listPads({pad(a), pad(b)});
  preview.startPass(false);
  KAVOBatchControl& controller = preview.controller(false);
  ASSERT_TRUE(runUntil([&] { return controller.isPodJoined(a) && controller.isPodJoined(b); }));
  EXPECT_TRUE(preview.selectPods(false).empty());

  // Stopping takes a out of the batch and leaves it one skip, while b stays joined.
  EXPECT_EQ(controller.stopForCloudOperation({a}, "reboot"), std::vector<std::string>{a});
  EXPECT_TRUE(preview.selectPods(false).empty());  // the one skip is used here
  // selectPods changes state: the call above spent the skip, so this one offers a again. b is
  // missing because it is still joined.
  EXPECT_EQ(preview.selectPods(false), std::vector<std::string>{a});
  // A second creation adds through the batch and keeps the client id.
  const std::string client = VolcanoPreview::clientId(false);
  // This pass can take a because the skip is already gone; without the first selectPods call above
  // it would be passed over here.
  preview.startPass(false);
  ASSERT_TRUE(runUntil([&] { return controller.isPodJoined(a); }));
  EXPECT_EQ(VolcanoPreview::clientId(false), client);
  controller.cleanup();
}

}  // namespace
}  // namespace volcano_test
