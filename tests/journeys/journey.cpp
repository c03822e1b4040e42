/*
 * Drives one service and one client per test and reads back what they show. The look-ups send the
 * client a JSON request through client_.ask and turn the reply into WindowInfo and ControlInfo,
 * whose rectangles then tell screen_ where to click. The wait helpers repeat such a look inside
 * waitFor, because the client handles input in its own time. SetUp has to succeed first, and logIn
 * and skipGuide come before anything that works on the main window's cards. An ASSERT inside a
 * helper leaves only that helper, so its callers test HasFatalFailure before they go on.
 */
#include "journey.h"

#include <json/json.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <iostream>

namespace journey {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// JsonCpp reads a missing member as null and null as 0, so an item without a rectangle gives an
// empty one at the origin.
Rect rectOf(const Json::Value& item) {
  return {item["x"].asInt(), item["y"].asInt(), item["w"].asInt(), item["h"].asInt()};
}

// The right and bottom edges are outside: x 10 with w 5 covers 10 to 14. An empty rectangle
// therefore holds no point.
bool inside(Point p, Rect r) { return p.x >= r.x && p.y >= r.y && p.x < r.x + r.w && p.y < r.y + r.h; }

std::string testName() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return info ? std::string(info->test_suite_name()) + "." + info->name() : "journey";
}

// Looks under KAVO_SOURCE_DIR, or under the current folder when that is unset. A file that cannot
// be read or parsed fails the test without throwing.
Json::Value readFixture() {
  const char* source = std::getenv("KAVO_SOURCE_DIR");
  std::ifstream in(fs::path(source ? source : ".") / "service" / "fixture" / "default.json");
  Json::Value fixture;
  Json::CharReaderBuilder reader;
  std::string errors;
  if (!Json::parseFromStream(reader, in, &fixture, &errors)) ADD_FAILURE() << "the service's fixture: " << errors;
  return fixture;
}

}  // namespace

std::vector<Phone> runningPhones(const std::vector<std::string>& supplierTypes, bool withExpired) {
  // Parsed on the first call and kept for the rest of the process.
  static const Json::Value fixture = readFixture();
  // Stays -1 when no account has the demo phone number, and then a phone would match only with
  // that same owner id.
  Json::Int64 demoUser = -1;
  for (const auto& account : fixture["accounts"]) {
    if (account["mobilePhone"].asString() == kDemoPhone) demoUser = account["userId"].asInt64();
  }
  std::vector<Phone> out;
  for (const auto& phone : fixture["phones"]) {
    const bool wanted = std::find(supplierTypes.begin(), supplierTypes.end(), phone["supplierType"].asString()) !=
                        supplierTypes.end();
    const int cvm = phone["cvmStatus"].asInt();
    // A phone without expiresInHours does not expire; 0 or less counts as expired, 1 does not.
    const bool expired = phone.isMember("expiresInHours") && phone["expiresInHours"].asInt() <= 0;
    // The member's presence alone marks the phone as lent out, whatever its value.
    const bool lentOut = phone.isMember("authorizedUserId");
    if (wanted && phone["userId"].asInt64() == demoUser && phone["status"].asInt() == 1 && (cvm == 100 || cvm == 101) &&
        (withExpired || !expired) && !lentOut) {
      // The id becomes text because the main window's card controls are looked up by it as their
      // name.
      out.push_back({std::to_string(phone["equipmentId"].asInt64()), phone["padCode"].asString()});
    }
  }
  return out;
}

std::string padCodeOf(int equipmentId) {
  static const Json::Value fixture = readFixture();
  for (const auto& phone : fixture["phones"]) {
    if (phone["equipmentId"].asInt64() == equipmentId) return phone["padCode"].asString();
  }
  return {};
}

PhoneKind baiduPhones(bool withExpired) { return {"PadFormBD", "video_view", runningPhones({"1"}, withExpired)}; }

PhoneKind volcanoPhones(const std::string& supplierType, bool withExpired) {
  const std::vector<std::string> types =
      supplierType.empty() ? std::vector<std::string>{"2", "4"} : std::vector<std::string>{supplierType};
  return {"PadFormVE", "videobox", runningPhones(types, withExpired)};
}

void Journey::SetUp() {
  // A skip leaves SetUp here, but googletest still runs TearDown, which does nothing while
  // started_ is false.
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "a journey needs an X display: run it under xvfb-run";
  ASSERT_TRUE(screen_.ok()) << "cannot open the X display " << std::getenv("DISPLAY");
  // mkdtemp writes the final name over the X's in place, so it needs this string's own writable
  // buffer.
  std::string pattern = (fs::temp_directory_path() / "kavo_journey_XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  folder_ = pattern;
  ASSERT_TRUE(service_.start(folder_)) << "the service did not start; see " << (folder_ / "service.log");
  // The service comes first because the client is given its origin. clientLauncher is virtual, so
  // a derived fixture can start the client through another program.
  ASSERT_TRUE(client_.start(folder_, service_.clientOrigin(), clientLauncher())) << "the client did not start";
  // Set last: a start that fails part way leaves TearDown nothing to do, and the folder stays with
  // its service.log.
  started_ = true;
}

void Journey::TearDown() {
  if (!started_) return;
  if (HasFailure()) {
    // The picture has to be taken before client_.stop, while the client's windows are still on the
    // screen.
    const fs::path shot = saveScreen("failed");
    std::cerr << "journey: the screen at the failure is " << shot << ", the client's and service's output are in "
              << folder_ << "\n";
  }
  client_.stop();
  if (!HasFailure()) {
    // The folder is kept after a failure, since the message above points to it. With an error code
    // remove_all does not throw when something cannot be deleted.
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
}

std::vector<WindowInfo> Journey::windows() const {
  std::vector<WindowInfo> out;
  Json::Value request;
  request["op"] = "windows";
  for (const auto& item : client_.ask(request)) {
    out.push_back({item["title"].asString(), item["class"].asString(), rectOf(item), item["visible"].asBool(),
                   item["enabled"].asBool()});
  }
  return out;
}

// Takes the first match in the order of the client's reply, so windows() must keep that order.
// Hidden windows are passed over.
std::optional<WindowInfo> Journey::window(const std::string& titleOrClass) const {
  for (const auto& w : windows()) {
    if (w.visible && (w.title == titleOrClass || w.cls == titleOrClass)) return w;
  }
  return std::nullopt;
}

std::optional<WindowInfo> Journey::waitWindow(const std::string& titleOrClass, std::chrono::milliseconds base) const {
  std::optional<WindowInfo> found;
  waitFor([&] { return (found = window(titleOrClass)).has_value(); }, base);
  return found;
}

// A window that is merely hidden counts as gone, and so does one that has not opened yet.
bool Journey::waitWindowGone(const std::string& titleOrClass, std::chrono::milliseconds base) const {
  return waitFor([&] { return !window(titleOrClass).has_value(); }, base);
}

std::vector<ControlInfo> Journey::controls(const std::string& window, const std::string& name,
                                           const std::string& within) const {
  std::vector<ControlInfo> out;
  Json::Value request;
  request["op"] = "controls";
  request["window"] = window;
  request["name"] = name;
  if (!within.empty()) request["within"] = within;
  for (const auto& item : client_.ask(request)) {
    ControlInfo control;
    control.window = item["window"].asString();
    control.cls = item["class"].asString();
    control.rect = rectOf(item);
    control.shownRect = {item["shownX"].asInt(), item["shownY"].asInt(), item["shownW"].asInt(), item["shownH"].asInt()};
    control.shown = item["shown"].asBool();
    control.takesClick = item["takesClick"].asBool();
    control.enabled = item["enabled"].asBool();
    control.text = item["text"].asString();
    control.dataId = item["dataId"].asString();
    control.selected = item["selected"].asBool();
    out.push_back(control);
  }
  return out;
}

std::optional<ControlInfo> Journey::waitControl(const std::string& window, const std::string& name,
                                                const std::string& within, std::chrono::milliseconds base) const {
  // The control must stand still between two looks: a layout that is still moving it (its
  // window placed, a bar above it shown once data arrives) would take the click elsewhere.
  std::optional<ControlInfo> found;
  // The centre at the previous look. If look one sees (100,200) and look two (100,230), the second
  // only replaces it; a third look at (100,230) accepts the control.
  std::optional<Point> lastSeen;
  waitFor([&] {
    const auto w = this->window(window);
    if (!w) return false;
    for (const auto& c : controls(window, name, within)) {
      // The centre must also lie within the window, as that is the point a click would go to.
      if (c.takesClick && inside(c.shownRect.centre(), w->rect)) {
        const Point at = c.shownRect.centre();
        const bool still = lastSeen && lastSeen->x == at.x && lastSeen->y == at.y;
        lastSeen = at;
        if (!still) return false;
        found = c;
        return true;
      }
    }
    // With no candidate in this look, the earlier position is dropped, so two sightings with a gap
    // between them do not pass for standing still.
    lastSeen.reset();
    return false;
  }, base);
  return found;
}

// The failure is not fatal: the caller goes on with a default ControlInfo and nothing is clicked.
// Otherwise the result describes the control as it was before the click.
ControlInfo Journey::clickControl(const std::string& window, const std::string& name, const std::string& within) {
  const auto control = waitControl(window, name, within);
  EXPECT_TRUE(control.has_value()) << "no shown control \"" << name << "\" in " << window;
  if (!control) return {};
  screen_.click(control->shownRect.centre());
  return *control;
}

void Journey::logIn() {
  ASSERT_TRUE(waitWindow("LoginForm", 60s)) << "the login window never showed";
  clickControl("LoginForm", "option_login_password");
  clickControl("LoginForm", "rich_phone");
  screen_.type(kDemoPhone);
  clickControl("LoginForm", "rich_password");
  screen_.type(kDemoPassword);
  clickControl("LoginForm", "chk_agreement");
  // The tick is read back before the login button is clicked, as the client may not have handled
  // the click yet.
  ASSERT_TRUE(waitFor([&] {
    const auto now = controls("LoginForm", "chk_agreement");
    return !now.empty() && now.front().selected;
  }, 5s)) << "the agreement did not take the tick";
  clickControl("LoginForm", "btn_login");
  ASSERT_TRUE(waitWindow("MainForm", 60s)) << "the main window never showed";
}

void Journey::openMainWindow() {
  logIn();
  if (HasFatalFailure()) return;
  skipGuide();
}

// More than 15% of the video control's pixels must be strongly coloured: of 100,000, at least
// 15,001. A missing control means no picture.
bool Journey::pictureShows(const PhoneKind& kind) {
  const auto video = controls(kind.window, kind.video);
  return !video.empty() && strongColourShare(video.front().rect) > 0.15;
}

std::optional<ControlInfo> Journey::openStreaming(const PhoneKind& kind, Phone* phone) {
  openMainWindow();
  if (HasFatalFailure()) return std::nullopt;
  auto card = scrollToCard(kind, phone, 0.75);
  if (!card) {
    ADD_FAILURE() << "no card of a running " << kind.window << " phone";
    return std::nullopt;
  }
  screen_.doubleClick(card->shownRect.centre());
  if (!waitWindow(kind.window, std::chrono::seconds(30))) {
    ADD_FAILURE() << "no phone window after a double click on its card";
    return std::nullopt;
  }
  EXPECT_TRUE(waitFor([&] { return pictureShows(kind); }, std::chrono::seconds(20))) << "the phone's picture never showed";
  return card;
}

void Journey::skipGuide() {
  ASSERT_TRUE(waitControl("MainForm", "btn_guide_skip", {}, 30s)) << "the first-run guide never showed";
  // The clicked point is kept for the failure message below, where it can be compared with the
  // button's present place.
  const Point clicked = clickControl("MainForm", "btn_guide_skip").shownRect.centre();
  const bool gone = waitFor([&] {
    // Guide cards may still exist as controls; it is enough that none of them shows.
    for (const auto& card : controls("MainForm", "guide_card")) {
      if (card.shown) return false;
    }
    return true;
  }, 10s);
  if (gone) return;
  std::string now = "gone";
  for (const auto& button : controls("MainForm", "btn_guide_skip")) {
    now = std::to_string(button.shownRect.centre().x) + "," + std::to_string(button.shownRect.centre().y) +
          (button.takesClick ? " taking clicks" : " not taking clicks");
  }
  FAIL() << "the guide stayed after its skip button, clicked at " << clicked.x << "," << clicked.y << "; the button is now at "
         << now;
}

// Earlier ids win when several cards can be clicked. Unlike waitControl, this accepts a card at
// first sight, without checking that it stands still.
std::optional<ControlInfo> Journey::waitCardOf(const std::vector<std::string>& equipmentIds) {
  std::optional<ControlInfo> found;
  waitFor([&] {
    for (const auto& id : equipmentIds) {
      for (const auto& card : controls("MainForm", id)) {
        if (card.takesClick) {
          found = card;
          return true;
        }
      }
    }
    return false;
  }, 30s);
  return found;
}

std::optional<ControlInfo> Journey::scrollToCard(const PhoneKind& kind, Phone* phone, double share) {
  std::optional<ControlInfo> found;
  const auto main = waitWindow("MainForm");
  if (!main) return found;
  const Point grid = main->rect.at(0.6, 0.6);
  // Counts the looks that found no card. Each sends one wheel notch: the first 40 go down, and
  // from the 41st on they go up.
  int notches = 0;
  waitFor([&] {
    for (const auto& each : kind.running) {
      for (const auto& card : controls("MainForm", each.id)) {
        // With share 0.75, a card 200 pixels high needs 150 of them showing.
        if (!card.takesClick || card.shownRect.h < card.rect.h * share) continue;
        // The phone is written only together with the card, so it keeps its old value when nothing
        // is found.
        found = card;
        *phone = each;
        return true;
      }
    }
    // Down through the whole list first, then back up.
    screen_.click(grid, ++notches <= 40 ? kWheelDown : kWheelUp);
    return false;
  }, 60s);
  return found;
}

bool Journey::scrollCards(const std::string& anyCard, int wheel) {
  const auto list = waitControl("MainForm", "tilebox_main");
  if (!list) return false;
  // Where the card lies in the scrolled list, whether it shows or not.
  const auto top = [&] {
    // Reads rect and not shownRect, because the clipped part need not move with the list. A card
    // that is not there reads as 0.
    const auto cards = controls("MainForm", anyCard);
    return cards.empty() ? 0 : cards.front().rect.y;
  };
  const int before = top();
  screen_.click(list->shownRect.centre(), wheel);
  // False when the card has not moved within 5 seconds, as at the end of the list; tickCards takes
  // that as its sign to stop.
  return waitFor([&] { return top() != before; }, 5s);
}

bool Journey::scrollListFromTop(const std::string& list, std::size_t rows, const std::function<bool()>& look) {
  const auto box = waitControl("MainForm", list);
  if (!box) return false;
  // Two wheel steps to a row and some over: the steps past the top change nothing.
  const int wholeList = static_cast<int>(2 * rows + 10);
  // For 20 rows this is 50 steps, which brings the list to its top wherever it stood.
  screen_.wheel(box->shownRect.centre(), kWheelUp, wholeList);
  constexpr int kStepsPerLook = 4;
  // Steps taken since the top. With 20 rows, 13 unsuccessful looks bring it to 52, past the 50 of
  // the whole list; the next look still runs before the list goes back up.
  int down = 0;
  return waitFor([&] {
    if (look()) return true;
    if (down >= wholeList) {
      // The bottom came and a look still wants rows: on a busy machine some went past before
      // they were filled. Once more from the top, as a person scrolls back to look again.
      screen_.wheel(box->shownRect.centre(), kWheelUp, wholeList);
      down = 0;
      return false;
    }
    screen_.wheel(box->shownRect.centre(), kWheelDown, kStepsPerLook);
    down += kStepsPerLook;
    return false;
  });
}

// Rows with the same text count once, so `rows` must be the number of different labels. When the
// wait runs out, the labels gathered so far are returned for the caller to compare.
std::set<std::string> Journey::rowLabelsSeen(const std::string& list, const std::string& label, std::size_t rows) {
  std::set<std::string> seen;
  scrollListFromTop(list, rows, [&] {
    for (const auto& shown : controls("MainForm", label, list)) {
      // Controls out of view or still without text are left for a later look.
      if (shown.shown && !shown.text.empty()) seen.insert(shown.text);
    }
    return seen.size() >= rows;
  });
  return seen;
}

std::optional<ControlInfo> Journey::clickableTick(const std::string& id) const {
  const auto main = window("MainForm");
  if (!main) return std::nullopt;
  // Every card's tick box is looked up as chk_select, so the card's id as `within` picks out the
  // right one.
  for (const auto& box : controls("MainForm", "chk_select", id)) {
    // Equal heights mean that scrolling has not cut off the box's top or bottom.
    if (box.takesClick && box.shownRect.h == box.rect.h && inside(box.shownRect.centre(), main->rect)) return box;
  }
  return std::nullopt;
}

bool Journey::ticked(const std::string& id) const {
  const auto boxes = controls("MainForm", "chk_select", id);
  return std::any_of(boxes.begin(), boxes.end(), [](const ControlInfo& box) { return box.selected; });
}

std::vector<Phone> Journey::tickCards(const std::vector<Phone>& candidates, std::size_t count,
                                      const std::function<void(const Phone&, const ControlInfo&)>& onTicked) {
  std::vector<Phone> chosen;
  const auto isChosen = [&](const Phone& phone) {
    return std::any_of(chosen.begin(), chosen.end(), [&](const Phone& c) { return c.id == phone.id; });
  };
  while (chosen.size() < count) {
    std::optional<ControlInfo> box;
    // Points into candidates, which does not change during the loop.
    const Phone* pick = nullptr;
    for (const auto& phone : candidates) {
      if (isChosen(phone)) continue;
      if ((box = clickableTick(phone.id))) {
        pick = &phone;
        break;
      }
    }
    if (!pick) {
      // Scrolling needs one card whose movement can be watched: the first one ticked or, before
      // there is one, the first candidate.
      if (candidates.empty() || !scrollCards(chosen.empty() ? candidates.front().id : chosen.front().id)) {
        ADD_FAILURE() << "only " << chosen.size() << " of the running devices could be ticked on their cards";
        return chosen;
      }
      // After a scroll the search starts again from the first candidate, skipping those already
      // chosen.
      continue;
    }
    EXPECT_FALSE(box->selected) << "card " << pick->id << " was ticked before its click";
    screen_.click(box->shownRect.centre());
    if (!waitFor([&] { return ticked(pick->id); }, 10s)) {
      ADD_FAILURE() << "card " << pick->id << " did not take the tick";
      return chosen;
    }
    // The box is the copy taken before the click, so its selected is still the old state.
    if (onTicked) onTicked(*pick, *box);
    chosen.push_back(*pick);
  }
  return chosen;
}

void Journey::setClipboard(const std::string& text) {
  // An X clipboard's text is served by the program that owns it. The helper is therefore a member
  // that keeps running after this returns, and the previous one is stopped first.
  clipboardOwner_.stop();
  ASSERT_TRUE(clipboardOwner_.start({KAVO_CLIP_HELPER_EXE, "set", text}, {}, folder_ / "clipboard.log"));
  ASSERT_TRUE(waitFor([&] {
    Process reader;
    const fs::path out = folder_ / "clipboard.txt";
    if (!reader.start({KAVO_CLIP_HELPER_EXE, "get"}, {}, out)) return false;
    // The file is read only after this wait, so that the reader has had time to write all of it; a
    // partial text would not equal the wanted one and leads to another try.
    waitFor([&] { return !reader.running(); }, 5s);
    std::ifstream in(out);
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return got == text;
  }, 10s)) << "the clipboard never offered the text";
}

std::vector<std::string> Journey::waitPhoneInput(const std::string& padCode,
                                                 const std::function<bool(const std::vector<std::string>&)>& done,
                                                 std::chrono::milliseconds base) const {
  std::vector<std::string> lines;
  // Each look replaces the lines, so when the wait runs out the caller gets the last ones read and
  // must check them itself.
  waitFor([&] { return done(lines = service_.phoneInput(padCode)); }, base);
  return lines;
}

double Journey::strongColourShare(Rect area) const {
  const auto shown = screen_.pixels(area);
  // An area without pixels gives 0 and avoids dividing by zero below.
  if (shown.empty()) return 0;
  size_t strong = 0;
  for (std::uint32_t p : shown) {
    const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
    const int hi = std::max({r, g, b}), lo = std::min({r, g, b});
    // Measures the distance between the highest and lowest channel: (200,50,50) gives 150 and
    // counts, while any grey gives 0 however bright it is.
    if (hi - lo >= 96) ++strong;
  }
  return static_cast<double>(strong) / static_cast<double>(shown.size());
}

fs::path Journey::saveScreen(const std::string& step) const {
  // Saved in the current folder and not in folder_, so the picture does not go when TearDown
  // removes that one.
  const fs::path path = fs::current_path() / (testName() + "-" + step + ".png");
  screen_.savePng(path);
  return path;
}

}  // namespace journey
