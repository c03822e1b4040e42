#pragma once
// A journey: the real service and the real client, used as a person uses them. Controls are
// found by their skin names through the client's test probe and clicked with real X input;
// what happened is read from the service's records and the screen's pixels.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "journey_types.h"
#include "processes.h"
#include "x_screen.h"

namespace journey {

struct WindowInfo {
  std::string title;
  std::string cls;
  Rect rect;
  bool visible = false;
  bool enabled = false;
};

struct ControlInfo {
  std::string window;
  std::string cls;
  Rect rect;
  bool shown = false;
  bool enabled = false;
  std::string text;
  std::string dataId;
  bool selected = false;
};

class Journey : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Top-level windows, topmost first.
  std::vector<WindowInfo> windows() const;
  // The topmost visible window of that title or class name.
  std::optional<WindowInfo> window(const std::string& titleOrClass) const;
  std::optional<WindowInfo> waitWindow(const std::string& titleOrClass,
                                       std::chrono::milliseconds base = std::chrono::seconds(30)) const;
  bool waitWindowGone(const std::string& titleOrClass, std::chrono::milliseconds base = std::chrono::seconds(30)) const;
  // Controls of that name, optionally only those inside controls named `within`.
  std::vector<ControlInfo> controls(const std::string& window, const std::string& name,
                                    const std::string& within = {}) const;
  // The first shown control of that name whose centre lies inside its window, once there is one.
  std::optional<ControlInfo> waitControl(const std::string& window, const std::string& name,
                                         const std::string& within = {},
                                         std::chrono::milliseconds base = std::chrono::seconds(30)) const;
  // Waits for the control, then clicks its centre; fails the test when it never shows.
  ControlInfo clickControl(const std::string& window, const std::string& name, const std::string& within = {});

  // The login window, the demo account typed in with its password, the agreement ticked, and
  // the main window open.
  void logIn();

  // Share of the pixels in `area` that are strongly coloured (one channel far from the others),
  // as the simulated phones' pictures are and the client's own chrome is not.
  double strongColourShare(Rect area) const;
  // Saves the screen next to the test's output as <test name>-<step>.png.
  std::filesystem::path saveScreen(const std::string& step) const;

  ServiceProcess service_;
  ClientProcess client_;
  XScreen screen_;
  std::filesystem::path folder_;

 private:
  bool started_ = false;
};

// Demo account of the local service.
inline constexpr const char* kDemoPhone = "13800000001";
inline constexpr const char* kDemoPassword = "kavo1234";

}  // namespace journey
