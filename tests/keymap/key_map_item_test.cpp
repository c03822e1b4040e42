// Key-mapping entries: from a widget to the stored form and back, the stored JSON, and how the
// phone windows load a layout.
#include <json/json.h>

#include "core/global_data.h"
#include "core/json_utils.h"
#include "core/storage_manager.h"
#include "keymap/key_map_item.h"
#include "macro_fixture.h"

namespace macro_test {
namespace {

// The fixture gives the suite its name and hides the product type within this namespace, which is
// why entries are written ::KeyMapItem.
class KeyMapItem : public MacroTest {};

::KeyMapItem widgetEntry(int type, int left, int top, int cx, int cy) {
  ::KeyMapItem e;
  e.type = type;
  e.key = type == 2 ? "Q" : "W|S|A|D";
  e.left = left;
  e.top = top;
  e.cx = cx;
  e.cy = cy;
  // A width of 140 is scale 1, so 63 gives 0.45 and 70 gives 0.5.
  e.scale = static_cast<float>(cx) / 140;
  return e;
}

TEST_F(KeyMapItem, AWidgetIsStoredAtOneHundredPercentAndRebuiltAtItsOwnScale) {
  const SurfaceRect surface{10, 20, 400, 700};
  // At 150 percent the 63 px widget is stored as 63 / 1.5 = 42. Its scale stays 63 / 140 = 0.45
  // and is not worked out again from 42.
  const ::KeyMapItem stored = storedEntryOf(widgetEntry(2, 110, 70, 63, 63), surface, 150);
  EXPECT_EQ(stored.cx, 42);
  EXPECT_EQ(stored.cy, 42);
  EXPECT_FLOAT_EQ(stored.scale, 0.45f);
  EXPECT_EQ(stored.left, 110);  // not converted
  // The stored position is the widget's centre as a share of the surface: 110 less the surface's
  // left of 10 is 100, plus half of 63 is 131.5, over 400 is 0.32875.
  EXPECT_FLOAT_EQ(stored.px, (100 + 31.5f) / 400);
  EXPECT_FLOAT_EQ(stored.py, (50 + 31.5f) / 700);
  // The way back: 0.32875 of 400 is 131.5, less 31.5 is 100, plus the surface's left gives 110
  // again, and 42 at 150 percent is 63.
  const auto [x, y, w, h] = widgetRectOf(stored, surface, 150);
  EXPECT_EQ(w, 63);
  EXPECT_EQ(h, 63);
  EXPECT_EQ(x, 110);
  EXPECT_EQ(y, 70);

  // A centre in the middle is 0.5 of any surface, and stays in the middle of a larger one.
  for (const SurfaceRect s : {SurfaceRect{0, 0, 400, 700}, SurfaceRect{30, 40, 1000, 300}}) {
    // On the second surface the widget's left is 30 + 500 - 70 = 460, and its centre, 530, lies
    // 500 into a width of 1000.
    const ::KeyMapItem middle =
        storedEntryOf(widgetEntry(1, s.left + s.width / 2 - 70, s.top + s.height / 2 - 70, 140, 140), s, 100);
    EXPECT_FLOAT_EQ(middle.px, 0.5f);
    EXPECT_FLOAT_EQ(middle.py, 0.5f);
    // The target surface has another size and shape: the centre follows it to 400, 700, while the
    // widget keeps its 140 px.
    const auto [mx, my, mw, mh] = widgetRectOf(middle, {0, 0, 800, 1400}, 100);
    EXPECT_EQ(mx + mw / 2, 400);
    EXPECT_EQ(my + mh / 2, 700);
    EXPECT_EQ(mw, 140);
  }
}

TEST_F(KeyMapItem, TheStoredFormHasExactlyTheNineMembers) {
  ::KeyMapItem e = widgetEntry(2, 5, 6, 42, 42);
  e.px = 0.25f;
  e.py = 0.75f;
  const std::string text = keymapLayoutToJson({e, widgetEntry(1, 0, 0, 140, 140)});
  Json::Value array;
  ASSERT_TRUE(parseJsonString(text, array));
  ASSERT_EQ(array.size(), 2u);
  // JsonCpp returns member names sorted, so the list is alphabetical; a member added or dropped in
  // the stored form fails here.
  EXPECT_EQ(array[0].getMemberNames(),
            (std::vector<std::string>{"cx", "cy", "key", "left", "px", "py", "scale", "top", "type"}));
  EXPECT_EQ(array[0]["type"].asInt(), 2);
  EXPECT_EQ(array[0]["key"].asString(), "Q");
  EXPECT_TRUE(array[0]["cx"].isInt());
  // 0.25 and 0.75 are exact in binary, so passing from float to double loses nothing.
  EXPECT_DOUBLE_EQ(array[0]["px"].asDouble(), 0.25);
  // The layout must be written on a single line.
  EXPECT_EQ(text.find('\n'), std::string::npos);
  const auto back = parseKeymapLayout(text);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].key, "Q");
  EXPECT_EQ(back[0].left, 5);
  EXPECT_FLOAT_EQ(back[0].py, 0.75f);
  EXPECT_FLOAT_EQ(back[1].scale, 1.0f);
}

TEST_F(KeyMapItem, LoadingReadsWhatItCanAndNeverADeadScale) {
  // The expected scale is read only for cases that yield an entry. One element that is not an
  // object empties the whole layout. A missing or unusable scale is taken from the width, 70 / 140
  // = 0.5, and with no width either it becomes 1.
  struct Case {
    const char* name;
    std::string text;
    std::size_t entries;
    float firstScale;
  } cases[] = {
      {"not JSON", "[{", 0, 0},
      {"an object", R"({"type":2})", 0, 0},
      {"an array of numbers", "[1,2]", 0, 0},
      {"one element not an object", R"([{"type":2,"key":"Q","cx":42},3])", 0, 0},
      {"empty", "[]", 0, 0},
      {"no scale", R"([{"type":1,"key":"","cx":70,"cy":70,"px":0.5,"py":0.5}])", 1, 0.5f},
      {"scale 0 and no size", R"([{"type":1,"key":"","scale":0}])", 1, 1.0f},
      {"negative scale", R"([{"type":2,"key":"Q","cx":140,"scale":-3}])", 1, 1.0f},
      {"members of the wrong type", R"([{"type":"2","key":7,"cx":"x","px":"0.5","scale":0.7}])", 1, 0.7f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto items = parseKeymapLayout(c.text);
    ASSERT_EQ(items.size(), c.entries);
    if (!items.empty()) {
      EXPECT_FLOAT_EQ(items[0].scale, c.firstScale);
    }
  }
  // Members of the wrong type fall back to zero or empty rather than being converted: the string
  // "2" does not become type 2, yet the valid scale beside them is kept.
  const auto wrong = parseKeymapLayout(R"([{"type":"2","key":7,"cx":"x","px":"0.5","scale":0.7}])");
  EXPECT_EQ(wrong[0].type, 0);
  EXPECT_EQ(wrong[0].key, "");
  EXPECT_EQ(wrong[0].px, 0.0f);
}

TEST_F(KeyMapItem, TheWindowMapsTakeKeysByNameAndEverythingElseAsAJoystick) {
  // One key, one joystick with an empty key and one entry of type 0, to show that whatever is not
  // type 2 lands among the joysticks.
  const KeymapLayout layout = loadKeymapLayout(
      R"([{"type":2,"key":"Q","cx":42,"cy":42,"px":0.1,"py":0.2,"scale":0.3},)"
      R"({"type":1,"key":"","cx":140,"cy":140,"px":0.5,"py":0.5,"scale":1},)"
      R"({"type":0,"key":"I|K|J|L","cx":140,"cy":140,"px":0.7,"py":0.7,"scale":1}])");
  ASSERT_EQ(layout.items.size(), 3u);
  EXPECT_EQ(layout.items[1].key, "");
  EXPECT_EQ(layout.keys.size(), 1u);
  EXPECT_EQ(layout.keys.count("Q"), 1u);
  EXPECT_EQ(layout.joysticks.size(), 2u);
  // The empty key is filed under the default W|S|A|D in the joystick map, while the item list
  // above still has it empty.
  EXPECT_EQ(layout.joysticks.at("W|S|A|D").key, "W|S|A|D");
  EXPECT_EQ(layout.joysticks.at("I|K|J|L").type, 0);
  // The process-wide list holds the entries as stored.
  const auto& shared = GlobalData::instance().keymapConfig();
  ASSERT_EQ(shared.size(), 3u);
  EXPECT_EQ(shared[1]->key, "");
  EXPECT_EQ(shared[2]->type, 0);
}

TEST_F(KeyMapItem, JoystickKeysKeepTheirDirections) {
  using Keys = std::array<std::string, 4>;
  // The four slots keep the order W, S, A, D. A missing or empty part leaves its own slot blank
  // instead of moving later keys up, and a fifth is ignored.
  EXPECT_EQ(joystickKeysOf(""), (Keys{"W", "S", "A", "D"}));
  EXPECT_EQ(joystickKeysOf("I|K|J|L"), (Keys{"I", "K", "J", "L"}));
  EXPECT_EQ(joystickKeysOf("W|S"), (Keys{"W", "S", "", ""}));
  EXPECT_EQ(joystickKeysOf("W||A|D"), (Keys{"W", "", "A", "D"}));
  EXPECT_EQ(joystickKeysOf("A|B|C|D|E"), (Keys{"A", "B", "C", "D"}));
}

TEST_F(KeyMapItem, TheQiracoreWindowChoosesItsOrientationsLayout) {
  StorageManager storage(dir_ / "UserDefault.xml");
  // This text is 22 characters long, the size that the log lines below must report.
  const std::string legacy = R"([{"type":2,"key":"Q"}])";
  const std::string landscape = R"([{"type":2,"key":"L"}])";
  storage.setString("key_config", legacy);

  // Neither orientation has a layout: both fall back to the shared one.
  EXPECT_EQ(qiracoreKeymapText(storage, true), legacy);
  EXPECT_EQ(qiracoreKeymapText(storage, false), legacy);
  EXPECT_EQ(LogLines::instance().count("PadFormQir::loadKeymapConfig mode=1 key=key_config_qir_portrait size=22 "
                                       "legacyFallback=true"),
            1);

  // Landscape has one, portrait has none: portrait is empty rather than the shared one.
  storage.setString("key_config_qir_landscape", landscape);
  // One orientation with its own layout is enough to end the fallback for both.
  EXPECT_EQ(qiracoreKeymapText(storage, false), landscape);
  EXPECT_EQ(qiracoreKeymapText(storage, true), "[]");
  // The space after "size=2" keeps the earlier "size=22" line from matching.
  EXPECT_EQ(LogLines::instance().count("key=key_config_qir_portrait size=2 legacyFallback=false"), 1);

  // A save in portrait copies the shared key into portrait's own.
  persistQiracoreKeymap(storage, true);
  EXPECT_EQ(storage.getString("key_config_qir_portrait", ""), legacy);
  EXPECT_EQ(LogLines::instance().count("PadFormQir::persistCurrentModeKeymapConfig mode=1 key=key_config_qir_portrait "
                                       "size=22"),
            1);

  // After the cache is cleared nothing falls back.
  for (const char* key : {"key_config", "key_config_qir_landscape", "key_config_qir_portrait"}) {
    // An empty array is still a stored layout, which differs from having no key at all.
    storage.setString(key, "[]");
  }
  // Earlier reads logged legacyFallback=false too, so the log is emptied before counting. The
  // count matters because the shared layout is now "[]" as well, and the returned text alone could
  // not tell a fallback.
  LogLines::instance().clear();
  EXPECT_EQ(qiracoreKeymapText(storage, true), "[]");
  EXPECT_EQ(LogLines::instance().count("legacyFallback=false"), 1);
}

}  // namespace
}  // namespace macro_test
