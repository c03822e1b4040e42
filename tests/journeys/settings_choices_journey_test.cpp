// The settings dialog as a person reads it: after a click on a choice, the screen shows that
// choice picked and its neighbours not, for every group of options, every check box and the
// page navigation, judged by the pixels of the controls' marks.
#include <string>
#include <vector>

#include "journey.h"

namespace journey {
namespace {
// Named, because the journeys build as one unity source and share the anonymous namespace.
namespace settings_choices {

using namespace std::chrono_literals;

constexpr const char* kSettings = "SettingsForm";

struct Page {
  const char* nav;
  std::vector<std::vector<const char*>> groups;
  std::vector<const char*> checkBoxes;
};

const std::vector<Page> kPages = {
    {"settings_nav_interface",
     {{"settings_list_normal", "settings_list_simple"},
      {"settings_size_remember", "settings_size_fixed"},
      {"settings_direction_follow", "settings_direction_landscape", "settings_direction_portrait"},
      {"settings_position_center", "settings_position_cascade", "settings_position_remember"},
      {"settings_guide_bottom", "settings_guide_side"},
      {"settings_input_cloud", "settings_input_local"}},
     {}},
    {"settings_nav_operation",
     {{"settings_close_exit", "settings_close_tray"}},
     {"settings_close_no_prompt", "settings_sync_auto_close"}},
};
const std::vector<const char*> kNavItems = {"settings_nav_common", "settings_nav_interface", "settings_nav_operation"};

class SettingsChoicesJourney : public Journey {
 protected:
  std::optional<ControlInfo> shown(const std::string& name) const {
    const auto found = controls(kSettings, name);
    if (found.empty() || !found.front().shown) return std::nullopt;
    return found.front();
  }
  // The mark of an option or check box: the 16 px picture at its left, in the middle of its
  // 32 px height. Picked, it is filled with the primary blue; not picked, it is white and grey.
  double markColour(const std::string& name) const {
    const auto control = shown(name);
    if (!control) return -1;
    return strongColourShare({control->rect.x, control->rect.y + (control->rect.h - 16) / 2, 16, 16});
  }
  bool markPicked(const std::string& name) const { return markColour(name) > 0.15; }
  bool markClear(const std::string& name) const {
    const double share = markColour(name);
    return share >= 0 && share < 0.03;
  }
  // The navigation item writes its text in the primary blue while its page shows.
  double navColour(const std::string& name) const {
    const auto control = shown(name);
    return control ? strongColourShare(control->rect) : -1;
  }
  bool navPicked(const std::string& picked) const {
    for (const char* item : kNavItems) {
      const double share = navColour(item);
      if (item == picked ? share < 0.01 : (share < 0 || share > 0.002)) return false;
    }
    return true;
  }
};

TEST_F(SettingsChoicesJourney, EveryChoiceShowsPickedOnTheScreenOnceClicked) {
  openMainWindow();
  ASSERT_FALSE(HasFatalFailure());
  clickControl("MainForm", "btn_setting");
  ASSERT_TRUE(waitWindow(kSettings, 15s)) << "the settings button opened no settings dialog";

  for (const Page& page : kPages) {
    SCOPED_TRACE(page.nav);
    clickControl(kSettings, page.nav);
    EXPECT_TRUE(waitFor([&] { return navPicked(page.nav); }, 10s))
        << "the navigation does not show its item picked; screen: " << saveScreen(page.nav);
    for (const auto& group : page.groups) {
      for (const char* choice : group) {
        SCOPED_TRACE(choice);
        clickControl(kSettings, choice);
        EXPECT_TRUE(waitFor([&] {
          if (!markPicked(choice)) return false;
          for (const char* other : group) {
            if (other != choice && !markClear(other)) return false;
          }
          return true;
        }, 10s)) << "the screen does not show " << choice << " picked alone in its group (" << markColour(choice)
                 << "); screen: " << saveScreen(choice);
      }
    }
    for (const char* box : page.checkBoxes) {
      SCOPED_TRACE(box);
      const bool wasPicked = markPicked(box);
      for (const bool picked : {!wasPicked, wasPicked}) {
        clickControl(kSettings, box);
        EXPECT_TRUE(waitFor([&] { return picked ? markPicked(box) : markClear(box); }, 10s))
            << "the screen does not show " << box << (picked ? " ticked" : " clear") << " (" << markColour(box)
            << "); screen: " << saveScreen(box);
      }
    }
  }
}

}  // namespace settings_choices
}  // namespace
}  // namespace journey
