/*
 * Implements AudioInput with PortAudio's C functions, reached through the table media::PortAudio
 * returns. The object holds at most one stream and the callback that receives its samples;
 * PortAudio gets the object's address as user data and calls back through a static function. The
 * object must therefore stay alive and in place while its stream is open. Calls return PortAudio's
 * error codes, with 0 for success.
 */
#include "video/audio_input.h"

#include "platform/media/portaudio_library.h"

namespace {

// PortAudio opens with the first initialize: a capturer made with its window opens nothing until
// a microphone is switched on. Before it, or when it cannot be opened, every call fails.
class PortAudioInput : public AudioInput {
 public:
  ~PortAudioInput() override {
    // The open stream holds this object's address, so it is closed before callback_ is destroyed.
    // stream_ is set only through pa_, so pa_ needs no test.
    if (stream_) pa_->Pa_CloseStream(stream_);
  }
  int initialize() override {
    // A failed attempt leaves pa_ null, so the next initialize tries again.
    if (!pa_) pa_ = media::PortAudio();
    return pa_ ? pa_->Pa_Initialize() : paNotInitialized;
  }
  int terminate() override { return pa_ ? pa_->Pa_Terminate() : paNotInitialized; }
  const char* errorText(int code) override {
    return pa_ ? pa_->Pa_GetErrorText(code) : "libportaudio.so.2 cannot be opened";
  }
  int defaultInputDevice() override {
    PaDeviceIndex device = pa_ ? pa_->Pa_GetDefaultInputDevice() : paNoDevice;
    // Translated to the interface's own constant, so callers need not know PortAudio's.
    return device == paNoDevice ? kNoDevice : device;
  }
  double defaultLowInputLatency(int device) override {
    const PaDeviceInfo* info = pa_ ? pa_->Pa_GetDeviceInfo(device) : nullptr;
    // A device without information gives 0.0 as the suggested latency.
    return info ? info->defaultLowInputLatency : 0.0;
  }
  int openStream(int device, int channels, double sampleRate, unsigned long framesPerBuffer, double suggestedLatency,
                 Callback callback) override {
    if (!pa_) return paNotInitialized;
    PaStreamParameters input{};
    input.device = device;
    input.channelCount = channels;
    input.sampleFormat = paInt16;
    input.suggestedLatency = suggestedLatency;
    input.hostApiSpecificStreamInfo = nullptr;
    // Stored before the stream opens, since onInput reads it on PortAudio's thread once the stream
    // runs.
    callback_ = std::move(callback);
    // The null stands for no output side: the stream only records.
    return pa_->Pa_OpenStream(&stream_, &input, nullptr, sampleRate, framesPerBuffer, paClipOff,
                              &PortAudioInput::onInput, this);
  }
  int startStream() override { return stream_ ? pa_->Pa_StartStream(stream_) : paBadStreamPtr; }
  int stopStream() override { return stream_ ? pa_->Pa_StopStream(stream_) : paBadStreamPtr; }
  int closeStream() override {
    if (!stream_) return paBadStreamPtr;
    PaError error = pa_->Pa_CloseStream(stream_);
    // Cleared whatever the result, so the destructor does not close the stream again and later
    // calls get paBadStreamPtr.
    stream_ = nullptr;
    return error;
  }

 private:
  static int onInput(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                     PaStreamCallbackFlags, void* user) {
    auto* self = static_cast<PortAudioInput*>(user);
    // The cast relies on the paInt16 format requested in openStream. A null buffer is skipped, and
    // the stream goes on either way.
    if (self && input && self->callback_) self->callback_(static_cast<const std::int16_t*>(input), frames);
    return paContinue;
  }

  const media::PortAudioFunctions* pa_ = nullptr;  // from the first initialize
  PaStream* stream_ = nullptr;
  Callback callback_;
};

}  // namespace

std::unique_ptr<AudioInput> makePortAudioInput() { return std::make_unique<PortAudioInput>(); }
