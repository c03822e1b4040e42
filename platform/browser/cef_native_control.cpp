/*
 * Asks the handler to create the browser unless one exists; fails without a handler.
 */
#include "platform/browser/cef_native_control.h"

namespace nim_comp {

bool CefNativeControl::CreateBrowser() {
  if (!handler_) return false;
  if (handler_->GetBrowser()) return true;
  return handler_->CreateBrowser(this);
}

}  // namespace nim_comp
