/*
 * Builds the window that creates a timed reboot, keeps the chosen hour, minute and weekdays, and
 * turns them into a JSON task for the server. Selecting a picker row goes through the select
 * handlers, a wheel turn through a delayed snap; both end with the value in m_hour or m_minute and
 * the row in place. OK runs onCreate, the support check, setTargets and reqCreateTask in that
 * order, and m_creating bars a second run meanwhile. Replies are posted to thread 0 as weak
 * callbacks, so one that arrives after the window is gone does nothing.
 */
#include "reboot/scheduled_reboot_form.h"

#include <ctime>

#include "core/event_bus.h"
#include "core/format_wstring.h"
#include "core/json_utils.h"
#include "core/log.h"
#include "core/text_encoding.h"
#include "core/time_utils.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/label.h"
#include "platform/kit/scroll_box.h"
#include "reboot/reboot_notices.h"
#include "reboot/repeat_selector_popup.h"
#include "reboot/scheduled_reboot_records.h"
#include "reboot/scheduled_reboot_support.h"
#include "reboot/time_picker.h"

namespace {

// Empty rows at each end of a picker list. They shift the indexes, so value v sits at row v + 2:
// hour 0 is row 2, hour 23 is row 25, and the hour list has 28 rows in all.
constexpr int kBlankRows = 2;
constexpr int kDefaultRowHeight = 40;
constexpr auto kSnapDelay = std::chrono::milliseconds(200);
constexpr const wchar_t* kCreatePrefix = L"创建定时重启任务失败：\n";

// A null list is left alone. A row whose template lacks label_time is still added, so the row
// indexes stay in step with the values.
void fillPicker(ui::ListBox* list, int values) {
  if (!list) return;
  auto addRow = [list](const std::wstring& text) {
    auto* row = new ui::ListContainerElement();
    ui::GlobalManager::FillBox(row, L"kavo/time_item.xml");
    if (auto* label = dynamic_cast<ui::Label*>(row->FindSubControl(L"label_time"))) label->SetText(text);
    list->Add(row);
  };
  for (int i = 0; i < kBlankRows; ++i) addRow(L"");
  for (int value = 0; value < values; ++value) addRow(FormatWString(L"%02d", value));
  for (int i = 0; i < kBlankRows; ++i) addRow(L"");
}

// Takes the fixed height of the first row, else its laid-out height, else 40. The last case covers
// a missing or empty list and a row without a layout yet, so the result is above zero.
int rowHeightOf(ui::ListBox* list) {
  if (!list || list->GetCount() == 0) return kDefaultRowHeight;
  ui::Control* row = list->GetItemAt(0);
  if (row->GetFixedHeight() > 0) return row->GetFixedHeight();
  const int height = row->GetPos().GetHeight();
  return height > 0 ? height : kDefaultRowHeight;
}

// Measured anew on each call, because the view height changes with the layout. The list must not
// be null, since its position is read directly.
TimePickerGeometry geometryOf(ui::ListBox* list) {
  TimePickerGeometry g;
  g.rowHeight = rowHeightOf(list);
  g.viewHeight = list->GetPos().GetHeight();
  g.rowCount = list->GetCount();
  return g;
}

}  // namespace

ScheduledRebootForm::ScheduledRebootForm(std::vector<std::int32_t> deviceIds, RebootContext context)
    : m_context(std::move(context)), m_device_ids(std::move(deviceIds)) {}

// The order matters: the rows go in first, then 00 is selected, and the handlers are attached
// last, so events raised by the set-up do not reach them.
void ScheduledRebootForm::InitWindow() {
  m_listbox_hour = dynamic_cast<ui::ListBox*>(FindControl(L"listbox_hour"));
  m_listbox_minute = dynamic_cast<ui::ListBox*>(FindControl(L"listbox_minute"));
  m_label_selected_devices = dynamic_cast<ui::Label*>(FindControl(L"label_selected_devices"));
  m_label_repeat_value = dynamic_cast<ui::Label*>(FindControl(L"label_repeat_value"));
  ui::Control* repeatBox = FindControl(L"repeat_selector_box");
  ui::Control* ok = FindControl(L"btn_ok");
  ui::Control* cancel = FindControl(L"btn_cancel");
  ui::Control* close = FindControl(L"closebtn");
  if (m_label_selected_devices) {
    m_label_selected_devices->SetText(FormatWString(L"已选择 %d 台设备", static_cast<int>(m_device_ids.size())));
  }

  fillPicker(m_listbox_hour, 24);
  fillPicker(m_listbox_minute, 60);
  // Row heights are already in screen pixels: one wheel notch moves one row.
  const int rowHeight = rowHeightOf(m_listbox_hour);
  for (ui::ListBox* list : {m_listbox_hour, m_listbox_minute}) {
    if (!list) continue;
    list->SetLineSize(rowHeight, false);
    list->SelectItem(kBlankRows, false, true);
  }
  m_hour = 0;
  m_minute = 0;
  for (ui::ListBox* list : {m_listbox_hour, m_listbox_minute}) {
    if (!list) continue;
    // Centring needs the height of the list, so the selected row is centred from here once the
    // list has been given its size.
    list->AttachResize(ToWeakCallback([this, list](ui::EventArgs*) {
      onListResized(list);
      return true;
    }));
  }

  if (m_listbox_hour) {
    m_listbox_hour->AttachEvent(ui::kEventSelect, ToWeakCallback([this](ui::EventArgs*) {
      onHourSelected();
      return true;
    }));
    m_listbox_hour->AttachEvent(ui::kEventScrollChange, ToWeakCallback([this](ui::EventArgs*) {
      onListScrolled(m_listbox_hour);
      return true;
    }));
  }
  if (m_listbox_minute) {
    m_listbox_minute->AttachEvent(ui::kEventSelect, ToWeakCallback([this](ui::EventArgs*) {
      onMinuteSelected();
      return true;
    }));
    m_listbox_minute->AttachEvent(ui::kEventScrollChange, ToWeakCallback([this](ui::EventArgs*) {
      onListScrolled(m_listbox_minute);
      return true;
    }));
  }
  auto closeWindow = ToWeakCallback([this](ui::EventArgs*) {
    Close(1);
    return true;
  });
  if (ok) {
    ok->AttachEvent(ui::kEventClick, ToWeakCallback([this](ui::EventArgs*) {
      onCreate();
      return true;
    }));
  }
  if (cancel) cancel->AttachEvent(ui::kEventClick, closeWindow);
  if (close) close->AttachEvent(ui::kEventClick, closeWindow);
  if (repeatBox) {
    repeatBox->AttachEvent(ui::kEventMouseButtonDown, ToWeakCallback([this](ui::EventArgs*) {
      showRepeatSelector();
      return true;
    }));
  }
  UpdateRepeatDisplayText();
}

// Moves only the scroll position; the selection and the kept time stay as they are.
void ScheduledRebootForm::ScrollTimeListToIndex(ui::ListBox* list, int index) {
  const TimePickerGeometry g = geometryOf(list);
  const int target = g.centreTarget(index);
  // The list tells of the change while it scrolls, so the guard is lifted at once: lifted on a
  // later turn of the loop, it swallowed a wheel notch queued behind the snap, and the row
  // shown was no longer the hour kept.
  bool& guard = guardOf(list);
  // While the guard is up, onListScrolled takes scroll events for the form's own and posts no
  // snap.
  guard = true;
  list->SetScrollPosY(target);
  guard = false;
  list->Invalidate();
}

// Works back from the scroll position to a row, aligns and selects it, and stores its value: row
// 10 of the hour list gives 8. The caller raises the guard first, or the scroll made here would
// count as another wheel turn and post a new snap.
void ScheduledRebootForm::SnapTimeListToNearest(ui::ListBox* list) {
  const TimePickerGeometry g = geometryOf(list);
  const int index = g.snapIndex(list->GetScrollPos().cy);
  list->SetScrollPosY(g.snapTarget(index));
  list->SelectItem(index, false, true);
  // A blank row at the top stands for no value, so the time kept so far remains.
  if (index < kBlankRows) return;
  if (list == m_listbox_hour) m_hour = index - kBlankRows;
  else m_minute = index - kBlankRows;
}

// Rows 2 to 25 hold hours; a selection on a blank row changes nothing.
void ScheduledRebootForm::onHourSelected() {
  const int s = m_listbox_hour->GetCurSel();
  if (s < kBlankRows || s >= kBlankRows + 24) return;
  m_hour = s - kBlankRows;
  ScrollTimeListToIndex(m_listbox_hour, s);
}

// Rows 2 to 61 hold minutes, so row 32 gives minute 30.
void ScheduledRebootForm::onMinuteSelected() {
  const int s = m_listbox_minute->GetCurSel();
  if (s < kBlankRows || s >= kBlankRows + 60) return;
  m_minute = s - kBlankRows;
  ScrollTimeListToIndex(m_listbox_minute, s);
}

// The guard tells the user's turn from a scroll made by the form. A user's turn is marked, which
// keeps onListResized from pulling the list back to the old selection, and a snap settles it 200
// ms later.
void ScheduledRebootForm::onListScrolled(ui::ListBox* list) {
  if (guardOf(list)) return;
  turnedOf(list) = true;
  // The flags are members of the form, so a waiting snap expires with it and never uses a dead
  // this pointer.
  nbase::WeakCallbackFlag& flag = list == m_listbox_hour ? m_hour_snap_flag : m_minute_snap_flag;
  nbase::PostDelayedTask(0, flag.ToWeakCallback([this, list] {
                           bool& guard = guardOf(list);
                           guard = true;
                           SnapTimeListToNearest(list);
                           // From here scroll events count as the user's again, and a later resize
                           // may centre the selected row.
                           guardOf(list) = false;
                           turnedOf(list) = false;
                         }),
                         kSnapDelay);
}

void ScheduledRebootForm::onListResized(ui::ListBox* list) {
  // The list lays its rows out after it hears of its new size, so the centring waits a turn of
  // the loop. A wheel turn made before it is the user's choice: its snap centres the row.
  nbase::PostTask(0, ToWeakCallback([this, list] {
    if (!turnedOf(list)) ScrollTimeListToIndex(list, list->GetCurSel());
  }));
}

// Shows at most two day names. The set is sorted, so {1, 3, 5} reads as the names of 1 and 3
// followed by dots, whatever the order of picking. Values outside 1 to 7 are dropped first,
// because day - 1 indexes kWeekdayNames.
void ScheduledRebootForm::UpdateRepeatDisplayText() {
  kavo::debug("UpdateRepeatDisplayText 被调用, m_selected_repeat_days.size()={}", m_selected_repeat_days.size());
  if (!m_label_repeat_value) {
    kavo::debug("m_label_repeat_value 为空!");
    return;
  }
  std::vector<int> days;
  for (int day : m_selected_repeat_days) {
    if (day >= 1 && day <= 7) days.push_back(day);
  }
  std::wstring text;
  if (m_selected_repeat_days.empty()) {
    text = L"请选择";
  } else if (days.size() == 7) {
    text = L"每天";
  } else if (!days.empty()) {
    text = reboot::kWeekdayNames[days[0] - 1];
    if (days.size() > 1) text += std::wstring(L"、") + reboot::kWeekdayNames[days[1] - 1];
    if (days.size() > 2) text += L"...";
  }
  kavo::debug("设置文本: {}", utils::wideToUtf8(text));
  m_label_repeat_value->SetText(text);
}

void ScheduledRebootForm::showRepeatSelector() {
  ui::Control* box = FindControl(L"repeat_selector_box");
  if (!box) return;
  const ui::UiRect rc = box->GetVisualPos();
  const ui::UiRect window = GetPos();
  // The box position is relative to the window, so the window's corner is added: a window at left
  // 100 and a box at left 20 give x = 120.
  const int x = window.left + rc.left;
  const int y = window.top + rc.bottom + 6;
  auto* popup = new RepeatSelectorPopup();
  if (!popup->Create(GetHWND(), L"", 0x90CF0000, 0x88)) {
    delete popup;
    return;
  }
  // Filled before the callback is set, so this first fill cannot come back as a change.
  popup->SetSelectedDays(m_selected_repeat_days);
  popup->SetChangeCallback(ToWeakCallback([this](const std::set<int>& days) {
    m_selected_repeat_days = days;
    UpdateRepeatDisplayText();
    kavo::debug("重复选项已更新，当前选中数量: {}", m_selected_repeat_days.size());
  }));
  // The rectangle is empty because SWP_NOSIZE keeps the size the popup already has.
  popup->SetPos({x, y, x, y}, false, SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW, HWND_TOPMOST);
}

// Checks the input, builds the task and starts the support check; the request goes out later, from
// setTargets. m_creating is raised only after the last early return, so an attempt stopped by
// missing input leaves OK usable.
void ScheduledRebootForm::onCreate() {
  if (m_creating) return;
  Json::Value targets(Json::arrayValue);
  for (std::int32_t id : m_device_ids) {
    Json::Value target(Json::objectValue);
    target["equipmentId"] = id;
    targets.append(target);
  }
  if (targets.empty()) {
    reboot_ui::showBox(this, L"请至少选择一台设备", L"提示");
    return;
  }
  Json::Value task(Json::objectValue);
  task["taskName"] = "定时重启任务";
  task["actionType"] = reboot::kActionReboot;
  if (m_selected_repeat_days.empty()) {
    reboot_ui::showBox(this, L"请选择重复选项", L"提示");
    return;
  }
  Json::Value rule(Json::objectValue);
  // Hour 8 and minute 5 give "08:05:00".
  rule["time"] = utils::wideToUtf8(FormatWString(L"%02d:%02d:00", m_hour, m_minute));
  Json::Value weekDays(Json::arrayValue);
  for (int day : m_selected_repeat_days) {
    if (day >= 1 && day <= 7) weekDays.append(day);
  }
  // All seven days make a daily task, whose rule carries no weekDays; a smaller choice such as {1,
  // 3} makes a weekly one with weekDays [1, 3].
  if (m_selected_repeat_days.size() == 7 && weekDays.size() == 7) {
    task["scheduleType"] = reboot::kScheduleDaily;
  } else {
    task["scheduleType"] = reboot::kScheduleWeekly;
    rule["weekDays"] = weekDays;
  }
  task["scheduleRule"] = rule;
  const std::time_t now = static_cast<std::time_t>(utils::getTimeInSeconds());
  std::tm local{};
  if (!localtime_r(&now, &local)) {
    kavo::error("localtime_s 失败，无法创建定时任务");
    return;
  }
  // Midnight of the current local day, whatever hour was picked. tm_year counts from 1900 and
  // tm_mon from 0, hence the additions.
  task["startTime"] = utils::wideToUtf8(FormatWString(L"%04d-%02d-%02d 00:00:00", local.tm_year + 1900, local.tm_mon + 1,
                                               local.tm_mday));
  task["remark"] = "客户端创建的定时重启任务";
  task["enabled"] = 1;
  task["targets"] = targets;
  m_creating = true;
  // The task is captured by value, so the callback does not depend on the locals of onCreate. Its
  // targets are provisional: setTargets overwrites them with the ids handed over by the check.
  checkScheduledRebootSupport(GetHWND(), m_device_ids, kCreatePrefix, L"排除并创建",
                              ToWeakCallback([this, task](std::vector<std::int32_t> owned) { setTargets(owned, task); }));
}

// An empty list ends the attempt and frees OK. Otherwise the ids replace m_device_ids too, so the
// label matches what is sent and a retry after a failure starts from these devices.
void ScheduledRebootForm::setTargets(const std::vector<std::int32_t>& ids, Json::Value task) {
  if (ids.empty()) {
    m_creating = false;
    return;
  }
  m_device_ids = ids;
  if (m_label_selected_devices) {
    m_label_selected_devices->SetText(FormatWString(L"已选择 %d 台设备", static_cast<int>(m_device_ids.size())));
  }
  Json::Value targets(Json::arrayValue);
  for (std::int32_t id : ids) {
    Json::Value target(Json::objectValue);
    target["equipmentId"] = id;
    targets.append(target);
  }
  task["targets"] = targets;
  reqCreateTask(task);
}

// Sorts the outcome four ways: confirmed, answered without a confirming code, refused, or cut off.
// The reply lambdas hold weak callbacks and no this pointer, and leave all work on the window to
// thread 0.
void ScheduledRebootForm::reqCreateTask(const Json::Value& task) {
  // The task may exist although the reply did not confirm it, so the text sends the user to the
  // list instead of reporting a failure.
  auto unconfirmed = ToWeakCallback([this] {
    m_creating = false;
    reboot_ui::showBox(this, L"后台未确认创建成功，请先刷新任务列表确认结果");
  });
  // m_creating stays true after a success, so OK cannot send a second task while the success box
  // is up.
  auto created = ToWeakCallback([this](const std::wstring& nextFireTime) { onCreated(nextFireTime); });
  auto refused = ToWeakCallback([this](const std::wstring& message) {
    m_creating = false;
    reboot_ui::showBox(this, kCreatePrefix + message, L"错误");
  });
  // Ends the attempt without a message and makes OK usable again.
  auto cut = ToWeakCallback([this] { m_creating = false; });
  postTimedTask(m_context, "create", task,
                {[unconfirmed, created](const Json::Value& reply) {
                   if (!isConfirmedCode(reply)) {
                     nbase::PostTask(0, unconfirmed);
                     return;
                   }
                   const Json::Value& data = reply["data"];
                   if (data.isNull()) kavo::info("警告: data 字段为空");
                   std::string taskId;
                   // The id is only logged, as text or integer. isObject comes first because
                   // looking up a key in an array or a string is an error in JsonCpp.
                   if (data.isObject() && (data["taskId"].isString() || data["taskId"].isIntegral())) {
                     taskId = data["taskId"].asString();
                   }
                   const std::string next = jsonString(data, "nextFireTime");
                   kavo::info("创建成功 taskId: {}, nextFireTime: {}", taskId, next);
                   nbase::PostTask(0, [created, next = utils::utf8ToWide(next)] { created(next); });
                 },
                 [refused](int code, const std::wstring& message) {
                   kavo::error("创建失败 code: {}, msg: {}", code, utils::wideToUtf8(message));
                   nbase::PostTask(0, [refused, message] { refused(message); });
                 },
                 [cut](int) { nbase::PostTask(0, cut); }});
}

void ScheduledRebootForm::onCreated(const std::wstring& nextFireTime) {
  if (m_on_created) m_on_created();
  const std::wstring text = nextFireTime.empty()
                                ? L"定时重启任务创建成功！\n请在任务列表中查看详情。"
                                : L"定时重启任务创建成功！\n下次执行时间：" + nextFireTime;
  reboot_ui::showBox(this, text, L"成功", ToWeakCallback([this] {
                       // Closing is posted so that the box's callback has returned before the
                       // window goes. The inner callback is weak as well, since the window may
                       // close another way in between.
                       nbase::PostTask(0, ToWeakCallback([this] { Close(1); }));
                     }));
  EventBus<>::instance().post("EVENT_REQ_PADINFOLIST");
}
