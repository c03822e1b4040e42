#pragma once
// The rows of one cloud phone in the main window's lists: PadListItem under its group in the
// group tree (with the tick that puts the device into that mode's card grid), PadListItemNew in
// the flat lists. Both render from the device's shared PadInfo, write their ticks into it, and
// open the device menu on a right click. A tick written here shows on the device's card and its
// other rows through the list host; a tick written elsewhere reaches the row through syncTicks.
// UI thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "devices/pad_row_status.h"
#include "devices/menu_base.h"
#include "platform/kit/label.h"
#include "platform/kit/scroll_box.h"

class HttpManager;
class PadInfo;
namespace ui {
class HttpImage;
}

template <class KitRow>
class PadRow : public KitRow, public MenuBase {
 public:
  PadRow(HttpManager& http, std::string apiBase) : MenuBase(http, std::move(apiBase)) {}

  std::shared_ptr<PadInfo>& padInfoHolder() override { return m_padInfo; }
  HWND getOwnerHwnd() override;
  void reqOperateInfo() override;

  // A row of a long list may start hollow: its device and the height (in pixels) a filled row
  // takes, no controls. It is filled (FillBox with its skin, then initControls) when it first
  // comes near the view, so that a list of thousands of phones makes the controls of the rows a
  // person reaches. A hollow row's refresh and ticks wait for its fill, which reads the record
  // afresh.
  void bindDevice(const std::shared_ptr<PadInfo>& padInfo, int height);
  bool isFilled() const { return filled; }
  void initControls(const std::shared_ptr<PadInfo>& padInfo);
  void updateControls();
  // Everything again when the record changed since the row last showed it, or what the row
  // shows of the time did; only the ticks otherwise. A refresh of thousands of rows that
  // changed nothing stays cheap.
  void refreshIfChanged();
  // The ticks again from the record, nothing else.
  void syncTicks();
  void setControlsLocked(bool locked);
  bool isControlsLocked() const { return controlsLocked; }
  bool onContextMenu(ui::EventArgs* args);
  bool onRenewClicked(ui::EventArgs* args);

 protected:
  // What the two rows do differently.
  virtual void bindShowTick() {}
  virtual void renderShowTick() {}
  virtual void onSelectedChanged(bool selected);
  virtual ui::Control* menuTarget() { return this; }
  virtual void renderViewOnly() {}

  std::shared_ptr<PadInfo> m_padInfo;
  ui::HttpImage* image_type = nullptr;
  ui::Label* label_pad_id = nullptr;
  ui::CheckBox* chk_selected = nullptr;
  ui::Button* image_scheduled_reboot = nullptr;

 private:
  void renderAvatar();
  void renderStatus();
  void lockBadges();

  bool filled = false;
  bool controlsLocked = false;
  std::vector<std::pair<ui::Control*, bool>> savedEnabledStates;
  std::uint64_t shownRevision = 0;
  std::optional<RowStatus> shownStatus;
  bool everShown = false;  // updateControls ran once
};

class PadListItem : public PadRow<ui::TreeNode> {
 public:
  using PadRow::PadRow;

 protected:
  void bindShowTick() override;
  void renderShowTick() override;
  void onSelectedChanged(bool selected) override;
  ui::Control* menuTarget() override;
  void renderViewOnly() override;

 private:
  void applyListFilter();

  ui::CheckBoxBox* chkbox_show = nullptr;
};

class PadListItemNew : public PadRow<ui::ListContainerElement> {
 public:
  using PadRow::PadRow;
};
