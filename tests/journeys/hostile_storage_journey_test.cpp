// A login on a machine whose data folder is full: the client is started in a user and mount
// namespace of its own with its data folder a 1 MB tmpfs filled to the last byte, so that every
// file it writes there fails as on a full disk, without privileges. The person logs in with the
// account remembered: the client lives, the main window opens, and a box over it says that the
// account could not be remembered and why; a setting changed in the main window then says in a
// toast that it could not be saved and why.
#include <cstdlib>

#include "journey.h"

namespace journey {
namespace {

using namespace std::chrono_literals;

// Mounts a 1 MB tmpfs on the data folder, fills it until it takes no byte more, then runs the
// client ($0) in the shell's place.
constexpr const char* kFullFolderScript =
    "mount -t tmpfs -o size=1m,mode=0700 kavo-full \"$XDG_DATA_HOME\" || exit 97; "
    "cat /dev/zero > \"$XDG_DATA_HOME/filler\" 2>/dev/null; "
    "exec \"$0\"";

class Hostile : public Journey {
 protected:
  void SetUp() override {
    if (std::system("unshare -rm sh -c 'd=$(mktemp -d) && mount -t tmpfs -o size=1m none \"$d\"' >/dev/null 2>&1") !=
        0) {
      GTEST_SKIP() << "a full data folder needs unprivileged user and mount namespaces (unshare -rm), which this "
                      "machine refuses";
    }
    Journey::SetUp();
  }
  std::vector<std::string> clientLauncher() const override {
    return {"unshare", "-rm", "sh", "-c", kFullFolderScript};
  }
};

TEST_F(Hostile, LoginWithTheDataFolderFullSaysTheAccountIsNotRememberedAndOpensTheMainWindow) {
  logIn();
  ASSERT_FALSE(HasFatalFailure());

  std::string said;
  ASSERT_TRUE(waitFor([&] {
    const auto content = controls("MsgBox", "content");
    said = content.empty() ? "" : content.front().text;
    return !said.empty();
  }, 30s)) << "no box told that the account could not be remembered";
  EXPECT_NE(said.find("无法记住账号"), std::string::npos) << said;
  EXPECT_NE(said.find("磁盘空间不足"), std::string::npos) << said;
  EXPECT_TRUE(client_.running()) << "the client ended";
  EXPECT_TRUE(window("MainForm")) << "the main window is not open";

  // The box goes with its button and the client carries on with its main window.
  clickControl("MsgBox", "btn_yes");
  EXPECT_TRUE(waitWindowGone("MsgBox", 10s));
  EXPECT_TRUE(client_.running()) << "the client ended after the box";
  EXPECT_TRUE(window("MainForm")) << "the main window went with the box";
  skipGuide();
  ASSERT_FALSE(HasFatalFailure());

  // A setting changed in the main window cannot be kept either: a toast over it says so and why.
  ASSERT_TRUE(waitWindowGone("Toast", 10s)) << "a toast of the login stays";
  clickControl("MainForm", "btn_direction");
  std::string toast;
  EXPECT_TRUE(waitFor([&] {
    const auto text = controls("Toast", "toast_text");
    toast = text.empty() ? "" : text.front().text;
    return !toast.empty();
  }, 10s)) << "nothing told that the card direction could not be saved";
  EXPECT_NE(toast.find("设置保存失败"), std::string::npos) << toast;
  EXPECT_NE(toast.find("磁盘空间不足"), std::string::npos) << toast;
  EXPECT_TRUE(client_.running()) << "the client ended after the setting";
}

}  // namespace
}  // namespace journey
