#pragma once
// Hands decoded pictures to their consumer (a converter and a renderer) off the connection's
// reader, so that a slow consumer holds up neither the replies and requests queued behind a
// picture nor the stream itself: a picture that arrives while the consumer is busy replaces the
// one waiting, and the consumer always draws the newest.
// The consumers of all relays of the process run on one small fixed pool of threads, one
// picture of a relay at a time, so the threads do not grow with the number of streams.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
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

  // From one thread at a time (the connection's reader). After settle() it starts again.
  void post(const DecodedPicture& picture, std::int64_t ptsUs);
  // Drops the picture waiting and returns once a picture under way is drawn, so that nothing
  // is drawn after a stream stops. From the consumer itself it returns at once; nothing is
  // drawn after the consumer returns.
  void settle();

  // What one relay shares with the pool thread drawing its picture; outlives the relay while
  // a draw is under way (a consumer may end its own relay).
  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace phonelink
