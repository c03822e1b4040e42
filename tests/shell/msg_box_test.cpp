/*
 * Opens message boxes over the fixture's owner window under the headless kit and checks what
 * answer the caller gets, when it arrives and when the owner takes input again. show() opens a box
 * with a callback from record(), which copies the result and the state of both windows at that
 * moment into answer_. Closing and answering happen in the message loop, so tests act on a box,
 * call ui_.RunUntilIdle() and only then read answer_. hwnd_ holds the latest box that show()
 * opened, because the box object itself may be gone by the time a test looks. Text, layout,
 * creation failure and stacking are checked with the same helpers.
 */
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/kit/components/box_text.h"
#include "platform/kit/components/msg_box.h"
#include "platform/kit/components/skinned_msg_box.h"
#include "platform/kit/components/toast.h"
#include "platform/kit/label.h"
#include "platform/kit/rich_edit.h"
#include "tests/shell/shell_fixture.h"

namespace {

// ret starts as kMsgBtnClose, which is also a real answer, so calls must be checked too before a
// close result means anything.
struct Answer {
  int calls = 0;
  nim_comp::MsgBoxRet ret = nim_comp::kMsgBtnClose;
  bool dont_remind = false;
  // What the caller sees when its callback runs.
  bool box_alive = true;
  // Like box_alive and owner_active, it starts at the opposite of what the tests expect, so a
  // callback that never ran fails those checks.
  bool owner_enabled = false;
  bool owner_active = false;
};

class MsgBoxTest : public ShellTest {
 protected:
  // Takes the address of the handle, not its value: the callback has to exist before the box does,
  // and show() fills the handle in afterwards. With several boxes open, box_alive therefore speaks
  // of the latest one.
  nim_comp::MsgboxCallback record(HWND* box) {
    return [this, box](nim_comp::MsgBoxRet ret, bool dont_remind) {
      ++answer_.calls;
      answer_.ret = ret;
      answer_.dont_remind = dont_remind;
      // Looks the handle up instead of touching the box pointer, which may dangle once the window
      // is destroyed.
      answer_.box_alive = ui::Window::FromHWND(*box) != nullptr;
      answer_.owner_enabled = owner_->IsWindowEnabled();
      answer_.owner_active = ownerActive();
    };
  }
  // The defaults give an ordinary two-button box, so each test names only what it changes. A
  // failed creation returns null and leaves hwnd_ null.
  nim_comp::MsgBox* show(const std::wstring& yes = L"确定", const std::wstring& no = L"取消", bool remind = false,
                         bool two_part = false, const std::wstring& content = L"内容") {
    // The flag after each text tells whether it is a text id to look up; here all four texts are
    // shown as they stand.
    auto* box = nim_comp::ShowMsgBox(owner(), record(&hwnd_), content, false, L"标题", false, yes, false, no, false,
                                     remind, two_part);
    // Stored after ShowMsgBox has returned. That is early enough, since the answer runs from the
    // message loop and not during creation.
    hwnd_ = box ? box->GetHWND() : nullptr;
    return box;
  }
  template <typename T>
  T* find(nim_comp::MsgBox* box, const std::wstring& name) {
    // A control of another type than T comes back as null.
    return dynamic_cast<T*>(box->FindControl(name));
  }

  HWND hwnd_ = nullptr;
  Answer answer_;
};

TEST_F(MsgBoxTest, EachButtonAnswersItsResultAfterTheBoxClosedAndTheOwnerIsBack) {
  const struct {
    const wchar_t* button;
    nim_comp::MsgBoxRet ret;
  } cases[] = {{L"btn_yes", nim_comp::kMsgBtnYes},
               {L"btn_no", nim_comp::kMsgBtnNo},
               {L"closebtn", nim_comp::kMsgBtnClose},
               {L"btn_extra", nim_comp::kMsgBtnExtra}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    // Without the reset, calls would reach 2 in the second round.
    answer_ = {};
    nim_comp::MsgBox* box = show();
    ASSERT_NE(box, nullptr);
    // The owner is disabled as soon as the box is shown, before the message loop has run.
    EXPECT_FALSE(owner_->IsWindowEnabled());
    auto* button = find<ui::Button>(box, c.button);
    ASSERT_NE(button, nullptr);
    // show() passes nothing for the extra button, so the test gives it a text and makes it visible
    // before clicking it.
    if (std::wstring(c.button) == L"btn_extra") {
      button->SetText(L"更多");
      button->SetVisible(true);
    }
    ASSERT_TRUE(ui::headless::Click(button));
    EXPECT_EQ(answer_.calls, 0) << "the answer never runs inside the click";
    // Runs the queued close and the answer. The checks below rely on the order inside it: box
    // gone, owner enabled and active, then the callback.
    ui_.RunUntilIdle();
    EXPECT_EQ(answer_.calls, 1);
    EXPECT_EQ(answer_.ret, c.ret);
    EXPECT_FALSE(answer_.box_alive);
    EXPECT_TRUE(answer_.owner_enabled);
    EXPECT_TRUE(answer_.owner_active);
  }
}

TEST_F(MsgBoxTest, TwoClicksBeforeTheCloseLandsAnswerOnce) {
  nim_comp::MsgBox* box = show();
  auto* yes = find<ui::Button>(box, L"btn_yes");
  auto* no = find<ui::Button>(box, L"btn_no");
  ASSERT_TRUE(ui::headless::Click(yes));
  // Reaches the box while its close is still queued. The click's own result is left unchecked;
  // what matters is that the first button's answer stands and no second one follows.
  ui::headless::Click(no);
  ui_.RunUntilIdle();
  EXPECT_EQ(answer_.calls, 1);
  EXPECT_EQ(answer_.ret, nim_comp::kMsgBtnYes);
}

// However the user closes the box, the caller gets an answer (a forced update waits for it);
// the owner is back before it runs.
TEST_F(MsgBoxTest, EscapeAndTheCloseBoxAnswerClose) {
  // Lambdas without captures convert to plain function pointers, so each way of closing fits in
  // the table and receives the box of its own round.
  const struct {
    const char* how;
    void (*close)(nim_comp::MsgBox*);
  } cases[] = {
      {"Escape", [](nim_comp::MsgBox* box) { ui::headless::PressKey(box, 0x1B); }},
      {"close box (WM_CLOSE)", [](nim_comp::MsgBox* box) { box->PostMessage(WM_CLOSE); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    answer_ = {};
    nim_comp::MsgBox* box = show();
    // Proves that the owner was really disabled, otherwise finding it enabled at the end would say
    // nothing about the close.
    ASSERT_FALSE(owner_->IsWindowEnabled());
    c.close(box);
    // A posted WM_CLOSE waits in the queue until here, so the box is still open when close()
    // returns.
    ui_.RunUntilIdle();
    EXPECT_EQ(ui::Window::FromHWND(hwnd_), nullptr);
    EXPECT_EQ(answer_.calls, 1);
    EXPECT_EQ(answer_.ret, nim_comp::kMsgBtnClose);
    EXPECT_FALSE(answer_.box_alive);
    EXPECT_TRUE(answer_.owner_enabled);
  }
}

// A box that code closes answers nothing; the owner gets its input back all the same.
TEST_F(MsgBoxTest, ClosedByCodeGivesTheOwnerBackWithoutAnAnswer) {
  const struct {
    const char* how;
    void (*close)(nim_comp::MsgBox*);
  } cases[] = {
      {"closeWithCode", [](nim_comp::MsgBox* box) { box->closeWithCode(1); }},
      {"destroyed", [](nim_comp::MsgBox* box) { box->DestroyWindow(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    answer_ = {};
    nim_comp::MsgBox* box = show();
    ASSERT_FALSE(owner_->IsWindowEnabled());
    c.close(box);
    ui_.RunUntilIdle();
    EXPECT_EQ(ui::Window::FromHWND(hwnd_), nullptr);
    // Asks the owner directly, because no callback runs here to fill answer_.
    EXPECT_TRUE(owner_->IsWindowEnabled());
    EXPECT_TRUE(ownerActive());
    EXPECT_EQ(answer_.calls, 0);
  }
}

TEST_F(MsgBoxTest, WithoutButtonTextsOnlyTheCloseButtonAnswers) {
  nim_comp::MsgBox* box = show(L"", L"");
  EXPECT_FALSE(find<ui::Button>(box, L"btn_yes")->IsVisible());
  EXPECT_FALSE(find<ui::Button>(box, L"btn_no")->IsVisible());
  // With both text buttons hidden, the corner button is the remaining way to answer by mouse, and
  // it reports kMsgBtnClose.
  ASSERT_TRUE(ui::headless::Click(find<ui::Button>(box, L"closebtn")));
  ui_.RunUntilIdle();
  EXPECT_EQ(answer_.calls, 1);
  EXPECT_EQ(answer_.ret, nim_comp::kMsgBtnClose);
}

TEST_F(MsgBoxTest, TheTickShowsOnlyOutsideTheTwoPartLayoutAndReportsItsState) {
  // Asks for the tick in the plain layout; the second half asks for it again in the two-part
  // layout, which overrides the request.
  nim_comp::MsgBox* box = show(L"确定", L"", true, false);
  auto* tick = find<ui::CheckBox>(box, L"chk_not_tips");
  ASSERT_TRUE(tick->IsVisible());
  // One click turns the tick on, and the button's answer then carries that state as dont_remind.
  ASSERT_TRUE(ui::headless::Click(tick));
  ui::headless::Click(find<ui::Button>(box, L"btn_yes"));
  ui_.RunUntilIdle();
  EXPECT_TRUE(answer_.dont_remind);

  // Clears the first box's answer, whose dont_remind is true and whose call would make the count
  // below 2.
  answer_ = {};
  box = show(L"确定", L"", true, true);
  tick = find<ui::CheckBox>(box, L"chk_not_tips");
  EXPECT_FALSE(tick->IsVisible());
  EXPECT_FALSE(find<ui::Box>(box, L"remind_box")->IsVisible());
  ui::headless::Click(find<ui::Button>(box, L"btn_yes"));
  ui_.RunUntilIdle();
  EXPECT_EQ(answer_.calls, 1);
  EXPECT_FALSE(answer_.dont_remind);
}

TEST_F(MsgBoxTest, TwoPartTextSplitsAtTheFirstBlankLine) {
  // The separator itself goes into neither part: "a\n\nb" gives "a" and "b". A single line break
  // does not separate, so "a\nb" stays whole in the main part.
  const struct {
    const wchar_t* text;
    const wchar_t* main;
    const wchar_t* sub;
  } cases[] = {
      {L"a\n\nb\r\n\r\nc", L"a\n\nb", L"c"},  // "\r\n\r\n" wins wherever it stands
      {L"a\n\nb", L"a", L"b"},
      {L"a\nb", L"a\nb", L""},
      {L"a\r\n\r\n", L"a", L""},
  };
  for (const auto& c : cases) {
    nim_comp::MsgBox* box = show(L"确定", L"", false, true, c.text);
    EXPECT_EQ(find<ui::RichEdit>(box, L"main_content")->GetText(), c.main);
    EXPECT_EQ(find<ui::RichEdit>(box, L"sub_content")->GetText(), c.sub);
    // The two-part layout hides the plain content control, so the text is not shown twice.
    EXPECT_FALSE(find<ui::RichEdit>(box, L"content")->IsVisible());
    // Closes the box before the next round, so that boxes do not pile up over the owner.
    box->DestroyWindow();
  }
}

// A server may send megabytes of text: every kind of box and the toast show only its start, so
// none lays the whole text out.
TEST_F(MsgBoxTest, AHugeTextIsShownCutAndAtOnce) {
  const std::wstring huge(10'000'000, L'错');
  // The expected text is kMaxBoxTextChars characters plus one ellipsis, so the ellipsis comes on
  // top of the limit. The limit counts wide characters, not UTF-8 bytes.
  const std::wstring shown = std::wstring(nim_comp::kMaxBoxTextChars, L'错') + L"…";
  nim_comp::MsgBox* box = show(L"确定", L"", false, false, huge);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(find<ui::RichEdit>(box, L"content")->GetText(), shown);
  box->DestroyWindow();
  // The huge text holds no separator, so all of it falls to the main part, and the cut has to work
  // there as well.
  nim_comp::MsgBox* twoPart = show(L"确定", L"", false, true, huge);
  ASSERT_NE(twoPart, nullptr);
  EXPECT_EQ(find<ui::RichEdit>(twoPart, L"main_content")->GetText(), shown);
  twoPart->DestroyWindow();
  // This kind of box shows its content in a Label instead of a RichEdit, hence the other cast.
  auto* basic = nim_comp::BasicMsgBox::Show(owner(), nullptr, huge, L"标题", L"确定", L"");
  ASSERT_NE(basic, nullptr);
  EXPECT_EQ(dynamic_cast<ui::Label*>(basic->FindControl(L"content"))->GetText(), shown);
  basic->DestroyWindow();
  // The fixture's clock stands still unless a test advances it, so the toast cannot time out
  // before its text is read.
  nim_comp::Toast* toast = nim_comp::Toast::ShowToast(huge, 60000, owner());
  ASSERT_NE(toast, nullptr);
  EXPECT_EQ(dynamic_cast<ui::Label*>(toast->FindControl(L"toast_text"))->GetText(), shown);
  toast->DestroyWindow();
}

TEST_F(MsgBoxTest, TheWindowFitsItsTextAtEachScale) {
  for (int dpi : {100, 150}) {
    // Must come before the box is made, since the box is measured at the scale in force then.
    setDpi(dpi);
    auto scaled = [dpi](int v) { return ui::ScaleByDpi(v); };
    for (bool remind : {false, true}) {
      SCOPED_TRACE(testing::Message() << "dpi " << dpi << " remind " << remind);
      nim_comp::MsgBox* box = show(L"确定", L"", remind, false, L"一段比较长的内容，用来检查窗口的大小是否跟着文字变化。");
      auto* content = find<ui::RichEdit>(box, L"content");
      // The fixed sizes are already in scaled pixels, so below only the frame around the text goes
      // through scaled().
      const int w = content->GetFixedWidth();
      const int h = content->GetFixedHeight();
      // A text measured as zero high would still satisfy the height sum below.
      EXPECT_GT(h, 0);
      EXPECT_EQ(box->GetPos().GetWidth(), w + scaled(48));
      // The tick's row adds 32 to the frame's 150. At 150 percent the frame takes 225 pixels
      // without the tick and 273 with it.
      EXPECT_EQ(box->GetPos().GetHeight(), h + scaled(150 + (remind ? 32 : 0)));
      box->DestroyWindow();
    }
    SCOPED_TRACE(testing::Message() << "dpi " << dpi << " two-part");
    nim_comp::MsgBox* box = show(L"确定", L"取消", false, true, L"主要内容\n\n次要内容");
    auto* main = find<ui::RichEdit>(box, L"main_content");
    auto* sub = find<ui::RichEdit>(box, L"sub_content");
    EXPECT_EQ(box->GetPos().GetWidth(), main->GetFixedWidth() + scaled(40));
    // Both parts add their own height to a frame of 124, which is 186 pixels at 150 percent.
    EXPECT_EQ(box->GetPos().GetHeight(), main->GetFixedHeight() + sub->GetFixedHeight() + scaled(124));
    box->DestroyWindow();
  }
}

TEST_F(MsgBoxTest, TwoPartButtonsAreCompactAndBold) {
  nim_comp::MsgBox* plain = show(L"确定", L"取消");
  auto* plain_yes = find<ui::Button>(plain, L"btn_yes");
  EXPECT_EQ(plain_yes->GetFont(), L"system_14");
  // Shows that the width of 52 checked below comes from the two-part layout and not from the
  // skin's normal button.
  EXPECT_NE(plain_yes->GetFixedWidth(), 52);

  nim_comp::MsgBox* two = show(L"确定", L"取消", false, true, L"a\n\nb");
  auto* yes = find<ui::Button>(two, L"btn_yes");
  auto* no = find<ui::Button>(two, L"btn_no");
  EXPECT_EQ(yes->GetFixedWidth(), 52);
  EXPECT_EQ(yes->GetFixedHeight(), 24);
  EXPECT_EQ(yes->GetFont(), L"system_bold_12");
  EXPECT_EQ(no->GetFixedWidth(), 48);
  EXPECT_EQ(no->GetFont(), L"system_bold_12");
}

TEST_F(MsgBoxTest, ACreationFailureReleasesTheCallbackUncalled) {
  // Counts the owners of the callback: the lambda holds a copy of token, so the count returns to 1
  // only when every copy of the lambda has been destroyed.
  auto token = std::make_shared<int>(0);
  bool called = false;
  backend_->SetCreateFails(true);
  auto* box = nim_comp::ShowMsgBox(owner(), [token, &called](nim_comp::MsgBoxRet, bool) { called = true; }, L"c",
                                   false, L"t", false, L"确定", false, L"", false);
  // Creation fails only for the one call above; windows made later work again.
  backend_->SetCreateFails(false);
  // Lets any queued work finish first, so a callback kept alive by the queue or called late would
  // show in the checks below.
  ui_.RunUntilIdle();
  EXPECT_EQ(box, nullptr);
  EXPECT_EQ(token.use_count(), 1);
  EXPECT_FALSE(called);
  EXPECT_TRUE(owner_->IsWindowEnabled());
}

TEST_F(MsgBoxTest, TextIdsAreLookedUpAndAnUnknownOneHidesItsButton) {
  // Every text is passed as an id here. The last one is not in the table, and its button is hidden
  // instead of showing the raw id.
  auto* box = nim_comp::ShowMsgBox(owner(), nullptr, L"STRID_PAD_IDE_TIMEOUT_LABEL_TEXT", true, L"STRING_SYSTEM_TIPS",
                                   true, L"STRING_OK", true, L"NO_SUCH_TEXT_ID", true);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(find<ui::Label>(box, L"title")->GetText(), L"系统提示");
  EXPECT_EQ(find<ui::Button>(box, L"btn_yes")->GetText(), L"确定");
  EXPECT_TRUE(find<ui::Button>(box, L"btn_yes")->IsVisible());
  EXPECT_FALSE(find<ui::Button>(box, L"btn_no")->IsVisible());
  EXPECT_EQ(find<ui::RichEdit>(box, L"content")->GetText(),
            ui::MutiLanguage::GetInstance()->GetStringViaID(L"STRID_PAD_IDE_TIMEOUT_LABEL_TEXT"));
  // The comparison above would also hold if both sides were empty, so the text is checked to be
  // there at all.
  EXPECT_FALSE(find<ui::RichEdit>(box, L"content")->GetText().empty());
}

// Boxes and windows stacked over one owner share the kit's modal stack: the owner stays
// disabled until the last of them is gone, and the latest one left open comes to the front.
TEST_F(MsgBoxTest, StackedModalWindowsGiveTheOwnerBackOnlyWhenTheLastCloses) {
  // Positions 0 and 1 in order are plain boxes and 2 is the system notice, matching the order in
  // which they are opened.
  enum How { kYes, kEscape, kByCode, kSystemNoticeClosed };
  const struct {
    const char* name;
    int order[3];
    How how;
  } cases[] = {
      {"first to last, yes", {0, 1, 2}, kYes},
      {"last to first, Escape", {2, 1, 0}, kEscape},
      {"middle first, by code", {1, 0, 2}, kByCode},
      {"the system notice closed from code", {2, 0, 1}, kSystemNoticeClosed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Keeps handles instead of pointers, since a closed box must still be looked up to prove that
    // it is gone.
    std::vector<HWND> open;
    for (int i = 0; i < 2; ++i) {
      nim_comp::MsgBox* box = show(L"确定", L"");
      ASSERT_NE(box, nullptr);
      open.push_back(box->GetHWND());
    }
    nim_comp::MsgBox* notice = nim_comp::ShowSystemNoticeMsgBox(owner(), nullptr, L"通知");
    ASSERT_NE(notice, nullptr);
    open.push_back(notice->GetHWND());
    for (int step = 0; step < 3; ++step) {
      SCOPED_TRACE(testing::Message() << "closing box " << c.order[step]);
      auto* box = dynamic_cast<nim_comp::MsgBox*>(ui::Window::FromHWND(open[c.order[step]]));
      ASSERT_NE(box, nullptr);
      // In the kSystemNoticeClosed case only position 2 goes through CloseSystemNoticeMsgBox();
      // the plain boxes of that case are closed with closeWithCode().
      if (c.how == kYes) ui::headless::Click(find<ui::Button>(box, L"btn_yes"));
      else if (c.how == kEscape) ui::headless::PressKey(box, 0x1B);
      else if (c.how == kByCode || c.order[step] != 2) box->closeWithCode(1);
      else nim_comp::CloseSystemNoticeMsgBox();
      ui_.RunUntilIdle();
      EXPECT_EQ(ui::Window::FromHWND(open[c.order[step]]), nullptr);
      const bool last = step == 2;
      // Checked after every step: false after the first two closings and true only after the
      // third.
      EXPECT_EQ(owner_->IsWindowEnabled(), last);
      if (last) {
        EXPECT_TRUE(ownerActive());
        // No box is left, so the search for the front one below would find nothing.
        break;
      }
      // The latest box still open is the one in front.
      int latest = -1;
      // Keeps the highest position still open. With the order 1, 0, 2 the notice at 2 stays in
      // front for both steps; with 2, 1, 0 the front passes to 1 and then to 0.
      for (int i = 0; i < 3; ++i) {
        if (ui::Window::FromHWND(open[i])) latest = i;
      }
      ASSERT_GE(latest, 0);
      EXPECT_TRUE(ui::headless::Native(ui::Window::FromHWND(open[latest]))->IsActive());
      // Being active and being on top are separate states in the backend, so both are checked.
      EXPECT_EQ(backend_->StackingOrder().front(), ui::headless::Native(ui::Window::FromHWND(open[latest])));
    }
  }
}

}  // namespace
