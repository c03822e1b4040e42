/*
 * Decodes a stream's units on decoders lent by the shared pool until one depends on earlier units,
 * then on a decoder kept until reset().
 */
#include "platform/vendor/link/stream_decoder.h"

namespace phonelink {

StreamDecoder::~StreamDecoder() { reset(); }

bool StreamDecoder::decode(std::string_view unit, DecodedPicture& out, bool keyFrame) {
  if (!own_ && selfContained(unit)) {
    lastAlone_.assign(unit);
    return DecoderPool::shared().decodeAlone(unit, out);
  }
  if (!own_) {
    own_ = DecoderPool::shared().take();
    if (!lastAlone_.empty()) {
      // Its picture was shown already: only the decoder's references are wanted.
      DecodedPicture again;
      own_->decode(lastAlone_, again, true);
      // With own_ set, the branch that fills this copy is no longer taken.
      lastAlone_.clear();
      lastAlone_.shrink_to_fit();
    }
  }
  return own_->decode(unit, out, keyFrame);
}

void StreamDecoder::reset() {
  DecoderPool::shared().give(std::move(own_));
  lastAlone_.clear();
}

}  // namespace phonelink
