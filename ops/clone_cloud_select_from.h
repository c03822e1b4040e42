#pragma once
// The account's clone-able phones, listed and searched, for the backups window: in backup mode
// the one phone to back up, handed to the backup dialog; in restore mode the phones a backup
// is restored onto, sent in one request. Ticks live in the shared device records and are
// cleared at every opening. Closing shows the opener again. UI thread; the restore request
// runs on a worker.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ops/ui_request.h"
#include "platform/kit/windows_manager.h"

class HttpManager;
class PadInfo;

namespace ui {
class ListBox;
class ListContainerElement;
class RichEdit;
class TabBox;
}  // namespace ui

class CloneCloudSelectFrom : public nim_comp::WindowEx {
 public:
  enum Mode { kBackup = 0, kRestore = 1 };

  CloneCloudSelectFrom(int mode, HttpManager& http, std::string apiBase);

  std::wstring GetSkinFolder() override { return L"kavo"; }
  std::wstring GetSkinFile() override { return L"clone_cloud_select_from.xml"; }
  std::wstring GetWindowClassName() const override { return L"CloneCloudSelectFrom"; }
  std::wstring GetWindowId() const override { return L"CloneCloudSelectFrom"; }
  void InitWindow() override;
  LRESULT OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

  void setSupplierType(std::string supplierType) { supplierType_ = std::move(supplierType); }
  void setBackId(std::string backId) { backId_ = std::move(backId); }
  void setOpener(HWND opener) { opener_ = opener; }

  void onConfirm();
  // The ticked phones' equipment ids, in ticking order.
  std::vector<std::int32_t> selectedIds() const;

 private:
  struct Entry {
    std::int32_t equipmentId;
    std::string padName;
  };

  std::vector<std::shared_ptr<PadInfo>> phones() const;
  bool listed(const PadInfo& pad) const;
  ui::ListContainerElement* buildRow(ui::ListBox* list, const std::shared_ptr<PadInfo>& pad);
  void fillPadList();
  void fillSearchResult();
  void onSearchChanged();
  void onTick(PadInfo& pad);
  void onUntick(PadInfo& pad);
  void setListedTicks(bool ticked);
  void clearAllTicks();
  void onBackupPicked();
  void reqCreateClone();

  ui::ListBox* list_ = nullptr;
  ui::RichEdit* search_ = nullptr;
  int mode_;
  std::vector<Entry> selection_;
  HWND opener_ = nullptr;
  std::string supplierType_;
  std::string backId_;
  ui::TabBox* tabs_ = nullptr;
  std::string searchText_;
  std::vector<std::int32_t> searchResults_;
  HttpManager& http_;
  std::string apiBase_;
  ops_req::Waiting waiting_{*this};
};
