#pragma once
// One device group in the group tree: name and device count, a select-all tick that follows its
// device rows, and a show state that puts all its devices into that mode's card grid. A click
// toggles the show state, a drag moves the group (the main window follows it), a right click
// offers rename and delete. The default group is never dragged and has no menu. UI thread.
#include <memory>
#include <vector>

#include "platform/base/callback.h"
#include "platform/kit/label.h"
#include "platform/kit/scroll_box.h"

struct GroupInfo;
class PadInfo;
class PadListItem;

class GroupListItem : public ui::TreeNode {
 public:
  void initControls(const std::shared_ptr<GroupInfo>& group);
  void updateControls();
  void updateCount();
  void setHighlight(bool on);
  void syncShown(bool shown);
  void selectGroup();
  void collapse();
  // The fold tick: shows or hides the device rows and makes the group the current one.
  void setExpanded(bool expanded);
  // Folded or unfolded as the group's record says, the fold tick with it.
  void showExpanded();
  void setDropHighlight(bool on);

  bool onButtonDown(ui::EventArgs* args);
  bool onButtonUp(ui::EventArgs* args);
  bool onContextMenu(ui::EventArgs* args);

  const std::shared_ptr<GroupInfo>& groupInfo() const { return groupInfo_; }

 private:
  // The group's devices in the order of all ids, the placeholder left out.
  std::vector<std::shared_ptr<PadInfo>> devices() const;
  void writeDeviceFlags(bool PadInfo::*flag, bool on);
  void onShowTicked(bool shown);
  void onAllSelected(bool selected);
  void toggleShown();
  void showRenameDialog();

  std::shared_ptr<GroupInfo> groupInfo_;
  ui::CheckBox* chk_fold = nullptr;
  ui::CheckBoxBox* chkbox_show = nullptr;
  ui::CheckBox* chk_selected = nullptr;
  bool pressed = false;
  ui::UiPoint pressPoint;
  nbase::WeakCallbackFlag moveCursorTimer;
};
