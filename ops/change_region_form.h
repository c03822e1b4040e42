#pragma once
// Moves one cloud phone to another data centre: shows its current plan and place, lists the
// target zones and their data-centre nodes with their stock, offers to keep the data where the
// service allows it, and submits one region-change task. While it runs the device carries the
// region-change prompt. UI thread; replies are only parsed on their workers.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ops/zone_records.h"
#include "platform/kit/label.h"
#include "platform/kit/windows_manager.h"

class HttpManager;
class PadInfo;

namespace ui {
class ListBox;
}  // namespace ui

class ChangeRegionForm : public nim_comp::WindowEx {
 public:
  ChangeRegionForm(std::shared_ptr<PadInfo> pad, HttpManager& http, std::string apiBase);

  std::wstring GetSkinFolder() override { return L"kavo"; }
  std::wstring GetSkinFile() override { return L"change_region_form.xml"; }
  std::wstring GetWindowClassName() const override { return L"ChangeRegionForm"; }
  std::wstring GetWindowId() const override { return L"ChangeRegionForm"; }
  void InitWindow() override;
  LRESULT OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

  bool isBusy() const { return busy_; }

 private:
  struct CurrentDevice {
    std::string planName;
    std::string iconUrl;
    std::string zoneId;
    std::string dc;
  };

  void reqZoneChangeEquipment();
  void reqZoneChangeZoneList();
  void showCurrentDevice(const CurrentDevice& device);
  void fillProvinceList(std::vector<ZoneInfo> provinces);
  void fillZoneList();
  void showSelectedZone();
  bool hasValidSelection() const;
  void updateOkButton(bool enable);
  void setBusy(bool busy);
  void onOkClick();
  void onSubmitClick();
  void reqAddZoneChangeTask(bool holdData, const std::string& targetDc, const std::string& padCode);
  void showMessage(const std::wstring& title, const std::wstring& content);

  std::shared_ptr<PadInfo> pad_;
  HttpManager& http_;
  std::string apiBase_;
  ui::ListBox* provinceList_ = nullptr;
  ui::ListBox* zoneList_ = nullptr;
  ui::CheckBox* saveData_ = nullptr;
  ui::Button* okButton_ = nullptr;
  std::vector<ZoneInfo> provinces_;
  int provinceIndex_ = -1;
  int zoneIndex_ = -1;
  bool zoneSelectAttached_ = false;
  bool provinceSelectAttached_ = false;
  bool busy_ = false;
  CurrentDevice current_;
};
