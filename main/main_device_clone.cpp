/*
 * Opens the device clone window over the main one, and does nothing while there is no HTTP
 * manager.
 */
#include "main/main_form.h"
#include "ops/device_clone_from.h"

void MainForm::openDeviceClone() {
  if (!context_.http) return;
  auto* form = new DeviceCloneFrom(*context_.http, context_.apiBase);
  form->Create(GetHWND(), L"DeviceCloneFrom", WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, 0);
  form->CenterWindow();
  form->ShowModalFake(GetHWND());
  form->setOwnerWindow(GetHWND());
}
