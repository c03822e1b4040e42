// Every named control the code casts to a class of its own must be of that class in the skin
// that holds it: a failed cast silently drops what the code meant to do with the control. The
// table comes from the code's casts (findControl<T>, findSubControl<T>, dynamic_cast<T*> of
// FindControl or FindSubControl, FindMenuElement), each under the skin the casting code works
// on, with the most derived class where the code casts a control to several.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/http_image.h"
#include "devices/tile_box_list.h"
#include "keymap/my_box.h"
#include "platform/browser/cef_control_base.h"
#include "platform/kit/box.h"
#include "platform/kit/components/menu_wnd.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/label.h"
#include "platform/kit/progress.h"
#include "platform/kit/rich_edit.h"
#include "platform/kit/scroll_box.h"
#include "platform/kit/window.h"
#include "skin_theme.h"
#include "video/video_box.h"
#include "video/video_box_bd.h"

namespace {

// Checks named skin controls against the C++ classes that the program casts them to. Each row
// pairs a skin and a control name with a class, held both as text for messages and as a function
// that tries the cast. The CAST macro makes both from one type name, and casts() holds the
// finished table. The test builds the skin of each row, finds the control, runs the row's function
// and compares the answer with the list of known mismatches. A missing control, an unlisted
// mismatch and a listed control that now matches are each reported as a failure.
struct Cast {
  const char* skin;
  const wchar_t* control;
  // The class as it is spelled in the table, such as "ui::Label". It serves the failure messages
  // alone; the verdict comes from the function below, so this text has no say in whether a row
  // passes.
  const char* className;
  // Tells whether the control can be cast to the row's class. A plain function pointer is enough
  // because the lambda that fills it captures nothing, and it lets rows for unrelated classes
  // share one type and sit in one vector.
  bool (*is)(ui::Control*);
};

// The type is written once and used twice: #T turns it into the text for messages, and the lambda
// uses it in the cast, so the two cannot drift apart. With ui::Button, the text is "ui::Button"
// and the lambda tries dynamic_cast<ui::Button*>. A control of a class derived from T passes as
// well, just as it would in the program. The cast needs the full definition of T, so a row with a
// new class also needs that class's header above. The values fill Cast in the order of its fields,
// so reordering the fields means changing this line too.
#define CAST(skin, control, T) \
  Cast { skin, control, #T, [](ui::Control* c) { return dynamic_cast<T*>(c) != nullptr; } }

const std::vector<Cast>& casts() {
  // Built on the first call and kept for the rest of the run. The rows are sorted by skin and then
  // by control name, which makes a gap or a double entry easy to spot; keep to that order when
  // adding one. The class belongs to the pair and not to the control name alone: btn_send is a
  // ui::Label in bind_phone_form.xml but a ui::Button in login_form.xml, and content is a
  // ui::RichEdit in msgbox.xml but a ui::Label in replacement_form.xml. Copying a row to another
  // skin therefore means checking the class again.
  static const std::vector<Cast> table = {
      CAST("kavo/account_menu_rows.xml", L"label_phone", ui::Label),
      CAST("kavo/activity_form.xml", L"image_url", ui::HttpImage),
      CAST("kavo/add_accounts_list_item.xml", L"add_accounts", ui::CheckBox),
      CAST("kavo/application_webview_form.xml", L"cef_control", nim_comp::CefControlBase),
      CAST("kavo/application_webview_form.xml", L"label_window_title", ui::Label),
      CAST("kavo/authorize_management_form.xml", L"authorize_management_tree", ui::ListBox),
      CAST("kavo/authorize_management_form.xml", L"chk_select_all", ui::CheckBox),
      CAST("kavo/authorize_management_form.xml", L"edit_search", ui::RichEdit),
      CAST("kavo/authorize_management_list_item.xml", L"chk_select", ui::CheckBox),
      CAST("kavo/backup_data_from.xml", L"label_could_id", ui::Label),
      CAST("kavo/backup_data_from.xml", L"label_could_name", ui::Label),
      CAST("kavo/backup_data_from.xml", L"rich_input", ui::RichEdit),
      CAST("kavo/batch_change_region_form.xml", L"btn_ok", ui::Button),
      CAST("kavo/batch_change_region_form.xml", L"chk_save_data", ui::CheckBox),
      CAST("kavo/batch_change_region_form.xml", L"label_zone_name", ui::Label),
      CAST("kavo/batch_change_region_form.xml", L"listbox_current_region", ui::ListBox),
      CAST("kavo/batch_change_region_form.xml", L"listbox_province", ui::ListBox),
      CAST("kavo/batch_change_region_form.xml", L"listbox_zone", ui::ListBox),
      CAST("kavo/batch_rename_form.xml", L"batch_rename_list", ui::ListBox),
      CAST("kavo/batch_rename_form.xml", L"label_title", ui::Label),
      CAST("kavo/batch_rename_list_item.xml", L"label_current_name", ui::Label),
      CAST("kavo/batch_rename_list_item.xml", L"label_id", ui::Label),
      CAST("kavo/batch_rename_list_item.xml", L"label_name_preview", ui::Label),
      CAST("kavo/batch_renewal_form.xml", L"checkbox_agree", ui::CheckBox),
      CAST("kavo/batch_renewal_form.xml", L"label_device_count", ui::Label),
      CAST("kavo/bind_phone_form.xml", L"btn_send", ui::Label),
      CAST("kavo/board_form.xml", L"btn_close", ui::Button),
      CAST("kavo/board_form.xml", L"btn_hide", ui::Button),
      CAST("kavo/board_form.xml", L"btn_pad_hide", ui::Button),
      CAST("kavo/board_form.xml", L"btn_pad_show", ui::Button),
      CAST("kavo/board_form.xml", L"history_list", ui::ListBox),
      CAST("kavo/board_form.xml", L"label_device_count", ui::Label),
      CAST("kavo/board_form.xml", L"label_paste_count", ui::Label),
      CAST("kavo/board_form.xml", L"richedit_paste", ui::RichEdit),
      CAST("kavo/board_item.xml", L"btn_delete", ui::Button),
      CAST("kavo/board_item.xml", L"chk_lock", ui::CheckBox),
      CAST("kavo/board_item.xml", L"option_flag", ui::Option),
      CAST("kavo/card_menu.xml", L"menu_cancel_auth", nim_comp::CMenuElementUI),
      CAST("kavo/card_menu.xml", L"menu_change_region", nim_comp::CMenuElementUI),
      CAST("kavo/card_menu.xml", L"menu_copy", nim_comp::CMenuElementUI),
      CAST("kavo/card_menu.xml", L"menu_move", nim_comp::CMenuElementUI),
      CAST("kavo/change_region_form.xml", L"btn_ok", ui::Button),
      CAST("kavo/change_region_form.xml", L"chk_save_data", ui::CheckBox),
      CAST("kavo/change_region_form.xml", L"label_current_id", ui::Label),
      CAST("kavo/change_region_form.xml", L"label_current_name", ui::Label),
      CAST("kavo/change_region_form.xml", L"label_current_zone", ui::Label),
      CAST("kavo/change_region_form.xml", L"label_zone_name", ui::Label),
      CAST("kavo/change_region_form.xml", L"listbox_province", ui::ListBox),
      CAST("kavo/change_region_form.xml", L"listbox_zone", ui::ListBox),
      CAST("kavo/clone_cloud_select_from.xml", L"chk_clnoe_all", ui::CheckBox),
      CAST("kavo/clone_cloud_select_from.xml", L"label_cloud_select_search_result_num", ui::Label),
      CAST("kavo/clone_cloud_select_from.xml", L"listbox_cloud_select_search_result", ui::ListBox),
      CAST("kavo/clone_cloud_select_from.xml", L"padcode_tree", ui::ListBox),
      CAST("kavo/clone_cloud_select_from.xml", L"rich_cloud_select", ui::RichEdit),
      CAST("kavo/clone_cloud_select_from.xml", L"tabbox_cloud_select_list", ui::TabBox),
      CAST("kavo/control_form.xml", L"box_load_mask", ui::Box),
      CAST("kavo/control_form.xml", L"box_mask", ui::MyBox),
      CAST("kavo/control_form.xml", L"box_tool1", ui::Box),
      CAST("kavo/control_form.xml", L"btn_quality", ui::Label),
      CAST("kavo/control_form.xml", L"chk_open_keyboard", ui::CheckBox),
      CAST("kavo/control_form.xml", L"label_activation_code", ui::Label),
      CAST("kavo/control_form.xml", L"label_device_code", ui::Label),
      CAST("kavo/control_form.xml", L"label_loading", ui::Label),
      CAST("kavo/control_form.xml", L"label_pad_code", ui::Label),
      CAST("kavo/control_form.xml", L"label_pad_delay", ui::Label),
      CAST("kavo/control_form.xml", L"label_pad_name", ui::Label),
      CAST("kavo/control_form.xml", L"label_recording_time", ui::Label),
      CAST("kavo/control_form.xml", L"tabbox_extra", ui::TabBox),
      CAST("kavo/control_form.xml", L"video_view", ui::VideoBoxBDEx),
      CAST("kavo/control_form_qir.xml", L"box_extra", ui::Box),
      CAST("kavo/control_form_qir.xml", L"box_load_mask", ui::Box),
      CAST("kavo/control_form_qir.xml", L"box_local_input", ui::Box),
      CAST("kavo/control_form_qir.xml", L"box_mask1", ui::MyBox),
      CAST("kavo/control_form_qir.xml", L"box_tool", ui::Box),
      CAST("kavo/control_form_qir.xml", L"box_tool1", ui::Box),
      CAST("kavo/control_form_qir.xml", L"btn_quality", ui::Label),
      CAST("kavo/control_form_qir.xml", L"chk_open_adb", ui::CheckBox),
      CAST("kavo/control_form_qir.xml", L"chk_sync", ui::CheckBox),
      CAST("kavo/control_form_qir.xml", L"label_activation_code", ui::Label),
      CAST("kavo/control_form_qir.xml", L"label_adb_address", ui::Label),
      CAST("kavo/control_form_qir.xml", L"label_adb_expire", ui::Label),
      CAST("kavo/control_form_qir.xml", L"label_device_code", ui::Label),
      CAST("kavo/control_form_qir.xml", L"label_loading", ui::Label),
      CAST("kavo/control_form_qir.xml", L"label_pad_code", ui::Label),
      CAST("kavo/control_form_qir.xml", L"label_pad_delay", ui::Label),
      CAST("kavo/control_form_qir.xml", L"label_pad_name", ui::Label),
      CAST("kavo/control_form_qir.xml", L"label_recording_time", ui::Label),
      CAST("kavo/control_form_qir.xml", L"rich_local_input", ui::RichEdit),
      CAST("kavo/control_form_qir.xml", L"vbox_macro_recording", ui::Box),
      CAST("kavo/create_machine_card.xml", L"label_create_text", ui::Label),
      CAST("kavo/current_region_list_item.xml", L"chkbox_show", ui::CheckBox),
      CAST("kavo/device_clone_from.xml", L"listbox_backups", ui::ListBox),
      CAST("kavo/device_clone_from.xml", L"tabbox_list", ui::TabBox),
      CAST("kavo/device_clone_from.xml", L"tabbox_list_record_type", ui::TabBox),
      CAST("kavo/group_list_item.xml", L"chk_fold", ui::CheckBox),
      CAST("kavo/group_list_item.xml", L"chk_selected", ui::CheckBox),
      CAST("kavo/group_list_item.xml", L"chkbox_show", ui::CheckBoxBox),
      CAST("kavo/group_list_item.xml", L"label_count", ui::Label),
      CAST("kavo/group_list_item.xml", L"label_name", ui::Label),
      CAST("kavo/group_list_menu.xml", L"listbox_group", ui::Box),
      CAST("kavo/group_menu.xml", L"menu_group", nim_comp::CMenuElementUI),
      CAST("kavo/group_menu.xml", L"menu_pay", nim_comp::CMenuElementUI),
      CAST("kavo/guide_box.xml", L"btn_guide_next", ui::Button),
      CAST("kavo/guide_box.xml", L"guide_card", ui::Box),
      CAST("kavo/guide_box.xml", L"guide_description", ui::Label),
      CAST("kavo/guide_box.xml", L"guide_step", ui::Label),
      CAST("kavo/guide_box.xml", L"guide_title", ui::Label),
      CAST("kavo/human_verify_form.xml", L"box_captcha", ui::Box),
      CAST("kavo/human_verify_form.xml", L"label_status", ui::Label),
      CAST("kavo/human_verify_form.xml", L"label_window_title", ui::Label),
      CAST("kavo/human_verify_form.xml", L"slider_verify", ui::Slider),
      CAST("kavo/hyperlink_msgbox_form.xml", L"btn_content", ui::Button),
      CAST("kavo/hyperlink_msgbox_form.xml", L"btn_yes_", ui::Button),
      CAST("kavo/login_authorize_webview_form.xml", L"cef_control", nim_comp::CefControlBase),
      CAST("kavo/login_authorize_webview_form.xml", L"label_window_title", ui::Label),
      CAST("kavo/login_form.xml", L"btn_send", ui::Button),
      CAST("kavo/login_form.xml", L"chk_agreement", ui::CheckBox),
      CAST("kavo/login_form.xml", L"chk_auto", ui::CheckBox),
      CAST("kavo/login_form.xml", L"chk_show", ui::CheckBox),
      CAST("kavo/login_form.xml", L"label_login_version", ui::Label),
      CAST("kavo/login_form.xml", L"option_login_code", ui::Option),
      CAST("kavo/login_form.xml", L"option_login_password", ui::Option),
      CAST("kavo/login_form.xml", L"rich_code", ui::RichEdit),
      CAST("kavo/login_form.xml", L"rich_password", ui::RichEdit),
      CAST("kavo/login_form.xml", L"rich_phone", ui::RichEdit),
      CAST("kavo/login_form.xml", L"tabbox_type", ui::TabBox),
      CAST("kavo/macro_recording_from.xml", L"checkbox_select_all", ui::CheckBox),
      CAST("kavo/macro_recording_from.xml", L"macro_recording_tree", ui::ListBox),
      CAST("kavo/macro_recording_from.xml", L"tabbox_list_macro_recording", ui::TabBox),
      CAST("kavo/macro_recording_rename_from.xml", L"rich_macro_recording_rename", ui::RichEdit),
      CAST("kavo/macro_recording_select_from.xml", L"macro_recording_tree", ui::ListBox),
      CAST("kavo/macro_recording_select_from.xml", L"rich_macro_recording_select", ui::RichEdit),
      CAST("kavo/macro_recording_select_list_item.xml", L"chkbox_show", ui::CheckBox),
      CAST("kavo/macro_recording_select_list_item.xml", L"label_macro_recording_id", ui::Label),
      CAST("kavo/macro_recording_select_list_item.xml", L"label_macro_recording_name", ui::Label),
      CAST("kavo/main_form.xml", L"box_device_list", ui::Box),
      CAST("kavo/main_form.xml", L"box_filter_tags", ui::Box),
      CAST("kavo/main_form.xml", L"box_volcano_sync_notice", ui::Box),
      CAST("kavo/main_form.xml", L"btn_expand_all", ui::Box),
      CAST("kavo/main_form.xml", L"btn_expand_all_label", ui::Label),
      CAST("kavo/main_form.xml", L"btn_volcano_sync_primary", ui::Label),
      CAST("kavo/main_form.xml", L"chk_all", ui::CheckBox),
      CAST("kavo/main_form.xml", L"chk_counter_election", ui::CheckBox),
      CAST("kavo/main_form.xml", L"chk_sync", ui::CheckBox),
      CAST("kavo/main_form.xml", L"combo_quality", ui::Combo),
      CAST("kavo/main_form.xml", L"edit_custom_width", ui::RichEdit),
      CAST("kavo/main_form.xml", L"label_expire_count", ui::Label),
      CAST("kavo/main_form.xml", L"label_volcano_sync_count", ui::Label),
      CAST("kavo/main_form.xml", L"label_volcano_sync_detail", ui::Label),
      CAST("kavo/main_form.xml", L"label_volcano_sync_notice", ui::Label),
      CAST("kavo/main_form.xml", L"listbox_all", ui::ListBox),
      CAST("kavo/main_form.xml", L"listbox_authorize", ui::ListBox),
      CAST("kavo/main_form.xml", L"listbox_search_result", ui::ListBox),
      CAST("kavo/main_form.xml", L"padcode_tree", ui::TreeView),
      CAST("kavo/main_form.xml", L"rich_batch_search_name", ui::RichEdit),
      CAST("kavo/main_form.xml", L"rich_search_name", ui::RichEdit),
      CAST("kavo/main_form.xml", L"tabbox_list", ui::TabBox),
      CAST("kavo/main_form.xml", L"tabbox_main", ui::TabBox),
      CAST("kavo/main_form.xml", L"tabbox_result", ui::TabBox),
      CAST("kavo/main_form.xml", L"tilebox_main", ui::TileBoxList),
      CAST("kavo/manager_menu.xml", L"menu_authorize_management", nim_comp::CMenuElementUI),
      CAST("kavo/manager_menu.xml", L"menu_device_clone", nim_comp::CMenuElementUI),
      CAST("kavo/menu/group_list_menu_item.xml", L"label_group", ui::Label),
      CAST("kavo/modify_password_form.xml", L"btn_send", ui::Label),
      CAST("kavo/modify_password_form.xml", L"label_phone", ui::Label),
      CAST("kavo/modify_phone_form.xml", L"btn_send1", ui::Label),
      CAST("kavo/modify_phone_form.xml", L"btn_send2", ui::Label),
      CAST("kavo/modify_phone_form.xml", L"label_phone", ui::Label),
      CAST("kavo/modify_safe_form.xml", L"btn_send", ui::Label),
      CAST("kavo/modify_safe_form.xml", L"label_phone", ui::Label),
      CAST("kavo/notice_form.xml", L"closebtn", ui::Button),
      CAST("kavo/notice_form.xml", L"content", ui::RichEdit),
      CAST("kavo/notice_form.xml", L"title", ui::Label),
      CAST("kavo/pad_card_item_bd.xml", L"box_default", ui::Box),
      CAST("kavo/pad_card_item_bd.xml", L"box_default_mask", ui::Box),
      CAST("kavo/pad_card_item_bd.xml", L"box_mask", ui::Box),
      CAST("kavo/pad_card_item_bd.xml", L"box_space", ui::Box),
      CAST("kavo/pad_card_item_bd.xml", L"btn_macro_running", ui::Button),
      CAST("kavo/pad_card_item_bd.xml", L"chk_select", ui::CheckBox),
      CAST("kavo/pad_card_item_bd.xml", L"display_box", ui::VideoBoxBD),
      CAST("kavo/pad_card_item_bd.xml", L"image_scheduled_reboot", ui::Button),
      CAST("kavo/pad_card_item_bd.xml", L"label_status", ui::Label),
      CAST("kavo/pad_card_item_bd.xml", L"label_type", ui::Label),
      CAST("kavo/pad_card_item_bd.xml", L"label_view_only", ui::Label),
      CAST("kavo/pad_card_item_bd.xml", L"tabbox", ui::TabBox),
      CAST("kavo/pad_card_item_ve.xml", L"box_default", ui::Box),
      CAST("kavo/pad_card_item_ve.xml", L"box_default_mask", ui::Box),
      CAST("kavo/pad_card_item_ve.xml", L"box_mask", ui::Box),
      CAST("kavo/pad_card_item_ve.xml", L"box_space", ui::Box),
      CAST("kavo/pad_card_item_ve.xml", L"btn_card_more", ui::Button),
      CAST("kavo/pad_card_item_ve.xml", L"btn_macro_running", ui::Button),
      CAST("kavo/pad_card_item_ve.xml", L"chk_select", ui::CheckBox),
      CAST("kavo/pad_card_item_ve.xml", L"display_box", ui::VideoBox),
      CAST("kavo/pad_card_item_ve.xml", L"image_scheduled_reboot", ui::Button),
      CAST("kavo/pad_card_item_ve.xml", L"label_status", ui::Label),
      CAST("kavo/pad_card_item_ve.xml", L"label_type", ui::Label),
      CAST("kavo/pad_card_item_ve.xml", L"label_view_only", ui::Label),
      CAST("kavo/pad_card_item_ve.xml", L"tabbox", ui::TabBox),
      CAST("kavo/pad_form.xml", L"box_load_mask", ui::Box),
      CAST("kavo/pad_form.xml", L"box_mask", ui::MyBox),
      CAST("kavo/pad_form.xml", L"box_tool1", ui::Box),
      CAST("kavo/pad_form.xml", L"btn_quality", ui::Label),
      CAST("kavo/pad_form.xml", L"chk_open_adb", ui::CheckBox),
      CAST("kavo/pad_form.xml", L"chk_open_keyboard", ui::CheckBox),
      CAST("kavo/pad_form.xml", L"chk_pad_top", ui::CheckBox),
      CAST("kavo/pad_form.xml", L"chk_save", ui::CheckBox),
      CAST("kavo/pad_form.xml", L"chk_sync", ui::CheckBox),
      CAST("kavo/pad_form.xml", L"label_activation_code", ui::Label),
      CAST("kavo/pad_form.xml", L"label_adb_address", ui::Label),
      CAST("kavo/pad_form.xml", L"label_adb_expire", ui::Label),
      CAST("kavo/pad_form.xml", L"label_device_code", ui::Label),
      CAST("kavo/pad_form.xml", L"label_loading", ui::Label),
      CAST("kavo/pad_form.xml", L"label_pad_code", ui::Label),
      CAST("kavo/pad_form.xml", L"label_pad_delay", ui::Label),
      CAST("kavo/pad_form.xml", L"label_pad_name", ui::Label),
      CAST("kavo/pad_form.xml", L"label_recording_time", ui::Label),
      CAST("kavo/pad_form.xml", L"tabbox_extra", ui::TabBox),
      CAST("kavo/pad_form.xml", L"videobox", ui::VideoBoxEx),
      CAST("kavo/pad_list_item_new.xml", L"btn_renew", ui::Button),
      CAST("kavo/pad_list_item_new.xml", L"chk_selected", ui::CheckBox),
      CAST("kavo/pad_list_item_new.xml", L"chkbox_show", ui::CheckBoxBox),
      CAST("kavo/pad_list_item_new.xml", L"image_scheduled_reboot", ui::Button),
      CAST("kavo/pad_list_item_new.xml", L"image_type", ui::HttpImage),
      CAST("kavo/pad_list_item_new.xml", L"label_area", ui::Label),
      CAST("kavo/pad_list_item_new.xml", L"label_name", ui::Label),
      CAST("kavo/pad_list_item_new.xml", L"label_online", ui::Label),
      CAST("kavo/pad_list_item_new.xml", L"label_pad_id", ui::Label),
      CAST("kavo/pad_list_item_new.xml", L"label_view_only", ui::Label),
      CAST("kavo/pad_list_item_new2.xml", L"btn_renew", ui::Button),
      CAST("kavo/pad_list_item_new2.xml", L"chk_selected", ui::CheckBox),
      CAST("kavo/pad_list_item_new2.xml", L"image_scheduled_reboot", ui::Button),
      CAST("kavo/pad_list_item_new2.xml", L"image_type", ui::HttpImage),
      CAST("kavo/pad_list_item_new2.xml", L"label_area", ui::Label),
      CAST("kavo/pad_list_item_new2.xml", L"label_name", ui::Label),
      CAST("kavo/pad_list_item_new2.xml", L"label_online", ui::Label),
      CAST("kavo/pad_list_item_new2.xml", L"label_pad_id", ui::Label),
      CAST("kavo/quick_filter_form.xml", L"filter_billing_all", ui::CheckBoxBox),
      CAST("kavo/quick_filter_form.xml", L"filter_billing_month", ui::CheckBoxBox),
      CAST("kavo/quick_filter_form.xml", L"filter_billing_timing", ui::CheckBoxBox),
      CAST("kavo/quick_filter_form.xml", L"filter_device_10b", ui::CheckBoxBox),
      CAST("kavo/quick_filter_form.xml", L"filter_device_10h", ui::CheckBoxBox),
      CAST("kavo/quick_filter_form.xml", L"filter_device_10x", ui::CheckBoxBox),
      CAST("kavo/quick_filter_form.xml", L"filter_device_all", ui::CheckBoxBox),
      CAST("kavo/quick_filter_form.xml", L"filter_device_custom", ui::CheckBoxBox),
      CAST("kavo/quick_filter_form.xml", L"filter_show_shutdown", ui::CheckBox),
      CAST("kavo/re_new_msg_form.xml", L"label_prompt", ui::Label),
      CAST("kavo/re_new_msg_form.xml", L"rich_content", ui::Label),
      CAST("kavo/rename_form.xml", L"edit_rename", ui::RichEdit),
      CAST("kavo/rename_form.xml", L"label_title", ui::Label),
      CAST("kavo/renewal_form.xml", L"checkbox_agree", ui::CheckBox),
      CAST("kavo/repeat_selector_popup.xml", L"checkbox_daily", ui::CheckBox),
      CAST("kavo/replacement_form.xml", L"content", ui::Label),
      CAST("kavo/replacement_form.xml", L"content_recoverable", ui::Label),
      CAST("kavo/replacement_form.xml", L"content_unrecoverable", ui::Label),
      CAST("kavo/replacement_form.xml", L"option_no", ui::Option),
      CAST("kavo/replacement_form.xml", L"option_yes", ui::Option),
      CAST("kavo/scheduled_reboot_detail_form.xml", L"edit_search", ui::RichEdit),
      CAST("kavo/scheduled_reboot_detail_form.xml", L"label_selected_count", ui::Label),
      CAST("kavo/scheduled_reboot_detail_form.xml", L"scheduled_reboot_list", ui::ListBox),
      CAST("kavo/scheduled_reboot_device_form.xml", L"device_list", ui::ListBox),
      CAST("kavo/scheduled_reboot_device_form.xml", L"edit_search", ui::RichEdit),
      CAST("kavo/scheduled_reboot_form.xml", L"label_repeat_value", ui::Label),
      CAST("kavo/scheduled_reboot_form.xml", L"label_selected_devices", ui::Label),
      CAST("kavo/scheduled_reboot_form.xml", L"listbox_hour", ui::ListBox),
      CAST("kavo/scheduled_reboot_form.xml", L"listbox_minute", ui::ListBox),
      CAST("kavo/scheduled_reboot_unsupported_form.xml", L"btn_exclude", ui::Button),
      CAST("kavo/scheduled_reboot_unsupported_form.xml", L"unsupported_count", ui::Label),
      CAST("kavo/scheduled_reboot_unsupported_form.xml", L"unsupported_ids", ui::ListBox),
      CAST("kavo/scheduled_reboot_unsupported_form.xml", L"unsupported_prompt", ui::Label),
      CAST("kavo/settings_form.xml", L"label_settings_name", ui::Label),
      CAST("kavo/settings_form.xml", L"label_settings_phone", ui::Label),
      CAST("kavo/settings_form.xml", L"label_settings_version", ui::Label),
      CAST("kavo/settings_form.xml", L"settings_close_no_prompt", ui::CheckBox),
      CAST("kavo/settings_form.xml", L"settings_custom_width", ui::RichEdit),
      CAST("kavo/settings_form.xml", L"settings_page_tab", ui::TabBox),
      CAST("kavo/settings_form.xml", L"settings_quality_combo", ui::Combo),
      CAST("kavo/settings_form.xml", L"settings_shortcut_next", ui::RichEdit),
      CAST("kavo/settings_form.xml", L"settings_shortcut_previous", ui::RichEdit),
      CAST("kavo/settings_form.xml", L"settings_sync_auto_close", ui::CheckBox),
      CAST("kavo/settings_form.xml", L"settings_window_size_combo", ui::Combo),
      CAST("kavo/switch_accounts_form.xml", L"switch_account_list", ui::ListBox),
      CAST("kavo/switch_accounts_list_item.xml", L"chkbox_show", ui::CheckBox),
      CAST("kavo/switch_accounts_list_item.xml", L"label_swith_accounts_id", ui::Label),
      CAST("kavo/switch_accounts_list_item.xml", L"label_swith_accounts_phone", ui::Label),
      CAST("kavo/sync_filter_form.xml", L"label_num", ui::Label),
      CAST("kavo/time_item.xml", L"label_time", ui::Label),
      CAST("kavo/tool_item.xml", L"img_logo", ui::CheckBox),
      CAST("kavo/tool_item.xml", L"label_title", ui::Label),
      CAST("kavo/tool_item_qv.xml", L"img_logo", ui::CheckBox),
      CAST("kavo/tool_item_qv.xml", L"label_title", ui::Label),
      CAST("kavo/toolbar_form.xml", L"box_tool", ui::Box),
      CAST("kavo/toolbar_form_qv.xml", L"box_tool", ui::Box),
      CAST("kavo/upgrade_form.xml", L"btn_cancel", ui::Button),
      CAST("kavo/upgrade_form.xml", L"btn_download", ui::Button),
      CAST("kavo/upgrade_form.xml", L"label_title", ui::Label),
      CAST("kavo/upgrade_form.xml", L"progress", ui::Progress),
      CAST("kavo/upgrade_form.xml", L"rich_content", ui::RichEdit),
      CAST("kavo/upload_file_form.xml", L"label_selected_file_count", ui::Label),
      CAST("kavo/upload_file_form.xml", L"tilebox_file_list", ui::Box),
      CAST("kavo/upload_file_item.xml", L"image_file_type", ui::HttpImage),
      CAST("kavo/upload_file_item.xml", L"label_file_name", ui::Label),
      CAST("kavo/upload_file_item.xml", L"label_file_size", ui::Label),
      CAST("kavo/upload_file_item.xml", L"option_select", ui::CheckBox),
      CAST("msgbox/msgbox.xml", L"btn_extra", ui::Button),
      CAST("msgbox/msgbox.xml", L"btn_no", ui::Button),
      CAST("msgbox/msgbox.xml", L"btn_yes", ui::Button),
      CAST("msgbox/msgbox.xml", L"button_box", ui::Box),
      CAST("msgbox/msgbox.xml", L"chk_not_tips", ui::CheckBox),
      CAST("msgbox/msgbox.xml", L"closebtn", ui::Button),
      CAST("msgbox/msgbox.xml", L"content", ui::RichEdit),
      CAST("msgbox/msgbox.xml", L"content_box", ui::Box),
      CAST("msgbox/msgbox.xml", L"main_content", ui::RichEdit),
      CAST("msgbox/msgbox.xml", L"remind_box", ui::Box),
      CAST("msgbox/msgbox.xml", L"sub_content", ui::RichEdit),
      CAST("msgbox/msgbox.xml", L"title", ui::Label),
  };
  // The table is static, so the reference stays good after the function returns. The rows hold
  // pointers to string literals and to functions, which also last as long as the program, so
  // nothing in them has to be freed.
  return table;
}

#undef CAST

// Mismatches the skins have today, each with the issue that mends it. An entry that matches
// again fails the check, so that the list only shrinks.
struct KnownMismatch {
  // Must be spelled exactly as in the row of casts() that it excuses, folder included:
  // "kavo/main_form.xml" and not "main_form.xml". An entry that equals no row has no effect on the
  // test.
  const char* skin;
  // The control's name as in the same row. Skin and control are matched together, so excusing
  // btn_send in one skin leaves the btn_send of other skins under the full check.
  const wchar_t* control;
  // Free text that is printed when the entry has become stale, so that the reader can tell which
  // piece of work made the control match. It plays no part in finding the entry.
  const char* mendedBy;
};
// While this list is empty, every row of casts() has to match. An entry excuses a wrong class and
// nothing more: a control that the skin lacks is still a failure, because the test deals with that
// before it looks here. An entry holds the skin, the control and the mending issue, in that order.
const std::vector<KnownMismatch> kKnownMismatches = {};

// Finds the entry for a skin and control, or gives null when there is none. The result points into
// kKnownMismatches and not to the arguments, so it stays valid even though the test passes plain
// character pointers, from which temporary strings are made for the length of the call. The caller
// must not free it.
const KnownMismatch* knownMismatch(const std::string& skin, const std::wstring& control) {
  for (const KnownMismatch& known : kKnownMismatches) {
    // With a std::string on the left, == compares the characters. If the parameters were plain
    // pointers like the fields, it would compare addresses, and two equal literals from different
    // places could count as different. The match is exact, upper and lower case included. Should a
    // pair be listed twice, the first entry wins.
    if (skin == known.skin && control == known.control) return &known;
  }
  // Null is the ordinary answer and not an error: it means that the control gets no excuse and
  // must be of the class in its row.
  return nullptr;
}

// Four cases follow once a control is found. A match that is not listed and a mismatch that is
// listed both pass in silence. A match that is still listed fails, as does a mismatch that is not.
// Apart from a skin that cannot be built, a failure does not stop the loop, so one run shows all
// the wrong rows.
TEST(SkinClasses, EveryControlTheCodeCastsIsOfThatClass) {
  // One theme serves the whole table. It is made before the loop and outlives every use of the
  // windows built through it.
  skins::Theme theme;
  for (const Cast& cast : casts()) {
    // The skin is asked for again on each row, even when the row before named the same one. This
    // keeps a row independent of its neighbours, so rows can be added, moved or removed without
    // any grouping code to look after.
    const skins::BuiltSkin& built = theme.build(cast.skin);
    // This has to stop the test, since the window is used just below and a null one would crash
    // the run. ASSERT_NE returns from the test body, so the rows after a skin that fails to build
    // are not checked in that run. Mend the skin named in the message first, then run again to see
    // the rest.
    ASSERT_NE(built.window, nullptr) << cast.skin;
    // The control name is a wide string, while the failure messages are built from narrow text, so
    // it is turned into UTF-8 once here for all three messages. The lookups below still use the
    // wide name from the row.
    const std::string name = ui::WideToUtf8(cast.control);
    // The control is taken as the base class ui::Control, with no cast yet. That keeps "not in the
    // skin" apart from "there, but of another class", which a typed lookup returning null would
    // blur into one case.
    ui::Control* control = built.window->FindControl(cast.control);
    // A row stands for a cast in the program, so a control that was renamed or dropped from the
    // skin is reported, even if the pair is listed as a known mismatch. When the program no longer
    // uses the control, take its row out of casts().
    if (!control) {
      ADD_FAILURE() << cast.skin << ": the code casts \"" << name << "\" to " << cast.className
                    << ", but the skin lacks it";
      // Goes on with the next row. The steps below need a real control: a null one would count as
      // a failed cast, and the message for a mismatch would then call GetType through a null
      // pointer.
      continue;
    }
    // Looked up by skin and control, without the class. If the class in a row changes, an entry
    // for that pair goes on excusing it, so look at the entry again when you edit such a row.
    const KnownMismatch* known = knownMismatch(cast.skin, cast.control);
    // The control matches although it is listed, so the entry is out of date. Failing here makes
    // whoever mends a skin remove the entry in the same change; if it stayed, it would hide the
    // next mismatch on that control.
    if (cast.is(control) && known) {
      // Reached only with a non-null entry, which is why its mendedBy text can be read in the
      // message without a further check.
      ADD_FAILURE() << cast.skin << ": \"" << name << "\" is a " << cast.className << " now; take it off the known "
                    << "mismatches (mended by \"" << known->mendedBy << "\")";
    } else if (!cast.is(control) && !known) {
      // Names both sides of the mismatch: what the control says it is, from GetType, and the class
      // that the row asks for. The first is the kit's own wide type name and the second is the C++
      // name from the table, so the two may be spelled in different styles. To settle it, change
      // the element in the skin, or correct the row if the program's cast has changed.
      ADD_FAILURE() << cast.skin << ": \"" << name << "\" is a " << ui::WideToUtf8(control->GetType())
                    << ", but the code casts it to " << cast.className;
    }
  }
}

}  // namespace
