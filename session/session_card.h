#pragma once
// What a session asks of the device card its preview shows in. The device cards implement it;
// the sessions know their card only as this. UI thread unless a line says otherwise.
#include <memory>

namespace ui {
class Box;
}

class SessionCard {
 public:
  // The box the preview draws into (a video box of the card's vendor); it lives as long as the
  // card. Any thread.
  virtual ui::Box* getDisplayBox() const = 0;
  // Fades the card's picture in or out.
  virtual void showPicture(bool shown) = 0;
  // Shows the device's record again.
  virtual void updateControls() = 0;
  // Lives exactly as long as the card: work bound to it is dropped once the card is gone.
  virtual std::weak_ptr<void> cardLifeFlag() const = 0;

 protected:
  ~SessionCard() = default;
};
