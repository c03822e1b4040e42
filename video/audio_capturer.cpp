/*
 * Feeds microphone buffers from an AudioInput through AacFrameEncoder to a sink. init starts the
 * input library and configures the encoder; start then opens the stream and sends the header; from
 * there each callback encodes its buffer and calls the sink while holding mutex_. stop first
 * clears running_ under that lock and then closes the stream without it, so a waiting callback can
 * finish. A failed step undoes what was set up before it and leaves its text in the error field.
 */
#include "video/audio_capturer.h"

#include <exception>
#include <iterator>
#include <vector>

#include "video/aac_frame_encoder.h"

namespace {

// The result is the rate's position in the table, which follows MPEG-4's order: 48000 gives 3 and
// 16000 gives 8. An unlisted rate is described as 44100.
int samplingFrequencyIndex(int rate) {
  static const int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
  for (int i = 0; i < static_cast<int>(std::size(kRates)); ++i) {
    if (kRates[i] == rate) return i;
  }
  return 4;
}

}  // namespace

AudioCapturer::AudioCapturer(std::unique_ptr<AudioInput> input) : input_(std::move(input)) {}

// Callbacks use the encoder, so they are stopped before it goes; the library ends last, after its
// stream has been closed.
AudioCapturer::~AudioCapturer() {
  stop();
  encoder_.reset();
  endLibrary();
}

std::string AudioCapturer::getLastError() const {
  std::lock_guard<std::mutex> hold(errorLock_);
  return lastError_;
}

void AudioCapturer::setError(std::string text) {
  // The text has a lock of its own: start sets errors while it holds mutex_, and a reader need not
  // wait for a frame to be encoded.
  std::lock_guard<std::mutex> hold(errorLock_);
  lastError_ = std::move(text);
}

void AudioCapturer::endLibrary() {
  // Keeps terminate paired with a successful initialize, however often this is called.
  if (!libraryStarted_) return;
  input_->terminate();
  libraryStarted_ = false;
}

bool AudioCapturer::init(int sampleRate, int channels, int bitrate) {
  // Switching sending on again starts from a stopped capture, a closed encoder and a library
  // that was ended as often as it was started.
  stop();
  encoder_.reset();
  endLibrary();
  sampleRate_ = sampleRate;
  channels_ = channels;
  bitrate_ = bitrate;
  try {
    if (int error = input_->initialize(); error != 0) {
      setError(std::string("PortAudio初始化失败: ") + input_->errorText(error));
      return false;
    }
    libraryStarted_ = true;
    // Also fills the two sizes that start and onAudioInput rely on.
    encoder_ = AacFrameEncoder::open(sampleRate, channels, &inputSamples_, &maxOutputBytes_);
    if (!encoder_) {
      setError("FAAC编码器打开失败");
      endLibrary();
      return false;
    }
    AacFrameEncoder::Configuration* configuration = encoder_->currentConfiguration();
    if (!configuration) {
      setError("获取FAAC配置失败");
      encoder_.reset();
      endLibrary();
      return false;
    }
    // bitrate is for the whole stream, the configuration's for one channel: 128000 in stereo
    // becomes 64000.
    configuration->bitRate = channels > 0 ? bitrate / channels : bitrate;
    configuration->inputFormat16Bit = 1;
    configuration->outputFormat = 0;
    configuration->mpegVersion4 = 1;
    configuration->objectTypeLow = 1;
    configuration->useTns = 1;
    configuration->useLfe = 0;
    if (!encoder_->setConfiguration(*configuration)) {
      setError("设置FAAC配置失败");
      encoder_.reset();
      endLibrary();
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    setError(std::string("初始化音频采集器失败: ") + e.what());
    return false;
  }
}

bool AudioCapturer::start(Sink sink) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (running_) {
    setError("音频采集器已经在运行");
    return false;
  }
  if (!encoder_) {
    setError("音频采集器未初始化");
    return false;
  }
  sink_ = std::move(sink);
  // Set before the stream runs, because a callback that found it false would drop its buffer. One
  // that arrives early waits for the lock instead. Each failure below clears it again.
  running_ = true;
  const int device = input_->defaultInputDevice();
  if (device == AudioInput::kNoDevice) {
    setError("没有找到默认音频输入设备");
    running_ = false;
    return false;
  }
  // The encoder counts samples over all channels, the stream counts frames: 2048 in stereo is
  // 1024, so one callback brings one AAC frame's worth.
  const unsigned long framesPerBuffer = channels_ > 0 ? inputSamples_ / static_cast<unsigned>(channels_) : 0;
  int error = input_->openStream(device, channels_, sampleRate_, framesPerBuffer,
                                 input_->defaultLowInputLatency(device),
                                 [this](const std::int16_t* samples, unsigned long frames) { onAudioInput(samples, frames); });
  if (error != 0) {
    setError(std::string("打开音频流失败: ") + input_->errorText(error));
    running_ = false;
    return false;
  }
  streamOpen_ = true;
  error = input_->startStream();
  if (error != 0) {
    setError(std::string("启动音频流失败: ") + input_->errorText(error));
    // Closed here because stop returns at once when running_ is false.
    input_->closeStream();
    streamOpen_ = false;
    running_ = false;
    return false;
  }
  // Callbacks wait for this lock, so the header is the first thing the sink gets.
  sendHeader();
  return true;
}

void AudioCapturer::stop() {
  if (!running_) return;
  {
    // Waits for a delivery under way; none starts after this.
    std::lock_guard<std::mutex> hold(mutex_);
    running_ = false;
  }
  // Stopping waits for a callback under way, which may itself be waiting for this lock: the
  // stream is stopped without it.
  if (streamOpen_) {
    input_->stopStream();
    input_->closeStream();
    streamOpen_ = false;
  }
  std::lock_guard<std::mutex> hold(mutex_);
  // No callback is left by now, so whatever the sink captured can be released.
  sink_ = nullptr;
}

void AudioCapturer::onAudioInput(const std::int16_t* samples, unsigned long frames) {
  // Tested without the lock so that a callback arriving after running_ was cleared returns at
  // once. The test is repeated under the lock because stop may have come in between.
  if (!samples || !running_) return;
  std::lock_guard<std::mutex> hold(mutex_);
  if (!running_ || !sink_) return;
  std::vector<std::uint8_t> buffer(maxOutputBytes_);
  int length = 0;
  if (encode(samples, static_cast<unsigned>(frames * static_cast<unsigned>(channels_)), buffer.data(), &length) &&
      length > 0) {
    sink_(1, reinterpret_cast<const char*>(buffer.data()), length);
  }
}

bool AudioCapturer::encode(const std::int16_t* pcm, unsigned samples, std::uint8_t* out, int* length) {
  if (!encoder_ || !pcm || !out) return false;
  *length = encoder_->encode(pcm, samples, out, maxOutputBytes_);
  // Both 0, while the encoder fills its delay, and -1 for an error come out as false, so neither
  // reaches the sink.
  return *length > 0;
}

void AudioCapturer::buildAdtsHeader(int sampleRate, int channels, unsigned maxOutputBytes, std::uint8_t out[7]) {
  // The 13-bit length is spread over three bytes. Stereo gives 1536 + 7 = 1543: the top two bits
  // are 0, out[4] is 1543 >> 3 = 192, and the low three bits, 7, open out[5].
  const unsigned length = maxOutputBytes + kAdtsHeaderSize;
  const int index = samplingFrequencyIndex(sampleRate);
  out[0] = 0xFF;
  // The rest of the sync word, then MPEG-4, layer 0 and no checksum, which is why seven bytes
  // suffice.
  out[1] = 0xF1;
  // ADTS stores the object type less one, so LC is 1. For 44100 Hz in stereo the byte is 0x40 |
  // 0x10 = 0x50, and the channel count's low two bits go to the top of out[3].
  out[2] = static_cast<std::uint8_t>((1 << 6) | (index << 2) | ((channels >> 2) & 1));
  out[3] = static_cast<std::uint8_t>(((channels & 3) << 6) | ((length >> 11) & 3));
  out[4] = static_cast<std::uint8_t>((length & 0x7FF) >> 3);
  // The low five bits here and the top six of the next byte are the buffer fullness, all ones for
  // a variable rate. The last two bits, zero, stand for one AAC block in the frame.
  out[5] = static_cast<std::uint8_t>(((length & 7) << 5) | 0x1F);
  out[6] = 0xFC;
}

void AudioCapturer::sendHeader() {
  if (!sink_) return;
  std::uint8_t header[kAdtsHeaderSize];
  buildAdtsHeader(sampleRate_, channels_, maxOutputBytes_, header);
  sink_(0, reinterpret_cast<const char*>(header), kAdtsHeaderSize);
}
