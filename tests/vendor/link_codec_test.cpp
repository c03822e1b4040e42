// The link's frames byte for byte, and what a receiver refuses.
#include <gtest/gtest.h>

#include <string>

#include "platform/vendor/link/codec.h"

namespace phonelink {
namespace {

// Pins the link's wire format by comparing encoded messages with fixed hex, so a layout change
// fails here even if encode and decode still agree with each other. One table drives the round
// trip; the later tests hand payloads straight to decode, bare length prefixes to a FrameReader,
// and a long stream to it in pieces. Reading follows one order: feed bytes, call next until it
// stops returning Frame, and pass the type and payload it filled in to decode.
std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // Read as unsigned, since a negative char would index before the digits. Byte 0xe4 gives 14 and
  // 4, hence "e4".
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// Takes its own copy so that the spaces, which only group fields for the eye, can be erased before
// pairing digits. Empty text gives empty bytes.
std::string unhex(std::string text) {
  std::erase(text, ' ');
  std::string out;
  // Adding to i instead of subtracting from the size avoids unsigned wrap-around on empty text; an
  // odd last digit is dropped.
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
  }
  return out;
}

struct Case {
  const char* name;
  Message message;
  // The length counts the type byte and the payload but not its own four bytes: the key frame has
  // 1 + 1 + 1 + 4 = 7.
  const char* bytes;  // length, type, payload
};

// Integers are big-endian, so 720 is 02d0 and a touch coordinate of -1 is ffffffff. Names and
// texts carry a four-byte length, while audio, camera, video and result data have none and run to
// the frame's end. Data holding zero bytes is built with an explicit size, because a plain literal
// would stop at the first zero.
const Case kCases[] = {
    {"hello",
     Hello{1, Vendor::Qiracore, Role::Control, "P1", "tk", "c", 720, 1280, 20, 2000, 300},
     "00000023 01 0001 01 01 00000002 5031 00000002 746b 00000001 63 02d0 0500 14 000007d0 "
     "0000012c"},
    {"touch",
     Touch{TouchAction::Move, 720, 1280, {{0, 100, 200}, {1, -1, 5}}},
     "00000023 02 02 000002d0 00000500 02 00000000 00000064 000000c8 00000001 ffffffff 00000005"},
    {"key", Key{KeyAction::Press, KeyTable::Android, 4}, "00000007 03 03 00 00000004"},
    {"text", Text{"\xe4\xb8\xad"}, "00000008 04 00000003 e4b8ad"},
    {"clipboard", Clipboard{"ab"}, "00000007 05 00000002 6162"},
    {"audio", Audio{"\xff\xf1"}, "00000003 06 fff1"},
    {"camera", Camera{1, std::string("\0\0\0\1\x65", 5)},
     "0000000e 07 0000000000000001 0000000165"},
    {"level", Level{288, 512, 10, 512}, "0000000a 08 0120 0200 0a 00000200"},
    {"cast", Cast{0, 1}, "00000003 09 00 01"},
    {"keep-alive", KeepAlive{0x0102030405060708ULL, 1}, "0000000a 0a 0102030405060708 01"},
    {"command", Command{CommandOp::Screenshot, 0, "x"}, "0000000c 0b 0004 00000000 00000001 78"},
    {"group", Group{GroupOp::Master, {"A", "BC"}},
     "0000000f 0c 02 0002 00000001 41 00000002 4243"},
    {"welcome", Welcome{ErrorKind::None, 720, 1280, 0}, "00000008 81 00 02d0 0500 0000"},
    {"video", Video{2, 1, std::string("\0\0\1\x67", 4)}, "0000000e 82 0000000000000002 01 00000167"},
    {"rotation", Rotation{270}, "00000003 83 010e"},
    {"delay", Delay{45}, "00000005 84 0000002d"},
    {"result", Result{CommandOp::Screenshot, 0, "ok", "\x89PNG"},
     "00000011 85 0004 00000000 00000002 6f6b 89504e47"},
    {"request", Request{RequestKind::Camera, 3, ""}, "0000000a 86 01 00000003 00000000"},
    {"stats", Stats{2000, 20, 30, 5, 1}, "00000011 87 000007d0 0014 0000001e 0005 00000001"},
    {"group event", GroupEvent{GroupEventKind::MasterJoined, 0, "P"},
     "0000000b 88 03 00000000 00000001 50"},
    {"error", Error{ErrorKind::TokenExpired, 0, "x"}, "0000000b 89 01 00000000 00000001 78"},
};

TEST(PhoneLinkCodec, EveryMessageTypeToBytesAndBack) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string expected = unhex(c.bytes);
    std::string frame = encode(c.message);
    EXPECT_EQ(hex(frame), hex(expected));

    FrameReader reader;
    reader.feed(frame.data(), frame.size());
    std::uint8_t type = 0;
    std::string payload;
    // Fatal on failure, because type and payload mean nothing without a frame.
    ASSERT_EQ(reader.next(type, payload), FrameReader::Status::Frame);
    EXPECT_EQ(type, static_cast<std::uint8_t>(typeOf(c.message)));
    auto back = decode(type, payload);
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(*back == c.message);
    // The length must cover the frame exactly; a leftover byte would be taken as the start of the
    // next one.
    EXPECT_TRUE(reader.empty());
  }
}

TEST(PhoneLinkCodec, RefusesPayloadsThatDoNotParse) {
  struct Bad {
    const char* name;
    std::uint8_t type;
    const char* payload;
  };
  // Payloads come without length and type, as decode gets them. Counts and lengths must match what
  // follows: the text claims 9 bytes and has 2, and the delay has one too many. Types 0x0d and
  // 0x8a lie just past the highest of each range in kCases, 0x0c and 0x89.
  const Bad cases[] = {
      {"hello of version 2", 0x01,
       "0002 01 01 00000000 00000000 00000000 02d0 0500 14 000007d0 0000012c"},
      {"hello of vendor 4", 0x01,
       "0001 04 01 00000000 00000000 00000000 02d0 0500 14 000007d0 0000012c"},
      {"hello cut short", 0x01, "0001 01 01 00000005 5031"},
      {"touch action 3", 0x02, "03 000002d0 00000500 00"},
      {"touch with fewer points than its count", 0x02,
       "00 000002d0 00000500 02 00000000 00000064 000000c8"},
      {"key action 2", 0x03, "02 00 00000004"},
      {"key table 2", 0x03, "03 02 00000004"},
      {"text longer than the frame", 0x04, "00000009 6162"},
      {"cast flag 2", 0x09, "02 00"},
      {"keep-alive echo 2", 0x0a, "0102030405060708 02"},
      {"command op 0", 0x0b, "0000 00000000 00000000"},
      {"command op 99", 0x0b, "0063 00000000 00000000"},
      {"group op 5", 0x0c, "05 0000"},
      {"welcome result 7", 0x81, "07 02d0 0500 0000"},
      {"delay with a trailing byte", 0x84, "0000002d 00"},
      {"rotation cut short", 0x83, "01"},
      {"error kind 8", 0x89, "08 00000000 00000000"},
      {"unknown type 0x00", 0x00, "00"},
      {"unknown type 0x0d", 0x0d, ""},
      {"unknown type 0x8a", 0x8a, ""},
      {"unknown type 0xff", 0xff, "01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(decode(c.type, unhex(c.payload)).has_value());
  }
}

TEST(PhoneLinkCodec, FrameLengthsOutsideTheLimitStopTheReader) {
  struct LengthCase {
    const char* name;
    const char* prefix;
    FrameReader::Status status;
  };
  // A length of 0 leaves no room for the type byte. The limit itself, 0x00400000, is allowed, and
  // one more is refused from the prefix alone, before the body arrives.
  const LengthCase cases[] = {
      {"length 0", "00000000", FrameReader::Status::Bad},
      {"4 MiB and one", "00400001 0b", FrameReader::Status::Bad},
      {"4 MiB exactly, not all there yet", "00400000 06", FrameReader::Status::NeedMore},
      {"three bytes of a length", "000000", FrameReader::Status::NeedMore},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FrameReader reader;
    std::string bytes = unhex(c.prefix);
    reader.feed(bytes.data(), bytes.size());
    std::uint8_t type;
    std::string payload;
    EXPECT_EQ(reader.next(type, payload), c.status);
  }
}

TEST(PhoneLinkCodec, FramesSplitAnywhereComeOutWhole) {
  // With its type byte the audio frame is exactly 4 MiB long, the largest the reader accepts.
  std::string stream = encode(Text{"hello"}) + encode(Audio{std::string(4 * 1024 * 1024 - 1, 'a')}) +
                       encode(Delay{7});
  FrameReader reader;
  std::vector<Message> out;
  for (std::size_t at = 0; at < stream.size(); at += 1000) {
    reader.feed(stream.data() + at, std::min<std::size_t>(1000, stream.size() - at));
    std::uint8_t type;
    std::string payload;
    // One piece can complete several frames: the last 331 bytes hold the end of the audio and the
    // whole delay frame.
    while (reader.next(type, payload) == FrameReader::Status::Frame) {
      auto m = decode(type, payload);
      ASSERT_TRUE(m.has_value());
      out.push_back(*m);
    }
  }
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(std::get<Text>(out[0]).text, "hello");
  EXPECT_EQ(std::get<Audio>(out[1]).data.size(), 4u * 1024 * 1024 - 1);
  EXPECT_EQ(std::get<Delay>(out[2]).ms, 7u);
}

// A stream's video frames land in the buffer of an earlier frame: no allocation per frame.
TEST(PhoneLinkCodec, VideoFramesReuseTheBufferHandedBack) {
  FrameReader reader;
  std::string buffer;
  for (int i = 0; i < 3; ++i) {
    // Sizes shrink from 1000 to 998, so the storage of the first picture is large enough for the
    // later ones.
    const Video sent{static_cast<std::uint64_t>(i), 1, std::string(1000 - i, static_cast<char>('a' + i))};
    const std::string bytes = encode(sent);
    reader.feed(bytes.data(), bytes.size());
    std::uint8_t type;
    std::string_view payload;
    ASSERT_EQ(reader.next(type, payload), FrameReader::Status::Frame);
    // Address and capacity are noted before the move, which leaves the buffer's state unspecified.
    const char* storage = buffer.data();
    const bool roomy = buffer.capacity() >= sent.data.size();
    auto m = decode(type, payload, std::move(buffer));
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(std::get<Video>(*m), sent);
    // Equal contents would not reveal a fresh allocation; the same address does. The first round
    // skips this when the empty buffer's capacity is below 1000.
    if (roomy) EXPECT_EQ(std::get<Video>(*m).data.data(), storage) << i;
    // Handing the storage back after the checks is what lets the next round reuse it.
    buffer = std::move(std::get<Video>(*m).data);
  }
  // Other types ignore the buffer.
  const std::string text = encode(Text{"plain"});
  reader.feed(text.data(), text.size());
  std::uint8_t type;
  std::string_view payload;
  ASSERT_EQ(reader.next(type, payload), FrameReader::Status::Frame);
  // The buffer still holds the last picture's 998 bytes, none of which may show up in the text.
  EXPECT_EQ(decode(type, payload, std::move(buffer)), Message(Text{"plain"}));
}

}  // namespace
}  // namespace phonelink
