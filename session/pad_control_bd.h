#pragma once
// The session of a Baidu phone over the Baidu player library: a preview flow drawn into the
// device's card with a preview token the main window fetches in batches, and a large flow drawn
// into the phone window (or, for a group-sync follower, the card) with a control token. Flows,
// tokens and the library's connection events in pad_control_bd.cpp; keys, text, touches and
// the PC's media in pad_control_bd_input.cpp.
//
// Threads: start2, setMuteState and the preview restarts come from the video threads, the UI
// thread, HTTP workers (token replies) and library threads (reconnects); listener callbacks
// from library threads, which hand the window's share to the UI thread (postToWindow); input
// from the UI and macro replay threads, written by the send queue. lock_ guards the players,
// data sources, flow and connection flags and the remote size (touchLock_ the held pointers);
// it is never held while the library starts or stops a player (stop joins the threads that
// call us back), while a window callback runs, nor while a phone is written to. The atomics stand alone; the preview-token callback has
// callbackMutex_. The device record's connection is read and written as one copy under the
// record's own lock.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/vendor/baidu/sw_player.h"
#include "session/pad_base.h"
#include "session/send_queue.h"

class HttpManager;
class PadInfo;
namespace Json {
class Value;
}

// Owned through shared pointers only: a token reply runs on the request's worker thread and holds
// the session for its run, so the owner dropping it meanwhile never frees it under the reply.
class PadControlBD : public SWDataSourceListener, public PadBase, public std::enable_shared_from_this<PadControlBD> {
 public:
  // Token requests go through the process's API manager.
  explicit PadControlBD(std::shared_ptr<PadInfo> padInfo);
  // Token requests go to apiBase through http, which outlives the session.
  PadControlBD(std::shared_ptr<PadInfo> padInfo, HttpManager& http, std::string apiBase);
  ~PadControlBD() override;

  // PadBase
  void start2() override;
  void stop2() override;
  void pause2() override;
  void resume2() override;
  void enableVideo(bool) override {}
  void muteAudio(bool) override {}
  void setMuteState(bool muteVideo, bool muteAudio) override;
  void sendKeyCode(int) override {}
  void sendKeyCode(int action, int code) override;
  void sendInputTxt(const std::string&) override {}
  void sendTouchEvent(int, int, int, int, int) override {}
  void shake() override {}
  void sendInputString(const std::string& text, bool alsoCopyToRemote) override;
  void copyToRemote(const std::string& text) override;
  void sendNormalizedTouch(int action, int pointerCount, float normX, float normY, int width, int height,
                           float pressure, int pointerId, const char* tag) override;
  void sendNavigationKey(int type, const char* padCode) override;
  void reconnect() override;
  void restart() override;
  void volumeDown() override;
  void volumeUp() override;
  void setCardPortrait(int portrait) override;
  // Neither flow draws into the card's box any more once this returns.
  void bindCard(PadCardItem* item, SessionCard* card) override;
  void rebindDisplay() override {}
  bool resetPreview() override { return false; }
  void setPadBase(SessionWindow* window) override;

  // SWDataSourceListener
  using SWDataSourceListener::onReconnecting;
  void onReconnecting(int nthTime) override;
  void onConnected() override;
  void onDisconnected(int code, int detail) override;
  void onDisconnected(int code) override;
  void onNetworkDelay(const char* json) override;
  void onControlVideo(int a, int b) override;
  void onPadMessage(const char* data, int length) override;
  virtual void onVideoQualityChange(const char* info) override;

  // Moves the large flow's picture to display (null detaches it); the library's result, 0
  // without a large-flow player.
  virtual int changeDisplay(VideoDisplay* display);
  // The PC's microphone (AAC) and camera (H.264) to the large flow; always 0.
  virtual int sendAudio(int type, const char* data, int length);
  virtual int sendVideo(int type, const char* data, int length);

  // A control token for the large flow (every caller passes false).
  void reqBaiduToken(bool preview);
  // Applies a stream level (0 to 3 the table's, 4 the fixed preview level, others level 1) to
  // the large flow; the library's result, 0 without a large-flow player.
  int setVideoLevel(int level);
  void startSyncWithToken();
  void stopSyncPlayer();
  bool stopPlayers(bool restart);
  bool startPreviewIfIdle();
  bool restartPreviewIfIdle();
  bool restartPreviewFresh();
  void requestPreviewToken();
  void clearPreviewTokenPending() { m_previewTokenPending.store(false); }
  // How the session asks for a preview token: called with the equipment id, on the thread that
  // needs the token.
  void setFrameCallback(std::function<void(int)> callback);
  bool isControlConnected() const { return m_controlConnected.load(std::memory_order_acquire); }
  void clearControlConnected() { m_controlConnected.store(false, std::memory_order_release); }
  int changeSyncDisplay(VideoDisplay* display);
  VideoDisplay* getVideoDisplay(bool forWindow);
  void applyInputMethodMode();

  // Up to count pointers in pixels, -1 for a lifted one; the library's result.
  int sendTouchEvent(int action, int count, const int* xs, const int* ys, const float* pressures);
  int getRemoteWidth() const;
  int getRemoteHeight() const;

  // The players a phone window finds when it takes the session over.
  bool hasControlPlayer() const;
  bool hasPreviewPlayer() const;
  // The mute flags alone, without what setMuteState does to the players.
  void setMuteFlags(bool muteVideo, bool muteAudio) {
    isMuteVideo = muteVideo;
    isMuteAudio = muteAudio;
  }
  bool isAudioMuted() const { return isMuteAudio.load(); }
  // Stops and releases one player, leaving the other and the flags as they are.
  void releaseControlPlayer();
  void releasePreviewPlayer();

  // The phone window's side of the flows. markIdle: the window takes the session over, which
  // then counts as neither connected nor starting.
  void markIdle();
  void setLargeFlow(bool largeFlow);
  bool isLargeFlow() const;
  bool isConnected() const;
  bool isStarting() const;
  bool isPreviewTokenPending() const { return m_previewTokenPending.load(); }
  int cardPortrait() const { return m_cardPortrait.load(); }
  int getVideoLevel() const { return videoLevel.load(); }
  const std::shared_ptr<PadInfo>& getPadInfo() const { return m_padInfo; }

 private:
  struct Pair {
    std::shared_ptr<SWPlayer> player;
    std::shared_ptr<SWDataSource> source;
  };

  bool streamable() const;
  // Under lock_: the window's display, else the card's box as a display, else null.
  VideoDisplay* displayFor(bool forWindow) const;
  // A preview that no window owns and that the grid shows.
  bool previewIdle() const;
  int applyLevel(int level, SWDataSource& source);
  void fadeCard(bool visible);
  // The data source of the large-flow player, or null.
  std::shared_ptr<SWDataSource> largeSource() const;
  // Hands a write to the source to the send queue (dropped without a source or once closed).
  void queueSend(std::shared_ptr<SWDataSource> source, std::function<void(SWDataSource&)> send);
  void queueLargeSend(std::function<void(SWDataSource&)> send);
  void onTokenReply(bool preview, const Json::Value& reply);
  void onTokenFailure(bool preview, int code, const std::wstring& message);
  // Stops and releases what a stop took out of the session; outside lock_.
  static void release(std::vector<Pair> pairs);
  void markPlayer(bool on);
  void markSource(bool on);
  void markStarted(bool on);

  HttpManager& http_;
  const std::string apiBase_;

  std::atomic<std::int32_t> m_cardPortrait{1};
  bool m_connected = false;
  std::int32_t m_started = 0;
  bool m_isLargeFlow = false;
  std::shared_ptr<SWPlayer> m_player;
  std::shared_ptr<SWPlayer> m_previewPlayer;
  std::uint16_t m_remoteWidth = 0;
  std::uint16_t m_remoteHeight = 0;
  const std::shared_ptr<PadInfo> m_padInfo;
  std::shared_ptr<SWDataSource> m_dataSource;
  std::shared_ptr<SWDataSource> m_previewDataSource;
  std::mutex touchLock_;
  std::vector<std::pair<float, float>> m_touchPoints;  // under touchLock_
  std::int64_t m_startTimeUs = 0;
  std::int64_t m_connectedTimeUs = 0;
  std::int32_t m_playMode = 0;
  std::atomic<bool> m_controlConnected{false};
  std::atomic<bool> m_previewTokenPending{false};
  std::atomic<bool> m_diagPlayer{false};
  std::atomic<bool> m_diagSource{false};
  std::atomic<bool> m_diagStarted{false};
  std::mutex m_callbackMutex;
  std::function<void(int)> m_previewTokenCallback;  // under m_callbackMutex

  mutable std::mutex lock_;  // the flags, handles and pointers above; see the file comment
  // Writes to the phones, in order; closed after stop2, whose stopped sources end a write
  // blocked on a phone that stopped reading.
  SendQueue sendQueue_;
  // Pairs a start replaced, possibly from inside their own callbacks; released by the next
  // stop2 or the destructor, off their threads.
  std::vector<Pair> retired_;
};
