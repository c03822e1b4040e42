#pragma once
// What a simulated phone shows, and how it is drawn (cairo) at any stream size.
#include <cstdint>
#include <string>
#include <vector>

typedef struct _cairo cairo_t;

namespace service::phones {

inline constexpr int kScreenWidth = 720;   // portrait
inline constexpr int kScreenHeight = 1280;
inline constexpr int kTraceRadius = 40;    // screen pixels

struct Rgb {
  std::uint8_t r, g, b;
};
// The colour of the trace of a pointer id (ids above the palette wrap round).
Rgb traceColour(int pointerId);
// The fraction of the screen where the PC camera picture is drawn (left, top, right, bottom).
struct Box {
  double left, top, right, bottom;
};
inline constexpr Box kCameraBox{0.55, 0.60, 0.95, 0.84};

struct Trace {
  int x = 0, y = 0;  // screen pixels in the orientation it was made in
  int pointerId = 0;
  std::int64_t atMs = 0;
};

struct ScreenState {
  std::string padName;
  std::string padCode;
  int rotation = 0;  // 0, 90, 180 or 270; 90 and 270 draw landscape
  std::vector<Trace> traces;
  std::string lastKey;
  std::string typed;
  std::string clipboard;
  std::string notice;  // the last command or request the phone acted on
  int cameraWidth = 0, cameraHeight = 0;
  std::vector<std::uint8_t> camera;  // B,G,R,A rows of the last PC camera picture
  float audioPeak = 0;
  bool still = false;  // a fixed test picture instead of the screen
};

// The screen's size in its current orientation.
int screenWidth(const ScreenState& s);
int screenHeight(const ScreenState& s);
// Draws the screen into a context of width x height pixels.
void drawScreen(cairo_t* cr, int width, int height, const ScreenState& s, std::int64_t nowMs);
// Traces vanish this long after they were made.
inline constexpr std::int64_t kTraceLifeMs = 1500;

}  // namespace service::phones
