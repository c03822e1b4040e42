// The Baidu phone window's large stream: start, render mode, restart, token refresh, the
// session-limit retry and the reconnect answers.
#include "core/pad_info.h"
#include "phone/pad_form_bd.h"
#include "session/pad_control_bd.h"
#include "video/d3d_renderer.h"

void PadFormBD::start() {}

VideoDisplay* PadFormBD::getVideoDisplay() { return renderer.get(); }

bool PadFormBD::restartLargeStreamConnection() { return false; }

void PadFormBD::refreshBaiduToken() {}

void PadFormBD::freeSessionAndRetry() {}

bool PadFormBD::closeOtherSwitchedWindow(int) { return false; }

void PadFormBD::onIdleReconnect(int result, bool) {
  if (result != 0) Close(1);
}

void PadFormBD::onSessionReconnect(int result, bool) {
  if (result != 0) Close(1);
}

int PadFormBD::chooseRenderMode() { return D3dRenderer::kModePerWindow; }

std::wstring PadFormBD::resolveRenderMode(std::string& source) {
  source = "default";
  return std::wstring();
}

std::string PadFormBD::renderModeName(int mode) { return mode == 1 ? "shared-d3d9ex" : "per-window-d3d9"; }
