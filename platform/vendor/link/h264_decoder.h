#pragma once
// H.264 access units to B,G,R,A pictures (libavcodec, libyuv). A picture stays in the decoder's
// own YUV planes (DecodedPicture) until someone reads its pixels, so that frames a consumer drops
// cost no conversion, and the one conversion is made at the size the consumer shows.
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace phonelink {

struct Picture {
  int width = 0;
  int height = 0;
  int stride = 0;  // bytes per row: width * 4
  std::vector<std::uint8_t> bgra;  // top row first
};

// One decoded picture as the decoder gave it; its buffers are shared with the decoder's pool
// and stay valid while the picture holds them.
class DecodedPicture {
 public:
  DecodedPicture();
  ~DecodedPicture();
  DecodedPicture(const DecodedPicture&) = delete;
  DecodedPicture& operator=(const DecodedPicture&) = delete;

  bool empty() const;
  int width() const;
  int height() const;
  // Where a plane's rows start (0: luma), null when there is none; the decoder's pool reuses
  // these buffers once no picture holds them.
  const std::uint8_t* plane(int index) const;
  int stride(int index) const;  // bytes from one row of the plane to the next
  // Holds the same picture as other (none when other is empty).
  void refFrom(const DecodedPicture& other);
  void reset();

 private:
  friend class H264Decoder;
  friend class BgraConverter;
  struct Frame;
  std::unique_ptr<Frame> frame_;
};

// Turns decoded pictures into B,G,R,A in one pass from their YUV planes, at any size; keeps its
// scratch planes between calls. One thread at a time.
class BgraConverter {
 public:
  BgraConverter();
  ~BgraConverter();
  BgraConverter(const BgraConverter&) = delete;
  BgraConverter& operator=(const BgraConverter&) = delete;

  // Rows of width * 4 bytes at dst (room for height rows plus 256 bytes: libswscale's vector
  // paths write a block past the end of the last row), top row first or bottom row first.
  bool convert(const DecodedPicture& picture, std::uint8_t* dst, int width, int height, bool bottomUp);
  // Into out at the given size, or the picture's own when width and height are 0.
  bool convert(const DecodedPicture& picture, Picture& out, int width = 0, int height = 0);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// How many pictures all converters of the process have turned into B,G,R,A so far.
std::uint64_t bgraConversions();

// Whether an Annex B access unit depends on nothing before it: an SPS and a PPS, then an IDR
// picture. Any decoder can decode such a unit, whatever stream it served.
bool selfContained(std::string_view unit);

// Reuses its packet buffer and the decoder's picture pool from unit to unit, and gives the
// decoder the parameter sets the stream repeats only when they change.
class H264Decoder {
 public:
  H264Decoder();
  ~H264Decoder();
  H264Decoder(const H264Decoder&) = delete;
  H264Decoder& operator=(const H264Decoder&) = delete;

  // Decodes one access unit; true when a picture came out. It is converted to the given size
  // when width and height are above 0, else kept at the stream's size.
  bool decode(std::string_view unit, Picture& out, int width = 0, int height = 0);
  // The same, leaving the picture unconverted. keyFrame: the link marked the unit as one a
  // stream can start at.
  bool decode(std::string_view unit, DecodedPicture& out, bool keyFrame = false);
  // Decodes a self-contained unit of any stream as a new decoder would: nothing of the units
  // decoded before shows in its picture, or stands in for a part of it that is damaged (such a
  // picture does not come out). The parameter sets stay with the decoder, so a unit that repeats
  // the newest ones costs no parsing. False for a unit that is not self-contained.
  bool decodeAlone(std::string_view unit, DecodedPicture& out);
  // Readies the decoder for another stream: it lets go of the pictures it holds and gives out
  // none before the new stream's first key frame (an IDR, a recovery point or a unit the link
  // marks as key), so nothing of the stream before can show.
  // Its context stays, and its tables and pictures are made again from memory it used before:
  // that is what makes reuse cheap.
  void reset();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Decoders of the process, shared by its streams. A new libavcodec H.264 decoder zeroes a
// context of about 750 KB and, at its first key frame, a packet buffer, parameter-set tables and
// pictures, together well over a megabyte of fresh memory: far more than decoding a picture costs.
// A decoder of a stream that ended has all of that already, and a self-contained unit needs no
// decoder of its own at all: a few hundred previews of such units starting together take the
// few decoders their threads use at once. Any thread.
class DecoderPool {
 public:
  static DecoderPool& shared();
  // A decoder of its own for a stream that starts: an idle one, reset, else a new one.
  std::unique_ptr<H264Decoder> take();
  // Keeps the decoder of a stream that ended, reset, for the next take; freed when enough are
  // idle.
  void give(std::unique_ptr<H264Decoder> decoder);
  // Decodes a self-contained unit (decodeAlone) on an idle decoder, lent for the call; the
  // picture keeps its buffers after the decoder went back.
  bool decodeAlone(std::string_view unit, DecodedPicture& out);
  std::size_t idle();

  // Idle decoders kept at most: about 1.2 MB each at the preview level.
  static constexpr std::size_t kIdleLimit = 32;

 private:
  DecoderPool();
  std::unique_ptr<H264Decoder> idleOrNew();
  void keep(std::unique_ptr<H264Decoder> decoder);

  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace phonelink
