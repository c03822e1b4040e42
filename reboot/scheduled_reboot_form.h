#pragma once
// The small modal window in which the user creates one scheduled-reboot task for a fixed set of
// devices: the time of day on two scrolling picker lists, the repeat days in a popup, and OK,
// which checks the devices' owner once more and sends the create request. UI thread.
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <json/json.h>

#include "platform/base/callback.h"
#include "platform/kit/window_impl_base.h"
#include "reboot/scheduled_reboot_service.h"

namespace ui {
class Label;
class ListBox;
}  // namespace ui

class ScheduledRebootForm : public ui::WindowImplBase {
 public:
  explicit ScheduledRebootForm(std::vector<std::int32_t> deviceIds, RebootContext context = RebootContext::process());

  std::wstring GetSkinFolder() override { return L"kavo"; }
  std::wstring GetSkinFile() override { return L"scheduled_reboot_form.xml"; }
  std::wstring GetWindowClassName() const override { return L"ScheduledRebootForm"; }
  void InitWindow() override;

  // Called once when the server confirms the task.
  void setOnCreated(std::function<void()> onCreated) { m_on_created = std::move(onCreated); }

  void onCreate();
  void setTargets(const std::vector<std::int32_t>& ids, Json::Value task);
  void reqCreateTask(const Json::Value& task);
  void UpdateRepeatDisplayText();
  void showRepeatSelector();
  void ScrollTimeListToIndex(ui::ListBox* list, int index);
  void SnapTimeListToNearest(ui::ListBox* list);

  int hour() const { return m_hour; }
  int minute() const { return m_minute; }
  bool isCreating() const { return m_creating; }
  const std::set<int>& repeatDays() const { return m_selected_repeat_days; }

 private:
  void onHourSelected();
  void onMinuteSelected();
  void onListScrolled(ui::ListBox* list);
  void onListResized(ui::ListBox* list);
  void onCreated(const std::wstring& nextFireTime);
  bool& guardOf(ui::ListBox* list) { return list == m_listbox_hour ? m_hour_guard : m_minute_guard; }
  bool& turnedOf(ui::ListBox* list) { return list == m_listbox_hour ? m_hour_turned : m_minute_turned; }

  RebootContext m_context;
  std::vector<std::int32_t> m_device_ids;
  std::function<void()> m_on_created;
  bool m_creating = false;
  int m_hour = 0;
  int m_minute = 0;
  std::set<int> m_selected_repeat_days;
  bool m_hour_guard = false;
  bool m_minute_guard = false;
  // A turn of the wheel waiting for its snap.
  bool m_hour_turned = false;
  bool m_minute_turned = false;
  nbase::WeakCallbackFlag m_hour_snap_flag;
  nbase::WeakCallbackFlag m_minute_snap_flag;
  ui::ListBox* m_listbox_hour = nullptr;
  ui::ListBox* m_listbox_minute = nullptr;
  ui::Label* m_label_selected_devices = nullptr;
  ui::Label* m_label_repeat_value = nullptr;
};
