/*
 * Keeps short VeString texts in the inline buffer and longer ones in an owned heap block, with the
 * capacity alone telling which is live.
 */
#include "platform/vendor/volcano/ve_records.h"

#include <cstring>

void VeString::assign(const std::string& text) {
  release();
  length_ = text.size();
  if (text.size() <= 15) {
    capacity_ = 15;
    std::memcpy(store_.inline_, text.data(), text.size());
    store_.inline_[text.size()] = '\0';
  } else {
    capacity_ = text.size();
    store_.heap = new char[text.size() + 1];
    std::memcpy(store_.heap, text.data(), text.size() + 1);
  }
}

void VeString::release() {
  // Tested before capacity_ is reset below, or the block would leak.
  if (capacity_ > 15) delete[] store_.heap;
  capacity_ = 15;
  length_ = 0;
  store_.inline_[0] = '\0';
}

VolcanoBatchControlParams::VolcanoBatchControlParams() : defaultProductId(kVolcanoDefaultProductId) {}
