/*
 * Arguments come from the override when one is set, and otherwise from /proc/self/cmdline, read
 * afresh at each call. The mutex covers only the override, which is copied out while it is held.
 */
#include "platform/win/command_line.h"

#include <fstream>
#include <iterator>
#include <mutex>

namespace win {
namespace {

std::mutex overrideMutex;
std::optional<std::vector<std::string>> overridden;  // guarded by overrideMutex

}  // namespace

std::vector<std::string> commandLineArguments() {
  {
    std::lock_guard<std::mutex> lock(overrideMutex);
    if (overridden) return *overridden;
  }
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  std::string current;
  for (const char c : text) {
    if (c == '\0') {
      // Pushed even when empty: a, zero, zero, b, zero gives three arguments, the middle one
      // empty.
      arguments.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  // Keeps a last argument that has no closing zero.
  if (!current.empty()) arguments.push_back(current);
  return arguments;
}

void setCommandLineForTesting(std::optional<std::vector<std::string>> arguments) {
  std::lock_guard<std::mutex> lock(overrideMutex);
  overridden = std::move(arguments);
}

}  // namespace win
