#pragma once
// Extends the authorisation of one device this account authorised to another, by the days
// and hours typed, within the device's own time. UI thread; the request runs on a worker.
#include <cstdint>
#include <memory>
#include <string>

#include "ops/ui_request.h"
#include "platform/kit/windows_manager.h"

class HttpManager;
class PadInfo;

class RenewalForm : public nim_comp::WindowEx {
 public:
  RenewalForm(std::shared_ptr<PadInfo> pad, HttpManager& http, std::string apiBase);

  std::wstring GetSkinFolder() override { return L"kavo"; }
  std::wstring GetSkinFile() override { return L"renewal_form.xml"; }
  std::wstring GetWindowClassName() const override { return L"RenewalForm"; }
  std::wstring GetWindowId() const override { return L"RenewalForm"; }
  void InitWindow() override;

  void onConfirm();

 private:
  std::shared_ptr<PadInfo> pad_;
  HttpManager& http_;
  std::string apiBase_;
  std::int32_t minutes_ = 0;  // of the extension being confirmed; 0 after the limit refused it
  ops_req::Waiting waiting_{*this};
};
