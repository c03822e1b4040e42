#pragma once
// A journey: the real service and the real client, used as a person uses them. Controls are
// found by their skin names through the client's test probe and clicked with real X input;
// what happened is read from the service's records and the screen's pixels.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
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
  // The part that shows, clipped by scrolled ancestors; empty when none does.
  Rect shownRect;
  bool shown = false;
  // A click in the middle of the shown part reaches this control.
  bool takesClick = false;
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
  // The first control of that name that shows and would take a click, once there is one.
  std::optional<ControlInfo> waitControl(const std::string& window, const std::string& name,
                                         const std::string& within = {},
                                         std::chrono::milliseconds base = std::chrono::seconds(30)) const;
  // Waits for the control, then clicks its centre; fails the test when it never shows.
  ControlInfo clickControl(const std::string& window, const std::string& name, const std::string& within = {});

  // The login window, the demo account typed in with its password, the agreement ticked, and
  // the main window open.
  void logIn();
  // The first-run guide shows and goes with its skip button.
  void skipGuide();
  // Logged in, and the guide put away.
  void openMainWindow();
  // The first card of these devices (equipment ids) that shows and takes a click.
  std::optional<ControlInfo> waitCardOf(const std::vector<std::string>& equipmentIds);
  // The desktop clipboard holds `text`, offered by a program of the test's own.
  void setClipboard(const std::string& text);
  // The phone's input lines from index `from` on, once `done` holds for them.
  std::vector<std::string> waitPhoneInput(const std::string& padCode,
                                          const std::function<bool(const std::vector<std::string>&)>& done,
                                          std::chrono::milliseconds base = std::chrono::seconds(15)) const;

  // Share of the pixels in `area` that are strongly coloured (one channel far from the others),
  // as the simulated phones' pictures are and the client's own chrome is not.
  double strongColourShare(Rect area) const;
  // Saves the screen next to the test's output as <test name>-<step>.png.
  std::filesystem::path saveScreen(const std::string& step) const;

  ServiceProcess service_;
  Process clipboardOwner_;
  ClientProcess client_;
  XScreen screen_;
  std::filesystem::path folder_;

 private:
  bool started_ = false;
};

// The simulated phones' screen, in the pixels their touch records use.
inline constexpr int kPhoneWidth = 720;
inline constexpr int kPhoneHeight = 1280;

// Demo account of the local service.
inline constexpr const char* kDemoPhone = "13800000001";
inline constexpr const char* kDemoPassword = "kavo1234";

}  // namespace journey
