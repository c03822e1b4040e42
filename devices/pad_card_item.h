#pragma once
// The device card as a preview session meets it: the box that shows its video and the refresh
// of its controls.
#include "platform/kit/box.h"

class PadCardItem : public ui::Box {
 public:
  // The card's video box (a Qiracore, Volcano or Baidu box by supplier type); null before it is built.
  virtual ui::Control* getDisplayBox() = 0;
  // UI thread: shows the card's status, badges and buttons anew.
  virtual void updateControls() = 0;
};
