// Keys, text, clipboard, touches and the PC's media of a Baidu session: all go to the large
// flow's data source; a session without one (a preview) ignores them. They are written by the
// session's send queue, in the order they were made: a phone that stops reading holds that
// queue, never the UI thread nor the session's lock.
#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>

#include "core/log.h"
#include "session/pad_control_bd.h"

namespace {

// Size of the arrays copied into each queued touch. sendTouchEvent refuses a larger count, while
// sendNormalizedTouch cuts it down to this.
constexpr int kMaxSentPointers = 5;
constexpr int kActionDown = 0, kActionUp = 1, kActionMove = 2;
constexpr int kKeyPress = 3;  // the library's press-and-release action
constexpr int kKeyHomepage = 172, kKeyBack = 158, kKeyMenu = 139;
constexpr int kKeyVolumeDown = 114, kKeyVolumeUp = 115;

}  // namespace

// Hands back a shared owner, so the caller can go on using the source once the lock is let go.
// Null when there is no player.
std::shared_ptr<SWDataSource> PadControlBD::largeSource() const {
  std::lock_guard<std::mutex> hold(lock_);
  return m_player ? m_player->getDataSource() : nullptr;
}

// The queued call owns the source, which therefore lives until its send has run, even if the
// session has dropped it by then.
void PadControlBD::queueSend(std::shared_ptr<SWDataSource> source, std::function<void(SWDataSource&)> send) {
  if (!source) return;
  sendQueue_.post([source = std::move(source), send = std::move(send)] { send(*source); });
}

// The source is picked now, not when the send runs: input queued before a change of player still
// goes to the source it was meant for.
void PadControlBD::queueLargeSend(std::function<void(SWDataSource&)> send) { queueSend(largeSource(), std::move(send)); }

int PadControlBD::getRemoteWidth() const {
  std::lock_guard<std::mutex> hold(lock_);
  return m_remoteWidth;
}

int PadControlBD::getRemoteHeight() const {
  std::lock_guard<std::mutex> hold(lock_);
  return m_remoteHeight;
}

void PadControlBD::sendKeyCode(int action, int code) {
  queueLargeSend([action, code](SWDataSource& source) { source.sendKeyEvent(action, code); });
}

// Types other than 1 to 3 are ignored. Type 2, for example, sends one press-and-release of key
// 158.
void PadControlBD::sendNavigationKey(int type, const char*) {
  switch (type) {
    case 1: sendKeyCode(kKeyPress, kKeyHomepage); break;
    case 2: sendKeyCode(kKeyPress, kKeyBack); break;
    case 3: sendKeyCode(kKeyPress, kKeyMenu); break;
    default: break;
  }
}

void PadControlBD::volumeDown() { sendKeyCode(kKeyPress, kKeyVolumeDown); }

void PadControlBD::volumeUp() { sendKeyCode(kKeyPress, kKeyVolumeUp); }

// The text is copied into the call, since the caller's string may be gone when it runs. Typing and
// copying share one queued step, so no other send of this queue comes between them.
void PadControlBD::sendInputString(const std::string& text, bool alsoCopyToRemote) {
  queueLargeSend([text, alsoCopyToRemote](SWDataSource& source) {
    source.sendInputString(text.data(), static_cast<int>(text.size()));
    if (alsoCopyToRemote) source.copyToRemote(text.data(), static_cast<int>(text.size()), false);
  });
}

void PadControlBD::copyToRemote(const std::string& text) {
  queueLargeSend([text](SWDataSource& source) {
    source.copyToRemote(text.data(), static_cast<int>(text.size()), false);
  });
}

int PadControlBD::sendTouchEvent(int action, int count, const int* xs, const int* ys, const float* pressures) {
  auto source = largeSource();
  // Bad arguments give -1 only when there is a source; without one the answer is 0 whatever was
  // passed. Six pointers are refused, while a count of 0 passes even with null arrays, as nothing
  // is copied then.
  if (!source || count < 0 || count > kMaxSentPointers || (count > 0 && (!xs || !ys))) return source ? -1 : 0;
  std::array<int, kMaxSentPointers> x{}, y{};
  std::array<float, kMaxSentPointers> p{};
  std::copy_n(xs, count, x.begin());
  std::copy_n(ys, count, y.begin());
  // Without pressures the zeros set above are sent.
  if (pressures) std::copy_n(pressures, count, p.begin());
  queueSend(std::move(source), [action, count, x, y, p](SWDataSource& s) {
    s.sendTouchEvent(action, count, x.data(), y.data(), p.data());
  });
  return 0;
}

// Takes one recorded point per call, checks it, reads the session's state in one go, then either
// sends the point alone or merges it into the held points and sends the whole list.
void PadControlBD::sendNormalizedTouch(int action, int count, float normX, float normY, int recordWidth,
                                       int recordHeight, float pressure, int pointId, const char* tag) {
  const bool tagged = tag && *tag;
  // A point read from a file may be anything: it is never scaled or divided by.
  if (!std::isfinite(normX) || !std::isfinite(normY) || recordWidth <= 0 || recordHeight <= 0) {
    kavo::info("MacroReplay baidu send result=dropped reason=invalid-touch action={} pointId={} normalized=({},{}) "
               "recordSize={}x{}", action, pointId, normX, normY, recordWidth, recordHeight);
    return;
  }
  std::shared_ptr<SWDataSource> source;
  bool hasPlayer = false;
  int remoteWidth = 0, remoteHeight = 0;
  {
    // Player, source and remote size are read under one hold, so they belong to the same moment.
    // hasPlayer is kept only to name the reason in the log below.
    std::lock_guard<std::mutex> hold(lock_);
    hasPlayer = m_player != nullptr;
    if (hasPlayer) source = m_player->getDataSource();
    remoteWidth = m_remoteWidth;
    remoteHeight = m_remoteHeight;
  }
  if (!source) {
    // Moves are left out of the log, or one dropped drag would fill it.
    if (tagged && (action == kActionDown || action == kActionUp)) {
      kavo::info("MacroReplay baidu send result={} action={} pointId={} recordSize={}x{}",
                 hasPlayer ? "no-data-source" : "no-player", action, pointId, recordWidth, recordHeight);
    }
    return;
  }

  std::array<int, kMaxSentPointers> xs{};
  std::array<int, kMaxSentPointers> ys{};
  std::array<float, kMaxSentPointers> pressures;
  pressures.fill(pressure);
  // The inner call copies the arrays at the moment queueTouch is called, so xs and ys must be
  // filled before that.
  auto queueTouch = [&](int sent) {
    queueSend(source, [action, sent, xs, ys, pressures](SWDataSource& s) {
      s.sendTouchEvent(action, sent, xs.data(), ys.data(), pressures.data());
    });
  };

  if (pointId < 0 && !tagged) {
    // One pointer as given, without the held list.
    xs.fill(action == kActionUp ? -1 : static_cast<int>(remoteWidth * normX));
    // All five slots get the same point, so any count up to five has valid entries. With a remote
    // height of 1920, normY 0.5 becomes 960; an up sends -1 instead.
    ys.fill(action == kActionUp ? -1 : static_cast<int>(remoteHeight * normY));
    queueTouch(std::clamp(count, 0, kMaxSentPointers));
    return;
  }

  float x = normX;
  float y = normY;
  if (m_cardPortrait.load() == 0) {
    // Sideways cards: the recorded point turns back into the phone's upright frame.
    if (recordWidth > recordHeight) {
      x = recordHeight > 0 ? normY * static_cast<float>(recordHeight) / static_cast<float>(recordWidth) : normX;
      y = recordHeight > 0 ? 1.0f - normX * static_cast<float>(recordWidth) / static_cast<float>(recordHeight) : normY;
    } else {
      // A quarter turn: the recorded point (0.2, 0.3) becomes (0.3, 0.8).
      x = normY;
      y = 1.0f - normX;
    }
  }
  x = std::clamp(x, 0.0f, 1.0f);
  y = std::clamp(y, 0.0f, 1.0f);

  // Macro replay and the sync master may touch the same session at once: the held list and the
  // event built from it are one step under touchLock_, which also keeps their order in the queue.
  std::lock_guard<std::mutex> hold(touchLock_);
  // The held point is found by distance, not by pointId. Squared distances are enough for
  // comparing, and a tie keeps the earlier point. With (0.2, 0.2) and (0.8, 0.8) held, a point at
  // (0.7, 0.7) is 0.5 from the first and 0.02 from the second, so it picks the second.
  int nearest = -1;
  float best = 0;
  for (std::size_t i = 0; i < m_touchPoints.size(); ++i) {
    const float dx = m_touchPoints[i].first - x;
    const float dy = m_touchPoints[i].second - y;
    const float distance = dx * dx + dy * dy;
    if (nearest < 0 || distance < best) {
      nearest = static_cast<int>(i);
      best = distance;
    }
  }
  switch (action) {
    case kActionDown:
      m_touchPoints.emplace_back(x, y);
      break;
    case kActionMove:
      if (nearest >= 0) {
        m_touchPoints[static_cast<std::size_t>(nearest)] = {x, y};
      } else {
        // A move with nothing held starts a point, so that the event has a position to carry.
        m_touchPoints.emplace_back(x, y);
      }
      break;
    case kActionUp:
      if (nearest >= 0) m_touchPoints.erase(m_touchPoints.begin() + nearest);
      break;
    default:
      // An unknown action changes no held point and sends nothing.
      return;
  }
  int sent = 0;
  for (const auto& [px, py] : m_touchPoints) {
    // Further points stay in the held list but are not sent; the oldest five go out.
    if (sent == kMaxSentPointers) break;
    xs[static_cast<std::size_t>(sent)] = static_cast<int>(remoteWidth * px);
    ys[static_cast<std::size_t>(sent)] = static_cast<int>(remoteHeight * py);
    ++sent;
  }
  // An up that leaves other points held sends those that remain. Only the last one goes out with a
  // count of 0 and -1 in the first slot.
  if (action == kActionUp && sent == 0) {
    xs[0] = -1;
    ys[0] = -1;
  }
  queueTouch(sent);
}

// The bytes are copied with their length, so zeros inside survive and the caller may reuse its
// buffer at once. Empty input is ignored, and 0 is returned in either case.
int PadControlBD::sendAudio(int type, const char* data, int length) {
  if (!data || length <= 0) return 0;
  queueLargeSend([type, bytes = std::string(data, static_cast<std::size_t>(length))](SWDataSource& source) {
    source.sendAudio(type, bytes.data(), static_cast<int>(bytes.size()));
  });
  return 0;
}

int PadControlBD::sendVideo(int type, const char* data, int length) {
  if (!data || length <= 0) return 0;
  queueLargeSend([type, bytes = std::string(data, static_cast<std::size_t>(length))](SWDataSource& source) {
    source.sendVideo(type, bytes.data(), static_cast<int>(bytes.size()));
  });
  return 0;
}
