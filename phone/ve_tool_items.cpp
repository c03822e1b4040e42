#include "phone/ve_tool_items.h"

namespace {

constexpr int kVeSlotHeight = 58;
constexpr int kVeSideNavigationHeight = 120;

ToolItem veToolItem(const char* name, const char* title, const char* image, const char* selectedImage = "",
              bool checked = false, bool checkable = false) {
  ToolItem t;
  t.name = name;
  t.title = title;
  t.image = image;
  t.selectedImage = selectedImage;
  t.checked = checked;
  t.checkable = checkable;
  return t;
}

}  // namespace

std::vector<ToolItem> volcanoToolItems(const VolcanoToolState& state) {
  std::vector<ToolItem> items = {
      veToolItem("volume_up", "音量+", "pad2/pad_audio_add.png"),
      veToolItem("volume_down", "音量-", "pad2/pad_audio_sub.png"),
      veToolItem("rotation", "旋转", "pad2/pad_rotate.png"),
      veToolItem("upper", "上一台", "pad2/pad_upper.png"),
      veToolItem("below", "下一台", "pad2/pad_below.png"),
      veToolItem("microphone", "麦克风", "pad2/microphone_close.png", "pad2/microphone_open.png", state.voiceActive, true),
      veToolItem("camera", "摄像头", "pad2/camera_close.png", "pad2/camera_open.png", state.cameraOn, true),
      veToolItem("clipboard", "剪贴板", "pad2/pad_board.png"),
      veToolItem("screenshot_local", "本地截图", "pad2/pad_screenshot.png"),
      veToolItem("screenshot", "云机截图", "pad2/pad_screenshot.png"),
      veToolItem("screenshot_dir", "截图目录", "pad2/pad_file.png"),
      veToolItem("keyboard", "键盘", "pad2/pad_keyboard.png", "pad2/pad_keyboard_selected.png", state.openKeymap),
      veToolItem("adb", "ADB", "pad2/pad_adb.png"),
      veToolItem("upload", "导入", "pad2/pad_upload.png"),
      veToolItem("shake", "摇一摇", "pad2/pad_shake.png"),
      veToolItem("blow", "吹一吹", "pad2/pad_blow.png", "pad2/pad_blow_selected.png", state.blowActive, true),
  };
  if (state.authorizeType == 2) return {items[2], items[3], items[4]};
  return items;
}

ToolSplit volcanoToolSplit(const std::vector<ToolItem>& all, int clientHeight, int dpiPercent, bool sideNavigation) {
  const int height = dpiPercent > 0 ? clientHeight * 100 / dpiPercent : clientHeight;
  const int available = height - kVeSlotHeight - (sideNavigation ? kVeSideNavigationHeight : 0);
  const int count = static_cast<int>(all.size());
  int slots = available / kVeSlotHeight - 1;
  if (count != slots) --slots;
  if (slots < 0) slots = 0;
  ToolSplit split;
  for (int i = 0; i < slots && i < count; ++i) split.visible.push_back(all[i]);
  if (static_cast<int>(split.visible.size()) < count) split.visible.push_back(moreToolItem());
  for (int i = slots; i < count; ++i) split.overflow.push_back(all[i]);
  return split;
}

DelayBadge delayBadgeOf(int milliseconds) {
  if (milliseconds < 90) return {L"qv_icons/stream_signal_green.svg", L"delay_green"};
  if (milliseconds >= 150) return {L"qv_icons/stream_signal_red.svg", L"delay_red"};
  return {L"qv_icons/stream_signal_yellow.svg", L"delay_yellow"};
}
