// The group-sync supplier popup: its layout for the types present, and a click's choice.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <memory>
#include <vector>

#include "core/event_bus.h"
#include "platform/kit/box.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/headless/driver.h"
#include "platform/kit/label.h"
#include "session/sync_filter_form.h"

namespace {

// A popup that records its close code and stays allocated so the test can read it.
class RecordedSyncFilterForm : public SyncFilterForm {
 public:
  using SyncFilterForm::SyncFilterForm;
  // The fixture's form_ owns the popup, so this only notes that the final message came and leaves
  // the freeing to form_.reset().
  void OnFinalMessage(HWND) override { finished = true; }
  bool finished = false;
};

class SyncFilterFormTest : public ::testing::Test {
 protected:
  // The UI thread and the headless backend have to be in place before the toolkit starts and loads
  // its resources.
  void SetUp() override {
    ui_ = std::make_unique<ui::headless::UiThread>();
    ui::headless::UseHeadlessBackend();
    ui::GlobalManager::Startup(ui::Utf8ToWide(std::string(KAVO_SOURCE_DIR) + "/resources/"), nullptr, false);
    subscription_ = EventBus<std::string>::instance().subscribe(
        "EVENT_SELECT_SYNC_SUPPLIER", [this](const std::string& type) { chosen_.push_back(type); });
  }
  // Undoes the setup in reverse. The handler captures this fixture, so it is unsubscribed first;
  // then the queue is drained while form_ still exists, because destroying a window can leave
  // messages for it. IsWindow() skips popups that a test has already closed.
  void TearDown() override {
    EventBus<std::string>::instance().unsubscribe("EVENT_SELECT_SYNC_SUPPLIER", subscription_);
    if (form_ && form_->IsWindow()) form_->DestroyWindow();
    ui_->RunUntilIdle();
    form_.reset();
    ui::GlobalManager::Shutdown();
    ui_.reset();
  }
  // Replaces form_, so a reference from an earlier open() dangles after the next one.
  RecordedSyncFilterForm& open(std::map<std::string, int> counts) {
    form_ = std::make_unique<RecordedSyncFilterForm>(std::move(counts));
    form_->Create(nullptr, L"SyncFilterForm", 0x80000000, 0);
    form_->ShowWindow();
    // Buttons of absent types fade out before the layout settles.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
    // Runs the full 600 ms with no early exit, pumping about every 10 ms so the fades can advance;
    // the four layout cases together take at least 2.4 s.
    while (std::chrono::steady_clock::now() < until) {
      ui_->RunUntilIdle();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return *form_;
  }
  // Null when the name is missing or is not a Box. Callers use the result unchecked, so they must
  // pass names that exist in the layout.
  ui::Box* button(const wchar_t* name) { return dynamic_cast<ui::Box*>(form_->FindControl(name)); }
  std::wstring countText(const wchar_t* name) {
    auto* label = dynamic_cast<ui::Label*>(button(name)->FindSubControl(L"label_num"));
    return label ? label->GetText() : L"";
  }

  std::unique_ptr<ui::headless::UiThread> ui_;
  std::unique_ptr<RecordedSyncFilterForm> form_;
  int subscription_ = 0;
  std::vector<std::string> chosen_;
};

TEST_F(SyncFilterFormTest, WidthAndButtonsFollowTheTypesPresent) {
  struct Case {
    std::map<std::string, int> counts;
    int width;
    std::vector<bool> shown;  // btn_10B, btn_10H, btn_10D, btn_qir
  };
  // Types 1, 2, 4 and 7 map to the buttons in the order listed above. One or two buttons both need
  // 440, three need 534 and four need 700. In the last case type 1 with a count of 0 is treated as
  // absent and type 5 has no button, which leaves btn_10H alone.
  const Case cases[] = {
      {{{"1", 3}, {"2", 2}}, 440, {true, true, false, false}},
      {{{"1", 1}, {"2", 1}, {"4", 1}, {"7", 1}}, 700, {true, true, true, true}},
      {{{"2", 5}, {"4", 1}, {"7", 2}}, 534, {false, true, true, true}},
      {{{"1", 0}, {"2", 4}, {"5", 9}}, 440, {false, true, false, false}},
  };
  const wchar_t* names[] = {L"btn_10B", L"btn_10H", L"btn_10D", L"btn_qir"};
  for (const auto& c : cases) {
    EXPECT_EQ(SyncFilterForm::widthFor(c.counts), c.width);
    open(c.counts);
    // The window really takes the width that the static calculation gave before it was opened.
    EXPECT_EQ(form_->GetPos().GetWidth(), c.width);
    EXPECT_EQ(form_->GetPos().GetHeight(), 248);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(button(names[i])->IsVisible(), c.shown[i]) << c.width << " " << i;
    // The final message must be handled before the next open() frees this form.
    form_->DestroyWindow();
    ui_->RunUntilIdle();
  }
}

// The button of an absent type is hidden but still in the layout, so its label can be read and
// says 0.
TEST_F(SyncFilterFormTest, LabelsCountTheDevicesOfEachType) {
  open({{"1", 3}, {"2", 2}});
  EXPECT_EQ(countText(L"btn_10B"), L"3 台设备");
  EXPECT_EQ(countText(L"btn_10H"), L"2 台设备");
  EXPECT_EQ(countText(L"btn_qir"), L"0 台设备");
}

TEST_F(SyncFilterFormTest, ClickPostsTheTypeAndClosesWithOne) {
  auto& form = open({{"2", 2}, {"7", 1}});
  ASSERT_TRUE(ui::headless::Click(button(L"btn_qir")));
  // Lets the close run to its final message; the form remains readable afterwards because form_
  // still holds it.
  ui_->RunUntilIdle();
  EXPECT_EQ(chosen_, std::vector<std::string>{"7"});
  EXPECT_TRUE(form.finished);
  EXPECT_EQ(form.GetCloseCode(), 1);
}

TEST_F(SyncFilterFormTest, ClosingWithoutAChoicePostsNothing) {
  auto& form = open({{"1", 2}, {"4", 1}});
  // Closes the popup directly, with no button involved, so the handler must have recorded nothing.
  form.Close(0);
  ui_->RunUntilIdle();
  EXPECT_TRUE(form.finished);
  EXPECT_TRUE(chosen_.empty());
}

}  // namespace
