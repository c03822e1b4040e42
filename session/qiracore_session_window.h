#pragma once
// What a Qiracore session asks of its phone window beyond what every session does: the renderer
// its stream draws into. The Qiracore phone window implements it.
namespace qiracore {
class VideoRenderSink;
}

class QiracoreSessionWindow {
 public:
  // The window's renderer; null while it has none.
  virtual qiracore::VideoRenderSink* getRenderer() = 0;

 protected:
  ~QiracoreSessionWindow() = default;
};
