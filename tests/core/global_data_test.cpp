/*
 * Checks how GlobalData fills its user and view state from stored settings and how it keeps
 * devices, groups and the shown order. Each test puts a StorageManager on a file in a temporary
 * folder and writes the settings before it builds the GlobalData on top. Device records are shared
 * pointers, so a change made through one holder shows through the tables too. PadInfo's operation
 * prompt and the walk over ticked devices are covered at the end.
 */
#include <gtest/gtest.h>

#include "core/global_data.h"
#include "core/storage_manager.h"
#include "temp_dir.h"

TEST(GlobalData, EmptySettingsGiveDefaults) {
  TempDir dir;
  StorageManager storage(dir.path() / "UserDefault.xml");
  GlobalData data(storage);
  // ASSERT ends the test on a null pointer, which the next lines would otherwise dereference.
  ASSERT_TRUE(data.user());
  EXPECT_EQ(data.user()->userId, 0);
  EXPECT_TRUE(data.user()->token.empty());
  EXPECT_TRUE(data.user()->mobilePhone.empty());
  ASSERT_TRUE(data.viewState());
  EXPECT_EQ(data.viewState()->currentGroupId, -10000);
  EXPECT_EQ(data.viewState()->cardScale, 0);
  EXPECT_EQ(data.viewState()->cardDirection, 0);
  ASSERT_TRUE(data.commonConfig());
  ASSERT_TRUE(data.systemConfig());
  EXPECT_FALSE(data.isTokenExpired());
  EXPECT_TRUE(data.devices()->padInfos.empty());
}

TEST(GlobalData, RemembersUserFromSettings) {
  TempDir dir;
  StorageManager storage(dir.path() / "UserDefault.xml");
  // The id is above the 32-bit range, so any step that passes it through an int would change it.
  storage.setInt64("userId", 6000000001LL);
  storage.setString("token", "tok");
  storage.setString("mobilePhone", "13800138000");
  storage.setString("nickName", "nick");
  storage.setString("userImg", "https://img/1.png");
  storage.setInt("accountBalance", -3);
  storage.setInt("couponNumber", 4);
  // The key has to be spelled exactly like this, since it is the spelling under which GlobalData
  // looks the value up.
  storage.setInt("card_dirction", 1);
  GlobalData data(storage);
  EXPECT_EQ(data.user()->userId, 6000000001LL);
  EXPECT_EQ(data.user()->token, "tok");
  EXPECT_EQ(data.user()->mobilePhone, "13800138000");
  EXPECT_EQ(data.user()->nickName, "nick");
  EXPECT_EQ(data.user()->userImg, "https://img/1.png");
  EXPECT_EQ(data.user()->accountBalance, -3);
  EXPECT_EQ(data.user()->couponNumber, 4);
  EXPECT_EQ(data.viewState()->cardDirection, 1);

  storage.setInt("userId", -5);  // an old 32-bit value is sign-extended
  // setInt replaces the 64-bit value stored above. Read back as 64 bits it must stay -5 and not
  // turn into 4294967291.
  EXPECT_EQ(GlobalData(storage).user()->userId, -5);
}

TEST(GlobalData, CardScaleIsRewrittenOnRead) {
  struct Case {
    int stored;
    int scale;
    int storedAfter;
  };
  // 3 is read as 2 and also rewritten as 2 in the settings. Other values out of range, such as 7
  // and -1, are read as 0 but stay in the settings as they were.
  const Case cases[] = {{0, 0, 0}, {2, 2, 2}, {3, 2, 2}, {7, 0, 7}, {-1, 0, -1}};
  for (const auto& c : cases) {
    TempDir dir;
    StorageManager storage(dir.path() / "UserDefault.xml");
    storage.setInt("card_scale", c.stored);
    GlobalData data(storage);
    EXPECT_EQ(data.viewState()->cardScale, c.scale) << c.stored;
    // The fallback 99 matches no expected value, so a key that had vanished would not pass for a
    // stored 0.
    EXPECT_EQ(storage.getInt("card_scale", 99), c.storedAfter) << c.stored;
  }
}

TEST(GlobalData, TokenExpiredFlag) {
  TempDir dir;
  StorageManager storage(dir.path() / "UserDefault.xml");
  GlobalData data(storage);
  data.setTokenExpired(true);
  EXPECT_TRUE(data.isTokenExpired());
  data.setTokenExpired(false);
  EXPECT_FALSE(data.isTokenExpired());
}

TEST(GlobalData, DeviceTablesHoldSharedRecords) {
  TempDir dir;
  StorageManager storage(dir.path() / "UserDefault.xml");
  GlobalData data(storage);
  auto pad = std::make_shared<PadInfo>();
  pad->equipmentId = 42;
  {
    // The braces end this handle before devices() is called again below, so two handles never
    // exist at once.
    auto devices = data.devices();
    devices->padInfos[42] = pad;
    devices->groupInfos[5000000000LL] = std::make_shared<GroupInfo>();
  }
  // The record changes after it was put in the table; the lookup sees the new name because the
  // table holds the same object, not a copy.
  pad->padName = "updated in place";
  EXPECT_EQ(data.devices()->findPad(42)->padName, "updated in place");
  EXPECT_EQ(data.devices()->findPad(43), nullptr);
  EXPECT_NE(data.devices()->findGroup(5000000000LL), nullptr);
}

TEST(PadInfo, DefaultsAndOperationPrompt) {
  PadInfo pad;
  EXPECT_EQ(pad.authorizeType, 1);
  EXPECT_EQ(pad.qualityLevel, 1);
  EXPECT_EQ(pad.switchWindowLeft, -1);
  EXPECT_EQ(pad.operationPrompt(), 0);

  pad.setOperationPrompt(1, "OLD");
  EXPECT_EQ(pad.operationPrompt(), 1);
  EXPECT_TRUE(pad.hasOperationPrompt(1, "OLD"));
  // Clearing needs both the prompt number and the code to match, so a late clear for another
  // operation leaves this one alone.
  EXPECT_FALSE(pad.clearOperationPrompt(2, "OLD"));
  EXPECT_FALSE(pad.clearOperationPrompt(1, "OTHER"));
  EXPECT_EQ(pad.takeOperationPrompt("OLD"), 0);  // same code: still pending
  EXPECT_EQ(pad.takeOperationPrompt(""), 0);
  // Taking returns the prompt and resets it to 0, but only for a code that is neither empty nor
  // the one stored with the prompt.
  EXPECT_EQ(pad.takeOperationPrompt("NEW"), 1);  // the exchange is done
  EXPECT_EQ(pad.operationPrompt(), 0);

  pad.setOperationPrompt(2, "A");
  EXPECT_TRUE(pad.clearOperationPrompt(2, "A"));
  EXPECT_EQ(pad.operationPrompt(), 0);
}

// The walk every ticked-device action of the main window takes: the shown order, the ticked
// devices only, never the placeholder nor a shown id whose record is gone.
TEST(GlobalData, TickedShownWalkAndCounts) {
  TempDir dir;
  StorageManager storage(dir.path() / "UserDefault.xml");
  GlobalData data(storage);
  {
    auto devices = data.devices();
    for (int id : {0, 1, 2, 3, 4, 5}) {
      auto pad = std::make_shared<PadInfo>();
      pad->equipmentId = id;
      // Record 0 is ticked as well, so its absence from the walk comes from being the placeholder
      // and not from a missing tick.
      pad->selected = id != 2;  // 5 is ticked but not shown
      devices->padInfos[id] = pad;
    }
  }
  // 4, 1 and 3 are visited in this order; 0 is the placeholder, 2 is not ticked and 9 has no
  // record.
  data.shownPadIds() = {4, 0, 1, 2, 9, 3};
  std::vector<int> visited;
  data.forEachTickedShownPad([&](int id, const std::shared_ptr<PadInfo>& pad) {
    EXPECT_EQ(pad->equipmentId, id);
    visited.push_back(id);
  });
  EXPECT_EQ(visited, (std::vector<int>{4, 1, 3}));
  const GlobalData::ShownTicks ticks = data.countShownTicks();
  // The four are 4, 1, 2 and 3: an unticked device still counts as shown, while the placeholder
  // and the id without a record do not.
  EXPECT_EQ(ticks.shown, 4);
  EXPECT_EQ(ticks.ticked, 3);
  data.shownPadIds() = {0};
  EXPECT_EQ(data.countShownTicks().shown, 0);
}
