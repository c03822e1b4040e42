/*
 * Keeps one process-wide map from window handle to its last published state. The mutex is taken in
 * each call, so a reader on another thread gets a whole copy.
 */
#include "platform/kit/window_handles.h"

#include <mutex>
#include <unordered_map>

namespace ui {
namespace {

struct Table {
  std::mutex lock;
  std::unordered_map<HWND, WindowHandleState> states;
};

Table& table() {
  static Table t;
  return t;
}

}  // namespace

bool ReadWindowHandle(HWND hwnd, WindowHandleState* state) {
  Table& t = table();
  std::lock_guard<std::mutex> hold(t.lock);
  auto it = t.states.find(hwnd);
  if (it == t.states.end()) return false;
  // Copied under the lock; a null state just asks whether the handle is known.
  if (state) *state = it->second;
  return true;
}

void PublishWindowHandle(HWND hwnd, const WindowHandleState& state) {
  Table& t = table();
  std::lock_guard<std::mutex> hold(t.lock);
  t.states[hwnd] = state;
}

void RetractWindowHandle(HWND hwnd) {
  Table& t = table();
  std::lock_guard<std::mutex> hold(t.lock);
  t.states.erase(hwnd);
}

}  // namespace ui
