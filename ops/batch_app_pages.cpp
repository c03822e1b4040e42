/*
 * Builds what the batch start, stop and uninstall actions need: their texts, the ticked devices
 * and the page path. collectAppSelection reports whether H devices are among the ticked ones; if
 * so, untickHDevices drops them and gives the codes to pass to appPagePath.
 */
#include "ops/batch_app_pages.h"

#include <json/json.h>

#include "core/global_data.h"
#include "core/json_utils.h"
#include "net/url_text.h"

namespace batch_pages {

const AppActionText& appActionText(AppAction action) {
  // Indexed by the value of AppAction, so the rows must stay in the order start, stop, uninstall.
  // Being static, the table outlives the returned reference.
  static const AppActionText kTexts[] = {
      {"PC_CLICK_CLOUD_MACHINE_BATCH_OPERATION_START_APP",
       "/quenvar-web-pc/navigationPage?parameterUrl=batch/app&action=batchAppstart&padCodes=", L"启动应用",
       L"当前H设备暂不支持批量启动/停止应用", L"排除H设备并继续"},
      {"PC_CLICK_CLOUD_MACHINE_BATCH_OPERATION_STOP_APP",
       "/quenvar-web-pc/navigationPage?parameterUrl=batch/app&action=batchAppstop&padCodes=", L"停止应用",
       L"当前H设备暂不支持批量启动/停止应用", L"排查H设备并继续"},
      {"", "/quenvar-web-pc/navigationPage?parameterUrl=batch/app&action=batchAppuninstall&padCodes=", L"卸载应用",
       L"当前H设备暂不支持批量卸载应用", L"排除H设备并继续"},
  };
  return kTexts[static_cast<int>(action)];
}

bool isHDevice(const std::string& supplierType) { return supplierType == "2" || supplierType == "4"; }

AppSelection collectAppSelection(const DeviceTables& tables, const std::vector<int>& shownIds) {
  AppSelection selection;
  for (int id : shownIds) {
    const auto pad = tables.findPad(id);
    if (!pad || pad->equipmentId == 0 || !pad->selected) continue;
    selection.padCodes.push_back(pad->padCode);
    // H devices keep their place in padCodes here; only the flag tells the caller about them.
    if (isHDevice(pad->supplierType)) selection.hasHDevice = true;
  }
  return selection;
}

std::vector<std::string> untickHDevices(DeviceTables& tables, const std::vector<int>& shownIds) {
  std::vector<std::string> left;
  for (int id : shownIds) {
    if (id == 0) continue;
    const auto pad = tables.findPad(id);
    if (!pad || pad->equipmentId == 0 || !pad->selected) continue;
    if (isHDevice(pad->supplierType)) {
      // With ticked devices of supplier types "1", "2" and "4", the last two are unticked and only
      // the first one's code is returned.
      pad->selected = false;
    } else {
      left.push_back(pad->padCode);
    }
  }
  return left;
}

std::string appPagePath(AppAction action, const std::vector<std::string>& padCodes) {
  Json::Value list(Json::arrayValue);
  for (const auto& code : padCodes) list.append(code);
  return std::string(appActionText(action).pathPrefix) + urlEncode(nestedJsonText(list));
}

}  // namespace batch_pages
