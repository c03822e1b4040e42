#pragma once
// Hands decoded pictures to their consumer (a converter and a renderer) on a thread of its own.
// The connection's reader then only decodes, so a slow consumer holds up neither the replies
// and requests queued behind a picture nor the stream itself: a picture that arrives while the
// consumer is busy replaces the one waiting, and the consumer always draws the newest.
// The thread runs from the first picture until the stream settles.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/vendor/link/h264_decoder.h"

namespace phonelink {

class PictureRelay {
 public:
  using Consumer = std::function<void(const DecodedPicture& picture, std::int64_t ptsUs)>;

  explicit PictureRelay(Consumer consumer);
  ~PictureRelay();
  PictureRelay(const PictureRelay&) = delete;
  PictureRelay& operator=(const PictureRelay&) = delete;

  // From one thread at a time (the connection's reader).
  void post(const DecodedPicture& picture, std::int64_t ptsUs);
  // Drops the picture waiting and returns once a picture under way is drawn and the thread has
  // ended, so that nothing is drawn after a stream stops. From the consumer itself it returns
  // at once; the thread ends when the consumer does.
  void settle();

 private:
  void run();

  const Consumer consumer_;
  std::mutex lock_;
  std::condition_variable wake_;
  DecodedPicture waiting_;  // empty when none waits
  std::int64_t waitingPts_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace phonelink
