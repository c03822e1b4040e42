#pragma once
// Our stand-in of the Baidu player library: a player decodes one flow into a display, a data
// source holds the phone link connection and carries input. Callbacks (listener and display)
// arrive on the link's shared threads, those of one source one at a time.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/vendor/link/callback_slot.h"
#include "platform/vendor/link/messages.h"
#include "platform/vendor/link/picture_relay.h"

namespace phonelink {
class BgraConverter;
class Connection;
class DecodedPicture;
class StreamDecoder;
class Sequence;
class StreamRecorder;
struct Picture;
}  // namespace phonelink

// Disconnect codes of SWDataSourceListener::onDisconnected.
inline constexpr int kSWIdleTimeout = 196614;
inline constexpr int kSWSessionLimit = 196613;
inline constexpr int kSWTokenExpired = 196621;
inline constexpr int kSWNotUsersPhone = 196616;
inline constexpr int kSWPhoneOff = 196618;
inline constexpr int kSWProtocolError = 196617;
inline constexpr int kSWConnectionLost = 262254;  // the link is gone and reconnecting gave up

// Orientation values of VideoDisplay::onOrientationChanged.
inline constexpr int kSWPortrait = 0;
inline constexpr int kSWLandscape = 1;

class VideoDisplay {
 public:
  virtual ~VideoDisplay() = default;
  virtual void setLogId(unsigned id) = 0;
  virtual void onOrientationChanged(int orientation) = 0;
  virtual void render(const phonelink::DecodedPicture& picture) = 0;
  virtual void onFrameReady() = 0;
  // A display that presents each picture it is told of (a window's renderer) is slower than
  // a stream may be: the player hands it the pictures off the connection's reader, the newest
  // first. The others take each picture on the reader, cheaper than a hand-over.
  virtual bool presentsEachPicture() const { return false; }
};

// A display with the frame buffer the library fills: B,G,R,A rows of width * 4 bytes at the
// size setDstFormat asked for, bottom row first when its flag is 1, top row first when 0.
// A rendered picture is converted into the buffer only when the buffer is locked for reading,
// so pictures nobody reads cost no conversion.
class VideoDisplayWinBase : public VideoDisplay {
 public:
  VideoDisplayWinBase();
  ~VideoDisplayWinBase() override;

  void setLogId(unsigned id) override { logId_ = id; }
  // Keeps the picture for the next read of the buffer.
  void render(const phonelink::DecodedPicture& picture) override;
  // Copies B,G,R,A pixels into the buffer at the destination size now.
  void render(const phonelink::Picture& picture);

  void setDstFormat(int format, int width, int height, int flag);
  bool havePic();
  // Brackets every read of the buffer; the last rendered picture is in it once this returns.
  void lockFrameBuffer();
  // The last rendered picture at width x height into dst (B,G,R,A rows of width * 4 bytes and
  // 256 bytes of room behind them; bottom row first when bottomUp), turned to colour once from
  // the decoded picture when the display holds one. False when there is no picture.
  bool readFrame(std::uint8_t* dst, int width, int height, bool bottomUp);
  void unlockFrameBuffer() { bufferLock_.unlock(); }
  int getFrameWidth() const { return width_; }
  int getFrameHeight() const { return height_; }
  std::uint8_t* getFrameBuffer() { return buffer_.data(); }

 private:
  // The buffer at the destination size; the caller holds bufferLock_.
  std::uint8_t* sizedBuffer();

  std::recursive_mutex bufferLock_;
  std::vector<std::uint8_t> buffer_;
  int width_ = 0;
  int height_ = 0;
  int flag_ = 0;
  bool havePic_ = false;
  unsigned logId_ = 0;
  struct Scaler;
  std::unique_ptr<Scaler> scaler_;  // pending picture and converters, under bufferLock_
};

class SWDataSourceListener {
 public:
  virtual ~SWDataSourceListener() = default;
  virtual void onReconnecting(int nthTime) = 0;
  virtual void onReconnecting(int nthTime, int delayMs) { (void)nthTime, (void)delayMs; }
  virtual void onConnected() = 0;
  virtual void onDisconnected(int code, int detail) = 0;
  virtual void onDisconnected(int code) = 0;
  virtual void onNetworkDelay(const char* json) = 0;
  virtual void onControlVideo(int a, int b) = 0;
  virtual void onPadMessage(const char* data, int length) = 0;
  virtual void onVideoQualityChange(const char* text) = 0;
};

// What getVideoLevelResult fills: eleven integers, of which the phone screen's width and
// height are the second and third; the library keeps the others.
struct VideoLevel {
  int level = -1;
  int width = 0;
  int height = 0;
  int fps = 0;
  int kbps = 0;
  int reserved[6] = {};
};

class SWPlayer;

class SWDataSource {
 public:
  // The listener is called until stop() returns.
  SWDataSource(int playerId, SWDataSourceListener* listener);
  ~SWDataSource();

  void setLoginParams(const std::string& address, std::uint16_t port, std::uint32_t userId,
                      const std::string& sessionId, const std::string& padCode, int reserved);
  // text and twelve integers; the second to sixth are width, height, fps, fps and kbps of a
  // preview flow (0 width: a control flow).
  void setPlayParams(const std::string& text, int a, int width, int height, int fps, int fps2,
                     int kbps, int gop, int c, int d, int e, int playMode, int f);
  int setVideoLevel(int kind, int reserved, int width, int height, int reserved2, int kbps, int fps);
  // The link knows one business type and leaves the quality to the caller's level.
  void setBusinessType(int) {}
  void setReconnectable(bool on) { reconnectable_ = on; }
  void setAutoControlVideoQuality(int) {}
  void stop();
  // mode bit 0: video, bit 1: audio.
  int screenCast(int mode);
  int getVideoLevelResult(VideoLevel& level);
  // action 1 down, 2 up, 3 press and release; -1 for any other.
  int sendKeyEvent(int action, int code);
  int sendTouchEvent(int action, int count, const int* xs, const int* ys, const float* pressures);
  int sendInputString(const char* text, int length);
  int copyToRemote(const char* text, int length, bool fromPc);
  int sendActiveKeyboard(int kind, int mode);
  // AAC: a 7-byte ADTS header alone, then bare frames whose headers are rebuilt from it.
  int sendAudio(int kind, const char* data, int length);
  // H.264 Annex B from the PC camera.
  int sendVideo(int kind, const char* data, int length);

  int playerId() const { return playerId_; }

 private:
  friend class SWPlayer;
  void start(SWPlayer* player);
  // The steps of the source's sequence.
  void connectOnce();
  void afterEnd();
  // The current connection ended (or none was made): afterEnd is due. kind 0: cut, not an error.
  void endLocked(int kind);
  int send(const phonelink::Message& message);

  const int playerId_;
  phonelink::CallbackSlot<SWDataSourceListener> listener_;
  std::string address_, sessionId_, padCode_;
  std::uint16_t port_ = 0;
  std::uint32_t userId_ = 0;
  int previewWidth_ = 0, previewHeight_ = 0, previewFps_ = 0, previewKbps_ = 0;
  bool reconnectable_ = false;
  std::string audioHeader_;
  std::atomic<std::uint64_t> cameraPts_{0};

  std::mutex lock_;  // guards the fields below
  std::shared_ptr<phonelink::Sequence> sequence_;  // the source's steps, from start to stop
  std::shared_ptr<phonelink::Connection> connection_;
  int levelWidth_ = 720, levelHeight_ = 1280, levelFps_ = 20, levelKbps_ = 2000;
  int castMode_ = 3;
  VideoLevel screen_;
  bool stopping_ = false;
  bool ended_ = false;     // the current connection ended and afterEnd is due
  int endKind_ = 0;        // the error kind it ended with, 0 when cut
  SWPlayer* player_ = nullptr;

  // The sequence's steps only.
  int attempt_ = 0;
  bool everConnected_ = false;
};

class SWPlayer {
 public:
  SWPlayer();
  ~SWPlayer();
  int getId() const { return id_; }
  // Until it returns, a frame under way may still reach the old display; never afterwards.
  void setDisplay(VideoDisplay* display) {
    display_.set(display);
    displayChanged();
  }
  int changeDisplay(VideoDisplay* display) {
    setDisplay(display);
    return 0;
  }
  // No frame reaches display once this returns, when it is the one drawn into (a box about to
  // go away); another display stays.
  void dropDisplay(VideoDisplay* display) {
    display_.clear(display);
    displayChanged();
  }
  void setDataSource(std::shared_ptr<SWDataSource> source);
  std::shared_ptr<SWDataSource> getDataSource();
  void enableHWaccel() {}
  int start();
  void stop();

  // Keeps every flow's received video in "<padCode>-<n>.h264" there (empty: none).
  static void recordStreamsTo(const std::string& folder);

 private:
  friend class SWDataSource;
  void connected();
  void video(const std::string& unit);
  void orientation(int degrees);

  // The relay's consumer: draws the picture into the display.
  void show(const phonelink::DecodedPicture& picture);
  // Notes whether the display presents each picture; the reader must not ask it through its
  // slot, which a present under way holds.
  void displayChanged();

  const int id_;
  phonelink::CallbackSlot<VideoDisplay> display_;
  std::atomic<bool> relayed_{false};  // the display presents each picture
  // A display presenting each picture would otherwise hold the connection's reader, and the
  // rotations and clipboard texts behind its pictures with it.
  phonelink::PictureRelay relay_{[this](const phonelink::DecodedPicture& picture, std::int64_t) { show(picture); }};
  std::mutex lock_;
  std::shared_ptr<SWDataSource> source_;
  // The connection's handler only. A preview's self-contained pictures need no decoder of its
  // own: a grid of Baidu cards starting together makes none.
  std::unique_ptr<phonelink::StreamDecoder> decoder_;
  std::unique_ptr<phonelink::DecodedPicture> picture_;  // the connection's handler only
  std::unique_ptr<phonelink::StreamRecorder> recording_;  // the connection's handler only
};
