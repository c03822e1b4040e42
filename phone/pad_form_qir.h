#pragma once
// The Qiracore phone window as its session meets it: the renderer the session hands to the
// vendor client as its video sink.
#include "phone/pad_form_base.h"

namespace qiracore {
class VideoRenderSink;
}

class PadFormQir : public PadFormBase {
 public:
  // Owned by the window; lives as long as the window.
  virtual qiracore::VideoRenderSink* getRenderer() = 0;
};
