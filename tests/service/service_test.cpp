// The local service, in-process on an ephemeral port and as its own process.
#include "service/service.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <json/json.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "service/reply.h"

namespace {

Json::Value parse(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  reader->parse(text.data(), text.data() + text.size(), &value, &errors);
  return value;
}

// A client that trusts only the build's test CA.
std::unique_ptr<httplib::SSLClient> clientFor(int port) {
  auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", port);
  client->set_ca_cert_path((service::certDir() / "ca.pem").c_str());
  client->enable_server_certificate_verification(true);
  client->set_read_timeout(5, 0);
  return client;
}

const httplib::Headers kSignedIn = {{"userId", "10001"}, {"token", "tok-10001-a1b2c3"}};

class InProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(svc_.start());
    client_ = clientFor(svc_.port());
  }
  service::Service svc_;
  std::unique_ptr<httplib::SSLClient> client_;
};

TEST_F(InProcess, ServerTime) {
  auto time = client_->Get("/quenvar/api/time");
  ASSERT_TRUE(time);
  EXPECT_GT(std::stod(parse(time->body)["data"].asString()), 1.7e9);
}

TEST_F(InProcess, DeviceListHoldsEverySupplierType) {
  auto res = client_->Get("/quenvar/api/userEquipment/list?queryAuthorizedEquipments=true&supplierType=0",
                          kSignedIn);
  ASSERT_TRUE(res);
  Json::Value reply = parse(res->body);
  ASSERT_EQ(reply["code"].asInt(), 200);
  std::set<std::string> types;
  for (const auto& group : reply["data"]) {
    for (const auto& pad : group["userPads"]) types.insert(pad["supplierType"].asString());
  }
  EXPECT_EQ(types, (std::set<std::string>{"1", "2", "4", "5", "6", "7"}));

  auto stranger = client_->Get("/quenvar/api/userEquipment/list", httplib::Headers{{"userId", "10001"}, {"token", "forged"}});
  ASSERT_TRUE(stranger);
  EXPECT_EQ(parse(stranger->body)["code"].asInt(), service::kCodeTokenExpired);
}

TEST_F(InProcess, DeviceQueriesAnswerForOwnAndAuthorisedPhonesOnly) {
  struct Case {
    const char* path;
    int code;
  } cases[] = {
      {"/quenvar/api/userEquipment/getEquipmentOperateInfo?equipmentId=101", 200},
      {"/quenvar/api/userEquipment/getEquipmentOperateInfo?equipmentId=999", 404},
      {"/quenvar/api/userEquipment/getEquipmentPermissionsStatus?equipmentId=107", 200},
      {"/quenvar/api/userEquipment/getEquipmentPermissionsStatus?equipmentId=999", 403},
  };
  for (const auto& c : cases) {
    auto res = client_->Get(c.path, kSignedIn);
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(parse(res->body)["code"].asInt(), c.code) << c.path;
  }
  auto token = client_->Post("/quenvar/api/pcPadManage/getSingleToken", kSignedIn,
                             R"({"instanceCodeList":["BD0000101","NOPE"],"grantControl":"CONTROL","isPreview":false})",
                             "application/json");
  ASSERT_TRUE(token);
  Json::Value data = parse(token->body)["data"];
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0]["padCode"].asString(), "BD0000101");
  EXPECT_GT(data[0]["controlList"][0]["controlInfoList"][0]["controlPort"].asInt(), 0);
}

TEST_F(InProcess, SwitchesShapeTheAnswerOfOnePath) {
  auto& switches = svc_.context().switches();
  service::Switch fixed;
  fixed.status = 503;
  fixed.body = "down";
  switches.set("/quenvar/api/time", fixed);
  auto res = client_->Get("/quenvar/api/time");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 503);
  EXPECT_EQ(res->body, "down");

  service::Switch slow;
  slow.delay = std::chrono::milliseconds(300);
  switches.set("/quenvar/api/time", slow);
  client_->set_read_timeout(0, 100000);
  EXPECT_FALSE(client_->Get("/quenvar/api/time"));

  service::Switch cut;
  cut.cutConnection = true;
  cut.cutAfterBytes = 3;
  switches.set("/quenvar/api/time", cut);
  client_->set_read_timeout(5, 0);
  EXPECT_FALSE(client_->Get("/quenvar/api/time"));

  switches.clearAll();
  EXPECT_EQ(client_->Get("/quenvar/api/time")->status, 200);
}

TEST_F(InProcess, StaticFilesStayInsideTheirFolder) {
  char pattern[] = "/tmp/kavo-service-files-XXXXXX";
  std::filesystem::path folder = mkdtemp(pattern);
  std::ofstream(folder / "pkg.bin") << "package";
  service::ServiceOptions options;
  options.filesFolder = folder;
  service::Service withFolder(options);
  ASSERT_TRUE(withFolder.start());
  withFolder.context().files().put("put.png", "\x89PNG");
  auto client = clientFor(withFolder.port());
  EXPECT_EQ(client->Get("/files/pkg.bin")->body, "package");
  EXPECT_EQ(client->Get("/files/put.png")->get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(client->Get("/files/absent.bin")->status, 404);
  EXPECT_EQ(client->Get("/files/..%2F..%2Fetc%2Fpasswd")->status, 404);
  withFolder.stop();
  std::filesystem::remove_all(folder);
}

TEST(ServiceOptions, ServesOnLoopbackOnly) {
  for (const char* host : {"0.0.0.0", "192.0.2.1", "example.com"}) {
    service::ServiceOptions options;
    options.host = host;
    service::Service svc(options);
    EXPECT_FALSE(svc.start()) << host;
  }
  service::ServiceOptions missingFixture;
  missingFixture.fixtureFile = "/nonexistent/fixture.json";
  EXPECT_FALSE(service::Service(missingFixture).start());
}

TEST(ServiceOptions, DefaultAddressIsTheClientsDefault) {
  EXPECT_EQ(service::Service::defaultHost(), "127.0.0.1");
  EXPECT_GT(service::Service::defaultPort(), 0);
}

// The executable, as scripts/run starts it, with switches set over HTTP.
TEST(AsProcess, ServesAndTakesSwitches) {
  const std::string binary = KAVO_SERVICE_BINARY;
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const char* argv[] = {binary.c_str(), "--port", "0", nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, binary.c_str(), &actions, nullptr, const_cast<char**>(argv), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);

  FILE* stream = fdopen(out[0], "r");
  char line[256] = {};
  ASSERT_NE(fgets(line, sizeof line, stream), nullptr);
  std::string text = line;
  int port = std::atoi(text.substr(text.rfind(':') + 1).c_str());
  ASSERT_GT(port, 0) << text;

  auto client = clientFor(port);
  auto time = client->Get("/quenvar/api/time");
  ASSERT_TRUE(time);
  EXPECT_EQ(parse(time->body)["code"].asInt(), 200);
  ASSERT_TRUE(client->Put("/_test/switch", R"({"path":"/quenvar/api/time","status":502,"body":""})",
                          "application/json"));
  EXPECT_EQ(client->Get("/quenvar/api/time")->status, 502);
  ASSERT_TRUE(client->Delete("/_test/switch"));
  EXPECT_EQ(client->Get("/quenvar/api/time")->status, 200);

  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  fclose(stream);
}

}  // namespace
