#pragma once
// The x264 encoder, opened on the first stream that encodes (see platform/base/shared_library.h).
#include <cstdint>

extern "C" {
#include <x264.h>
}

// Every call the program makes. x264_encoder_open is a macro naming the versioned symbol
// (x264_encoder_open_164): the pointer and the name looked up follow it.
#define KAVO_X264_FUNCTIONS(X) \
  X(x264_encoder_close)        \
  X(x264_encoder_encode)       \
  X(x264_encoder_open)         \
  X(x264_param_apply_profile)  \
  X(x264_param_default_preset) \
  X(x264_picture_alloc)        \
  X(x264_picture_clean)        \
  X(x264_picture_init)

namespace media {

struct X264Functions {
#define KAVO_X264_POINTER(name) decltype(&::name) name = nullptr;
  KAVO_X264_FUNCTIONS(KAVO_X264_POINTER)
#undef KAVO_X264_POINTER
};

// The encoder's calls, opened the first time; nullptr when it cannot be opened here, which is
// logged once. Any thread.
const X264Functions* X264();

}  // namespace media
