#pragma once
// The card of one cloud phone in the preview grid: the live preview (drawn by the phone's
// preview session into the display box) or a still picture with a status line, the name on a
// check box, badges, and the handlers that open the phone, its menu and the reboot-time query.
// UI thread; refreshed from outside through updateControls.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "devices/card_state.h"
#include "devices/menu_base.h"
#include "platform/kit/box.h"
#include "platform/kit/label.h"
#include "session/session_card.h"

class HttpManager;
class PadInfo;

class PadCardItem : public ui::Box, public MenuBase, public SessionCard {
 public:
  // http runs the card's requests against the API base address; http outlives the card.
  PadCardItem(HttpManager& http, std::string apiBase);
  ~PadCardItem() override;

  std::shared_ptr<PadInfo>& padInfoHolder() override { return m_padInfo; }
  HWND getOwnerHwnd() override;
  void reqOperateInfo() override;

  // A card of the grid starts hollow, with its device only, and is filled with its skin
  // (FillBox, then initsubControls) when it first comes near the view: an account of thousands
  // of phones makes the controls of the cards a person reaches. A hollow card only keeps its
  // size; what it shows is read from the device's record when it is filled.
  void bindDevice(const std::shared_ptr<PadInfo>& padInfo) { m_padInfo = padInfo; }
  void initsubControls(const std::shared_ptr<PadInfo>& padInfo, const std::string& supplierType);
  bool isFilled() const { return filled; }
  // Back to hollow when the card goes far from the view: its controls go, its device and its
  // lock state stay for the next fill. The caller has let the session's streams go of the box.
  void emptyCard();
  void updateControls() override;
  // Redraws a filled card whose device record changed since it was last drawn (a list refresh
  // bumped its revision, its tick, its status or its online dot moved, the server's clock made it
  // expire, the card size or simple mode changed); a card that still shows its record is left
  // alone, so a pass over every filled card stays cheap and lays nothing out again.
  void refreshIfChanged();
  void layoutCard(int width, int height);
  // A card that only moves (the grid reflows all cards on every resize) keeps its controls
  // where they are until it is painted or hit-tested, and then shifts them instead of
  // measuring them all again; a card whose controls changed meanwhile is arranged afresh.
  void SetPos(ui::UiRect rc) override;
  void AlphaPaint(ui::IRenderContext* render, const ui::UiRect& rc_paint) override;
  ui::Control* FindControlAt(const ui::UiPoint& pt) override;
  void setControlsLocked(bool locked);
  bool isControlsLocked() const { return controlsLocked; }
  ui::Box* getDisplayBox() const override { return display_box; }
  void showPicture(bool shown) override { SetFadeVisible(shown); }
  std::weak_ptr<void> cardLifeFlag() const override { return GetWeakFlag(); }

  bool shouldShowOversold() const;
  void showOversoldState();
  void setVideoVisible(bool videoVisible);
  void loadDefaultImage();
  void setStillImage(const std::wstring& path);
  std::wstring oversoldImagePath() const;
  std::wstring statusText(int cvmStatus) const;

  // Opening the phone from the picture area.
  bool onScreenClick(ui::EventArgs* args);
  void openPhoneWindow();
  void openPhoneWindowChecked();
  void reqPermissionsStatus();
  void onPermissionGranted();
  // The device menu from the right button and the "more" button.
  bool onScreenMenu(ui::EventArgs* args);
  bool onMoreClicked(ui::EventArgs* args);
  // The scheduled-reboot badge.
  bool reqNextRebootTime(ui::EventArgs* args);

 private:
  // The steps the click and the permission reply share; opening runs when they reach it.
  void runCommonSteps(void (PadCardItem::*opening)());
  void openBySupplier();
  void showNotice(const std::wstring& text);
  void showPendingMenu(bool atSavedPoint, ui::UiPoint point);
  void onSelectChanged(bool selected);
  void setRebootTip(const std::wstring& text);

  std::shared_ptr<PadInfo> m_padInfo;
  bool filled = false;
  ui::Label* label_status = nullptr;
  ui::Label* label_type = nullptr;
  ui::Label* label_view_only = nullptr;
  ui::Box* display_box = nullptr;
  ui::CheckBox* chk_select = nullptr;
  ui::Control* image_type = nullptr;
  ui::Button* btn_macro_running = nullptr;
  ui::Box* box_mask = nullptr;
  ui::Box* box_space = nullptr;
  ui::TabBox* tabbox = nullptr;
  ui::Box* box_default = nullptr;
  ui::Box* box_default_mask = nullptr;
  ui::Button* image_scheduled_reboot = nullptr;
  void settleLayout();

  // What the card last drew, for refreshIfChanged: the record's revision, and what the server's
  // clock and the view settings change without one.
  bool everDrawn = false;
  std::uint64_t drawnRevision = 0;
  CardStatus drawnStatus;
  bool drawnOnline = false;
  int drawnScale = -1;
  bool drawnSimple = false;

  ui::UiPoint pendingShift;  // how far the card moved since its controls were placed
  bool menuAtSavedPoint = false;
  ui::UiPoint savedPoint;
  nbase::WeakCallbackFlag downloadOwner;
  std::wstring downloadingLink;
  bool controlsLocked = false;
  std::vector<std::pair<ui::Control*, bool>> savedEnabledStates;
};
