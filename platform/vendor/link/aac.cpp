/*
 * Encodes 16-bit PCM into AAC LC frames with ADTS headers, and decodes such frames to measure how
 * loud they are. Both directions reach libavcodec through a function table that is null when the
 * libraries cannot be opened. A null codec pointer in the State is the one sign of a failed setup:
 * encode then adds nothing and decode returns false. Samples short of a whole frame wait in the
 * encoder for the next call.
 */
#include "platform/vendor/link/aac.h"

#include "platform/media/libav_library.h"

#include <algorithm>
#include <cmath>

namespace phonelink {
namespace {

// The position in the table is the sampling frequency index that ADTS carries, so the order
// matters: 48000 gives 3. A rate not listed gives 4, the index of 44100.
int sampleRateIndex(int rate) {
  static const int rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                              22050, 16000, 12000, 11025, 8000,  7350};
  for (int i = 0; i < 13; ++i) {
    if (rates[i] == rate) return i;
  }
  return 4;
}

// The frame length counts the header too and is spread over 13 bits: two in byte 3, eight in byte
// 4, three in byte 5. With rate index 4, one channel and 200 raw bytes it is 207, which makes
// bytes 2 to 6 hex 50 40 19 FF FC.
std::string adtsHeader(int rateIndex, int channels, std::size_t rawSize) {
  std::size_t length = rawSize + kAdtsHeaderSize;
  std::string h(kAdtsHeaderSize, '\0');
  h[0] = static_cast<char>(0xFF);
  h[1] = static_cast<char>(0xF1);  // MPEG-4, no CRC
  h[2] = static_cast<char>((1 << 6) | (rateIndex << 2) | ((channels >> 2) & 1));  // AAC LC
  h[3] = static_cast<char>(((channels & 3) << 6) | ((length >> 11) & 3));
  h[4] = static_cast<char>((length >> 3) & 0xFF);
  h[5] = static_cast<char>(((length & 7) << 5) | 0x1F);
  h[6] = static_cast<char>(0xFC);
  return h;
}

}  // namespace

std::string adtsHeaderFor(std::string_view first, std::size_t rawSize) {
  if (first.size() < kAdtsHeaderSize || static_cast<std::uint8_t>(first[0]) != 0xFF ||
      (static_cast<std::uint8_t>(first[1]) & 0xF0) != 0xF0) {
    return {};
  }
  std::string h(first.substr(0, kAdtsHeaderSize));
  std::size_t length = rawSize + kAdtsHeaderSize;
  // Only the 13 length bits change. The masks keep the channel bits and flags of byte 3 and the
  // low five bits of byte 5, so rate, channels and profile stay those of first.
  h[3] = static_cast<char>((static_cast<std::uint8_t>(h[3]) & 0xFC) | ((length >> 11) & 3));
  h[4] = static_cast<char>((length >> 3) & 0xFF);
  h[5] = static_cast<char>(((length & 7) << 5) | (static_cast<std::uint8_t>(h[5]) & 0x1F));
  return h;
}

struct AacEncoder::State {
  const media::LibAvFunctions* av = media::LibAv();  // null when the libraries cannot be opened
  AVCodecContext* codec = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  std::vector<float> pending;  // interleaved samples waiting for a whole frame
  int channels = 1;
  int rateIndex = 4;
  ~State() {
    // Without the table nothing was allocated; with it, the free calls accept pointers that are
    // still null.
    if (!av) return;
    av->avcodec_free_context(&codec);
    av->av_frame_free(&frame);
    av->av_packet_free(&packet);
  }
};

AacEncoder::AacEncoder(int sampleRate, int channels) : state_(std::make_unique<State>()) {
  const media::LibAvFunctions* av = state_->av;
  const AVCodec* aac = av ? av->avcodec_find_encoder(AV_CODEC_ID_AAC) : nullptr;
  if (!aac) return;
  AVCodecContext* c = av->avcodec_alloc_context3(aac);
  if (!c) return;
  c->sample_rate = sampleRate;
  c->sample_fmt = AV_SAMPLE_FMT_FLTP;
  c->bit_rate = 64000;
  c->profile = FF_PROFILE_AAC_LOW;
  av->av_channel_layout_default(&c->ch_layout, channels);
  // c enters the state only after a successful open, so each return up to here leaves ok() false.
  if (av->avcodec_open2(c, aac, nullptr) < 0) {
    av->avcodec_free_context(&c);
    return;
  }
  state_->codec = c;
  state_->channels = channels;
  state_->rateIndex = sampleRateIndex(sampleRate);
  state_->frame = av->av_frame_alloc();
  state_->packet = av->av_packet_alloc();
  if (!state_->frame || !state_->packet) {
    av->avcodec_free_context(&state_->codec);
    return;
  }
  state_->frame->format = AV_SAMPLE_FMT_FLTP;
  // The encoder sets frame_size when it is opened, so the frame cannot be sized earlier.
  state_->frame->nb_samples = c->frame_size;
  av->av_channel_layout_copy(&state_->frame->ch_layout, &c->ch_layout);
  av->av_frame_get_buffer(state_->frame, 0);
}

AacEncoder::~AacEncoder() = default;

bool AacEncoder::ok() const { return state_->codec != nullptr; }

void AacEncoder::encode(const std::int16_t* samples, std::size_t count,
                        std::vector<std::string>& frames) {
  if (!ok()) return;
  for (std::size_t i = 0; i < count; ++i) state_->pending.push_back(samples[i] / 32768.0f);
  // Counted in floats over all channels: a frame_size of 1024 in stereo needs 2048 of them.
  const std::size_t perFrame = static_cast<std::size_t>(state_->codec->frame_size) * state_->channels;
  std::size_t used = 0;
  const media::LibAvFunctions& av = *state_->av;
  while (state_->pending.size() - used >= perFrame) {
    // The encoder may still refer to the buffers of the frame sent before; they must not be
    // overwritten under it.
    av.av_frame_make_writable(state_->frame);
    for (int ch = 0; ch < state_->channels; ++ch) {
      auto* plane = reinterpret_cast<float*>(state_->frame->data[ch]);
      for (int s = 0; s < state_->codec->frame_size; ++s) {
        // Interleaved to planar: in stereo, sample 3 of channel 1 is read from used + 7.
        plane[s] = state_->pending[used + static_cast<std::size_t>(s) * state_->channels + ch];
      }
    }
    // Advanced before the send, so the samples of a refused frame are dropped and not tried again.
    used += perFrame;
    if (av.avcodec_send_frame(state_->codec, state_->frame) < 0) break;
    while (av.avcodec_receive_packet(state_->codec, state_->packet) == 0) {
      std::string frame = adtsHeader(state_->rateIndex, state_->channels,
                                     static_cast<std::size_t>(state_->packet->size));
      frame.append(reinterpret_cast<const char*>(state_->packet->data),
                   static_cast<std::size_t>(state_->packet->size));
      frames.push_back(std::move(frame));
      av.av_packet_unref(state_->packet);
    }
  }
  // One erase after the loop moves the remainder once instead of once per frame.
  state_->pending.erase(state_->pending.begin(), state_->pending.begin() + static_cast<long>(used));
}

struct AacDecoder::State {
  const media::LibAvFunctions* av = media::LibAv();  // null when the libraries cannot be opened
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  ~State() {
    if (!av) return;
    av->avcodec_free_context(&codec);
    av->av_packet_free(&packet);
    av->av_frame_free(&frame);
  }
};

AacDecoder::AacDecoder() : state_(std::make_unique<State>()) {
  const media::LibAvFunctions* av = state_->av;
  const AVCodec* aac = av ? av->avcodec_find_decoder(AV_CODEC_ID_AAC) : nullptr;
  if (!aac) return;
  state_->codec = av->avcodec_alloc_context3(aac);
  if (!state_->codec) return;
  state_->packet = av->av_packet_alloc();
  state_->frame = av->av_frame_alloc();
  // Whichever step failed, freeing the codec is enough: decode tests that pointer alone, and the
  // State frees the rest.
  if (!state_->packet || !state_->frame || av->avcodec_open2(state_->codec, aac, nullptr) < 0) {
    av->avcodec_free_context(&state_->codec);
  }
}

AacDecoder::~AacDecoder() = default;

bool AacDecoder::decode(std::string_view frame, float& peak, int& samples) {
  peak = 0;
  samples = 0;
  if (!state_->codec || frame.empty()) return false;
  const media::LibAvFunctions& av = *state_->av;
  // The packet is allocated by the library because decoders need padding behind the data, which a
  // view of the caller's bytes does not promise.
  if (av.av_new_packet(state_->packet, static_cast<int>(frame.size())) < 0) return false;
  std::copy(frame.begin(), frame.end(), state_->packet->data);
  int sent = av.avcodec_send_packet(state_->codec, state_->packet);
  av.av_packet_unref(state_->packet);
  if (sent < 0) return false;
  while (av.avcodec_receive_frame(state_->codec, state_->frame) == 0) {
    AVFrame* f = state_->frame;
    samples += f->nb_samples;
    for (int ch = 0; ch < f->ch_layout.nb_channels; ++ch) {
      for (int s = 0; s < f->nb_samples; ++s) {
        float v = 0;
        if (f->format == AV_SAMPLE_FMT_FLTP) {
          v = reinterpret_cast<const float*>(f->data[ch])[s];
        } else if (f->format == AV_SAMPLE_FMT_S16P) {
          // Brings 16-bit output to the same scale as float. Another sample format leaves v at 0,
          // so its samples are counted but do not raise the peak.
          v = reinterpret_cast<const std::int16_t*>(f->data[ch])[s] / 32768.0f;
        }
        peak = std::max(peak, std::fabs(v));
      }
    }
    av.av_frame_unref(f);
  }
  return samples > 0;
}

}  // namespace phonelink
