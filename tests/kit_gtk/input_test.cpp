#include <cairo.h>
#include <gdk/gdk.h>

#include <algorithm>
#include <cstdlib>

#include "gtk_fixture.h"
#include "platform/kit/components/msg_box.h"
#include "platform/kit/headless/driver.h"
#include "platform/win/key_state.h"
#include "platform/win/virtual_keys.h"

namespace kit_gtk_test {
namespace {

using InputTest = GtkKitTest;

TEST_F(InputTest, RealClickReachesTheButton) {
  TestForm* form = OpenForm({60, 60, 380, 260});
  const ui::UiPoint pt = CentreOf(form, form->FindControl(L"btn_ok"));
  ClickAt(pt.x, pt.y);
  ASSERT_TRUE(RunUntil([&] { return form->clicks == 1; }));
  EXPECT_TRUE(form->Received(WM_LBUTTONDOWN));
  EXPECT_TRUE(form->Received(WM_LBUTTONUP));
  EXPECT_TRUE(form->Received(WM_NCHITTEST));
  EXPECT_GE(win::GetKeyState(win::VK_LBUTTON), 0) << "released after the click";
}

// X gives a window the pointer as soon as it is on the screen, and GTK lays out its widgets only
// in the frame after that: a press in between (a box clicked as it shows, while the UI thread is
// still busy ahead of the frame) reaches the control under it all the same.
TEST_F(InputTest, PressBeforeTheFirstFrameReachesTheControlUnderIt) {
  auto* form = new TestForm();
  const ui::UiRect rect{60, 60, 460, 300};
  ASSERT_NE(form->Create(nullptr, L"TestForm", WS_POPUP, 0, rect), nullptr);
  forms_.push_back(form);
  alive_[form] = form->GetWeakFlag();
  form->SetPos(rect, false, 0);
  form->ShowWindow();
  // On the screen, and the UI loop not run since: no frame has laid the window out.
  gdk_display_sync(gdk_display_get_default());
  ASSERT_TRUE(gdk_window_is_viewable(form->gtk()->gdk_window()));
  ui::RichEdit* edit = form->edit();
  ASSERT_NE(edit, nullptr);
  // The kit lays its controls out at the first input as well; this reads where that puts the edit.
  form->ArrangeAll();
  const ui::UiRect e = edit->GetPos();
  // Far from the window's top left corner, which GTK covers with the area before any layout.
  ClickAt(rect.left + e.right - 20, rect.top + (e.top + e.bottom) / 2);
  EXPECT_TRUE(RunUntil([&] { return edit->IsFocused(); })) << "the press before the first frame was lost";
  EXPECT_TRUE(form->Received(WM_LBUTTONDOWN));
  EXPECT_TRUE(RunUntil([&] { return form->Received(WM_LBUTTONUP); }));
}

TEST_F(InputTest, TypedAsciiAndInputMethodChineseReachTheRichEdit) {
  TestForm* form = OpenForm({60, 60, 380, 260});
  ui::RichEdit* edit = form->edit();
  ASSERT_NE(edit, nullptr);
  const ui::UiPoint pt = CentreOf(form, edit);
  ClickAt(pt.x, pt.y);
  ASSERT_TRUE(RunUntil([&] { return edit->IsFocused(); }));

  Xdo({"type", "--delay", "15", "ab1"});
  ASSERT_TRUE(RunUntil([&] { return edit->GetText() == L"ab1"; })) << edit->GetText().size() << " " << ui::WideToUtf8(edit->GetText());
  // The key message of 'a' carries its virtual key and scan code as Windows packs them.
  auto key_a = std::find_if(form->messages.begin(), form->messages.end(),
                            [](const Message& m) { return m.msg == WM_KEYDOWN && m.wparam == 'A'; });
  ASSERT_NE(key_a, form->messages.end());
  EXPECT_EQ((key_a->lparam >> 16) & 0xFF, 0x1E);
  EXPECT_EQ(key_a->lparam & 0xFFFF, 1);
  EXPECT_TRUE(form->Received(WM_KEYUP));

  // Xvfb has no Chinese input method: the text arrives as an input method commits it.
  g_signal_emit_by_name(form->gtk()->im_context(), "commit", "中文输入😀");
  ASSERT_TRUE(RunUntil([&] { return edit->GetText() == L"ab1中文输入😀"; })) << ui::WideToUtf8(edit->GetText());
  int chars = 0;
  for (const Message& m : form->messages) chars += m.msg == WM_CHAR;
  EXPECT_EQ(chars, 3 + 4 + 2) << "one WM_CHAR per UTF-16 unit";
}

TEST_F(InputTest, CtrlASelectsTheWholeEditSoTypingReplacesIt) {
  TestForm* form = OpenForm({60, 60, 380, 260});
  ui::RichEdit* edit = form->edit();
  ASSERT_NE(edit, nullptr);
  const ui::UiPoint pt = CentreOf(form, edit);
  ClickAt(pt.x, pt.y);
  ASSERT_TRUE(RunUntil([&] { return edit->IsFocused(); }));
  Xdo({"type", "--delay", "15", "12"});
  ASSERT_TRUE(RunUntil([&] { return edit->GetText() == L"12"; }));
  Xdo({"key", "ctrl+a"});
  Xdo({"type", "--delay", "15", "2"});
  ASSERT_TRUE(RunUntil([&] { return edit->GetText() != L"12"; }));
  EXPECT_EQ(edit->GetText(), L"2");
}

TEST_F(InputTest, ScreenMatchesTheHeadlessRender) {
  TestForm* form = OpenForm({80, 80, 400, 280});
  const ui::UiRect pos = form->GetPos();
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(form->gtk()->gtk_window()));
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gw, 0, 0, pos.GetWidth(), pos.GetHeight());
  ASSERT_NE(shot, nullptr);

  ui::headless::UseHeadlessBackend();
  auto* twin = new TestForm();
  twin->Create(nullptr, L"TestForm", WS_POPUP, 0, pos);
  twin->SetPos(pos, false, 0);
  twin->ShowWindow(true, false);
  cairo_surface_t* render = ui::headless::Native(twin)->Render();
  twin->DestroyWindow();
  ui::UseGtkBackend();

  const int w = std::min(gdk_pixbuf_get_width(shot), cairo_image_surface_get_width(render));
  const int h = std::min(gdk_pixbuf_get_height(shot), cairo_image_surface_get_height(render));
  ASSERT_GT(w * h, 0);
  const guchar* a = gdk_pixbuf_get_pixels(shot);
  const int a_stride = gdk_pixbuf_get_rowstride(shot);
  const int a_bpp = gdk_pixbuf_get_n_channels(shot);
  const unsigned char* b = cairo_image_surface_get_data(render);
  const int b_stride = cairo_image_surface_get_stride(render);
  long long total = 0;
  int far_off = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const guchar* p = a + y * a_stride + x * a_bpp;
      uint32_t q = *reinterpret_cast<const uint32_t*>(b + y * b_stride + x * 4);
      int d = std::abs(p[0] - static_cast<int>((q >> 16) & 0xFF)) + std::abs(p[1] - static_cast<int>((q >> 8) & 0xFF)) +
              std::abs(p[2] - static_cast<int>(q & 0xFF));
      total += d;
      far_off += d > 60;
    }
  }
  const double mean = static_cast<double>(total) / (w * h * 3);
  EXPECT_LT(mean, 2.0);
  EXPECT_LT(far_off, w * h / 100) << "pixels that differ clearly";
  // The screen shows the window, not an empty frame: the button's blue is there.
  const ui::UiPoint centre = CentreOf(form, form->FindControl(L"btn_ok"));
  const guchar* btn = a + (centre.y - pos.top) * a_stride + (centre.x - pos.left - 30) * a_bpp;
  EXPECT_LT(btn[0], 100);
  EXPECT_GT(btn[2], 200);
  cairo_surface_destroy(render);
  g_object_unref(shot);
}

TEST_F(InputTest, BorderDragSizesWithTheEdgeAndCaptionDragMoves) {
  TestForm* form = OpenForm({100, 100, 420, 300});
  Xdo({"mousemove", "417", "297"});
  Xdo({"mousedown", "1"});
  Xdo({"mousemove", "440", "320"});
  Xdo({"mousemove", "457", "327"});
  Xdo({"mouseup", "1"});
  ASSERT_TRUE(RunUntil([&] { return form->Received(WM_EXITSIZEMOVE); }));
  EXPECT_TRUE(form->Received(WM_ENTERSIZEMOVE));
  auto sizing = std::find_if(form->messages.begin(), form->messages.end(),
                             [](const Message& m) { return m.msg == WM_SIZING; });
  ASSERT_NE(sizing, form->messages.end());
  EXPECT_EQ(sizing->wparam, WMSZ_BOTTOMRIGHT);
  EXPECT_EQ(form->GetPos(), ui::UiRect(100, 100, 460, 330));
  EXPECT_TRUE(RunUntil([&] { return form->GetClientRect().GetWidth() == 360; }));

  form->messages.clear();
  Xdo({"mousemove", "200", "115"});
  Xdo({"mousedown", "1"});
  Xdo({"mousemove", "230", "135"});
  Xdo({"mousemove", "250", "155"});
  Xdo({"mouseup", "1"});
  ASSERT_TRUE(RunUntil([&] { return form->Received(WM_EXITSIZEMOVE); }));
  EXPECT_FALSE(form->Received(WM_SIZING));
  EXPECT_EQ(form->GetPos(), ui::UiRect(150, 140, 510, 370));

  form->messages.clear();
  Xdo({"click", "--repeat", "2", "--delay", "40", "1"});
  ASSERT_TRUE(RunUntil([&] { return form->Received(WM_NCLBUTTONDBLCLK); }));
  EXPECT_FALSE(form->Received(WM_LBUTTONDBLCLK));
}

TEST_F(InputTest, WindowAdjustsTheRectangleWhileSizing) {
  // As the phone windows keep their aspect: the height follows the width.
  struct Square : ui::IUIMessageFilter {
    LRESULT MessageHandler(UINT msg, WPARAM, LPARAM lparam, bool&) override {
      if (msg == WM_SIZING) {
        RECT* r = reinterpret_cast<RECT*>(lparam);
        r->bottom = r->top + (r->right - r->left);
      }
      return 0;
    }
  } square;
  TestForm* form = OpenForm({100, 100, 420, 300});
  form->AddMessageFilter(&square);
  Xdo({"mousemove", "418", "200"});  // the right border
  Xdo({"mousedown", "1"});
  Xdo({"mousemove", "430", "200"});
  Xdo({"mousemove", "440", "210"});
  Xdo({"mouseup", "1"});
  ASSERT_TRUE(RunUntil([&] { return form->Received(WM_EXITSIZEMOVE); }));
  EXPECT_EQ(form->GetPos(), ui::UiRect(100, 100, 442, 442));
  form->RemoveMessageFilter(&square);
}

TEST_F(InputTest, ModalBoxDisablesItsOwnerUntilItCloses) {
  TestForm* owner = OpenForm({40, 40, 560, 440});
  auto open_box = [&](int* answers, nim_comp::MsgBoxRet* ret) {
    return nim_comp::BasicMsgBox::Show(
        owner->GetHWND(),
        [answers, ret](nim_comp::MsgBoxRet r, bool) {
          ++*answers;
          *ret = r;
        },
        L"确定要删除吗？", L"系统提示", L"确定", L"取消");
  };
  int answers = 0;
  nim_comp::MsgBoxRet ret = nim_comp::kMsgBtnExtra;
  nim_comp::BasicMsgBox* box = open_box(&answers, &ret);
  ASSERT_NE(box, nullptr);
  WaitMapped(box);
  EXPECT_FALSE(owner->IsWindowEnabled());
  // A real click on the owner's button does nothing while the box is open.
  const ui::UiPoint owner_button = CentreOf(owner, owner->FindControl(L"btn_ok"));
  ClickAt(owner_button.x, owner_button.y);
  DrainX();
  EXPECT_EQ(owner->clicks, 0);

  // Closed from outside: the owner comes back and the answer is "close".
  box->Close();
  ASSERT_TRUE(RunUntil([&] { return answers == 1; }));
  EXPECT_EQ(ret, nim_comp::kMsgBtnClose);
  EXPECT_TRUE(owner->IsWindowEnabled());

  // Answered with a real click on the yes button.
  box = open_box(&answers, &ret);
  WaitMapped(box);
  const ui::UiPoint yes = CentreOf(box, box->FindControl(L"btn_yes"));
  ClickAt(yes.x, yes.y);
  ASSERT_TRUE(RunUntil([&] { return answers == 2; }));
  EXPECT_EQ(ret, nim_comp::kMsgBtnYes);
  EXPECT_TRUE(owner->IsWindowEnabled());
  ClickAt(owner_button.x, owner_button.y);
  EXPECT_TRUE(RunUntil([&] { return owner->clicks == 1; }));

  // Left by a real click on its close control: the answer is "close" and the owner takes clicks.
  box = open_box(&answers, &ret);
  WaitMapped(box);
  const ui::UiPoint close = CentreOf(box, box->FindControl(L"closebtn"));
  ClickAt(close.x, close.y);
  ASSERT_TRUE(RunUntil([&] { return answers == 3; }));
  EXPECT_EQ(ret, nim_comp::kMsgBtnClose);
  ClickAt(owner_button.x, owner_button.y);
  EXPECT_TRUE(RunUntil([&] { return owner->clicks == 2; }));
}

TEST_F(InputTest, ClosingTheOwnerTakesItsModalBoxAlong) {
  auto owner_gone = std::make_shared<bool>(false);
  TestForm* owner = OpenForm({40, 40, 560, 440}, owner_gone);
  int answers = 0;
  nim_comp::MsgBoxRet ret = nim_comp::kMsgBtnYes;
  nim_comp::BasicMsgBox* box = nim_comp::BasicMsgBox::Show(
      owner->GetHWND(),
      [&](nim_comp::MsgBoxRet r, bool) {
        ++answers;
        ret = r;
      },
      L"内容", L"标题", L"确定", L"");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->FindControl(L"btn_no"), nullptr) << "an empty text leaves the button out";
  std::weak_ptr<void> box_alive = box->GetWeakFlag();
  owner->Close();
  ASSERT_TRUE(RunUntil([&] { return *owner_gone && box_alive.expired() && answers == 1; }));
  EXPECT_EQ(ret, nim_comp::kMsgBtnClose);
}

}  // namespace
}  // namespace kit_gtk_test
