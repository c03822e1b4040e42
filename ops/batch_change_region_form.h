#pragma once
// Moves the selected devices of one device group (same supplier type and configuration) to
// another data centre through one server task: groups the selection, loads the chosen group's
// target zones, and on confirmation reads the task list's baseline, marks the devices, closes
// their phone windows, submits, shows the result box and hands the task to its monitor. UI
// thread; replies are only parsed on their workers.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ops/batch_task_list.h"
#include "ops/zone_records.h"
#include "platform/kit/label.h"
#include "platform/kit/windows_manager.h"

class HttpManager;
class PadInfo;

namespace ui {
class ListBox;
}  // namespace ui

class BatchChangeRegionForm : public nim_comp::WindowEx {
 public:
  BatchChangeRegionForm(HttpManager& http, std::string apiBase);

  std::wstring GetSkinFolder() override { return L"kavo"; }
  std::wstring GetSkinFile() override { return L"batch_change_region_form.xml"; }
  std::wstring GetWindowClassName() const override { return L"BatchChangeRegionForm"; }
  std::wstring GetWindowId() const override { return L"BatchChangeRegionForm"; }
  void InitWindow() override;

  bool isBusy() const { return busy_; }

 private:
  using Group = std::pair<std::string, std::int32_t>;  // supplierType, configId
  // One batch region change, carried from stage to stage.
  struct Operation {
    std::vector<std::int32_t> ids;
    std::map<std::int32_t, std::string> padCodes;
    bool holdData = false;
    std::string targetDc;
    std::string supplierType;
    std::int32_t configId = 0;
    std::int64_t baselineTaskId = 0;
  };

  void fillCurrentRegionList();
  void reqZoneData(int row, const Group& group, const std::shared_ptr<PadInfo>& representative);
  void onCurrentRegionUnselected();
  void onMoreClick(const std::shared_ptr<PadInfo>& representative);
  void reqZoneChangeEquipment(const std::shared_ptr<PadInfo>& pad);
  void reqZoneChangeZoneList(const std::shared_ptr<PadInfo>& pad);
  void fillProvinceList(const std::shared_ptr<PadInfo>& pad);
  void fillZoneList(const std::shared_ptr<PadInfo>& pad);
  void showSelectedZone();
  const ZoneNode* chosenNode() const;
  void clearZones();
  void onOkClick();
  void onSubmitClick();
  void setBusy(bool busy);
  void showMessage(const std::wstring& title, const std::wstring& content);

  void reqTaskBaseline(Operation op);
  void prepareSubmit(Operation op);
  void reqAddBatchZoneChangeTask(Operation op);
  void showResultBox(const batch_tasks::BatchZoneChangeResult& result);

  HttpManager& http_;
  std::string apiBase_;
  ui::ListBox* currentRegionList_ = nullptr;
  ui::ListBox* provinceList_ = nullptr;
  ui::ListBox* zoneList_ = nullptr;
  ui::CheckBox* saveData_ = nullptr;
  ui::Label* zoneName_ = nullptr;
  ui::Button* okButton_ = nullptr;
  std::vector<ZoneInfo> zones_;
  int zoneIndex_ = 0;
  int nodeIndex_ = 0;
  std::string currentZoneId_;
  std::map<Group, int> groupCounts_;
  std::vector<ui::CheckBox*> rowChecks_;
  Group chosen_{"", -1};
  // Replies of the zone requests count only for the choice they were asked for.
  std::uint64_t choice_ = 0;
  bool provinceSelectAttached_ = false;
  bool zoneSelectAttached_ = false;
  bool busy_ = false;
};
