/*
 * Carries a batch region change from the choice of a device group to the start of its task
 * monitor. Ticking a row sets chosen_ and starts two requests, whose replies fill the province and
 * node lists. Confirming gathers the group's devices into an Operation, which is copied through
 * the baseline request, prepareSubmit and the submit request. HTTP replies post their results to
 * the UI thread. Window work runs through weak callbacks, while the submit reply clears prompts
 * and starts the monitor even if the window is gone. busy_ holds from submit until the operation
 * fails or is answered.
 */
#include "ops/batch_change_region_form.h"

#include <algorithm>
#include <cstdlib>

#include "core/device_helpers.h"
#include "core/event_bus.h"
#include "core/global_data.h"
#include "core/json_utils.h"
#include "core/log.h"
#include "core/pad_info.h"
#include "core/string_utils.h"
#include "core/text_encoding.h"
#include "core/time_utils.h"
#include "devices/http_image.h"
#include "net/http_manager.h"
#include "ops/batch_task_baseline.h"
#include "ops/batch_task_monitor.h"
#include "ops/ops_notices.h"
#include "ops/result_boxes.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/scroll_box.h"

namespace {

// Identifies this operation in the device prompts: setPrompts and clearPrompts take it, and
// onSubmitClick compares operationPrompt() with it to find devices already being moved.
constexpr int kRegionPromptKind = 2;

std::int64_t elapsedMs(std::int64_t startMs) { return utils::getTimeInMilliseconds() - startMs; }

// An unlisted supplier type gives an empty label; the group still gets its row.
std::wstring supplierLabel(const std::string& supplierType) {
  if (supplierType == "1") return L"10/B";
  if (supplierType == "2") return L"10/H";
  if (supplierType == "4") return L"定制";
  if (supplierType == "7") return L"10/A";
  return L"";
}

std::wstring displayId(std::int32_t equipmentId) { return utils::normalizePhone(std::to_wstring(equipmentId)); }

// The selected shown devices, in list order.
std::vector<std::shared_ptr<PadInfo>> selectedShownPads() {
  GlobalData& data = GlobalData::instance();
  // The shared pointers keep the records usable after the device tables are let go at return.
  std::vector<std::shared_ptr<PadInfo>> pads;
  auto tables = data.devices();
  for (const int id : data.shownPadIds()) {
    if (id == 0) continue;
    auto pad = tables->findPad(id);
    if (pad && pad->selected) pads.push_back(pad);
  }
  return pads;
}

}  // namespace

BatchChangeRegionForm::BatchChangeRegionForm(HttpManager& http, std::string apiBase)
    : http_(http), apiBase_(std::move(apiBase)) {}

void BatchChangeRegionForm::InitWindow() {
  // A control that is missing from the skin or has another type leaves a null pointer here, which
  // is why the methods below test each one before use.
  currentRegionList_ = dynamic_cast<ui::ListBox*>(FindControl(L"listbox_current_region"));
  provinceList_ = dynamic_cast<ui::ListBox*>(FindControl(L"listbox_province"));
  zoneList_ = dynamic_cast<ui::ListBox*>(FindControl(L"listbox_zone"));
  saveData_ = dynamic_cast<ui::CheckBox*>(FindControl(L"chk_save_data"));
  zoneName_ = dynamic_cast<ui::Label*>(FindControl(L"label_zone_name"));
  okButton_ = dynamic_cast<ui::Button*>(FindControl(L"btn_ok"));
  if (okButton_) {
    okButton_->AttachClick(ToWeakCallback([this](ui::EventArgs*) {
      onOkClick();
      return true;
    }));
  }
  if (auto* cancel = FindControl(L"btn_cancel")) {
    cancel->AttachClick(ToWeakCallback([this](ui::EventArgs*) {
      Close(1);
      return true;
    }));
  }
  // Comes last because it needs currentRegionList_ from the lookups above.
  fillCurrentRegionList();
}

void BatchChangeRegionForm::showMessage(const std::wstring& title, const std::wstring& content) {
  ops_ui::showBox(GetHWND(), title, content);
}

// Makes one row per pair of supplier type and configuration. Devices ("1", 5), ("2", 3), ("1", 5)
// give two rows, with counts 2 and 1. The rows follow the map's key order, supplier type as text
// and then configId, not the order of the device list.
void BatchChangeRegionForm::fillCurrentRegionList() {
  if (!currentRegionList_) return;
  currentRegionList_->RemoveAll();
  groupCounts_.clear();
  const auto pads = selectedShownPads();
  for (const auto& pad : pads) ++groupCounts_[{pad->supplierType, pad->configId}];
  // Sized before the loop, since each row writes its check box at its own index.
  rowChecks_.assign(groupCounts_.size(), nullptr);
  int row = 0;
  for (const auto& [group, count] : groupCounts_) {
    // Takes the first device of the group in list order to stand for it in the row and in the zone
    // requests. The search always succeeds, because the groups were counted from these same
    // devices.
    const auto representative = *std::find_if(pads.begin(), pads.end(), [&, g = group](const auto& pad) {
      return pad->supplierType == g.first && pad->configId == g.second;
    });
    auto* item = new ui::ListContainerElement();
    ui::GlobalManager::FillBox(item, L"kavo/current_region_list_item.xml");
    currentRegionList_->Add(item);
    auto* check = dynamic_cast<ui::CheckBox*>(item->FindSubControl(L"chkbox_show"));
    // Stored even when null, so that an index in rowChecks_ stays equal to the row number the
    // handlers capture.
    rowChecks_[row] = check;
    if (check) {
      // The row number, group and device are captured by value, since the handler runs long after
      // this loop has ended.
      check->AttachSelect(ToWeakCallback([this, row, group = group, representative](ui::EventArgs*) {
        reqZoneData(row, group, representative);
        return true;
      }));
      check->AttachUnSelect(ToWeakCallback([this](ui::EventArgs*) {
        onCurrentRegionUnselected();
        return true;
      }));
    }
    auto setText = [item](const wchar_t* name, const std::wstring& text) {
      if (auto* label = dynamic_cast<ui::Label*>(item->FindSubControl(name))) label->SetText(text);
    };
    if (auto* icon = dynamic_cast<ui::HttpImage*>(item->FindSubControl(L"image_current_icon"))) {
      icon->SetImageUrl(utils::utf8ToWide(representative->androidVersionAvatar));
    } else {
      kavo::error("BatchChangeRegionForm row without its HttpImage image_current_icon");
    }
    setText(L"label_current_name", utils::utf8ToWide(representative->goodMonthName));
    setText(L"label_supplier_type", supplierLabel(group.first));
    setText(L"label_current_id", L"ID：" + displayId(representative->equipmentId));
    setText(L"label_supplier_num", std::to_wstring(count) + L"台");
    if (ui::Control* more = item->FindSubControl(L"btn_more")) {
      more->AttachClick(ToWeakCallback([this, representative](ui::EventArgs*) {
        onMoreClick(representative);
        return true;
      }));
    }
    ++row;
  }
}

// Drops the loaded zones and makes replies still under way stale. A request sent while choice_ was
// 3 keeps that 3; after this call choice_ is 4 and its reply is ignored. With zones_ empty,
// chosenNode gives null, so OK is refused until new zones arrive.
void BatchChangeRegionForm::clearZones() {
  ++choice_;
  zones_.clear();
  zoneIndex_ = 0;
  nodeIndex_ = 0;
  if (provinceList_) provinceList_->RemoveAll();
  if (zoneList_) zoneList_->RemoveAll();
}

void BatchChangeRegionForm::reqZoneData(int row, const Group& group, const std::shared_ptr<PadInfo>& representative) {
  chosen_ = group;
  for (int k = 0; k < static_cast<int>(rowChecks_.size()); ++k) {
    // Passing false as the second argument changes the other boxes without an event. An unselect
    // event would run onCurrentRegionUnselected and wipe the group just stored in chosen_.
    if (k != row && rowChecks_[k]) rowChecks_[k]->Selected(false, false);
  }
  // Must come before the two requests: they capture choice_, and raising it afterwards would make
  // their own replies stale.
  clearZones();
  reqZoneChangeEquipment(representative);
  reqZoneChangeZoneList(representative);
}

void BatchChangeRegionForm::onCurrentRegionUnselected() {
  // A configId of -1 stands for no chosen group; onOkClick tests for it.
  chosen_ = {"", -1};
  clearZones();
  if (zoneName_) zoneName_->SetText(L"请先选择上方设备分组");
}

void BatchChangeRegionForm::onMoreClick(const std::shared_ptr<PadInfo>& representative) {
  std::wstring text;
  // Reads the selection anew at the click, so the list shows the devices ticked now, while the
  // row's count dates from when the list was filled.
  for (const auto& pad : selectedShownPads()) {
    if (pad->supplierType == representative->supplierType && pad->configId == representative->configId) {
      text += displayId(pad->equipmentId) + L",";
    }
  }
  showMessage(L"更多", text);
}

void BatchChangeRegionForm::reqZoneChangeEquipment(const std::shared_ptr<PadInfo>& pad) {
  const std::uint64_t choice = choice_;
  auto store = ToWeakCallback([this, choice](const std::string& zoneId) {
    // Compared on the UI thread when the reply is delivered, so a late answer for an earlier group
    // cannot replace the current zone.
    if (choice == choice_) currentZoneId_ = zoneId;
  });
  auto refused = ToWeakCallback([this](const std::wstring& message) { showMessage(L"系统提示", message); });
  http_.http_get(
      apiBase_ + "/userEquipment/getZoneChangeEquipment?equipmentId=" + std::to_string(pad->equipmentId),
      [store](const Json::Value& reply) {
        const std::string zoneId = jsonText(jsonMember(reply, "data"), "zoneId");
        nbase::PostTask(0, [store, zoneId] { store(zoneId); });
      },
      [refused](int, const std::wstring& message) { nbase::PostTask(0, [refused, message] { refused(message); }); },
      true);
}

void BatchChangeRegionForm::reqZoneChangeZoneList(const std::shared_ptr<PadInfo>& pad) {
  const std::uint64_t choice = choice_;
  auto fill = ToWeakCallback([this, choice, pad](const std::vector<ZoneInfo>& zones) {
    if (choice != choice_) return;  // another group was chosen meanwhile
    // clearZones emptied zones_ when this choice was made, so appending does not mix in zones of
    // another group.
    zones_.insert(zones_.end(), zones.begin(), zones.end());
    fillProvinceList(pad);
  });
  auto refused = ToWeakCallback([this](const std::wstring& message) { showMessage(L"系统提示", message); });
  http_.http_get(
      apiBase_ + "/userEquipment/getZoneChangeZoneList?equipmentId=" + std::to_string(pad->equipmentId),
      [fill](const Json::Value& reply) {
        auto zones = zones::parseZoneList(jsonMember(reply, "data"));
        // The parsed zones move into the posted task, so the worker shares no data with the
        // window.
        nbase::PostTask(0, [fill, zones = std::move(zones)] { fill(zones); });
      },
      [refused](int, const std::wstring& message) { nbase::PostTask(0, [refused, message] { refused(message); }); },
      true);
}

void BatchChangeRegionForm::fillProvinceList(const std::shared_ptr<PadInfo>& pad) {
  if (!provinceList_) return;
  provinceList_->RemoveAll();
  for (const ZoneInfo& zone : zones_) {
    // Only supplier type "2" has its present zone marked in the list.
    zones::addProvinceRow(provinceList_, zone, pad->supplierType == "2" && zone.zoneId == currentZoneId_);
  }
  zoneIndex_ = 0;
  provinceList_->SelectItem(0, false, true);
  fillZoneList(pad);
  if (!provinceSelectAttached_) {
    provinceSelectAttached_ = true;
    provinceList_->AttachEvent(ui::kEventSelect, ToWeakCallback([this, pad](ui::EventArgs*) {
      zoneIndex_ = provinceList_->GetCurSel();
      fillZoneList(pad);
      return true;
    }));
  }
}

void BatchChangeRegionForm::fillZoneList(const std::shared_ptr<PadInfo>& pad) {
  // Covers an empty zone list, where index 0 is already out of range, and a negative index when
  // the list has no selection.
  if (zoneIndex_ < 0 || zoneIndex_ >= static_cast<int>(zones_.size()) || !zoneList_) return;
  const ZoneInfo& zone = zones_[zoneIndex_];
  // Keeping data is offered only to supplier type "2" staying within its present zone. If that
  // zone is "7", picking "7" shows the box ticked, and picking "8" hides and unticks it.
  const bool keep = zone.zoneId == currentZoneId_ && pad->supplierType == "2";
  if (saveData_) {
    saveData_->SetFadeVisible(keep);
    saveData_->Selected(keep, false);
  }
  zoneList_->RemoveAll();
  for (const ZoneNode& node : zone.nodes) zones::addNodeRow(zoneList_, node);
  nodeIndex_ = 0;
  zoneList_->SelectItem(0, false, true);
  showSelectedZone();
  // The list control stays while its rows are replaced, so one handler serves every fill;
  // attaching again each time would run it repeatedly for a single selection.
  if (!zoneSelectAttached_) {
    zoneSelectAttached_ = true;
    zoneList_->AttachEvent(ui::kEventSelect, ToWeakCallback([this](ui::EventArgs*) {
      nodeIndex_ = zoneList_->GetCurSel();
      showSelectedZone();
      return true;
    }));
  }
}

// The pointer leads into zones_ and is good only until that vector changes, so use it at once and
// copy what must last. Null means that no zone or no node is available.
const ZoneNode* BatchChangeRegionForm::chosenNode() const {
  if (zoneIndex_ < 0 || zoneIndex_ >= static_cast<int>(zones_.size())) return nullptr;
  const auto& nodes = zones_[zoneIndex_].nodes;
  return nodeIndex_ >= 0 && nodeIndex_ < static_cast<int>(nodes.size()) ? &nodes[nodeIndex_] : nullptr;
}

void BatchChangeRegionForm::showSelectedZone() {
  if (const ZoneNode* node = chosenNode(); node && zoneName_) zoneName_->SetText(utils::utf8ToWide(node->dcName));
}

void BatchChangeRegionForm::onOkClick() {
  if (busy_) return;
  if (chosen_.second == -1) {
    showMessage(L"操作提示", L"请选择对应的区域后，再点击换区。");
    return;
  }
  // A group without a target node (zones not loaded, none, or a zone without nodes).
  if (!chosenNode()) {
    showMessage(L"系统提示", L"暂无可更换的目标区域，请稍后重试。");
    return;
  }
  onSubmitClick();
}

// Collects the group's devices from the current selection, not from the counts made when the list
// was filled, so devices unticked since then are left out. The caller must have checked
// chosenNode(), which is dereferenced below.
void BatchChangeRegionForm::onSubmitClick() {
  if (busy_) {
    kavo::info("RegionChange submit ignored mode=batch reason=request-in-flight");
    return;
  }
  Operation op;
  op.supplierType = chosen_.first;
  op.configId = chosen_.second;
  int locked = 0;
  for (const auto& pad : selectedShownPads()) {
    if (pad->supplierType != op.supplierType || pad->configId != op.configId) continue;
    op.ids.push_back(pad->equipmentId);
    op.padCodes[pad->equipmentId] = pad->padCode;
    // One device with a region change under way blocks the whole group: of ten devices with one
    // locked, none is sent.
    if (pad->operationPrompt() == kRegionPromptKind) ++locked;
  }
  if (op.ids.empty()) {
    kavo::error("RegionChange submit mode=batch result=no-matching-equipment supplierType={} configId={}",
                op.supplierType, op.configId);
    return;
  }
  if (locked > 0) {
    kavo::info("RegionChange submit blocked mode=batch reason=operation-in-progress equipmentCount={} lockedCount={} "
               "supplierType={} configId={}",
               op.ids.size(), locked, op.supplierType, op.configId);
    showMessage(L"操作提示", L"该设备组已有换区任务进行中，请等待设备换区完成后再试。");
    return;
  }
  // Set before the first asynchronous step, so that a further click on OK returns early.
  setBusy(true);
  op.holdData = saveData_ && saveData_->IsVisible() && saveData_->IsSelected();
  // The target is copied into the operation, so the later stages do not depend on the lists.
  op.targetDc = chosenNode()->dc;
  reqTaskBaseline(std::move(op));
}

// Each path that ends an operation has to call this with false, otherwise the form stays disabled.
// The IsWindow test covers a call made when there is no window handle.
void BatchChangeRegionForm::setBusy(bool busy) {
  busy_ = busy;
  if (IsWindow()) EnableWindow(!busy);
  if (okButton_) okButton_->SetEnabled(!busy);
  ShowLoadingTips(busy);
}

void BatchChangeRegionForm::reqTaskBaseline(Operation op) {
  const std::string requestId = utils::createGuidString();
  const std::int64_t startMs = utils::getTimeInMilliseconds();
  kavo::info("RegionChange task baseline request requestId={} mode=batch equipmentCount={} supplierType={} configId={}",
             requestId, op.ids.size(), op.supplierType, op.configId);
  // No prompt has been set at this stage, so a refusal has nothing to roll back, and if the window
  // closes meanwhile the operation simply ends.
  auto refuse = ToWeakCallback([this](const std::wstring& message) {
    setBusy(false);
    showMessage(L"系统提示", message);
  });
  auto ready = ToWeakCallback([this, op](std::int64_t baseline) {
    // The lambda's captured op is const, so the baseline goes into a copy.
    Operation next = op;
    next.baselineTaskId = baseline;
    prepareSubmit(next);
  });
  batch_tasks::reqTaskBaseline(http_, apiBase_,
                               {1, "RegionChange", requestId, startMs, L"无法确认现有批量换区任务，请稍后重试。",
                                L"网络异常，无法确认现有批量换区任务，请稍后重试。"},
                               ready, refuse);
}

void BatchChangeRegionForm::prepareSubmit(Operation op) {
  batch_tasks::setPrompts(kRegionPromptKind, op.padCodes);
  // Once the prompts are set they are rolled back whether or not the window still lives.
  std::weak_ptr<void> alive = GetWeakFlag();
  auto submit = ToWeakCallback([this](const Operation& op) { reqAddBatchZoneChangeTask(op); });
  const bool closing = utils::closeLargeWindowsForRegionChange(op.ids, [alive, submit, op] {
    // The submit callback does nothing once the window is gone, which would leave the prompts
    // standing; the flag is tested to clear them in that case.
    if (!alive.expired()) {
      submit(op);
    } else {
      batch_tasks::clearPrompts(kRegionPromptKind, op.padCodes);
    }
  });
  // Refused because a recording is running: nothing was sent, so the prompts are taken back and
  // the form can be used again.
  if (!closing) {
    batch_tasks::clearPrompts(kRegionPromptKind, op.padCodes);
    setBusy(false);
    ops_ui::showToast(GetHWND(), L"正在录制中，请先结束录制", 2000);
  }
}

void BatchChangeRegionForm::reqAddBatchZoneChangeTask(Operation op) {
  Json::Value body(Json::objectValue);
  body["equipmentIdList"] = Json::Value(Json::arrayValue);
  for (const std::int32_t id : op.ids) body["equipmentIdList"].append(id);
  body["holdDataFlag"] = op.holdData;
  body["targetDc"] = op.targetDc;
  const std::string requestId = utils::createGuidString();
  const std::int64_t startMs = utils::getTimeInMilliseconds();
  kavo::info("RegionChange submit requestId={} mode=batch equipmentCount={} supplierType={} configId={} holdData={} "
             "targetDc={} baselineTaskIdKnown={}",
             requestId, op.ids.size(), op.supplierType, op.configId, op.holdData, op.targetDc, op.baselineTaskId >= 1);
  // The reply may come after the form is destroyed, so the handlers take the manager's address and
  // a copy of the base address instead of reading members. The manager itself must outlive the
  // request.
  HttpManager* http = &http_;
  const std::string apiBase = apiBase_;
  auto windowDone = ToWeakCallback([this](bool tell, const std::wstring& message) {
    setBusy(false);
    if (tell) showMessage(L"系统提示", message);
  });
  auto resultBox = ToWeakCallback([this](const batch_tasks::BatchZoneChangeResult& result) {
    // setBusy enables the form's window, so it runs before the modal box opens; the other way
    // round the form could take input beneath the box.
    setBusy(false);
    showResultBox(result);
  });
  http_.http_post(
      apiBase_ + "/userEquipment/addBatchZoneChangeTask", jsonToString(body),
      [op, http, apiBase, resultBox, requestId, startMs](const Json::Value& reply) {
        const Json::Value& data = jsonMember(reply, "data");
        batch_tasks::BatchZoneChangeResult result = batch_tasks::readZoneChangeResult(data);
        const std::int64_t taskId = batch_tasks::readBatchTaskId(data);
        kavo::info("RegionChange response requestId={} mode=batch result=accepted code={} succeedCount={} failedCount={} "
                   "elapsedMs={}",
                   requestId, jsonInt(reply, "code"), result.succeedCount, result.failedCount, elapsedMs(startMs));
        std::vector<std::int32_t> failedIds;
        // atoi gives 0 for text that is not a number; such an entry matches no requested device,
        // and the count check below then decides.
        for (const auto& pad : result.failedPads) failedIds.push_back(std::atoi(pad.equipmentId.c_str()));
        // A reply with both counts zero and no failed devices only acknowledges the task, so all
        // requested devices count as accepted: for five devices succeedCount becomes 5.
        if (result.succeedCount == 0 && result.failedCount == 0 && result.failedPads.empty() && !op.ids.empty()) {
          result.succeedCount = static_cast<std::int32_t>(op.ids.size());
          kavo::info("RegionChange response requestId={} mode=batch result=accepted-all-by-task-ack equipmentCount={}",
                     requestId, op.ids.size());
        }
        nbase::PostTask(0, [op, http, apiBase, resultBox, result, failedIds, taskId] {
          std::vector<std::int32_t> accepted;
          for (const std::int32_t id : op.ids) {
            if (std::find(failedIds.begin(), failedIds.end(), id) == failedIds.end()) accepted.push_back(id);
          }
          // The accepted devices are the requested ones minus the failed ones, and must agree with
          // the server's count. For 11, 12, 13 with 12 failed, two remain, which fits a
          // succeedCount of 2. With a count of 3 it is unclear which devices were taken, so none
          // is treated as accepted and no monitor starts.
          if (static_cast<std::int32_t>(accepted.size()) != result.succeedCount) {
            kavo::error("RegionChange response mode=batch result=count-mismatch requestedCount={} succeedCount={} "
                        "failedCount={} resolvedSuccessCount={}",
                        op.ids.size(), result.succeedCount, result.failedCount, accepted.size());
            accepted.clear();
          }
          // Starts with every device and loses the accepted ones, so after a count mismatch all
          // prompts are cleared.
          std::map<std::int32_t, std::string> rejected = op.padCodes;
          for (const std::int32_t id : accepted) rejected.erase(id);
          batch_tasks::clearPrompts(kRegionPromptKind, rejected);
          if (!accepted.empty()) {
            std::map<std::int32_t, std::string> acceptedCodes;
            // at() cannot throw here: onSubmitClick adds a pad code for each ID it puts into ids.
            for (const std::int32_t id : accepted) acceptedCodes[id] = op.padCodes.at(id);
            batch_tasks::setPrompts(kRegionPromptKind, acceptedCodes);
            EventBus<>::instance().post("EVENT_REQ_PADINFOLIST");
            batch_tasks::MonitorStart start;
            start.kind = batch_tasks::regionChangeKind();
            start.http = http;
            start.apiBase = apiBase;
            start.equipmentIds = accepted;
            start.padCodes = op.padCodes;
            start.configId = op.configId;
            start.baselineTaskId = op.baselineTaskId;
            start.taskId = taskId;
            batch_tasks::startMonitor(std::move(start));
          }
          // Comes after the prompts and the monitor, which therefore do not depend on the window.
          // It shows the server's counts even when they did not match.
          resultBox(result);
        });
      },
      [op, windowDone, requestId, startMs](int code, const std::wstring& message) {
        kavo::error("RegionChange response requestId={} mode=batch result=request-failed code={} messageLength={} elapsedMs={}",
                    requestId, code, message.size(), elapsedMs(startMs));
        // The request was answered with a failure, so every prompt goes back before the form is
        // released with the message.
        nbase::PostTask(0, [op, windowDone, message] {
          batch_tasks::clearPrompts(kRegionPromptKind, op.padCodes);
          windowDone(true, message);
        });
      },
      false,
      [op, http, apiBase, windowDone, requestId, startMs](int code) {
        kavo::error("RegionChange response requestId={} mode=batch result=transport-failed code={} elapsedMs={}",
                    requestId, code, elapsedMs(startMs));
        // Tells a request that surely never reached the server from one whose answer was lost.
        // Only the first may be rolled back at once.
        const bool mayHaveArrived = batch_tasks::requestMayHaveArrived(code);
        nbase::PostTask(0, [op, http, apiBase, windowDone, mayHaveArrived] {
          if (mayHaveArrived) {
            // The task may exist: its devices keep their prompts until the list shows it or not.
            batch_tasks::MonitorStart start;
            start.kind = batch_tasks::regionChangeKind();
            start.http = http;
            start.apiBase = apiBase;
            start.equipmentIds = op.ids;
            start.padCodes = op.padCodes;
            start.configId = op.configId;
            start.baselineTaskId = op.baselineTaskId;
            // No task ID was received, so the monitor starts with all requested devices, the
            // baseline and this flag.
            start.unconfirmed = true;
            batch_tasks::startMonitor(std::move(start));
          } else {
            batch_tasks::clearPrompts(kRegionPromptKind, op.padCodes);
          }
          // Releases the form without a message box of its own in both cases.
          windowDone(false, L"");
        });
      });
}

void BatchChangeRegionForm::showResultBox(const batch_tasks::BatchZoneChangeResult& result) {
  auto* box = new BatchChangeRegionMsgFrom(result, this);
  box->Create(GetHWND(), L"BatchChangeRegionMsgFrom", 0xCA0000, 0);
  box->CenterWindow();
  box->ShowModalFake(GetHWND());
}
