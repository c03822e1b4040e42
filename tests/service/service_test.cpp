// The local service, in-process on an ephemeral port and as its own process.
#include "service/service.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <json/json.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <set>

#include "service/reply.h"
#include "service/request_log.h"
#include "tests/support/service_process.h"

namespace {

using test_support::ServiceProcess;

// Ignores parse errors, so a broken body yields no usable code and fails the caller's comparison.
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
  // Five seconds bounds each wait for an answer; the switch test lowers it and raises it again on
  // the shared client.
  client->set_read_timeout(5, 0);
  return client;
}

const httplib::Headers kSignedIn = {{"userId", "10001"}, {"token", "tok-10001-a1b2c3"}};

// Gives each test a started service of its own, with direct access to its context for switches,
// stored files and the request log. Changes made there end with the test.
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
  // The time arrives as a string of seconds. As Unix time 1.7e9 lies in late 2023, so zero or a
  // count since start-up fails; an empty string makes stod throw, which also fails the test.
  EXPECT_GT(std::stod(parse(time->body)["data"].asString()), 1.7e9);
}

TEST_F(InProcess, DeviceListHoldsEverySupplierType) {
  auto res = client_->Get("/quenvar/api/userEquipment/list?queryAuthorizedEquipments=true&supplierType=0",
                          kSignedIn);
  ASSERT_TRUE(res);
  Json::Value reply = parse(res->body);
  ASSERT_EQ(reply["code"].asInt(), 200);
  // A set, because several phones may share a type and only the presence of each matters. The
  // comparison is exact: a type beyond the six fails as well.
  std::set<std::string> types;
  for (const auto& group : reply["data"]) {
    for (const auto& pad : group["userPads"]) types.insert(pad["supplierType"].asString());
  }
  EXPECT_EQ(types, (std::set<std::string>{"1", "2", "4", "5", "6", "7"}));

  // The userId is right and only the token is wrong. The refusal is a code inside a normal JSON
  // reply, so the request itself still succeeds.
  auto stranger = client_->Get("/quenvar/api/userEquipment/list", httplib::Headers{{"userId", "10001"}, {"token", "forged"}});
  ASSERT_TRUE(stranger);
  EXPECT_EQ(parse(stranger->body)["code"].asInt(), service::kCodeTokenExpired);
}

TEST_F(InProcess, DeviceQueriesAnswerForOwnAndAuthorisedPhonesOnly) {
  // These are codes in the JSON body, not HTTP statuses. The same unknown id 999 is "not found"
  // (404) for the operate info but "not permitted" (403) for the permissions.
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
  // Asks for two instance codes, one of them unknown. The unknown one is left out of the data
  // instead of failing the whole request, so one entry comes back.
  auto token = client_->Post("/quenvar/api/pcPadManage/getSingleToken", kSignedIn,
                             R"({"instanceCodeList":["BD0000101","NOPE"],"grantControl":"CONTROL","isPreview":false})",
                             "application/json");
  ASSERT_TRUE(token);
  Json::Value data = parse(token->body)["data"];
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0]["padCode"].asString(), "BD0000101");
  EXPECT_GT(data[0]["controlList"][0]["controlInfoList"][0]["controlPort"].asInt(), 0);
}

// Sets three switches in turn on one path, reading the outcome through the same client, then
// clears them to show that the normal answer returns.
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
  // The timeout is 100,000 microseconds, or 100 ms, below the 300 ms delay, so the client gives up
  // before the answer comes.
  client_->set_read_timeout(0, 100000);
  EXPECT_FALSE(client_->Get("/quenvar/api/time"));

  service::Switch cut;
  cut.cutConnection = true;
  cut.cutAfterBytes = 3;
  switches.set("/quenvar/api/time", cut);
  // Back to five seconds first, so that the failure below comes from the cut connection and not
  // from the short timeout.
  client_->set_read_timeout(5, 0);
  EXPECT_FALSE(client_->Get("/quenvar/api/time"));

  switches.clearAll();
  EXPECT_EQ(client_->Get("/quenvar/api/time")->status, 200);
}

// A page address may carry another address, query and all, in a parameter: the HTTP library
// refuses a request line with a second '?', and the page route answers it all the same, once per
// connection, while other paths keep the library's refusal.
TEST_F(InProcess, PageAddressesWithASecondQuestionMarkAreServedAndLogged) {
  const std::string target = "/quenvar-web-pc/navigationPage?parameterUrl=activation-code/index?tab=1&parameter=";
  // The first answer closes its connection, so the second round shows that the client can connect
  // again and get the same page.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto page = client_->Get(target);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Connection"), "close");
    EXPECT_NE(page->body.find("NimCefWebInstance"), std::string::npos);
  }
  // The same kind of target outside the page route still gets the library's 400.
  EXPECT_EQ(client_->Get("/quenvar/api/time?a=b?c")->status, 400);
  int logged = 0;
  // The log must keep the whole target, second question mark included, while path stops before the
  // first one. Both rounds count, hence 2.
  for (const auto& request : svc_.context().store<service::RequestLog>().all()) {
    if (request.target == target && request.path == "/quenvar-web-pc/navigationPage") ++logged;
  }
  EXPECT_EQ(logged, 2);
}

TEST_F(InProcess, StaticFilesStayInsideTheirFolder) {
  // A writable array is needed because mkdtemp replaces the X characters in place.
  char pattern[] = "/tmp/kavo-service-files-XXXXXX";
  std::filesystem::path folder = mkdtemp(pattern);
  // The stream is a temporary, so it is closed and its content written out at the end of this
  // statement, before the service is asked for the file.
  std::ofstream(folder / "pkg.bin") << "package";
  service::ServiceOptions options;
  options.filesFolder = folder;
  service::Service withFolder(options);
  ASSERT_TRUE(withFolder.start());
  // Adds a file by name with no counterpart in the folder, after the service has started. The
  // escape ends at 89, since P is not a hex digit, so the content is four bytes.
  withFolder.context().files().put("put.png", "\x89PNG");
  auto client = clientFor(withFolder.port());
  EXPECT_EQ(client->Get("/files/pkg.bin")->body, "package");
  EXPECT_EQ(client->Get("/files/put.png")->get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(client->Get("/files/absent.bin")->status, 404);
  // Once %2F is decoded this name climbs out of the folder. It gets the same 404 as an absent
  // file, so the answer does not tell the two apart.
  EXPECT_EQ(client->Get("/files/..%2F..%2Fetc%2Fpasswd")->status, 404);
  // Stopped before its folder is removed, so the service is not serving from a directory that is
  // being deleted.
  withFolder.stop();
  std::filesystem::remove_all(folder);
}

TEST(ServiceOptions, ServesOnLoopbackOnly) {
  // The wildcard address, an address that is not loopback and a host name: start() must return
  // false for each instead of falling back to another address.
  for (const char* host : {"0.0.0.0", "192.0.2.1", "example.com"}) {
    service::ServiceOptions options;
    options.host = host;
    service::Service svc(options);
    EXPECT_FALSE(svc.start()) << host;
  }
  // A fixture file that cannot be read also fails the start, so a service never runs without the
  // data it was told to load.
  service::ServiceOptions missingFixture;
  missingFixture.fixtureFile = "/nonexistent/fixture.json";
  EXPECT_FALSE(service::Service(missingFixture).start());
}

TEST(ServiceOptions, DefaultAddressIsTheClientsDefault) {
  EXPECT_EQ(service::Service::defaultHost(), "127.0.0.1");
  EXPECT_GT(service::Service::defaultPort(), 0);
}

// A bare TCP connect, with no TLS and no request, is enough to show that something listens. That
// makes it usable for the link port, which the tests do not address over HTTPS.
bool acceptsConnections(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

// The executable, as scripts/run starts it, with switches set over HTTP.
TEST(AsProcess, ServesAndTakesSwitches) {
  ServiceProcess process(KAVO_SERVICE_BINARY);
  ASSERT_GT(process.port(), 0) << process.listening();

  auto client = clientFor(process.port());
  auto time = client->Get("/quenvar/api/time");
  ASSERT_TRUE(time);
  EXPECT_EQ(parse(time->body)["code"].asInt(), 200);
  // The process has its own memory, so its switches cannot be set through a context object as in
  // the in-process tests; the test routes do it over HTTP.
  ASSERT_TRUE(client->Put("/_test/switch", R"({"path":"/quenvar/api/time","status":502,"body":""})",
                          "application/json"));
  EXPECT_EQ(client->Get("/quenvar/api/time")->status, 502);
  ASSERT_TRUE(client->Delete("/_test/switch"));
  EXPECT_EQ(client->Get("/quenvar/api/time")->status, 200);
}

// Two services on free ports at once, as two test runs on one machine start them: each says
// where it is, both answer there, and they share no port.
TEST(AsProcess, TwoOnFreePortsAtOnceEachSayWhereTheyAre) {
  // Both processes are started before either is checked, so their ports are in use at the same
  // time.
  ServiceProcess first(KAVO_SERVICE_BINARY);
  ServiceProcess second(KAVO_SERVICE_BINARY);
  for (const ServiceProcess* process : {&first, &second}) {
    ASSERT_GT(process->port(), 0) << process->clientOrigin();
    ASSERT_GT(process->linkPort(), 0) << process->clientOrigin();
    // One string names both listeners: the HTTPS origin, a comma, then the link listener as host
    // and port without a scheme.
    EXPECT_EQ(process->clientOrigin(), "https://127.0.0.1:" + std::to_string(process->port()) + ",127.0.0.1:" +
                                           std::to_string(process->linkPort()));
    EXPECT_EQ(process->listening(), "kavo-service listening on https://127.0.0.1:" + std::to_string(process->port()));
    auto time = clientFor(process->port())->Get("/quenvar/api/time");
    ASSERT_TRUE(time) << process->clientOrigin();
    EXPECT_EQ(parse(time->body)["code"].asInt(), 200);
    EXPECT_TRUE(acceptsConnections(process->linkPort())) << process->clientOrigin();
  }
  // A set drops duplicates, so a size of 4 means that no port is shared, neither between the
  // processes nor within one.
  const std::set<int> ports = {first.port(), first.linkPort(), second.port(), second.linkPort()};
  EXPECT_EQ(ports.size(), 4u) << first.clientOrigin() << " " << second.clientOrigin();
}

// In-process, the same value the executable prints.
TEST_F(InProcess, ClientOriginNamesBothListeners) {
  EXPECT_EQ(svc_.clientOrigin(), svc_.origin() + ",127.0.0.1:" + std::to_string(svc_.linkPort()));
  EXPECT_GT(svc_.linkPort(), 0);
  EXPECT_NE(svc_.linkPort(), svc_.port());
}

}  // namespace
