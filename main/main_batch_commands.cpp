// The batch device commands of the main window's menus.
#include "main/main_form.h"

bool MainForm::onBatchCreateClicked() { return true; }
bool MainForm::onBatchRestartClick() { return true; }
void MainForm::reqBatchReboot() {}
void MainForm::onBatchRebootDone(const std::vector<CloudOperationTarget>&) {}
bool MainForm::onBatchFactoryResetClick() { return true; }
void MainForm::reqBatchReset() {}
void MainForm::onBatchResetDone(const std::vector<CloudOperationTarget>&) {}
bool MainForm::onBatchPowerOnClick() { return true; }
void MainForm::reqBatchStartEquipment() {}
bool MainForm::onBatchDeleteDeviceClick() { return true; }
void MainForm::reqDeleteDevices() {}
bool MainForm::onBatchRenameClick() { return true; }
void MainForm::reqBatchUpdateEquipmentName(const std::string&) {}
bool MainForm::onBatchCancelAuthorizationClick() { return true; }
void MainForm::reqStopEquipmentAuthorize() {}
bool MainForm::onBatchMoveToGroupClick(const std::shared_ptr<GroupInfo>&) { return true; }
bool MainForm::onBatchCopyIdClick() { return true; }
bool MainForm::onBatchChangeConfigurationClick() { return true; }
bool MainForm::onBatchInstallAppClick() { return true; }
bool MainForm::onBatchScheduledRestartClick() { return true; }
bool MainForm::onAuthorizationManagementClick() { return true; }
