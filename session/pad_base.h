#pragma once
// The session of one cloud phone: the video stream that shows its screen and the channel that
// carries input to it. The rest of the client drives a phone only through this interface; one
// backend per vendor library implements it.
//
// Operations arrive from the UI thread, the video threads, the macro replay thread and the
// vendor libraries' threads; each backend guards what its vendor library needs. The fields
// that vendor threads and video threads also write (mute state, orientation, level) are atomic;
// the window and card pointers are set on the UI thread while the session is bound.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class PadCardItem;
class SessionCard;
class SessionWindow;

class PadBase {
 public:
  virtual ~PadBase() = default;

  virtual void start2() = 0;
  virtual void stop2() = 0;
  virtual void pause2() = 0;
  virtual void resume2() = 0;
  virtual void enableVideo(bool enable) = 0;
  virtual void muteAudio(bool mute) = 0;
  virtual void setSessionTag(const std::string& tag);
  virtual void setMuteState(bool muteVideo, bool muteAudio);
  virtual void sendKeyCode(int code) = 0;
  virtual void sendKeyCode(int action, int code) = 0;
  virtual void sendInputTxt(const std::string& text) = 0;
  // action 0 down, 1 move, 2 up; x and y pixels in a touch area of width by height.
  virtual void sendTouchEvent(int action, int x, int y, int width, int height) = 0;
  virtual void shake() = 0;
  virtual void sendInputString(const std::string& text, bool alsoCopyToRemote);
  virtual void copyToRemote(const std::string& text);
  // normX and normY from 0 to 1 in the area of width by height where the touch was recorded;
  // pointerId -1 when the caller tracks no fingers; padCode may be empty.
  virtual void sendNormalizedTouch(int action, int pointerCount, float normX, float normY, int width, int height,
                                   float pressure, int pointerId, const char* padCode) = 0;
  // type 1 home, 2 back, 3 application switch; other types send nothing.
  virtual void sendNavigationKey(int type, const char* padCode) = 0;
  virtual std::string describe();
  virtual void reconnect();
  virtual void restart();
  virtual void volumeDown() = 0;
  virtual void volumeUp() = 0;
  virtual void setQualityLevel(int level);
  // 1 portrait, 0 landscape.
  virtual void setCardPortrait(int portrait);
  virtual void rebindDisplay() = 0;
  virtual bool resetPreview() = 0;
  virtual void updateCardItem();
  virtual void setPadBase(SessionWindow* window);
  // Runs call on the UI thread with the window the session reports to now, only while that
  // window lives (it is freed on the UI thread, where the check runs); false, and nothing
  // posted, when the session reports to no window. Any thread: vendor callbacks hand their
  // news to the window this way instead of calling it on their own threads.
  bool postToWindow(std::function<void(SessionWindow&)> call);

  // The card as the layers above know it; the session itself uses it only as a SessionCard.
  PadCardItem* getPadCardItem() const { return cardItem_; }
  // UI thread. Called where the card's class is known, so that the one object is handed over
  // as both.
  template <typename Card>
  void setPadCardItem(Card* card) {
    bindCard(card, card);
  }
  void setPadCardItem(std::nullptr_t) { bindCard(nullptr, nullptr); }
  // Runs call on the UI thread with the session's card, only while that card lives; false, and
  // nothing posted, when the session has no card. Any thread.
  bool postToCard(std::function<void(SessionCard&)> call);
  int isPortrait() const { return portrait; }
  bool isVideoMuted() const { return isMuteVideo.load(); }
  // The remote screen's orientation: 1 upright, 0 sideways. Each vendor's report is turned into
  // this flag where it arrives (Qiracore degrees, the Baidu library's landscape value).
  void setPortrait(int value) { portrait = value; }

 protected:
  // The owning window, not owned; null for a preview. Set on the UI thread and read by the
  // callback threads of the session, which load it once per use.
  std::atomic<SessionWindow*> padBase{nullptr};
  std::atomic<bool> isMuteVideo{true};
  std::atomic<bool> isMuteAudio{false};
  std::atomic<std::int32_t> videoLevel{0};
  // UI thread. A backend whose streams draw into the card's box lets go of that box here: the
  // box goes with its card.
  virtual void bindCard(PadCardItem* item, SessionCard* card);
  SessionCard* padCardItem = nullptr;  // the card of a preview, not owned
  std::atomic<std::int32_t> portrait{1};

 private:
  std::mutex windowLock_;
  std::weak_ptr<void> windowAlive_;  // under windowLock_: the life flag of padBase
  PadCardItem* cardItem_ = nullptr;  // the same object as padCardItem
};
