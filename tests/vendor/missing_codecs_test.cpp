// Where the codec libraries cannot be used, the streams' codecs fail the way a codec that cannot
// be made fails, the process goes on, and the reason is logged once. The check runs in a child
// process that finds a libavcodec.so.59 without the codec's calls before the real one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/log_sink.h"
#include "platform/media/libav_library.h"
#include "platform/vendor/link/aac.h"
#include "platform/vendor/link/h264_decoder.h"
#include "platform/vendor/link/h264_encoder.h"

namespace vendor_test {
namespace {

// The child's exit codes, one per fault, so that a failure names what went wrong.
enum ChildOutcome { kFine = 0, kOpened = 2, kDecoded = 3, kEncoded = 4, kAudio = 5, kLogged = 6 };

int codecsWithoutTheLibrary() {
  std::mutex lock;
  std::vector<std::string> errors;
  nbase::SetLogSink([&](nbase::LogLevel level, const std::string& line) {
    std::lock_guard<std::mutex> hold(lock);
    if (level == nbase::LogLevel::kError) errors.push_back(line);
  });
  if (media::LibAv()) return kOpened;
  // An IDR slice's first bytes: the decoder is asked to make its codec.
  const std::string unit("\0\0\0\1\x65\x88\x84\x00", 8);
  for (int i = 0; i < 2; ++i) {
    phonelink::H264Decoder decoder;
    phonelink::DecodedPicture picture;
    phonelink::Picture bgra;
    if (decoder.decode(unit, picture, true) || decoder.decodeAlone(unit, picture) || decoder.decode(unit, bgra)) {
      return kDecoded;
    }
    decoder.reset();
  }
  phonelink::H264Encoder encoder(64, 64, 10, 200);
  if (encoder.ok()) return kEncoded;
  phonelink::AacEncoder aacEncoder;
  phonelink::AacDecoder aacDecoder;
  float peak = 0;
  int samples = 0;
  if (aacEncoder.ok() || aacDecoder.decode(unit, peak, samples)) return kAudio;
  nbase::SetLogSink(nullptr);
  if (errors.size() != 1 || errors[0].find("libavcodec.so.59 has no") == std::string::npos) return kLogged;
  return kFine;
}

TEST(MissingCodecLibraries, CodecsFailWithoutACrashAndTheReasonIsLoggedOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child is this program started again, with the stand-in first on the library path.
  const char* before = std::getenv("LD_LIBRARY_PATH");
  const std::string kept = before ? before : "";
  setenv("LD_LIBRARY_PATH", (std::string(KAVO_MISSING_CODECS_DIR) + (before ? ":" + kept : "")).c_str(), 1);
  EXPECT_EXIT(std::exit(codecsWithoutTheLibrary()), testing::ExitedWithCode(kFine), "");
  if (before) {
    setenv("LD_LIBRARY_PATH", kept.c_str(), 1);
  } else {
    unsetenv("LD_LIBRARY_PATH");
  }
}

}  // namespace
}  // namespace vendor_test
