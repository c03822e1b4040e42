/*
 * Shows the scheduled-reboot tasks as rows and sends what the user does with them to the service.
 * tasks_ holds the records and the paging state; it asks for pages through requestTaskPage, gets
 * them back through onPage and builds rows through addTaskItem. Requests carry weak callbacks and
 * their answers are posted to thread 0, the UI thread, so an answer that comes after the window
 * has gone does nothing. appending_ and creating_ make the row actions and task creation refuse
 * while devices are being checked or added, and toggling_ does so for one task's switch.
 */
#include "reboot/scheduled_reboot_detail_form.h"

#include <algorithm>
#include <set>

#include "core/event_bus.h"
#include "core/format_wstring.h"
#include "core/global_data.h"
#include "core/log.h"
#include "core/text_encoding.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/label.h"
#include "platform/kit/rich_edit.h"
#include "platform/kit/scroll_box.h"
#include "reboot/reboot_notices.h"
#include "reboot/scheduled_reboot_device_form.h"
#include "reboot/scheduled_reboot_form.h"
#include "reboot/scheduled_reboot_support.h"

namespace {

constexpr const wchar_t* kNonOwnerMessage = L"仅设备所有者可使用定时重启功能";
constexpr const wchar_t* kBusyText = L"请先完成当前操作";
constexpr const wchar_t* kDeleteCutText = L"网络异常，请刷新任务列表确认结果后重试";

void postDeviceListReload() { EventBus<>::instance().post("EVENT_REQ_PADINFOLIST"); }

// Gives null when root is null or no ui::Box, or when the named control is absent or of another
// type; callers then skip that part of the row.
template <typename T>
T* findIn(ui::Control* root, const wchar_t* name) {
  auto* box = dynamic_cast<ui::Box*>(root);
  return box ? dynamic_cast<T*>(box->FindSubControl(name)) : nullptr;
}

}  // namespace

// tasks_ gets four hooks: request a page, clear the rows, add a row, and refresh the empty view.
// They read the members at call time, so the list pointer may still be null here and is tested in
// the hook.
ScheduledRebootDetailForm::ScheduledRebootDetailForm(RebootContext context)
    : context_(std::move(context)),
      tasks_({[this](int pageNo, const std::wstring& searchText) { requestTaskPage(pageNo, searchText); },
              [this] {
                if (taskList_) taskList_->RemoveAll();
              },
              [this](const ScheduledRebootTask& task) { addTaskItem(task); }, [this] { refreshEmptyView(); }}) {}

void ScheduledRebootDetailForm::InitWindow() {
  taskList_ = dynamic_cast<ui::ListBox*>(FindControl(L"scheduled_reboot_list"));
  emptyView_ = FindControl(L"scheduled_reboot_empty");
  selectedCountLabel_ = dynamic_cast<ui::Label*>(FindControl(L"label_selected_count"));
  searchEdit_ = dynamic_cast<ui::RichEdit*>(FindControl(L"edit_search"));
  if (searchEdit_) searchEdit_->SetSelfDrawText(true);

  updateSelectedCount();
  // Cancelling drops a poll left from an earlier call, so no two run side by side. The ticks
  // belong to the main window, and polling every 100 ms lets the label follow them.
  ownerFlag_.Cancel();
  nbase::PostRepeatedTask(0, ownerFlag_.ToWeakCallback([this] { updateSelectedCount(); }),
                          std::chrono::milliseconds(100));

  if (auto* close = FindControl(L"closebtn")) {
    close->AttachEvent(ui::kEventClick, ToWeakCallback([this](ui::EventArgs*) {
      Close(1);
      return true;
    }));
  }
  if (auto* button = FindControl(L"btn_scheduled_reboot")) {
    button->AttachEvent(ui::kEventClick, ToWeakCallback([this](ui::EventArgs*) {
      onCreateTask();
      return true;
    }));
  }
  if (auto* help = FindControl(L"btn_help")) {
    help->AttachEvent(ui::kEventMouseEnter, [help](ui::EventArgs*) {
      help->SetToolTipText(L"云机过期、转移后自动移除定时重启任务；\n换机、换区、更配后需要将老设备替换成新设备");
      return true;
    });
  }
  // The controls have to be looked up and attached before the first load, because arriving records
  // are added to taskList_.
  tasks_.attachControls(*this, taskList_, searchEdit_);
  reqTaskList();
}

// The set removes repeats and sorts; id 0 is skipped. Ticked pads with ids 7, 0, 3 and 7 give {3,
// 7}, a count of 2.
std::vector<std::int32_t> ScheduledRebootDetailForm::selectedEquipmentIds() {
  std::set<std::int32_t> ids;
  GlobalData::instance().forEachTickedShownPad([&ids](int, const std::shared_ptr<PadInfo>& pad) {
    if (pad->equipmentId != 0) ids.insert(pad->equipmentId);
  });
  return {ids.begin(), ids.end()};
}

void ScheduledRebootDetailForm::updateSelectedCount() {
  const int count = static_cast<int>(selectedEquipmentIds().size());
  if (count == lastSelectedCount_) return;
  lastSelectedCount_ = count;
  if (selectedCountLabel_) selectedCountLabel_->SetText(FormatWString(L"%d 台", count));
}

// While a page is loading, no records does not yet mean no tasks, so the list stays visible until
// the load has ended.
void ScheduledRebootDetailForm::refreshEmptyView() {
  const bool empty = !tasks_.loading() && tasks_.records().empty();
  if (emptyView_) emptyView_->SetVisible(empty);
  if (taskList_) taskList_->SetVisible(!empty);
}

void ScheduledRebootDetailForm::reqTaskList() { tasks_.load(); }

// Sends one page request and routes its three possible ends: a reply to onPage, an error to
// onTaskListFailed, a cut request to onEnded without a message. Each carries pageNo, so tasks_ can
// tell which request it belongs to.
void ScheduledRebootDetailForm::requestTaskPage(int pageNo, const std::wstring& searchText) {
  const Json::Value body = taskListBody(pageNo, searchText);
  const bool filtered = body.isMember("equipmentId");
  auto page = ToWeakCallback([this, pageNo](const ScheduledRebootPage<ScheduledRebootTask>& result) {
    tasks_.onPage(pageNo, result);
  });
  auto failed = ToWeakCallback([this, pageNo, filtered](int code, const std::wstring& message) {
    onTaskListFailed(pageNo, filtered, code, message);
  });
  auto cut = ToWeakCallback([this, pageNo] { tasks_.onEnded(pageNo); });
  postTimedTask(context_, "list", body,
                {[page](const Json::Value& reply) {
                   // The reply is parsed in the capture, before the post, so the UI thread
                   // receives finished records and no reference to the reply is kept.
                   nbase::PostTask(0, [page, result = parseTaskPage(reply)] { page(result); });
                 },
                 [failed](int code, const std::wstring& message) {
                   nbase::PostTask(0, [failed, code, message] { failed(code, message); });
                 },
                 [cut](int) { nbase::PostTask(0, cut); }});
}

// A search that waited for this request takes over and the old failure is dropped. Otherwise the
// non-owner refusal of a filtered request is shown as an empty result, while the same refusal
// without a filter gets the error box.
void ScheduledRebootDetailForm::onTaskListFailed(int pageNo, bool filtered, int code, const std::wstring& message) {
  if (tasks_.runWaitingSearch()) return;
  if (filtered && message == kNonOwnerMessage) {
    kavo::info("Scheduled reboot search has no visible tasks for non-owner code={}", code);
    tasks_.showNothing();
    return;
  }
  kavo::error("获取定时任务列表失败：{}", utils::wideToUtf8(message));
  reboot_ui::showBox(this, L"获取定时任务列表失败：" + message);
  tasks_.onEnded(pageNo);
}

void ScheduledRebootDetailForm::search(const std::wstring& text) { tasks_.search(text); }

// The pointer goes into the records of tasks_ and holds only until they change; a caller that
// waits for an answer has to copy the task, as addSelectedDevices does.
const ScheduledRebootTask* ScheduledRebootDetailForm::findLoadedTask(std::int32_t taskId) const {
  const std::vector<ScheduledRebootTask>& tasks = tasks_.records();
  auto found = std::find_if(tasks.begin(), tasks.end(),
                            [taskId](const ScheduledRebootTask& task) { return task.taskId == taskId; });
  return found == tasks.end() ? nullptr : &*found;
}

// True means the action must stop, and the user has been told. A pending switch or delete does not
// count as busy.
bool ScheduledRebootDetailForm::refuseWhileBusy() {
  if (!isBusy()) return false;
  reboot_ui::showToast(this, kBusyText);
  return true;
}

void ScheduledRebootDetailForm::addTaskItem(const ScheduledRebootTask& task) {
  if (!taskList_) return;
  auto* row = new ui::ListContainerElement();
  ui::GlobalManager::FillBox(row, L"kavo/scheduled_reboot_item.xml");
  taskList_->Add(row);
  if (auto* label = findIn<ui::Label>(row, L"label_reboot_time")) label->SetText(task.timeText);
  if (auto* label = findIn<ui::Label>(row, L"label_repeat_type")) {
    label->SetText(task.repeatText);
    label->AttachEvent(ui::kEventMouseEnter, [label, text = task.repeatText](ui::EventArgs*) {
      label->SetToolTipText(text);
      return true;
    });
  }
  if (auto* label = findIn<ui::Label>(row, L"label_device_count")) {
    label->SetText(FormatWString(L"%d 台", task.targetCount));
  }
  // The handlers keep the id by value, since the record behind task may be gone when they run.
  const std::int32_t taskId = task.taskId;
  if (auto* check = findIn<ui::CheckBox>(row, L"chk_status")) {
    // The switch gets its state before the handlers are attached, so filling a row cannot send a
    // toggle request.
    check->Selected(task.enabled, false);
    check->AttachSelect(ToWeakCallback([this, taskId, check](ui::EventArgs*) {
      reqToggleTask(taskId, true, check);
      return true;
    }));
    check->AttachUnSelect(ToWeakCallback([this, taskId, check](ui::EventArgs*) {
      reqToggleTask(taskId, false, check);
      return true;
    }));
  }
  if (auto* button = findIn<ui::Control>(row, L"btn_view")) {
    button->AttachEvent(ui::kEventClick, ToWeakCallback([this, taskId](ui::EventArgs*) {
      openDeviceForm(taskId);
      return true;
    }));
  }
  if (auto* button = findIn<ui::Control>(row, L"btn_add_selected")) {
    button->AttachEvent(ui::kEventClick, ToWeakCallback([this, taskId](ui::EventArgs*) {
      addSelectedDevices(taskId);
      return true;
    }));
  }
  if (auto* button = findIn<ui::Control>(row, L"btn_delete")) {
    button->AttachEvent(ui::kEventClick, ToWeakCallback([this, row, taskId, name = task.taskName](ui::EventArgs*) {
      confirmDeleteTask(row, taskId, name);
      return true;
    }));
  }
}

// The box has already changed when this runs, so each refusal or failure has to put it back: for a
// request to switch on, restore sets it to off. restore is bound to the box and does nothing once
// the row is destroyed.
void ScheduledRebootDetailForm::reqToggleTask(std::int32_t taskId, bool enabled, ui::CheckBox* check) {
  auto restore = check->ToWeakCallback([check, enabled] { check->Selected(!enabled, false); });
  if (refuseWhileBusy()) {
    restore();
    return;
  }
  if (toggling_.count(taskId)) {
    // Two quick clicks would send on and off together, and their answers could land in any order.
    restore();
    reboot_ui::showToast(this, kBusyText);
    return;
  }
  toggling_.insert(taskId);
  auto settled = ToWeakCallback([this, taskId] { toggling_.erase(taskId); });
  kavo::info("任务ID {} 状态切换为: {}", taskId, enabled ? "启用" : "禁用");
  Json::Value body(Json::objectValue);
  body["taskId"] = taskId;
  body["enabled"] = enabled ? 1 : 0;
  auto applied = ToWeakCallback([this, taskId, enabled] {
    toggling_.erase(taskId);
    kavo::info("状态切换成功: taskId={}, enabled={}", taskId, enabled);
    for (auto& task : tasks_.records()) {
      if (task.taskId == taskId) task.enabled = enabled;
    }
  });
  auto failed = ToWeakCallback([this, taskId, restore](const std::wstring& message) {
    toggling_.erase(taskId);
    kavo::error("状态切换失败: taskId={}, error={}", taskId, utils::wideToUtf8(message));
    restore();
    reboot_ui::showBox(this, L"状态切换失败：" + message);
  });
  postTimedTask(context_, "toggle", body,
                {[applied](const Json::Value&) { nbase::PostTask(0, applied); },
                 [failed](int, const std::wstring& message) {
                   nbase::PostTask(0, [failed, message] { failed(message); });
                 },
                 [restore, settled](int) {
                   nbase::PostTask(0, [restore, settled] {
                     settled();
                     restore();
                   });
                 }});
}

void ScheduledRebootDetailForm::confirmDeleteTask(ui::ListContainerElement* row, std::int32_t taskId,
                                                  const std::wstring& taskName) {
  if (refuseWhileBusy()) return;
  // A reload while the question is open can destroy the row. The flag reveals that, and the delete
  // then goes ahead by taskId with no row to remove.
  auto rowAlive = row->GetWeakFlag();
  reboot_ui::ask(this, L"确定要删除这个定时重启任务吗？", L"确认删除", L"确定", L"取消",
                 ToWeakCallback([this, row, rowAlive, taskId, taskName](bool yes) {
                   if (yes) reqDeleteTask(rowAlive.expired() ? nullptr : row, taskId, taskName);
                 }));
}

void ScheduledRebootDetailForm::reqDeleteTask(ui::ListContainerElement* row, std::int32_t taskId,
                                              const std::wstring& taskName) {
  kavo::info("删除任务ID: {}, 任务名称: {}", taskId, utils::wideToUtf8(taskName));
  Json::Value body(Json::objectValue);
  body["taskId"] = taskId;
  std::weak_ptr<void> rowAlive = row ? row->GetWeakFlag() : std::weak_ptr<void>();
  auto deleted = ToWeakCallback([this, row, rowAlive, taskId, taskName] {
    // The flag is tested first because row must not be touched once destroyed. Row and record are
    // removed together, and only while the row is still in the list.
    if (!rowAlive.expired() && taskList_ && taskList_->GetItemIndex(row) >= 0) {
      taskList_->Remove(row);
      std::erase_if(tasks_.records(), [taskId](const ScheduledRebootTask& task) { return task.taskId == taskId; });
    }
    refreshEmptyView();
    kavo::info("删除任务成功: taskId={}, taskName={}", taskId, utils::wideToUtf8(taskName));
    reboot_ui::showBox(this, L"删除任务成功");
    postDeviceListReload();
  });
  auto failed = ToWeakCallback([this, taskName](const std::wstring& message) {
    kavo::error("删除任务失败: taskName={}, error={}", utils::wideToUtf8(taskName), utils::wideToUtf8(message));
    reboot_ui::showBox(this, L"删除任务失败：" + message);
  });
  postTimedTask(context_, "delete", body,
                {[deleted](const Json::Value&) { nbase::PostTask(0, deleted); },
                 [failed](int, const std::wstring& message) {
                   nbase::PostTask(0, [failed, message] { failed(message); });
                 },
                 // The request may or may not have reached the service: the user checks the list.
                 [failed](int) { nbase::PostTask(0, [failed] { failed(kDeleteCutText); }); }});
}

// The record is used only to build the update body, before anything can reload the list. The
// form's change callback is bound to this window and reloads with the current search text. If
// Create fails, the form is deleted here.
void ScheduledRebootDetailForm::openDeviceForm(std::int32_t taskId) {
  if (refuseWhileBusy()) return;
  const ScheduledRebootTask* task = findLoadedTask(taskId);
  if (!task) return;
  auto* form = new ScheduledRebootDeviceForm(taskId, context_);
  form->setUpdateBody(deviceFormUpdateBody(*task));
  form->setChangeCallback(ToWeakCallback([this] { search(tasks_.searchText()); }));
  if (!form->Create(GetHWND(), L"ScheduledRebootDeviceForm", 0x00CA0000, 0)) {
    delete form;
    return;
  }
  form->CenterWindow();
  form->ShowModalFake(GetHWND());
}

// Runs as a chain: check the ticked devices, ask, check again, append. appending_ is raised before
// the first step and lowered at each point where the chain stops, up to onAppendOutcome; a new
// early return has to lower it too.
void ScheduledRebootDetailForm::addSelectedDevices(std::int32_t taskId) {
  const ScheduledRebootTask* found = findLoadedTask(taskId);
  if (!found) return;
  if (refuseWhileBusy()) return;
  const std::vector<std::int32_t> ids = selectedEquipmentIds();
  if (ids.empty()) {
    reboot_ui::showToast(this, L"请先选择需要添加的设备");
    return;
  }
  appending_ = true;
  // A copy, because the list may be reloaded and found left dangling while the checks and the
  // question are under way.
  const ScheduledRebootTask task = *found;
  const std::wstring prefix = L"添加设备失败：\n";
  const std::wstring exclude = L"排除并添加";
  checkScheduledRebootSupport(
      GetHWND(), ids, prefix, exclude, ToWeakCallback([this, task, prefix, exclude](std::vector<std::int32_t> owned) {
        if (owned.empty()) {
          appending_ = false;
          return;
        }
        const std::wstring question = FormatWString(L"确定将这 %d 台设备添加到该任务吗？", static_cast<int>(owned.size())) +
                                      L"\n\n重启时间：" + task.timeText + L"\n重复规则：" + task.repeatText;
        reboot_ui::ask(this, question, L"添加所选设备", L"确定", L"取消",
                       ToWeakCallback([this, task, owned, prefix, exclude](bool yes) {
                         if (!yes) {
                           appending_ = false;
                           return;
                         }
                         // The answer may have taken any length of time, so the devices are
                         // checked anew, and the second result is what gets sent: with 5 confirmed
                         // and 4 passing, 4 go to the append.
                         checkScheduledRebootSupport(
                             GetHWND(), owned, prefix, exclude,
                             ToWeakCallback([this, task](std::vector<std::int32_t> checked) {
                               if (checked.empty()) {
                                 appending_ = false;
                                 return;
                               }
                               auto outcome = ToWeakCallback([this](const AppendOutcome& o) { onAppendOutcome(o); });
                               appendScheduledRebootTargets(context_, task, checked, [outcome](AppendOutcome o) {
                                 nbase::PostTask(0, [outcome, o] { outcome(o); });
                               });
                             }));
                       }));
      }));
}

// Lowers the busy state first, for every kind. Only kAdded reloads, with an empty search text, so
// a device filter in force is dropped; kCut ends without a message.
void ScheduledRebootDetailForm::onAppendOutcome(const AppendOutcome& outcome) {
  appending_ = false;
  switch (outcome.kind) {
    case AppendOutcome::kAdded:
      reboot_ui::showToast(this, FormatWString(L"已追加 %d 台设备", outcome.addedCount));
      search(L"");
      postDeviceListReload();
      break;
    case AppendOutcome::kAlreadyIn:
      reboot_ui::showToast(this, L"所选设备已在该任务中");
      break;
    case AppendOutcome::kReadFailed:
      reboot_ui::showBox(this, L"读取任务原设备失败：" + outcome.message);
      break;
    case AppendOutcome::kIncompleteRead:
      reboot_ui::showBox(this, L"未能完整读取任务原设备，已取消添加以避免覆盖原设备");
      break;
    case AppendOutcome::kInvalidRule:
      reboot_ui::showBox(this, L"任务时间规则无效，已取消添加");
      break;
    case AppendOutcome::kUpdateFailed:
      reboot_ui::showBox(this, L"添加设备失败：" + outcome.message);
      break;
    case AppendOutcome::kUnconfirmed:
      reboot_ui::showBox(this, L"后台未确认添加成功，请刷新任务后确认；不会自动重试");
      break;
    case AppendOutcome::kNotVerified:
      reboot_ui::showBox(this, kNotVerifiedText);
      break;
    case AppendOutcome::kCut:
      break;
  }
}

void ScheduledRebootDetailForm::onCreateTask() {
  if (refuseWhileBusy()) return;
  const std::vector<std::int32_t> ids = selectedEquipmentIds();
  if (ids.empty()) {
    reboot_ui::showToast(this, L"请先选择设备");
    return;
  }
  // creating_ covers just the device check; it is lowered before the editor opens. An empty result
  // means no device is left to create a task for, and no editor opens.
  creating_ = true;
  checkScheduledRebootSupport(GetHWND(), ids, L"创建定时重启任务失败：\n", L"排除并创建",
                              ToWeakCallback([this](std::vector<std::int32_t> owned) {
                                creating_ = false;
                                if (!owned.empty()) openCreateForm(owned);
                              }));
}

// A failed Create leaves the editor unshown, and it is deleted here. After a task is created, the
// list reloads with the current search text.
void ScheduledRebootDetailForm::openCreateForm(const std::vector<std::int32_t>& ids) {
  auto* editor = new ScheduledRebootForm(ids, context_);
  if (!editor->Create(GetHWND(), L"ScheduledRebootForm", 0x00CA0000, 0)) {
    delete editor;
    return;
  }
  editor->setOnCreated(ToWeakCallback([this] { search(tasks_.searchText()); }));
  // The editor holds the main window as well as this one through the kit's modal stack, so a
  // box still open over either keeps it disabled after the editor closes.
  editor->HoldModalOwner(GetOwner());
  editor->CenterWindow();
  editor->ShowModalFake(GetHWND());
}
