#include "phone/pad_form_base.h"

#include "platform/base/thread_registry.h"

void PadFormBase::postErrorCb(PadFormBase* window, int code) {
  if (!window) return;
  nbase::PostTask(0, window->ToWeakCallback([window, code] { window->onErrorCb(code, std::wstring(), nullptr); }));
}

void PadFormBase::postFirstFrame(PadFormBase* window) {
  if (!window) return;
  nbase::PostTask(0, window->ToWeakCallback([window] { window->onFirstFrame(); }));
}
