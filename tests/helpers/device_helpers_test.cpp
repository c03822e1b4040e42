/*
 * Checks the rules that decide how a device record is shown and reached: online, abnormal,
 * navigable, its status text, and its neighbours in card order. Most tests are tables that build a
 * fresh record for each row and compare one helper's answer. Neighbour searches also need the
 * record, card order and session that addPad puts into data_. The rest covers changes to a record,
 * closing windows when none is open, and session limit codes.
 */
#include "core/device_helpers.h"

#include <gtest/gtest.h>

#include "core/pad_info.h"
#include "core/storage_manager.h"
#include "temp_folder.h"

namespace {

// The record is not in data_ until addPad files it. Id 7 gives the pad code "AC7"; supplier "1" is
// the one the tables call Baidu.
std::shared_ptr<PadInfo> makePad(int id, int status, int cvmStatus, const std::string& supplier = "1") {
  auto pad = std::make_shared<PadInfo>();
  pad->equipmentId = id;
  pad->padCode = "AC" + std::to_string(id);
  pad->status = status;
  pad->cvmStatus = cvmStatus;
  pad->supplierType = supplier;
  return pad;
}

class DeviceHelpers : public ::testing::Test {
 protected:
  DeviceHelpers() : storage_(dir_.path() / "UserDefault.xml"), data_(storage_) {}

  // The order of calls sets the card order, which the neighbour search follows.
  void addPad(const std::shared_ptr<PadInfo>& pad, bool session) {
    data_.devices()->padInfos[pad->equipmentId] = pad;
    data_.cardOrderIds().push_back(pad->equipmentId);
    // A session stand-in: only its presence matters here.
    if (session) data_.padControls()->emplace(pad->equipmentId, std::shared_ptr<PadBase>(fakeSession(), [](PadBase*) {}));
  }
  // The address is only good for being non-null; calling through it would be undefined behaviour.
  static PadBase* fakeSession() {
    static char storage;
    return reinterpret_cast<PadBase*>(&storage);
  }

  TempFolder dir_;
  StorageManager storage_;
  GlobalData data_;
};

TEST_F(DeviceHelpers, StateTests) {
  struct Case {
    const char* what;
    int status;
    int cvmStatus;
    int oversold;
    const char* supplier;
    int prompt;
    bool online;
    bool abnormal;
  } cases[] = {
      {"running", 1, 100, 0, "1", 0, true, false},
      {"running 101", 1, 101, 0, "4", 0, true, false},
      {"running with a pending exchange", 1, 101, 0, "1", 1, false, false},
      {"running with a pending region change", 1, 100, 0, "1", 2, false, false},
      {"billing stopped", 2, 100, 0, "1", 0, false, false},
      {"stopped", 1, 103, 0, "1", 0, false, false},
      {"oversold Baidu", 1, 114, 0, "1", 0, false, true},
      {"oversold Volcano 4", 1, 114, 0, "4", 0, false, true},
      {"oversold Volcano 2", 1, 114, 0, "2", 0, false, false},
      {"oversold Qiracore", 1, 114, 1, "7", 0, false, false},
      {"Baidu oversold flag", 1, 100, 1, "1", 0, true, true},
      {"oversold but billing stopped", 2, 114, 1, "1", 0, false, false},
  };
  // Online needs status 1, cvmStatus 100 or 101 and no pending prompt. Abnormal depends on the
  // supplier: cvmStatus 114 counts for "1" and "4" but not for "2" or "7", and the oversold flag
  // counts for "1". The two are not exclusive: the "Baidu oversold flag" row is both. Status 2
  // rules out both.
  for (const auto& c : cases) {
    auto pad = makePad(7, c.status, c.cvmStatus, c.supplier);
    pad->oversoldStatus = c.oversold;
    if (c.prompt != 0) pad->setOperationPrompt(c.prompt, pad->padCode);
    EXPECT_EQ(utils::isPadOnline(pad), c.online) << c.what;
    EXPECT_EQ(utils::isPadAbnormal(pad), c.abnormal) << c.what;
  }
  EXPECT_FALSE(utils::isPadOnline(nullptr));
  EXPECT_FALSE(utils::isPadAbnormal(nullptr));
  EXPECT_FALSE(utils::isPadNavigable(nullptr, data_));
}

TEST_F(DeviceHelpers, Navigable) {
  data_.viewState()->serverTimeMs = 1'700'000'000'000;
  struct Case {
    const char* what;
    int listMode;
    bool selected;
    bool shown;
    std::int64_t expiry;
    bool navigable;
  } cases[] = {
      {"hourly billing", 0, false, false, 0, true},
      {"paid period ahead", 0, false, false, 1'700'000'000'001, true},
      {"expires at the server time", 0, false, false, 1'700'000'000'000, false},
      {"expired", 0, false, false, 1'600'000'000'000, false},
      {"list mode 2 unticked", 2, false, false, 0, false},
      {"list mode 2 selected", 2, true, false, 0, true},
      {"list mode 2 shown", 2, false, true, 0, true},
      {"list mode 1 unticked", 1, false, false, 0, true},
  };
  // An expiry of 0 means no end date; otherwise it must be later than the server time, so
  // 1'700'000'000'000 against itself is already expired. List mode 2 additionally asks for a
  // selected or shown device, while mode 1 lets an unticked one through.
  for (const auto& c : cases) {
    data_.viewState()->listMode = c.listMode;
    auto pad = makePad(7, 1, 100);
    pad->selected = c.selected;
    pad->shown = c.shown;
    pad->signExpirationTimeTamp = c.expiry;
    EXPECT_EQ(utils::isPadNavigable(pad, data_), c.navigable) << c.what;
  }
}

TEST_F(DeviceHelpers, StatusText) {
  data_.commonConfig()->cvmStatusTexts = {{100, "维护中"}, {101, "运行中"}, {103, "已停止"}};
  struct Case {
    int status;
    int cvmStatus;
    const wchar_t* text;
  } cases[] = {
      {1, 101, L"运行中"}, {1, 100, L"待维护"}, {1, 103, L"已停止"}, {1, 114, L"状态异常"}, {2, 101, L"关机"},
  };
  // The configured text is used for 101 and 103, but 100 reads "待维护" although the table holds
  // "维护中". Status 2 gives "关机" whatever cvmStatus says, and 114, which has no entry, gets the
  // abnormal text.
  for (const auto& c : cases) EXPECT_EQ(utils::padStatusText(makePad(7, c.status, c.cvmStatus), data_), c.text);
  EXPECT_EQ(utils::padStatusText(nullptr, data_), L"状态异常");
  // Code 100 has its own wording, yet still needs an entry in the table: without it the abnormal
  // text appears.
  data_.commonConfig()->cvmStatusTexts.erase(100);
  EXPECT_EQ(utils::padStatusText(makePad(7, 1, 100), data_), L"状态异常");
  // With no configuration object at all, the text falls back in the same way.
  data_.commonConfig().reset();
  EXPECT_EQ(utils::padStatusText(makePad(7, 1, 101), data_), L"状态异常");
}

TEST_F(DeviceHelpers, PreviousAndNextDevice) {
  // Card order A(1), B(2, stopped), C(3), D(4, no session), E(5, expired).
  data_.viewState()->serverTimeMs = 1000;
  auto a = makePad(1, 1, 100);
  auto b = makePad(2, 1, 103);
  auto c = makePad(3, 1, 101);
  auto d = makePad(4, 1, 100);
  auto e = makePad(5, 1, 100);
  e->signExpirationTimeTamp = 500;
  addPad(a, true);
  addPad(b, true);
  addPad(c, true);
  addPad(d, false);
  addPad(e, true);
  auto outside = makePad(9, 1, 100);
  struct Case {
    std::shared_ptr<PadInfo> pad;
    bool previous;
    int expected;
  } cases[] = {
      {a, false, 3}, {c, true, 1}, {c, false, 3}, {a, true, 1}, {b, false, 3},
      {b, true, 1},  {d, true, 3}, {e, true, 0},  {outside, false, 0}, {nullptr, false, 0},
  };
  // Only A and C qualify as targets. Next from C passes D and E, finds nothing and stays on 3
  // rather than wrapping to 1; previous from A likewise stays on 1. B and D cannot be targets but
  // still find neighbours from their place in the order. The expired E gives 0 even though C lies
  // before it, as do a device outside the order and null.
  for (const auto& k : cases) {
    EXPECT_EQ(utils::findAdjacentPadId(k.pad, k.previous, data_), k.expected)
        << (k.pad ? k.pad->equipmentId : 0) << (k.previous ? " previous" : " next");
  }
  // These variants turn the found id into a record or a session, and an id of 0 into null.
  EXPECT_EQ(utils::findAdjacentPadInfo(a, false, data_), c);
  EXPECT_NE(utils::findAdjacentPadControl(a, false, data_), nullptr);
  EXPECT_EQ(utils::findAdjacentPadInfo(e, true, data_), nullptr);
  EXPECT_EQ(utils::findAdjacentPadControl(outside, true, data_), nullptr);
}

TEST_F(DeviceHelpers, RecordChanges) {
  auto pad = makePad(7, 1, 101);
  pad->sessionId = "s";
  pad->controlIp = "10.0.0.1";
  pad->controlPort = 9000;
  pad->screenIp = "10.0.0.2";
  pad->screenPort = 9001;
  // Must survive the clearing below, which empties only the live session id, addresses and ports.
  pad->cachedSessionId = "cached";
  utils::clearBaiduConnection(pad);
  EXPECT_EQ(pad->sessionId, "");
  EXPECT_EQ(pad->controlIp, "");
  EXPECT_EQ(pad->screenIp, "");
  EXPECT_EQ(pad->controlPort, 0);
  EXPECT_EQ(pad->screenPort, 0);
  EXPECT_EQ(pad->cachedSessionId, "cached");
  utils::markPadStopped(pad);
  EXPECT_EQ(pad->status, 2);
  EXPECT_EQ(pad->cvmStatus, 103);
  EXPECT_TRUE(pad->bRefresh);
  // Null is accepted by both helpers and does nothing.
  utils::markPadStopped(nullptr);
  utils::clearBaiduConnection(nullptr);
}

TEST_F(DeviceHelpers, NoOpenWindowRunsContinuationAtOnce) {
  addPad(makePad(1, 1, 100, "1"), true);
  addPad(makePad(2, 1, 100, "4"), true);
  int ran = 0;
  // The repeated 2, the invalid 0 and -3 and the unknown 99 are passed over, and the continuation
  // runs once before the call returns.
  EXPECT_TRUE(utils::closeLargeWindowsFor({1, 2, 2, 0, -3, 99}, "BatchExchange", false, [&] { ++ran; }, data_));
  EXPECT_EQ(ran, 1);
  // An empty continuation must not be called, since invoking an empty std::function throws.
  EXPECT_TRUE(utils::closeLargeWindowsFor({}, "RegionChange", true, {}, data_));
}

TEST(SessionLimit, Codes) {
  // The codes are single values, not ranges: -1006 and -1004 match but -1005 between them does
  // not, and 196613 matches but 196614 does not.
  for (int code : {196613, 196646, 196809, 21001004, 60309009, 60309013, -1006, -1004}) {
    EXPECT_TRUE(utils::isSessionLimitError(code)) << code;
  }
  for (int code : {0, 196614, 30008003, -1005, 60309010, 2017}) EXPECT_FALSE(utils::isSessionLimitError(code)) << code;
}

}  // namespace
