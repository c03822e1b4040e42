#pragma once
// The dialog that narrows the device list by billing kind, device type and powered-off
// devices. It edits a copy of the main window's filter state and hands the copy to the apply
// callback only when the user applies; cancelling or closing changes nothing. UI thread.
#include <functional>
#include <memory>
#include <string>

#include "devices/quick_filter_state.h"
#include "platform/kit/label.h"
#include "platform/kit/windows_manager.h"

class StreamShadowWindow;

class QuickFilterForm : public nim_comp::WindowEx {
 public:
  using ApplyCallback = std::function<void(const QuickFilterState&)>;
  QuickFilterForm(const QuickFilterState& initial, ApplyCallback apply);
  ~QuickFilterForm() override;

  std::wstring GetWindowClassName() const override { return L"QuickFilterForm"; }
  // One at a time: the registry finds the open one.
  std::wstring GetWindowId() const override { return L"QuickFilterForm"; }
  void InitWindow() override;
  std::wstring GetSkinFolder() override { return L"kavo"; }
  std::wstring GetSkinFile() override { return L"quick_filter_form.xml"; }

  const QuickFilterState& state() const { return state_; }

 protected:
  // Drives the drop shadow that frames the dialog.
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

 private:
  void refreshOptions();
  void apply();

  QuickFilterState state_;
  ApplyCallback apply_;
  ui::CheckBoxBox* filter_billing_all = nullptr;
  ui::CheckBoxBox* filter_device_all = nullptr;
  ui::CheckBox* filter_show_shutdown = nullptr;
  std::unique_ptr<StreamShadowWindow> shadow_;
};
