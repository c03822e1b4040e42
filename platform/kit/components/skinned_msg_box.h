#pragma once
// The client's message box: every question, warning and notice goes through it. Built from
// "msgbox/msgbox.xml", it sizes itself to its text, can split the text into a main and a
// secondary part, can offer a "do not remind me" tick and hides buttons without text. The
// answer arrives in a task on the UI thread after the box has begun to close, however the user
// closed it: a button, Escape or the window's close box (kMsgBtnClose for the last two).
// Closing a box from code answers nothing.
//
// The notice variants: the idle-timeout box of a phone window (modeless, one per owner,
// pinned, following and scaling with its owner), the self-closing notice and the single system
// notice. All of it runs on the UI thread.
#include <memory>
#include <optional>
#include <string>

#include "platform/kit/components/msg_box.h"
#include "platform/kit/label.h"
#include "platform/kit/window_impl_base.h"

namespace ui {
class Box;
class RichEdit;
}  // namespace ui

namespace nim_comp {

// Window properties that tie the notice boxes to windows.
inline constexpr const wchar_t* kIdleTimeoutBoxProp = L"NimComp.IdleTimeoutMsgBox";
inline constexpr const wchar_t* kAutoCloseNoticeProp = L"NimComp.AutoCloseNoticeMsgBox";

class MsgBox : public ui::WindowImplBase {
 public:
  MsgBox();
  ~MsgBox() override;

  std::wstring GetSkinFolder() override { return L"msgbox"; }
  std::wstring GetSkinFile() override { return L"msgbox.xml"; }
  std::wstring GetWindowClassName() const override { return L"MsgBox"; }
  void InitWindow() override;

  // Creates the window owned by parent (hidden); nullptr when that fails (the box is gone).
  static MsgBox* CreateBox(HWND parent);

  void setTwoPartLayout(bool on);
  void setRemindVisible(bool show);
  void setContent(const std::wstring& text);
  void setButtonTexts(const std::wstring& yes, const std::wstring& no);
  void showForOwner(HWND owner, MsgboxCallback callback, bool modal);
  void finishWithResult(MsgBoxRet result);
  // Closes the box from code; its callback is dropped.
  void closeWithCode(UINT code);
  // Drops the callback, for a box that code is about to close.
  void dropAnswer();

  void applyNoticeStyle();
  void setPinned(bool pinned) { pinned_ = pinned; pinned_known_ = false; }
  void followOwner(std::optional<ui::UiRect> owner_rect);
  void rescale(double scale);
  double currentScale() const { return scale_; }
  HWND followedOwner() const { return followed_owner_; }

  // "system_bold_N" or "system_N" for the defined size nearest to size (ties: the smaller).
  static std::wstring fontIdForSize(int size, bool bold);
  // The owner's area change as a scale, limited to 0.7 … 1.35.
  static double scaleForArea(double width, double height, double start_width, double start_height);

 protected:
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

 private:
  class OwnerHook;

  bool onButtonClicked(ui::EventArgs* args);
  void detachFromOwner();
  void rememberSizes();
  int dpi(int value) const;
  // The box's handle, also while the window is being torn down.
  HWND self() const { return reinterpret_cast<HWND>(const_cast<ui::Window*>(static_cast<const ui::Window*>(this))); }

  ui::Label* title_ = nullptr;
  ui::RichEdit* content_ = nullptr;
  ui::RichEdit* main_content_ = nullptr;
  ui::RichEdit* sub_content_ = nullptr;
  ui::Button* yes_ = nullptr;
  ui::Button* no_ = nullptr;
  ui::Button* extra_ = nullptr;
  ui::Button* close_ = nullptr;
  ui::CheckBox* remind_ = nullptr;
  ui::Box* content_box_ = nullptr;
  ui::Control* content_spacer_ = nullptr;
  ui::Box* remind_box_ = nullptr;
  ui::Box* button_box_ = nullptr;
  ui::Box* title_bar_ = nullptr;
  ui::Control* divider_ = nullptr;
  MsgboxCallback callback_;
  bool two_part_ = false;
  bool notice_style_ = false;
  bool modal_ = false;
  // Set once an answer was taken: later clicks and closes answer nothing.
  bool finished_ = false;

  bool pinned_ = false;
  bool pinned_known_ = false;
  ui::UiRect pinned_rect_;
  HWND followed_owner_ = nullptr;
  std::unique_ptr<OwnerHook> hook_;
  bool start_known_ = false;
  ui::UiSize owner_start_;
  ui::UiSize box_start_;
  int content_start_width_ = 0;
  int title_bar_start_height_ = 0;
  int button_row_start_height_ = 0;
  int yes_start_min_width_ = 0;
  int button_row_start_spacing_ = 0;
  ui::UiRect title_bar_start_padding_;
  ui::UiRect content_box_start_padding_;
  ui::UiRect button_row_start_padding_;
  ui::UiRect yes_start_margin_;
  double scale_ = 1.0;
};

// Each opening function returns the box it opened (nullptr when none opened); the box deletes
// itself when its window goes.
//
// The general box, modal to parent. Each text is shown as given or, with its flag, looked up
// in the text table (an unknown key gives an empty text; an empty yes or no hides the button).
MsgBox* ShowMsgBox(HWND parent, MsgboxCallback callback, const std::wstring& content, bool contentIsId,
                const std::wstring& title, bool titleIsId, const std::wstring& yes, bool yesIsId,
                const std::wstring& no, bool noIsId, bool showRemindCheckBox = false, bool twoPartLayout = false);

// The idle-timeout box of a phone window: 0 reconnect, 1 exit, 3 save-flow mode. A second box
// for the same owner replaces the first, whose callback is dropped.
MsgBox* ShowIdleTimeoutMsgBox(HWND owner, MsgboxCallback callback, bool saveFlowMode);
void CloseIdleTimeoutMsgBox(HWND owner);

// A notice titled "云机通知" that closes itself after max(ms, 1) milliseconds.
MsgBox* ShowAutoCloseNoticeMsgBox(HWND owner, const std::wstring& content, int ms);

// The one system notice of the process, modal to owner; ignored (callback dropped) while one
// is open. Closing it from here drops its callback and gives the owner back.
MsgBox* ShowSystemNoticeMsgBox(HWND owner, MsgboxCallback callback, const std::wstring& content);
void CloseSystemNoticeMsgBox();
HWND SystemNoticeWindow();

}  // namespace nim_comp
