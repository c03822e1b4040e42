/*
 * Turns messages into length-prefixed binary frames and back. encode writes a four-byte length, a
 * type byte and the fields, numbers with the high byte first; FrameReader gathers received bytes
 * and cuts them into type and payload, which decode hands to the parser of that type. Each message
 * has a write and a read overload that must name the same fields in the same order, since nothing
 * in the payload marks them. A payload that is too short, holds a value outside its table or has
 * bytes left over gives no message.
 */
#include "platform/vendor/link/codec.h"

#include <type_traits>

namespace phonelink {
namespace {

class Writer {
 public:
  void u8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void u16(std::uint16_t v) { put(v, 2); }
  void u32(std::uint32_t v) { put(v, 4); }
  void u64(std::uint64_t v) { put(v, 8); }
  void i32(std::int32_t v) { put(static_cast<std::uint32_t>(v), 4); }
  void str(const std::string& s) {
    u32(static_cast<std::uint32_t>(s.size()));
    out_ += s;
  }
  // Written without a length, so it has to be the last field of a message; Reader::rest takes
  // everything up to the end of the payload.
  void data(const std::string& s) { out_ += s; }
  std::string& out() { return out_; }

 private:
  // High byte first: the 16-bit value 0x1234 goes out as 12 34.
  void put(std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  }
  std::string out_;
};

class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  bool u8(std::uint8_t& v) {
    std::uint64_t x;
    if (!get(x, 1)) return false;
    v = static_cast<std::uint8_t>(x);
    return true;
  }
  bool u16(std::uint16_t& v) {
    std::uint64_t x;
    if (!get(x, 2)) return false;
    v = static_cast<std::uint16_t>(x);
    return true;
  }
  bool u32(std::uint32_t& v) {
    std::uint64_t x;
    if (!get(x, 4)) return false;
    v = static_cast<std::uint32_t>(x);
    return true;
  }
  bool u64(std::uint64_t& v) { return get(v, 8); }
  bool i32(std::int32_t& v) {
    std::uint32_t x;
    if (!u32(x)) return false;
    v = static_cast<std::int32_t>(x);
    return true;
  }
  bool str(std::string& s) {
    std::uint32_t n;
    // Comparing n with the bytes left, rather than pos_ + n with the size, cannot overflow; pos_
    // never passes the end, so the subtraction cannot wrap either.
    if (!u32(n) || n > in_.size() - pos_) return false;
    s.assign(in_.substr(pos_, n));
    pos_ += n;
    return true;
  }
  void rest(std::string& s) {
    s.assign(in_.substr(pos_));
    pos_ = in_.size();
  }
  bool done() const { return pos_ == in_.size(); }

 private:
  // On a short payload neither v nor pos_ changes, and the caller's failed read ends the parse.
  bool get(std::uint64_t& v, std::size_t bytes) {
    if (in_.size() - pos_ < bytes) return false;
    v = 0;
    for (std::size_t i = 0; i < bytes; ++i) v = (v << 8) | static_cast<std::uint8_t>(in_[pos_ + i]);
    pos_ += bytes;
    return true;
  }
  std::string_view in_;
  std::size_t pos_ = 0;
};

// Tells whether a received number is one the protocol uses for E. The ranges have gaps: KeyAction
// takes 3 but not 2, ErrorKind takes 9 and 10 but not 7 or 8. An enum without a line here is
// refused altogether, so a new enum, or a new value outside these ranges, must be added or its
// messages will not decode.
template <typename E>
bool inTable(E value) {
  auto v = static_cast<std::underlying_type_t<E>>(value);
  if constexpr (std::is_same_v<E, Vendor>) return v >= 1 && v <= 3;
  if constexpr (std::is_same_v<E, Role>) return v >= 1 && v <= 3;
  if constexpr (std::is_same_v<E, ErrorKind>) return v <= 6 || v == 9 || v == 10;
  if constexpr (std::is_same_v<E, TouchAction>) return v <= 2;
  if constexpr (std::is_same_v<E, KeyAction>) return v <= 1 || v == 3;
  if constexpr (std::is_same_v<E, KeyTable>) return v <= 1;
  if constexpr (std::is_same_v<E, GroupOp>) return v >= 1 && v <= 4;
  if constexpr (std::is_same_v<E, CommandOp>) return v >= 1 && v <= 17;
  if constexpr (std::is_same_v<E, RequestKind>) return v >= 1 && v <= 6;
  if constexpr (std::is_same_v<E, GroupEventKind>) return v >= 1 && v <= 8;
  return false;
}

// e is assigned before the check, so after a false return it may hold a value outside its table;
// parse drops the whole message then.
template <typename E>
bool enum8(Reader& r, E& e) {
  std::uint8_t v;
  if (!r.u8(v)) return false;
  e = static_cast<E>(v);
  return inTable(e);
}

template <typename E>
bool enum16(Reader& r, E& e) {
  std::uint16_t v;
  if (!r.u16(v)) return false;
  e = static_cast<E>(v);
  return inTable(e);
}

template <typename E>
std::uint8_t raw8(E e) { return static_cast<std::uint8_t>(e); }

void write(Writer& w, const Hello& m) {
  w.u16(m.version);
  w.u8(raw8(m.vendor));
  w.u8(raw8(m.role));
  w.str(m.padCode);
  w.str(m.credential);
  w.str(m.clientId);
  w.u16(m.width);
  w.u16(m.height);
  w.u8(m.fps);
  w.u32(m.kbps);
  w.u32(m.idleSeconds);
}
bool read(Reader& r, Hello& m) {
  // The && chain reads the fields strictly in wire order and stops at the first failure. The
  // version is compared first, so a Hello of another version is refused before the rest of its
  // layout is relied on.
  return r.u16(m.version) && m.version == kVersion && enum8(r, m.vendor) && enum8(r, m.role) &&
         r.str(m.padCode) && r.str(m.credential) && r.str(m.clientId) && r.u16(m.width) &&
         r.u16(m.height) && r.u8(m.fps) && r.u32(m.kbps) && r.u32(m.idleSeconds);
}
void write(Writer& w, const Touch& m) {
  w.u8(raw8(m.action));
  w.u32(m.areaWidth);
  w.u32(m.areaHeight);
  // The count travels in one byte, so a Touch must not hold more than 255 points.
  w.u8(static_cast<std::uint8_t>(m.points.size()));
  for (const auto& p : m.points) {
    w.i32(p.id);
    w.i32(p.x);
    w.i32(p.y);
  }
}
bool read(Reader& r, Touch& m) {
  std::uint8_t n;
  if (!enum8(r, m.action) || !r.u32(m.areaWidth) || !r.u32(m.areaHeight) || !r.u8(n)) return false;
  // The one-byte count bounds this at 255 points; if the payload holds fewer, the loop fails at
  // the first missing number.
  m.points.resize(n);
  for (auto& p : m.points) {
    if (!r.i32(p.id) || !r.i32(p.x) || !r.i32(p.y)) return false;
  }
  return true;
}
void write(Writer& w, const Key& m) {
  w.u8(raw8(m.action));
  w.u8(raw8(m.table));
  w.i32(m.code);
}
bool read(Reader& r, Key& m) { return enum8(r, m.action) && enum8(r, m.table) && r.i32(m.code); }
void write(Writer& w, const Text& m) { w.str(m.text); }
bool read(Reader& r, Text& m) { return r.str(m.text); }
void write(Writer& w, const Clipboard& m) { w.str(m.text); }
bool read(Reader& r, Clipboard& m) { return r.str(m.text); }
void write(Writer& w, const Audio& m) { w.data(m.data); }
// Succeeds for any payload, including an empty one, since the rest of the payload is the sound
// data itself.
bool read(Reader& r, Audio& m) {
  r.rest(m.data);
  return true;
}
void write(Writer& w, const Camera& m) {
  w.u64(m.ptsUs);
  w.data(m.data);
}
bool read(Reader& r, Camera& m) {
  if (!r.u64(m.ptsUs)) return false;
  r.rest(m.data);
  return true;
}
void write(Writer& w, const Level& m) {
  w.u16(m.width);
  w.u16(m.height);
  w.u8(m.fps);
  w.u32(m.kbps);
}
bool read(Reader& r, Level& m) {
  return r.u16(m.width) && r.u16(m.height) && r.u8(m.fps) && r.u32(m.kbps);
}
void write(Writer& w, const Cast& m) {
  w.u8(m.video);
  w.u8(m.audio);
}
// The flags are bytes on the wire, and only 0 and 1 are accepted.
bool read(Reader& r, Cast& m) { return r.u8(m.video) && r.u8(m.audio) && m.video <= 1 && m.audio <= 1; }
void write(Writer& w, const KeepAlive& m) {
  w.u64(m.stamp);
  w.u8(m.echo);
}
bool read(Reader& r, KeepAlive& m) { return r.u64(m.stamp) && r.u8(m.echo) && m.echo <= 1; }
void write(Writer& w, const Command& m) {
  w.u16(static_cast<std::uint16_t>(m.op));
  w.i32(m.arg);
  w.str(m.text);
}
bool read(Reader& r, Command& m) { return enum16(r, m.op) && r.i32(m.arg) && r.str(m.text); }
void write(Writer& w, const Group& m) {
  w.u8(raw8(m.op));
  // A two-byte count: the list must not exceed 65535 codes, or the count would not match the
  // strings that follow.
  w.u16(static_cast<std::uint16_t>(m.padCodes.size()));
  for (const auto& code : m.padCodes) w.str(code);
}
bool read(Reader& r, Group& m) {
  std::uint16_t n;
  if (!enum8(r, m.op) || !r.u16(n)) return false;
  m.padCodes.resize(n);
  for (auto& code : m.padCodes) {
    if (!r.str(code)) return false;
  }
  return true;
}
void write(Writer& w, const Welcome& m) {
  w.u8(raw8(m.result));
  w.u16(m.screenWidth);
  w.u16(m.screenHeight);
  w.u16(m.rotation);
}
bool read(Reader& r, Welcome& m) {
  return enum8(r, m.result) && r.u16(m.screenWidth) && r.u16(m.screenHeight) && r.u16(m.rotation);
}
// Nine bytes stand before the picture data: eight of time stamp and one key frame flag.
void write(Writer& w, const Video& m) {
  w.u64(m.ptsUs);
  w.u8(m.keyFrame);
  w.data(m.data);
}
bool read(Reader& r, Video& m) {
  if (!r.u64(m.ptsUs) || !r.u8(m.keyFrame) || m.keyFrame > 1) return false;
  r.rest(m.data);
  return true;
}
void write(Writer& w, const Rotation& m) { w.u16(m.degrees); }
bool read(Reader& r, Rotation& m) { return r.u16(m.degrees); }
void write(Writer& w, const Delay& m) { w.u32(m.ms); }
bool read(Reader& r, Delay& m) { return r.u32(m.ms); }
void write(Writer& w, const Result& m) {
  w.u16(static_cast<std::uint16_t>(m.op));
  w.i32(m.code);
  // The text carries its length, which is what lets the unmeasured data follow it.
  w.str(m.text);
  w.data(m.data);
}
bool read(Reader& r, Result& m) {
  if (!enum16(r, m.op) || !r.i32(m.code) || !r.str(m.text)) return false;
  r.rest(m.data);
  return true;
}
void write(Writer& w, const Request& m) {
  w.u8(raw8(m.kind));
  w.i32(m.arg);
  w.str(m.text);
}
bool read(Reader& r, Request& m) { return enum8(r, m.kind) && r.i32(m.arg) && r.str(m.text); }
void write(Writer& w, const Stats& m) {
  w.u32(m.kbps);
  w.u16(m.fps);
  w.u32(m.rttMs);
  w.u16(m.lossPermille);
  w.u32(m.stalls);
}
bool read(Reader& r, Stats& m) {
  return r.u32(m.kbps) && r.u16(m.fps) && r.u32(m.rttMs) && r.u16(m.lossPermille) && r.u32(m.stalls);
}
void write(Writer& w, const GroupEvent& m) {
  w.u8(raw8(m.kind));
  w.i32(m.code);
  w.str(m.podId);
}
bool read(Reader& r, GroupEvent& m) { return enum8(r, m.kind) && r.i32(m.code) && r.str(m.podId); }
void write(Writer& w, const Error& m) {
  w.u8(raw8(m.kind));
  w.i32(m.detail);
  w.str(m.message);
}
bool read(Reader& r, Error& m) { return enum8(r, m.kind) && r.i32(m.detail) && r.str(m.message); }

// m comes in by value so that a caller can pass a message whose buffers are to be filled again.
// The done() test refuses bytes behind the last field, so a message cannot gain a field without
// both ends changing.
template <typename M>
std::optional<Message> parse(std::string_view payload, M m = {}) {
  Reader r(payload);
  if (!read(r, m) || !r.done()) return std::nullopt;
  return Message(std::move(m));
}

// Indexed by the variant's index, so the order must be that of the alternatives in Message. The
// assertion below compares only the number of entries; two swapped ones would compile and send
// messages under the wrong type.
constexpr Type kTypes[] = {Type::Hello,    Type::Touch,      Type::Key,     Type::Text,
                           Type::Clipboard, Type::Audio,     Type::Camera,  Type::Level,
                           Type::Cast,     Type::KeepAlive,  Type::Command, Type::Group,
                           Type::Welcome,  Type::Video,      Type::Rotation, Type::Delay,
                           Type::Result,   Type::Request,    Type::Stats,   Type::GroupEvent,
                           Type::Error};
static_assert(std::size(kTypes) == std::variant_size_v<Message>);

}  // namespace

Type typeOf(const Message& message) { return kTypes[message.index()]; }

std::string encode(const Message& message) {
  Writer w;
  // Holds the place of the length, which is known only after the fields are written.
  w.u32(0);
  w.u8(static_cast<std::uint8_t>(typeOf(message)));
  std::visit([&w](const auto& m) { write(w, m); }, message);
  std::string& out = w.out();
  // The length counts the type byte and the payload but not itself. A Rotation of 90 has two
  // payload bytes, so its length is 3 and the frame is 00 00 00 03, the type byte, 00 5A.
  std::uint32_t length = static_cast<std::uint32_t>(out.size() - 4);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((length >> (8 * (3 - i))) & 0xff);
  // out refers to a member of w, so without the move the whole frame would be copied.
  return std::move(out);
}

std::optional<Message> decode(std::uint8_t type, std::string_view payload) {
  switch (static_cast<Type>(type)) {
    case Type::Hello: return parse<Hello>(payload);
    case Type::Touch: return parse<Touch>(payload);
    case Type::Key: return parse<Key>(payload);
    case Type::Text: return parse<Text>(payload);
    case Type::Clipboard: return parse<Clipboard>(payload);
    case Type::Audio: return parse<Audio>(payload);
    case Type::Camera: return parse<Camera>(payload);
    case Type::Level: return parse<Level>(payload);
    case Type::Cast: return parse<Cast>(payload);
    case Type::KeepAlive: return parse<KeepAlive>(payload);
    case Type::Command: return parse<Command>(payload);
    case Type::Group: return parse<Group>(payload);
    case Type::Welcome: return parse<Welcome>(payload);
    case Type::Video: return parse<Video>(payload);
    case Type::Rotation: return parse<Rotation>(payload);
    case Type::Delay: return parse<Delay>(payload);
    case Type::Result: return parse<Result>(payload);
    case Type::Request: return parse<Request>(payload);
    case Type::Stats: return parse<Stats>(payload);
    case Type::GroupEvent: return parse<GroupEvent>(payload);
    case Type::Error: return parse<Error>(payload);
  }
  // Reached for a type byte that matches no case; the caller gets the same empty result as for a
  // malformed payload.
  return std::nullopt;
}

// Lets a video payload be copied into the storage of an earlier one, saving an allocation per
// picture. payload must not point into reuse, which is moved from first. When parsing fails the
// storage is gone with the message; for other types reuse is left untouched.
std::optional<Message> decode(std::uint8_t type, std::string_view payload, std::string&& reuse) {
  if (static_cast<Type>(type) != Type::Video) return decode(type, payload);
  Video video;
  video.data = std::move(reuse);
  return parse<Video>(payload, std::move(video));
}

void FrameReader::feed(const char* bytes, std::size_t size) {
  // Keep the buffer from growing without bound on a long stream; views handed out before this
  // call end here.
  if (offset_ == buffer_.size()) {
    buffer_.clear();
    offset_ = 0;
  } else if (offset_ > 65536 && offset_ * 2 > buffer_.size()) {
    // Done only when more than half the buffer has been handed out, so fewer bytes are moved than
    // dropped. With offset_ at 70000, a buffer of 100000 is cut and 30000 bytes move, while one of
    // 200000 waits.
    buffer_.erase(0, offset_);
    offset_ = 0;
  }
  buffer_.append(bytes, size);
}

// Copies the payload, so it outlives the next feed; unless the status is Frame, payload keeps its
// old content.
FrameReader::Status FrameReader::next(std::uint8_t& type, std::string& payload) {
  std::string_view view;
  Status status = next(type, view);
  if (status == Status::Frame) payload.assign(view);
  return status;
}

// The payload is a view into the buffer and holds only until the next feed. After NeedMore or Bad
// nothing has been consumed: more bytes can complete the first, but a Bad length stays in front
// and is reported again on each call, so the stream cannot go on.
FrameReader::Status FrameReader::next(std::uint8_t& type, std::string_view& payload) {
  std::size_t available = buffer_.size() - offset_;
  if (available < 4) return Status::NeedMore;
  std::uint32_t length = 0;
  for (int i = 0; i < 4; ++i) length = (length << 8) | static_cast<std::uint8_t>(buffer_[offset_ + i]);
  // A length of 0 has no room for the type byte. The upper limit keeps a wrong length from making
  // the reader gather bytes for a huge frame.
  if (length == 0 || length > kMaxFrameLength) return Status::Bad;
  if (available - 4 < length) return Status::NeedMore;
  type = static_cast<std::uint8_t>(buffer_[offset_ + 4]);
  // The payload starts after the four length bytes and the type byte. With a length of 3 it has
  // two bytes, and offset_ moves on by 7 to the next frame.
  payload = std::string_view(buffer_).substr(offset_ + 5, length - 1);
  offset_ += 4 + length;
  return Status::Frame;
}

}  // namespace phonelink
