// The real reporters against the real local service: what arrived, decoded with the schema.
#include <gtest/gtest.h>

#include <set>

#include "core/global_data.h"
#include "core/system_info.h"
#include "core/time_utils.h"
#include "telemetry/launch_state_tracker.h"
#include "telemetry/page_events.h"
#include "telemetry/quality_session.h"
#include "telemetry/telemetry_post.h"
#include "telemetry/telemetry_reporter.h"
#include "temp_logs.h"
#include "telemetry_service.h"

namespace {

// Returns a set so that comparisons ignore order, yet an extra key fails a test just as a missing
// one does.
std::set<std::string> keysOf(const Json::Value& object) {
  const auto names = object.getMemberNames();
  return {names.begin(), names.end()};
}

// Creates the user object once and then overwrites its fields. setUser(0) therefore leaves an
// object that still has a type, phone number and channel; a zero userId alone is what makes the
// reporters treat it as logged out.
void setUser(std::int64_t userId, const std::string& uuid = "") {
  auto& user = GlobalData::instance().user();
  if (!user) user = std::make_unique<UserInfo>();
  user->userId = userId;
  user->userType = 2;
  user->mobilePhone = "13800000000";
  user->registerChannelCode = "web";
  user->uuid = uuid;
}

// One service, with its pool threads, serves the whole suite, while the post, quality session,
// tracker and reporter are new for each test. Their order matters: each is built from members
// declared above it, and destruction runs the other way round.
class ReporterServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { service_ = new TelemetryService(); }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(service_->started());
    // Records outlive a test because the service is shared. A leftover upload with the same event
    // id would make single() find two and return null.
    service_->clear();
    setUser(0);
  }
  void TearDown() override { setUser(0); }
  // Waits until everything this test posted has been answered.
  void drain() { ASSERT_TRUE(waitFor([&] { return post.inFlight() == 0; })); }

  static TelemetryService* service_;
  TempLogs dir;
  // service_ is static, so the lambda needs no capture.
  TelemetryPost post{[] { return service_->endpoint(); }};
  QualitySession quality{post};
  LaunchStateTracker tracker{dir.logs(), quality};
  TelemetryReporter reporter{post, tracker};
};
TelemetryService* ReporterServiceTest::service_ = nullptr;

// Compares a vector, not a set, because the order itself is under test here.
TEST_F(ReporterServiceTest, StandardParametersComeFirstInTableOrder) {
  setUser(42, "dev-uuid");
  std::vector<std::string> keys;
  for (const auto& [key, value] : TelemetryReporter::standardParams()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"clientType", "userId", "userType", "mobilePhone",
                                            "registerChannelCode", "deviceUuid"}));
  // Without a uuid the deviceUuid entry is left out altogether, so six parameters become five.
  setUser(42);
  EXPECT_EQ(TelemetryReporter::standardParams().size(), 5u);
  setUser(0);
  EXPECT_EQ(TelemetryReporter::standardParams(), (kavo::telemetry::ParamList{{"clientType", "pc"}}));
}

TEST_F(ReporterServiceTest, ClickWhileLoggedIn) {
  setUser(42, "dev-uuid");
  // clientType and userId clash with standard parameters on purpose, while extra does not. Only
  // extra may reach the service with the caller's value.
  reporter.reportEvent("PC_CLICK_SETTINGS_LOGOUT", {{"clientType", "x"}, {"userId", "7"}, {"extra", "1"}},
                       "kavo-page-log");
  const Json::Value record = service_->single("PC_CLICK_SETTINGS_LOGOUT");
  ASSERT_TRUE(record.isObject());
  EXPECT_EQ(record["appIdHeader"].asString(), "kavo-page-log");
  EXPECT_EQ(record["appId"].asString(), "kavo-page-log");
  EXPECT_EQ(record["dataVersion"].asInt(), 3);
  EXPECT_EQ(record["type"].asInt(), 1);
  EXPECT_EQ(keysOf(record["publicProperties"]), std::set<std::string>{""});
  ASSERT_EQ(record["logs"].size(), 1u);
  const Json::Value& log = record["logs"][0];
  const Json::Value& params = log["params"];
  EXPECT_EQ(keysOf(params), (std::set<std::string>{"clientType", "userId", "userType", "mobilePhone",
                                                   "registerChannelCode", "deviceUuid", "extra"}));
  // The caller cannot replace the standard values.
  EXPECT_EQ(params["clientType"].asString(), "pc");
  EXPECT_EQ(params["userId"].asString(), "42");
  EXPECT_EQ(params["userType"].asString(), "2");
  EXPECT_EQ(params["deviceUuid"].asString(), "dev-uuid");
  EXPECT_EQ(log["versionCode"].asInt64(), 100000000);
  EXPECT_EQ(log["versionName"].asString(), "1.0.0.0");
  EXPECT_EQ(log["channel"].asString(), "pc");
  EXPECT_EQ(log["deviceKey"].asString(), utils::getMachineGuid());
  // 36 is the length of a UUID in text form: 32 hex digits and 4 hyphens.
  EXPECT_EQ(log["eventUid"].asString().size(), 36u);
  // The bound also checks the unit: a timestamp in seconds would be about a thousand times too
  // small.
  EXPECT_GT(log["timestamp"].asInt64(), 1700000000000LL);
  // Reporting an event also moves the tracker's function point to that event, unlike the crash and
  // close reports tested below.
  EXPECT_EQ(tracker.currentFunctionPoint(), "PC_CLICK_SETTINGS_LOGOUT");
}

// Covers the three sources of padCode: the argument is added as a parameter, an empty argument
// adds no key, and a padCode already among the caller's parameters wins over the argument ("mine",
// not "AC1").
TEST_F(ReporterServiceTest, PageEventPadCode) {
  reporter.reportPageEvent("phone_play", "AC32010", {{"label", "start"}});
  reporter.reportPageEvent("phone_play_stop", "", {{"duration", "5"}});
  reporter.reportPageEvent("phone_switch_quality", "AC1", {{"padCode", "mine"}, {"label", "hd"}});
  drain();
  const Json::Value play = service_->single("phone_play")["logs"][0]["params"];
  EXPECT_EQ(keysOf(play), (std::set<std::string>{"clientType", "label", "padCode"}));
  EXPECT_EQ(play["padCode"].asString(), "AC32010");
  EXPECT_FALSE(service_->single("phone_play_stop")["logs"][0]["params"].isMember("padCode"));
  EXPECT_EQ(service_->single("phone_switch_quality")["logs"][0]["params"]["padCode"].asString(), "mine");
}

// Encodes an integer as a protobuf varint: seven bits per byte, lowest group first, with the high
// bit set on every byte but the last. 300 gives 0xac (44 with the high bit), then 300 >> 7 = 2, so
// the bytes are ac 02.
std::string varint(std::uint64_t value) {
  std::string out;
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
  return out;
}
// Builds a length-delimited protobuf field: tag byte, length, content. field(0x32, "pc") gives 32
// 02 70 63. The tag is written as a single byte, which is enough for field numbers up to 15.
std::string field(int tag, const std::string& bytes) { return std::string(1, static_cast<char>(tag)) + varint(bytes.size()) + bytes; }
std::string hexOf(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string hex;
  // The bytes must be unsigned: with a signed char, 0xac would be negative and b >> 4 would index
  // before the start of digits.
  for (unsigned char b : bytes) {
    hex.push_back(digits[b >> 4]);
    hex.push_back(digits[b & 15]);
  }
  return hex;
}

// The start event goes out with no parameters at all. The close event carries just userId and
// clientType, even though the user set here has a type, phone number, channel and uuid as well.
TEST_F(ReporterServiceTest, StartAndCloseOfTheProgram) {
  reportPcStart(post);
  drain();
  const Json::Value start = service_->single("ON_PC_START");
  EXPECT_EQ(start["logs"][0]["params"].size(), 0u);
  EXPECT_EQ(start["publicProperties"].size(), 0u);
  EXPECT_EQ(start["appIdHeader"].asString(), "kavo-page-log");
  // Byte for byte: no parameters, no public properties, fields in number order.
  const Json::Value& log = start["logs"][0];
  // The timestamp and event uid differ on each run, so they are taken from the decoded record and
  // encoded again. Tags 0x18 and 0x20 are fields 3 and 4 as varints; the 0x_2 and 0x_a tags are
  // length-delimited.
  std::string logBytes = field(0x12, "ON_PC_START") + "\x18" + varint(log["timestamp"].asUInt64()) + "\x20" +
                         varint(100000000) + field(0x2a, "1.0.0.0") + field(0x32, "pc");
  // The schema leaves an empty string off the wire, tag included, so a machine without a device
  // key must not add the field here either.
  if (!log["deviceKey"].asString().empty()) logBytes += field(0x3a, log["deviceKey"].asString());
  logBytes += field(0x42, log["eventUid"].asString());
  // The log is wrapped as field 1, followed by the app id as field 2, data version 3 as field 3
  // and type 1 as field 5. Field 4, the public properties, is absent.
  EXPECT_EQ(start["bodyHex"].asString(),
            hexOf(field(0x0a, logBytes) + field(0x12, "kavo-page-log") + "\x18\x03\x28\x01"));

  setUser(42, "dev-uuid");
  tracker.setFunctionPoint("PC_CLICK_SIDE_NAV_COUPON");
  reportPcClose(post);
  const Json::Value close = service_->single("ON_PC_CLOSE");
  EXPECT_EQ(keysOf(close["logs"][0]["params"]), (std::set<std::string>{"userId", "clientType"}));
  EXPECT_EQ(close["logs"][0]["params"]["userId"].asString(), "42");
  EXPECT_EQ(close["logs"][0]["params"]["clientType"].asString(), "pc");
  EXPECT_EQ(close["type"].asInt(), 1);
  EXPECT_EQ(close["dataVersion"].asInt(), 3);
  EXPECT_EQ(tracker.currentFunctionPoint(), "PC_CLICK_SIDE_NAV_COUPON");
}

// A crash goes out under its own app id and must not replace the function point, which still names
// what was set before the crash.
TEST_F(ReporterServiceTest, CrashEventKeepsTheFunctionPoint) {
  tracker.setFunctionPoint("PC_CLICK_CLOUD_MACHINE_REFRESH");
  reporter.reportCrash({{"crashType", "OOM"}});
  const Json::Value crash = service_->single("ON_PC_CRASH");
  EXPECT_EQ(crash["appIdHeader"].asString(), "kavo-client-crash-log");
  EXPECT_EQ(crash["logs"][0]["params"]["crashType"].asString(), "OOM");
  EXPECT_EQ(tracker.currentFunctionPoint(), "PC_CLICK_CLOUD_MACHINE_REFRESH");
}

TEST_F(ReporterServiceTest, EventsInTheSameMillisecondHaveTheirOwnUid) {
  reporter.reportEvent("PC_CLICK_TOP_NAV_COIN_RECHARGE", {}, "kavo-page-log");
  reporter.reportEvent("PC_CLICK_TOP_NAV_COIN_RECHARGE", {}, "kavo-page-log");
  Json::Value list;
  // single() is no use here, since it returns null once two uploads hold the same event id.
  ASSERT_TRUE(waitFor([&] {
    list = service_->records("PC_CLICK_TOP_NAV_COIN_RECHARGE");
    return list.size() == 2;
  }));
  EXPECT_NE(list[0]["logs"][0]["eventUid"], list[1]["logs"][0]["eventUid"]);
}

// The fourth argument selects the failure type: false gives a connection failure, true a freeze or
// disconnect. The third call is again a connection failure, so it is dropped even though its pad,
// supplier and error code differ from the first.
TEST_F(ReporterServiceTest, StreamFailureQualityReport) {
  setUser(42);
  const std::int64_t now = utils::getTimeInMilliseconds();
  quality.reportStreamFailure(4, "VC001", 77, false, -5, now - 1500, false);
  quality.reportStreamFailure(1, "BD001", 78, true, 30, now - 1500, false);
  quality.reportStreamFailure(1, "BD001", 78, false, 196614, now, true);
  drain();

  const Json::Value connect = service_->single("ON_PC_QUALITY_CLOUD_PHONE_CONNECTION_FAILURE");
  ASSERT_TRUE(connect.isObject());
  EXPECT_EQ(connect["appIdHeader"].asString(), "kavo-page-log");
  EXPECT_EQ(connect["publicProperties"].size(), 0u);
  const Json::Value& log = connect["logs"][0];
  const Json::Value& params = log["params"];
  EXPECT_EQ(params["page"].asString(), "large_stream");
  EXPECT_EQ(params["status"].asString(), "2");
  EXPECT_EQ(params["failReason"].asString(), "-5");
  EXPECT_EQ(params["supplierType"].asString(), "4");
  EXPECT_EQ(params["padCode"].asString(), "VC001");
  EXPECT_EQ(params["equipmentId"].asString(), "77");
  EXPECT_EQ(params["userId"].asString(), "42");
  EXPECT_FALSE(params.isMember("crashPhase"));
  Json::Value content;
  // content is a JSON document held as text inside one parameter, so it needs a parse of its own.
  ASSERT_TRUE(parseJsonString(params["content"].asString(), content));
  EXPECT_EQ(content["client_session_id"].asString(), quality.clientSessionId());
  // The uid and time appear both in the log and inside content, and the two copies must agree. The
  // uid must also differ from crashEventUid(), which belongs to the session's crash report.
  EXPECT_EQ(content["event_uid"].asString(), log["eventUid"].asString());
  EXPECT_NE(content["event_uid"].asString(), quality.crashEventUid());
  EXPECT_EQ(content["event_type"].asString(), "cloud_phone_connection_failure");
  EXPECT_EQ(content["error_domain"].asString(), "volcano_sdk");
  EXPECT_EQ(content["report_mode"].asString(), "realtime");
  EXPECT_EQ(content["client_version_code"].asString(), "100000000");
  EXPECT_EQ(content["windows_arch"].asString(), "x64");
  // The first call passed a start time 1500 ms in the past. Time goes on passing until the report
  // is built, hence at least 1500 and not exactly that.
  EXPECT_GE(std::stoll(content["duration_ms"].asString()), 1500);
  EXPECT_EQ(content["event_time_ms"].asString(), std::to_string(log["timestamp"].asInt64()));
  EXPECT_EQ(log["deviceKey"].asString(), content["client_device_key"].asString());
  // Quality reports use a 64-character device key, whereas the click event above sends the machine
  // GUID itself.
  EXPECT_EQ(log["deviceKey"].asString().size(), 64u);
  EXPECT_EQ(params["content"].asString().find('\n'), std::string::npos);
  // rfind with position 0 is a prefix test. It fixes the compact layout and the start of the key
  // order.
  EXPECT_EQ(params["content"].asString().rfind("{\"channel\":\"pc\",\"client_device_key\":", 0), 0u);

  const Json::Value freeze = service_->single("ON_PC_QUALITY_VIDEO_FREEZE_OR_DISCONNECT");
  Json::Value freezeContent;
  ASSERT_TRUE(parseJsonString(freeze["logs"][0]["params"]["content"].asString(), freezeContent));
  EXPECT_EQ(freezeContent["client_session_id"].asString(), quality.clientSessionId());
  EXPECT_NE(freezeContent["event_uid"].asString(), content["event_uid"].asString());
  EXPECT_EQ(freezeContent["error_domain"].asString(), "baidu_sdk");
  // The second call also passed a start time, but a freeze report carries no duration.
  EXPECT_FALSE(freezeContent.isMember("duration_ms"));
  // The time-out sent nothing: one report per failure type.
  EXPECT_EQ(service_->records("ON_PC_QUALITY_CLOUD_PHONE_CONNECTION_FAILURE").size(), 1u);
}

// Reports a crash on behalf of an earlier run: the uid, session id and time already set in the
// event must arrive unchanged instead of being replaced by those of the current session.
TEST_F(ReporterServiceTest, CrashQualityReportGoesToTheCrashStore) {
  QualityExceptionEvent event;
  event.eventType = "client_crash";
  event.scene = "";
  event.eventUid = "uid-of-the-failed-run";
  event.clientSessionId = "session-of-the-failed-run";
  event.eventTimeMs = 1700000000000;
  quality.reportQualityException(event);
  // The same type in capitals must count as already reported, so the second call sends nothing.
  event.eventType = "CLIENT_CRASH";
  quality.reportQualityException(event);
  drain();
  const Json::Value crash = service_->single("ON_PC_QUALITY_CLIENT_CRASH");
  EXPECT_EQ(crash["appIdHeader"].asString(), "kavo-client-crash-log");
  const Json::Value& params = crash["logs"][0]["params"];
  EXPECT_EQ(params["page"].asString(), "unknown");
  EXPECT_EQ(params["crashPhase"].asString(), "unknown");
  // The crash phase is sent under both spellings of the key, and both must be filled.
  EXPECT_EQ(params["CrashPhase"].asString(), "unknown");
  EXPECT_EQ(params["crashType"].asString(), "client_crash");
  EXPECT_FALSE(params.isMember("failReason"));
  EXPECT_EQ(crash["logs"][0]["eventUid"].asString(), "uid-of-the-failed-run");
  EXPECT_EQ(crash["logs"][0]["timestamp"].asInt64(), 1700000000000);
  Json::Value content;
  ASSERT_TRUE(parseJsonString(params["content"].asString(), content));
  EXPECT_EQ(content["client_session_id"].asString(), "session-of-the-failed-run");
  EXPECT_EQ(service_->records("ON_PC_QUALITY_CLIENT_CRASH").size(), 1u);
}

// Connections to port 1 are expected to fail. Failed posts must give back their places, or the
// count would never return to zero.
TEST_F(ReporterServiceTest, DeadHostCostsNothing) {
  TelemetryPost dead([] { return std::string("https://127.0.0.1:1/open/event/analysisLog"); });
  for (int i = 0; i < 200; ++i) {
    dead.post("x", "kavo-page-log");
    EXPECT_LE(dead.inFlight(), TelemetryPost::kDefaultMaxInFlight);
  }
  EXPECT_TRUE(waitFor([&] { return dead.inFlight() == 0; }));
}

TEST_F(ReporterServiceTest, SlowHostDropsEventsBeyondTheLimit) {
  service::Service slow;
  ASSERT_TRUE(slow.start());
  service::Switch hold;
  // The delay is far longer than the test, so no place becomes free during the loop: of 50 posts
  // the first 4 are accepted and 46 refused.
  hold.delay = std::chrono::minutes(5);
  slow.context().switches().set("/open/event/analysisLog", hold);
  // Hides the fixture's post. It is declared after slow, so it is destroyed first and its lambda
  // never refers to a dead service.
  TelemetryPost post([&] { return slow.origin() + "/open/event/analysisLog"; }, 4);
  int accepted = 0;
  for (int i = 0; i < 50; ++i) accepted += post.post("x", "kavo-page-log") ? 1 : 0;
  EXPECT_EQ(accepted, 4);
  EXPECT_EQ(post.inFlight(), 4);
  slow.stop();  // ends the held requests
  EXPECT_TRUE(waitFor([&] { return post.inFlight() == 0; }));
}

}  // namespace
