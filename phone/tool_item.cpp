/*
 * Supplies the tool buttons of the phone windows. The table in toolItemsNamed is the source: the
 * functions for each window pick names from it, splitToolItems divides a list between column and
 * popup by the height available, and fillToolBox turns a list into controls. setToolItemChecked
 * later finds a button by the tool name that fillToolBox gave it.
 */
#include "phone/tool_item.h"

#include "platform/kit/box.h"
#include "platform/kit/global_manager.h"

namespace {

ToolItem item(const char* name, const char* title, const char* image, const char* selectedImage = "") {
  ToolItem t;
  t.name = name;
  t.title = title;
  t.image = image;
  t.selectedImage = selectedImage;
  return t;
}

constexpr int kColumnItemHeight = 58;
constexpr int kSideNavigationHeight = 120;

}  // namespace

std::vector<ToolItem> toolItemsNamed(std::initializer_list<std::string_view> names) {
  // Every tool of the phone windows, once: each window picks its own and their order.
  static const ToolItem kTools[] = {
      item("volume_up", "音量+", "pad2/pad_audio_add.png"),
      item("volume_down", "音量-", "pad2/pad_audio_sub.png"),
      item("rotation", "旋转", "pad2/pad_rotate.png"),
      item("upper", "上一台", "pad2/pad_upper.png"),
      item("below", "下一台", "pad2/pad_below.png"),
      item("microphone", "麦克风", "pad2/microphone_close.png", "pad2/microphone_open.png"),
      item("camera", "摄像头", "pad2/camera_close.png", "pad2/camera_open.png"),
      item("clipboard", "剪贴板", "pad2/pad_board.png"),
      item("upload", "导入", "pad2/pad_upload.png"),
      item("screenshot", "云机截图", "pad2/pad_screenshot.png"),
      item("screenshot_local", "本地截图", "pad2/pad_screenshot.png"),
      item("screenshot_dir", "截图目录", "pad2/pad_file.png"),
      item("keyboard", "键盘", "pad2/pad_keyboard.png", "pad2/pad_keyboard_selected.png"),
      item("adb", "ADB", "pad2/pad_adb.png"),
      item("blow", "吹一吹", "pad2/pad_blow.png", "pad2/pad_blow_selected.png"),
      item("shake", "摇一摇", "pad2/pad_shake.png"),
      item("more", "更多", "pad2/pad_more.png"),
  };
  std::vector<ToolItem> items;
  // The outer loop runs over the names, so the result follows the caller's order and not the
  // table's; a name given twice yields its item twice.
  for (const std::string_view name : names) {
    for (const ToolItem& tool : kTools) {
      if (tool.name == name) items.push_back(tool);
    }
  }
  return items;
}

std::vector<ToolItem> qiracoreToolItems(bool adbSwitchOn) {
  std::vector<ToolItem> items =
      toolItemsNamed({"volume_up", "volume_down", "rotation", "upper", "below", "microphone", "camera", "clipboard",
                      "upload", "screenshot", "screenshot_local", "screenshot_dir", "keyboard", "adb", "blow", "shake"});
  if (!adbSwitchOn) std::erase_if(items, [](const ToolItem& t) { return t.name == "adb"; });
  return items;
}

std::vector<ToolItem> baiduToolItems(int authorizeType) {
  // A phone lent to the user keeps only the window's own controls.
  if (authorizeType == 2) return toolItemsNamed({"rotation", "upper", "below"});
  return toolItemsNamed({"volume_up", "volume_down", "rotation", "upper", "below", "clipboard", "screenshot_local",
                         "screenshot_dir", "keyboard", "upload", "blow"});
}

// "more" must stay in the table: front() on an empty result is undefined.
ToolItem moreToolItem() { return toolItemsNamed({"more"}).front(); }

// Counts in units at 100% scale. A client of 1050 pixels at 150% is 700 units; less one item
// height that is 642, room for 11 items, and taking off one more leaves 10 slots. Of 16 tools, 9
// are then shown, "more" takes the tenth slot and 7 overflow.
ToolSplit splitToolItems(const std::vector<ToolItem>& all, int clientHeight, int dpiScale, bool sideNavigation) {
  int height = clientHeight;
  if (dpiScale != 100 && dpiScale > 0) height = height * 100 / dpiScale;
  int available = height - kColumnItemHeight;
  if (sideNavigation) available -= kSideNavigationHeight;
  const int slots = available / kColumnItemHeight - 1;
  const int count = static_cast<int>(all.size());
  // An exact fit needs no "more" and uses every slot; otherwise one slot is set aside for it. With
  // room to spare, say 12 slots for 5 tools, shown is 11, the loop below stops at 5 and neither
  // "more" nor an overflow results.
  const int shown = slots == count ? slots : slots - 1;
  ToolSplit split;
  for (int i = 0; i < shown && i < count; ++i) split.visible.push_back(all[i]);
  if (static_cast<int>(split.visible.size()) < count) split.visible.push_back(moreToolItem());
  if (shown >= 0) {
    for (int i = shown; i < count; ++i) split.overflow.push_back(all[i]);
  }
  return split;
}

std::wstring plainToolImage(const ToolItem& item, bool checked) {
  if (checked && !item.selectedImage.empty()) return ui::Utf8ToWide(item.selectedImage);
  return ui::Utf8ToWide(item.image);
}

void fillToolBox(ui::Box* box, const std::vector<ToolItem>& items, const std::wstring& itemSkin,
                 const ToolLook& look, const std::function<bool(ui::ButtonBox*)>& onClick) {
  if (!box) return;
  box->RemoveAll();
  for (const ToolItem& tool : items) {
    auto* button = new ui::ButtonBox();
    ui::GlobalManager::FillBoxWithCache(button, itemSkin);
    button->SetName(ui::Utf8ToWide(tool.name));
    if (auto* logo = dynamic_cast<ui::CheckBox*>(button->FindSubControl(L"img_logo"))) {
      // A state of -1, or a look without checkState, leaves the check state as the skin set it.
      const int state = look.checkState ? look.checkState(tool) : -1;
      if (state >= 0) logo->Selected(state == 1, false);
      if (look.image) {
        logo->SetStateImage(ui::kControlStateNormal, look.image(tool, false));
        logo->SetSelectedStateImage(ui::kControlStateNormal, look.image(tool, true));
      }
    }
    if (auto* title = dynamic_cast<ui::Label*>(button->FindSubControl(L"label_title"))) {
      title->SetText(ui::Utf8ToWide(tool.title));
    }
    box->Add(button);
    // The handler holds its own copy of onClick, so the caller's function object need not outlive
    // this call. onClick must not be empty: calling an empty std::function throws.
    button->AttachClick([button, onClick](ui::EventArgs*) { return onClick(button); });
  }
}

void setToolItemChecked(ui::Box* box, const std::wstring& name, bool checked) {
  if (!box) return;
  for (ui::Control* child : box->items()) {
    auto* button = dynamic_cast<ui::Box*>(child);
    // Children that are not boxes are passed over, and the search ends at the first one with the
    // name.
    if (!button || button->GetName() != name) continue;
    if (auto* logo = dynamic_cast<ui::CheckBox*>(button->FindSubControl(L"img_logo"))) logo->Selected(checked, false);
    return;
  }
}
