/*
 * Pins the default stream tables and the rules that accept or refuse values for them, then the
 * device code display, the credentials check, the view state defaults and the static tables. Most
 * tests run rows of input through one function, with values on both sides of a limit. The expected
 * numbers are written out here, so changing a default means changing it in both places.
 */
#include <gtest/gtest.h>

#include "core/config_records.h"
#include "core/static_tables.h"

TEST(StreamLevels, DefaultTables) {
  const SystemConfigInfo config;
  const VideoStreamConfig baidu = config.getBaiduStreamConfig();
  const VideoStreamConfig volcano = config.getVolcanoStreamConfig();
  // Rows 0 to 3 are the large levels and row 4 is the small stream, which is why the loop stops at
  // 4 and the small level is compared on its own.
  const VideoLevelConfig baiduExpected[] = {{720, 1280, 20, 4096, 0}, {576, 1024, 15, 2048, 0}, {432, 768, 15, 1024, 0},
                                            {288, 512, 15, 512, 0},   {288, 512, 10, 512, 0}};
  const VideoLevelConfig volcanoExpected[] = {{720, 1280, 20, 2000, 15103}, {540, 960, 15, 1000, 12801},
                                              {360, 640, 15, 600, 10815},   {288, 512, 15, 600, 9815},
                                              {144, 256, 1, 200, 7513}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(baidu.large[i], baiduExpected[i]) << i;
    EXPECT_EQ(volcano.large[i], volcanoExpected[i]) << i;
  }
  EXPECT_EQ(baidu.small, baiduExpected[4]);
  EXPECT_EQ(volcano.small, volcanoExpected[4]);
  // The flag selects the profile rule: false for Baidu, whose ids must be 0, true for Volcano,
  // whose ids must follow from the other four values.
  EXPECT_TRUE(isValidVideoStreamConfig(baidu, false));
  EXPECT_TRUE(isValidVideoStreamConfig(volcano, true));
  EXPECT_EQ(config.baiduLargeStreamIdleSeconds, 1800);
  EXPECT_EQ(config.volcanoLargeStreamIdleSeconds, 1800);
  // A bare VideoStreamConfig is all zeros; the usable defaults come from SystemConfigInfo.
  EXPECT_EQ(VideoStreamConfig().small, VideoLevelConfig(0, 0, 0, 0, 0));
}

TEST(StreamLevels, VolcanoProfileIdRule) {
  struct Case {
    int width, height, fps, kbps, profile;
  };
  // The last three rows each change one value of the good first row. One value without a code is
  // enough to make the whole id 0.
  const Case cases[] = {
      {720, 1280, 20, 2000, 15103}, {540, 960, 15, 1000, 12801}, {144, 256, 1, 200, 7513},
      {1600, 2560, 60, 12000, 19412}, {1080, 1920, 30, 8000, 17310},
      {700, 1280, 20, 2000, 0},  // no resolution code
      {720, 1280, 24, 2000, 0},  // no fps code
      {720, 1280, 20, 2100, 0},  // no bitrate code
  };
  for (const auto& c : cases) EXPECT_EQ(volcanoProfileId(c.width, c.height, c.fps, c.kbps), c.profile);
}

TEST(StreamLevels, LevelValidation) {
  struct Case {
    VideoLevelConfig level;
    bool volcano;
    bool valid;
  };
  // The last row sits on the upper limits and passes: 4096 for each side, 120 fps and 100000 kbps;
  // one more in width, fps or bitrate is refused. In the third row the computed id is 0 and so is
  // the stored one, yet the level is invalid: for Volcano, 0 means that no profile exists, not a
  // match.
  const Case cases[] = {
      {{720, 1280, 20, 2000, 15103}, true, true},
      {{720, 1280, 20, 2000, 15104}, true, false},  // profile does not match the rule
      {{700, 1280, 20, 2000, 0}, true, false},      // a combination without codes
      {{720, 1280, 20, 4096, 0}, false, true},
      {{720, 1280, 20, 4096, 1}, false, false},     // Baidu profile must be 0
      {{0, 1280, 20, 4096, 0}, false, false},
      {{4097, 1280, 20, 4096, 0}, false, false},
      {{720, 1280, 121, 4096, 0}, false, false},
      {{720, 1280, 20, 100001, 0}, false, false},
      {{4096, 4096, 120, 100000, 0}, false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isValidVideoLevel(c.level, c.volcano), c.valid)
        << c.level.width << "x" << c.level.height << "@" << c.level.fps << " " << c.level.bitrateKbps << " "
        << c.level.profileId;
  }
  VideoStreamConfig config = VideoStreamConfig::volcanoDefaults();
  // The default here is 15103, so a single large level that is off by one makes the whole
  // configuration invalid.
  config.large[0].profileId = 15104;
  EXPECT_FALSE(isValidVideoStreamConfig(config, true));
}

TEST(StreamLevels, ReplacedAsAWhole) {
  SystemConfigInfo config;
  VideoStreamConfig next = VideoStreamConfig::baiduDefaults();
  // Only the small level differs from the defaults, so the comparison below fails if the setter
  // copies just the large ones. The Volcano side must stay untouched.
  next.small = VideoLevelConfig(144, 256, 5, 300, 0);
  config.setBaiduStreamConfig(next);
  EXPECT_EQ(config.getBaiduStreamConfig(), next);
  EXPECT_EQ(config.getVolcanoStreamConfig(), VideoStreamConfig::volcanoDefaults());
}

TEST(IdleTime, MinutesValidation) {
  struct Case {
    std::string text;
    bool applied;
    int seconds;
  };
  // The text is a count of minutes, stored as seconds. 35791394 x 60 = 2147483640 still fits a
  // 32-bit int, while 35791395 x 60 = 2147483700 does not and is refused. The whole text has to be
  // a number of at least 1; a plus sign is allowed, blanks, letters and fractions are not.
  const Case cases[] = {
      {"30", true, 1800},       {"1", true, 60},          {"+2", true, 120},       {"35791394", true, 2147483640},
      {"0", false, 999},        {"-5", false, 999},       {"35791395", false, 999}, {" 30", false, 999},
      {"30a", false, 999},      {"", false, 999},         {"3.5", false, 999},     {"99999999999999999999", false, 999},
  };
  for (const auto& c : cases) {
    // Declaring the key as std::string makes the comparisons below compare text; with const char*
    // they would compare pointers.
    for (const std::string key : {"pc_baidu_large_stream_idle_time", "pc_volcano_large_stream_idle_time"}) {
      SystemConfigInfo config;
      // 999 is no multiple of 60, so no accepted number of minutes could produce it. Finding it
      // afterwards proves that the field was not written.
      config.baiduLargeStreamIdleSeconds = 999;
      config.volcanoLargeStreamIdleSeconds = 999;
      EXPECT_EQ(config.applyLargeStreamIdleTime(key, c.text), c.applied) << key << " '" << c.text << "'";
      const int seconds = key == "pc_baidu_large_stream_idle_time" ? config.baiduLargeStreamIdleSeconds
                                                                   : config.volcanoLargeStreamIdleSeconds;
      const int other = key == "pc_baidu_large_stream_idle_time" ? config.volcanoLargeStreamIdleSeconds
                                                                 : config.baiduLargeStreamIdleSeconds;
      EXPECT_EQ(seconds, c.seconds) << key << " '" << c.text << "'";
      EXPECT_EQ(other, 999);
    }
  }
  SystemConfigInfo config;
  // A valid number does not help when the key is not one of the two idle time keys.
  EXPECT_FALSE(config.applyLargeStreamIdleTime("video_quality", "30"));
}

TEST(CommonConfig, PadCodeDisplayRule) {
  CommonConfigInfo config;
  const std::string code = "AC0123456789";  // 12 characters
  struct Case {
    int baidu;
    std::string supplier;
    std::string shown;
  };
  // A length N shows the last N characters only when it lies between 1 and the code's length less
  // one: 6 gives "456789", while -1, 0, 12 and 13 give the full code. An unknown supplier such as
  // "9" also gives the full code.
  const Case cases[] = {
      {6, "1", "456789"}, {-1, "1", code}, {0, "1", code}, {12, "1", code}, {13, "1", code}, {6, "9", code},
  };
  for (const auto& c : cases) {
    config.baiduShortNumber = c.baidu;
    EXPECT_EQ(config.displayPadCode(c.supplier, code), c.shown) << c.baidu << " " << c.supplier;
  }
  config.volcanoShortNumber = 4;
  // Suppliers "2" and "4" share the Volcano length, so both show the last four characters.
  EXPECT_EQ(config.displayPadCode("2", code), "6789");
  EXPECT_EQ(config.displayPadCode("4", code), "6789");
  EXPECT_EQ(config.displayPadCode("7", code), code);  // the Qiracore length stays -1
  EXPECT_EQ(config.displayPadCode("2", ""), "");
}

TEST(CommonConfig, CredentialsReadyOnlyWhenComplete) {
  VolcanoCredentials credentials;
  EXPECT_FALSE(credentials.ready());
  // Three of four values filled in are not enough; the empty last one, sk, keeps the set from
  // being ready.
  credentials = {"p", "t", "a", ""};
  EXPECT_FALSE(credentials.ready());
  credentials.sk = "s";
  EXPECT_TRUE(credentials.ready());
}

TEST(ViewState, Defaults) {
  const ViewStateInfo view;
  EXPECT_EQ(view.currentGroupId, -10000);
  EXPECT_EQ(view.serverTimeMs, 0);
  EXPECT_EQ(view.syncRunning, 0);
  EXPECT_FALSE(view.syncRecovering);
}

TEST(StaticTables, GapsNamesAndKeys) {
  // Each row is direction, scale, gap. Only scale 2 narrows the gap to 6; the direction changes
  // nothing.
  const std::tuple<int, int, int> gaps[] = {{0, 0, 10}, {0, 1, 10}, {0, 2, 6}, {1, 0, 10}, {1, 1, 10}, {1, 2, 6}};
  for (const auto& [direction, scale, gap] : gaps) EXPECT_EQ(cardGap(direction, scale), gap);
  // Index 3 is the same quality level in both arrays, so their entries must stay in the same
  // order.
  EXPECT_EQ(kVideoQualityNames[3], L"流畅");
  EXPECT_EQ(kVideoQualityMenuTextIds[3], L"STRID_MENU_VIDEO_LEVEL_SPEED_MENU_TEXT");
  EXPECT_EQ(kSystemConfigKeys.front(), L"video_quality");
  EXPECT_EQ(kSystemConfigKeys.back(), L"pc_shared_d3d9ex_max_device_count");
}
