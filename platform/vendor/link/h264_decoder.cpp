#include "platform/vendor/link/h264_decoder.h"

#include "platform/media/libav_library.h"
#include "platform/vendor/link/parameter_sets.h"

#include <libyuv/convert_argb.h>
#include <libyuv/scale.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

namespace phonelink {
namespace {

// swscale's vector paths write whole blocks of pixels, past the end of a row whose width is not
// a multiple of the block: the last row needs room behind it.
constexpr std::size_t kScalerSlack = 64 * 4;

std::atomic<std::uint64_t> gConversions{0};

// Whether an SEI unit's RBSP (from its first message on) holds a recovery point: messages are a
// type and a size, each written as bytes of 255 and a last byte below.
bool holdsRecoveryPoint(std::string_view nal) {
  std::string rbsp;
  rbsp.reserve(nal.size());
  int zeros = 0;
  for (char c : nal) {
    const auto b = static_cast<std::uint8_t>(c);
    if (zeros >= 2 && b == 3) {
      zeros = 0;
      continue;
    }
    zeros = b == 0 ? zeros + 1 : 0;
    rbsp.push_back(c);
  }
  constexpr int kRecoveryPoint = 6;
  std::size_t at = 1;  // past the NAL header
  auto number = [&](std::size_t& value) {
    value = 0;
    while (at < rbsp.size()) {
      const auto b = static_cast<std::uint8_t>(rbsp[at++]);
      value += b;
      if (b != 0xff) return true;
    }
    return false;
  };
  // The RBSP ends with its stop bit: a message starts only where more than that byte is left.
  while (at + 1 < rbsp.size()) {
    std::size_t type = 0, size = 0;
    if (!number(type) || !number(size)) return false;
    if (type == kRecoveryPoint) return true;
    at += size;
  }
  return false;
}

// Whether an Annex B access unit can start a stream: a slice of an IDR picture, or a recovery
// point after which the pictures come right (a stream that refreshes in stripes has no IDR).
bool startsStream(std::string_view unit) {
  constexpr int kIdr = 5, kSei = 6;
  for (std::size_t i = 0; i + 3 < unit.size(); ++i) {
    if (unit[i] != 0 || unit[i + 1] != 0 || unit[i + 2] != 1) continue;
    const int type = static_cast<std::uint8_t>(unit[i + 3]) & 0x1f;
    if (type == kIdr) return true;
    if (type == kSei) {
      std::size_t end = unit.find(std::string_view("\0\0\1", 3), i + 3);
      if (end == std::string_view::npos) end = unit.size();
      if (holdsRecoveryPoint(unit.substr(i + 3, end - (i + 3)))) return true;
    }
    i += 2;
  }
  return false;
}

}  // namespace

std::uint64_t bgraConversions() { return gConversions.load(); }

bool selfContained(std::string_view unit) {
  // The parameter sets come before the picture's slices, and the first slice tells the
  // picture's kind: the slice data behind it, most of the unit, is never read.
  constexpr int kSlice = 1, kIdr = 5, kSps = 7, kPps = 8;
  constexpr std::string_view kStartCode("\0\0\1", 3);
  bool sps = false, pps = false;
  for (std::size_t at = unit.find(kStartCode); at != std::string_view::npos && at + 3 < unit.size();
       at = unit.find(kStartCode, at + 3)) {
    switch (static_cast<std::uint8_t>(unit[at + 3]) & 0x1f) {
      case kSlice: return false;
      case kIdr: return sps && pps;
      case kSps: sps = true; break;
      case kPps: pps = true; break;
      default: break;
    }
  }
  return false;
}

// Made on the first picture, so that a display waiting for its stream opens no codec library.
struct DecodedPicture::Frame {
  AVFrame* frame = nullptr;  // only once the codec libraries opened
  AVFrame* made() {
    if (!frame) {
      if (const media::LibAvFunctions* av = media::LibAv()) frame = av->av_frame_alloc();
    }
    return frame;
  }
  ~Frame() {
    if (frame) media::LibAv()->av_frame_free(&frame);
  }
};

DecodedPicture::DecodedPicture() : frame_(std::make_unique<Frame>()) {}
DecodedPicture::~DecodedPicture() = default;

bool DecodedPicture::empty() const { return !frame_->frame || !frame_->frame->buf[0]; }
int DecodedPicture::width() const { return empty() ? 0 : frame_->frame->width; }
int DecodedPicture::height() const { return empty() ? 0 : frame_->frame->height; }
const std::uint8_t* DecodedPicture::plane(int index) const {
  return empty() || index < 0 || index >= AV_NUM_DATA_POINTERS ? nullptr : frame_->frame->data[index];
}
int DecodedPicture::stride(int index) const {
  return empty() || index < 0 || index >= AV_NUM_DATA_POINTERS ? 0 : frame_->frame->linesize[index];
}

void DecodedPicture::refFrom(const DecodedPicture& other) {
  reset();
  if (!other.empty() && frame_->made()) media::LibAv()->av_frame_ref(frame_->frame, other.frame_->frame);
}

void DecodedPicture::reset() {
  if (frame_->frame) media::LibAv()->av_frame_unref(frame_->frame);
}

struct BgraConverter::State {
  SwsContext* scale = nullptr;
  std::vector<std::uint8_t> scaled;  // the 4:2:0 planes at the destination size, reused
  std::array<int, 7> tables{};  // the sizes, format, matrix and range the scaler's tables were set for
  ~State() {
    if (scale) media::LibAv()->sws_freeContext(scale);
  }
};

BgraConverter::BgraConverter() : state_(std::make_unique<State>()) {}
BgraConverter::~BgraConverter() = default;

namespace {

bool fullRange(const AVFrame* f) { return f->format == AV_PIX_FMT_YUVJ420P || f->color_range == AVCOL_RANGE_JPEG; }

// libyuv's matrix for the stream's colour description, null where libyuv has none that keeps
// colours within a step or two. A stream that names no matrix was made as BT.601, as our own
// encoder's are. libyuv's limited-range BT.709 and BT.2020 clamp the blue factor and lose up to
// ten steps of blue: those go through libswscale.
const libyuv::YuvConstants* libyuvMatrix(const AVFrame* f) {
  const bool full = fullRange(f);
  switch (f->colorspace) {
    case AVCOL_SPC_BT709: return full ? &libyuv::kYuvF709Constants : nullptr;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return full ? &libyuv::kYuvV2020Constants : nullptr;
    default: return full ? &libyuv::kYuvJPEGConstants : &libyuv::kYuvI601Constants;
  }
}

// 4:2:0 planes straight to B,G,R,A (libyuv's ARGB is B,G,R,A in memory) at the destination
// size: scaled in YUV first when the size differs, so each pixel is turned to colour once and
// only the pixels that are shown are.
bool convertPlanar(const AVFrame* f, const libyuv::YuvConstants& matrix, std::vector<std::uint8_t>& scaled,
                   std::uint8_t* dst, int width, int height, bool bottomUp) {
  const std::uint8_t* y = f->data[0];
  const std::uint8_t* u = f->data[1];
  const std::uint8_t* v = f->data[2];
  int strideY = f->linesize[0], strideU = f->linesize[1], strideV = f->linesize[2];
  if (f->width != width || f->height != height) {
    const int chromaW = (width + 1) / 2, chromaH = (height + 1) / 2;
    const std::size_t lumaBytes = static_cast<std::size_t>(width) * height;
    const std::size_t chromaBytes = static_cast<std::size_t>(chromaW) * chromaH;
    scaled.resize(lumaBytes + 2 * chromaBytes);
    std::uint8_t* sy = scaled.data();
    std::uint8_t* su = sy + lumaBytes;
    std::uint8_t* sv = su + chromaBytes;
    if (libyuv::I420Scale(y, strideY, u, strideU, v, strideV, f->width, f->height, sy, width, su, chromaW, sv, chromaW,
                          width, height, libyuv::kFilterBilinear) != 0) {
      return false;
    }
    y = sy, u = su, v = sv;
    strideY = width, strideU = chromaW, strideV = chromaW;
  }
  // A negative height writes the rows bottom first.
  const int rows = bottomUp ? -height : height;
  return libyuv::I420ToARGBMatrix(y, strideY, u, strideU, v, strideV, dst, width * 4, &matrix, width, rows) == 0;
}

}  // namespace

bool BgraConverter::convert(const DecodedPicture& picture, std::uint8_t* dst, int width, int height, bool bottomUp) {
  if (picture.empty() || !dst || width <= 0 || height <= 0) return false;
  const AVFrame* f = picture.frame_->frame;
  ++gConversions;
  const libyuv::YuvConstants* matrix = libyuvMatrix(f);
  if (matrix && (f->format == AV_PIX_FMT_YUV420P || f->format == AV_PIX_FMT_YUVJ420P)) {
    return convertPlanar(f, *matrix, state_->scaled, dst, width, height, bottomUp);
  }
  // Any other layout or matrix: one libswscale pass from the decoder's planes. A picture comes
  // only from the codec libraries, which are open.
  const media::LibAvFunctions& av = *media::LibAv();
  state_->scale = av.sws_getCachedContext(state_->scale, f->width, f->height, static_cast<AVPixelFormat>(f->format),
                                          width, height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!state_->scale) return false;
  // The stream's matrix and range, set again only when the context may be another one or they
  // change: setting them rebuilds the scaler's tables. libswscale's coefficient table is indexed
  // by AVColorSpace.
  const std::array<int, 7> tables{f->width, f->height, f->format, width, height, f->colorspace, fullRange(f) ? 1 : 0};
  if (tables != state_->tables) {
    av.sws_setColorspaceDetails(state_->scale, av.sws_getCoefficients(f->colorspace), tables[6],
                                av.sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    state_->tables = tables;
  }
  const std::uint8_t* src[AV_NUM_DATA_POINTERS] = {};
  int srcStride[AV_NUM_DATA_POINTERS] = {};
  const AVPixFmtDescriptor* desc = av.av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
  for (int i = 0; i < AV_NUM_DATA_POINTERS && f->data[i]; ++i) {
    src[i] = f->data[i];
    srcStride[i] = f->linesize[i];
    if (bottomUp) {
      // Read from the last row up: the picture lands bottom row first without a second copy.
      const bool chroma = desc && (i == 1 || i == 2);
      const int rows = chroma ? AV_CEIL_RSHIFT(f->height, desc->log2_chroma_h) : f->height;
      src[i] = f->data[i] + static_cast<std::ptrdiff_t>(rows - 1) * f->linesize[i];
      srcStride[i] = -f->linesize[i];
    }
  }
  std::uint8_t* dstRows[1] = {dst};
  int dstStride[1] = {width * 4};
  return av.sws_scale(state_->scale, src, srcStride, 0, f->height, dstRows, dstStride) > 0;
}

bool BgraConverter::convert(const DecodedPicture& picture, Picture& out, int width, int height) {
  if (picture.empty()) return false;
  const int w = width > 0 ? width : picture.width();
  const int h = height > 0 ? height : picture.height();
  out.width = w;
  out.height = h;
  out.stride = w * 4;
  out.bgra.resize(static_cast<std::size_t>(out.stride) * h + kScalerSlack);
  return convert(picture, out.bgra.data(), w, h, false);
}

struct H264Decoder::State {
  const media::LibAvFunctions* av = nullptr;  // from the first unit; null when the libraries cannot be opened
  bool opened = false;  // whether the first unit has tried to make the codec
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVBufferRef* packetBuffer = nullptr;
  ParameterSetFilter parameterSets;
  AVFrame* received = nullptr;  // empty between calls
  DecodedPicture converting;  // decode() into a Picture
  BgraConverter converter;
  bool awaitingKey = false;  // reset for another stream, whose first key frame has not come
  ~State() {
    if (!av) return;
    av->avcodec_free_context(&codec);
    av->av_packet_free(&packet);
    av->av_buffer_unref(&packetBuffer);
    av->av_frame_free(&received);
  }
  // Whether the codec is there, made with the first unit: the libraries open on the stream's
  // thread, not on the one that made the decoder.
  bool open();
  // Drops what the codec holds of the units before, as a flush does, and two marks a stream
  // leaves that a flush keeps. Colours a stream named would be taken for those of the next,
  // which names none. A stream that reordered its pictures (B-frames) leaves the codec holding
  // that many back: the next stream's pictures would come out late and its last ones not at all,
  // and a unit decoded alone would give none; such a codec goes, with the parameter sets it had,
  // and the next unit makes a new one.
  void forgetUnits();
};

bool H264Decoder::State::open() {
  if (opened) return codec != nullptr;
  opened = true;
  if (!av) av = media::LibAv();
  if (!av) return false;
  if (!received) received = av->av_frame_alloc();
  if (!packet) packet = av->av_packet_alloc();
  const AVCodec* h264 = av->avcodec_find_decoder(AV_CODEC_ID_H264);
  if (!received || !packet || !h264) return false;
  codec = av->avcodec_alloc_context3(h264);
  if (!codec) return false;
  // One thread and no frame reordering: a picture comes out for the unit that carries it.
  codec->thread_count = 1;
  codec->flags |= AV_CODEC_FLAG_LOW_DELAY;
  if (av->avcodec_open2(codec, h264, nullptr) < 0) av->avcodec_free_context(&codec);
  return codec != nullptr;
}

void H264Decoder::State::forgetUnits() {
  if (!codec) return;
  codec->color_range = AVCOL_RANGE_UNSPECIFIED;
  codec->colorspace = AVCOL_SPC_UNSPECIFIED;
  codec->color_primaries = AVCOL_PRI_UNSPECIFIED;
  codec->color_trc = AVCOL_TRC_UNSPECIFIED;
  if (codec->has_b_frames == 0) return av->avcodec_flush_buffers(codec);
  av->avcodec_free_context(&codec);
  opened = false;
  parameterSets = ParameterSetFilter{};
}

H264Decoder::H264Decoder() : state_(std::make_unique<State>()) {}

H264Decoder::~H264Decoder() = default;

bool H264Decoder::decode(std::string_view unit, DecodedPicture& out, bool keyFrame) {
  if (unit.empty() || !state_->open() || !out.frame_->made()) return false;
  const media::LibAvFunctions& av = *state_->av;
  // Units before the key frame refer to pictures this decoder never had.
  if (state_->awaitingKey && !keyFrame && !startsStream(unit)) return false;
  state_->awaitingKey = false;
  AVPacket* packet = state_->packet;
  // The stream's packet buffer is reused once the decoder has let go of it; it grows to the
  // largest unit seen (with the zeroed padding libavcodec reads past the end).
  const std::size_t need = unit.size() + AV_INPUT_BUFFER_PADDING_SIZE;
  AVBufferRef*& buffer = state_->packetBuffer;
  if (!buffer || !av.av_buffer_is_writable(buffer) || buffer->size < need) {
    av.av_buffer_unref(&buffer);
    buffer = av.av_buffer_alloc(std::max(need, std::size_t{4096}));
    if (!buffer) return false;
  }
  const std::size_t size = state_->parameterSets.copy(unit, buffer->data);
  if (size == 0) return false;
  std::memset(buffer->data + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
  packet->buf = av.av_buffer_ref(buffer);
  if (!packet->buf) return false;
  packet->data = buffer->data;
  packet->size = static_cast<int>(size);
  int sent = av.avcodec_send_packet(state_->codec, packet);
  av.av_packet_unref(packet);
  if (sent < 0) return false;
  // With low delay one picture comes out per unit; should more, the last one counts. The
  // picture moves into out without another reference.
  out.reset();
  bool got = false;
  while (av.avcodec_receive_frame(state_->codec, state_->received) == 0) {
    got = true;
    av.av_frame_unref(out.frame_->frame);
    av.av_frame_move_ref(out.frame_->frame, state_->received);
  }
  return got;
}

bool H264Decoder::decodeAlone(std::string_view unit, DecodedPicture& out) {
  if (!selfContained(unit)) return false;
  // The flush drops the pictures of the units before, and with them all that error concealment
  // could copy into a damaged part; the parameter sets stay, as the filter takes them to.
  state_->forgetUnits();
  if (!state_->open()) return false;
  state_->awaitingKey = false;
  if (!decode(unit, out, true)) return false;
  const AVFrame* f = out.frame_->frame;
  if (f->decode_error_flags == 0 && !(f->flags & AV_FRAME_FLAG_CORRUPT)) return true;
  out.reset();
  return false;
}

bool H264Decoder::decode(std::string_view unit, Picture& out, int width, int height) {
  DecodedPicture& picture = state_->converting;
  const bool done = decode(unit, picture) && state_->converter.convert(picture, out, width, height);
  picture.reset();
  return done;
}

void H264Decoder::reset() {
  state_->forgetUnits();
  // The new stream's sets reach the decoder whatever the stream before sent.
  state_->parameterSets = ParameterSetFilter{};
  state_->awaitingKey = true;
}

struct DecoderPool::State {
  std::mutex lock;  // guards idle
  std::vector<std::unique_ptr<H264Decoder>> idle;
};

DecoderPool& DecoderPool::shared() {
  // Never destroyed: streams may give their decoders back while the process ends.
  static DecoderPool* pool = new DecoderPool();
  return *pool;
}

DecoderPool::DecoderPool() : state_(std::make_unique<State>()) {}

std::unique_ptr<H264Decoder> DecoderPool::idleOrNew() {
  {
    std::lock_guard<std::mutex> hold(state_->lock);
    if (!state_->idle.empty()) {
      std::unique_ptr<H264Decoder> decoder = std::move(state_->idle.back());
      state_->idle.pop_back();
      return decoder;
    }
  }
  return std::make_unique<H264Decoder>();
}

void DecoderPool::keep(std::unique_ptr<H264Decoder> decoder) {
  {
    std::lock_guard<std::mutex> hold(state_->lock);
    if (state_->idle.size() < kIdleLimit) {
      state_->idle.push_back(std::move(decoder));
      return;
    }
  }
  // Freed outside the lock: the pool's users do not wait for libavcodec's teardown.
  decoder.reset();
}

std::unique_ptr<H264Decoder> DecoderPool::take() {
  std::unique_ptr<H264Decoder> decoder = idleOrNew();
  // One lent for self-contained units still holds the last of them.
  decoder->reset();
  return decoder;
}

void DecoderPool::give(std::unique_ptr<H264Decoder> decoder) {
  if (!decoder) return;
  // Flushed now: the pictures of a stream that ended are not kept.
  decoder->reset();
  keep(std::move(decoder));
}

bool DecoderPool::decodeAlone(std::string_view unit, DecodedPicture& out) {
  std::unique_ptr<H264Decoder> decoder = idleOrNew();
  const bool got = decoder->decodeAlone(unit, out);
  keep(std::move(decoder));
  return got;
}

std::size_t DecoderPool::idle() {
  std::lock_guard<std::mutex> hold(state_->lock);
  return state_->idle.size();
}

}  // namespace phonelink
