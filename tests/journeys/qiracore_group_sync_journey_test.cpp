// Group sync tried with Qiracore phones as a person would try it: the program does not offer it.
// The device list leaves the account's Qiracore phones out, so none has a row or a card to tick;
// with the quick filter on the Qiracore type alone the list is empty, and the sync switch then
// answers that two or more phones must be ticked, starting nothing and reaching no phone.
#include <algorithm>
#include <cstdlib>
#include <set>

#include "journey.h"

namespace journey::qiracore_group_sync {
namespace {

using namespace std::chrono_literals;

class QiracoreGroupSyncJourney : public Journey {
 protected:
  // Once the list has all its rows ("全部设备(53)" counts them), those rows, from their device id
  // labels as the list scrolls from its top to its end.
  std::set<std::string> waitForAllRows() {
    std::set<std::string> ids;
    EXPECT_TRUE(waitFor([&] {
      const auto label = controls("MainForm", "label_all_num");
      if (label.empty()) return false;
      const auto open = label.front().text.find('(');
      if (open == std::string::npos) return false;
      const int count = std::atoi(label.front().text.c_str() + open + 1);
      if (count <= 0) return false;
      ids = rowLabelsSeen("listbox_all", "label_pad_id", static_cast<std::size_t>(count));
      return static_cast<int>(ids.size()) == count;
    }, 60s)) << "the device list's rows never all came";
    return ids;
  }
  bool anyCardOf(const std::vector<Phone>& phones) const {
    return std::any_of(phones.begin(), phones.end(),
                       [&](const Phone& p) { return !controls("MainForm", p.id, "tilebox_main").empty(); });
  }
  bool syncSwitchOn() const {
    const auto sync = controls("MainForm", "chk_sync");
    return !sync.empty() && sync.front().selected;
  }
  std::string toastText() const {
    const auto text = controls("Toast", "toast_text");
    return text.empty() ? std::string() : text.front().text;
  }
};

TEST_F(QiracoreGroupSyncJourney, QiracorePhonesCannotBeTickedIntoGroupSyncAndTheSwitchStartsNothing) {
  const std::vector<Phone> qiracore = runningPhones({"7"}, /*withExpired=*/true);
  ASSERT_GE(qiracore.size(), 2u) << "the fixture has no two running Qiracore phones to try";
  openMainWindow();
  if (HasFatalFailure()) return;

  const std::set<std::string> rows = waitForAllRows();
  ASSERT_FALSE(rows.empty());
  for (const auto& phone : qiracore) {
    EXPECT_EQ(rows.count(phone.id), 0u) << "the Qiracore phone " << phone.id << " has a row in the device list";
  }
  EXPECT_FALSE(anyCardOf(qiracore)) << "a Qiracore phone has a card to tick";

  // The quick filter on the Qiracore type ("10X") alone leaves nothing to tick.
  clickControl("MainForm", "btn_filter");
  ASSERT_TRUE(waitWindow("QuickFilterForm", 10s)) << "\"筛选\" opened no quick filter";
  clickControl("QuickFilterForm", "filter_device_10x");
  ASSERT_TRUE(waitFor([&] {
    const auto box = controls("QuickFilterForm", "filter_device_10x");
    return !box.empty() && box.front().selected;
  }, 5s)) << "the 10X box did not take the tick";
  clickControl("QuickFilterForm", "btn_apply");
  ASSERT_TRUE(waitWindowGone("QuickFilterForm", 10s)) << "the quick filter stayed after apply";
  EXPECT_TRUE(waitFor([&] {
    const auto count = controls("MainForm", "label_all_num");
    return !count.empty() && count.front().text == "全部设备(0)" &&
           rowLabelsSeen("listbox_all", "label_pad_id", 0).empty();
  }, 10s)) << "rows stayed under the Qiracore filter";
  const auto cardShows = [&](const std::string& id) {
    const auto cards = controls("MainForm", id, "tilebox_main");
    return std::any_of(cards.begin(), cards.end(), [](const ControlInfo& c) { return c.shown; });
  };
  EXPECT_TRUE(waitFor([&] { return std::none_of(rows.begin(), rows.end(), cardShows); }, 10s))
      << "cards stayed in the grid under the Qiracore filter";

  // The sync switch refuses with its reason and starts nothing.
  clickControl("MainForm", "chk_sync");
  std::string toast;
  EXPECT_TRUE(waitFor([&] { return (toast = toastText()) == "请选择2台或以上的云机进行同步操作"; }, 10s))
      << "the sync switch did not say why it cannot start; toast \"" << toast << "\"";
  EXPECT_FALSE(window("MsgBox")) << "the sync switch asked to start a run";
  EXPECT_FALSE(syncSwitchOn()) << "the sync switch shows a run";
  for (const auto& phone : qiracore) {
    EXPECT_TRUE(service_.phoneStreams(phone.padCode).empty()) << "the client reached the Qiracore phone " << phone.padCode;
  }
}

}  // namespace
}  // namespace journey::qiracore_group_sync
