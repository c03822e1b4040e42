// The Volcano phone window's rules that stand on their own: phone units and the upright
// coordinates of recorded touches, the key-map frame and the joystick's push, the tool list
// and its split by height, the delay badge, and the ADB page's copied texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keymap/key_map_item.h"
#include "phone/adb_panel.h"
#include "phone/ve_input_geometry.h"
#include "phone/ve_tool_items.h"

namespace {

// Checks plain functions with fixed inputs and expected results, with no window, phone service or
// shared fixture, so no test here depends on another. Most cases sit in tables whose rows run
// through one loop, labelled by a trace or by the printed input so that a failure names its row.
// This helper reduces a tool list to its names, in order, which lets the list tests compare
// contents and sequence in one step.
std::vector<std::string> veRulesNames(const std::vector<ToolItem>& items) {
  std::vector<std::string> names;
  for (const auto& item : items) names.push_back(item.name);
  return names;
}

// Phone units spread a side over 0 to 65535 and drop the fraction: 160 of 320 gives 32767.5,
// expected as 32767. The landscape row turns the point for the record: nx is 1 - 80/320 = 0.75, ny
// is 142/568 = 0.25, and the recorded size swaps to 320 by 568.
TEST(PadFormVERules, PhoneUnitsAndUprightPoints) {
  struct Case {
    const char* what;
    int x, y, w, h;
    bool portrait;
    int phoneX, phoneY;
    float nx, ny;
    int recordW, recordH;
  };
  const std::vector<Case> cases = {
      {"portrait centre", 160, 284, 320, 568, true, 32767, 32767, 0.5f, 0.5f, 320, 568},
      // Sent as the picture shows it, recorded upright.
      {"landscape", 142, 80, 568, 320, false, 16383, 16383, 0.75f, 0.25f, 320, 568},
      {"origin", 0, 0, 320, 568, true, 0, 0, 0.0f, 0.0f, 320, 568},
      {"far corner", 320, 568, 320, 568, true, 65535, 65535, 1.0f, 1.0f, 320, 568},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(phoneUnits(c.x, c.w), c.phoneX);
    EXPECT_EQ(phoneUnits(c.y, c.h), c.phoneY);
    const UprightPoint p = uprightPoint(c.x, c.y, c.w, c.h, c.portrait);
    EXPECT_FLOAT_EQ(p.nx, c.nx);
    EXPECT_FLOAT_EQ(p.ny, c.ny);
    EXPECT_EQ(p.width, c.recordW);
    EXPECT_EQ(p.height, c.recordH);
  }
  // A side of zero length must give 0 instead of a division by zero.
  EXPECT_EQ(phoneUnits(10, 0), 0);
  EXPECT_EQ(uprightPoint(1, 1, 0, 10, true).width, 0);
}

TEST(PadFormVERules, KeymapFrameAndJoystickPush) {
  KeyMapItem key;
  key.px = 0.25f;
  key.py = 0.5f;
  const KeymapFrame portrait = keymapFrame(320, 568, true);
  const KeymapFrame landscape = keymapFrame(320, 568, false);
  EXPECT_EQ(keymapPointOf(key, portrait), std::make_pair(80, 284));
  EXPECT_EQ(keymapPointOf(key, landscape), std::make_pair(142, 160));

  struct Push {
    int direction;
    float scale;
    std::pair<int, int> offset;
  };
  for (const Push& p : std::vector<Push>{{kJoystickLeft, 1.0f, {-80, 0}},
                                         {kJoystickDown, 1.0f, {0, 80}},
                                         {kJoystickRight, 1.0f, {80, 0}},
                                         {kJoystickUp, 1.0f, {0, -80}},
                                         {kJoystickUp, 0.5f, {0, -40}},
                                         {kJoystickRight, 1.33f, {106, 0}}}) {
    EXPECT_EQ(joystickOffsetOf(p.direction, p.scale), p.offset) << p.direction << " " << p.scale;
  }
}

// A cx of 0 falls back to scale 1 instead of shrinking the joystick to nothing. With only "W|S"
// stored, the first two names are filled in order and the other two stay empty, yet all four can
// be read.
TEST(PadFormVERules, StoredJoystickEntriesWithoutScaleOrWithFewNames) {
  const auto items = parseKeymapLayout(
      R"([{"type":1,"key":"W|S","cx":280,"px":0.3,"py":0.7},{"type":1,"key":"I|K|J|L","cx":0},)"
      R"({"type":2,"key":"Q","cx":60}])");
  ASSERT_EQ(items.size(), 3u);
  EXPECT_FLOAT_EQ(items[0].scale, 2.0f);  // 280 / 140
  EXPECT_FLOAT_EQ(items[1].scale, 1.0f);
  const auto names = joystickKeysOf(items[0].key);
  EXPECT_EQ(names[0], "W");
  EXPECT_EQ(names[1], "S");
  EXPECT_TRUE(names[2].empty());
  EXPECT_TRUE(names[3].empty());
}

// The indexes used below follow the order of this list, so a tool added in the middle moves the
// checks on items 5, 6, 11 and 15 as well.
TEST(PadFormVERules, ToolListAndSplit) {
  const std::vector<std::string> all = {"volume_up",  "volume_down",      "rotation",   "upper",
                                        "below",      "microphone",       "camera",     "clipboard",
                                        "screenshot_local", "screenshot", "screenshot_dir", "keyboard",
                                        "adb",        "upload",           "shake",      "blow"};
  VolcanoToolState state;
  state.voiceActive = true;
  state.blowActive = true;
  const auto items = volcanoToolItems(state);
  EXPECT_EQ(veRulesNames(items), all);
  EXPECT_TRUE(items[5].checked && items[5].checkable);   // microphone
  EXPECT_FALSE(items[6].checked);                        // camera
  EXPECT_TRUE(items[15].checked && items[15].checkable);  // blow
  EXPECT_FALSE(items[11].checkable);                     // keyboard shows the setting only

  // Authorisation type 2 cuts the list down to three tools, and their order stays that of the full
  // list.
  VolcanoToolState authorised;
  authorised.authorizeType = 2;
  EXPECT_EQ(veRulesNames(volcanoToolItems(authorised)), (std::vector<std::string>{"rotation", "upper", "below"}));

  struct Case {
    const char* what;
    int height, dpi;
    bool sideNavigation;
    std::size_t listLength;
    std::size_t visible;  // "more" included
    std::size_t overflow;
  };
  // When the tools do not fit, "more" takes one slot: 10 visible are 9 tools plus "more", which
  // leaves 7 of 16. Height counts after scaling, so 1050 at 150 dpi equals 700 at 100. With a slot
  // for each item there is no "more" at all.
  const std::vector<Case> cases = {
      {"700 with the bottom bar", 700, 100, false, 16, 10, 7},
      {"700 at 150 %", 1050, 150, false, 16, 10, 7},
      {"side navigation costs 120", 820, 100, true, 16, 10, 7},
      {"too low for any slot", 100, 100, false, 16, 1, 16},
      {"exactly as many slots as items", 290, 100, false, 3, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ToolItem> list(items.begin(), items.begin() + static_cast<long>(c.listLength));
    const ToolSplit split = volcanoToolSplit(list, c.height, c.dpi, c.sideNavigation);
    EXPECT_EQ(split.visible.size(), c.visible);
    EXPECT_EQ(split.overflow.size(), c.overflow);
    if (c.overflow > 0) {
      EXPECT_EQ(split.visible.back().name, "more");
      EXPECT_EQ(split.overflow.back().name, list.back().name);
    }
  }
  // Nine tools stay visible, indexes 0 to 8, so the overflow starts at index 9.
  const ToolSplit at700 = volcanoToolSplit(items, 700, 100, false);
  EXPECT_EQ(at700.overflow.front().name, "screenshot");
}

// The lower edge of each band belongs to the slower colour: 89 is still green and 90 already
// yellow, 149 still yellow and 150 red.
TEST(PadFormVERules, DelayBadge) {
  struct Case {
    int ms;
    std::wstring colour;
  };
  for (const Case& c : std::vector<Case>{{0, L"delay_green"},
                                         {89, L"delay_green"},
                                         {90, L"delay_yellow"},
                                         {149, L"delay_yellow"},
                                         {150, L"delay_red"},
                                         {5000, L"delay_red"}}) {
    const DelayBadge badge = delayBadgeOf(c.ms);
    EXPECT_EQ(badge.colour, c.colour) << c.ms;
    const std::wstring image = badge.image;
    // Dropping the six characters of "delay_" leaves the bare colour word, which the image name
    // must contain, so text and picture cannot disagree.
    EXPECT_NE(image.find(c.colour.substr(6)), std::wstring::npos) << c.ms;
  }
}

// The first argument decides whether the address is shown: 0 puts a fixed text in its place even
// though an address is given. The folder gives the same path with or without its closing slash, so
// no double slash appears.
TEST(PadFormVERules, AdbCopiedTexts) {
  EXPECT_EQ(AdbPanel::connectText(1, "10.0.0.8:5555"), L"adb connect 10.0.0.8:5555");
  EXPECT_EQ(AdbPanel::connectText(0, "10.0.0.8:5555"), L"adb connect 未开启");
  EXPECT_EQ(AdbPanel::vendorKeysText("/opt/razavarireva/"), L"set ADB_VENDOR_KEYS=/opt/razavarireva/adb\\adbkey");
  EXPECT_EQ(AdbPanel::vendorKeysText("/opt/razavarireva"), L"set ADB_VENDOR_KEYS=/opt/razavarireva/adb\\adbkey");
}

}  // namespace
