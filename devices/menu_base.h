#pragma once
// The device context menu shared by every control that stands for one cloud phone (the card and
// the rows of the device lists). The owner asks the server for the device's permissions, stores
// them here and then shows the menu. UI thread.
#include <memory>
#include <string>

#include "devices/operate_info.h"
#include "platform/base/callback.h"
#include "platform/kit/ui_types.h"
#include "platform/kit/win_messages.h"

class PadInfo;

namespace nim_comp {
class CMenuWnd;
}

class MenuBase {
 public:
  virtual ~MenuBase() = default;
  virtual std::shared_ptr<PadInfo>& padInfoHolder() = 0;
  // The window that holds the owner control: parent of the menu's boxes and toasts.
  virtual HWND getOwnerHwnd() = 0;
  // Asks the server for the permissions and shows the menu once they arrive.
  virtual void reqOperateInfo() {}

  // Builds the menu from "card_menu.xml" and opens it with its top-left corner at the screen
  // point; the menu window, or null when the skin cannot be built.
  nim_comp::CMenuWnd* showCardMenu(const ui::UiPoint& point);
  nim_comp::CMenuWnd* showCardMenuAtCursor();
  void reportClick(const std::string& eventName);
  void showRequestError(const std::wstring& message);

  OperateInfoMap operateInfos;  // written and read on the UI thread only

 protected:
  nbase::WeakCallbackFlag weakFlag;
};
