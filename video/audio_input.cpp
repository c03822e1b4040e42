#include "video/audio_input.h"

#include <portaudio.h>

namespace {

class PortAudioInput : public AudioInput {
 public:
  ~PortAudioInput() override {
    if (stream_) Pa_CloseStream(stream_);
  }
  int initialize() override { return Pa_Initialize(); }
  int terminate() override { return Pa_Terminate(); }
  const char* errorText(int code) override { return Pa_GetErrorText(code); }
  int defaultInputDevice() override {
    PaDeviceIndex device = Pa_GetDefaultInputDevice();
    return device == paNoDevice ? kNoDevice : device;
  }
  double defaultLowInputLatency(int device) override {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    return info ? info->defaultLowInputLatency : 0.0;
  }
  int openStream(int device, int channels, double sampleRate, unsigned long framesPerBuffer, double suggestedLatency,
                 Callback callback) override {
    PaStreamParameters input{};
    input.device = device;
    input.channelCount = channels;
    input.sampleFormat = paInt16;
    input.suggestedLatency = suggestedLatency;
    input.hostApiSpecificStreamInfo = nullptr;
    callback_ = std::move(callback);
    return Pa_OpenStream(&stream_, &input, nullptr, sampleRate, framesPerBuffer, paClipOff, &PortAudioInput::onInput,
                         this);
  }
  int startStream() override { return stream_ ? Pa_StartStream(stream_) : paBadStreamPtr; }
  int stopStream() override { return stream_ ? Pa_StopStream(stream_) : paBadStreamPtr; }
  int closeStream() override {
    if (!stream_) return paBadStreamPtr;
    PaError error = Pa_CloseStream(stream_);
    stream_ = nullptr;
    return error;
  }

 private:
  static int onInput(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                     PaStreamCallbackFlags, void* user) {
    auto* self = static_cast<PortAudioInput*>(user);
    if (self && input && self->callback_) self->callback_(static_cast<const std::int16_t*>(input), frames);
    return paContinue;
  }

  PaStream* stream_ = nullptr;
  Callback callback_;
};

}  // namespace

std::unique_ptr<AudioInput> makePortAudioInput() { return std::make_unique<PortAudioInput>(); }
