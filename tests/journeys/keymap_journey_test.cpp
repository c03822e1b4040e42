// Key mapping as a person sets it up: a phone window opened from its card, the key-map editor
// opened from the tool column, a key placed on the picture and given its letter, the mapping
// switched on with the editor's check box and the layout saved. The saved layout holds the key,
// and pressing the key on the keyboard presses a finger on the phone and types nothing, while
// other keys still type. One client walks a Volcano and then a Baidu window.
#include <json/json.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "journey.h"

// A namespace of its own: the journeys build as one unit, where anonymous helpers would meet.
namespace journey::keymap {
namespace {

using namespace std::chrono_literals;

bool startsWith(const std::string& line, const std::string& prefix) { return line.rfind(prefix, 0) == 0; }

bool anyStarts(const std::vector<std::string>& lines, const std::string& prefix) {
  return std::any_of(lines.begin(), lines.end(), [&](const auto& l) { return startsWith(l, prefix); });
}

// A touch line of that action near (x, y) in phone pixels (±3 %).
bool touchNear(const std::string& line, int action, double x, double y) {
  int got = -1, id = -1, gotX = -1, gotY = -1;
  if (std::sscanf(line.c_str(), "touch %d %d:%d,%d", &got, &id, &gotX, &gotY) != 4) return false;
  return got == action && std::abs(gotX - x) <= 0.03 * kPhoneWidth && std::abs(gotY - y) <= 0.03 * kPhoneHeight;
}

class KeymapJourney : public Journey {
 protected:
  // The phone window's tool of that name, from its tool column or from its "more" popup.
  void clickTool(const std::string& window, const std::string& name) {
    for (const auto& c : controls(window, name)) {
      if (c.shown && c.takesClick) {
        screen_.click(c.shownRect.centre());
        return;
      }
    }
    if (!this->window("ToolbarForm")) clickControl(window, "more");
    clickControl("ToolbarForm", name);
  }

  // What the client keeps under that settings key, read from its settings file.
  std::string storedSetting(const std::string& key) const {
    std::ifstream in(client_.dataHome() / "razavarireva" / "UserDefault.xml");
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    const std::string open = "<" + key + ">";
    const auto from = all.find(open);
    if (from == std::string::npos) return {};
    const auto to = all.find("</" + key + ">", from);
    if (to == std::string::npos) return {};
    std::string value = all.substr(from + open.size(), to - from - open.size());
    for (const auto& [entity, c] : {std::pair<std::string, std::string>{"&quot;", "\""}, {"&apos;", "'"}, {"&lt;", "<"},
                                    {"&gt;", ">"}, {"&amp;", "&"}}) {
      for (auto at = value.find(entity); at != std::string::npos; at = value.find(entity, at + 1)) {
        value.replace(at, entity.size(), c);
      }
    }
    return value;
  }

  // In the open phone window: the editor opened from the tool column, a key added, dragged to
  // (fx, fy) of the edit surface and given `letter`, the mapping switched on with its check box
  // (when `switchOn`) and the layout saved. False (the test failed) when a step did not happen.
  bool mapKey(const std::string& window, char letter, double fx, double fy, bool switchOn);

  // The mapped key pressed and released, then `plain` typed: the phone gets a finger down near
  // (fx, fy) of its screen and an up, the plain key's text, and neither the mapped key's text nor
  // a key code.
  void pressMappedKey(const std::string& padCode, const std::string& window, char letter, char plain,
                      double fx, double fy);

  // With the main window open: the phone window of a card of the kind, opened with a double
  // click, with its picture showing.
  bool openAnother(const PhoneKind& kind, Phone* phone) {
    const auto card = scrollToCard(kind, phone, 0.75);
    if (!card) return false;
    screen_.doubleClick(card->shownRect.centre());
    return waitWindow(kind.window, 30s) && waitFor([&] { return pictureShows(kind); }, 20s);
  }
};

bool KeymapJourney::mapKey(const std::string& window, char letter, double fx, double fy, bool switchOn) {
  clickTool(window, "keyboard");
  if (!waitControl(window, "btn_add_onekey", {}, 10s)) {
    ADD_FAILURE() << "no key-map editor after the keyboard tool";
    return false;
  }
  EXPECT_TRUE(waitWindowGone("ToolbarForm", 10s)) << "the \"more\" popup stayed over the key-map editor";
  const auto surface = waitControl(window, "box_mask", {}, 10s);
  if (!surface) {
    ADD_FAILURE() << "no edit surface over the picture";
    return false;
  }
  // A key shows as a square with its close button at its top-right corner.
  const std::size_t before = controls(window, "btn_close", "box_mask").size();
  clickControl(window, "btn_add_onekey");
  std::vector<ControlInfo> closes;
  if (!waitFor([&] {
        closes = controls(window, "btn_close", "box_mask");
        return closes.size() > before && closes.back().takesClick;
      }, 10s)) {
    ADD_FAILURE() << "no key on the picture after 添加按键";
    return false;
  }
  const Rect close = closes.back().rect;
  const int edge = close.w * 3;  // the key is three times its close button wide
  const Rect key{close.x + close.w - edge, close.y, edge, edge};
  // Dragged by its lower border, which is the key's own (not its letter box's), and away from the
  // window's edges, where a press would size the window.
  const Point grip{key.x + key.w / 2, key.y + key.h - 4};
  const Point target = surface->rect.at(fx, fy);
  screen_.drag(grip, {target.x, target.y + key.h / 2 - 4});
  Rect placed;
  if (!waitFor([&] {
        closes = controls(window, "btn_close", "box_mask");
        if (closes.size() <= before) return false;
        const Rect c = closes.back().rect;
        placed = {c.x + c.w - edge, c.y, edge, edge};
        return std::abs(placed.centre().x - target.x) <= 4 && std::abs(placed.centre().y - target.y) <= 4;
      }, 10s)) {
    ADD_FAILURE() << "the key did not follow the drag to " << target.x << "," << target.y;
    return false;
  }
  // Its letter typed into it.
  screen_.click(placed.centre());
  screen_.type(std::string(1, letter));
  const auto switchedOn = [&] {
    const auto box = controls(window, "chk_open_keyboard");
    return !box.empty() && box.front().selected;
  };
  if (switchOn) {
    clickControl(window, "chk_open_keyboard");
    EXPECT_TRUE(waitFor(switchedOn, 5s)) << "the key map was not switched on";
  } else {
    EXPECT_TRUE(switchedOn()) << "the editor's check box does not show the key map switched on";
  }
  clickControl(window, "btn_save");
  EXPECT_TRUE(waitFor([&] {
    const auto add = controls(window, "btn_add_onekey");
    return add.empty() || !add.front().shown;
  }, 10s)) << "the key-map editor stayed open after 保存";
  return true;
}

void KeymapJourney::pressMappedKey(const std::string& padCode, const std::string& window, char letter, char plain,
                                   double fx, double fy) {
  const auto shown = this->window(window);
  ASSERT_TRUE(shown);
  const Point pointer = shown->rect.at(0.5, 0.6);
  const std::size_t from = service_.phoneInput(padCode).size();
  // The keyboard goes to the window under the pointer: the person's hand rests on the picture.
  screen_.moveTo(pointer);
  screen_.type(std::string(1, letter) + plain);
  const std::string plainText = std::string("text ") + plain;
  const auto lines = waitPhoneInput(padCode, [&](const auto& all) {
    return std::find(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end(), plainText) !=
           all.end();
  });
  const std::vector<std::string> after(lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size())),
                                       lines.end());
  EXPECT_TRUE(std::find(after.begin(), after.end(), plainText) != after.end())
      << "the unmapped key typed nothing: " << ::testing::PrintToString(after);
  const auto near = [&](int action) {
    return std::any_of(after.begin(), after.end(),
                       [&](const auto& l) { return touchNear(l, action, fx * kPhoneWidth, fy * kPhoneHeight); });
  };
  // An up carries its point on some backends and none on others.
  const bool up = std::any_of(after.begin(), after.end(),
                              [](const auto& l) { return l == "touch 1" || startsWith(l, "touch 1 "); });
  EXPECT_TRUE(near(0) && up)
      << "the mapped key pressed no finger near the key: " << ::testing::PrintToString(after);
  EXPECT_FALSE(anyStarts(after, std::string("text ") + letter)) << ::testing::PrintToString(after);
  EXPECT_FALSE(anyStarts(after, "key ")) << "a key code reached the phone: " << ::testing::PrintToString(after);
}

// The keys of the layout the client saved.
std::vector<std::string> savedKeys(const std::string& layoutText) {
  Json::Value layout;
  std::vector<std::string> keys;
  if (!Json::Reader().parse(layoutText, layout) || !layout.isArray()) return keys;
  for (const auto& entry : layout) {
    if (entry.isObject() && entry["key"].isString()) keys.push_back(entry["key"].asString());
  }
  return keys;
}

TEST_F(KeymapJourney, AKeyMappedInTheEditorPressesItsFingerAndTypesNothingInVolcanoAndBaiduWindows) {
  const PhoneKind volcano = volcanoPhones();
  Phone phone;
  ASSERT_TRUE(openStreaming(volcano, &phone));
  ASSERT_TRUE(mapKey(volcano.window, 'j', 0.5, 0.4, /*switchOn=*/true));
  EXPECT_EQ(savedKeys(storedSetting("key_config")), std::vector<std::string>{"J"}) << storedSetting("key_config");
  pressMappedKey(phone.padCode, volcano.window, 'j', 'x', 0.5, 0.4);
  clickControl(volcano.window, "btn_close");
  ASSERT_TRUE(waitWindowGone(volcano.window, 15s));

  // The Baidu window takes the saved layout and the switch as they are, and adds a key of its own.
  const PhoneKind baidu = baiduPhones();
  ASSERT_TRUE(openAnother(baidu, &phone)) << "no Baidu phone window with its picture";
  ASSERT_TRUE(mapKey(baidu.window, 'k', 0.3, 0.7, /*switchOn=*/false));
  EXPECT_EQ(savedKeys(storedSetting("key_config")), (std::vector<std::string>{"J", "K"}))
      << storedSetting("key_config");
  pressMappedKey(phone.padCode, baidu.window, 'k', 'x', 0.3, 0.7);
}

}  // namespace
}  // namespace journey::keymap
