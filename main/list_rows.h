#pragma once
// Plain rows for the device lists and the group tree, built from the row skins, carrying the
// data id and the name. They offer exactly the row operations the main window uses, so the
// device and group rows of the device list drop in for them.
#include <memory>

#include "platform/kit/scroll_box.h"

class PadInfo;
struct GroupInfo;

namespace main_rows {

// A device row of the flat lists ("kavo/main_pad_list_item_new2.xml").
class PadListItemNew : public ui::ListContainerElement {
 public:
  // Binds the row to its device, fills it and sets the equipment id as data id.
  void initControls(const std::shared_ptr<PadInfo>& pad);
  void updateControls();
  // While locked the row's renew and scheduled-reboot controls are disabled, and given back
  // their states from before when it unlocks.
  void setControlsLocked(bool locked);
  bool isControlsLocked() const { return locked_; }

 protected:
  std::shared_ptr<PadInfo> pad_;
  bool locked_ = false;
  bool renewWasEnabled_ = true;
  bool rebootWasEnabled_ = true;
};

// A device row under a group of the tree ("kavo/main_pad_list_item_new.xml").
class PadListItem : public ui::TreeNode {
 public:
  void initControls(const std::shared_ptr<PadInfo>& pad);
  void updateControls();
  void setControlsLocked(bool locked);
  bool isControlsLocked() const { return locked_; }

 private:
  std::shared_ptr<PadInfo> pad_;
  bool locked_ = false;
  bool renewWasEnabled_ = true;
  bool rebootWasEnabled_ = true;
};

// A group row of the tree ("kavo/main_group_list_item.xml").
class GroupListItem : public ui::TreeNode {
 public:
  void initControls(const std::shared_ptr<GroupInfo>& group);
  // Clears the group's expanded flag and folds the row.
  void collapse();
  // The background of "chkbox_show" becomes the theme colour "gray", or none.
  void setDropHighlight(bool highlighted);
  bool isDropHighlighted() const { return highlighted_; }
  // Name, count and check boxes from the group record.
  void updateControls();

 private:
  std::shared_ptr<GroupInfo> group_;
  bool highlighted_ = false;
};

}  // namespace main_rows
