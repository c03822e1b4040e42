// Pictures the program puts on skin controls at run time: each must be found from the window
// that shows the skin, as the skin's own images are. The rows come from the code that sets them;
// where the code keeps its pictures in a table or function, the row asks it.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "main/card_grid.h"
#include "ops/upload_file_item.h"
#include "phone/pad_form_base.h"
#include "phone/tool_item.h"
#include "phone/ve_tool_items.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/window.h"
#include "skin_images.h"
#include "skin_theme.h"

namespace {

// Builds each listed skin and checks that the pictures the program sets from code can be loaded
// for the resulting window. A row ties a skin and one of its controls to picture paths. Small
// helpers make the path lists, some by joining name pieces and others by calling the program's own
// functions, and codeImages() gathers them into rows. The test at the end walks the rows with one
// shared theme. Each path is resolved against the window built from the row's skin, so it must be
// written as that skin needs it.
struct CodeImages {
  const char* skin;
  const wchar_t* control;  // the skin's control that shows them
  std::vector<std::wstring> images;
};

// stem + look + tail for each look, as the code builds the pictures of a control's states.
std::vector<std::wstring> looks(const std::wstring& stem, std::initializer_list<const wchar_t*> names,
                                const std::wstring& tail = L".svg") {
  // Nothing is put between the pieces, so the stem must end in its own slash or underscore. The
  // stem "pad2/" with "gray" and "red" and the tail ".png" gives pad2/gray.png and pad2/red.png,
  // in that order.
  std::vector<std::wstring> out;
  for (const wchar_t* name : names) out.push_back(stem + name + tail);
  return out;
}

std::vector<std::wstring> joined(std::vector<std::wstring> a, const std::vector<std::wstring>& b) {
  // The first list is taken by value, so appending to it leaves the caller's list as it was.
  // Duplicates are kept.
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A menu row's icon at rest and under the mouse (or chosen), named from the menu's skin folder.
std::vector<std::wstring> menuIcon(const std::wstring& stem, const wchar_t* lit) {
  // The stem "sort_clock" with the lit look "active" gives ../kavo/qv_icons/sort_clock_default.svg
  // and ../kavo/qv_icons/sort_clock_active.svg.
  return looks(L"../kavo/qv_icons/" + stem + L"_", {L"default", lit});
}

std::vector<std::wstring> createCardIcons() {
  std::vector<std::wstring> out;
  for (int scale = 0; scale < 3; ++scale) {
    // The size in the file name is asked of createCardMetrics, so a new icon size there also needs
    // a picture of that size. An icon of 24 would ask for create_card_plus_24.svg.
    out.push_back(L"kavo/qv_icons/create_card_plus_" + std::to_wstring(createCardMetrics(scale).icon) + L".svg");
  }
  return out;
}

std::vector<std::wstring> toolImages(const std::vector<ToolItem>& items,
                                     std::wstring (*image)(const ToolItem&, bool checked)) {
  std::vector<std::wstring> out;
  // Both states are asked for, since a tool may have a different picture when checked.
  for (const ToolItem& item : items) {
    out.push_back(image(item, false));
    out.push_back(image(item, true));
  }
  // The "more" tool is not part of the item lists and is added here in its unchecked state, so n
  // items give 2n + 1 paths.
  out.push_back(image(moreToolItem(), false));
  return out;
}

std::vector<ToolItem> qvToolItems() {
  VolcanoToolState everything;
  // The flags must be raised before volcanoToolItems reads the state below. The tools are asked
  // for in this one state, with all four flags on.
  everything.openKeymap = everything.voiceActive = everything.cameraOn = everything.blowActive = true;
  std::vector<ToolItem> items = baiduToolItems(0);
  // The Baidu and Volcano tools go into one list because both are checked against the same skin,
  // tool_item_qv.xml. A tool found in both lists is simply checked twice.
  for (const ToolItem& item : volcanoToolItems(everything)) items.push_back(item);
  return items;
}

std::vector<std::wstring> volcanoDelayBadges() {
  std::vector<std::wstring> out;
  // Each delay is a sample handed to the program's own delayBadgeOf. If its limits move, pick the
  // samples again so that they still reach every badge.
  for (int milliseconds : {10, 100, 200}) out.push_back(delayBadgeOf(milliseconds).image);
  return out;
}

std::vector<std::wstring> uploadFileIcons() {
  std::vector<std::wstring> out;
  // A picture is covered when one of these three type values leads to it, so a new icon in
  // defaultIcon needs a value here.
  for (int fileType : {1, 3, 0}) out.push_back(ui::UploadFileItem::defaultIcon(fileType));
  return out;
}

std::vector<CodeImages> codeImages() {
  // Lists used by more than one row are named up front, so that the Baidu and Volcano cards, for
  // example, are held to the same check box pictures.
  const std::vector<std::wstring> cardChecks = {
      L"kavo/login/checkbox_unselected_qv.svg",         L"kavo/qv_icons/card_checkbox_selected.svg",
      L"kavo/qv_icons/card_checkbox_unselected_14.svg", L"kavo/qv_icons/card_checkbox_selected_14.svg",
      L"kavo/qv_icons/card_checkbox_unselected_12.svg", L"kavo/qv_icons/card_checkbox_selected_12.svg"};
  const std::vector<std::wstring> stillImages = {L"pad2/android10img.png", L"pad2/android10img_landscape.png"};
  // Two sets of three: the plain names such as card_more_hover.svg, and those with the longer
  // tail, such as card_more_hover_16.svg.
  const std::vector<std::wstring> cardMore =
      joined(looks(L"kavo/qv_icons/card_more_", {L"default", L"hover", L"selected"}),
             looks(L"kavo/qv_icons/card_more_", {L"default", L"hover", L"selected"}, L"_16.svg"));
  // Four looks for each of two stems make eight pictures, all for the one button.
  const std::vector<std::wstring> direction =
      joined(looks(L"qv_icons/device_direction_", {L"default", L"hover", L"selected", L"disabled"}),
             looks(L"qv_icons/device_direction_to_portrait_", {L"default", L"hover", L"selected", L"disabled"}));
  const std::vector<std::wstring> chevrons =
      joined(looks(L"qv_icons/chevron-left_", {L"default", L"hover", L"selected"}),
             looks(L"qv_icons/chevron-right_", {L"default", L"hover", L"selected"}));
  const std::vector<std::wstring> wechat = looks(L"main/btn_wechat_", {L"light", L"gray"}, L".png");
  const std::vector<std::wstring> qq = looks(L"main/btn_qq_", {L"light", L"gray"}, L".png");
  const std::vector<std::wstring> syncStatus = {L"pad2/sync_status.png"};
  const std::vector<std::wstring> keyButtons = {L"pad2/bk_key_button.png", L"pad2/key_close.png"};

  // A skin may have several rows, one for each control, and a list shared by rows is copied into
  // each.
  return {
      // Menus.
      {"kavo/sort_menu.xml", L"sort_icon_default", menuIcon(L"sort_list", L"hover")},
      {"kavo/sort_menu.xml", L"sort_icon_create_desc", menuIcon(L"sort_clock", L"active")},
      {"kavo/sort_menu.xml", L"sort_icon_create_asc", menuIcon(L"sort_clock", L"active")},
      {"kavo/sort_menu.xml", L"sort_icon_time_desc", menuIcon(L"sort_clock", L"active")},
      {"kavo/sort_menu.xml", L"sort_icon_time_asc", menuIcon(L"sort_clock", L"active")},
      {"kavo/manager_menu.xml", L"device_menu_transfer_icon", menuIcon(L"device_menu_transfer", L"hover")},
      {"kavo/manager_menu.xml", L"device_menu_authorize_icon", menuIcon(L"device_menu_authorize", L"hover")},
      {"kavo/manager_menu.xml", L"device_menu_management_icon", menuIcon(L"device_menu_management", L"hover")},
      {"kavo/manager_menu.xml", L"device_menu_record_icon", menuIcon(L"device_menu_record", L"hover")},
      {"kavo/card_mode_menu.xml", L"view_size_big_icon", menuIcon(L"view_size_big", L"active")},
      {"kavo/card_mode_menu.xml", L"view_size_medium_icon", menuIcon(L"view_size_medium", L"active")},
      {"kavo/card_mode_menu.xml", L"view_size_small_icon", menuIcon(L"view_size_small", L"active")},
      {"kavo/window_more_menu.xml", L"more_menu_start_icon", menuIcon(L"more_menu_start", L"hover")},
      {"kavo/window_more_menu.xml", L"more_menu_stop_icon", menuIcon(L"more_menu_stop", L"hover")},
      {"kavo/window_more_menu.xml", L"more_menu_delete_icon", menuIcon(L"more_menu_delete", L"hover")},
      {"kavo/window_more_menu.xml", L"more_menu_reset_icon", menuIcon(L"more_menu_reset", L"hover")},
      {"kavo/group_menu.xml", L"group_menu_delete_icon", menuIcon(L"more_menu_delete", L"hover")},
      {"kavo/group_menu.xml", L"group_menu_rename_icon",
       {L"../kavo/qv_icons/batch_menu_rename.svg", L"../kavo/qv_icons/group_menu_rename_hover.svg"}},
      // The main window and its rows.
      {"kavo/main_form.xml", L"box_filter_tags", {L"qv_icons/close_window_default.svg"}},
      {"kavo/main_form.xml", L"chk_all",
       {L"kavo/qv_icons/checkbox_partial_main.svg", L"kavo/login/checkbox_unselected_qv.svg"}},
      {"kavo/main_form.xml", L"btn_expand_all_icon", {L"pad2/tree_open.png", L"pad2/tree_close.png"}},
      {"kavo/main_form.xml", L"btn_direction", direction},
      {"kavo/main_form.xml", L"btn_show_list", chevrons},
      {"kavo/main_form.xml", L"btn_wechat", wechat},
      {"kavo/main_form.xml", L"btn_qq", qq},
      {"kavo/create_machine_card.xml", L"btn_create_icon", createCardIcons()},
      {"kavo/group_list_item.xml", L"chk_selected",
       {L"common/checkbox_part_selected.png", L"common/checkbox_unselected.png"}},
      {"kavo/pad_card_item_bd.xml", L"chk_select", cardChecks},
      {"kavo/pad_card_item_ve.xml", L"chk_select", cardChecks},
      {"kavo/pad_card_item_bd.xml", L"box_default", stillImages},
      {"kavo/pad_card_item_ve.xml", L"box_default", stillImages},
      {"kavo/pad_card_item_ve.xml", L"btn_card_more", cardMore},
      {"kavo/pad_list_item_new.xml", L"ctrl_status", looks(L"pad2/", {L"gray", L"red", L"green", L"blue"}, L".png")},
      // Dialogs.
      {"kavo/settings_form.xml", L"icon_settings_wechat", wechat},
      {"kavo/settings_form.xml", L"icon_settings_qq", qq},
      {"kavo/settings_form.xml", L"settings_window_size_combo",
       {L"qv_icons/chevron-down_account.svg", L"qv_icons/chevron-down_disabled.svg"}},
      {"kavo/zone_list_item.xml", L"image_status", looks(L"main/stock_", {L"1", L"2", L"3", L"4"}, L".png")},
      {"kavo/upload_file_item.xml", L"image_file_type", uploadFileIcons()},
      // The phone windows: Baidu, Qiracore, Volcano.
      {"kavo/control_form.xml", L"image_pad_delay", looks(L"qv_icons/stream_signal_", {L"green", L"yellow", L"red"})},
      {"kavo/control_form_qir.xml", L"image_pad_delay",
       looks(L"pad2/pad_delay_", {L"green", L"yellow", L"red"}, L".png")},
      {"kavo/pad_form.xml", L"image_pad_delay", volcanoDelayBadges()},
      {"kavo/control_form.xml", L"ctl_sync_status", syncStatus},
      {"kavo/control_form_qir.xml", L"ctl_sync_status", syncStatus},
      {"kavo/pad_form.xml", L"ctl_sync_status", syncStatus},
      {"kavo/control_form.xml", L"box_mask", keyButtons},
      {"kavo/control_form_qir.xml", L"box_mask1", keyButtons},
      {"kavo/pad_form.xml", L"box_mask", keyButtons},
      {"kavo/tool_item.xml", L"img_logo", toolImages(qiracoreToolItems(true), plainToolImage)},
      {"kavo/tool_item_qv.xml", L"img_logo", toolImages(qvToolItems(), &PadFormBase::toolIconPath)},
  };
}

TEST(CodeImages, EveryPictureTheCodePutsOnASkinControlIsFound) {
  skins::Theme theme;
  for (const CodeImages& row : codeImages()) {
    const skins::BuiltSkin& built = theme.build(row.skin);
    // A skin that fails to build ends the whole test here, because the lines below go through the
    // window pointer.
    ASSERT_NE(built.window, nullptr) << row.skin;
    // A missing control is reported without skipping the row's pictures, as their check needs the
    // window and not the control.
    EXPECT_NE(built.window->FindControl(row.control), nullptr)
        << row.skin << ": the code puts pictures on \"" << ui::WideToUtf8(row.control) << "\", which the skin lacks";
    for (const std::wstring& image : row.images) {
      // The failure names the skin, the control, the path and the folder searched, and the loop
      // goes on, so one run lists all the missing pictures of the skins it builds.
      EXPECT_TRUE(skins::imageLoads(image, *built.window))
          << row.skin << ": \"" << ui::WideToUtf8(row.control) << "\" gets \"" << ui::WideToUtf8(image)
          << "\", a picture the kit cannot find from the skin folder \""
          << ui::WideToUtf8(built.window->GetSkinFolderPath()) << "\" or the theme";
    }
  }
}

}  // namespace
