// Checks of the system-configuration values: stream levels with their reasons, idle times,
// the shared render-device limit, and the refresh count-down.
#include <gtest/gtest.h>

#include <thread>

#include "core/config_records.h"
#include "main/server_config.h"
#include "video/shared_d3d9ex_pool.h"

namespace {

// A level that both vendors' rules accept: 15103 is the profile id calculated for this size, fps
// and bitrate. The failing cases below change a field of it, so a change here shifts what they
// test.
const char* kLevel = R"({"width":720,"height":1280,"fps":20,"bitrateKbps":2000,"profileId":15103})";
const char* kSmall = R"({"width":144,"height":256,"fps":1,"bitrateKbps":200,"profileId":7513})";

// Builds the JSON text by plain concatenation. extraLevel lands right after the "smooth" level and
// so must start with its own comma, while head stands before "large" and must end with one. Only
// ultra and small can be replaced; the other three levels are always kLevel.
std::string config(const std::string& ultra = kLevel, const std::string& extraLevel = "",
                   const std::string& small = kSmall, const std::string& head = "") {
  return "{" + head + R"("large":{"levels":{"ultra":)" + ultra + R"(,"high":)" + kLevel + R"(,"standard":)" + kLevel +
         R"(,"smooth":)" + kLevel + extraLevel + R"(}},"small":)" + small + "}";
}

TEST(StreamConfigTest, ValidConfigsWithAndWithoutVersion) {
  for (const std::string& text : {config(), config(kLevel, "", kSmall, R"("version":1,)")}) {
    VideoStreamConfig out;
    std::string reason;
    ASSERT_TRUE(parseVideoStreamConfig(text, true, out, reason)) << reason;
    EXPECT_EQ(out.large[0].profileId, 15103);
    EXPECT_EQ(out.small.profileId, 7513);
  }
  VideoStreamConfig baidu;
  std::string reason;
  // Baidu ignores a profile id, even one that Volcano would refuse.
  const std::string b = R"({"width":720,"height":1280,"fps":20,"bitrateKbps":4096,"profileId":1})";
  // The false argument selects the Baidu rules. The parse succeeds with profile id 1 in the text
  // and stores 0 in its place.
  ASSERT_TRUE(parseVideoStreamConfig(config(b, "", b), false, baidu, reason)) << reason;
  EXPECT_EQ(baidu.large[0].profileId, 0);
}

// The reasons are compared as whole strings, so rewording a message in the parser fails this test.
// The flag picks the vendor's rules: true also checks the combination and the profile id, which
// Baidu configs may omit.
TEST(StreamConfigTest, ReasonsNameTheFirstFailingRule) {
  struct Case {
    std::string text;
    bool volcano;
    const char* reason;
  } cases[] = {
      {"not json", true, "configValue is not a valid JSON object"},
      {"[1]", true, "configValue is not a valid JSON object"},
      {config(kLevel, "", kSmall, R"("version":2,)"), true, "unsupported config version"},
      {config(kLevel, "", kSmall, R"("version":"1",)"), true, "unsupported config version"},
      {config(kLevel, R"(,"extra":{})"), true, "large.levels must be an object containing exactly ultra, high, standard and smooth"},
      {R"({"large":{"levels":{"ultra":)" + std::string(kLevel) + R"(,"high":)" + kLevel + R"(,"standard":)" + kLevel +
           R"(,"fast":)" + kLevel + R"(}},"small":)" + kSmall + "}",
       true, "large.levels.smooth is required"},
      {config(R"({"width":720,"height":1280,"fps":20,"bitrateKbps":2000,"profileId":15104})"), true,
       "large.levels.ultra: profileId 15104 does not match calculated value 15103"},
      {config(R"({"width":1280,"height":720,"fps":20,"bitrateKbps":2000,"profileId":15103})"), true,
       "large.levels.ultra: unsupported Volcano resolution/fps/bitrate combination"},
      {config(R"({"width":720,"height":1280,"fps":20,"bitrateKbps":2000})"), true,
       "large.levels.ultra: profileId is required for Volcano stream config"},
      {config(R"({"width":720,"height":1280,"fps":0,"bitrateKbps":2000})"), false, "large.levels.ultra: field fps out of range"},
      {config(R"({"width":"720","height":1280,"fps":20,"bitrateKbps":2000})"), false,
       "large.levels.ultra: field width must be an integer"},
      {config(R"({"width":720.0,"height":1280,"fps":20,"bitrateKbps":2000})"), false,
       "large.levels.ultra: field width must be an integer"},
      {config(kLevel, "", "[]"), true, "small: stream item must be an object"},
  };
  // Some cases pin the order or strictness of the checks. With "fast" in place of "smooth" there
  // are still four levels, so the missing name is reported, not the "exactly" message. A 1280x720
  // level is refused for its combination before its profile id is compared, and 720.0 is no
  // integer although its value is whole.
  for (const auto& c : cases) {
    VideoStreamConfig out;
    std::string reason;
    EXPECT_FALSE(parseVideoStreamConfig(c.text, c.volcano, out, reason)) << c.text;
    EXPECT_EQ(reason, c.reason) << c.text;
  }
}

// A config is stored whole or not at all. In the first reply only ultra is wrong (15104 instead of
// 15103), yet the valid levels beside it are not taken over either, and the defaults stay.
TEST(StreamConfigTest, InvalidConfigKeepsTheStoredOneWhole) {
  SystemConfigInfo info;
  SystemConfigValue reply{true, "pc_volcano_video_stream_config",
                          config(R"({"width":720,"height":1280,"fps":20,"bitrateKbps":2000,"profileId":15104})")};
  applySystemConfigValue(info, reply.key, reply);
  EXPECT_EQ(info.getVolcanoStreamConfig(), VideoStreamConfig::volcanoDefaults());
  const std::string small = R"({"width":288,"height":512,"fps":15,"bitrateKbps":600,"profileId":9815})";
  reply.value = config(kLevel, "", small);
  applySystemConfigValue(info, reply.key, reply);
  EXPECT_EQ(info.getVolcanoStreamConfig().small.profileId, 9815);
  // The Volcano key leaves the Baidu config at its defaults.
  EXPECT_EQ(info.getBaiduStreamConfig(), VideoStreamConfig::baiduDefaults());
}

// Minutes are stored as seconds in an int. 35791394 * 60 = 2147483640 still fits below 2147483647;
// one minute more would overflow and gives the default of 1800 instead. Zero, negative, empty,
// space-led, suffixed and fractional texts fall back to 1800 too.
TEST(SystemConfigTest, IdleTimesInMinutes) {
  struct Case {
    const char* value;
    int seconds;
  } cases[] = {{"30", 1800}, {"+30", 1800}, {"35791394", 35791394 * 60}, {"35791395", 1800}, {"0", 1800},
               {"-5", 1800}, {"", 1800},    {" 30", 1800},             {"30m", 1800},      {"1.5", 1800}};
  for (const auto& c : cases) {
    SystemConfigInfo info;
    applySystemConfigValue(info, "pc_baidu_large_stream_idle_time", {true, "pc_baidu_large_stream_idle_time", c.value});
    EXPECT_EQ(info.baiduLargeStreamIdleSeconds, c.seconds) << c.value;
    EXPECT_EQ(info.volcanoLargeStreamIdleSeconds, 1800);
  }
}

// The second argument is the key that was asked for, but the key in the reply decides the field: a
// video_scale answer to a video_quality request fills videoScale.
TEST(SystemConfigTest, ValuesGoWhereTheReplyKeySays) {
  SystemConfigInfo info;
  applySystemConfigValue(info, "video_quality", {true, "video_scale", "0.5"});
  EXPECT_EQ(info.videoScale, "0.5");
  EXPECT_EQ(info.videoQuality, "");
  applySystemConfigValue(info, "video_quality", {true, "unknown_key", "x"});
  // The result tells only whether the reply was the account id. False does not mean the value was
  // dropped, as "hd" is stored here.
  EXPECT_FALSE(applyVolcengineAccountValue(info, {true, "video_quality", "hd"}));
  EXPECT_EQ(info.videoQuality, "hd");
  // The idle time is not taken on this path: 10 minutes would have given 600 seconds.
  EXPECT_FALSE(applyVolcengineAccountValue(info, {true, "pc_baidu_large_stream_idle_time", "10"}));
  EXPECT_EQ(info.baiduLargeStreamIdleSeconds, 1800);
  EXPECT_TRUE(applyVolcengineAccountValue(info, {true, "volcengine_account_id", "acc-1"}));
  EXPECT_EQ(info.volcengineAccountId, "acc-1");
}

// Unlike the other keys, a request for this one sets the limit to 0 whenever the answer is
// unusable, including an answer under another key, whose value is then not stored under that key
// either.
TEST(SystemConfigTest, SharedDeviceLimit) {
  struct Case {
    const char* name;
    SystemConfigValue reply;
    int limit;
  } cases[] = {
      {"valid", {true, kSharedD3D9ExKey, "4"}, 4},
      {"zero", {true, kSharedD3D9ExKey, "0"}, 0},
      {"negative", {true, kSharedD3D9ExKey, "-3"}, 0},
      {"not a number", {true, kSharedD3D9ExKey, "four"}, 0},
      {"another key answered", {true, "video_scale", "6"}, 0},
      {"no key", {false, "", "6"}, 0},
  };
  SystemConfigInfo info;
  for (const auto& c : cases) {
    // The limit is static and outlives each case. Starting from 9 shows that a 0 was really
    // written and not left over.
    SharedD3d9ExPool::setConfiguredDeviceLimit(9);
    applySystemConfigValue(info, kSharedD3D9ExKey, c.reply);
    EXPECT_EQ(SharedD3d9ExPool::getConfiguredDeviceLimit(), c.limit) << c.name;
  }
  EXPECT_EQ(info.videoScale, "");  // the mismatched answer stored nothing
  SharedD3d9ExPool::setConfiguredDeviceLimit(9);
  // A failed request resets the limit in the same way as an unusable value.
  applySystemConfigFailure(kSharedD3D9ExKey, 500, L"boom");
  EXPECT_EQ(SharedD3d9ExPool::getConfiguredDeviceLimit(), 0);
  // The setter itself raises a negative limit to 0, whoever calls it.
  SharedD3d9ExPool::setConfiguredDeviceLimit(-2);
  EXPECT_EQ(SharedD3d9ExPool::getConfiguredDeviceLimit(), 0);
}

TEST(SystemConfigTest, CountDownCompletesOnceAfterTheLastOfThirteen) {
  std::atomic<int> completions{0};
  ConfigCountDown countDown(kSystemConfigRequestCount, [&] { ++completions; });
  std::vector<std::thread> threads;
  // Each thread calls its own copy, so the copies must share one count. Twelve calls leave one
  // open, and the completion must not have run yet.
  for (int i = 0; i < 12; ++i) threads.emplace_back([countDown] { countDown(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(completions.load(), 0);
  countDown();
  EXPECT_EQ(completions.load(), 1);
  // A call beyond the thirteenth must not run the completion again.
  countDown();
  EXPECT_EQ(completions.load(), 1);
  // An empty completion is allowed: reaching zero must not call it, since an empty std::function
  // throws when called.
  ConfigCountDown empty(1, {});
  EXPECT_NO_THROW(empty());
}

// The result is true when the reply brought a product id. An empty id gives false and leaves the
// stored "p-1" in place.
TEST(CommonConfigTest, EmptyProductIdKeepsTheStoredOne) {
  CommonConfigInfo info;
  Json::Value reply;
  reply["data"]["volcanoProductId"] = "p-1";
  reply["data"]["baiduShortNumber"] = 6;
  EXPECT_TRUE(applyCommonConfig(info, decodeCommonConfig(reply)));
  EXPECT_EQ(info.baiduShortNumber, 6);
  EXPECT_EQ(info.volcanoShortNumber, 0);  // missing stores 0
  reply["data"]["volcanoProductId"] = "";
  // A number sent as text is not converted: "1" leaves the switch at 0.
  reply["data"]["adbButtonSwitch"] = "1";
  EXPECT_FALSE(applyCommonConfig(info, decodeCommonConfig(reply)));
  EXPECT_EQ(info.volcanoProductId, "p-1");
  EXPECT_EQ(info.adbButtonSwitch, 0);
}

}  // namespace
