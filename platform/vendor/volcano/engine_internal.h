#pragma once
// What the parts of the Volcano engine share: the link address, the engine log, and a frame
// object over a decoded picture.
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "platform/vendor/link/h264_decoder.h"
#include "platform/vendor/link/messages.h"
#include "platform/vendor/link/stream_recorder.h"
#include "platform/vendor/volcano/ve_engine.h"

namespace volcano {

class EngineShared {
 public:
  ~EngineShared();
  void setAddress(const std::string& host, int port);
  void address(std::string& host, int& port);
  void setLogFolder(const std::string& folder);
  // One line into the engine log; credentials never go there.
  void log(const std::string& line);
  // Sessions made from now on keep their received video in "<pod>-<n>.h264" there (empty: none).
  void setRecordFolder(const std::string& folder);
  std::unique_ptr<phonelink::StreamRecorder> recorderFor(const std::string& pod);

 private:
  std::mutex lock_;
  std::string host_;
  int port_ = 0;
  std::FILE* log_ = nullptr;
  std::string recordFolder_;
  int recorded_ = 0;
};

// A frame over a decoded picture: the pixels are converted to B,G,R,A when a sink first asks
// for them (at the picture's size, or at the sink's through copyScaled), so that a sink that
// drops the frame costs no conversion.
class PictureFrame : public vecommon::VeVideoFrame {
 public:
  PictureFrame(const phonelink::DecodedPicture& decoded, phonelink::BgraConverter& converter,
               phonelink::Picture& pixels, std::int64_t ptsUs)
      : decoded_(decoded), converter_(converter), pixels_(pixels), pts_(ptsUs) {}
  std::int64_t timestampUs() const override { return pts_; }
  int width() const override { return decoded_.width(); }
  int height() const override { return decoded_.height(); }
  int rotation() const override { return 0; }
  const std::uint8_t* data(int plane) const override;
  int stride(int plane) const override { return plane == 0 ? decoded_.width() * 4 : 0; }
  bool copyScaled(std::uint8_t* dst, int width, int height, bool bottomUp) const override {
    return converter_.convert(decoded_, dst, width, height, bottomUp);
  }

 private:
  const phonelink::DecodedPicture& decoded_;
  phonelink::BgraConverter& converter_;
  phonelink::Picture& pixels_;
  std::int64_t pts_;
  mutable bool converted_ = false;
  mutable bool ok_ = false;
};

int errorCode(phonelink::ErrorKind kind);
// The code of an error message: its own vendor code, else the code of its kind.
int errorCode(const phonelink::Error& error);

// What a Volcano hello presents: the session token, a line break and the account id.
inline std::string helloCredential(const std::string& token, const std::string& accountId) {
  return token + "\n" + accountId;
}

std::unique_ptr<vecommon::BatchControl> makeBatch(std::shared_ptr<EngineShared> shared,
                                                  const VolcanoPreviewBatchConfig& config);
std::unique_ptr<VolcanoEngineSession> makeSession(std::shared_ptr<EngineShared> shared,
                                                  const VolcanoSessionConfig& config,
                                                  vecommon::ISessionListener* listener);
// The pod of a session made by makeSession.
std::string podOf(VolcanoEngineSession* session);

}  // namespace volcano
