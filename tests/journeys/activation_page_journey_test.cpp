// The activation-code page as a person opens it: "激活码" in the main window's top bar shows the
// service's page in the activation browser, the page finds the page bridge and signs in with the
// token the bridge hands it, and its pixels are on the screen.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "journey.h"

namespace journey {
namespace {
// Named, because the journeys build as one unity source and share the anonymous namespace.
namespace activation_page {

using namespace std::chrono_literals;

const std::string kPage = "/quenvar-web-pc/navigationPage";
const std::string kActivationTarget =
    "/quenvar-web-pc/navigationPage?parameterUrl=activation-code/index?tab=1&parameter=";
// The service's page paints its whole body in this blue.
constexpr std::uint32_t kPageBlue = 0x2f54eb;

class ActivationPageJourney : public Journey {
 protected:
  bool served(const std::string& target) const {
    for (const auto& request : service_.requestsTo(kPage)) {
      if (request.target == target) return true;
    }
    return false;
  }
  // Where the service's page reported the bridge it found (the page's own report request).
  bool pageFoundBridge() const {
    for (const auto& request : service_.requestsTo("/quenvar-web-pc/report")) {
      if (request.target.find("activation-code") != std::string::npos &&
          request.target.find("bridge=object") != std::string::npos && request.target.find("top=true") != std::string::npos) {
        return true;
      }
    }
    return false;
  }
  // The page asks for the user with the token the bridge answered, and an empty phone number,
  // which the client itself never sends.
  bool pageSignedIn() const {
    const auto asked = service_.requestsTo("/quenvar/api/user/getUserInfo");
    return std::any_of(asked.begin(), asked.end(), [](const LoggedRequest& r) {
      return r.target == "/quenvar/api/user/getUserInfo?mobilePhone=";
    });
  }
  double pageBlueShare(Rect area) const {
    const auto shown = screen_.pixels(area);
    if (shown.empty()) return 0;
    const auto near = [](std::uint32_t p) {
      const int dr = static_cast<int>((p >> 16) & 0xFF) - static_cast<int>((kPageBlue >> 16) & 0xFF);
      const int dg = static_cast<int>((p >> 8) & 0xFF) - static_cast<int>((kPageBlue >> 8) & 0xFF);
      const int db = static_cast<int>(p & 0xFF) - static_cast<int>(kPageBlue & 0xFF);
      return std::abs(dr) + std::abs(dg) + std::abs(db) < 24;
    };
    return static_cast<double>(std::count_if(shown.begin(), shown.end(), near)) / static_cast<double>(shown.size());
  }
};

TEST_F(ActivationPageJourney, TheActivationButtonShowsTheServicePageWithItsBridge) {
  openMainWindow();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_FALSE(served(kActivationTarget));

  clickControl("MainForm", "btn_goto_activation");
  EXPECT_TRUE(waitFor([&] { return served(kActivationTarget); }, 30s))
      << "the service never received the activation page request";
  EXPECT_TRUE(waitFor([&] { return pageFoundBridge(); }, 30s)) << "the page found no page bridge in the client";
  EXPECT_TRUE(waitFor([&] { return pageSignedIn(); }, 30s)) << "the bridge never answered the page's getToken";

  // The page is what shows where the activation browser stands, not a blank area.
  std::optional<ControlInfo> browser;
  EXPECT_TRUE(waitFor([&] {
    const auto found = controls("MainForm", "cef_control_activation");
    if (found.empty() || !found.front().shown || found.front().shownRect.empty()) return false;
    browser = found.front();
    return pageBlueShare(browser->shownRect) > 0.5;
  }, 30s)) << "the activation browser shows " << (browser ? pageBlueShare(browser->shownRect) : 0.0)
           << " of the page's colour; screen: " << saveScreen("activation");
}

}  // namespace activation_page
}  // namespace
}  // namespace journey
