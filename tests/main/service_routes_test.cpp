// The local service's routes for the main window, as a peer the client cannot shape: the
// input-method record refuses a wrong id, mode or version, and keys answer as tests set them.
#include <gtest/gtest.h>
#include <httplib.h>

#include "core/json_utils.h"
#include "service/main_records.h"
#include "service/service.h"

namespace {

// The forged read at the end of the input-method test keeps this user id and changes the token, so
// its 2017 answer comes from the token alone.
const httplib::Headers kSignedIn = {{"userId", "10001"}, {"token", "tok-10001-a1b2c3"}};

class MainRoutesTest : public ::testing::Test {
 protected:
  // The port is read after start has succeeded; the assertion leaves SetUp on failure, and
  // GoogleTest then skips the test body, so client_ is not used while null. Certificate checking
  // stays on, so the service must present a certificate that leads back to ca.pem.
  void SetUp() override {
    ASSERT_TRUE(svc_.start());
    client_ = std::make_unique<httplib::SSLClient>("127.0.0.1", svc_.port());
    client_->set_ca_cert_path((service::certDir() / "ca.pem").string());
    client_->enable_server_certificate_verification(true);
  }
  // A request with no response gives a null value. Indexing that yields further nulls and asInt()
  // gives 0, so a lost connection shows as 0 against the expected code instead of a crash.
  Json::Value reply(const httplib::Result& res) {
    Json::Value value;
    if (res) parseJsonString(res->body, value);
    return value;
  }
  // Declared before client_, so it is destroyed after it and the connection closes while the
  // service still exists.
  service::Service svc_;
  std::unique_ptr<httplib::SSLClient> client_;
};

TEST_F(MainRoutesTest, InputMethodRecordRefusesWhatDoesNotMatch) {
  const std::string path = "/quenvar/api/user/system/config?versionCode=100000000";
  Json::Value read = reply(client_->Get(path, kSignedIn));
  EXPECT_EQ(read["data"]["id"].asInt64(), 5001);
  EXPECT_TRUE(read["ts"].isIntegral());
  // Each refused row departs from the valid one in a single point, so its 400 can be put down to
  // that point. The valid row runs last because the read after the loop expects the mode it
  // stored.
  struct Case {
    const char* name;
    std::string path;
    const char* body;
    int code;
  } cases[] = {
      {"wrong id", path, R"({"id":5002,"localInputMethod":1,"useRealMachineClipboard":1})", 400},
      {"mode 2", path, R"({"id":5001,"localInputMethod":2,"useRealMachineClipboard":1})", 400},
      {"mode as text", path, R"({"id":5001,"localInputMethod":"1","useRealMachineClipboard":1})", 400},
      {"no version", "/quenvar/api/user/system/config", R"({"id":5001,"localInputMethod":1,"useRealMachineClipboard":1})", 400},
      {"not json", path, "mode=1", 400},
      {"valid", path, R"({"id":5001,"localInputMethod":1,"useRealMachineClipboard":1})", 200},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reply(client_->Put(c.path, kSignedIn, c.body, "application/json"))["code"].asInt(), c.code) << c.name;
  }
  EXPECT_EQ(reply(client_->Get(path, kSignedIn))["data"]["localInputMethod"].asInt(), 1);
  EXPECT_EQ(reply(client_->Get(path, {{"userId", "10001"}, {"token", "forged"}}))["code"].asInt(), 2017);
}

TEST_F(MainRoutesTest, SystemConfigKeysAnswerAsSet) {
  auto get = [&](const std::string& key) {
    return reply(client_->Get("/quenvar/api/configure/getSystemConfig?configKey=" + key, kSignedIn));
  };
  EXPECT_EQ(get("pc_baidu_large_stream_idle_time")["data"]["configValue"].asString(), "30");
  // These puts go to the service's test route without the sign-in headers. The reads between them
  // use the ordinary route, so they see what a signed-in client would be told.
  client_->Put("/_test/main/config", R"({"key":"video_scale","value":"0.75"})", "application/json");
  EXPECT_EQ(get("video_scale")["data"]["configValue"].asString(), "0.75");
  client_->Put("/_test/main/config", R"({"key":"video_scale","fail":true})", "application/json");
  EXPECT_EQ(get("video_scale")["code"].asInt(), 500);
  client_->Put("/_test/main/config", R"({"key":"video_scale","reset":true})", "application/json");
  client_->Put("/_test/main/config", R"({"key":"video_scale","answerAs":""})", "application/json");
  EXPECT_FALSE(get("video_scale")["data"].isMember("configKey"));
}

TEST_F(MainRoutesTest, PhonesChangeAndLargeModeGenerates) {
  auto list = [&] {
    return reply(client_->Get("/quenvar/api/userEquipment/list?queryAuthorizedEquipments=true&supplierType=0", kSignedIn));
  };
  auto find = [&](int id) {
    // Held in a local because list() returns a temporary: before C++23 a range-for straight over
    // list()["data"] would walk a value already destroyed. The list is fetched anew on every call,
    // so a find sees the put or delete made just before it.
    const Json::Value groups = list()["data"];
    for (const auto& group : groups) {
      for (const auto& pad : group["userPads"]) {
        if (pad["equipmentId"].asInt() == id) return pad;
      }
    }
    return Json::Value();
  };
  Json::Value pad = find(201);
  EXPECT_TRUE(pad["signExpirationTimeTamp"].isIntegral());  // made from the relative expiry
  EXPECT_FALSE(pad.isMember("expiresInHours"));
  client_->Put("/_test/main/phone", R"({"equipmentId":201,"padCode":"BD9999999","cvmStatus":114})", "application/json");
  EXPECT_EQ(find(201)["padCode"].asString(), "BD9999999");
  client_->Delete("/_test/main/phone?equipmentId=201");
  EXPECT_TRUE(find(201).isNull());
  client_->Put("/_test/main/large", R"({"count":250})", "application/json");
  const Json::Value groups = list()["data"];
  int phones = 0;
  for (const auto& group : groups) phones += static_cast<int>(group["userPads"].size());
  EXPECT_EQ(groups.size(), 2u);
  EXPECT_EQ(phones, 250);
}

}  // namespace

namespace {

// The batch device routes take only their own shapes, and refuse the whole list for one
// device they must not touch.
TEST_F(MainRoutesTest, BatchDeviceRoutesRefuseOtherShapesAndForbiddenDevices) {
  // Bad shapes expect 400 and a device the user may not touch expects 500. In the row with 101 and
  // 9999 the first entry would be accepted alone, as the last row shows, so the 500 covers the
  // whole list. The accepted rows come after the refused ones.
  struct Case {
    const char* name;
    const char* path;
    const char* body;
    int code;
  } cases[] = {
      {"rename object", "/userEquipment/batchUpdateEquipmentNameV2", R"({"equipmentId":101,"padNewName":"甲"})", 400},
      {"rename not json", "/userEquipment/batchUpdateEquipmentNameV2", "name=甲", 400},
      {"rename id as text", "/userEquipment/batchUpdateEquipmentNameV2", R"([{"equipmentId":"101","padNewName":"甲"}])", 400},
      {"rename another's phone", "/userEquipment/batchUpdateEquipmentNameV2", R"([{"equipmentId":101,"padNewName":"甲"},{"equipmentId":9999,"padNewName":"乙"}])", 500},
      {"delete a signed phone among others", "/kcCloudOper/deleteUserEquipmentNew", R"({"equipmentIdList":[213,102]})", 500},
      {"reboot a bad policy", "/padManage/padReboot", R"({"padCodes":["BD0000101"],"resourcePolicy":"3"})", 400},
      {"reboot codes not strings", "/padManage/padReboot", R"({"padCodes":[101]})", 400},
      {"power on without backup members", "/kcCloudOper/newBatchStartEquipment", R"({"equipmentIdList":[205]})", 400},
      {"reboot a batch", "/padManage/padReboot", R"({"padCodes":["BD0000101","VE0000102","VE0000103"]})", 200},
      {"rename", "/userEquipment/batchUpdateEquipmentNameV2", R"([{"equipmentId":101,"padNewName":"甲"}])", 200},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reply(client_->Post(std::string("/quenvar/api") + c.path, kSignedIn, c.body, "application/json"))["code"].asInt(),
              c.code)
        << c.name;
  }
  // Nothing of a refused list was changed.
  const Json::Value list = reply(client_->Get("/quenvar/api/userEquipment/list?queryAuthorizedEquipments=true&supplierType=0", kSignedIn));
  // 213 was in the refused delete list next to 102. Finding it exactly once shows that the refused
  // delete did not take it out.
  int kept = 0;
  for (const auto& group : list["data"]) {
    for (const auto& phone : group["userPads"]) kept += phone["equipmentId"].asInt() == 213 ? 1 : 0;
  }
  EXPECT_EQ(kept, 1);
}

}  // namespace
