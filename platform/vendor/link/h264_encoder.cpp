/*
 * Converts B,G,R,A pictures to I420 and encodes them with x264 on one thread. The constructor
 * opens the encoder, one reusable input picture and a libswscale converter; a step that fails
 * leaves its handle unset, which ok() reports and encode() checks before touching anything.
 */
#include "platform/vendor/link/h264_encoder.h"

#include "platform/media/libav_library.h"
#include "platform/media/x264_library.h"

#include <cstring>

namespace phonelink {

struct H264Encoder::State {
  // Both null when either library cannot be opened.
  const media::X264Functions* x264 = nullptr;
  const media::LibAvFunctions* av = nullptr;
  x264_t* encoder = nullptr;
  x264_picture_t picture{};
  bool pictureAllocated = false;
  SwsContext* scale = nullptr;
  ~State() {
    // Both library tables are set before any handle is created, so a handle that is set always has
    // its table here.
    if (encoder) x264->x264_encoder_close(encoder);
    if (pictureAllocated) x264->x264_picture_clean(&picture);
    if (scale) av->sws_freeContext(scale);
  }
};

H264Encoder::H264Encoder(int width, int height, int fps, int kbps)
    : state_(std::make_unique<State>()), width_(width), height_(height) {
  if (width < 2 || height < 2 || fps <= 0) return;
  const media::X264Functions* x264 = media::X264();
  const media::LibAvFunctions* av = media::LibAv();
  if (!x264 || !av) return;
  state_->x264 = x264;
  state_->av = av;
  x264_param_t param;
  if (x264->x264_param_default_preset(&param, "ultrafast", "zerolatency") < 0) return;
  param.i_width = width;
  param.i_height = height;
  param.i_csp = X264_CSP_I420;
  param.i_fps_num = static_cast<std::uint32_t>(fps);
  param.i_fps_den = 1;
  param.i_threads = 1;
  // At most two seconds between key frames: at 15 fps, 30 pictures.
  param.i_keyint_max = fps * 2;
  param.b_repeat_headers = 1;
  param.b_annexb = 1;
  param.i_log_level = X264_LOG_NONE;
  param.rc.i_rc_method = X264_RC_ABR;
  param.rc.i_bitrate = kbps > 0 ? kbps : 1000;
  param.rc.i_vbv_max_bitrate = param.rc.i_bitrate;
  // With the peak rate equal to the average, this buffer holds one second of stream, which bounds
  // the size of a single picture.
  param.rc.i_vbv_buffer_size = param.rc.i_bitrate;
  if (x264->x264_param_apply_profile(&param, "baseline") < 0) return;
  state_->encoder = x264->x264_encoder_open(&param);
  if (!state_->encoder) return;
  state_->pictureAllocated = x264->x264_picture_alloc(&state_->picture, X264_CSP_I420, width, height) == 0;
  state_->scale = av->sws_getContext(width, height, AV_PIX_FMT_BGRA, width, height, AV_PIX_FMT_YUV420P,
                                     SWS_BILINEAR, nullptr, nullptr, nullptr);
}

H264Encoder::~H264Encoder() = default;

bool H264Encoder::ok() const {
  return state_->encoder && state_->pictureAllocated && state_->scale;
}

bool H264Encoder::encode(const std::uint8_t* bgra, int stride, std::int64_t pts, bool forceKey,
                         std::string& unit, bool& keyFrame) {
  if (!ok()) return false;
  const std::uint8_t* src[1] = {bgra};
  int srcStride[1] = {stride};
  state_->av->sws_scale(state_->scale, src, srcStride, 0, height_, state_->picture.img.plane,
                        state_->picture.img.i_stride);
  state_->picture.i_pts = pts;
  // Written on each call because the picture is reused: a forced IDR would otherwise carry over to
  // the next one.
  state_->picture.i_type = forceKey ? X264_TYPE_IDR : X264_TYPE_AUTO;
  x264_nal_t* nals = nullptr;
  int count = 0;
  x264_picture_t out;
  int size = state_->x264->x264_encoder_encode(state_->encoder, &nals, &count, &state_->picture, &out);
  if (size <= 0) return false;
  // x264 lays the payloads of one call end to end, so size bytes from the first NAL cover the
  // whole access unit. They are copied because the next encode call invalidates them.
  unit.assign(reinterpret_cast<const char*>(nals[0].p_payload), static_cast<std::size_t>(size));
  keyFrame = out.b_keyframe != 0;
  return true;
}

}  // namespace phonelink
