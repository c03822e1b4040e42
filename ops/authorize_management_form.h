#pragma once
// The phones this account has authorised to other accounts: found by their ID, revoked one by
// one or ticked together, and renewed through the single and batch renewal windows, which ask
// it to reload when they succeed. Its requests run on workers with the loading overlay shown;
// replies come back on the UI thread, where everything else runs.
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
class RichEdit;
}  // namespace ui

class AuthorizeManagementForm : public nim_comp::WindowEx {
 public:
  AuthorizeManagementForm(HttpManager& http, std::string apiBase);
  ~AuthorizeManagementForm() override;

  std::wstring GetSkinFolder() override { return L"kavo"; }
  std::wstring GetSkinFile() override { return L"authorize_management_form.xml"; }
  std::wstring GetWindowClassName() const override { return L"AuthorizeManagementForm"; }
  std::wstring GetWindowId() const override { return L"AuthorizeManagementForm"; }
  void InitWindow() override;

  void loadAuthorizeList();
  // The records whose rows the list shows, in row order.
  const std::vector<std::shared_ptr<PadInfo>>& shownRecords() const { return shown_; }
  bool isLoading() const { return waiting_.busy(); }

 private:
  void onAuthorizeListResponse(const ops_req::Outcome& outcome);
  void fillRows(const std::vector<std::shared_ptr<PadInfo>>& records);
  void onSearch();
  void onReset();
  void setAllChecked(bool checked);
  std::vector<std::shared_ptr<PadInfo>> collectChecked() const;
  void onBatchRevokeClick();
  void onBatchRenewClick();
  void confirmRevokeOne(const std::shared_ptr<PadInfo>& record);
  void openRenewal(const std::shared_ptr<PadInfo>& record);
  void reqStopAuthorize(const std::vector<std::int32_t>& equipmentIds, bool batch);
  void uncheckSelectAll();

  HttpManager& http_;
  std::string apiBase_;
  ui::ListBox* list_ = nullptr;
  ui::RichEdit* search_ = nullptr;
  std::vector<std::shared_ptr<PadInfo>> all_;
  std::vector<std::pair<std::string, int>> subscriptions_;
  std::vector<std::shared_ptr<PadInfo>> shown_;
  ops_req::Waiting waiting_{*this};
};
