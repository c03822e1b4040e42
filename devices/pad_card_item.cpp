/*
 * Draws one device record as a card and turns clicks on it into events, requests and phone
 * windows. initsubControls looks up the controls of the skin and keeps bare pointers to them;
 * until emptyCard drops them, updateControls redraws the card from the record and the shared view
 * state, and refreshIfChanged calls it only on a difference. Requests go out through http_, and
 * their replies are posted to the UI thread through weak callbacks, so one that arrives after the
 * card is gone does nothing. Moving is split in two: SetPos adds up the shift, and settleLayout
 * applies it before painting or hit-testing.
 */
#include "devices/pad_card_item.h"

#include <filesystem>

#include "core/app_environment.h"
#include "core/crypto_utils.h"
#include "core/device_helpers.h"
#include "core/event_bus.h"
#include "core/global_data.h"
#include "core/log.h"
#include "core/pad_info.h"
#include "core/storage_manager.h"
#include "core/text_encoding.h"
#include "devices/card_menu_plan.h"
#include "devices/card_notices.h"
#include "devices/card_state.h"
#include "devices/phone_windows.h"
#include "devices/remote_icon.h"
#include "net/http_manager.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/backend.h"
#include "platform/kit/components/msg_box.h"
#include "platform/kit/components/toast.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/window.h"
#include "video/preview_diag.h"

#include <json/json.h>

namespace {

constexpr const wchar_t* kSyncBusy = L"正在同步操作中，请先关闭同步操作";

// A skin may lack a control, so a null pointer is skipped here and callers need no test of their
// own.
void show(ui::Control* control, bool visible) {
  if (control) control->SetVisible(visible);
}

// Gathers the settings that drawing depends on into one value, with user id 0 when there is no
// user. The view holds a bare pointer to the common config, so it is built anew for each use and
// not kept in a field.
CardView currentView() {
  GlobalData& data = GlobalData::instance();
  CardView view;
  view.userId = data.user() ? data.user()->userId : 0;
  view.serverTimeMs = data.viewState()->serverTimeMs;
  view.cardScale = data.viewState()->cardScale;
  view.cardDirection = data.viewState()->cardDirection;
  view.simpleMode = StorageManager::instance().getBool("simple_mode", false);
  view.commonConfig = data.commonConfig().get();
  return view;
}

// Every shown box below has its controls where its last arrangement put them. A hidden box is
// arranged again by its parent when it is shown.
bool arrangedBelow(const ui::Box* box) {
  for (ui::Control* child : box->items()) {
    if (!child->IsVisible()) continue;
    // Only boxes are tested and entered; a plain control counts as placed.
    const auto* inner = dynamic_cast<const ui::Box*>(child);
    if (inner && (!inner->IsArranged() || !arrangedBelow(inner))) return false;
  }
  return true;
}

// Moves the whole subtree by one offset, hidden controls included: with dx 10, a child whose left
// edge is 40 goes to 50. The qualified Control::SetPos keeps an inner box from running its own
// SetPos and laying its children out again; the recursion moves those instead.
void shiftBelow(const ui::Box* box, int dx, int dy) {
  for (ui::Control* child : box->items()) {
    ui::UiRect rc = child->GetPos();
    rc.Offset(dx, dy);
    child->Control::SetPos(rc);
    if (const auto* inner = dynamic_cast<const ui::Box*>(child)) shiftBelow(inner, dx, dy);
  }
}

}  // namespace

// Both card skins stack the picture, the name row and the type row from top to bottom.
PadCardItem::PadCardItem(HttpManager& http, std::string apiBase)
    : ui::Box(new ui::VLayout()), MenuBase(http, std::move(apiBase)) {
  // Paired with the -1 in the destructor, so the count follows the cards alive, hollow ones too.
  PreviewDiag::instance().addCardCount(1);
}

PadCardItem::~PadCardItem() { PreviewDiag::instance().addCardCount(-1); }

HWND PadCardItem::getOwnerHwnd() { return GetWindow() ? GetWindow()->GetHWND() : nullptr; }

// Run this after the skin's controls are in the card, since the lookups search the card's own
// subtree. A null padInfo is treated as equipment id 0. filled is set before the lookups, so
// emptyCard also clears a card whose skin lacks tabbox or display_box.
void PadCardItem::initsubControls(const std::shared_ptr<PadInfo>& padInfo, const std::string& supplierType) {
  m_padInfo = padInfo;
  filled = true;
  const int equipmentId = padInfo ? padInfo->equipmentId : 0;
  tabbox = ui::findSubControl<ui::TabBox>(this, L"tabbox");
  if (!tabbox) {
    kavo::error("PadCardItem::initsubControls tabbox not found, supplierType={}, equipmentId={}", supplierType, equipmentId);
    return;
  }
  // Page 0 is for a real device and page 1 for equipment id 0, the card whose click posts
  // EVENT_CREATE_MACHINE.
  tabbox->SelectItem(equipmentId != 0 ? 0 : 1);
  display_box = ui::findSubControl<ui::Box>(this, L"display_box");
  if (!display_box) {
    kavo::error("PadCardItem::initsubControls display_box not found, supplierType={}, equipmentId={}", supplierType,
                equipmentId);
    return;
  }
  display_box->SetDataID(std::to_wstring(equipmentId));
  btn_macro_running = ui::findSubControl<ui::Button>(this, L"btn_macro_running");
  image_scheduled_reboot = ui::findSubControl<ui::Button>(this, L"image_scheduled_reboot");
  if (image_scheduled_reboot) {
    // The tip is filled by the reply to a click and emptied when the mouse leaves, so the next
    // hover does not show an old answer.
    image_scheduled_reboot->AttachMouseLeave(ToWeakCallback([this](ui::EventArgs*) {
      setRebootTip(L"");
      return true;
    }));
    image_scheduled_reboot->AttachClick(ToWeakCallback([this](ui::EventArgs* args) { return reqNextRebootTime(args); }));
  } else {
    kavo::error("找不到定时重启图标控件(供应商2)！");
  }
  image_type = FindSubControl(L"image_type");
  label_type = ui::findSubControl<ui::Label>(this, L"label_type");
  label_view_only = ui::findSubControl<ui::Label>(this, L"label_view_only");
  label_status = ui::findSubControl<ui::Label>(this, L"label_status");
  box_default = ui::findSubControl<ui::Box>(this, L"box_default");
  box_default_mask = ui::findSubControl<ui::Box>(this, L"box_default_mask");
  box_mask = ui::findSubControl<ui::Box>(this, L"box_mask");
  box_space = ui::findSubControl<ui::Box>(this, L"box_space");
  chk_select = ui::findSubControl<ui::CheckBox>(this, L"chk_select");
  if (chk_select && padInfo) {
    // The tick is set before the select handlers are attached, so filling the card does not run
    // them.
    chk_select->Selected(padInfo->selected, false);
    chk_select->SetText(utils::utf8ToWide(padInfo->padName));
    chk_select->AttachSelect(ToWeakCallback([this](ui::EventArgs*) {
      onSelectChanged(true);
      return true;
    }));
    chk_select->AttachUnSelect(ToWeakCallback([this](ui::EventArgs*) {
      onSelectChanged(false);
      return true;
    }));
  }
  if (auto* screen = FindSubControl(L"box_screen")) {
    screen->AttachClick(ToWeakCallback([this](ui::EventArgs* args) { return onScreenClick(args); }));
    screen->AttachMenu(ToWeakCallback([this](ui::EventArgs* args) { return onScreenMenu(args); }));
  }
  if (auto* more = ui::findSubControl<ui::Button>(this, L"btn_card_more")) {
    more->AttachClick(ToWeakCallback([this](ui::EventArgs* args) { return onMoreClicked(args); }));
  }
  // A card locked while hollow locks the controls it has now.
  if (controlsLocked) {
    // The flag is cleared first because setControlsLocked returns at once when the state it is
    // given is the one it already has.
    controlsLocked = false;
    setControlsLocked(true);
  }
}

void PadCardItem::emptyCard() {
  if (!filled) return;
  // The lock is applied again to the controls of the next fill.
  const bool locked = controlsLocked;
  // savedEnabledStates holds bare pointers to the controls. Unlocking empties it before RemoveAll
  // takes the controls away; the line after puts the flag back without touching any control.
  setControlsLocked(false);
  controlsLocked = locked;
  downloadOwner.Cancel();
  // The cancelled callback would have cleared this. Left set, it would make loadDefaultImage
  // believe after the next fill that the same link is still being downloaded.
  downloadingLink.clear();
  RemoveAll();
  filled = false;
  // The other methods test these pointers before use, so each one into the removed controls has to
  // become null here.
  label_status = nullptr;
  label_type = nullptr;
  label_view_only = nullptr;
  display_box = nullptr;
  chk_select = nullptr;
  image_type = nullptr;
  btn_macro_running = nullptr;
  box_mask = nullptr;
  box_space = nullptr;
  tabbox = nullptr;
  box_default = nullptr;
  box_default_mask = nullptr;
  image_scheduled_reboot = nullptr;
  // The next fill owes no shift and has drawn nothing yet, so the first refreshIfChanged after it
  // redraws.
  pendingShift = {};
  everDrawn = false;
}

void PadCardItem::refreshIfChanged() {
  if (!m_padInfo || !filled) return;
  // The tick is compared with the box itself: a click on it changes the box before the record.
  const bool tickShown = !chk_select || chk_select->IsSelected() == m_padInfo->selected;
  const CardView view = currentView();
  // The cheap tests stand first, so cardStatus is worked out only when tick and revision still
  // match. A skin without chk_select counts as matching; otherwise it would be redrawn on every
  // pass.
  if (everDrawn && tickShown && m_padInfo->revision == drawnRevision && cardStatus(m_padInfo, view) == drawnStatus &&
      isCardOnline(*m_padInfo, view.serverTimeMs) == drawnOnline && view.cardScale == drawnScale &&
      view.simpleMode == drawnSimple) {
    return;
  }
  updateControls();
}

// The steps run from general to special and later ones override the visibility set by earlier
// ones: first the status, then the empty card or simple mode, then the oversold look, and last the
// card scale. Keep that order when adding a control.
void PadCardItem::updateControls() {
  if (!m_padInfo) {
    kavo::error("void PadCardItem::updateControls()：m_padInfo={}", "null");
    return;
  }
  if (!filled) return;
  const PadInfo& pad = *m_padInfo;
  const CardView view = currentView();
  auto* more = ui::findSubControl<ui::Button>(this, L"btn_card_more");
  // The skin is told apart by its btn_card_more; billingBadge and the last part of this method
  // depend on it.
  const bool newLayout = more != nullptr;
  auto* halo = FindSubControl(L"card_status_halo");
  auto* dot = FindSubControl(L"card_status_dot");

  const CardStatus status = cardStatus(m_padInfo, view);
  // These values come from the same view that is drawn below, so refreshIfChanged compares against
  // what the card really shows.
  everDrawn = true;
  drawnRevision = pad.revision;
  drawnStatus = status;
  drawnOnline = isCardOnline(pad, view.serverTimeMs);
  drawnScale = view.cardScale;
  drawnSimple = view.simpleMode;
  if (status.oversold) {
    // Hiding the video also runs loadDefaultImage, so the still picture is chosen here and needs
    // no call of its own.
    setVideoVisible(false);
    showOversoldState();
  } else {
    setVideoVisible(status.videoVisible);
    // The label lies over the video: a text of an earlier state ("正在播放" while a window
    // had the stream) must not stay over the preview that came back.
    if (label_status) label_status->SetText(status.hasText ? status.text : std::wstring());
  }
  show(box_default_mask, !status.oversold);
  loadRemoteIcon(http_, image_type, pad.androidVersionAvatar);

  // Simple mode hides the reboot badge by telling the plan that there is no task.
  const BadgePlan badges = planBadges(view.cardScale, pad.macroRunning, pad.hasScheduledRebootTask && !view.simpleMode);
  if (btn_macro_running) {
    btn_macro_running->SetVisible(badges.macroShown);
    btn_macro_running->SetMargin(badges.macroMargin);
  }
  if (image_scheduled_reboot) {
    image_scheduled_reboot->SetVisible(badges.rebootShown);
    image_scheduled_reboot->SetMargin(badges.rebootMargin);
  }

  const BillingBadge billing = billingBadge(pad, view.userId, newLayout);
  if (label_type) label_type->SetText(billing.text);
  show(label_view_only, billing.viewOnlyShown);

  if (chk_select) {
    chk_select->Selected(pad.selected, false);
    chk_select->SetText(utils::utf8ToWide(pad.padName));
  }

  // The card without a device shows box_space and no tick, picture type or macro badge; its
  // label_create_text appears at scales 0 and 1 but not at 2. For a real device, simple mode swaps
  // box_mask for box_space, which layoutCard gives the same height, so one can stand in for the
  // other.
  if (pad.equipmentId == 0) {
    show(image_type, false);
    show(box_mask, false);
    show(box_space, true);
    show(chk_select, false);
    show(btn_macro_running, false);
    show(FindSubControl(L"label_create_text"), view.cardScale == 0 || view.cardScale == 1);
  } else {
    show(label_type, !view.simpleMode);
    show(box_mask, !view.simpleMode);
    show(image_type, !view.simpleMode);
    show(box_space, view.simpleMode);
  }
  // An oversold device shows its type row even in simple mode, so this has to follow the block
  // above.
  if (status.oversold) {
    show(box_default_mask, false);
    show(box_mask, true);
    show(image_type, true);
    show(label_type, true);
    show(box_space, false);
  }

  // From here on more is used without a test, which this return makes valid.
  if (!newLayout) return;
  // One row for each card scale, 0 to 2. check and more are the edge lengths of the tick picture
  // and of the more button. The dest rectangle inside the picture strings has to agree with check:
  // 14 goes with dest 0,0,14,14.
  struct ScaleLook {
    int check;
    const wchar_t* font;
    int more;
    const wchar_t* round;
    const wchar_t* unselected;
    const wchar_t* selected;
    bool bigMore;
  };
  static const ScaleLook kLooks[] = {
      {16, L"system_bold_12", 24, L"7,7", L"file='kavo/login/checkbox_unselected_qv.svg' dest='0,0,16,16'",
       L"file='kavo/qv_icons/card_checkbox_selected.svg' dest='0,0,16,16'", true},
      {14, L"system_bold_11", 22, L"6,6", L"file='kavo/qv_icons/card_checkbox_unselected_14.svg' dest='0,0,14,14'",
       L"file='kavo/qv_icons/card_checkbox_selected_14.svg' dest='0,0,14,14'", false},
      {12, L"system_bold_10", 20, L"6,6", L"file='kavo/qv_icons/card_checkbox_unselected_12.svg' dest='0,0,12,12'",
       L"file='kavo/qv_icons/card_checkbox_selected_12.svg' dest='0,0,12,12'", false},
  };
  // A scale outside the table, such as -1 or 3, is drawn as scale 0, which keeps the index within
  // the three rows.
  const int scale = view.cardScale < 0 || view.cardScale > 2 ? 0 : view.cardScale;
  const ScaleLook& look = kLooks[scale];
  if (chk_select) {
    chk_select->SetFixedHeight(look.check);
    // The name starts 4 pixels after the tick picture: at scale 0 the padding is 16 + 4 = 20.
    chk_select->SetTextPadding({look.check + 4, 0, 0, 0});
    chk_select->SetAttribute(L"font", look.font);
    chk_select->SetStateImage(ui::kControlStateNormal, look.unselected);
    // The selected picture is the same in all three states, so a ticked box does not change its
    // look under the mouse.
    for (const auto state : {ui::kControlStateNormal, ui::kControlStateHot, ui::kControlStatePushed}) {
      chk_select->SetSelectedStateImage(state, look.selected);
    }
  }
  more->SetFixedWidth(look.more);
  more->SetFixedHeight(look.more);
  more->SetAttribute(L"borderround", look.round);
  // The dest rectangles centre the icon: 3 to 21 is 18 pixels wide in a button of 24, and 3 to 19
  // is 16 pixels wide in a button of 22. Scale 2 takes the second set as well, but its button is
  // hidden below.
  if (look.bigMore) {
    more->SetStateImage(ui::kControlStateNormal, L"file='kavo/qv_icons/card_more_default.svg' dest='3,3,21,21'");
    more->SetStateImage(ui::kControlStateHot, L"file='kavo/qv_icons/card_more_hover.svg' dest='3,3,21,21'");
    more->SetStateImage(ui::kControlStatePushed, L"file='kavo/qv_icons/card_more_selected.svg' dest='3,3,21,21'");
  } else {
    more->SetStateImage(ui::kControlStateNormal, L"file='kavo/qv_icons/card_more_default_16.svg' dest='3,3,19,19'");
    more->SetStateImage(ui::kControlStateHot, L"file='kavo/qv_icons/card_more_hover_16.svg' dest='3,3,19,19'");
    more->SetStateImage(ui::kControlStatePushed, L"file='kavo/qv_icons/card_more_selected_16.svg' dest='3,3,19,19'");
  }
  more->SetVisible(pad.equipmentId != 0 && scale != 2);
  // At scales 1 and 2 these rows are hidden even when the oversold step has just shown them, so
  // this stays after it.
  if (scale != 0) {
    show(box_mask, false);
    show(box_space, false);
    show(image_type, false);
  }
  const bool online = isCardOnline(pad, view.serverTimeMs);
  if (dot) dot->SetBkColor(online ? L"qv_main_online" : L"qv_main_text_muted");
  if (halo) {
    halo->SetVisible(pad.equipmentId != 0 && scale == 0);
    halo->SetBkColor(online ? L"qv_main_online_halo" : L"qv_main_border_soft");
  }
}

// Tells which text the device would have with another cvmStatus. A scratch PadInfo takes the
// device's status and the given value and keeps its defaults elsewhere, so the real record is not
// changed. Without a device the text is empty.
std::wstring PadCardItem::statusText(int cvmStatus) const {
  if (!m_padInfo) return L"";
  PadInfo probe;
  probe.status = m_padInfo->status;
  probe.cvmStatus = cvmStatus;
  return cardStatusText(probe, GlobalData::instance().commonConfig().get());
}

// The leading :: is needed, because inside the class the method's own name hides the free function
// that makes the decision.
bool PadCardItem::shouldShowOversold() const { return ::shouldShowOversold(m_padInfo); }

// Sets visibility and empties the status text, but chooses no picture; that is the work of
// loadDefaultImage. The test at the top lets callers use it after a picture change without asking
// first.
void PadCardItem::showOversoldState() {
  if (!shouldShowOversold()) return;
  show(display_box, false);
  show(box_default, true);
  show(box_default_mask, false);
  if (label_status) label_status->SetText(L"");
  show(box_mask, true);
  show(box_space, false);
  show(image_type, true);
  show(label_type, true);
}

// display_box and box_default get opposite visibility, so the preview and the still picture are
// not shown together. The picture is loaded only when it is about to be seen.
void PadCardItem::setVideoVisible(bool videoVisible) {
  show(display_box, videoVisible);
  show(box_default, !videoVisible);
  if (!videoVisible) loadDefaultImage();
}

// The name depends on the device and not on the link: equipment 42 gives oversold_42.jpg, and a
// newer screenshot of that device replaces the older one.
std::wstring PadCardItem::oversoldImagePath() const {
  if (!m_padInfo) return L"";
  const auto path = AppEnvironment::instance().cacheDir() / ("oversold_" + std::to_string(m_padInfo->equipmentId) + ".jpg");
  return path.wstring();
}

// Chooses the still picture. An oversold device with a screenshot link shows what the cache has at
// once and fetches the link in the background; one without a link shows its earlier file if there
// is one. Everything else falls through to the built-in picture for the card's direction.
void PadCardItem::loadDefaultImage() {
  if (!box_default || !m_padInfo) return;
  const bool oversold = shouldShowOversold();
  const std::string link = m_padInfo->screenshotLink;
  if (oversold && !link.empty()) {
    const std::wstring a = oversoldImagePath();
    const std::filesystem::path b = AppEnvironment::instance().cacheDir() / Md5HexOfString(link);
    // With an error_code, exists gives false on a failed lookup instead of throwing, so an
    // unreadable path counts as no picture.
    std::error_code ec;
    // The device's own file wins over the one stored under the MD5 of the link. When neither
    // exists, the present picture stays until the download ends.
    if (std::filesystem::exists(a, ec)) setStillImage(a);
    else if (std::filesystem::exists(b, ec)) setStillImage(b.wstring());
    showOversoldState();
    const std::wstring wideLink = utils::utf8ToWide(link);
    // Redraws come through here again and again, so a link already on its way is not requested
    // twice. A different link does start a new download.
    if (downloadingLink == wideLink) return;
    downloadingLink = wideLink;
    // The callback hangs on downloadOwner and not on the card's own flag, so emptyCard can cancel
    // it and leave the card's other callbacks alive.
    auto done = downloadOwner.ToWeakCallback([this, a](bool ok) {
      downloadingLink.clear();
      // The device may have stopped being oversold during the download, and its live preview must
      // not be covered then, so the state is asked again.
      if (ok && box_default && shouldShowOversold()) {
        setStillImage(a);
        showOversoldState();
      }
    });
    http_.http_download_image(
        link, std::filesystem::path(a),
        [done](const std::filesystem::path&) { nbase::PostTask(0, [done] { done(true); }); },
        [done](int, const std::wstring&) { nbase::PostTask(0, [done] { done(false); }); }, false, 0);
    return;
  }
  if (oversold) {
    const std::wstring a = oversoldImagePath();
    std::error_code ec;
    if (std::filesystem::exists(a, ec)) {
      setStillImage(a);
      showOversoldState();
      return;
    }
  }
  // Reached by a device that is not oversold, or by an oversold one with neither a link nor a
  // stored file.
  setStillImage(currentView().cardDirection == 1 ? L"pad2/android10img_landscape.png" : L"pad2/android10img.png");
  if (oversold) showOversoldState();
}

void PadCardItem::setStillImage(const std::wstring& path) {
  if (!box_default || path.empty()) return;
  // The path can match while the picture differs, because each download for a device goes to the
  // same oversold file.
  if (box_default->GetBkImage() == path) {
    // A rewritten file under the same name is read again.
    box_default->SetBkImage(L"");
    box_default->Invalidate();
  }
  box_default->SetBkImage(path);
}

// A hollow card takes its size and stops there. After a fill this has to run again, or the bars
// keep the heights of the skin.
void PadCardItem::layoutCard(int width, int height) {
  SetFixedWidth(width);
  SetFixedHeight(height);
  if (!filled) return;
  if (chk_select) chk_select->SetAttribute(L"maxwidth", std::to_wstring(width));
  if (label_status) label_status->SetAttribute(L"width", std::to_wstring(width));
  const bool newLayout = FindSubControl(L"btn_card_more") != nullptr;
  const ViewStateInfo& state = *GlobalData::instance().viewState();
  const int scale = state.cardScale;
  // These heights are for a skin without btn_card_more; the other skin replaces all three below.
  int bars = 32;
  int overlay = 56;
  int masks = 24;
  if (newLayout) {
    layout_->SetPadding(scale == 2 ? ui::UiRect{2, 2, 2, 2} : ui::UiRect{4, 4, 4, 4});
    // Direction 1 is the one that gets the landscape picture, and it has lower bars: at scale 1
    // they are 25 high, against 34 in the other direction.
    if (state.cardDirection == 1) bars = scale == 0 ? 29 : 25;
    else bars = scale == 0 ? 38 : (scale == 1 ? 34 : 30);
    overlay = bars;
    masks = 18;
  }
  if (auto* c = FindSubControl(L"box_card_footer_space")) c->SetFixedHeight(bars);
  if (auto* c = FindSubControl(L"box_card_overlay")) c->SetFixedHeight(overlay);
  if (auto* c = FindSubControl(L"box_card_name")) c->SetFixedHeight(newLayout ? bars : 32);
  if (box_mask) box_mask->SetFixedHeight(masks);
  if (box_space) box_space->SetFixedHeight(masks);
}

void PadCardItem::SetPos(ui::UiRect rc) {
  const ui::UiRect old = GetPos();
  // A first placing or a change of size needs a real arrangement. It places the children from rc
  // itself, so a shift still owed is dropped, not added on top.
  if (!IsArranged() || rc.GetWidth() != old.GetWidth() || rc.GetHeight() != old.GetHeight()) {
    pendingShift = {};
    Box::SetPos(rc);
    return;
  }
  if (rc == old) return;
  // Several moves before a paint add up: 120 down and then 20 up leaves y at 100. The qualified
  // call below moves only the card's own rectangle.
  pendingShift.x += rc.left - old.left;
  pendingShift.y += rc.top - old.top;
  Control::SetPos(rc);
}

// Brings the controls in line with the card's rectangle. GetPos already includes the moves, so
// when the card is arranged afresh the owed shift has to be dropped, or it would count twice.
void PadCardItem::settleLayout() {
  if (!arrangedBelow(this)) {
    pendingShift = {};
    Box::SetPos(GetPos());
    return;
  }
  if (pendingShift == ui::UiPoint{}) return;
  shiftBelow(this, pendingShift.x, pendingShift.y);
  pendingShift = {};
}

// Settling comes before the base class paints, so the controls are drawn where the card is now. A
// card without a window settles directly.
void PadCardItem::AlphaPaint(ui::IRenderContext* render, const ui::UiRect& rc_paint) {
  if (ui::Window* window = GetWindow()) window->LayOutAsPainted([this] { settleLayout(); });
  else settleLayout();
  Box::AlphaPaint(render, rc_paint);
}

// A click can come between a move and the next paint; without settling first it would be tested
// against the old places of the controls.
ui::Control* PadCardItem::FindControlAt(const ui::UiPoint& pt) {
  settleLayout();
  return Box::FindControlAt(pt);
}

void PadCardItem::setControlsLocked(bool locked) {
  // Locking twice must not save the states again: the second round would record the disabled
  // controls as their original state, and unlocking would leave them disabled.
  if (locked == controlsLocked) return;
  controlsLocked = locked;
  if (locked) {
    savedEnabledStates.clear();
    // chk_select is not in the list, so the card can still be ticked while locked. A control that
    // was disabled before the lock is saved as such and stays disabled after it.
    for (const wchar_t* name : {L"box_screen", L"image_scheduled_reboot", L"btn_macro_running", L"btn_card_more"}) {
      if (auto* control = FindSubControl(name)) {
        savedEnabledStates.emplace_back(control, control->IsEnabled());
        control->SetEnabled(false);
      }
    }
  } else {
    for (const auto& [control, enabled] : savedEnabledStates) control->SetEnabled(enabled);
    savedEnabledStates.clear();
  }
}

void PadCardItem::onSelectChanged(bool selected) {
  if (!m_padInfo || !chk_select) return;
  if (syncRunning()) {
    // The box has changed by the time this runs, so during a sync the tick is put back and the
    // record is left alone.
    chk_select->Selected(!selected, false);
    devices_ui::showToast(getOwnerHwnd(), kSyncBusy, 1000);
    return;
  }
  {
    // The macro player reads the ticks on its own thread, under the device tables' lock.
    auto tables = GlobalData::instance().devices();
    m_padInfo->selected = selected;
  }
  // The block above has ended by now, so the tables are no longer held when the events go out.
  EventBus<>::instance().post("EVENT_SELECT_ITEM");
  EventBus<>::instance().post("EVENT_UPDATE_GROUP_LIST");
}

void PadCardItem::showNotice(const std::wstring& text) {
  devices_ui::showNoticeBox(getOwnerHwnd(), text);
}

// The tests run in order and the first that applies ends the click: lock, empty card, stopped
// billing, preview retry, expiry. It returns true in every case.
bool PadCardItem::onScreenClick(ui::EventArgs*) {
  if (controlsLocked || !m_padInfo) return true;
  const PadInfo& pad = *m_padInfo;
  if (pad.equipmentId == 0) {
    EventBus<>::instance().post("EVENT_CREATE_MACHINE");
    return true;
  }
  if (pad.status == 2) {
    showNotice(L"设备已停止计费，无法执行其他操作");
    return true;
  }
  if (pad.supplierType == "1" && pad.baiduPreviewTimedOut) {
    EventBus<int>::instance().post("EVENT_BAIDU_PREVIEW_MANUAL_RETRY", pad.equipmentId);
    return true;
  }
  // Expiry is measured in milliseconds on the server's clock, and a difference of 0 already counts
  // as expired while 1 does not. Hourly devices skip the test.
  if (!isHourly(pad) && pad.signExpirationTimeTamp - GlobalData::instance().viewState()->serverTimeMs < 1) {
    showNotice(L"设备已过期，系统为您保留2小时，请及时续费");
    return true;
  }
  runCommonSteps(&PadCardItem::openPhoneWindow);
  return true;
}

void PadCardItem::runCommonSteps(void (PadCardItem::*opening)()) {
  // A non-zero operationPrompt ends the opening, and no notice is shown from here.
  if (!m_padInfo || m_padInfo->operationPrompt() != 0) return;
  const bool abnormal = utils::isPadAbnormal(m_padInfo);
  // An abnormal device is announced by event. If its replacement is pending, a notice takes the
  // place of the window; otherwise opening goes on even though the device may not be online.
  if (abnormal) {
    EventBus<int>::instance().post("EVENT_OVERSOLD_REPLACEMENT", m_padInfo->equipmentId);
    if (m_padInfo->oversoldReplacementPending) {
      const std::wstring& notice = m_padInfo->oversoldReplacementNotice;
      showNotice(notice.empty() ? L"设备异常，请联系客服（114）" : notice);
      return;
    }
  }
  if (abnormal || utils::isPadOnline(m_padInfo)) {
    (this->*opening)();
    return;
  }
  showNotice(utils::padStatusText(m_padInfo));
}

void PadCardItem::openPhoneWindow() {
  if (!m_padInfo) return;
  // A phone whose window is already open adds none to the count, so it skips both the limit and
  // the question.
  if (isPhoneWindowOpen(m_padInfo)) {
    openPhoneWindowChecked();
    return;
  }
  const int count = countOpenPhoneWindows();
  const int limit = maxPhoneWindows(GlobalData::instance().systemConfig().get());
  // A limit of 0 or less means no limit. With a limit of 5, the sixth window is refused.
  if (limit > 0 && count >= limit) {
    showNotice(L"最多可以打开" + std::to_wstring(limit) + L"个大窗口");
    return;
  }
  // The question comes up when exactly 32 windows are open, on the way to the 33rd.
  if (!StorageManager::instance().getBool("skip_large_stream_window_over_limit_tip", false) && count == 32) {
    devices_ui::showQuestionBox(
        getOwnerHwnd(), L"打开过多的大窗口可能会导致电脑卡顿，需要批量操作云机可使用 同步操作 功能，是否继续打开？",
        L"继续打开", L"取消", L"不再提醒", ToWeakCallback([this](nim_comp::MsgBoxRet ret, bool dontRemind) {
          // The wish not to be asked again is stored whichever button was pressed.
          if (dontRemind) StorageManager::instance().setBool("skip_large_stream_window_over_limit_tip", true);
          if (ret == nim_comp::kMsgBtnYes) openPhoneWindowChecked();
        }));
    return;
  }
  openPhoneWindowChecked();
}

void PadCardItem::openPhoneWindowChecked() {
  if (!m_padInfo) return;
  const auto authorised = leadingUserId(m_padInfo->authorizedUserId);
  // When the device is authorised to the current user, the server is asked first whether that
  // still holds; otherwise the window opens directly.
  if (!m_padInfo->authorizedUserId.empty() && authorised && *authorised == currentView().userId) {
    reqPermissionsStatus();
    return;
  }
  openPhoneWindowBySupplier(m_padInfo);
}

void PadCardItem::reqPermissionsStatus() {
  if (!m_padInfo) return;
  auto granted = ToWeakCallback([this] { onPermissionGranted(); });
  // After a refusal, closing the notice posts a request for the device list. That inner callback
  // captures nothing, so it does not depend on the card still existing.
  auto refused = ToWeakCallback([this](const std::wstring& message) {
    devices_ui::showNoticeBox(getOwnerHwnd(), message,
                              [](nim_comp::MsgBoxRet, bool) { EventBus<>::instance().post("EVENT_REQ_PADINFOLIST"); });
  });
  http_.http_get(
      apiUrl("/userEquipment/getEquipmentPermissionsStatus?equipmentId=%d", m_padInfo->equipmentId),
      [granted](const Json::Value&) { nbase::PostTask(0, granted); },
      [refused](int, const std::wstring& message) { nbase::PostTask(0, [refused, message] { refused(message); }); });
}

// The device may have changed while the request was out, so the common steps run again. They end
// in openBySupplier and not in openPhoneWindow, which would lead back to the permission request
// and go round in a circle.
void PadCardItem::onPermissionGranted() {
  runCommonSteps(&PadCardItem::openBySupplier);
}

void PadCardItem::openBySupplier() { openPhoneWindowBySupplier(m_padInfo); }

bool PadCardItem::onScreenMenu(ui::EventArgs*) {
  if (controlsLocked || !m_padInfo || m_padInfo->equipmentId == 0) return true;
  if (syncRunning()) {
    devices_ui::showToast(getOwnerHwnd(), kSyncBusy, 2000);
    return true;
  }
  // The menu from the right button opens where the cursor is when the reply arrives; the more
  // button keeps the point of the click.
  menuAtSavedPoint = false;
  reqOperateInfo();
  return true;
}

bool PadCardItem::onMoreClicked(ui::EventArgs*) {
  if (!m_padInfo || m_padInfo->equipmentId == 0) return true;
  if (syncRunning()) {
    devices_ui::showToast(getOwnerHwnd(), kSyncBusy, 2000);
    return true;
  }
  savedPoint = ui::GetBackend().GetCursorPos();
  menuAtSavedPoint = true;
  reqOperateInfo();
  return true;
}

void PadCardItem::reqOperateInfo() {
  if (controlsLocked || !m_padInfo) return;
  // The choice of place is copied into this request, so a later click cannot move the menu of an
  // earlier one. The flag is then reset, and a call that sets nothing gets the cursor.
  const bool atSavedPoint = menuAtSavedPoint;
  const ui::UiPoint point = savedPoint;
  menuAtSavedPoint = false;
  // The map is replaced and the menu shown in one UI-thread step.
  auto arrived = ToWeakCallback([this, atSavedPoint, point](const Json::Value& reply) {
    readOperateInfos(reply, operateInfos);
    showPendingMenu(atSavedPoint, point);
  });
  auto failed = ToWeakCallback([this](const std::wstring& message) { showRequestError(message); });
  http_.http_get(
      apiUrl("/userEquipment/getEquipmentOperateInfo?equipmentId=%d", m_padInfo->equipmentId),
      [arrived](const Json::Value& reply) { nbase::PostTask(0, [arrived, reply] { arrived(reply); }); },
      [failed](int, const std::wstring& message) { nbase::PostTask(0, [failed, message] { failed(message); }); });
}

void PadCardItem::showPendingMenu(bool atSavedPoint, ui::UiPoint point) {
  // The card can be locked while the request is out, so the lock is tested once more before the
  // menu appears.
  if (controlsLocked) return;
  if (atSavedPoint) showCardMenu(point);
  else showCardMenuAtCursor();
}

bool PadCardItem::reqNextRebootTime(ui::EventArgs*) {
  if (controlsLocked || !m_padInfo) return true;
  auto tip = ToWeakCallback([this](const std::wstring& text) { setRebootTip(text); });
  http_.http_get(
      apiUrl("/timedtask/kcPadTimedTask/nextFire?equipmentId=%d&actionType=101", m_padInfo->equipmentId),
      [tip](const Json::Value& reply) {
        // A reply of another shape leaves the tip as it is. hasTask counts as true only when it is
        // a JSON true; with nextFireTime "03:00" the tip then ends in 03:00.
        if (!reply.isObject() || !reply["data"].isObject() || !reply["data"].isMember("hasTask")) return;
        const Json::Value& data = reply["data"];
        const bool hasTask = data["hasTask"].isBool() && data["hasTask"].asBool();
        std::wstring text = L"暂无定时重启任务";
        if (hasTask && data.isMember("nextFireTime")) {
          const Json::Value& next = data["nextFireTime"];
          text = L"下次重启时间：" + utils::utf8ToWide(next.isString() ? next.asString() : std::string());
        }
        nbase::PostTask(0, [tip, text] { tip(text); });
      },
      [tip](int code, const std::wstring& message) {
        kavo::debug("查询下次重启时间失败: code={}, msg={}", code, utils::wideToUtf8(message));
        nbase::PostTask(0, [tip, message] { tip(L"查询失败：" + message); });
      });
  return true;
}

void PadCardItem::setRebootTip(const std::wstring& text) {
  // The reply can arrive after emptyCard has made the pointer null; the text is then dropped.
  if (image_scheduled_reboot) image_scheduled_reboot->SetToolTipText(text);
}
