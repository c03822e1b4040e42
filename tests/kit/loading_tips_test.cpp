/*
 * Checks the overlay that ShowLoadingTips adds to a window, by counting the root's direct children
 * of that name and by finding controls inside it. Each test creates a form on the stack, shows or
 * hides the overlay and destroys the window before the form leaves scope. One test switches to the
 * client's resources for an overlay with a spinner; the others stay on the fixture's test
 * resources.
 */
#include <cstdlib>
#include <string>

#include "kit_fixture.h"
#include "platform/kit/box.h"
#include "platform/kit/window_impl_base.h"

namespace {

class Plain : public ui::WindowImplBase {
 public:
  std::wstring GetSkinFolder() override { return L"test"; }
  std::wstring GetSkinFile() override { return L"plain.xml"; }
  std::wstring GetWindowClassName() const override { return L"Plain"; }
  // The tests keep this form on the stack, so its final message must not delete it.
  void OnFinalMessage(HWND) override {}
};

int CountTips(ui::Window* window) {
  int n = 0;
  for (ui::Control* c : window->GetRoot()->items()) n += c->GetName() == L"LoadingTips";
  return n;
}

class LoadingTipsTest : public KitTest {
 protected:
  // The client's own overlay skin, with its spinner.
  void UseClientResources() {
    // SetUp has already started the manager on the test resources, so that start is ended before
    // the one on the client's folder; TearDown's Shutdown then ends the second.
    ui::GlobalManager::Shutdown();
    const char* src = std::getenv("KAVO_SOURCE_DIR");
    ui::GlobalManager::Startup(ui::Utf8ToWide(std::string(src ? src : ".") + "/resources/"), factory_, false);
  }
};

TEST_F(LoadingTipsTest, ShowingTwiceLeavesOneOverlayWithItsSpinnerTurning) {
  UseClientResources();
  Plain form;
  form.Create(nullptr, L"Plain", WS_POPUP, 0);
  const int children = form.GetRoot()->GetCount();
  form.ShowLoadingTips(true);
  form.ShowLoadingTips(true);
  EXPECT_EQ(CountTips(&form), 1);
  EXPECT_EQ(form.GetRoot()->GetItemAt(form.GetRoot()->GetCount() - 1)->GetName(), L"LoadingTips") << "on top";
  ui::Control* spinner = form.FindControl(L"global_loading_spinner");
  ASSERT_NE(spinner, nullptr);
  EXPECT_TRUE(spinner->IsImageAnimating());

  form.ShowLoadingTips(false);
  EXPECT_EQ(CountTips(&form), 0);
  // The count was taken before the first show, so one hide has to undo both shows.
  EXPECT_EQ(form.GetRoot()->GetCount(), children);
  EXPECT_EQ(form.FindControl(L"global_loading_spinner"), nullptr);
  form.DestroyWindow();
}

TEST_F(LoadingTipsTest, HidingWithoutAnOverlayChangesNothing) {
  Plain form;
  form.Create(nullptr, L"Plain", WS_POPUP, 0);
  const int children = form.GetRoot()->GetCount();
  form.ShowLoadingTips(false);
  EXPECT_EQ(form.GetRoot()->GetCount(), children);
  form.DestroyWindow();
}

TEST_F(LoadingTipsTest, AnOverlayWithoutSpinnerShowsAndAnimatesNothing) {
  Plain form;
  form.Create(nullptr, L"Plain", WS_POPUP, 0);
  form.ShowLoadingTips(true);
  EXPECT_EQ(CountTips(&form), 1);
  EXPECT_NE(form.FindControl(L"loading_text"), nullptr);
  bool any = false;
  for (ui::Control* c : form.GetRoot()->items()) any = any || c->IsImageAnimating();
  EXPECT_FALSE(any);
  form.DestroyWindow();
}

}  // namespace
