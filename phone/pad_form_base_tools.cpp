// What the phone window base adds for the tools: the drop shadow of the windows whose skins ask
// for one (Baidu and Volcano), the in-window tool button click, the tool column, the "qv" tool
// icons and the uploads to the device, from the file dialog or dropped on the window.
#include <cwchar>
#include <map>

#include "core/app_environment.h"
#include "core/log.h"
#include "core/pad_info.h"
#include "core/process_helpers.h"
#include "core/text_encoding.h"
#include "net/upload_manager.h"
#include "phone/board_form.h"
#include "phone/pad_form_base.h"
#include "phone/tool_item.h"
#include "platform/kit/components/file_dialog.h"
#include "platform/kit/control.h"
#include "platform/kit/event.h"
#include "platform/kit/label.h"
#include "platform/win/drop_files.h"
#include "telemetry/launch_state_tracker.h"

// Turns tool clicks and chosen files into actions of the phone window, and gives two skins a drop
// shadow. A tool button's name travels through onToolButtonClick to the window's onToolAction;
// runSharedTool maps the names it knows to methods and leaves the others to its caller. Uploads
// end at the manager set in services, or at the process-wide one when none is set.
UploadManager& PhoneWindowServices::uploadManager() const { return uploads ? *uploads : UploadManager::instance(); }

HWND PadFormBase::Create(HWND hwndParent, const std::wstring& windowName, DWORD dwStyle, DWORD dwExStyle,
                         const ui::UiRect& rc) {
  // The window can be destroyed while the kit creates it, so the flag is taken beforehand. Once it
  // has expired, only the local hwnd may be used and no member touched.
  std::weak_ptr<void> alive = GetWeakFlag();
  HWND hwnd = nim_comp::WindowEx::Create(hwndParent, windowName, dwStyle, dwExStyle, rc);
  if (!hwnd || alive.expired()) return hwnd;
  const std::wstring skin = GetSkinFile();
  if (skin == L"control_form.xml" || skin == L"pad_form.xml") shadow = StreamShadowWindow::createFor(this);
  return GetHWND();
}

LRESULT PadFormBase::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  StreamShadowWindow::beforeOwnerMessage(shadow, uMsg, wParam);
  // Handling a message can end this window's life, and the shadow member goes with it. The flag
  // lets the second shadow call be skipped then; the result is a local and can still be returned.
  std::weak_ptr<void> alive = GetWeakFlag();
  const LRESULT result = nim_comp::WindowEx::HandleMessage(uMsg, wParam, lParam, bHandled);
  if (!alive.expired()) StreamShadowWindow::afterOwnerMessage(shadow, uMsg);
  return result;
}

// Returns false when the skin has no control of that name, so a window can bind names that only
// some skins carry. The action is copied into the handler and lives as long as the handler does.
bool PadFormBase::bindClick(const std::wstring& name, std::function<void()> action) {
  auto* control = FindControl(name);
  if (!control) return false;
  control->AttachEvent(ui::kEventClick, [action](ui::EventArgs*) {
    action();
    return true;
  });
  return true;
}

bool PadFormBase::bindCheck(const std::wstring& name, std::function<void()> onSelect,
                            std::function<void()> onUnselect) {
  auto* check = ui::findControl<ui::CheckBox>(this, name);
  if (!check) return false;
  // Both handlers hang on select events, so Selected(value, false) sets the box without running
  // them.
  check->AttachSelect([onSelect](ui::EventArgs*) {
    onSelect();
    return true;
  });
  check->AttachUnSelect([onUnselect](ui::EventArgs*) {
    onUnselect();
    return true;
  });
  return true;
}

bool PadFormBase::onToolButtonClick(ui::EventArgs* event) {
  // The control's name is the action name, so renaming a tool button in a skin changes what it
  // does.
  if (event && event->pSender) onToolAction(event->pSender->GetName());
  return true;
}

void PadFormBase::fillToolColumn(const std::vector<ToolItem>& items, const std::wstring& skinFile,
                                 const ToolLook& look) {
  fillToolBox(ui::findControl<ui::Box>(this, L"box_tool1"), items, skinFile, look, [this](ui::ButtonBox* sender) {
    // The column reports only the button, so a minimal event is built around it to send its clicks
    // down the same path as other tool buttons. It lives on the stack: onToolButtonClick must not
    // keep the pointer.
    ui::EventArgs args;
    args.pSender = sender;
    return onToolButtonClick(&args);
  });
}

// More than a conversion: "upper" and "below" also set the launch tracker's function point. Call
// it once per real click, not just to get the name as UTF-8.
std::string PadFormBase::toolActionName(const std::wstring& action) {
  const std::string name = utils::wideToUtf8(action);
  if (name == "upper") LaunchStateTracker::instance().setFunctionPoint("PC_CLICK_CLOUD_MACHINE_PREV_DEVICE");
  if (name == "below") LaunchStateTracker::instance().setFunctionPoint("PC_CLICK_CLOUD_MACHINE_NEXT_DEVICE");
  return name;
}

// True means the action was run here. Names outside the table, such as "shake" or "rotation",
// return false and are the caller's to handle.
bool PadFormBase::runSharedTool(const std::string& name) {
  static const std::map<std::string, void (PadFormBase::*)()> kTools = {
      {"upload", &PadFormBase::chooseFilesToUpload},  {"below", &PadFormBase::below},
      {"upper", &PadFormBase::upper},                 {"keyboard", &PadFormBase::openKeymapEditor},
      {"blow", &PadFormBase::toggleBlow},             {"microphone", &PadFormBase::toggleMicrophone},
      {"camera", &PadFormBase::toggleCamera},         {"adb", &PadFormBase::openAdbPanel},
      {"more", &PadFormBase::toggleToolPopup},        {"volume_up", &PadFormBase::volumeUp},
      {"volume_down", &PadFormBase::volumeDown}};
  if (name == "clipboard") {
    BoardForm::open(this);
  } else if (name == "screenshot_dir") {
    utils::openWithShell(utils::utf8ToWide(AppEnvironment::instance().screenshotDir().string()));
  } else if (const auto tool = kTools.find(name); tool != kTools.end()) {
    (this->*tool->second)();
  } else {
    return false;
  }
  return true;
}

void PadFormBase::chooseFilesToUpload() {
  nim_comp::CFileDialogEx dialog;
  dialog.SetFilter({{L"所有文件(*.*)", L"*.*"}});
  dialog.SetMultiSel(true);
  dialog.SetParentWnd(GetHWND());
  // The dialog answers later; the weak callback drops the answer if the window has gone by then.
  dialog.AsyncShowOpenFileDlg(ToWeakCallback([this](int result, std::wstring path) { uploadDroppedFile(result, path); }));
}

void PadFormBase::uploadDroppedFile(int ok, const std::wstring& path) {
  // Any result but 1 is no chosen file, and without a device record there is no equipment id to
  // upload to.
  if (ok != 1 || !m_padInfo) return;
  kavo::info("file path {}", utils::wideToUtf8(path));
  services.uploadManager().addUploadTask(path, m_padInfo->equipmentId);
}

std::wstring PadFormBase::toolIconPath(const ToolItem& item, bool checked) {
  struct Icon {
    const char* name;
    const char* normal;
    const char* selected;
  };
  static const Icon kIcons[] = {
      {"volume_up", "qv_icons/stream_volume_up_default.svg", nullptr},
      {"volume_down", "qv_icons/stream_volume_down_default.svg", nullptr},
      {"rotation", "qv_icons/stream_rotate_default.svg", nullptr},
      {"upper", "qv_icons/stream_previous_default.svg", nullptr},
      {"below", "qv_icons/stream_next_default.svg", nullptr},
      {"clipboard", "qv_icons/stream_clipboard_default.svg", nullptr},
      {"screenshot", "qv_icons/stream_screenshot_default.svg", nullptr},
      {"screenshot_local", "qv_icons/stream_screenshot_default.svg", nullptr},
      {"screenshot_dir", "qv_icons/stream_folder_default.svg", nullptr},
      {"keyboard", "qv_icons/stream_keyboard_default.svg", "qv_icons/stream_keyboard_selected.svg"},
      {"adb", "qv_icons/stream_adb_default.svg", nullptr},
      {"shake", "qv_icons/stream_shake_default.svg", nullptr},
      {"blow", "qv_icons/stream_mic_default.svg", "qv_icons/stream_mic_selected.svg"},
      {"microphone", "qv_icons/stream_mic_default.svg", "qv_icons/stream_mic_selected.svg"},
      {"camera", "qv_icons/stream_camera_default.svg", "qv_icons/stream_camera_selected.svg"},
      {"upload", "qv_icons/stream_upload_default.svg", nullptr},
      {"more", "qv_icons/stream_more_default.svg", nullptr},
  };
  for (const Icon& icon : kIcons) {
    // A checked tool without a selected icon keeps its normal one: "camera" checked gives
    // stream_camera_selected.svg, while "upload" checked still gives stream_upload_default.svg.
    if (item.name == icon.name) return utils::utf8ToWide(checked && icon.selected ? icon.selected : icon.normal);
  }
  return plainToolImage(item, checked);
}

// Takes over the drop handle: DragFinish frees it at the end, so call this once per drop and do
// not use wParam as a drop handle afterwards.
std::vector<std::wstring> PadFormBase::takeDroppedFiles(WPARAM wParam) {
  auto drop = reinterpret_cast<HDROP>(wParam);
  std::vector<std::wstring> paths;
  const UINT count = win::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    // The whole path, however long: a cut one names another file or none.
    const UINT length = win::DragQueryFileW(drop, i, nullptr, 0);
    // The queried length leaves out the terminator, hence the + 1. For C:\a.txt the length is 8,
    // the buffer 9, and the 8 copied characters set the final size, which cuts the terminator off
    // again.
    std::wstring path(length + 1, L'\0');
    const UINT copied = win::DragQueryFileW(drop, i, path.data(), length + 1);
    path.resize(copied);
    paths.push_back(std::move(path));
  }
  win::DragFinish(drop);
  return paths;
}

std::wstring PadFormBase::recordingClockText(int seconds) {
  wchar_t text[32];
  // 3725 seconds give 3725 / 3600 = 1, 125 / 60 = 2 and 3725 % 60 = 5, so "01:02:05". From 100
  // hours on the first field just grows wider.
  std::swprintf(text, 32, L"%02d:%02d:%02d", seconds / 3600, seconds % 3600 / 60, seconds % 60);
  return text;
}
