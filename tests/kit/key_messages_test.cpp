// A window's key handling may look at the key message that comes next, with its time, without
// taking it: the AltGr filter tells the left Ctrl that comes with AltGr from a real one so.
#include <vector>

#include "kit_fixture.h"
#include "platform/kit/key_messages.h"
#include "platform/kit/window.h"

namespace {

// Records, for every key message it handles, its time and what a peek finds next.
class PeekingWindow : public ui::Window {
 public:
  struct Seen {
    UINT message;
    WPARAM vk;
    DWORD time;
    bool hasNext;
    ui::QueuedKeyMessage next;
  };
  std::vector<Seen> seen;

 protected:
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override {
    if (uMsg == WM_KEYDOWN || uMsg == WM_SYSKEYDOWN || uMsg == WM_KEYUP || uMsg == WM_SYSKEYUP) {
      Seen s{uMsg, wParam, ui::GetMessageTime(), false, {}};
      s.hasNext = ui::PeekKeyMessage(GetHWND(), &s.next);
      seen.push_back(s);
    }
    return Window::HandleMessage(uMsg, wParam, lParam, bHandled);
  }
  void OnFinalMessage(HWND) override { delete this; }
};

using KeyMessagesTest = KitTest;

TEST_F(KeyMessagesTest, APeekSeesTheNextQueuedKeyAndItsTimeWithoutTakingIt) {
  auto* window = new PeekingWindow();
  window->Create(nullptr, L"peek", WS_POPUP, 0, ui::UiRect(0, 0, 200, 200));
  const LPARAM extended = static_cast<LPARAM>(1u | (0x38u << 16) | (1u << 24));
  ui::headless::SendKeyMessages(window, {{WM_KEYDOWN, 17, 0x001D0001, 500},
                                         {WM_SYSKEYDOWN, 18, extended, 500},
                                         {WM_KEYUP, 17, static_cast<LPARAM>(0xC01D0001u), 620}});
  ASSERT_EQ(window->seen.size(), 3u);
  EXPECT_EQ(window->seen[0].time, 500u);
  ASSERT_TRUE(window->seen[0].hasNext);
  EXPECT_EQ(window->seen[0].next.message, WM_SYSKEYDOWN);
  EXPECT_EQ(window->seen[0].next.wParam, 18u);
  EXPECT_EQ(window->seen[0].next.lParam, extended);
  EXPECT_EQ(window->seen[0].next.time, 500u);
  // The peeked message still arrives, and the last one finds nothing after it.
  EXPECT_EQ(window->seen[1].vk, 18u);
  EXPECT_EQ(window->seen[1].next.message, static_cast<UINT>(WM_KEYUP));
  EXPECT_EQ(window->seen[2].time, 620u);
  EXPECT_FALSE(window->seen[2].hasNext);
  ui::QueuedKeyMessage none;
  EXPECT_FALSE(ui::PeekKeyMessage(nullptr, &none));
  window->DestroyWindow();
}

}  // namespace
