/*
 * Encodes interleaved 16-bit samples to raw AAC LC frames with the libav functions that
 * media::LibAv gives. open only checks the request and records the stream's shape;
 * setConfiguration creates the codec context, frame and packet, and encode returns -1 until that
 * has been done. Each encode call converts one buffer to float planes, sends it, and hands back at
 * most one packet, with any surplus queued in the state.
 */
#include "video/aac_frame_encoder.h"

#include "platform/media/libav_library.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>

namespace {
// encode fills planes of exactly this length, so setConfiguration refuses a codec whose frame size
// differs.
constexpr unsigned kSamplesPerChannel = 1024;
constexpr unsigned kMaxBytesPerChannel = 768;  // 6144 bits, AAC's limit for one channel's frame
constexpr int kMaxChannels = 8;
}  // namespace

struct AacFrameEncoder::State {
  const media::LibAvFunctions* av = nullptr;  // set by open, which fails without it
  int sampleRate = 0;
  int channels = 0;
  Configuration configuration;
  AVCodecContext* codec = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  // Packets the encoder gave beyond one per call, handed out by the next calls in order.
  std::deque<std::string> pending;
  ~State() {
    // Without the function table nothing can have been allocated. The free functions accept null
    // pointers, so a state that was never configured is released the same way.
    if (!av) return;
    av->avcodec_free_context(&codec);
    av->av_frame_free(&frame);
    av->av_packet_free(&packet);
  }
};

AacFrameEncoder::AacFrameEncoder() : state_(std::make_unique<State>()) {}

AacFrameEncoder::~AacFrameEncoder() = default;

std::unique_ptr<AacFrameEncoder> AacFrameEncoder::open(int sampleRate, int channels, unsigned* inputSamples,
                                                       unsigned* maxOutputBytes) {
  const media::LibAvFunctions* av = media::LibAv();
  if (sampleRate <= 0 || channels <= 0 || channels > kMaxChannels || !av || !av->avcodec_find_encoder_by_name("aac")) {
    return nullptr;
  }
  std::unique_ptr<AacFrameEncoder> encoder(new AacFrameEncoder());
  encoder->state_->av = av;
  encoder->state_->sampleRate = sampleRate;
  encoder->state_->channels = channels;
  // For two channels this reports 2048 samples and, below, 1536 bytes.
  if (inputSamples) *inputSamples = kSamplesPerChannel * static_cast<unsigned>(channels);
  if (maxOutputBytes) *maxOutputBytes = kMaxBytesPerChannel * static_cast<unsigned>(channels);
  return encoder;
}

// Points into the state itself: edits show there at once but reach the codec only through
// setConfiguration.
AacFrameEncoder::Configuration* AacFrameEncoder::currentConfiguration() { return &state_->configuration; }

bool AacFrameEncoder::setConfiguration(const Configuration& configuration) {
  if (!configuration.inputFormat16Bit || configuration.outputFormat != 0 || !configuration.mpegVersion4 ||
      !configuration.objectTypeLow || configuration.bitRate <= 0) {
    return false;
  }
  const media::LibAvFunctions& av = *state_->av;
  const AVCodec* aac = av.avcodec_find_encoder_by_name("aac");
  if (!aac) return false;
  // The new context stays in a local until it has opened with the right frame size, so a
  // configuration refused up to that point leaves the previous encoder in use.
  AVCodecContext* c = av.avcodec_alloc_context3(aac);
  if (!c) return false;
  c->sample_rate = state_->sampleRate;
  c->sample_fmt = AV_SAMPLE_FMT_FLTP;
  // The configuration counts bits per channel and libavcodec the whole stream: 64000 for each of
  // two channels becomes 128000.
  c->bit_rate = static_cast<std::int64_t>(configuration.bitRate) * state_->channels;
  c->profile = FF_PROFILE_AAC_LOW;
  av.av_channel_layout_default(&c->ch_layout, state_->channels);
  AVDictionary* options = nullptr;
  // The encoder has this tool on by default, so only switching it off needs an option.
  if (!configuration.useTns) av.av_dict_set(&options, "aac_tns", "0", 0);
  const int opened = av.avcodec_open2(c, aac, &options);
  // avcodec_open2 leaves the options it did not use in the dictionary, so it is freed on success
  // and failure alike.
  av.av_dict_free(&options);
  if (opened < 0 || c->frame_size != static_cast<int>(kSamplesPerChannel)) {
    av.avcodec_free_context(&c);
    return false;
  }
  av.avcodec_free_context(&state_->codec);
  av.av_frame_free(&state_->frame);
  av.av_packet_free(&state_->packet);
  state_->codec = c;
  state_->frame = av.av_frame_alloc();
  state_->packet = av.av_packet_alloc();
  if (!state_->frame || !state_->packet) {
    // With the codec gone, encode returns -1 instead of using a missing frame or packet. Whichever
    // of the two was allocated is freed by the next configuration or with the state.
    av.avcodec_free_context(&state_->codec);
    return false;
  }
  state_->frame->format = AV_SAMPLE_FMT_FLTP;
  state_->frame->nb_samples = c->frame_size;
  state_->frame->sample_rate = c->sample_rate;
  av.av_channel_layout_copy(&state_->frame->ch_layout, &c->ch_layout);
  if (av.av_frame_get_buffer(state_->frame, 0) < 0) return false;
  // The caller may pass the very object currentConfiguration returned; the assignment then changes
  // nothing.
  state_->configuration = configuration;
  return true;
}

int AacFrameEncoder::encode(const std::int16_t* samples, unsigned count, std::uint8_t* out, unsigned outSize) {
  State& s = *state_;
  if (!s.codec || !samples || !out) return -1;
  const media::LibAvFunctions& av = *s.av;
  // The encoder may still hold a reference to the buffers of the last frame sent; in that case
  // this gives the frame buffers of its own before they are overwritten.
  if (av.av_frame_make_writable(s.frame) < 0) return -1;
  // count covers all channels: 1500 stereo samples are 750 per channel, and the remaining 274
  // places become silence. Samples beyond 1024 per channel are not read.
  const unsigned frames = std::min(count / static_cast<unsigned>(s.channels), kSamplesPerChannel);
  for (int ch = 0; ch < s.channels; ++ch) {
    auto* plane = reinterpret_cast<float*>(s.frame->data[ch]);
    for (unsigned i = 0; i < kSamplesPerChannel; ++i) {
      // Interleaved to planar: in stereo, i = 3 of channel 1 is samples[7]. Dividing by 32768 maps
      // -32768 to -1.0 and keeps 32767 just below 1.0.
      plane[i] = i < frames ? samples[i * s.channels + ch] / 32768.0f : 0.0f;
    }
  }
  if (av.avcodec_send_frame(s.codec, s.frame) < 0) return -1;
  // Usually one frame in gives one frame out once the encoder's delay is filled; a second one
  // waits for the next call rather than being lost.
  while (av.avcodec_receive_packet(s.codec, s.packet) == 0) {
    // The bytes are copied because the unref below gives up the packet's data.
    s.pending.emplace_back(reinterpret_cast<const char*>(s.packet->data), static_cast<std::size_t>(s.packet->size));
    av.av_packet_unref(s.packet);
  }
  if (s.pending.empty()) return 0;
  // Taken off the queue before its size is checked, so a packet too large for out is not offered
  // again by the next call.
  const std::string packet = std::move(s.pending.front());
  s.pending.pop_front();
  // Never above AAC's own limit, which the caller's buffer holds.
  if (packet.size() > outSize) return -1;
  std::memcpy(out, packet.data(), packet.size());
  return static_cast<int>(packet.size());
}
