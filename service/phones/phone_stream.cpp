/*
 * Serves one client connection to a simulated phone, or a group sync link that has no phone. The
 * first message must be a hello, which accept() checks; after the welcome, input goes to the phone
 * and, through the server, to synced pods. A phone stream then gets a sender thread that draws,
 * encodes and paces video until ended_ is set. lock_ guards the settings that other threads change
 * under that sender: level, cast, throttling and cut. Closing, failing and stopping all end in
 * finish(), which acts once.
 */
#include "service/phones/phone_stream.h"

#include <cairo.h>
#include <pthread.h>

#include <chrono>
#include <cstdlib>

#include "platform/vendor/link/codec.h"
#include "platform/vendor/link/h264_encoder.h"
#include "service/phones/credentials.h"
#include "service/phones/phone_link_server.h"
#include "service/main_records.h"
#include "service/phones/simulated_phone.h"
#include "service/service_context.h"

namespace service::phones {
namespace {

using namespace phonelink;

// The user id at the end of a client id "pc_<machine>_<user>" or "pc_<machine>_<user>_<seq>",
// or a bare number.
std::optional<std::int64_t> userOfClientId(const std::string& clientId, bool withSeq) {
  std::string s = clientId;
  if (s.rfind("pc_", 0) == 0) {
    // Cutting from the right lets the machine part hold underscores: pc_a_b_10002_3 with a
    // sequence first loses _3, then everything up to 10002.
    if (withSeq) {
      auto cut = s.rfind('_');
      if (cut == std::string::npos) return std::nullopt;
      s.erase(cut);
    }
    auto cut = s.rfind('_');
    if (cut == std::string::npos) return std::nullopt;
    s.erase(0, cut + 1);
  }
  // The largest 64-bit value has 19 digits; strtoll clamps a larger number of that length instead
  // of wrapping.
  if (s.empty() || s.size() > 19) return std::nullopt;
  char* end = nullptr;
  long long v = std::strtoll(s.c_str(), &end, 10);
  if (*end != '\0') return std::nullopt;
  return v;
}

// A level the phone can render: a client cannot make it allocate pictures of any size.
bool validLevel(std::uint16_t width, std::uint16_t height, std::uint8_t fps) {
  return width >= 16 && height >= 16 && width <= 2560 && height <= 2560 && fps > 0 && fps <= 60;
}

// The code of a refused audio-injection state change, and the client that other clients'
// changes come from.
constexpr int kInjectionRefused = 40001;
constexpr const char* kOtherClient = "pc_other_10002";

Level defaultLevel(Role role) {
  return role == Role::Preview ? Level{288, 512, 10, 512} : Level{720, 1280, 20, 2000};
}

}  // namespace

// Looked up anew under the records lock on each call, so a changed setting counts from the next
// hello. A missing one gives an empty string.
std::string PhoneStream::volcanoAccountId() {
  auto& records = server_.context().store<MainRecords>();
  std::lock_guard<std::mutex> guard(records.lock);
  auto it = records.systemConfig.find("volcengine_account_id");
  return it == records.systemConfig.end() ? std::string() : it->second;
}

PhoneStream::PhoneStream(PhoneLinkServer& server, int fd)
    : server_(server), connection_(std::make_unique<Connection>(fd)) {}

PhoneStream::~PhoneStream() { stop(); }

// The stream must already be owned by a shared_ptr, because message handling calls
// shared_from_this(). Both callbacks hold a bare this, so the stream has to outlive them.
void PhoneStream::start() {
  connection_->start(
      [this](Message&& m) { onMessage(std::move(m)); },
      [this](ErrorKind, const std::string&) { onClosed(); });
}

void PhoneStream::stop() {
  connection_->close();
  finish();
  // finish() has set ended_ and woken the sender, so the join can complete. A thread cannot join
  // itself, so the join is left out when stop() runs on the sender.
  if (sender_.joinable() && sender_.get_id() != std::this_thread::get_id()) sender_.join();
}

void PhoneStream::finish() {
  // The close callback, a failed check and stop() can all arrive here, even at once; the exchange
  // lets only the first go on to detach.
  if (ended_.exchange(true)) return;
  {
    // ended_ is set outside lock_, so a sender could have just tested it and not yet be waiting.
    // Taking the lock before notifying closes that gap; otherwise the wake-up could be lost.
    std::lock_guard<std::mutex> hold(lock_);
    wake_.notify_all();
  }
  if (phone_) phone_->detach(this);
  if (hello_.role == Role::Group) server_.groupStop(this);
}

void PhoneStream::onClosed() { finish(); }

void PhoneStream::send(const Message& message) {
  if (!ended_) sendCounted(message);
}

void PhoneStream::fail(ErrorKind kind, const std::string& message, std::int32_t detail) {
  if (ended_) return;
  // Goes straight to the connection, so a pending cut does not shorten the error, and before
  // close(), after which it could not be sent.
  connection_->send(Error{kind, detail, message});
  connection_->close();
  finish();
}

// A negative cutRemaining_ means no cut is set. With 100 bytes left, a 60-byte message leaves 40;
// the next 60-byte one is trimmed to 40 and ends the stream. Only the decision is made under
// lock_, since finish() takes that lock itself. False tells sendLoop to stop.
bool PhoneStream::sendCounted(const Message& message) {
  std::string bytes = encode(message);
  bool cut = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (cutRemaining_ >= 0) {
      cut = static_cast<std::int64_t>(bytes.size()) > cutRemaining_;
      if (cut) bytes.resize(static_cast<std::size_t>(cutRemaining_));
      cutRemaining_ = cut ? 0 : cutRemaining_ - static_cast<std::int64_t>(bytes.size());
    }
  }
  if (!cut) return connection_->sendRaw(bytes);
  // The cut: what fits goes out, then the socket closes without a word.
  connection_->sendRaw(bytes);
  connection_->close();
  finish();
  return false;
}

// Counts encoded bytes from the next counted message on, not from the start of the stream. With 0,
// that next message already ends it.
void PhoneStream::cutAfter(std::uint64_t bytes) {
  std::lock_guard<std::mutex> hold(lock_);
  cutRemaining_ = static_cast<std::int64_t>(bytes);
}

void PhoneStream::slow(int delayMs, int kbps) {
  std::lock_guard<std::mutex> hold(lock_);
  // Negative values become 0, which sendLoop takes as no delay or no cap.
  delayMs_ = std::max(0, delayMs);
  capKbps_ = std::max(0, kbps);
}

void PhoneStream::rotationChanged(int degrees) {
  // Sent before lock_ is taken, because send() locks it too and the mutex is not recursive. The
  // level itself stays as it is; levelChanged_ makes sendLoop rebuild the encoder with width and
  // height swapped.
  send(Rotation{static_cast<std::uint16_t>(degrees)});
  std::lock_guard<std::mutex> hold(lock_);
  levelChanged_ = true;
  wake_.notify_all();
}

void PhoneStream::onMessage(Message&& message) {
  if (!welcomed_) {
    auto* hello = std::get_if<Hello>(&message);
    if (!hello) return fail(ErrorKind::Protocol, "hello expected");
    return accept(*hello);
  }
  // Any message after the welcome counts as activity, a level or cast change included, so the idle
  // time-out runs from the last message and not from the last touch.
  lastInputMs_ = steadyMs();
  if (std::holds_alternative<Hello>(message)) return fail(ErrorKind::Protocol, "second hello");
  // A group stream never gets a phone_, so it must return before the code below dereferences it.
  // For the other roles accept() has made sure phone_ is set.
  if (hello_.role == Role::Group) {
    auto* group = std::get_if<Group>(&message);
    if (!group) return;
    switch (group->op) {
      case GroupOp::Pods: server_.groupPods(shared_from_this(), group->padCodes); break;
      case GroupOp::Master:
        // A Master message without pads clears the master, just as NoMaster does.
        server_.groupMaster(this, group->padCodes.empty() ? std::string() : group->padCodes[0]);
        break;
      case GroupOp::NoMaster: server_.groupMaster(this, {}); break;
      case GroupOp::Stop: server_.groupStop(this); break;
    }
    return;
  }
  SimulatedPhone& phone = *phone_;
  if (auto* m = std::get_if<Touch>(&message)) {
    phone.touch(*m);
    // Touches, keys and text are replayed to synced pods, after this phone has acted on them.
    // Clipboard, audio and camera data stay with this phone.
    server_.replayFromMaster(hello_.padCode, message);
  } else if (auto* m = std::get_if<Key>(&message)) {
    phone.key(*m);
    server_.replayFromMaster(hello_.padCode, message);
  } else if (auto* m = std::get_if<Text>(&message)) {
    phone.typeText(m->text);
    server_.replayFromMaster(hello_.padCode, message);
  } else if (auto* m = std::get_if<Clipboard>(&message)) {
    phone.setClipboard(m->text);
    phone.logInput("clipboard " + m->text);
  } else if (auto* m = std::get_if<Audio>(&message)) {
    phone.audioFrame(m->data);
  } else if (auto* m = std::get_if<Camera>(&message)) {
    phone.cameraUnit(m->data);
  } else if (auto* m = std::get_if<Level>(&message)) {
    phone.logInput("level " + std::to_string(m->width) + "x" + std::to_string(m->height) + " " +
                   std::to_string(m->fps) + " " + std::to_string(m->kbps));
    std::lock_guard<std::mutex> hold(lock_);
    // An invalid level is logged but otherwise ignored, and the stream keeps the one it had.
    if (validLevel(m->width, m->height, m->fps)) {
      level_ = *m;
      levelChanged_ = true;
      wake_.notify_all();
    }
  } else if (auto* m = std::get_if<Cast>(&message)) {
    phone.logInput("cast " + std::to_string(m->video) + " " + std::to_string(m->audio));
    std::lock_guard<std::mutex> hold(lock_);
    // Repeating the current setting asks for no key frame. The flag stays set until sendLoop reads
    // it, so a quick off and on still gives one.
    if (castVideo_ != (m->video != 0)) castChanged_ = true;
    castVideo_ = m->video != 0;
    wake_.notify_all();
  } else if (auto* m = std::get_if<Command>(&message)) {
    command(*m);
  } else if (auto* m = std::get_if<Group>(&message)) {
    // Unlike on a group stream, a Master message without pads is ignored here.
    if (m->op == GroupOp::Master && !m->padCodes.empty()) {
      server_.masterFromPod(hello_.padCode, m->padCodes[0]);
    } else if (m->op == GroupOp::NoMaster) {
      server_.masterFromPod(hello_.padCode, {});
    }
  }
}

// The order of checks decides which refusal a client sees: reach, then credential, then ownership,
// power and the control limit. hello_ is stored first because finish() reads its role.
void PhoneStream::accept(const Hello& hello) {
  hello_ = hello;
  if (hello.role != Role::Group) {
    // Out of reach: the client sees a link that opens and drops, never an answer it could act on.
    auto target = server_.phone(hello.padCode);
    if (target && target->isUnreachable()) {
      connection_->close();
      finish();
      return;
    }
  }
  auto refuse = [this](ErrorKind kind) {
    connection_->send(Welcome{kind, 0, 0, 0});
    connection_->close();
    finish();
  };
  Credentials& credentials = server_.context().store<Credentials>();
  std::optional<std::int64_t> user;
  std::string token = hello.credential;
  switch (hello.vendor) {
    case Vendor::Baidu:
      user = credentials.baiduUser(hello.credential, hello.padCode);
      break;
    case Vendor::Volcano: {
      // The token, then the account id after a line break.
      const auto cut = hello.credential.find('\n');
      // "abc\n42" gives token abc and account 42. Without a line break the whole credential is the
      // token and the account is empty.
      token = hello.credential.substr(0, cut);
      const std::string account = cut == std::string::npos ? std::string() : hello.credential.substr(cut + 1);
      auto target = hello.role == Role::Group ? nullptr : server_.phone(hello.padCode);
      user = target ? credentials.volcanoUserFor(token, target->record().supplierType) : credentials.volcanoUser(token);
      // Event sync names no account: its parameters carry none.
      if (user && hello.role != Role::Group && credentials.volcanoTokenTyped(token) && account != volcanoAccountId()) {
        user.reset();
      }
      break;
    }
    case Vendor::Qiracore:
      // No client holds a Qiracore token: an empty one stands for the client id's user.
      if (hello.credential.empty()) user = userOfClientId(hello.clientId, hello.role != Role::Group);
      break;
  }
  // Group streams are done here: they need no level, idle time or sender thread.
  if (hello.role == Role::Group) {
    if (!user) return refuse(ErrorKind::TokenExpired);
    userId_ = *user;
    welcomed_ = true;
    connection_->send(Welcome{ErrorKind::None, 0, 0, 0});
    return;
  }
  phone_ = server_.phone(hello.padCode);
  // Logged before the checks below, so refused attempts on a known pad are recorded too.
  if (phone_) phone_->logHello(hello);
  // An unknown pad passes this check if the user is valid and is then refused as NotUsersPhone,
  // the same answer as for somebody else's phone.
  if (!user || (phone_ && credentials.expiredForPad(hello.padCode, token))) {
    return refuse(ErrorKind::TokenExpired);
  }
  if (hello.vendor == Vendor::Volcano) credentialExpiry_ = credentials.volcanoExpiry(token);
  userId_ = *user;
  if (!phone_ || !phone_->ownedBy(userId_)) return refuse(ErrorKind::NotUsersPhone);
  if (phone_->isOff()) return refuse(ErrorKind::PhoneOff);
  if (hello.role == Role::Control && server_.controlStreamsOf(userId_) >= server_.controlLimit()) {
    return refuse(ErrorKind::SessionLimit);
  }
  {
    // A hello without a valid size and rate, all zeros for instance, keeps the default level of
    // its role.
    std::lock_guard<std::mutex> hold(lock_);
    level_ = defaultLevel(hello.role);
    if (validLevel(hello.width, hello.height, hello.fps)) {
      level_ = Level{hello.width, hello.height, hello.fps, hello.kbps};
    }
  }
  lastInputMs_ = steadyMs();
  // The cap of 2^30 keeps the value positive once it is an int.
  idleSeconds_ = static_cast<int>(std::min<std::uint32_t>(hello.idleSeconds, 1u << 30));
  // A Baidu session id carries the idle time its token was asked for.
  if (hello.vendor == Vendor::Baidu && idleSeconds_ == 0) idleSeconds_ = credentials.baiduIdleSeconds(hello.credential);
  welcomed_ = true;
  phone_->attach(shared_from_this());
  ScreenState s = phone_->snapshot();
  // Carries the phone's screen size as it is turned now, not the size of the video level.
  connection_->send(Welcome{ErrorKind::None, static_cast<std::uint16_t>(screenWidth(s)),
                            static_cast<std::uint16_t>(screenHeight(s)),
                            static_cast<std::uint16_t>(s.rotation)});
  if (hello.role == Role::Control) server_.greetSyncMember(shared_from_this());
  // Started last, so the welcome is sent ahead of the first picture, and the fields the thread
  // reads without lock_, such as hello_ and phone_, are already set.
  sender_ = std::thread([this] { sendLoop(); });
}

void PhoneStream::command(const Command& c) {
  SimulatedPhone& phone = *phone_;
  phone.logInput("command " + std::to_string(static_cast<int>(c.op)) + " " + std::to_string(c.arg) +
                 " " + c.text);
  // Changes of state go to the phone's streams, not just to the one that asked.
  auto toAll = [&phone](const Message& m) {
    for (const auto& s : phone.streams()) s->send(m);
  };
  switch (c.op) {
    case CommandOp::Screenshot: {
      // Volcano answers with an address, whether or not the album also gets the picture. For other
      // vendors, arg 1 saves to the album and sends no picture, and any other value returns the
      // PNG in the result.
      if (hello_.vendor == Vendor::Volcano) {
        // A Volcano phone hands over a download address for its own album's picture as well.
        if (c.arg == 1) phone.saveToAlbum();
        // Shared by all streams and atomic because they run on different threads; it keeps file
        // names distinct, such as <pad>-1.png and <pad>-2.png.
        static std::atomic<int> counter{0};
        std::string name = "screenshots/" + hello_.padCode + "-" + std::to_string(++counter) + ".png";
        server_.context().files().put(name, phone.screenshotPng());
        send(Result{c.op, 0, server_.origin() + "/files/" + name, {}});
      } else if (c.arg == 1) {
        phone.saveToAlbum();
        send(Result{c.op, 0, "saved to album", {}});
      } else {
        send(Result{c.op, 0, "", phone.screenshotPng()});
      }
      break;
    }
    case CommandOp::AutoRecycleSet:
      phone.setAutoRecycleSeconds(c.arg);
      // Reaches streams that are already open; sendLoop applies the idle time to control streams
      // only.
      for (const auto& s : phone.streams()) s->setIdleSeconds(c.arg);
      toAll(Request{RequestKind::AutoRecycleChanged, c.arg, c.text});
      break;
    case CommandOp::AutoRecycleQuery:
      send(Result{c.op, 0, std::to_string(phone.autoRecycleSeconds()), {}});
      break;
    case CommandOp::AudioInjectionState: {
      const InjectionSwitches sw = phone.injectionSwitches();
      if (sw.refuseState) {
        send(Result{c.op, kInjectionRefused, std::to_string(c.arg), {}});
        break;
      }
      // With stayEnabled, a request for 0 is answered and stored as 1, so the reply shows the
      // state the phone kept.
      const int state = sw.stayEnabled && c.arg == 0 ? 1 : c.arg;
      phone.setAudioInjection(state != 0);
      send(Result{c.op, 0, std::to_string(state), {}});
      // Here silent holds back just the broadcast, as the asking client has its result already.
      // For the query and the event it holds back the answer itself.
      if (!sw.silent) toAll(Request{RequestKind::AudioInjectionChanged, state, sw.pushAsOther ? kOtherClient : c.text});
      break;
    }
    case CommandOp::AudioInjectionQuery:
      if (!phone.injectionSwitches().silent) send(Result{c.op, 0, phone.audioInjection() ? "1" : "0", {}});
      break;
    case CommandOp::AudioInjectionEvent: {
      const InjectionSwitches sw = phone.injectionSwitches();
      if (sw.silent) break;
      const bool rejected = c.arg == 1 ? sw.rejectStart : sw.rejectStop;
      // A stop (0) is accepted even when injection is off, but a start needs it switched on first.
      // A start without it is answered with 0 and the client's own text, not with a rejection
      // text.
      bool accepted = !rejected && (c.arg == 0 || phone.audioInjection());
      if (accepted) phone.note(c.arg == 1 ? "injecting " + c.text : "injection stopped");
      send(Result{c.op, accepted ? 1 : 0, rejected ? (c.arg == 1 ? "START rejected" : "STOP rejected") : c.text, {}});
      break;
    }
    case CommandOp::EnableControl:
      send(Result{c.op, 0, c.text, std::to_string(c.arg)});
      break;
    case CommandOp::Rotate:
      server_.turn(hello_.padCode, c.arg);
      phone.logInput("rotation " + std::to_string(phone.rotation()));
      break;
    default:
      phone.note("command " + std::to_string(static_cast<int>(c.op)) + " " + std::to_string(c.arg));
      break;
  }
}

// Each pass is one frame: copy the settings, rebuild the encoder if needed, draw, encode, send,
// report once a second, check expiry and idle time, then sleep until nextFrame. A failed send or
// check leaves the loop.
void PhoneStream::sendLoop() {
  // Named, so that a process holding service and client apart (a test, a profile) tells the
  // phones' encoders from the client's threads.
  pthread_setname_np(pthread_self(), "phone-stream");
  using Clock = std::chrono::steady_clock;
  std::unique_ptr<H264Encoder> encoder;
  std::vector<std::uint8_t> pixels;
  std::uint64_t drawnVersion = 0;
  std::int64_t drawnSecond = -1;
  const auto startedAt = Clock::now();
  auto nextFrame = startedAt;
  auto nextReport = startedAt + std::chrono::seconds(1);
  std::uint64_t bytesAtReport = 0;
  int framesSinceReport = 0;
  std::uint32_t stalls = 0;
  // Stays set until an encode succeeds, so a request for a key frame survives a failed or skipped
  // picture.
  bool forceKey = true;
  // A preview's every picture is a key frame that carries its parameter sets: a client showing a
  // grid of previews decodes each on whichever decoder is free, and keeps none per preview.
  const bool everyKey = hello_.role == Role::Preview;
  while (!ended_) {
    Level level;
    bool cast;
    int delayMs, capKbps;
    bool rebuild;
    {
      // Settings are copied and their flags cleared in one hold, so no change falls in between.
      // Drawing and sending then run unlocked and do not hold up message handling.
      std::lock_guard<std::mutex> hold(lock_);
      level = level_;
      cast = castVideo_;
      delayMs = delayMs_;
      capKbps = capKbps_;
      rebuild = levelChanged_ || !encoder;
      levelChanged_ = false;
      // A client that switches the pictures on may have dropped every frame before: it starts
      // again from a key frame.
      if (castChanged_ && cast) forceKey = true;
      castChanged_ = false;
    }
    const int rotation = phone_->rotation();
    const bool landscape = rotation == 90 || rotation == 270;
    if (rebuild) {
      // Levels are given in portrait, so 720x1280 becomes 1280x720 when the phone lies on its
      // side. Clearing the low bit rounds odd sizes down to even ones, which subsampled H.264
      // colour needs.
      int w = (landscape ? level.height : level.width) & ~1;
      int h = (landscape ? level.width : level.height) & ~1;
      encoder = std::make_unique<H264Encoder>(w, h, level.fps, static_cast<int>(level.kbps));
      pixels.assign(static_cast<std::size_t>(w) * h * 4, 0);
      drawnVersion = 0;
      forceKey = true;
    }
    auto now = Clock::now();
    std::int64_t nowMs = steadyMs();
    if (cast && encoder->ok()) {
      std::int64_t second = std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
      // The extra 100 ms gives a last redraw after a trace has expired; otherwise its faint
      // remains could stay in the reused pixels.
      bool tracesLive = nowMs - phone_->lastTraceMs() < kTraceLifeMs + 100;
      // When nothing changed, the old pixels are encoded again, so frames keep flowing without the
      // cost of drawing. The second counts because the screen shows a clock.
      if (drawnVersion != phone_->version() || second != drawnSecond || tracesLive) {
        // Read before the snapshot: a change in between is drawn now and once more on the next
        // pass, whereas the other order could miss it.
        drawnVersion = phone_->version();
        drawnSecond = second;
        ScreenState state = phone_->snapshot();
        cairo_surface_t* surface = cairo_image_surface_create_for_data(
            pixels.data(), CAIRO_FORMAT_RGB24, encoder->width(), encoder->height(),
            encoder->width() * 4);
        cairo_t* cr = cairo_create(surface);
        drawScreen(cr, encoder->width(), encoder->height(), state, nowMs);
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
      }
      std::string unit;
      bool key = false;
      auto pts = std::chrono::duration_cast<std::chrono::microseconds>(now - startedAt).count();
      if (encoder->encode(pixels.data(), encoder->width() * 4, pts, forceKey || everyKey, unit, key)) {
        forceKey = false;
        if (delayMs > 0) {
          std::unique_lock<std::mutex> hold(lock_);
          wake_.wait_for(hold, std::chrono::milliseconds(delayMs), [this] { return ended_.load(); });
        }
        // Taken before unit is moved into the message, as the cap below still needs it.
        std::size_t size = unit.size();
        if (!sendCounted(Video{static_cast<std::uint64_t>(pts), key ? std::uint8_t(1) : std::uint8_t(0),
                               std::move(unit)})) {
          break;
        }
        phone_->countVideoFrame();
        ++framesSinceReport;
        if (capKbps > 0) {
          // Holds the next frame back for as long as this one would take at the cap: 25000 bytes
          // at 1000 kbps are 200000 microseconds, or 0.2 s.
          nextFrame = std::max(nextFrame, Clock::now() + std::chrono::microseconds(
                                                             size * 8 * 1000 / capKbps));
        }
      }
    }
    if (now >= nextReport) {
      std::uint64_t sent = connection_->bytesSent();
      std::uint32_t kbps = static_cast<std::uint32_t>((sent - bytesAtReport) * 8 / 1000);
      bytesAtReport = sent;
      // At 20 fps, fewer than 10 frames since the last report count as a stall. Pictures switched
      // off by the client count as well.
      if (framesSinceReport < level.fps / 2) ++stalls;
      // The delay figures follow the slow() setting and are not measured: 100 ms is reported as
      // 102 here and 202 below.
      send(Delay{static_cast<std::uint32_t>(delayMs + 2)});
      send(Stats{kbps, static_cast<std::uint16_t>(framesSinceReport),
                 static_cast<std::uint32_t>(2 * delayMs + 2), 0, stalls});
      framesSinceReport = 0;
      nextReport = now + std::chrono::seconds(1);
    }
    // The stream lives no longer than the credential set that opened it.
    if (credentialExpiry_ && std::chrono::system_clock::now() >= *credentialExpiry_) {
      fail(ErrorKind::TokenExpired, "token expired");
      break;
    }
    // Previews never time out for want of input. The product is taken in 64 bits because a large
    // idle time in milliseconds would overflow an int.
    if (hello_.role == Role::Control && idleSeconds_ > 0 &&
        nowMs - lastInputMs_ > static_cast<std::int64_t>(idleSeconds_) * 1000) {
      fail(ErrorKind::IdleTimeout, "idle");
      break;
    }
    // A frame that is late goes out at once; only a stall of half a second restarts the cadence.
    nextFrame += std::chrono::microseconds(1000000 / std::max<int>(1, level.fps));
    if (nextFrame < Clock::now() - std::chrono::milliseconds(500)) nextFrame = Clock::now();
    std::unique_lock<std::mutex> hold(lock_);
    // A new level or cast setting ends the sleep early. The condition is tested under lock_ before
    // waiting, so a change made while the frame was being sent is not missed.
    wake_.wait_until(hold, nextFrame, [this] { return ended_.load() || levelChanged_ || castChanged_; });
  }
}

}  // namespace service::phones
