#pragma once
// Small value types the journeys pass around, and the one deadline rule they wait by.
#include <chrono>
#include <functional>
#include <string>

namespace journey {

struct Point {
  int x = 0;
  int y = 0;
};

struct Rect {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
  bool empty() const { return w <= 0 || h <= 0; }
  Point centre() const { return {x + w / 2, y + h / 2}; }
  // A point at fractions of the width and height, (0.5, 0.5) being the centre.
  Point at(double fx, double fy) const {
    return {x + static_cast<int>(w * fx), y + static_cast<int>(h * fy)};
  }
};

// Every wait of the journeys stretches by the tests' one deadline factor (tests/support/deadline.h).
std::chrono::milliseconds stretched(std::chrono::milliseconds base);
// Polls `done` until it holds or the stretched deadline passes; true when it held.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds base = std::chrono::seconds(30));

}  // namespace journey
