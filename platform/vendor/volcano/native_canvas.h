#pragma once
// Draws pictures into a native (X11) window, scaled to the window, over an X connection of its
// own. Used from one thread.
#include <cstdint>
#include <memory>

namespace phonelink {
struct Picture;
}

namespace volcano {

class NativeCanvas {
 public:
  explicit NativeCanvas(std::uint64_t window);
  ~NativeCanvas();
  void draw(const phonelink::Picture& picture);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace volcano
