#pragma once
// A journey: the real service and the real client, used as a person uses them. Controls are
// found by their skin names through the client's test probe and clicked with real X input;
// what happened is read from the service's records and the screen's pixels.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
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

// A phone of the demo account: its equipment id (the name of its card) and its pad code.
struct Phone {
  std::string id;
  std::string padCode;
};

// The demo account's phones of these supplier types that run and are not lent out, as the local
// service's fixture lists them; those that expired only when asked for (their cards still stream).
std::vector<Phone> runningPhones(const std::vector<std::string>& supplierTypes, bool withExpired = false);

// One kind of phone window: its class, the control that shows the phone's picture, and the phones
// whose cards open it.
struct PhoneKind {
  std::string window;
  std::string video;
  std::vector<Phone> running;
};
PhoneKind baiduPhones(bool withExpired = false);
// The pad code of a device of the service's fixture (named by its equipment id); empty when none.
std::string padCodeOf(int equipmentId);
// Volcano phones of the one supplier type "2" or "4", or of both when empty.
PhoneKind volcanoPhones(const std::string& supplierType = {}, bool withExpired = false);

// X's wheel buttons.
inline constexpr int kWheelUp = 4;
inline constexpr int kWheelDown = 5;

class Journey : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // What the client is started through (see ClientProcess::start); nothing by default.
  virtual std::vector<std::string> clientLauncher() const { return {}; }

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
  // A card of one of the kind's phones that takes a click with at least `share` of its height
  // showing, the device list scrolled down through its whole length and back up until one does.
  std::optional<ControlInfo> scrollToCard(const PhoneKind& kind, Phone* phone, double share);
  // Whether the kind's phone window shows a picture in its video area.
  bool pictureShows(const PhoneKind& kind);
  // The main window, then a phone's window opened from its card (three quarters of it showing)
  // and its picture showing: the card, or nothing once the test has failed.
  std::optional<ControlInfo> openStreaming(const PhoneKind& kind, Phone* phone);
  // The card list one wheel step further, once its cards have moved (anyCard: a card of the list).
  bool scrollCards(const std::string& anyCard, int wheel = kWheelDown);
  // The main window's list (by name) wheeled to its top, then down a few wheel steps at a time
  // until `look` holds (looked at first at the top) or the deadline passes. A list of `rows` rows
  // is reached from anywhere. A long list makes the controls of a row only as it comes near the
  // view, as a person scrolling meets them; the steps between two looks move the list by a small
  // part of its view, so a row that comes into view stays there for several looks.
  bool scrollListFromTop(const std::string& list, std::size_t rows, const std::function<bool()>& look);
  // The texts of the `label` controls of the list's rows, looked at as the list scrolls from its
  // top until `rows` different ones have shown.
  std::set<std::string> rowLabelsSeen(const std::string& list, const std::string& label, std::size_t rows);
  // The tick box of a device's card, when it shows whole in the main window and takes a click.
  std::optional<ControlInfo> clickableTick(const std::string& id) const;
  bool ticked(const std::string& id) const;
  // Ticks `count` of the candidates on their cards, the list scrolled down while fewer show;
  // each tick is waited for, then onTicked sees the card's tick box as it was clicked. Fails the
  // test and returns those ticked so far when the cards run out.
  std::vector<Phone> tickCards(const std::vector<Phone>& candidates, std::size_t count,
                               const std::function<void(const Phone&, const ControlInfo&)>& onTicked = {});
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
