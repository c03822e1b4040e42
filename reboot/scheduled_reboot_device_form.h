#pragma once
// The devices of one scheduled-reboot task, page by page, with a filter by device id, copying
// of a device id and removing one device from the task (read, remove, update, verify). Every
// request runs off the UI thread; replies come back bound to the window, except the end of a
// removal whose update went out, which still reloads the task list and the main list when the
// window is gone. UI thread.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/kit/window_impl_base.h"
#include "reboot/paged_reboot_list.h"
#include "reboot/scheduled_reboot_records.h"
#include "reboot/scheduled_reboot_service.h"

namespace ui {
class ListBox;
class RichEdit;
}  // namespace ui

class ScheduledRebootDeviceForm : public ui::WindowImplBase {
 public:
  explicit ScheduledRebootDeviceForm(std::int32_t taskId, RebootContext context = RebootContext::process());

  std::wstring GetSkinFolder() override { return L"kavo"; }
  std::wstring GetSkinFile() override { return L"scheduled_reboot_device_form.xml"; }
  std::wstring GetWindowClassName() const override { return L"ScheduledRebootDeviceForm"; }
  void InitWindow() override;
  LRESULT OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

  // Set by the opener before the window is created: the task's update body without targets
  // (empty when its rule is not valid), and what runs after a verified removal.
  void setUpdateBody(std::string body) { updateBody_ = std::move(body); }
  void setChangeCallback(std::function<void()> callback) { changeCallback_ = std::move(callback); }

  void reqTargets();
  void search(const std::wstring& text);
  void copyDeviceId(const std::wstring& text);
  void onRemoveDevice(std::int32_t equipmentId);

  const std::vector<ScheduledRebootTarget>& shownTargets() const { return targets_.records(); }
  bool isLoading() const { return targets_.loading(); }
  bool isRemoving() const { return removing_; }

 private:
  void requestTargetPage(int pageNo, const std::wstring& searchText);
  void addDeviceItem(const ScheduledRebootTarget& target);
  void onRemoveRead(std::int32_t equipmentId, const TargetSetRead& read);
  void showRemovalFailure(const std::wstring& text);

  std::int32_t taskId_;
  RebootContext context_;
  ui::ListBox* deviceList_ = nullptr;
  ui::RichEdit* searchEdit_ = nullptr;
  PagedRebootList<ScheduledRebootTarget> targets_;
  std::string updateBody_;
  std::function<void()> changeCallback_;
  bool removing_ = false;
};
