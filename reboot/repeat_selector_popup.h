#pragma once
// The small pop-up of check boxes under the editor's repeat field: one per weekday and a daily
// box that stands for all seven. Each click reports the whole set to the editor, which keeps
// its own copy. The popup closes itself on a press outside it and when it loses activation.
// UI thread.
#include <functional>
#include <set>
#include <string>

#include "platform/kit/window_impl_base.h"
#include "platform/kit/label.h"

class RepeatSelectorPopup : public ui::WindowImplBase {
 public:
  using ChangeCallback = std::function<void(const std::set<int>& days)>;

  std::wstring GetSkinFolder() override { return L"kavo"; }
  std::wstring GetSkinFile() override { return L"repeat_selector_popup.xml"; }
  std::wstring GetWindowClassName() const override { return L"RepeatSelectorPopup"; }
  void InitWindow() override;

  void SetSelectedDays(const std::set<int>& days);
  void SetChangeCallback(ChangeCallback callback) { changeCallback_ = std::move(callback); }
  const std::set<int>& selectedDays() const { return selectedDays_; }

  void onCheckBoxChanged(int dayValue, bool isChecked);
  void UpdateCheckBoxStates();

 protected:
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

 private:
  std::set<int> selectedDays_;
  ChangeCallback changeCallback_;
  bool updating_ = false;
  ui::CheckBox* daily_ = nullptr;
  ui::CheckBox* weekdays_[7] = {};
};
