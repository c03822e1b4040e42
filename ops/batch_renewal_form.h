#pragma once
// Extends, in one request, the authorisations of the devices ticked in the authorisation
// management window by the days and hours typed. UI thread; the request runs on a worker.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ops/ui_request.h"
#include "platform/kit/windows_manager.h"

class HttpManager;
class PadInfo;

class BatchRenewalForm : public nim_comp::WindowEx {
 public:
  BatchRenewalForm(HttpManager& http, std::string apiBase);

  std::wstring GetSkinFolder() override { return L"kavo"; }
  std::wstring GetSkinFile() override { return L"batch_renewal_form.xml"; }
  std::wstring GetWindowClassName() const override { return L"BatchRenewalForm"; }
  std::wstring GetWindowId() const override { return L"BatchRenewalForm"; }
  void InitWindow() override;

  void setDevices(std::vector<std::shared_ptr<PadInfo>> devices) { devices_ = std::move(devices); }
  void setDeviceCount(int count);
  void onConfirm();

 private:
  HttpManager& http_;
  std::string apiBase_;
  int deviceCount_ = 0;
  std::vector<std::shared_ptr<PadInfo>> devices_;
  std::int32_t minutes_ = 0;
  ops_req::Waiting waiting_{*this};
};
