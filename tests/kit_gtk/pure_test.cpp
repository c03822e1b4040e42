// Key packing and sizing geometry, which need no display.
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include "platform/kit/gtk/drop_uris.h"
#include "platform/kit/gtk/key_message.h"
#include "platform/kit/gtk/move_size.h"

namespace {

using ui::gtk::MakeKeyMessage;

// The lparam follows the Win32 layout: repeat count 1 in the low word, scan code from bit 16,
// extended flag in bit 24, Alt in bit 29, previous state in bit 30, release in bit 31. For the
// plain keys the scan code is the X keycode less 8, so 38 gives 30, which is 0x1E. F10 is a system
// key even without Alt, hence its clear bit 29.
TEST(KeyMessage, PacksAsWindows) {
  struct Case {
    unsigned keyval, keycode;
    bool press, alt, was_down;
    UINT msg;
    WPARAM vk;
    LPARAM lparam;
  } cases[] = {
      {GDK_KEY_a, 38, true, false, false, WM_KEYDOWN, 'A', 0x001E0001},
      {GDK_KEY_A, 38, true, false, true, WM_KEYDOWN, 'A', 0x401E0001},
      {GDK_KEY_a, 38, false, false, true, WM_KEYUP, 'A', static_cast<LPARAM>(0xC01E0001u)},
      {GDK_KEY_Control_R, 105, true, false, false, WM_KEYDOWN, 0x11, 0x011D0001},
      {GDK_KEY_Shift_R, 62, true, false, false, WM_KEYDOWN, 0x10, 0x00360001},
      {GDK_KEY_F4, 70, true, true, false, WM_SYSKEYDOWN, 0x73, 0x203E0001},
      {GDK_KEY_F10, 76, true, false, false, WM_SYSKEYDOWN, 0x79, 0x00440001},
      {GDK_KEY_Left, 113, true, false, false, WM_KEYDOWN, 0x25, 0x014B0001},
      {GDK_KEY_Return, 36, true, false, false, WM_KEYDOWN, 0x0D, 0x001C0001},
  };
  for (const Case& c : cases) {
    auto m = MakeKeyMessage(c.keyval, c.keycode, c.press, c.alt, c.was_down);
    EXPECT_EQ(m.message, c.msg) << std::hex << c.keyval;
    EXPECT_EQ(m.vk, c.vk) << std::hex << c.keyval;
    EXPECT_EQ(static_cast<uint32_t>(m.lparam), static_cast<uint32_t>(c.lparam)) << std::hex << c.keyval;
  }
  // The message itself carries the generic Control code 0x11; side_vk keeps which of the two keys
  // it was.
  EXPECT_EQ(MakeKeyMessage(GDK_KEY_Control_R, 105, true, false, false).side_vk, 0xA3);
}

// With Ctrl a letter gives its place in the alphabet in either case, so V gives 22. Zero means the
// key yields no character.
TEST(KeyMessage, CharactersOfKeysTheInputMethodLeaves) {
  struct Case {
    unsigned keyval;
    bool ctrl;
    unsigned want;
  } cases[] = {
      {GDK_KEY_Return, false, 13}, {GDK_KEY_BackSpace, false, 8}, {GDK_KEY_Tab, false, 9},
      {GDK_KEY_Escape, false, 27}, {GDK_KEY_a, true, 1},          {GDK_KEY_V, true, 22},
      {GDK_KEY_a, false, 'a'},     {GDK_KEY_F1, false, 0},        {GDK_KEY_1, true, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ui::gtk::CharOfKey(c.keyval, c.ctrl), c.want) << std::hex << c.keyval;
}

// The start is 300 by 200. At a limit the dragged edge stops and the opposite one stays: the top
// left dragged by 250 would put the left edge at 350, so it holds at 400 - 200 = 200. A zero in
// the maximum leaves that axis unlimited.
TEST(MoveSize, DraggedEdgeMovesWithinMinimumAndMaximum) {
  const RECT start{100, 100, 400, 300};
  const ui::UiSize min{200, 150};
  const ui::UiSize none{};
  struct Case {
    WPARAM edge;
    int dx, dy;
    ui::UiSize max;
    RECT want;
  } cases[] = {
      {WMSZ_BOTTOMRIGHT, 40, 30, none, {100, 100, 440, 330}},
      {WMSZ_LEFT, -20, 99, none, {80, 100, 400, 300}},
      {WMSZ_TOPLEFT, 250, 250, none, {200, 150, 400, 300}},
      {WMSZ_TOP, 0, -150, {0, 320}, {100, -20, 400, 300}},
      {WMSZ_RIGHT, 500, 0, {500, 0}, {100, 100, 600, 300}},
  };
  for (const Case& c : cases) {
    RECT r = ui::gtk::ResizedRect(start, c.edge, c.dx, c.dy, min, c.max);
    EXPECT_EQ(r.left, c.want.left) << c.edge;
    EXPECT_EQ(r.top, c.want.top) << c.edge;
    EXPECT_EQ(r.right, c.want.right) << c.edge;
    EXPECT_EQ(r.bottom, c.want.bottom) << c.edge;
  }
  EXPECT_EQ(ui::gtk::SizingEdgeOfHitTest(HTBOTTOMRIGHT), WMSZ_BOTTOMRIGHT);
  EXPECT_EQ(ui::gtk::SizingEdgeOfHitTest(HTCAPTION), 0u);
}

// The list ends at a null pointer, and a null list counts as empty. Entries that are not local
// files are skipped, and the rest keep their order.
TEST(DropUris, LocalFilesOnly) {
  const char* uris[] = {"file:///tmp/a%20b.apk", "https://example.com/x.apk",
                        "file:///home/%E7%94%A8%E6%88%B7/%E6%96%87%E4%BB%B6.txt", "not a uri", nullptr};
  EXPECT_EQ(ui::gtk::LocalPathsOfUris(uris), (std::vector<std::string>{"/tmp/a b.apk", "/home/用户/文件.txt"}));
  EXPECT_TRUE(ui::gtk::LocalPathsOfUris(nullptr).empty());
}

}  // namespace
