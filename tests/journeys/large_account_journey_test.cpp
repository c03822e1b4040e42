// The generated large account as a person meets it: thousands of devices, and the cards in view
// of the running ones show their phones' pictures, Baidu and Volcano alike.
#include <set>

#include "journey.h"

namespace journey {
namespace {

using namespace std::chrono_literals;

using LargeAccountJourney = Journey;

TEST_F(LargeAccountJourney, CardsInViewShowTheirPhonesPictures) {
  Json::Value large;
  large["count"] = 5000;
  ASSERT_FALSE(service_.send("PUT", "/_test/main/large", large).isNull());
  openMainWindow();
  if (HasFatalFailure()) return;

  // A card's display box is dark until its first picture; the phones' pictures are strongly
  // coloured.
  std::set<std::string> showing;
  std::set<std::string> classes;
  const bool shown = waitFor([&] {
    for (const auto& box : controls("MainForm", "display_box", "tilebox_main")) {
      if (!box.shown || 2 * box.shownRect.h < box.rect.h) continue;
      if (strongColourShare(box.shownRect) > 0.08) {
        showing.insert(box.dataId);
        classes.insert(box.cls);
      }
    }
    return showing.size() >= 4 && classes.size() == 2;
  }, 60s);
  EXPECT_TRUE(shown) << showing.size() << " cards in view show a picture, of " << classes.size() << " vendor classes";
}

}  // namespace
}  // namespace journey
