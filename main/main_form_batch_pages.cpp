// The batch application pages, the arrangement of the phone windows, the batch one-click new
// device and the batch region change. UI thread only.
#include "main/main_form.h"

bool MainForm::onBatchTaskListClicked() { return true; }

bool MainForm::onProxyPageClicked() { return true; }

bool MainForm::onBatchStartAppClicked() { return true; }

bool MainForm::onBatchStopAppClicked() { return true; }

bool MainForm::onBatchUninstallAppClicked() { return true; }

void MainForm::arrangePadWindows(int) {}

bool MainForm::onBatchOneClickNewDeviceClick() { return true; }

bool MainForm::onBatchChangeRegionClick() { return true; }
