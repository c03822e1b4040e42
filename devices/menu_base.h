#pragma once
// The device context menu shared by every control that stands for one cloud phone (the card and
// the rows of the device lists), and the server operations behind its items. The owner asks the
// server for the device's permissions, stores them here and then shows the menu. Menu, boxes
// and follow-ups run on the UI thread; replies arrive on the API manager's workers and post
// what touches controls to the UI thread, bound to weakFlag.
#include <functional>
#include <memory>
#include <string>

#include "devices/operate_info.h"
#include "platform/base/callback.h"
#include "platform/kit/ui_types.h"
#include "platform/kit/win_messages.h"

class HttpManager;
class PadInfo;
class TelemetryReporter;

namespace Json {
class Value;
}
namespace nim_comp {
class CMenuWnd;
}
namespace ui {
class Control;
}

class MenuBase {
 public:
  // http runs the menu's requests against the API base address; http outlives the owner.
  MenuBase(HttpManager& http, std::string apiBase);
  virtual ~MenuBase() = default;
  virtual std::shared_ptr<PadInfo>& padInfoHolder() = 0;
  // The window that holds the owner control: parent of the menu's boxes and toasts.
  virtual HWND getOwnerHwnd() = 0;
  // Asks the server for the permissions and shows the menu once they arrive.
  virtual void reqOperateInfo() {}

  // Builds the menu from "card_menu.xml" and opens it with its top-left corner at the screen
  // point; the menu window, or null when the skin cannot be built.
  nim_comp::CMenuWnd* showCardMenu(const ui::UiPoint& point);
  nim_comp::CMenuWnd* showCardMenuAtCursor();
  void reportClick(const std::string& eventName);
  // Where the click reports go; the process-wide reporter unless set.
  void setTelemetryReporter(TelemetryReporter& reporter) { reporter_ = &reporter; }
  void showRequestError(const std::wstring& message);

  // Restart, factory reset and power.
  void reqPadReboot(bool alternatePolicy, const std::string& padCode);
  void confirmFactoryReset();
  void reqPadReset(const std::string& padCode);
  void onRebootAccepted(int equipmentId, const std::string& supplierType, const std::string& padCode);
  void onResetAccepted(int equipmentId, const std::string& supplierType, const std::string& padCode);
  static void finishQiracoreReset(int equipmentId);
  static void stopPreviewForCloudOperation(int equipmentId, const std::string& supplierType,
                                           const std::string& padCode, const std::string& operation);
  void reqPowerOffCheck(int equipmentId);
  // code and data.dataSizeUsed of the check's reply.
  void onPowerOffCheck(int code, double sizeGb);
  void promptBackupBeforeShutdown(double sizeGb);
  void promptSpaceForBackup(double sizeGb);
  void reqPowerOff(int equipmentId, bool backup);
  void onPowerOn();
  void reqPowerOn(int equipmentId);

  // Rename, delete, group move, authorisation and device id.
  void showRenameDialog(bool withClickReport);
  void reqRenamePad(const std::string& newName);
  void confirmDeleteDevice();
  void reqDeleteDevice(int equipmentId);
  void showMoveGroupMenu(ui::Control* item);
  void hideMoveGroupMenu();
  void closeMoveGroupMenu();
  void reqMoveGroup(int equipmentId, int groupId, int operateType);
  void onMoveGroupDone();
  // Where a sub-menu opens beside a menu item, in screen coordinates.
  static ui::UiPoint menuSubPopupPoint(ui::Control* item);
  void openDeviceManagementPage(bool transfer, int equipmentId);
  void confirmCancelAuthorization();
  void reqCancelAuthorization();
  void copyEquipmentId(const std::wstring& deviceIdText);

  // Change machine, region, device and configuration, and renewal.
  void onChangeMachine();
  void reqPadExchange(bool keepData);
  void onChangeRegion();
  void reqZoneChangeEquipment();
  void openChangeRegionForm();
  void onChangeDevice();
  void onChangeConfig();
  void onRenew();

  OperateInfoMap operateInfos;  // written and read on the UI thread only

 protected:
  std::string apiUrl(const char* format, int equipmentId) const;
  // POSTs a JSON body; the failure shows the server's message over the owner's window.
  void postOperation(const std::string& path, const std::string& body, std::function<void(const Json::Value&)> done);
  void showRefusal(const std::wstring& text);
  void showToast(const std::wstring& text);
  // Asks the main window to reload the device list ("EVENT_REQ_PADINFOLIST").
  static void refreshDeviceList();
  // Group sync is on: operations on a single device wait for it to end.
  static bool syncRunning();

  HttpManager& http_;
  std::string apiBase_;
  TelemetryReporter* reporter_ = nullptr;
  nbase::WeakCallbackFlag weakFlag;
};
