// A new user's first minute: the login window, the demo account typed in, the main window with
// the account's devices counted, and the first-run guide put away.
#include <json/json.h>

#include "journey.h"

namespace journey {
namespace {

using namespace std::chrono_literals;

TEST_F(Journey, LogInByTypingShowsTheDevicesAndSkipsTheGuide) {
  logIn();

  const auto logins = service_.requestsTo("/quenvar/api/user/login");
  ASSERT_EQ(logins.size(), 1u);
  Json::Value body;
  Json::Reader().parse(logins.front().body, body);
  EXPECT_EQ(body["mobilePhone"].asString(), kDemoPhone);

  // The count shows once the first list has arrived.
  std::string count;
  EXPECT_TRUE(waitFor([&] {
    const auto label = controls("MainForm", "label_all_num");
    count = label.empty() ? "" : label.front().text;
    return count.find_first_of("123456789") != std::string::npos;
  }, 30s)) << "device count: \"" << count << "\"";
  EXPECT_FALSE(service_.requestsTo("/quenvar/api/userEquipment/list").empty()) << "the device list was never asked for";

  skipGuide();
}

}  // namespace
}  // namespace journey
