#pragma once
// The session of one cloud phone as the rest of the client drives it: the video stream that
// shows its screen and, for a preview, the card it renders into. The backends derive from it.
namespace ui {
class Box;
}

class PadBase {
 public:
  virtual ~PadBase() = default;

  // The card whose display box shows a preview session; null for window sessions. Not owned.
  ui::Box* getPadCardItem() const { return padCardItem; }
  void setPadCardItem(ui::Box* card) { padCardItem = card; }

  // Pauses or resumes the video and audio; a preview out of view is paused.
  virtual void setMuteState(bool /*muteVideo*/, bool /*muteAudio*/) {}
  // Brings the bound card in line with the session.
  virtual void updateCardItem() {}

 protected:
  ui::Box* padCardItem = nullptr;
};
