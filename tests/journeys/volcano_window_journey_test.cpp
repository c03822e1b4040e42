// A Volcano phone opened from its card: its picture shows, a click lands where it was made,
// typed and pasted text reach the phone, and closing the window ends the stream; a refused
// preview and the rotate button.
#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "journey.h"

namespace journey {
namespace {

using namespace std::chrono_literals;

// Running type "4" devices of the demo account: equipment id and pad code.
const std::vector<std::pair<std::string, std::string>> kRunningVolcano4 = {
    {"231", "VF0000231"}, {"103", "VE0000103"}, {"211", "VF0000211"}, {"251", "VF0000251"}};

// Takes a log line apart as action, touch id and position; a line of another kind fills fewer than
// four fields and is no match. The position may be off by 2% of the phone's size on each axis, so
// on a phone 1000 wide a touch wanted at 500 passes from 480 to 520.
bool touchNear(const std::string& line, int action, double x, double y) {
  int gotAction = -1, id = -1, gotX = -1, gotY = -1;
  if (std::sscanf(line.c_str(), "touch %d %d:%d,%d", &gotAction, &id, &gotX, &gotY) != 4) return false;
  return gotAction == action && std::abs(gotX - x) <= 0.02 * kPhoneWidth && std::abs(gotY - y) <= 0.02 * kPhoneHeight;
}

// Compares whole lines, so "text o" is not found in "text ok".
bool contains(const std::vector<std::string>& lines, const std::string& wanted) {
  return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

TEST_F(Journey, VolcanoPhoneOpensFromItsCardTakesInputAndStopsOnClose) {
  openMainWindow();
  std::vector<std::string> ids;
  for (const auto& [id, pad] : kRunningVolcano4) ids.push_back(id);
  const auto card = waitCardOf(ids);
  ASSERT_TRUE(card) << "no running Volcano card in view";
  // The lookup relies on the card's id being one of those just handed to waitCardOf, which come
  // from this same table.
  const std::string padCode = std::find_if(kRunningVolcano4.begin(), kRunningVolcano4.end(),
                                           [&](const auto& entry) { return entry.first == card->dataId; })->second;

  screen_.click(card->shownRect.centre());
  ASSERT_TRUE(waitWindow("PadFormVE", 30s)) << "no phone window after a click on the card";
  const auto video = waitControl("PadFormVE", "videobox");
  ASSERT_TRUE(video);
  // The control can be there before the stream is, so input waits until over 15% of its pixels are
  // strongly coloured.
  EXPECT_TRUE(waitFor([&] { return strongColourShare(video->shownRect) > 0.15; }, 20s))
      << "the phone's picture never showed; share " << strongColourShare(video->shownRect);

  // The point lies off the middle in height, so a picture flipped top to bottom would put the
  // touch at 0.7 of the height and fail.
  const double fx = 0.5, fy = 0.3;
  screen_.click(video->rect.at(fx, fy));
  // Waits for action 1, which follows the touch down, so the lines returned should hold the action
  // 0 checked next as well.
  const auto afterClick = waitPhoneInput(padCode, [&](const auto& lines) {
    return std::any_of(lines.begin(), lines.end(), [&](const auto& l) { return touchNear(l, 1, fx * kPhoneWidth, fy * kPhoneHeight); });
  });
  EXPECT_TRUE(std::any_of(afterClick.begin(), afterClick.end(),
                          [&](const auto& l) { return touchNear(l, 0, fx * kPhoneWidth, fy * kPhoneHeight); }))
      << "no touch down near (" << fx * kPhoneWidth << ", " << fy * kPhoneHeight << ")";

  screen_.type("kavo");
  // Each typed letter reaches the phone as a line of its own. The last one is waited for, and
  // since the four letters differ, a lost one is named by its own check.
  const auto afterTyping = waitPhoneInput(padCode, [](const auto& lines) { return contains(lines, "text o"); });
  for (const char* letter : {"text k", "text a", "text v", "text o"}) EXPECT_TRUE(contains(afterTyping, letter)) << letter;

  // The clipboard must hold the text before the chord goes out; unlike typing, the paste arrives
  // as one line with the whole string.
  setClipboard("pasted-from-pc");
  screen_.keys("ctrl+v");
  const auto afterPaste = waitPhoneInput(padCode, [](const auto& lines) { return contains(lines, "text pasted-from-pc"); });
  EXPECT_TRUE(contains(afterPaste, "text pasted-from-pc"));

  clickControl("PadFormVE", "btn_close");
  EXPECT_TRUE(waitWindowGone("PadFormVE"));
  // The window going away is not enough: the service must be asked to stop the stream and the
  // phone's control stream must close, each checked apart.
  EXPECT_TRUE(waitFor([&] { return !service_.requestsTo("/quenvar/api/cloud/padStream/stop").empty(); }, 15s))
      << "no stream stop request";
  EXPECT_TRUE(waitFor([&] { return contains(service_.phoneStreams(padCode), "close control"); }, 15s))
      << "the phone's control stream stayed open";
}


class VolcanoToolsJourney : public Journey {
 protected:
  // The phone window's tool of that name, from the side column or, when it overflows, from the
  // "more" popup.
  void clickTool(const std::string& name) {
    // A control of that name may exist yet be hidden or take no click, so only one that is shown
    // and clickable counts.
    for (const auto& c : controls("PadFormVE", name)) {
      if (c.shown && c.takesClick) {
        screen_.click(c.shownRect.centre());
        return;
      }
    }
    // "more" is pressed only while the popup is not open yet.
    if (!window("ToolbarForm")) clickControl("PadFormVE", "more");
    clickControl("ToolbarForm", name);
  }
};

// A card whose preview the service refuses says so instead of staying a black box; in a phone
// window the rotate button turns the phone and its picture every time it is pressed.
TEST_F(VolcanoToolsJourney, ARefusedPreviewShowsItsStateAndRotateTurnsThePhoneEveryTime) {
  // This phone is not in kRunningVolcano4, so switching it off leaves the card used for the
  // rotation alone.
  const Phone refused{"102", "VE0000102"};
  Json::Value off;
  off["off"] = true;
  // Sent before the main window opens, so that the card's preview is refused from the start.
  service_.send("POST", "/_test/phone/" + refused.padCode + "/off", off);
  openMainWindow();
  // A fatal assertion inside a helper returns only from that helper, so the test has to stop
  // itself here.
  if (HasFatalFailure()) return;

  Phone shownRefused;
  ASSERT_TRUE(scrollToCard({"PadFormVE", "videobox", {refused}}, &shownRefused, 0.6)) << "no card of " << refused.id;
  std::string status;
  EXPECT_TRUE(waitFor([&] {
    const auto label = controls("MainForm", "label_status", refused.id);
    // Kept outside the lambda for the failure message; a missing or hidden label reads as empty
    // and the wait goes on.
    status = label.empty() || !label.front().shown ? std::string() : label.front().text;
    return status == "预览失败";
  }, 20s)) << "the refused card's status reads \"" << status << "\"";

  std::vector<std::string> ids;
  for (const auto& [id, pad] : kRunningVolcano4) ids.push_back(id);
  const auto card = waitCardOf(ids);
  ASSERT_TRUE(card) << "no running Volcano card in view";
  const std::string padCode = std::find_if(kRunningVolcano4.begin(), kRunningVolcano4.end(),
                                           [&](const auto& entry) { return entry.first == card->dataId; })->second;
  screen_.click(card->shownRect.centre());
  ASSERT_TRUE(waitWindow("PadFormVE", 30s)) << "no phone window after a click on the card";
  const auto video = waitControl("PadFormVE", "videobox");
  ASSERT_TRUE(video);
  EXPECT_TRUE(waitFor([&] { return strongColourShare(video->shownRect) > 0.15; }, 20s));

  // Each press turns the phone a quarter from where it stands, and the window with it.
  const auto rotations = [&] {
    std::vector<int> turns;
    for (const auto& line : service_.phoneInput(padCode)) {
      // Skips the nine characters of "rotation ", so "rotation 90" gives 90.
      if (line.rfind("rotation ", 0) == 0) turns.push_back(std::atoi(line.c_str() + 9));
    }
    return turns;
  };
  for (std::size_t press = 1; press <= 3; ++press) {
    SCOPED_TRACE("rotate press " + std::to_string(press));
    clickTool("rotation");
    std::vector<int> turns;
    // The list holds every turn since the phone opened, so press 2 must find exactly two entries;
    // a press that sent two turns would fail. Being fatal, it also guards turns.back() below.
    ASSERT_TRUE(waitFor([&] { return (turns = rotations()).size() == press; }, 15s)) << "the phone was not asked to turn";
    const bool sideways = press % 2 == 1;
    // Odd presses must leave the phone on its side: 90 and 270 both give 90 here, 0 and 180 give
    // 0. Which way it turns is left open.
    EXPECT_EQ(turns.back() % 180 == 90, sideways) << "the phone stands at " << turns.back() << " degrees";
    std::optional<WindowInfo> phoneWindow;
    EXPECT_TRUE(waitFor([&] {
      phoneWindow = window("PadFormVE");
      return phoneWindow && (phoneWindow->rect.w > phoneWindow->rect.h) == sideways;
    }, 15s)) << "the window did not turn";
    const auto turned = waitControl("PadFormVE", "videobox");
    ASSERT_TRUE(turned);
    // The control is queried anew at each poll, and its new shape and a visible picture must hold
    // in the same poll.
    EXPECT_TRUE(waitFor([&] {
      const auto now = controls("PadFormVE", "videobox");
      return !now.empty() && (now.front().rect.w > now.front().rect.h) == sideways &&
             strongColourShare(now.front().shownRect) > 0.15;
    }, 15s)) << "the picture did not turn";
  }
}

}  // namespace
}  // namespace journey
