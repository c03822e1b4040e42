#pragma once
// The window in which the user manages scheduled-reboot tasks: the tasks page by page with
// their time, repeat, device count and switch; a filter by device id; creating a task for the
// devices ticked in the main window, adding them to a task, a task's devices, switching and
// deleting. Every request runs off the UI thread; replies come back bound to the window.
// UI thread.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/base/callback.h"
#include "platform/kit/label.h"
#include "platform/kit/windows_manager.h"
#include "reboot/paged_reboot_list.h"
#include "reboot/scheduled_reboot_records.h"
#include "reboot/scheduled_reboot_service.h"

namespace ui {
class Control;
class ListBox;
class ListContainerElement;
class RichEdit;
}  // namespace ui

struct AppendOutcome;

class ScheduledRebootDetailForm : public nim_comp::WindowEx {
 public:
  explicit ScheduledRebootDetailForm(RebootContext context = RebootContext::process());

  std::wstring GetSkinFolder() override { return L"kavo"; }
  std::wstring GetSkinFile() override { return L"scheduled_reboot_detail_form.xml"; }
  std::wstring GetWindowClassName() const override { return L"ScheduledRebootDetailForm"; }
  // One at a time: the registry finds the open one.
  std::wstring GetWindowId() const override { return L"ScheduledRebootDetailForm"; }
  void InitWindow() override;

  void search(const std::wstring& text);
  void reqTaskList();
  // The devices ticked in the main window among those it shows, distinct and ascending.
  static std::vector<std::int32_t> selectedEquipmentIds();

  const std::vector<ScheduledRebootTask>& shownTasks() const { return tasks_.records(); }
  bool isLoading() const { return tasks_.loading(); }
  bool isBusy() const { return appending_ || creating_; }
  int pageNumber() const { return tasks_.pageNo(); }

 private:
  void updateSelectedCount();
  void refreshEmptyView();
  void requestTaskPage(int pageNo, const std::wstring& searchText);
  void onTaskListFailed(int pageNo, bool filtered, int code, const std::wstring& message);
  void addTaskItem(const ScheduledRebootTask& task);
  const ScheduledRebootTask* findLoadedTask(std::int32_t taskId) const;
  bool refuseWhileBusy();

  void reqToggleTask(std::int32_t taskId, bool enabled, ui::CheckBox* check);
  void confirmDeleteTask(ui::ListContainerElement* row, std::int32_t taskId, const std::wstring& taskName);
  void reqDeleteTask(ui::ListContainerElement* row, std::int32_t taskId, const std::wstring& taskName);
  void openDeviceForm(std::int32_t taskId);
  void addSelectedDevices(std::int32_t taskId);
  void onAppendOutcome(const AppendOutcome& outcome);
  void onCreateTask();
  void openCreateForm(const std::vector<std::int32_t>& ids);

  RebootContext context_;
  ui::ListBox* taskList_ = nullptr;
  ui::Control* emptyView_ = nullptr;
  ui::Label* selectedCountLabel_ = nullptr;
  ui::RichEdit* searchEdit_ = nullptr;
  int lastSelectedCount_ = -1;
  nbase::WeakCallbackFlag ownerFlag_;
  PagedRebootList<ScheduledRebootTask> tasks_;
  // Tasks whose switch request is under way: a second switch waits for its answer.
  std::set<std::int32_t> toggling_;
  bool appending_ = false;
  bool creating_ = false;
};
