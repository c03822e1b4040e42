#pragma once
// One simulated phone: its screen, what it received (hellos, input, decoded PC media) and the
// streams attached to it. Thread-safe: streams of any thread and the test routes use it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/vendor/link/messages.h"
#include "service/phones/phone_screen.h"

namespace phonelink {
class AacDecoder;
class H264Decoder;
}  // namespace phonelink

namespace service::phones {

class PhoneStream;

struct PhoneRecord {
  std::string padCode;
  std::string padName;
  std::int64_t userId = 0;
  std::string authorizedUserId;
  std::string supplierType;
  bool off = false;  // the fixture's status 2 or a cvmStatus other than 100 and 101
};

// How the phone answers a client's audio injection, as a test switches it.
struct InjectionSwitches {
  bool refuseState = false;   // a state change is refused with a failure code
  bool pushAsOther = false;   // the state push names another client
  bool silent = false;        // neither pushes nor answers queries and commands
  bool stayEnabled = false;   // a disable leaves the state enabled
  bool rejectStart = false;   // START is answered as rejected
  bool rejectStop = false;    // STOP is answered as rejected
};

struct DecodedMedia {
  int cameraFrames = 0;
  Rgb cameraCentre{0, 0, 0};
  int audioFrames = 0;
  int audioSamples = 0;
  float audioPeak = 0;
};

class SimulatedPhone {
 public:
  explicit SimulatedPhone(PhoneRecord record);
  ~SimulatedPhone();

  const PhoneRecord& record() const { return record_; }
  bool ownedBy(std::int64_t userId) const;

  // What a stream draws, and a number that moves whenever it changes.
  ScreenState snapshot() const;
  std::uint64_t version() const { return version_.load(); }
  std::int64_t lastTraceMs() const { return lastTraceMs_.load(); }
  std::string screenshotPng() const;

  // Input, from a stream or replayed from a group's master.
  void touch(const phonelink::Touch& touch);
  void key(const phonelink::Key& key);
  void typeText(const std::string& text);
  void setClipboard(const std::string& text);
  void cameraUnit(const std::string& annexB);
  void audioFrame(const std::string& adts);
  void note(const std::string& text);
  // A screenshot kept in the phone's own album; the count of those kept so far.
  void saveToAlbum();
  int albumCount() const { return album_.load(); }
  void logInput(std::string line);

  int rotation() const;
  void setRotation(int degrees);
  void setStill(bool on);
  bool isOff() const { return off_.load(); }
  void setOff(bool off) { off_ = off; }
  // A phone out of the network's reach: its link connections close without an answer.
  bool isUnreachable() const { return unreachable_.load(); }
  void setUnreachable(bool unreachable) { unreachable_ = unreachable; }

  int autoRecycleSeconds() const { return autoRecycle_.load(); }
  void setAutoRecycleSeconds(int seconds) { autoRecycle_ = seconds; }
  bool audioInjection() const { return injection_.load(); }
  void setAudioInjection(bool on) { injection_ = on; }
  InjectionSwitches injectionSwitches() const;
  void setInjectionSwitches(const InjectionSwitches& switches);

  // A slow phone (a test's switch): its streams, those attached later too, hold each video frame
  // delayMs and keep under kbps (0: no cap). 0, 0 ends it.
  void slowDown(int delayMs, int kbps);
  void attach(const std::shared_ptr<PhoneStream>& stream);
  void detach(const PhoneStream* stream);
  std::vector<std::shared_ptr<PhoneStream>> streams() const;
  // "open control", "close preview" ... for every stream attached and detached, in order.
  std::vector<std::string> streamEvents() const;

  void logHello(const phonelink::Hello& hello);
  std::vector<phonelink::Hello> hellos() const;
  // When its first hello was read (steady clock, as below; 0 before one), so that a benchmark
  // can time a join's way to the phone.
  std::int64_t firstHelloSteadyUs() const;
  std::vector<std::string> inputs() const;
  DecodedMedia media() const;
  // Video frames its streams have sent, so that a benchmark can tell how many of them showed.
  // And when its first one went out (steady clock, shared by every process of the machine), so
  // that a benchmark can time the client's part of a picture's way to the screen.
  void countVideoFrame();
  std::int64_t videoFramesSent() const { return videoFramesSent_.load(); }
  std::int64_t firstVideoSentSteadyUs() const { return firstVideoSentUs_.load(); }

 private:
  void changed() { ++version_; }

  const PhoneRecord record_;
  mutable std::mutex lock_;
  ScreenState screen_;
  std::vector<phonelink::Hello> hellos_;
  std::int64_t firstHelloUs_ = 0;
  std::vector<std::string> inputs_;
  DecodedMedia media_;
  InjectionSwitches injectionSwitches_;
  // Made on the first camera or microphone unit: most phones of a fixture never get one.
  std::unique_ptr<phonelink::H264Decoder> cameraDecoder_;
  std::unique_ptr<phonelink::AacDecoder> audioDecoder_;
  std::vector<std::weak_ptr<PhoneStream>> streams_;
  std::vector<const PhoneStream*> attached_;
  std::vector<std::string> streamEvents_;
  int slowDelayMs_ = 0;
  int slowKbps_ = 0;
  std::atomic<std::uint64_t> version_{1};
  std::atomic<std::int64_t> lastTraceMs_{0};
  std::atomic<std::int64_t> firstVideoSentUs_{0};
  std::atomic<bool> off_;
  std::atomic<bool> unreachable_{false};
  std::atomic<int> autoRecycle_{1800};
  std::atomic<bool> injection_{false};
  std::atomic<int> album_{0};
  std::atomic<std::int64_t> videoFramesSent_{0};
};

std::int64_t steadyMs();

}  // namespace service::phones
