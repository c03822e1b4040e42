// Batch power-off (stop billing) of the more menu.
#include "main/main_form.h"

bool MainForm::onBatchStopRenewalClick() { return true; }
void MainForm::confirmBatchStopBilling() {}
void MainForm::askBackupBeforePowerOff(double) {}
void MainForm::confirmPowerOffWithoutBackup(nim_comp::MsgBoxRet) {}
void MainForm::onBackupSpaceInsufficient(double) {}
void MainForm::reqBatchPadTurnOff(bool, const std::vector<std::int32_t>&) {}
