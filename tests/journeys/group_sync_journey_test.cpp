// Group sync started as a person starts it: two phones of one kind ticked on their cards, the
// main window's "同步操作" switch and its confirmation, then the master opened from its card.
// Taps, drags and typing in the master window reach every ticked phone; the switches show the
// run, and until a Volcano master joins, the main window's notice says the sync starts;
// switching sync off ends it on every phone, so that the master's input stays its own.
#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "journey.h"

// A namespace of its own: the journeys build as one unit, where anonymous helpers would meet.
namespace journey::group_sync {
namespace {

using namespace std::chrono_literals;

using Device = Phone;

// One kind of phone: its running devices of the demo account and its phone window, and how the
// group follows its master.
struct Kind {
  std::vector<Device> running;
  std::string window;
  std::string video;
  // The ticked phones that are not the master stream from the client themselves (Baidu), rather
  // than through the service's event sync (Volcano).
  bool followersStream = false;
  // The main window's notice tells that the sync starts until the master joins (Volcano).
  bool noticeWhileStarting = false;
};

Kind kindOf(const PhoneKind& phones, bool followersStream) {
  return {phones.running, phones.window, phones.video, followersStream, !followersStream};
}

bool inside(Point p, Rect r) { return p.x >= r.x && p.y >= r.y && p.x < r.x + r.w && p.y < r.y + r.h; }

// A touch line of that action; with a point, near (x, y) in phone pixels (±2 %).
bool isTouch(const std::string& line, int action) {
  int got = -1;
  return std::sscanf(line.c_str(), "touch %d", &got) == 1 && got == action;
}

bool touchNear(const std::string& line, int action, Point at) {
  int got = -1, id = -1, x = -1, y = -1;
  if (std::sscanf(line.c_str(), "touch %d %d:%d,%d", &got, &id, &x, &y) != 4) return false;
  return got == action && std::abs(x - at.x) <= 0.02 * kPhoneWidth && std::abs(y - at.y) <= 0.02 * kPhoneHeight;
}

// The phone pixel that a point at these fractions of the picture shows.
Point phonePoint(double fx, double fy) {
  return {static_cast<int>(fx * kPhoneWidth), static_cast<int>(fy * kPhoneHeight)};
}

std::vector<std::string> tail(const std::vector<std::string>& lines, std::size_t from) {
  return {lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size())), lines.end()};
}

// A tap: a down near the point, then an up.
bool tapped(const std::vector<std::string>& lines, Point at) {
  auto down = std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return touchNear(l, 0, at); });
  return down != lines.end() && std::any_of(down, lines.end(), [](const auto& l) { return isTouch(l, 1); });
}

// A drag: a down near `from`, moves ending near `to`, then an up.
bool dragged(const std::vector<std::string>& lines, Point from, Point to) {
  auto down = std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return touchNear(l, 0, from); });
  if (down == lines.end()) return false;
  auto up = std::find_if(down, lines.end(), [](const auto& l) { return isTouch(l, 1); });
  if (up == lines.end()) return false;
  std::vector<std::string> moves;
  std::copy_if(down, up, std::back_inserter(moves), [](const auto& l) { return isTouch(l, 2); });
  return !moves.empty() && touchNear(moves.back(), 2, to);
}

bool typed(const std::vector<std::string>& lines, const std::string& text) {
  auto at = lines.begin();
  for (char c : text) {
    at = std::find(at, lines.end(), std::string("text ") + c);
    if (at == lines.end()) return false;
  }
  return true;
}

bool anyInput(const std::vector<std::string>& lines) {
  return std::any_of(lines.begin(), lines.end(),
                     [](const auto& l) { return l.rfind("touch ", 0) == 0 || l.rfind("text ", 0) == 0; });
}

class GroupSyncJourney : public Journey {
 protected:
  // The group sync of `kind` from the switch to its stop.
  void syncTwoPhones(const Kind& kind);
  // The main window open and two of the kind's devices ticked on their cards.
  std::vector<Device> tickTwo(const Kind& kind);
  // The main window's sync switch clicked and its confirmation answered 确定.
  void switchSyncOn();
  bool noticeShown() const {
    const auto box = controls("MainForm", "box_volcano_sync_notice");
    return !box.empty() && box.front().shown;
  }
  bool switchOn() const;

 private:
  // The device once its card shows whole, the list scrolled towards it while it does not.
  std::optional<Device> wholeCardOf(const Device& device);
  // The phone window of `device`, opened with a double-click on its card, with its picture.
  std::optional<ControlInfo> openFromCard(const Kind& kind, const Device& device);
  // How many input lines each phone has.
  std::map<std::string, std::size_t> markInput(const std::vector<Device>& devices) const;
  // The lines the device's phone received after its mark, once `done` holds for them.
  std::vector<std::string> inputAfter(const Device& device, const std::map<std::string, std::size_t>& marks,
                                      const std::function<bool(const std::vector<std::string>&)>& done) const;
};

bool GroupSyncJourney::switchOn() const {
  const auto sync = controls("MainForm", "chk_sync");
  return !sync.empty() && sync.front().selected;
}

std::optional<Device> GroupSyncJourney::wholeCardOf(const Device& device) {
  for (int step = 0; step < 20; ++step) {
    const auto main = window("MainForm");
    const auto list = waitControl("MainForm", "tilebox_main");
    const auto cards = controls("MainForm", device.id);
    if (!main || !list || cards.empty()) return std::nullopt;
    const ControlInfo& card = cards.front();
    if (card.takesClick && card.shownRect.h == card.rect.h && inside(card.shownRect.centre(), main->rect)) return device;
    if (!scrollCards(device.id, card.rect.y < list->shownRect.y ? kWheelUp : kWheelDown)) return std::nullopt;
  }
  return std::nullopt;
}

std::optional<ControlInfo> GroupSyncJourney::openFromCard(const Kind& kind, const Device& device) {
  const auto card = waitCardOf({device.id});
  if (!card) {
    ADD_FAILURE() << "the card of " << device.id << " does not show";
    return std::nullopt;
  }
  // On the picture, above the card's name and tick.
  screen_.doubleClick(card->shownRect.at(0.5, 0.35));
  if (!waitWindow(kind.window, 30s)) {
    ADD_FAILURE() << "no " << kind.window << " after a double-click on the card of " << device.id;
    return std::nullopt;
  }
  const auto video = waitControl(kind.window, kind.video);
  if (!video) {
    ADD_FAILURE() << "the phone window has no picture";
    return std::nullopt;
  }
  EXPECT_TRUE(waitFor([&] { return strongColourShare(video->shownRect) > 0.15; }, 20s))
      << "the phone's picture never showed; share " << strongColourShare(video->shownRect);
  return video;
}

std::map<std::string, std::size_t> GroupSyncJourney::markInput(const std::vector<Device>& devices) const {
  std::map<std::string, std::size_t> marks;
  for (const auto& device : devices) marks[device.padCode] = service_.phoneInput(device.padCode).size();
  return marks;
}

std::vector<std::string> GroupSyncJourney::inputAfter(const Device& device,
                                                      const std::map<std::string, std::size_t>& marks,
                                                      const std::function<bool(const std::vector<std::string>&)>& done) const {
  const std::size_t from = marks.at(device.padCode);
  return tail(waitPhoneInput(device.padCode, [&](const auto& lines) { return done(tail(lines, from)); }), from);
}

std::vector<Device> GroupSyncJourney::tickTwo(const Kind& kind) {
  openMainWindow();
  if (HasFatalFailure()) return {};
  std::vector<std::string> ids;
  for (const auto& device : kind.running) ids.push_back(device.id);
  if (!waitCardOf(ids)) {
    ADD_FAILURE() << "no running device's card in view";
    return {};
  }
  return tickCards(kind.running, 2);
}

void GroupSyncJourney::switchSyncOn() {
  clickControl("MainForm", "chk_sync");
  ASSERT_TRUE(waitWindow("MsgBox", 10s)) << "no confirmation after the sync switch";
  const auto question = controls("MsgBox", "content");
  ASSERT_FALSE(question.empty());
  EXPECT_EQ(question.front().text, "开启同步操作，则操作任意一台云手机的同时可同步操作至其它勾选的云手机");
  clickControl("MsgBox", "btn_yes");
  EXPECT_TRUE(waitWindowGone("MsgBox", 10s));
}

void GroupSyncJourney::syncTwoPhones(const Kind& kind) {
  const std::vector<Device> group = tickTwo(kind);
  ASSERT_EQ(group.size(), 2u);
  switchSyncOn();
  ASSERT_FALSE(HasFatalFailure());
  if (kind.noticeWhileStarting) {
    // Until the master's window joins, the switch stays off and the notice says the sync starts.
    std::vector<ControlInfo> count;
    EXPECT_TRUE(waitFor([&] {
      count = controls("MainForm", "label_volcano_sync_count");
      return noticeShown() && !count.empty() && count.front().text == "2/2";
    }, 10s)) << "no sync notice while the sync waits for its master; count "
             << (count.empty() ? std::string("none") : count.front().text);
    const auto title = controls("MainForm", "label_volcano_sync_notice");
    EXPECT_TRUE(!title.empty() && title.front().text == "同步设备");
    EXPECT_FALSE(switchOn()) << "the switch shows the sync running before its master joined";
  }
  // A person waits for the main window's loading overlay to go before opening a phone.
  EXPECT_TRUE(waitFor([&] { return controls("MainForm", "LoadingTips").empty(); }, 20s))
      << "the loading overlay stayed after the start";

  const auto master = wholeCardOf(group.back());
  ASSERT_TRUE(master) << "the card of " << group.back().id << " never showed whole";
  std::vector<Device> followers;
  for (const auto& device : group) {
    if (device.id != master->id) followers.push_back(device);
  }
  const auto video = openFromCard(kind, *master);
  ASSERT_TRUE(video);

  EXPECT_TRUE(waitFor([&] { return switchOn(); }, 15s)) << "the main window's sync switch does not show the run";
  if (kind.noticeWhileStarting) {
    EXPECT_TRUE(waitFor([&] { return !noticeShown(); }, 10s))
        << "the sync notice stayed once the master joined with every phone in";
  }
  const auto masterSwitch = waitControl(kind.window, "chk_sync", {}, 10s);
  ASSERT_TRUE(masterSwitch) << "the master window shows no sync switch";
  EXPECT_FALSE(masterSwitch->selected) << "the master window's sync switch reads paused";

  // A tap, a drag and typing in the master window reach every phone of the group.
  auto marks = markInput(group);
  screen_.click(video->rect.at(0.5, 0.3));
  const Point tapAt = phonePoint(0.5, 0.3);
  for (const auto& device : group) {
    EXPECT_TRUE(tapped(inputAfter(device, marks, [&](const auto& l) { return tapped(l, tapAt); }), tapAt))
        << device.padCode << " did not record the tap at " << tapAt.x << "," << tapAt.y;
  }

  marks = markInput(group);
  screen_.drag(video->rect.at(0.3, 0.5), video->rect.at(0.7, 0.6));
  const Point dragFrom = phonePoint(0.3, 0.5), dragTo = phonePoint(0.7, 0.6);
  for (const auto& device : group) {
    EXPECT_TRUE(dragged(inputAfter(device, marks, [&](const auto& l) { return dragged(l, dragFrom, dragTo); }), dragFrom,
                        dragTo))
        << device.padCode << " did not record the drag";
  }

  marks = markInput(group);
  screen_.type("sync");
  for (const auto& device : group) {
    EXPECT_TRUE(typed(inputAfter(device, marks, [](const auto& l) { return typed(l, "sync"); }), "sync"))
        << device.padCode << " did not record the typing";
  }

  // Switching sync off ends the run: the master's window goes, and so do the followers' streams.
  clickControl("MainForm", "chk_sync");
  ASSERT_TRUE(waitWindow("MsgBox", 10s)) << "no confirmation after switching sync off";
  const auto stopQuestion = controls("MsgBox", "content");
  ASSERT_FALSE(stopQuestion.empty());
  EXPECT_EQ(stopQuestion.front().text, "是否要关闭同步操作模式");
  clickControl("MsgBox", "btn_yes");
  EXPECT_TRUE(waitFor([&] { return !switchOn(); }, 10s)) << "the sync switch stayed on";
  EXPECT_TRUE(waitWindowGone(kind.window, 15s)) << "the master's window stayed open after the stop";
  const auto closed = [&](const std::string& pad) {
    const auto streams = service_.phoneStreams(pad);
    const auto opened = std::find(streams.begin(), streams.end(), "open control");
    return opened != streams.end() && std::find(opened, streams.end(), "close control") != streams.end();
  };
  EXPECT_TRUE(waitFor([&] { return closed(master->padCode); }, 15s)) << "the master's control stream stayed open";
  if (kind.followersStream) {
    for (const auto& device : followers) {
      EXPECT_TRUE(waitFor([&] { return closed(device.padCode); }, 15s))
          << device.padCode << " kept its sync stream after the stop";
    }
  }

  // The master's window opened again works its own phone only.
  const auto again = openFromCard(kind, *master);
  ASSERT_TRUE(again);
  EXPECT_TRUE(controls(kind.window, "chk_sync").empty() || !controls(kind.window, "chk_sync").front().shown)
      << "the window still shows a sync switch after the stop";
  marks = markInput(group);
  screen_.click(again->rect.at(0.5, 0.3));
  screen_.type("x");
  // Once the master's phone has the text, a follower that still followed would have the tap: the
  // service repeats a Volcano master's input before it takes the next, and a Baidu follower's
  // stream is closed by now.
  EXPECT_TRUE(tapped(inputAfter(*master, marks, [](const auto& l) { return typed(l, "x"); }), tapAt))
      << "the master's phone missed the tap after the stop";
  for (const auto& device : followers) {
    EXPECT_FALSE(anyInput(tail(service_.phoneInput(device.padCode), marks.at(device.padCode))))
        << device.padCode << " still follows the master";
  }
}

TEST_F(GroupSyncJourney, TwoVolcanoType4PhonesFollowTheMasterWindowUntilSyncIsSwitchedOff) {
  syncTwoPhones(kindOf(volcanoPhones("4", /*withExpired=*/true), false));
}

// A ticked phone that cannot join (it is off) turns the start's notice into its failure, which
// offers to go on or to cancel; cancelling ends the run and the switch stays off.
TEST_F(GroupSyncJourney, AVolcanoPhoneThatCannotJoinSaysSoAndCancellingEndsTheStart) {
  const std::vector<Device> group = tickTwo(kindOf(volcanoPhones("4", /*withExpired=*/true), false));
  ASSERT_EQ(group.size(), 2u);
  Json::Value off;
  off["off"] = true;
  service_.send("POST", "/_test/phone/" + group.back().padCode + "/off", off);
  switchSyncOn();
  ASSERT_FALSE(HasFatalFailure());
  std::vector<ControlInfo> detail;
  ASSERT_TRUE(waitFor([&] {
    detail = controls("MainForm", "label_volcano_sync_detail");
    return noticeShown() && !detail.empty() && detail.front().shown;
  }, 15s)) << "no failure notice after a phone could not join";
  EXPECT_EQ(detail.front().text, "部分设备同步失败，建议重新开启同步。");
  EXPECT_FALSE(switchOn());
  clickControl("MainForm", "btn_volcano_sync_secondary");
  EXPECT_TRUE(waitFor([&] { return !noticeShown(); }, 10s)) << "the notice stayed after 取消同步";
  EXPECT_FALSE(switchOn()) << "the switch shows a sync after 取消同步";
}

TEST_F(GroupSyncJourney, TwoBaiduPhonesFollowTheMasterWindowUntilSyncIsSwitchedOff) {
  syncTwoPhones(kindOf(baiduPhones(/*withExpired=*/true), true));
}

}  // namespace
}  // namespace journey::group_sync
