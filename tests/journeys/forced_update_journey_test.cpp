// A forced update as a person meets it: the update window over the main window after the login,
// the installer downloaded with its button, and the box that tells where it lies put away with
// Escape, which ends the client as its OK button does: a forced update leaves no client to use.
#include <json/json.h>

#include <string>

#include "journey.h"

namespace journey {
namespace {
// Named, because the journeys build as one unity source and share the anonymous namespace.
namespace forced_update {

using namespace std::chrono_literals;

constexpr const char* kNoticeStart = "新版本安装包已下载到：";

class ForcedUpdateJourney : public Journey {
 protected:
  // The service answers the version check with a newer, forced version whose installer is a
  // file of its own.
  void offerForcedUpdate() {
    const std::string origin = service_.clientOrigin().substr(0, service_.clientOrigin().find(','));
    Json::Value version;
    version["id"] = "1";
    version["versionCode"] = 999999999;
    version["versionName"] = "9.9.9";
    version["downloadUrl"] = origin + "/quenvar-web-pc/download/slow";
    version["updateContent"] = "必须更新";
    version["forceUpdate"] = true;
    version["isRenew"] = false;
    ASSERT_EQ(service_.send("PUT", "/_test/main/version", version)["code"].asInt(), 200);
  }

  // The box that says where the installer lies, once it shows.
  std::optional<ControlInfo> installerNotice() const {
    std::optional<ControlInfo> found;
    waitFor([&] {
      for (const auto& content : controls("系统提示", "content")) {
        if (content.shown && content.text.rfind(kNoticeStart, 0) == 0) {
          found = content;
          return true;
        }
      }
      return false;
    }, 60s);
    return found;
  }
};

TEST_F(ForcedUpdateJourney, EscapeOnTheInstallerNoticeEndsTheClient) {
  offerForcedUpdate();
  ASSERT_FALSE(HasFatalFailure());
  logIn();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(waitWindow("UpgradeForm", 30s)) << "no update window for a forced update";
  EXPECT_TRUE(controls("UpgradeForm", "btn_cancel").empty() || !controls("UpgradeForm", "btn_cancel").front().shown)
      << "a forced update offers a cancel button";

  clickControl("UpgradeForm", "btn_download");
  const auto notice = installerNotice();
  ASSERT_TRUE(notice) << "no box tells where the installer lies";
  ASSERT_TRUE(client_.running());

  // The key goes to the box under the pointer, as a person looking at it would have it.
  screen_.moveTo(notice->shownRect.centre());
  screen_.keys("Escape");
  EXPECT_TRUE(waitFor([&] { return !client_.running(); }, 30s))
      << "Escape on the box of a forced update left the client running; screen: " << saveScreen("escape");
}

}  // namespace forced_update
}  // namespace
}  // namespace journey
