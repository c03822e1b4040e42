// The main window's bus subscriptions and its small control handlers: side navigation, the
// expiry reminder, the grid's scroll, the hover menus, token expiry and the network notice.
// Bus handlers run on the posting thread and reach the window only through tasks posted to the
// UI thread, bound to it.
#include <vector>

#include "core/event_bus.h"
#include "core/global_data.h"
#include "core/log.h"
#include "core/storage_manager.h"
#include "devices/pad_card_item.h"
#include "devices/tile_box_list.h"
#include "login/login_record.h"
#include "login/notice_box.h"
#include "main/main_form.h"
#include "net/http_manager.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/components/menu_wnd.h"
#include "platform/kit/label.h"
#include "platform/kit/scroll_box.h"
#include "session/pad_base.h"

namespace {


constexpr const wchar_t* kHoverMenuButtons[] = {L"btnbox_avatar", L"btn_authorized", L"btn_application_operations",
                                                L"btn_batch",     L"btn_more_operations", L"btn_view"};

}  // namespace

void MainForm::bindHandlers() {
  // The click handler swaps this button for the popup and fills the count label, so it is attached
  // only when all three controls exist.
  if (ui::Control* remind = FindControl(L"btn_expire_remind");
      remind && FindControl(L"box_expire_remind_popup") && FindControl(L"label_expire_count")) {
    remind->AttachEvent(ui::kEventClick, ToWeakCallback([this](ui::EventArgs*) {
      onExpireRemindClicked();
      return true;
    }));
  }
  if (ui::Control* close = FindControl(L"btn_expire_popup_close")) {
    close->AttachEvent(ui::kEventClick, ToWeakCallback([this](ui::EventArgs*) {
      onExpirePopupClosed();
      return true;
    }));
  }
  if (ui::Control* grid = FindControl(L"tilebox_main")) {
    grid->AttachEvent(ui::kEventScrollChange, ToWeakCallback([this](ui::EventArgs*) {
      onGridScrolled();
      return true;
    }));
  }
  if (ui::TileBoxList* grid = cardGrid()) grid->SetViewChangedHandler(ToWeakCallback([this] { scheduleCardFill(); }));
  bindRowFill();
  for (const wchar_t* name : kHoverMenuButtons) {
    ui::Control* button = FindControl(name);
    if (!button) continue;
    button->AttachMouseLeave(ToWeakCallback([this, button](ui::EventArgs*) {
      if (!activeMenu_ || !activeMenu_->IsWindow()) return true;
      // CloseOnHoverOut takes a screen rectangle, so the button's size is added to its screen
      // corner: a button at 100 to 140 across and 20 to 50 down whose corner is at 500, 300 gives
      // 500, 300, 540, 330.
      const ui::UiPoint at = controlScreenPosition(button);
      const ui::UiRect pos = button->GetPos();
      const ui::UiRect screen{at.x, at.y, at.x + pos.right - pos.left, at.y + pos.bottom - pos.top};
      nim_comp::CMenuWnd::CloseOnHoverOut(screen, ToWeakCallback([this](bool closed) {
        // The pointer is dropped only when the menu reports that it closed; a menu that stayed
        // open remains tracked for the next leave.
        if (closed) activeMenu_ = nullptr;
      }));
      return true;
    }));
  }
}

void MainForm::subscribeEvents() {
  subscribeReplacementEvents();
  auto& plain = EventBus<>::instance();
  auto& wide = EventBus<std::wstring>::instance();
  auto& ids = EventBus<std::vector<int>>::instance();
  // Keeps the undo of a subscription by name and id. The destructor runs the list, so a
  // subscription added without an entry here would outlive the window.
  auto keepPlain = [this](const std::string& name, int id) {
    subscriptions_.push_back([name, id] { EventBus<>::instance().unsubscribe(name, id); });
  };
  // The weak callback is checked when the task runs: a step still queued when the window goes is
  // dropped instead of touching a dead window.
  auto onUi = [this](std::function<void()> step) { nbase::PostTask(0, ToWeakCallback(std::move(step))); };

  const int tokenId = wide.subscribe("EVENT_TOKEN_EXPIRE", [onUi, this](const std::wstring&) {
    // Runs at once on the posting thread, outside the posted step, so it happens even when that
    // step is later dropped.
    clearAutoLoginState();
    onUi([this] { onTokenExpired(); });
  });
  subscriptions_.push_back([tokenId] { EventBus<std::wstring>::instance().unsubscribe("EVENT_TOKEN_EXPIRE", tokenId); });
  keepPlain("EVENT_EXIT_LOGIN", plain.subscribe("EVENT_EXIT_LOGIN", [onUi, this] {
              onUi([this] {
                StorageManager::instance().setInt("autoLogin", 0);
                StorageManager::instance().setString("token", "");
                restartApplication();
              });
            }));
  keepPlain("EVENT_SWITCH_ACCOUNTS",
            plain.subscribe("EVENT_SWITCH_ACCOUNTS", [onUi, this] { onUi([this] { restartApplication(); }); }));
  // A tick changed on a card, by a drag over the grid or a selection command: the rows follow.
  keepPlain("EVENT_SELECT_ITEM", plain.subscribe("EVENT_SELECT_ITEM", [onUi, this] {
              onUi([this] {
                updateSelectAllState();
                syncRowTicks();
              });
            }));
  // Any thread may post it: only the shared refresh state is touched there.
  keepPlain("EVENT_REQ_PADINFOLIST", plain.subscribe("EVENT_REQ_PADINFOLIST", [refresh = refresh_] {
              // The last argument marks the request as an event's: if a refresh is running it is
              // remembered and run once afterwards, and no warning toast is shown.
              startRefresh(refresh, false, true);
            }));
  const int promptId = ids.subscribe("EVENT_UPDATE_PAD_OPERATION_PROMPT", [onUi, this](const std::vector<int>& list) {
    // The list is copied into the step, because the poster's vector may be gone when the UI thread
    // gets to it.
    onUi([this, list] { onUpdatePadOperationPrompt(list); });
  });
  subscriptions_.push_back([promptId] {
    EventBus<std::vector<int>>::instance().unsubscribe("EVENT_UPDATE_PAD_OPERATION_PROMPT", promptId);
  });
  keepPlain("EVENT_APP_EXIT", plain.subscribe("EVENT_APP_EXIT", [onUi, this] { onUi([this] { Close(1); }); }));
  keepPlain("EVENT_UPDATE_GROUP_LIST",
            plain.subscribe("EVENT_UPDATE_GROUP_LIST", [onUi, this] { onUi([this] { refreshGroupRowChecks(); }); }));
  keepPlain("EVENT_REFRESH_PREVIEW_CARD",
            plain.subscribe("EVENT_REFRESH_PREVIEW_CARD", [onUi, this] { onUi([this] { applyPadListFilter(true); }); }));
  const int networkId = wide.subscribe("EVENT_NETWORK_ERROR", [onUi, this](const std::wstring& text) {
    onUi([this, text] { onNetworkError(text); });
  });
  subscriptions_.push_back([networkId] { EventBus<std::wstring>::instance().unsubscribe("EVENT_NETWORK_ERROR", networkId); });
  // The notice is a window: it is closed on the UI thread, before the input-method refresh.
  keepPlain("EVENT_NETWORK_RECOVERED", plain.subscribe("EVENT_NETWORK_RECOVERED", [onUi, this] {
              onUi([this] {
                login_ui::closeSystemNotice();
                refreshInputMethodConfig("network-recovered");
              });
            }));
}

// ---- handlers ----

void MainForm::onTokenExpired() {
  // During a logout another request may come back "expired" ahead of the logout's own answer
  // (the session ends with it), and from then on every reply is dropped, the logout's too. The
  // person asked to leave, so the logout ends as it would with its answer, with no notice.
  if (logoutRunning_) return restartApplication();
  login_ui::showNoticeBox(this, L"登录已失效，请重新登录", L"系统提示", ToWeakCallback([this](nim_comp::MsgBoxRet) {
                            GlobalData::instance().setTokenExpired(false);
                            restartApplication();
                          }));
}

void MainForm::onNetworkError(const std::wstring& text) {
  // The event crosses to the UI thread as a task, and the network may recover in between. The
  // state is therefore asked again, or the notice could open after the recovery step that closes
  // it.
  if (!context_.http || !context_.http->isNetworkErrorActive()) return;
  showLoadingTips(false);
  login_ui::showSystemNotice(this, text);
}

void MainForm::onExpireRemindClicked() {
  if (ui::Control* button = FindControl(L"btn_expire_remind")) button->SetVisible(false);
  if (auto* label = dynamic_cast<ui::Label*>(FindControl(L"label_expire_count"))) {
    // The label shows at least 1: a count of 0 reads 1, a count of 3 reads 3.
    label->SetText(std::to_wstring(std::max(expiringPadCount_, 1)));
  }
  if (ui::Control* popup = FindControl(L"box_expire_remind_popup")) popup->SetVisible(true);
}

void MainForm::onExpirePopupClosed() {
  // Later refreshes leave the popup closed until one finds no expiring device, when
  // updateExpiryReminder clears this mark.
  expireReminderDismissed_ = true;
  if (ui::Control* popup = FindControl(L"box_expire_remind_popup")) popup->SetVisible(false);
  if (ui::Control* button = FindControl(L"btn_expire_remind")) {
    button->SetVisible(expiringPadCount_ > 0);
    button->ArrangeAncestor();
  }
}

void MainForm::onGridScrolled() {
  // Dropping the pending task makes the update wait for a pause in scrolling: events at 0, 200 and
  // 400 ms lead to one update at about 900 ms.
  gridScrollFlag_.Cancel();
  nbase::PostDelayedTask(0, gridScrollFlag_.ToWeakCallback([this] {
                           if (ui::TileBoxList* grid = cardGrid()) grid->scheduleStatusUpdate();
                         }),
                         std::chrono::milliseconds(500));
}

void MainForm::onUpdatePadOperationPrompt(const std::vector<int>& list) {
  // The cards are gathered while the session map is held and updated after the block has let it
  // go, so card code does not run inside that hold. An id without a session or a card is skipped;
  // an id listed twice is updated twice.
  std::vector<PadCardItem*> cards;
  {
    auto controls = GlobalData::instance().padControls();
    for (int id : list) {
      const auto found = controls->find(id);
      if (found != controls->end() && found->second && found->second->getPadCardItem()) {
        cards.push_back(found->second->getPadCardItem());
      }
    }
  }
  for (PadCardItem* card : cards) card->updateControls();
}

// Adds the window's corner to the control's position, then takes off the scroll offset of the
// nearest scrolling ancestor. With the window at 200, the control at 50 and a scroll of 30, x is
// 220. Offsets of scroll boxes further out are not counted, and a null control gives 0, 0.
ui::UiPoint MainForm::controlScreenPosition(ui::Control* control) const {
  if (!control) return {0, 0};
  const ui::UiRect pos = control->GetPos();
  const ui::UiRect window = GetPos();
  ui::UiPoint point{window.left + pos.left, window.top + pos.top};
  for (ui::Box* parent = control->GetParent(); parent; parent = parent->GetParent()) {
    if (auto* scroll = dynamic_cast<ui::ScrollableBox*>(parent)) {
      point.x -= scroll->GetScrollPos().cx;
      point.y -= scroll->GetScrollPos().cy;
      break;
    }
  }
  return point;
}
