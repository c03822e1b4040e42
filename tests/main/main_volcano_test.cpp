// The main window's Volcano credentials against the service: both requests at start, each
// type's set stored on its own, and a failure of either shown once with the server's message.

#include "core/global_data.h"
#include "core/text_encoding.h"
#include "login/notice_box.h"
#include "main_fixture.h"
#include "service/switches.h"
#include "session/volcano_preview.h"

namespace main_test {
namespace {

using namespace std::chrono_literals;

using VolcanoPreviewMainWindow = MainWindowTest;

// Checks how the main window's credential requests end: both sets stored, a server error, a cut
// connection and a slow reply. Both types use the one path /volcano/getStsToken, so the request
// count covers them together and a switch on that path meets whichever type is asked for next. The
// tests change the service's replies only after openMain(), then ask for a single type directly.
TEST_F(VolcanoPreviewMainWindow, BothCredentialSetsArriveAtStart) {
  openMain();
  ASSERT_TRUE(runUntil([&] {
    return VolcanoPreview::isCredentialReady(false) && VolcanoPreview::isCredentialReady(true);
  }));
  EXPECT_EQ(count(api("/volcano/getStsToken")), 2);
  const auto& common = *GlobalData::instance().commonConfig();
  EXPECT_EQ(common.volcanoCredentials2.productId, "local-product-2");
  EXPECT_EQ(common.volcanoCredentials4.productId, "local-product-4");
  EXPECT_NE(common.volcanoCredentials2.token, common.volcanoCredentials4.token);
}

TEST_F(VolcanoPreviewMainWindow, EitherTypesFailureShowsTheServersMessageOnce) {
  openMain();
  for (bool second : {false, true}) {
    SCOPED_TRACE(second);
    while (!login_ui::openNotices().empty()) login_ui::openNotices().front().window->DestroyWindow();
    // Lets the closing of old boxes finish, so a notice from the earlier round cannot satisfy the
    // wait below.
    ui_->RunUntilIdle();
    answer(api("/volcano/getStsToken"), R"({"code":500,"msg":"凭证服务繁忙","data":null})");
    if (second) {
      main_->reqVolcanoStsTokenType4();
    } else {
      main_->reqVolcanoStsToken();
    }
    ASSERT_TRUE(runUntil([&] { return hasNotice(L"凭证服务繁忙"); }));
    // The wait above ends at the first notice; draining gives a second one time to appear before
    // the count.
    ASSERT_TRUE(drain());
    int shown = 0;
    for (const auto& notice : login_ui::openNotices()) shown += notice.text == L"凭证服务繁忙";
    EXPECT_EQ(shown, 1);
    clearSwitch(api("/volcano/getStsToken"));
  }
}

TEST_F(VolcanoPreviewMainWindow, ACutReplyLeavesTheSetEmptyAndASlowOneStillArrives) {
  openMain();
  ASSERT_TRUE(runUntil([&] { return VolcanoPreview::isCredentialReady(false); }));
  auto& common = *GlobalData::instance().commonConfig();
  // The start has already filled this set. Without emptying it, the readiness check after the cut
  // reply would see the old credentials.
  common.volcanoCredentials2 = {};
  service::Switch cut;
  cut.cutConnection = true;
  cut.cutAfterBytes = 10;
  service_->context().switches().set(api("/volcano/getStsToken"), cut);
  const int before = count(api("/volcano/getStsToken"));
  main_->reqVolcanoStsToken();
  // The count shows only that the request reached the service, not that the window has dealt with
  // the failure, hence the drain after it.
  ASSERT_TRUE(runUntil([&] { return count(api("/volcano/getStsToken")) == before + 1; }));
  ASSERT_TRUE(drain());
  EXPECT_FALSE(VolcanoPreview::isCredentialReady(false));
  // A cut connection is the network's failure, told as such; the credential step adds no box.
  for (const auto& notice : login_ui::openNotices()) {
    if (notice.text != L"网络好像出问题了，请重试") ADD_FAILURE() << "open notice: " << utils::wideToUtf8(notice.text);
  }

  service::Switch slow;
  slow.delay = 400ms;
  service_->context().switches().set(api("/volcano/getStsToken"), slow);
  main_->reqVolcanoStsToken();
  EXPECT_TRUE(runUntil([&] { return VolcanoPreview::isCredentialReady(false); }));
  clearSwitch(api("/volcano/getStsToken"));
}

}  // namespace
}  // namespace main_test
