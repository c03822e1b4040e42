// The card grid of the main window as a person meets it: running phones show their live
// pictures on their cards, only the cards in view pull video, stopped phones show a still
// picture, never an empty box; the cards follow each of the five sort orders with the
// create-device card last, and a rectangle dragged over cards ticks them.
#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include "journey.h"

namespace journey {
namespace {

using namespace std::chrono_literals;

// Devices of the demo account whose cards show a live picture: running (status 1, cvmStatus
// 100 or 101) and not expired. Equipment id, pad code, supplier type.
struct Device {
  std::string id;
  std::string padCode;
  std::string type;
};
const std::vector<Device> kLive = {
    {"101", "BD0000101", "1"}, {"221", "BD0000221", "1"}, {"237", "BD0000237", "1"}, {"261", "BD0000261", "1"},
    {"102", "VE0000102", "2"}, {"103", "VE0000103", "4"}, {"202", "VE0000202", "2"}, {"206", "VE0000206", "2"},
    {"207", "VF0000207", "4"}, {"211", "VF0000211", "4"}, {"222", "VE0000222", "2"}, {"226", "VE0000226", "2"},
    {"227", "VF0000227", "4"}, {"231", "VF0000231", "4"}, {"242", "VE0000242", "2"}, {"246", "VE0000246", "2"},
    {"247", "VF0000247", "4"}, {"251", "VF0000251", "4"}, {"262", "VE0000262", "2"}};

// Devices whose cards show no live picture: stopped, failed, abnormal or expired.
const std::vector<std::string> kStill = {"201", "203", "205", "209", "210", "213", "214", "215", "217", "218", "219",
                                         "223", "225", "229", "230", "233", "234", "235", "238", "239", "241", "243",
                                         "245", "249", "250", "253", "254", "255", "257", "258", "259"};

// The colours of the app tiles the simulated phones draw, and how near a scaled pixel stays.
const std::uint32_t kTileColours[] = {0xE6803A, 0x3399E6, 0x4DCC80, 0xCC4D99};
constexpr int kTileTolerance = 56;

bool nearColour(std::uint32_t a, std::uint32_t b, int tolerance) {
  for (int shift : {16, 8, 0}) {
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > tolerance) return false;
  }
  return true;
}

class CardsJourney : public Journey {
 protected:
  // Every card and row shows its phone's type icon, one picture for many of them: once each icon
  // the service was asked for is in the client's cache (under the MD5 of its address), the
  // service has been asked for each once.
  void expectEachIconFetchedOnce() {
    const std::filesystem::path cache = client_.dataHome() / "razavarireva" / "cache";
    const std::string origin = service_.clientOrigin().substr(0, service_.clientOrigin().find(','));
    std::size_t asked = 0;
    std::set<std::string> distinct;
    std::size_t cached = 0;
    const bool settled = waitFor([&] {
      asked = 0;
      distinct.clear();
      for (const auto& request : service_.requests()) {
        if (request.path.rfind("/files/icons/", 0) != 0) continue;
        ++asked;
        distinct.insert(request.target);
      }
      cached = 0;
      for (const auto& target : distinct) {
        std::error_code ec;
        if (std::filesystem::exists(cache / md5Hex(origin + target), ec)) ++cached;
      }
      return !distinct.empty() && cached == distinct.size();
    }, 20s);
    ASSERT_TRUE(settled) << distinct.size() << " icons asked for, " << cached << " of them in the cache";
    EXPECT_EQ(asked, distinct.size()) << asked << " requests for " << distinct.size() << " icons on the first load";
  }
  static std::string md5Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr);
    static const char* kHex = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
      hex += kHex[digest[i] >> 4];
      hex += kHex[digest[i] & 15];
    }
    return hex;
  }
  // The card of a device (named by its equipment id), once there is one in the grid. A card
  // gets its controls (its display box among them) when it first comes near the view.
  std::optional<ControlInfo> card(const std::string& id) const {
    for (const auto& c : controls("MainForm", id, "tilebox_main")) {
      if (c.dataId == id) return c;
    }
    return std::nullopt;
  }
  std::optional<ControlInfo> child(const std::string& id, const std::string& name) const {
    const auto found = controls("MainForm", name, id);
    if (found.empty()) return std::nullopt;
    return found.front();
  }
  std::optional<ControlInfo> grid() const {
    const auto found = controls("MainForm", "tilebox_main");
    if (found.empty()) return std::nullopt;
    return found.front();
  }
  // Whether at least half the card shows in the grid.
  static bool inView(const ControlInfo& c) { return c.shown && 2 * c.shownRect.h >= c.rect.h; }
  // Share of the area's pixels that carry the colours of the phone's app tiles.
  double phoneTileShare(Rect area) const {
    const auto shown = screen_.pixels(area);
    if (shown.empty()) return 0;
    std::size_t near = 0;
    for (std::uint32_t p : shown) {
      if (std::any_of(std::begin(kTileColours), std::end(kTileColours),
                      [p](std::uint32_t c) { return nearColour(p, c, kTileTolerance); })) {
        ++near;
      }
    }
    return static_cast<double>(near) / static_cast<double>(shown.size());
  }
  // Share of the area's pixels that stand apart from its commonest colour: an empty box (a
  // black one) has none, a still picture with its status some.
  double detailShare(Rect area) const {
    const auto shown = screen_.pixels(area);
    if (shown.empty()) return 0;
    std::map<std::uint32_t, std::size_t> counts;
    for (std::uint32_t p : shown) ++counts[p];
    const std::uint32_t common =
        std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second < b.second; })
            ->first;
    const auto apart = std::count_if(shown.begin(), shown.end(), [common](std::uint32_t p) { return !nearColour(p, common, 48); });
    return static_cast<double>(apart) / static_cast<double>(shown.size());
  }
  // The device cards of the grid that have their controls (equipment ids), in the order the grid
  // shows them.
  std::vector<std::string> gridOrder() const {
    std::vector<std::pair<Rect, std::string>> placed;
    for (const auto& box : controls("MainForm", "display_box", "tilebox_main")) {
      if (const auto c = card(box.dataId)) placed.emplace_back(c->rect, box.dataId);
    }
    std::sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) {
      return a.first.y != b.first.y ? a.first.y < b.first.y : a.first.x < b.first.x;
    });
    std::vector<std::string> ids;
    for (const auto& entry : placed) ids.push_back(entry.second);
    return ids;
  }
  // The device names of the list's rows, top to bottom.
  std::vector<std::string> listNames() const {
    auto rows = controls("MainForm", "label_name", "listbox_all");
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.rect.y < b.rect.y; });
    std::vector<std::string> names;
    for (const auto& row : rows) names.push_back(row.text);
    return names;
  }
  std::vector<std::string> namesOf(const std::vector<std::string>& ids) const {
    std::vector<std::string> names;
    for (const auto& id : ids) {
      const auto check = child(id, "chk_select");
      names.push_back(check ? check->text : "?");
    }
    return names;
  }
  // Every device has its card in the grid, and the cards near the view have their controls
  // (the others get them only when they come near): the grid's order as far as it shows.
  std::vector<std::string> waitForCards() {
    std::vector<std::string> ids;
    waitFor([&] {
      for (const auto& d : kLive) {
        if (!card(d.id)) return false;
      }
      for (const auto& id : kStill) {
        if (!card(id)) return false;
      }
      return !(ids = gridOrder()).empty();
    }, 60s);
    return ids;
  }
  // Each card shows its phone's picture within 15 s of `since`, in the display box of its
  // vendor's class.
  void expectLivePictures(const std::vector<Device>& devices, std::chrono::steady_clock::time_point since) {
    std::set<std::string> waiting;
    for (const auto& d : devices) waiting.insert(d.id);
    waitFor([&] {
      for (auto it = waiting.begin(); it != waiting.end();) {
        const auto box = child(*it, "display_box");
        if (box && box->shown && phoneTileShare(box->shownRect) > 0.08) it = waiting.erase(it);
        else ++it;
      }
      return waiting.empty() || std::chrono::steady_clock::now() - since > stretched(15s);
    }, 20s);
    for (const auto& id : waiting) {
      const auto box = child(id, "display_box");
      ADD_FAILURE() << "card " << id << " shows no live picture 15 s on (tile share "
                    << (box ? phoneTileShare(box->shownRect) : 0) << ")";
    }
    for (const auto& d : devices) {
      const auto box = child(d.id, "display_box");
      ASSERT_TRUE(box);
      EXPECT_EQ(box->cls, d.type == "1" ? "ui::VideoBoxBD" : "ui::VideoBox") << d.id;
    }
  }
  // Stopped, failed, abnormal and expired devices in view show a still picture (with their
  // status, or the replacement notice), never an empty box.
  void expectStillCardsInView() {
    int judged = 0;
    for (const auto& id : kStill) {
      const auto c = card(id);
      ASSERT_TRUE(c) << "no card for " << id;
      if (!inView(*c)) continue;
      ++judged;
      const auto still = child(id, "box_default");
      const auto box = child(id, "display_box");
      ASSERT_TRUE(still && box) << id;
      EXPECT_TRUE(still->shown) << id << ": no still picture";
      EXPECT_FALSE(box->shown) << id << ": the video box shows for a device without video";
      EXPECT_GT(detailShare(still->shownRect), 0.02) << id << ": the picture area is an empty box";
    }
    EXPECT_GT(judged, 0) << "no stopped device in view";
  }
  bool streamsVideo(const Device& d) const {
    // The phone's last word on its video: cast 1 (on) or 0 (off) from a preview.
    const auto input = service_.phoneInput(d.padCode);
    for (auto it = input.rbegin(); it != input.rend(); ++it) {
      if (it->rfind("cast ", 0) == 0) return it->rfind("cast 1", 0) == 0;
    }
    return false;
  }
};

TEST_F(CardsJourney, RunningCardsShowTheirPhonesLiveAndOnlyCardsInViewPullVideo) {
  openMainWindow();
  if (HasFatalFailure()) return;
  const auto loggedIn = std::chrono::steady_clock::now();
  ASSERT_FALSE(waitForCards().empty());
  expectEachIconFetchedOnce();

  // Every live card in view shows its phone within 15 s of the login.
  std::vector<Device> seen, unseen;
  for (const auto& d : kLive) {
    const auto c = card(d.id);
    ASSERT_TRUE(c) << "no card for " << d.id;
    if (inView(*c)) seen.push_back(d);
    else if (!c->shown) unseen.push_back(d);
  }
  ASSERT_FALSE(seen.empty()) << "no live card in view to judge";
  ASSERT_FALSE(unseen.empty()) << "every live card is in view: nothing to scroll in";
  expectLivePictures(seen, loggedIn);
  // The cards out of view pull no video.
  for (const auto& d : unseen) {
    EXPECT_TRUE(waitFor([&] { return !streamsVideo(d); }, 10s)) << d.id << " streams out of view";
  }
  expectStillCardsInView();

  // Scrolling down takes the first row out of view and brings lower cards in.
  const auto area = grid();
  ASSERT_TRUE(area);
  const Device leaving = seen.front();
  std::map<std::string, std::size_t> streamsBefore;
  for (const auto& d : unseen) streamsBefore[d.id] = service_.phoneStreams(d.padCode).size();
  waitFor([&] {
    const auto c = card(leaving.id);
    if (c && !c->shown) return true;
    screen_.click(area->shownRect.centre(), 5);
    return false;
  }, 20s);
  const auto gone = card(leaving.id);
  ASSERT_TRUE(gone && !gone->shown) << "the grid did not scroll";
  const auto scrolled = std::chrono::steady_clock::now();
  EXPECT_TRUE(waitFor([&] { return !streamsVideo(leaving); }, 10s)) << leaving.id << " still pulls video out of view";
  std::vector<Device> arrived;
  for (const auto& d : unseen) {
    const auto c = card(d.id);
    if (c && inView(*c)) arrived.push_back(d);
  }
  ASSERT_FALSE(arrived.empty()) << "no live card came into view";
  for (const auto& d : arrived) {
    EXPECT_TRUE(waitFor([&] { return streamsVideo(d); }, 10s)) << d.id << " pulls no video in view";
    // A Baidu preview starts its stream when its card first comes into view.
    if (d.type == "1") EXPECT_GT(service_.phoneStreams(d.padCode).size(), streamsBefore[d.id]) << d.id;
  }
  expectLivePictures(arrived, scrolled);
  expectStillCardsInView();
}

TEST_F(CardsJourney, CardsFollowEachSortOrderWithTheCreateCardLastAndADragTicksFour) {
  openMainWindow();
  if (HasFatalFailure()) return;
  ASSERT_FALSE(waitForCards().empty());

  struct Order {
    const char* item;
    // Equipment ids in this order before the other, or null when only the list can tell.
    bool (*before)(int, int);
  };
  const Order orders[] = {
      {"menu_sort_create_desc", [](int a, int b) { return a > b; }},
      {"menu_sort_time_asc", nullptr},
      {"menu_sort_create_asc", [](int a, int b) { return a < b; }},
      {"menu_sort_time_desc", nullptr},
      {"menu_sort_default", nullptr},
  };
  for (const Order& order : orders) {
    SCOPED_TRACE(order.item);
    const std::vector<std::string> previous = gridOrder();
    clickControl("MainForm", "btn_sort_type");
    ASSERT_TRUE(waitWindow("MenuWnd", 10s)) << "no sort menu";
    clickControl("MenuWnd", order.item);
    ASSERT_TRUE(waitWindowGone("MenuWnd", 10s)) << "the sort menu stayed";
    std::vector<std::string> ids, cardNames, rowNames;
    const bool same = waitFor([&] {
      ids = gridOrder();
      if (ids == previous) return false;
      if (order.before && !std::is_sorted(ids.begin(), ids.end(), [&](const auto& a, const auto& b) {
            return order.before(std::stoi(a), std::stoi(b));
          })) {
        return false;
      }
      cardNames = namesOf(ids);
      rowNames = listNames();
      // The cards with their controls (those near the view, and any shown before) stand in the
      // list's order; the others have no name to read yet.
      auto row = rowNames.begin();
      for (const auto& name : cardNames) {
        row = std::find(row, rowNames.end(), name);
        if (row == rowNames.end()) return false;
        ++row;
      }
      return !cardNames.empty();
    }, 20s);
    EXPECT_TRUE(same) << "the grid's order is not the list's:\n  grid " << ::testing::PrintToString(cardNames)
                      << "\n  list " << ::testing::PrintToString(rowNames);
    // The create-device card comes after every device card.
    const auto create = controls("MainForm", "box_create_content", "tilebox_main");
    ASSERT_EQ(create.size(), 1u);
    const auto last = card(ids.back());
    ASSERT_TRUE(last);
    EXPECT_TRUE(create.front().rect.y > last->rect.y ||
                (create.front().rect.y >= last->rect.y && create.front().rect.x > last->rect.x))
        << "the create-device card is not last";
  }

  // A rectangle from the gap left of the first row's second card down into the second row
  // covers two cards of each row.
  const auto order = gridOrder();
  ASSERT_GE(order.size(), 10u);
  const auto first = card(order[0]), second = card(order[1]), third = card(order[2]);
  ASSERT_TRUE(first && second && third);
  std::vector<std::string> below;
  for (const auto& id : order) {
    const auto c = card(id);
    if (c && c->rect.y > first->rect.y && c->shown) below.push_back(id);
  }
  ASSERT_GE(below.size(), 2u) << "no second row in view";
  const auto lower = card(below[0]);
  ASSERT_TRUE(lower);
  const Point from{(first->rect.x + first->rect.w + second->rect.x) / 2, first->rect.y + first->rect.h / 4};
  const Point to{third->rect.x + third->rect.w / 2, lower->rect.y + lower->rect.h / 4};
  screen_.drag(from, to);
  const std::set<std::string> expected{order[1], order[2], below[1], below[2]};
  std::set<std::string> ticked;
  EXPECT_TRUE(waitFor([&] {
    ticked.clear();
    for (const auto& id : order) {
      const auto check = child(id, "chk_select");
      if (check && check->selected) ticked.insert(id);
    }
    return ticked == expected;
  }, 10s)) << "ticked " << ::testing::PrintToString(ticked) << ", dragged over " << ::testing::PrintToString(expected);
}

}  // namespace
}  // namespace journey
