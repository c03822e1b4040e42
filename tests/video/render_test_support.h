#pragma once
// What the renderer and pool tests share: kit windows whose client areas the renderers draw
// into (headless: the in-memory device engine keeps what each window shows), an owner window
// that answers the renderers' questions, a held task clock for the idle cache, and reading the
// picture a window shows.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "phone/pad_form_base.h"
#include "platform/base/clock.h"
#include "platform/gfx/gfx_engine.h"
#include "platform/kit/window.h"
#include "video_test_support.h"

namespace video_test {

// The phone window as the renderers see it.
class RenderOwner : public PadFormBase {
 public:
  std::wstring GetSkinFolder() override { return L""; }
  std::wstring GetSkinFile() override { return L""; }
  std::wstring GetWindowClassName() const override { return L"RenderOwner"; }
  float getAspectRatio() override { return aspect.load(); }
  std::string getPadCode() override { return "AC32010230001"; }
  void onFirstFrame() override { ++firstFrames; }
  void onScreenRotation(int degrees) override { rotations.push_back(degrees); }

  std::atomic<float> aspect{0.5625f};
  std::atomic<int> firstFrames{0};
  std::vector<int> rotations;
};

struct Box {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Box&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Box& b);

class RenderTest : public VideoTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A shown kit window with that client size; it lives until the test ends.
  HWND makeWindow(int width, int height);
  void resizeWindow(HWND hwnd, int width, int height);
  // Moves the task clock (the pool's idle timer) and runs what became due.
  void advanceTasks(int milliseconds);
  // What the window shows now; empty when nothing was presented.
  gfx::PresentedImage shown(HWND hwnd);
  int presents(HWND hwnd);
  // The rectangle that is not black.
  static Box pictureBox(const gfx::PresentedImage& image);
  static Quadrants quadrantsIn(const gfx::PresentedImage& image, const Box& box);

  nbase::ManualClock taskClock_;
  std::vector<std::unique_ptr<ui::Window>> windows_;
};

}  // namespace video_test
