#pragma once
// The tool buttons of a phone window: the item record, the Qiracore window's list, the split
// into the column that fits beside the picture and the overflow that the popup shows, and the
// filling of a tool box from the item skins. UI thread.
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kit/label.h"

struct ToolItem {
  std::string image;          // skin path of the normal picture
  std::string selectedImage;  // skin path of the checked picture; empty when none
  bool checked = false;       // the popup's check state when checkable
  std::string title;          // caption under the icon
  std::string name;           // action key and control name
  bool checkable = false;
};

// The items of those names in that order, from the one table of every tool; an unknown name is
// left out.
std::vector<ToolItem> toolItemsNamed(std::initializer_list<std::string_view> names);

// Every item a Qiracore window offers, in column order; "adb" only with the switch on.
std::vector<ToolItem> qiracoreToolItems(bool adbSwitchOn);

// Every item a Baidu window offers, in column order; a phone of authorisation type 2 gets only
// "rotation", "upper" and "below".
std::vector<ToolItem> baiduToolItems(int authorizeType);

// The "more" item that closes a column which cannot hold every item.
ToolItem moreToolItem();

struct ToolSplit {
  std::vector<ToolItem> visible;   // ends with "more" when items overflow
  std::vector<ToolItem> overflow;  // what the popup offers
};

// Splits `all` for a window whose client height is `clientHeight` screen pixels at `dpiScale`
// percent; side navigation keys take 120 units of the column.
ToolSplit splitToolItems(const std::vector<ToolItem>& all, int clientHeight, int dpiScale, bool sideNavigation);

// How an item's "img_logo" is dressed when its box is built.
struct ToolLook {
  // The check state to show; nothing keeps the skin's default.
  std::function<int(const ToolItem&)> checkState;  // -1 skin default, 0 unchecked, 1 checked
  std::function<std::wstring(const ToolItem&, bool checked)> image;
};

// The plain look: normal `image`, selected `selectedImage` or `image` when that is empty.
std::wstring plainToolImage(const ToolItem& item, bool checked);

// Checks or clears the "img_logo" of the item of that name in a box that fillToolBox filled.
void setToolItemChecked(ui::Box* box, const std::wstring& name, bool checked);

// Removes every child of `box` and adds one button box per item from the item skin, named
// after the item, dressed by `look`; a click calls `onClick` with the box as sender.
void fillToolBox(ui::Box* box, const std::vector<ToolItem>& items, const std::wstring& itemSkin,
                 const ToolLook& look, const std::function<bool(ui::ButtonBox*)>& onClick);
