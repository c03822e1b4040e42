#pragma once
// The overflow tool popup beside a phone window: the items that did not fit into the window's
// own column, each a button that calls the owner's tool action. The popup does not follow its
// owner; the owner's ToolbarPopup places it after moves and resizes. UI thread.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "phone/tool_item.h"
#include "platform/kit/window_impl_base.h"

class PadFormBase;

class ToolbarForm : public ui::WindowImplBase {
 public:
  ToolbarForm(PadFormBase* owner, bool qvStyle);

  std::wstring GetWindowClassName() const override { return L"ToolbarForm"; }
  std::wstring GetSkinFolder() override { return L"kavo"; }
  std::wstring GetSkinFile() override { return qvStyle_ ? L"toolbar_form_qv.xml" : L"toolbar_form.xml"; }

  void initToolItems(const std::vector<ToolItem>& items);
  // Without raising events; nothing when "box_tool" or the button is missing.
  void setItemChecked(const std::wstring& name, bool checked);
  bool onItemClick(ui::ButtonBox* sender);

  // Runs once when the popup's native window is gone, however it ended.
  void setOnGone(std::function<void(ToolbarForm*)> onGone) { onGone_ = std::move(onGone); }

 protected:
  void OnFinalMessage(HWND hWnd) override;

 private:
  PadFormBase* owner_;
  // The owner may end before a closing popup has had its final message.
  std::weak_ptr<void> ownerAlive_;
  bool qvStyle_;
  std::function<void(ToolbarForm*)> onGone_;
};

// A phone window's side of the popup: the overflow list, the open popup (forgotten whenever
// it ends, also when something else destroyed it) and its place beside the window.
class ToolbarPopup {
 public:
  ToolbarPopup(PadFormBase* owner, bool qvStyle, int width) : owner_(owner), qvStyle_(qvStyle), width_(width) {}
  ~ToolbarPopup();
  ToolbarPopup(const ToolbarPopup&) = delete;
  ToolbarPopup& operator=(const ToolbarPopup&) = delete;

  std::vector<ToolItem>& overflow() { return overflow_; }
  ToolbarForm* form() const { return form_; }
  // The "more" action: opens the popup, or closes an open one.
  void toggle();
  // Keeps an open popup beside the owner and in step with the overflow list; closes it when
  // nothing overflows.
  void place();
  // Closes an open popup (code 1) and forgets it.
  void close();
  // The popup's rectangle in 100 % units: right of the owner, top-aligned.
  ui::UiRect popupRect() const;

 private:
  PadFormBase* owner_;
  bool qvStyle_;
  int width_;
  std::vector<ToolItem> overflow_;
  ToolbarForm* form_ = nullptr;
  // Cancelled with this object, so a popup ending later never touches it.
  nbase::WeakCallbackFlag alive_;
};
