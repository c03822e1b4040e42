// The activity popup opened from the server's popups: the picture and the details button hand
// the code on, the close button does not, and each popup reports one open and one close.
#include <cairo.h>

#include "core/event_bus.h"
#include "platform/kit/global_manager.h"
#include "shell/activity_form.h"
#include "shell_windows_fixture.h"

namespace main_test {
namespace {

// Opens the main window with one popup in the server's answer, clicks one control of the popup and
// checks what follows. The popup's pictures are drawn in memory and served locally, and the
// fixture listens on the event bus and collects each activity code that is handed on. Every case
// starts from a new main window and empty records, since codes and reported clicks are compared
// exactly.
std::string activityPng() {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 48, 60);
  std::string bytes;
  // Cairo hands over the PNG in pieces through a plain function pointer. The lambda therefore
  // cannot capture anything and reaches the string through the closure argument.
  cairo_surface_write_to_png_stream(
      surface,
      [](void* closure, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &bytes);
  cairo_surface_destroy(surface);
  return bytes;
}

class ActivityForm : public ShellWindowsTest {
 protected:
  void SetUp() override {
    ShellWindowsTest::SetUp();
    subscription_ = EventBus<std::string>::instance().subscribe(
        "EVENT_BIG_CUSTOMER", [this](const std::string& code) { posted_.push_back(code); });
  }
  void TearDown() override {
    // The bus outlives the test and the callback holds this fixture's pointer, so it must be
    // removed before the fixture goes.
    EventBus<std::string>::instance().unsubscribe("EVENT_BIG_CUSTOMER", subscription_);
    ShellWindowsTest::TearDown();
  }
  ::ActivityForm* openPopup(const std::string& code) {
    Json::Value popup(Json::objectValue);
    popup["name"] = "大客户优惠";
    popup["pcPopImgUrl"] = serve("activity.png", activityPng());
    popup["floatBtnImgUrl"] = serve("float.png", activityPng());
    popup["activityCode"] = code;
    Json::Value popups(Json::arrayValue);
    popups.append(popup);
    // The popup list must be in place before the main window opens, because the popup is opened
    // from it.
    setPopups(popups);
    openMainWatched();
    ::ActivityForm* form = nullptr;
    // ASSERT cannot be used in a function that returns a value, so a time-out gives null and the
    // caller checks for it.
    EXPECT_TRUE(runUntil([&] { return (form = window()) != nullptr; }));
    return form;
  }
  static ::ActivityForm* window() {
    return dynamic_cast<::ActivityForm*>(
        ui::Window::FindTopWindow(::ActivityForm::kClassName, ::ActivityForm::kClassName));
  }

  int subscription_ = 0;
  std::vector<std::string> posted_;
};

TEST_F(ActivityForm, EachControlHandsOnTheCodeOrNotAndReportsOneOpenAndClose) {
  // An empty posted list means no code may be handed on. A null click means that neither of the
  // two button ids may be reported.
  const struct {
    const wchar_t* control;
    const char* code;
    std::vector<std::string> posted;
    const char* click;
  } cases[] = {
      {L"btnbox_image", "BIG-7", {"BIG-7"}, nullptr},
      {L"btn_detail", "BIG-7", {"BIG-7"}, "PC_CLICK_BULK_OFFER_POPUP_VIEW_DETAIL"},
      {L"btn_close", "BIG-7", {}, "PC_CLICK_BULK_OFFER_POPUP_CLOSE"},
      {L"btn_detail", "", {""}, "PC_CLICK_BULK_OFFER_POPUP_VIEW_DETAIL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << ui::WideToUtf8(c.control) << " code=" << c.code);
    ::ActivityForm* form = openPopup(c.code);
    ASSERT_NE(form, nullptr);
    // The main window is disabled while the popup is open and has to be usable again once it has
    // closed.
    EXPECT_FALSE(main_->IsWindowEnabled());
    ASSERT_TRUE(ui::headless::Click(form->FindControl(c.control)));
    ASSERT_TRUE(runUntil([&] { return window() == nullptr; }));
    EXPECT_TRUE(main_->IsWindowEnabled());
    EXPECT_EQ(posted_, c.posted);
    EXPECT_EQ(clicksOf("ON_PC_WINDOW_OPEN"), 1);
    EXPECT_EQ(clicksOf("ON_PC_WINDOW_CLOSE"), 1);
    for (const char* id : {"PC_CLICK_BULK_OFFER_POPUP_VIEW_DETAIL", "PC_CLICK_BULK_OFFER_POPUP_CLOSE"}) {
      // Both ids are checked in every case, so a click reported under the wrong id fails as well.
      EXPECT_EQ(clicksOf(id), c.click && std::string(c.click) == id ? 1 : 0) << id;
    }
    main_->DestroyWindow();
    // Lets work still queued by the closed windows finish before the records are cleared, so that
    // it is not counted in the next case.
    ui_->RunUntilIdle();
    posted_.clear();
    clicks_.clear();
  }
}

}  // namespace
}  // namespace main_test
