// The rules behind the main window's views and settings that need no window: the device filter
// and its tags, the card grid's geometry, the group order and request bodies, the shortcut and
// custom-width rules, the screen-size decision, the rounded corners, the phone-window order
// and the cache clearing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include <json/json.h>

#include "core/global_data.h"
#include "main/card_grid.h"
#include "main/corner_mask.h"
#include "main/group_ops.h"
#include "main/pad_filter.h"
#include "ops/pad_window_order.h"
#include "main/settings_rules.h"
#include "held_entry.h"

namespace {

// Puts the record into both padInfos and allPadIds. The order of the addPad calls is also the
// order in which the filter tests expect ids back. The returned pointer is the stored object
// itself, so a test can change a device after adding it.
std::shared_ptr<PadInfo> addPad(DeviceTables& tables, int id, const std::string& name, const std::string& supplier,
                                std::int64_t stamp = 1, int status = 1) {
  auto pad = std::make_shared<PadInfo>();
  pad->equipmentId = id;
  pad->padName = name;
  pad->supplierType = supplier;
  pad->signExpirationTimeTamp = stamp;
  pad->status = status;
  pad->padCode = "CODE" + std::to_string(id);
  tables.padInfos[id] = pad;
  tables.allPadIds.push_back(id);
  return pad;
}

class FilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The seven records differ in supplier, stamp and status, so that each filter bit splits them
    // differently: 7 and 8 have a zero stamp, and 8 is the one with status 2.
    addPad(tables_, 9123, "alpha", "1", 5);
    addPad(tables_, 7, "beta123", "2", 0);
    addPad(tables_, 8, "gamma", "4", 0, 2);
    addPad(tables_, 9, "delta", "7", 9);
    auto shared = addPad(tables_, 10, "shared", "2", 9);
    // The user id is read leniently: a leading space, a plus sign and a trailing letter still give
    // 10001. The device below has the exact text but a zero expiry, so the two separate the id
    // check from the running check.
    shared->authorizedUserId = " +10001x";
    shared->authorizedExpirationTimeTamp = 1;
    auto lapsed = addPad(tables_, 11, "lapsed", "2", 9);
    lapsed->authorizedUserId = "10001";
    lapsed->authorizedExpirationTimeTamp = 0;
    // Id 0 is the placeholder. It has no name or supplier, yet it stays in the result of all the
    // quick-filter cases below.
    addPad(tables_, 0, "", "", 0);
  }
  std::vector<int> run(int mode, const PadFilterState& filter) {
    // 10001 is the signed-in user whom the authorised tab compares with.
    return filterPadIds(tables_, mode, filter, 10001, ShortCodeLengths{});
  }
  DeviceTables tables_;
};

TEST_F(FilterTest, SearchMatchesNameShortCodeAndTheElevenDigitId) {
  PadFilterState filter;
  // 9123 matches through its id and 7 only through its name "beta123"; its padded id 00000000007
  // does not contain 123.
  filter.searchText = "123";
  EXPECT_EQ(run(kListSearch, filter), (std::vector<int>{9123, 7}));
  // Seven zeros are the longest run that all the padded ids share: 9123 becomes 00000009123, which
  // has exactly seven in front.
  filter.searchText = "0000000";
  // The placeholder's id text is "00000000000": a search for zeros finds it too.
  EXPECT_EQ(run(kListAll, filter), (std::vector<int>{9123, 7, 8, 9, 10, 11, 0}));
  filter.searchText = "zzz";
  EXPECT_TRUE(run(kListAll, filter).empty());
  EXPECT_EQ(deviceIdText(123), "00000000123");
  EXPECT_EQ(deviceIdText(0), "00000000000");
}

TEST_F(FilterTest, SearchTabWithNothingToSearchShowsNothing) {
  PadFilterState filter;
  EXPECT_TRUE(run(kListSearch, filter).empty());
  // Text made up of separators alone holds no search term. It still counts as a batch search, so
  // even the full list comes back empty, without the placeholder.
  filter.batchSearchText = "\r";
  EXPECT_TRUE(run(kListSearch, filter).empty());
  EXPECT_TRUE(run(kListAll, filter).empty());
  // Empty pieces between separators are skipped. Taken as terms, they would be contained in any
  // name and match all devices. The result follows the table order, not the order of the terms.
  filter.batchSearchText = "\rgamma\r\rdelta";
  EXPECT_EQ(run(kListSearch, filter), (std::vector<int>{8, 9}));
}

TEST_F(FilterTest, QuickFilterBitsCombineAsAlternatives) {
  struct Case {
    int billing;
    int type;
    bool hideOff;
    std::vector<int> expected;
  };
  // Bits within one mask are alternatives: type 1 | 8 takes supplier "1" (9123) and supplier "7"
  // (9). Billing bit 1 takes devices with a stamp above zero and bit 2 those with zero. Hiding is
  // applied on top: type 4 alone would give device 8, but its status 2 removes it and only the
  // placeholder is left.
  const Case cases[] = {
      {0, 1 | 8, false, {9123, 9, 0}},
      {1 | 2, 0, false, {9123, 7, 8, 9, 10, 11, 0}},
      {1, 0, false, {9123, 9, 10, 11, 0}},
      {2, 0, false, {7, 8, 0}},
      {0, 4, true, {0}},
      {0, 0, true, {9123, 7, 9, 10, 11, 0}},
  };
  for (const Case& c : cases) {
    PadFilterState filter;
    filter.billingMask = c.billing;
    filter.deviceTypeMask = c.type;
    filter.hidePoweredOff = c.hideOff;
    EXPECT_EQ(run(kListAll, filter), c.expected) << c.billing << " " << c.type;
  }
}

TEST_F(FilterTest, AuthorisedTabNeedsARunningAuthorisationToTheUser) {
  // Device 11 names the same user but has an expiry of 0, so only 10 and the placeholder remain.
  EXPECT_EQ(run(kListAuthorized, {}), (std::vector<int>{10, 0}));
}

TEST_F(FilterTest, GroupsTabShowsTickedOrGridShownDevicesAndAlwaysThePlaceholder) {
  // One flag on each device shows that either is enough by itself.
  tables_.padInfos[7]->selected = true;
  tables_.padInfos[9]->shown = true;
  PadFilterState filter;
  filter.searchText = "nothing";
  // The search drops 7 and 9 but not the placeholder. This differs from the full list, where a
  // search that matches nothing drops the placeholder too.
  EXPECT_EQ(run(kListGroups, filter), (std::vector<int>{0}));
  EXPECT_EQ(run(kListGroups, {}), (std::vector<int>{7, 9, 0}));
}

TEST(PadFilter, ShortCodeCountsFromTheEndBySupplier) {
  PadInfo pad;
  pad.padCode = "ABCDEFGH";
  pad.supplierType = "1";
  // The three lengths are picked by supplier: "1" uses the first, so 3 keeps the last three
  // characters, and "4" uses the second. A length of -1 stands for the whole code.
  EXPECT_EQ(shortPadCode(pad, {3, 5, -1}), "FGH");
  pad.supplierType = "4";
  EXPECT_EQ(shortPadCode(pad, {3, 5, -1}), "DEFGH");
  pad.supplierType = "7";
  EXPECT_EQ(shortPadCode(pad, {3, 5, -1}), "ABCDEFGH");
  pad.supplierType = "1";
  // A length beyond the eight characters of the code gives the whole code instead of reading
  // before its start.
  EXPECT_EQ(shortPadCode(pad, {20, 5, -1}), "ABCDEFGH");
}

TEST(PadFilter, TagsAndTheirRows) {
  // Two billing bits and four type bits give six tags, with billing first.
  const auto all = filterTagsOf(3, 15);
  ASSERT_EQ(all.size(), 6u);
  EXPECT_EQ(all[0].text, L"包月设备");
  EXPECT_EQ(all[5].text, L"10/X设备");
  EXPECT_EQ(filterTagRows(6), (std::vector<int>{3, 3}));
  // A row takes 36 and the last one gives back its gap of 6, so two rows need 2 * 36 - 6 = 66.
  EXPECT_EQ(static_cast<int>(filterTagRows(6).size()) * 36 - 6, 66);
  EXPECT_EQ(filterTagRows(1), (std::vector<int>{1}));
  EXPECT_TRUE(filterTagRows(0).empty());
  // With both billing bits set nothing is narrowed down, which is index 0. A single bit gives its
  // place counted from 1, so type 4, the third bit, gives 3.
  EXPECT_EQ(billingIndexOf(3), 0);
  EXPECT_EQ(deviceTypeIndexOf(4), 3);
  // Spaces and line feeds go, but the carriage return must stay because it separates the terms of
  // a batch search.
  EXPECT_EQ(cleanBatchSearchText(L"云 机\n12 3\r甲"), L"云机123\r甲");
}

TEST(CardGrid, ItemSizesByDirectionAndLevel) {
  struct Case {
    int dpi;
    int direction;
    int scale;
    int width;
    int height;
    int margin;
  };
  // Direction 1 gives cards wider than tall and 0 taller than wide. The margin drops from 10 to 6
  // only at level 2. The last row repeats the first at 125 and expects a smaller item, so the dpi
  // takes part in the result.
  const Case cases[] = {
      {100, 1, 0, 286, 192, 10}, {100, 1, 1, 237, 161, 10}, {100, 1, 2, 128, 99, 6},
      {100, 0, 0, 175, 343, 10}, {100, 0, 1, 124, 248, 10}, {100, 0, 2, 76, 162, 6},
      {125, 1, 0, 210, 150, 10},
  };
  for (const Case& c : cases) {
    const CardGridMetrics m = cardGridMetrics(1920, c.dpi, c.direction, c.scale);
    EXPECT_EQ(m.width, c.width) << c.dpi << " " << c.direction << " " << c.scale;
    EXPECT_EQ(m.height, c.height) << c.dpi << " " << c.direction << " " << c.scale;
    EXPECT_EQ(m.margin, c.margin);
  }
  EXPECT_EQ(createCardMetrics(1).iconBox, 32);
  EXPECT_EQ(std::wstring(createCardMetrics(2).font), L"system_bold_10");
  EXPECT_EQ(createCardMetrics(0).inset, 10);
  EXPECT_EQ(resultPageOf(1, 0), 2);
  EXPECT_EQ(resultPageOf(2, 0), 0);
  EXPECT_EQ(resultPageOf(0, 3), 1);
  EXPECT_EQ(resultPageOf(1, 3), 0);
}

TEST(GroupOrder, DropsMoveBeforeOrAfterTheTarget) {
  const std::vector<int> start{1, 2, 3, 4};  // A, B, C, D
  std::vector<int> order = start;
  // The last argument is an index, not a group id. Moving down puts the group after the one at
  // that index: 2 goes to index 3, behind 4. Moving up puts it before: 4 goes to index 1, ahead of
  // 2.
  EXPECT_TRUE(moveGroupInOrder(order, 2, 3));
  EXPECT_EQ(order, (std::vector<int>{1, 3, 4, 2}));
  order = start;
  EXPECT_TRUE(moveGroupInOrder(order, 4, 1));
  EXPECT_EQ(order, (std::vector<int>{1, 4, 2, 3}));
  // Index 0 is refused for any of the other groups, so the first group keeps its place, and a
  // refused move must leave the order untouched.
  for (int group : {2, 3, 4}) {
    order = start;
    EXPECT_FALSE(moveGroupInOrder(order, group, 0));
    EXPECT_EQ(order, start);
  }
  order = start;
  // Group 3 already stands at index 2, so there is nothing to move; 99 is not in the order at all.
  EXPECT_FALSE(moveGroupInOrder(order, 3, 2));
  EXPECT_FALSE(moveGroupInOrder(order, 99, 1));
}

TEST(GroupOrder, RequestBodies) {
  Json::Value sort;
  // The sort value is the position in the list counted from 1, so the order of the ids passed in
  // is what the server is told.
  ASSERT_TRUE(Json::Reader().parse(groupSortBody({7, 3}), sort));
  EXPECT_EQ(sort["sortItems"][0]["groupId"].asInt(), 7);
  EXPECT_EQ(sort["sortItems"][0]["sort"].asInt(), 1);
  EXPECT_EQ(sort["sortItems"][1]["sort"].asInt(), 2);
  Json::Value move;
  // The same group argument goes into newGroupId for a move and into oldGroupId for a rename. The
  // field that does not apply is left out of the body, not sent empty.
  ASSERT_TRUE(Json::Reader().parse(operateGroupBody("", 5, kGroupMoveDevices, {4, 9}), move));
  EXPECT_EQ(move["newGroupId"].asInt(), 5);
  EXPECT_EQ(move["equipmentList"].size(), 2u);
  EXPECT_FALSE(move.isMember("oldGroupId"));
  Json::Value rename;
  ASSERT_TRUE(Json::Reader().parse(operateGroupBody("新名", 5, kGroupRename, {}), rename));
  EXPECT_EQ(rename["oldGroupId"].asInt(), 5);
  EXPECT_EQ(rename["groupName"].asString(), "新名");
  EXPECT_EQ(rename["operateType"].asInt(), 2);
  EXPECT_FALSE(rename.isMember("equipmentList"));
}

TEST(SettingsRules, ShortcutKeys) {
  EXPECT_EQ(normaliseShortcutKey(L"1q"), L"Q");
  // The first character that is not a digit wins and the rest is ignored, so the arrow is taken
  // and the "a" after it is not. Digits alone leave no key.
  EXPECT_EQ(normaliseShortcutKey(L"9→a"), L"→");
  EXPECT_EQ(normaliseShortcutKey(L"v"), L"V");
  EXPECT_EQ(normaliseShortcutKey(L"12"), L"");
  EXPECT_EQ(normaliseShortcutKey(L""), L"");
}

TEST(SettingsRules, CustomWidth) {
  struct Case {
    std::wstring text;
    int value;
    std::wstring shown;
  };
  // "12a3" reads 123, below the 160..999 range every reader of the setting keeps to.
  const Case cases[] = {{L"12a3", 160, L"160"}, {L"", 320, L"320"}, {L"5000", 999, L"999"}, {L"99", 160, L"160"},
                        {L"1500", 999, L"999"}, {L"abc12", 160, L"160"}, {L"0450", 450, L"0450"},
                        {L"99999999999999999999", 999, L"999"}};
  for (const Case& c : cases) {
    // Non-digits are dropped, then the number is held to 160..999, while empty text falls back to
    // 320. The shown text is rewritten when the value was changed, but "0450" is in range and
    // keeps its leading zero. The twenty-digit case must end at 999 and not overflow.
    const auto width = cleanCustomWidth(c.text);
    ASSERT_TRUE(width);
    EXPECT_EQ(width->value, c.value) << std::string(c.text.begin(), c.text.end());
    EXPECT_EQ(width->shown, c.shown);
  }
  EXPECT_EQ(digitsOf(L"12a3"), L"123");
}

TEST(SettingsRules, ScreenTooSmall) {
  EXPECT_TRUE(isScreenTooSmall(1440, 1080, 1440, 1080));
  EXPECT_TRUE(isScreenTooSmall(1920, 800, 1920, 800));
  // The second pair of sizes is judged as well: a 1920 by 1080 screen is still too small when that
  // pair is 1280 by 720.
  EXPECT_TRUE(isScreenTooSmall(1920, 1080, 1280, 720));
  EXPECT_FALSE(isScreenTooSmall(1920, 1080, 1920, 1080));
  // These two lines pin the width limit: 1539 is too small and 1540 is enough.
  EXPECT_TRUE(isScreenTooSmall(1539, 1080, 1539, 1080));
  EXPECT_FALSE(isScreenTooSmall(1540, 1080, 1540, 900));
}

TEST(CornerMask, CoverageShapeAndPixels) {
  EXPECT_TRUE(buildCornerMask(0, 8).empty());
  // A 16 by 16 ellipse gives an 8 by 8 mask, one quarter of it. Cell (0, 0) is the outer corner
  // and (7, 7) lies well inside the shape.
  const CornerMask mask = buildCornerMask(16, 16);
  ASSERT_EQ(mask.width, 8);
  ASSERT_EQ(mask.height, 8);
  EXPECT_EQ(mask.at(0, 0), 0);
  EXPECT_EQ(mask.at(7, 7), 255);
  EXPECT_LT(mask.at(0, 4), 255);
  EXPECT_GT(mask.at(0, 7), 0);
  // Strips: four per row that has partly covered cells, each ending at the first full cell.
  const auto strips = cornerRegionStrips(mask, 100, 60);
  ASSERT_FALSE(strips.empty());
  EXPECT_EQ(strips.size() % 4, 0u);
  EXPECT_EQ(strips[0].left, 0);
  EXPECT_EQ(strips[0].top, 0);
  EXPECT_EQ(strips[1].right, 100);
  EXPECT_EQ(strips[2].bottom, 60);
  // A width of 16 is used up by two corners of 8 cells, so nothing is left between them and no
  // strips are made.
  EXPECT_TRUE(cornerRegionStrips(mask, 16, 60).empty());
  // Premultiplied: a half-covered cell of white reads about half white with its alpha.
  const auto pixels = cornerBitmap(mask, 0, 0xFFFFFF);
  ASSERT_EQ(pixels.size(), 8u * 8u * 4u);
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 8; ++j) {
      const std::uint8_t* px = &pixels[static_cast<std::size_t>((i * 8 + j) * 4)];
      // Fully covered cells are left out of the bitmap, which draws only the partly covered edge.
      // The strips end at the first full cell for the same reason.
      const int coverage = mask.at(i, j) == 255 ? 0 : mask.at(i, j);
      EXPECT_EQ(px[3], coverage);
      // Adding 127 rounds to the nearest value: for coverage 128, (255 * 128 + 127) / 255 gives
      // 128. White therefore ends up equal to its alpha.
      EXPECT_EQ(px[0], (255 * coverage + 127) / 255);
    }
  }
  // Corner 3 is mirrored both ways, so its first pixel comes from cell (7, 7) and its last from
  // (0, 0). Corners are numbered 0 to 3, and 4 gives an empty result.
  const auto mirrored = cornerBitmap(mask, 3, 0x102030);
  EXPECT_EQ(mirrored[3], mask.at(7, 7) == 255 ? 0 : mask.at(7, 7));
  EXPECT_EQ(mirrored[static_cast<std::size_t>((7 * 8 + 7) * 4 + 3)], mask.at(0, 0));
  EXPECT_TRUE(cornerBitmap(mask, 4, 0).empty());
}

TEST(PadWindowOrder, PositionsThenNames) {
  // 5 and 6 have a position, and the others are sorted by name after them. Position 0 puts 6 ahead
  // of 5.
  const std::unordered_map<int, int> positions{{5, 1}, {6, 0}};
  const std::unordered_map<int, std::string> names{{5, "b"}, {6, "a"}, {7, "same"}, {8, "same"}, {9, "a(2)"}};
  auto key = [&](int id) { return padWindowKeyOf(std::to_wstring(id), positions, names); };
  EXPECT_TRUE(comparePadWindowsForArrange(key(6), key(5)));
  EXPECT_TRUE(comparePadWindowsForArrange(key(5), key(7)));
  EXPECT_FALSE(comparePadWindowsForArrange(key(7), key(5)));
  // With equal names the larger id comes first. Both directions are checked because a sort needs a
  // strict order.
  EXPECT_TRUE(comparePadWindowsForArrange(key(8), key(7)));
  EXPECT_FALSE(comparePadWindowsForArrange(key(7), key(8)));
  EXPECT_TRUE(comparePadWindowsForArrange(key(9), key(7)));
}

TEST(ClearCache, KeepsRecordRemovesLinksAndRefusesOtherFolders) {
  namespace fs = std::filesystem;
  // The process id keeps test processes running at the same time out of each other's folders.
  const fs::path root = fs::temp_directory_path() / ("kavo-cache-" + std::to_string(::getpid()));
  fs::remove_all(root);
  const fs::path cache = root / "cache";
  const fs::path outside = root / "outside";
  fs::create_directories(cache / "record");
  fs::create_directories(cache / "sub" / "deeper");
  fs::create_directories(outside);
  std::ofstream(cache / "record" / "a.evr") << "x";
  std::ofstream(cache / "qrcode.bmp") << "x";
  std::ofstream(outside / "keep.txt") << "x";
  // The links lead out of the cache, at the top level and one folder down. A clearing that
  // followed them would delete keep.txt.
  fs::create_directory_symlink(outside, cache / "link");
  fs::create_directory_symlink(outside, cache / "sub" / "inner_link");

  // An empty path and a folder other than the cache are both refused before anything is removed.
  EXPECT_FALSE(clearCacheDirectoryContents({}, cache));
  EXPECT_FALSE(clearCacheDirectoryContents(outside, cache));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));

  EXPECT_TRUE(clearCacheDirectoryContents(cache, cache));
  EXPECT_TRUE(fs::exists(cache / "record" / "a.evr"));
  EXPECT_FALSE(fs::exists(cache / "qrcode.bmp"));
  // symlink_status looks at the link itself. A plain exists would follow it and report on the
  // outside folder.
  EXPECT_FALSE(fs::exists(fs::symlink_status(cache / "link")));
  EXPECT_FALSE(fs::exists(cache / "sub"));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));

  // Clearing also puts back a missing record folder.
  fs::remove_all(cache / "record");
  EXPECT_TRUE(clearCacheDirectoryContents(cache, cache));
  EXPECT_TRUE(fs::is_directory(cache / "record"));
  fs::remove_all(root);
}

TEST(ClearCache, AnEntryThatCannotGoGivesAPartialResult) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("kavo-cache-partial-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "cache");
  std::ofstream(root / "cache" / "loose.tmp") << "x";
  {
    // The entry is held only within this block, so that the remove_all after it can clean up.
    HeldEntry held(root / "cache" / "held");
    EXPECT_FALSE(clearCacheDirectoryContents(root / "cache", root / "cache"));
    // The clearing goes on past an entry it cannot remove. Directory order is not fixed, so
    // stopping at the held entry could leave this file behind.
    EXPECT_FALSE(fs::exists(root / "cache" / "loose.tmp"));
    EXPECT_TRUE(fs::exists(root / "cache" / "held"));
  }
  fs::remove_all(root);
}

}  // namespace
