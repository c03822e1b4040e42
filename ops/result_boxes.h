#pragma once
// The small boxes that open once a batch region change or a batch exchange has been accepted:
// close, or go on to the main window's batch task page on the operation's tab. Their texts come
// from their skins. UI thread.
#include <string>

#include "ops/batch_task_list.h"
#include "platform/kit/windows_manager.h"

class BatchChangeRegionMsgFrom : public nim_comp::WindowEx {
 public:
  // owner: the batch region window, closed with the box by the details button.
  BatchChangeRegionMsgFrom(batch_tasks::BatchZoneChangeResult result, ui::Window* owner);

  std::wstring GetSkinFolder() override { return L"kavo"; }
  std::wstring GetSkinFile() override { return L"batch_change_region_msg_from.xml"; }
  std::wstring GetWindowClassName() const override { return L"BatchChangeRegionMsgFrom"; }
  std::wstring GetWindowId() const override { return L"BatchChangeRegionMsgFrom"; }
  void InitWindow() override;
  const batch_tasks::BatchZoneChangeResult& result() const { return result_; }

 private:
  void onDetailsClick();

  batch_tasks::BatchZoneChangeResult result_;
  ui::Window* owner_;
  std::weak_ptr<void> ownerAlive_;
};

class ChangeMachineResultFrom : public nim_comp::WindowEx {
 public:
  std::wstring GetSkinFolder() override { return L"kavo"; }
  std::wstring GetSkinFile() override { return L"change_machine_result_from.xml"; }
  std::wstring GetWindowClassName() const override { return L"ChangeMachineResultFrom"; }
  std::wstring GetWindowId() const override { return L"ChangeMachineResultFrom"; }
  void InitWindow() override;

 private:
  void onDetailsClick();
};
