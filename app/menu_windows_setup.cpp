/*
 * Fills a MenuWindows with three callbacks and hands it to setMenuWindows; each callback builds
 * its form and shows it over the owner through showModalOver.
 */
#include "app/menu_windows_setup.h"

#include "devices/menu_windows.h"
#include "ops/change_region_form.h"
#include "ops/rename_form.h"
#include "ops/replacement_form.h"

namespace {

// Leaves out the sizing border and the maximise box.
constexpr DWORD kDialogStyle = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

void showModalOver(nim_comp::WindowEx* form, HWND owner) {
  form->Create(owner, form->GetWindowClassName(), kDialogStyle, 0);
  form->CenterWindow();
  form->ShowModalFake(owner);
}

}  // namespace

void installMenuWindows() {
  MenuWindows windows;
  windows.askName = [](HWND owner, const std::wstring& title, const std::wstring& initialName,
                       MenuWindows::NameCallback onName) {
    // The callback arrived by value, so it is moved on into the form.
    showModalOver(new RenameForm(std::move(onName), title, initialName), owner);
  };
  windows.confirmExchange = [](HWND owner, bool offerKeepData, const std::wstring& text,
                               MenuWindows::ExchangeCallback onAnswer) {
    auto* form = new ReplacementForm(offerKeepData);
    showModalOver(form, owner);
    // Set only after showModalOver has returned, so the form has already been created and shown
    // when its text and callback arrive.
    form->setContentText(text);
    form->setResultCallback(std::move(onAnswer));
  };
  windows.changeRegion = [](HWND owner, const std::shared_ptr<PadInfo>& pad, HttpManager& http,
                            const std::string& apiBase) {
    showModalOver(new ChangeRegionForm(pad, http, apiBase), owner);
  };
  setMenuWindows(std::move(windows));
}
