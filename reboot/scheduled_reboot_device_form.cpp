/*
 * Lists the devices of one task page by page and removes single devices from it. targets_ asks for
 * pages through requestTargetPage and turns the records into rows through addDeviceItem. A removal
 * runs in order through onRemoveDevice, a question, a full read of the task's devices,
 * onRemoveRead and the update with its check; removing_ stays set from the question on, so a
 * second removal is refused until the first has ended. Answers are posted to thread 0, the UI
 * thread, and a verified removal takes effect there even when the window is gone.
 */
#include "reboot/scheduled_reboot_device_form.h"

#include "core/event_bus.h"
#include "core/json_utils.h"
#include "core/log.h"
#include "core/text_encoding.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/label.h"
#include "platform/kit/rich_edit.h"
#include "platform/kit/scroll_box.h"
#include "platform/win/clipboard.h"
#include "reboot/reboot_notices.h"

namespace {

template <typename T>
T* findInRow(ui::Box* row, const wchar_t* name) {
  return dynamic_cast<T*>(row->FindSubControl(name));
}

}  // namespace

// Only three hooks are given, with none for an empty list. The list pointer is tested in the hook
// because it is found only in InitWindow.
ScheduledRebootDeviceForm::ScheduledRebootDeviceForm(std::int32_t taskId, RebootContext context)
    : taskId_(taskId),
      context_(std::move(context)),
      targets_({[this](int pageNo, const std::wstring& searchText) { requestTargetPage(pageNo, searchText); },
                [this] {
                  if (deviceList_) deviceList_->RemoveAll();
                },
                [this](const ScheduledRebootTarget& target) { addDeviceItem(target); }}) {}

void ScheduledRebootDeviceForm::InitWindow() {
  searchEdit_ = dynamic_cast<ui::RichEdit*>(FindControl(L"edit_search"));
  if (searchEdit_) searchEdit_->SetSelfDrawText(true);
  deviceList_ = dynamic_cast<ui::ListBox*>(FindControl(L"device_list"));
  if (auto* close = FindControl(L"closebtn")) {
    close->AttachEvent(ui::kEventClick, ToWeakCallback([this](ui::EventArgs*) {
      Close(1);
      return true;
    }));
  }
  targets_.attachControls(*this, deviceList_, searchEdit_);
  reqTargets();
}

LRESULT ScheduledRebootDeviceForm::OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  // The owner comes back only when no other modal window still holds it.
  ReleaseModalOwner(true);
  return ui::WindowImplBase::OnClose(uMsg, wParam, lParam, bHandled);
}

void ScheduledRebootDeviceForm::reqTargets() { targets_.load(); }

// The three ends of a request differ: a reply goes to onPage, an error gives way to a waiting
// search or shows a box, and a cut request just ends the page.
void ScheduledRebootDeviceForm::requestTargetPage(int pageNo, const std::wstring& searchText) {
  auto page = ToWeakCallback([this, pageNo](const ScheduledRebootPage<ScheduledRebootTarget>& result) {
    targets_.onPage(pageNo, result);
  });
  auto failed = ToWeakCallback([this, pageNo](const std::wstring& message) {
    if (targets_.runWaitingSearch()) return;
    kavo::error("获取设备列表失败：{}", utils::wideToUtf8(message));
    reboot_ui::showBox(this, L"获取设备列表失败：" + message);
    targets_.onEnded(pageNo);
  });
  auto cut = ToWeakCallback([this, pageNo] { targets_.onEnded(pageNo); });
  postTimedTask(context_, "targets", targetPageBody(taskId_, pageNo, searchText),
                {[page](const Json::Value& reply) {
                   nbase::PostTask(0, [page, result = parseTargetPage(reply)] { page(result); });
                 },
                 [failed](int, const std::wstring& message) {
                   nbase::PostTask(0, [failed, message] { failed(message); });
                 },
                 [cut](int) { nbase::PostTask(0, cut); }});
}

void ScheduledRebootDeviceForm::search(const std::wstring& text) { targets_.search(text); }

void ScheduledRebootDeviceForm::addDeviceItem(const ScheduledRebootTarget& target) {
  if (!deviceList_) return;
  auto* row = new ui::ListContainerElement();
  ui::GlobalManager::FillBox(row, L"kavo/scheduled_reboot_device_item.xml");
  deviceList_->Add(row);
  // Text and id are copied into the handlers, as target is only a reference and a click can come
  // much later.
  const std::wstring idText = std::to_wstring(target.equipmentId);
  if (auto* label = findInRow<ui::Label>(row, L"label_device_name")) label->SetText(target.displayName);
  if (auto* label = findInRow<ui::Label>(row, L"label_device_id")) label->SetText(idText);
  if (auto* button = findInRow<ui::Control>(row, L"btn_copy_id")) {
    button->AttachEvent(ui::kEventClick, ToWeakCallback([this, idText](ui::EventArgs*) {
      copyDeviceId(idText);
      return true;
    }));
  }
  const std::int32_t id = target.equipmentId;
  if (auto* button = findInRow<ui::Control>(row, L"btn_remove_device")) {
    button->AttachEvent(ui::kEventClick, ToWeakCallback([this, id](ui::EventArgs*) {
      onRemoveDevice(id);
      return true;
    }));
  }
}

void ScheduledRebootDeviceForm::copyDeviceId(const std::wstring& text) {
  win::SetClipboardText(text);
  // Reading the clipboard back is the test of success: an empty optional or another text, such as
  // one written by another program in between, gives the failure toast.
  const std::optional<std::wstring> back = win::GetClipboardText();
  reboot_ui::showToast(this, back && *back == text ? L"设备ID已复制" : L"复制失败，请重试");
}

void ScheduledRebootDeviceForm::showRemovalFailure(const std::wstring& text) {
  removing_ = false;
  reboot_ui::showBox(this, text, L"删除设备失败");
}

void ScheduledRebootDeviceForm::onRemoveDevice(std::int32_t equipmentId) {
  if (removing_) {
    reboot_ui::showToast(this, L"正在删除设备，请稍候");
    return;
  }
  // The stored body only vouches that the task was valid when the window opened; the write
  // itself takes every member from the task as the server holds it then.
  Json::Value body;
  // Reading through a const reference matters: on a const Json::Value, [] gives null for a missing
  // member, while the non-const form would insert it.
  const Json::Value& read = body;
  // The tests rely on their order: isObject comes before the member look-ups, and isInt before
  // asInt, which throws for a number such as 3000000000. For task 12, a body with taskId 12 and an
  // empty scheduleRule is refused.
  const bool valid = parseJsonString(updateBody_, body) && read.isObject() && read["taskId"].isIntegral() &&
                     read["taskId"].isInt() && read["taskId"].asInt() == taskId_ && read["scheduleRule"].isObject() &&
                     !read["scheduleRule"].empty();
  if (!valid) {
    showRemovalFailure(L"任务时间规则无效，请重新打开任务管理窗口后重试");
    return;
  }
  // Set before the question opens, so a second click behind it gets the toast; answering no lowers
  // it again.
  removing_ = true;
  const std::wstring question = L"确定将设备 " + std::to_wstring(equipmentId) +
                                L" 从当前定时重启任务中删除吗？\n仅移除任务关联，不会删除云机。";
  reboot_ui::ask(this, question, L"删除任务设备", L"删除", L"取消",
                 ToWeakCallback([this, equipmentId](bool yes) {
                   if (!yes) {
                     removing_ = false;
                     return;
                   }
                   kavo::info("Scheduled reboot remove target begin taskId={}", taskId_);
                   auto read = ToWeakCallback([this, equipmentId](const TargetSetRead& result) {
                     onRemoveRead(equipmentId, result);
                   });
                   readScheduledRebootTargetSet(context_, taskId_, [read](TargetSetRead result) {
                     nbase::PostTask(0, [read, result] { read(result); });
                   });
                 }));
}

void ScheduledRebootDeviceForm::onRemoveRead(std::int32_t equipmentId, const TargetSetRead& read) {
  // Only a complete read goes on to the update; the other kinds end the removal with nothing
  // written.
  switch (read.kind) {
    case TargetSetRead::kIncomplete:
      kavo::error("Scheduled reboot remove target incomplete response taskId={}", taskId_);
      showRemovalFailure(L"未能完整读取任务设备，已取消删除，以免影响其他设备");
      return;
    case TargetSetRead::kFailed:
      kavo::error("Scheduled reboot remove target failed taskId={} code={}", taskId_, read.code);
      showRemovalFailure(L"删除未完成：" + read.message);
      return;
    case TargetSetRead::kCut:
      kavo::error("Scheduled reboot remove target failed taskId={} code={}", taskId_, -1);
      showRemovalFailure(std::wstring(L"删除未完成：") + kRemoveCutText);
      return;
    case TargetSetRead::kComplete:
      break;
  }
  // With a complete read, a missing id means the device has already left the task, so there is
  // nothing to write; the list is only reloaded.
  if (!read.ids.count(equipmentId)) {
    removing_ = false;
    search(targets_.searchText());
    reboot_ui::showToast(this, L"该设备已不在任务中");
    return;
  }
  const std::int32_t taskId = taskId_;
  // The outcome outlives the window: a verified removal still reloads the lists.
  std::weak_ptr<void> alive = GetWeakFlag();
  ScheduledRebootDeviceForm* self = this;
  // A copy, since the member goes away with the window.
  std::function<void()> changed = changeCallback_;
  updateAndVerifyRemoval(context_, taskId, equipmentId, [=](RemoveOutcome outcome) {
    nbase::PostTask(0, [=] {
      // self may be used only when this is true. The flag is tested on the UI thread, in the same
      // task that then uses the window.
      const bool windowLives = !alive.expired();
      if (outcome.gone) {
        if (windowLives) {
          self->removing_ = false;
          self->search(self->targets_.searchText());
          reboot_ui::showToast(self, L"该设备已不在任务中");
        }
        return;
      }
      if (!outcome.verified) {
        if (windowLives) self->showRemovalFailure(L"删除未完成：" + outcome.text);
        return;
      }
      kavo::info("Scheduled reboot remove target succeeded taskId={}", taskId);
      if (windowLives) {
        self->removing_ = false;
        self->search(self->targets_.searchText());
        reboot_ui::showToast(self, L"已从当前任务中删除设备");
      }
      // Reached only for a verified removal; gone and failed outcomes returned above without
      // touching the task list. changed is empty if no callback was set, and calling it then would
      // throw.
      if (changed) changed();
      EventBus<>::instance().post("EVENT_REQ_PADINFOLIST");
    });
  });
}
