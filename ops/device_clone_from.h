#pragma once
// The backups of the account's phones and the restores of backups onto phones (clones): lists
// the service keeps, with a new backup, a restore and a delete started from here and the
// backup guide opened in the browser. Its requests run on workers with the loading overlay
// shown; everything else runs on the UI thread.
#include <cstdint>
#include <string>
#include <vector>

#include "ops/clone_records.h"
#include "ops/ui_request.h"
#include "platform/kit/windows_manager.h"

class HttpManager;

namespace ui {
class Box;
class ListBox;
class TabBox;
}  // namespace ui

class DeviceCloneFrom : public nim_comp::WindowEx {
 public:
  DeviceCloneFrom(HttpManager& http, std::string apiBase);

  std::wstring GetSkinFolder() override { return L"kavo"; }
  std::wstring GetSkinFile() override { return L"device_clone_from.xml"; }
  std::wstring GetWindowClassName() const override { return L"DeviceCloneFrom"; }
  // A backups window opened after a backup may stand over the one that started it.
  std::wstring GetWindowId() const override { return windowId_; }
  void InitWindow() override;

  // The window this one is modal over: let go while a picker stands in for it, held again after.
  void setOwnerWindow(HWND owner) { owner_ = owner; }
  // Back from its picker: shown, modal over its owner again and in front.
  void showAfterPicker();
  bool isLoading() const { return waiting_.busy(); }

 private:
  using Then = std::function<void()>;
  void fillBackupList(Then then = {});
  void fillCloneRecordList(int page);
  void showBackups();
  void showCloneRecords(int page);
  void makeCloneRecordItem(ui::Box* row, const CloneRecord& record);
  void updateCloneTabCounts();
  void confirmDeleteBackup(const std::string& backId);
  void reqDeleteBack(const std::string& backId);
  void reqValidBack();
  void reqBackupGuide();
  void hideForPicker();
  void openBackupPicker();
  void openRestorePicker(const std::string& supplierType, const std::string& backId);
  void openPicker(int mode, const std::string& supplierType, const std::string& backId);
  void showTip(const std::wstring& text);

  HttpManager& http_;
  std::string apiBase_;
  std::wstring windowId_;
  ui::TabBox* mainTabs_ = nullptr;
  ui::TabBox* recordTabs_ = nullptr;
  ui::ListBox* backupsList_ = nullptr;
  ui::ListBox* cloneLists_[4] = {nullptr, nullptr, nullptr, nullptr};
  std::vector<BackupRecord> backups_;
  std::vector<CloneRecord> clones_;
  std::int32_t cloning_ = 0;
  std::int32_t cloneSucceeded_ = 0;
  std::int32_t cloneFailed_ = 0;
  HWND owner_ = nullptr;
  ops_req::Waiting waiting_{*this};
};
