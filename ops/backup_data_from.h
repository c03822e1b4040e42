#pragma once
// Names and starts a backup of one phone, picked in the clone target selection window. After
// the service accepted it a fresh backups window opens, where the backup is listed; closing
// the dialog otherwise returns to the selection window. UI thread; the request runs on a worker.
#include <cstdint>
#include <string>

#include "ops/ui_request.h"
#include "platform/kit/windows_manager.h"

class HttpManager;

namespace ui {
class RichEdit;
}

class BackupDataFrom : public nim_comp::WindowEx {
 public:
  // The close code of the close after a successful backup: it does not show the selection
  // window again.
  static constexpr UINT kBackupStartedCode = 7;

  BackupDataFrom(std::int32_t equipmentId, std::string padName, HttpManager& http, std::string apiBase);

  std::wstring GetSkinFolder() override { return L"kavo"; }
  std::wstring GetSkinFile() override { return L"backup_data_from.xml"; }
  std::wstring GetWindowClassName() const override { return L"BackupDataFrom"; }
  std::wstring GetWindowId() const override { return L"BackupDataFrom"; }
  void InitWindow() override;
  LRESULT OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

  void setSelectionWindow(HWND selection) { selection_ = selection; }
  void setBackupsOwner(HWND owner) { backupsOwner_ = owner; }
  void onConfirmBackup();

 private:
  void onNameChanged();
  void reqCreateBackup(const std::string& name);
  void openBackupList();

  ui::RichEdit* input_ = nullptr;
  std::int32_t equipmentId_;
  std::string padName_;
  HWND selection_ = nullptr;
  HWND backupsOwner_ = nullptr;
  HttpManager& http_;
  std::string apiBase_;
  ops_req::Waiting waiting_{*this};
};
