#pragma once
// Turns link messages into frames and back.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/vendor/link/messages.h"

namespace phonelink {

// The whole frame: length, type and payload.
std::string encode(const Message& message);

// The message of one frame's type byte and payload; nothing when the type is unknown or the
// payload does not parse exactly (short, trailing bytes, a value outside its table).
std::optional<Message> decode(std::uint8_t type, std::string_view payload);
// The same, with a video frame's bytes written into `reuse`, a buffer of an earlier frame of the
// stream, so that a stream does not allocate per frame.
std::optional<Message> decode(std::uint8_t type, std::string_view payload, std::string&& reuse);

// Cuts a byte stream into frames.
class FrameReader {
 public:
  enum class Status { NeedMore, Frame, Bad };

  void feed(const char* bytes, std::size_t size);
  // Frame: type and payload hold the next frame. Bad: a length of 0 or above the limit; the
  // stream cannot be read further.
  Status next(std::uint8_t& type, std::string& payload);
  // The same without a copy: payload stays valid until the next feed().
  Status next(std::uint8_t& type, std::string_view& payload);
  bool empty() const { return buffer_.size() == offset_; }

 private:
  std::string buffer_;
  std::size_t offset_ = 0;
};

}  // namespace phonelink
