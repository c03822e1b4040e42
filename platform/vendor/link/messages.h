#pragma once
// The phone link: the messages a client library and a simulated phone exchange over one TCP
// connection per stream. A frame is a big-endian u32 length (the bytes after it, 1 to
// kMaxFrameLength), a u8 type and the payload. Integers are big-endian; a text is a u32 byte
// count followed by UTF-8; "data" is the rest of the frame.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace phonelink {

inline constexpr std::uint32_t kMaxFrameLength = 4 * 1024 * 1024;
inline constexpr std::uint16_t kVersion = 1;

enum class Vendor : std::uint8_t { Qiracore = 1, Volcano = 2, Baidu = 3 };
enum class Role : std::uint8_t { Control = 1, Preview = 2, Group = 3 };

// What a welcome's result or an error message names.
enum class ErrorKind : std::uint8_t {
  None = 0,
  TokenExpired = 1,  // token expired or unknown
  SessionLimit = 2,
  IdleTimeout = 3,
  PhoneOff = 4,
  NotUsersPhone = 5,
  Network = 6,
  Protocol = 9,
  VendorCode = 10,  // the detail is the vendor's own error code
};

enum class TouchAction : std::uint8_t { Down = 0, Up = 1, Move = 2 };
enum class KeyAction : std::uint8_t { Down = 0, Up = 1, Press = 3 };
enum class KeyTable : std::uint8_t { Android = 0, LinuxInput = 1 };
enum class GroupOp : std::uint8_t { Pods = 1, Master = 2, NoMaster = 3, Stop = 4 };

// Command ops (client -> phone "command"; the phone answers some with a "result" of the same op).
enum class CommandOp : std::uint16_t {
  VolumeUp = 1,
  VolumeDown = 2,
  Shake = 3,              // arg: milliseconds
  Screenshot = 4,         // arg 0: the picture comes back (PNG or a download URL), 1: the phone's album
  Wheel = 5,              // arg: step; text "action x y width height"
  AudioSwitch = 6,        // arg 1: the phone's audio on
  Blow = 7,               // arg 1: on
  AudioInjectionState = 8,   // arg 1: enable; result code 0 on success, arg echoed in text
  AudioInjectionQuery = 9,   // result text "1" or "0"
  AudioInjectionEvent = 10,  // arg: command (1 start, 0 stop); text: the file on the phone; result code 1 accepted
  AutoRecycleSet = 11,       // arg: seconds; text: the caller's user id
  AutoRecycleQuery = 12,     // result text: seconds
  InputMethod = 13,          // arg 1: the PC's input method, 0: the phone's
  EnableControl = 14,        // arg 1/0; text: user id
  Rotate = 15,               // arg: degrees to turn from the current orientation
  CameraPublish = 16,        // arg 1: the PC camera stream is published to the phone, 0: withdrawn
  MicrophonePublish = 17,    // arg 1/0 likewise for the microphone
};

// Requests (phone -> client) about something on the phone.
enum class RequestKind : std::uint8_t {
  Camera = 1,               // arg bit 0: open, bit 1: front camera
  Microphone = 2,           // arg 1: open
  RemoteAudio = 3,          // arg 1: the phone wants the PC's audio, 0: released
  ImeState = 4,             // arg 1: the phone's keyboard is open
  AutoRecycleChanged = 5,   // arg: seconds; text: the user id of the client that set it
  AudioInjectionChanged = 6,  // arg: state; text: the user id of the client that set it
};

// Group events (phone -> client on a group stream, and to the controls of the pods of a group).
enum class GroupEventKind : std::uint8_t {
  Joined = 1,        // podId joined the group
  DroppedOut = 2,    // podId left it
  MasterJoined = 3,  // podId became the group's master
  Result = 4,        // code 0: every pod joined; otherwise the number that did not
  Failed = 5,        // code: the error kind for podId
  SyncOn = 6,        // podId is now in a group whose input is mirrored
  SyncOff = 7,       // podId left that group
  MasterChanged = 8, // podId is the group's master now; empty: none
};

enum class Type : std::uint8_t {
  Hello = 0x01, Touch = 0x02, Key = 0x03, Text = 0x04, Clipboard = 0x05, Audio = 0x06,
  Camera = 0x07, Level = 0x08, Cast = 0x09, KeepAlive = 0x0A, Command = 0x0B, Group = 0x0C,
  Welcome = 0x81, Video = 0x82, Rotation = 0x83, Delay = 0x84, Result = 0x85, Request = 0x86,
  Stats = 0x87, GroupEvent = 0x88, Error = 0x89,
};

struct Hello {
  std::uint16_t version = kVersion;
  Vendor vendor = Vendor::Qiracore;
  Role role = Role::Control;
  std::string padCode;
  std::string credential;
  std::string clientId;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint8_t fps = 0;
  std::uint32_t kbps = 0;
  std::uint32_t idleSeconds = 0;
  bool operator==(const Hello&) const = default;
};
struct TouchPoint {
  std::int32_t id = 0, x = 0, y = 0;
  bool operator==(const TouchPoint&) const = default;
};
struct Touch {
  TouchAction action = TouchAction::Down;
  std::uint32_t areaWidth = 0, areaHeight = 0;
  std::vector<TouchPoint> points;
  bool operator==(const Touch&) const = default;
};
struct Key {
  KeyAction action = KeyAction::Press;
  KeyTable table = KeyTable::Android;
  std::int32_t code = 0;
  bool operator==(const Key&) const = default;
};
struct Text {
  std::string text;
  bool operator==(const Text&) const = default;
};
struct Clipboard {
  std::string text;
  bool operator==(const Clipboard&) const = default;
};
struct Audio {
  std::string data;  // one AAC frame with its ADTS header
  bool operator==(const Audio&) const = default;
};
struct Camera {
  std::uint64_t ptsUs = 0;
  std::string data;  // H.264 Annex B
  bool operator==(const Camera&) const = default;
};
struct Level {
  std::uint16_t width = 0, height = 0;
  std::uint8_t fps = 0;
  std::uint32_t kbps = 0;
  bool operator==(const Level&) const = default;
};
struct Cast {
  std::uint8_t video = 1, audio = 1;
  bool operator==(const Cast&) const = default;
};
struct KeepAlive {
  std::uint64_t stamp = 0;
  std::uint8_t echo = 0;
  bool operator==(const KeepAlive&) const = default;
};
struct Command {
  CommandOp op = CommandOp::VolumeUp;
  std::int32_t arg = 0;
  std::string text;
  bool operator==(const Command&) const = default;
};
struct Group {
  GroupOp op = GroupOp::Pods;
  std::vector<std::string> padCodes;
  bool operator==(const Group&) const = default;
};
struct Welcome {
  ErrorKind result = ErrorKind::None;
  std::uint16_t screenWidth = 0, screenHeight = 0, rotation = 0;
  bool operator==(const Welcome&) const = default;
};
struct Video {
  std::uint64_t ptsUs = 0;
  std::uint8_t keyFrame = 0;
  std::string data;  // one access unit; parameter sets before each key frame
  bool operator==(const Video&) const = default;
};
struct Rotation {
  std::uint16_t degrees = 0;
  bool operator==(const Rotation&) const = default;
};
struct Delay {
  std::uint32_t ms = 0;
  bool operator==(const Delay&) const = default;
};
struct Result {
  CommandOp op = CommandOp::VolumeUp;
  std::int32_t code = 0;
  std::string text;
  std::string data;
  bool operator==(const Result&) const = default;
};
struct Request {
  RequestKind kind = RequestKind::Camera;
  std::int32_t arg = 0;
  std::string text;
  bool operator==(const Request&) const = default;
};
struct Stats {
  std::uint32_t kbps = 0;
  std::uint16_t fps = 0;
  std::uint32_t rttMs = 0;
  std::uint16_t lossPermille = 0;
  std::uint32_t stalls = 0;
  bool operator==(const Stats&) const = default;
};
struct GroupEvent {
  GroupEventKind kind = GroupEventKind::Joined;
  std::int32_t code = 0;
  std::string podId;
  bool operator==(const GroupEvent&) const = default;
};
struct Error {
  ErrorKind kind = ErrorKind::Protocol;
  std::int32_t detail = 0;
  std::string message;
  bool operator==(const Error&) const = default;
};

using Message = std::variant<Hello, Touch, Key, Text, Clipboard, Audio, Camera, Level, Cast,
                             KeepAlive, Command, Group, Welcome, Video, Rotation, Delay, Result,
                             Request, Stats, GroupEvent, Error>;

Type typeOf(const Message& message);

}  // namespace phonelink
