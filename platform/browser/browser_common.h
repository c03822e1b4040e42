#pragma once
// What the browser layer's sources share: the UI thread's id and a pointer as log text.
#include <sstream>
#include <string>

namespace nim_comp {

inline constexpr int kUiThreadId = 0;

inline std::string address(const void* p) {
  std::ostringstream out;
  out << p;
  return out.str();
}

}  // namespace nim_comp
