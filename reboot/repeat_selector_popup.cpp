/*
 * Keeps a set of weekday numbers 1 to 7 in step with eight check boxes. A click runs through the
 * handlers bound in InitWindow to onCheckBoxChanged, which edits the set, adjusts the other boxes
 * and hands the set to the change callback. SetSelectedDays goes the other way, from set to boxes,
 * without that callback. updating_ is raised around box changes made by code so that their events
 * are not taken for clicks.
 */
#include "reboot/repeat_selector_popup.h"

#include "core/log.h"

namespace {

// Index i holds the box of day i + 1, so Monday is 1 and Sunday 7; reordering the names would
// store wrong days.
constexpr const wchar_t* kDayBoxes[] = {L"checkbox_monday",   L"checkbox_tuesday", L"checkbox_wednesday",
                                        L"checkbox_thursday", L"checkbox_friday",  L"checkbox_saturday",
                                        L"checkbox_sunday"};

bool holdsEveryDay(const std::set<int>& days) {
  for (int day = 1; day <= 7; ++day) {
    if (!days.count(day)) return false;
  }
  return true;
}

}  // namespace

void RepeatSelectorPopup::InitWindow() {
  daily_ = dynamic_cast<ui::CheckBox*>(FindControl(L"checkbox_daily"));
  for (int i = 0; i < 7; ++i) weekdays_[i] = dynamic_cast<ui::CheckBox*>(FindControl(kDayBoxes[i]));
  auto bind = [this](ui::CheckBox* box, int dayValue) {
    if (!box) return;
    kavo::debug("绑定复选框事件: dayValue={}", dayValue);
    box->AttachSelect(ToWeakCallback([this, dayValue](ui::EventArgs*) {
      if (updating_) {
        kavo::debug("程序更新状态中，忽略事件");
        return true;
      }
      kavo::debug("复选框 Select 事件: dayValue={}", dayValue);
      onCheckBoxChanged(dayValue, true);
      return true;
    }));
    box->AttachUnSelect(ToWeakCallback([this, dayValue](ui::EventArgs*) {
      if (updating_) {
        kavo::debug("程序更新状态中，忽略事件");
        return true;
      }
      kavo::debug("复选框 UnSelect 事件: dayValue={}", dayValue);
      onCheckBoxChanged(dayValue, false);
      return true;
    }));
  };
  // Value 0 marks the daily box and is never put in the set.
  bind(daily_, 0);
  for (int i = 0; i < 7; ++i) bind(weekdays_[i], i + 1);
  // Shows a set given before the boxes were found: until now SetSelectedDays could store it but
  // had no box to tick.
  UpdateCheckBoxStates();
}

void RepeatSelectorPopup::SetSelectedDays(const std::set<int>& days) {
  selectedDays_.clear();
  for (int day : days) {
    if (day >= 1 && day <= 7) selectedDays_.insert(day);
  }
  UpdateCheckBoxStates();
}

// Day 7 clicked on over {1,2,3,4,5,6} completes the set and ticks the daily box; day 3 clicked off
// afterwards unticks it and leaves six days. A daily click fills or empties the whole set.
void RepeatSelectorPopup::onCheckBoxChanged(int dayValue, bool isChecked) {
  kavo::debug("处理复选框状态: dayValue={}, isChecked={}", dayValue, isChecked);
  if (dayValue >= 1 && dayValue <= 7) {
    if (isChecked) {
      selectedDays_.insert(dayValue);
      kavo::debug("勾选第{}天", dayValue);
    } else {
      selectedDays_.erase(dayValue);
      kavo::debug("取消第{}天", dayValue);
    }
    updating_ = true;
    if (daily_) daily_->Selected(holdsEveryDay(selectedDays_), false);
    updating_ = false;
  } else if (dayValue == 0) {
    updating_ = true;
    for (ui::CheckBox* box : weekdays_) {
      if (box) box->Selected(isChecked, false);
    }
    if (isChecked) {
      for (int day = 1; day <= 7; ++day) selectedDays_.insert(day);
      kavo::debug("勾选'每天'，添加1-7到集合");
    } else {
      selectedDays_.clear();
      kavo::debug("取消'每天'，清空集合");
    }
    updating_ = false;
  }
  kavo::debug("操作后数据集合大小: {}", selectedDays_.size());
  if (changeCallback_) changeCallback_(selectedDays_);
  kavo::debug("当前选中数量: {}", selectedDays_.size());
}

void RepeatSelectorPopup::UpdateCheckBoxStates() {
  kavo::debug("UpdateCheckBoxStates 开始，集合大小: {}", selectedDays_.size());
  updating_ = true;
  const bool allDays = holdsEveryDay(selectedDays_);
  kavo::debug("是否全选: {}", allDays);
  if (daily_) {
    daily_->Selected(allDays, false);
    kavo::debug("设置'每天'复选框: {}", allDays);
  }
  for (int day = 1; day <= 7; ++day) {
    if (ui::CheckBox* box = weekdays_[day - 1]) {
      const bool on = selectedDays_.count(day) > 0;
      box->Selected(on, false);
      kavo::debug("设置第{}天复选框: {}", day, on);
    }
  }
  updating_ = false;
}

LRESULT RepeatSelectorPopup::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  if (uMsg == WM_LBUTTONDOWN || uMsg == WM_RBUTTONDOWN || uMsg == WM_MBUTTONDOWN) {
    const ui::UiRect window = GetPos();
    // Mouse messages carry client coordinates, negative when a captured press lies left of or
    // above the window: with left 300 and x -20 the point is 280, outside.
    const ui::UiPoint screen{window.left + GET_X_LPARAM(lParam), window.top + GET_Y_LPARAM(lParam)};
    if (!window.IsPointIn(screen)) {
      Close();
      bHandled = true;
      return 0;
    }
  } else if (uMsg == WM_ACTIVATE) {
    if (LOWORD(wParam) == WA_INACTIVE) Close();
    bHandled = true;
    return 0;
  }
  return ui::WindowImplBase::HandleMessage(uMsg, wParam, lParam, bHandled);
}
