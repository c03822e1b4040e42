#pragma once
// The main window's batch menus and commands against the local service: the session world of
// the main-window tests plus ticking devices as the cards do, the clicks the window reports,
// the boxes and toasts the commands show, answering a question as the user does, and the
// bodies the service received.
#include <json/json.h>

#include <string>
#include <vector>

#include "session_list_fixture.h"

namespace nim_comp {
class CMenuWnd;
}

namespace main_test {

class BatchTest : public SessionListTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Opens the main window with its clicks recorded.
  void openBatchMain();
  // Only these devices are ticked.
  void tick(const std::vector<int>& ids);
  // Boxes (duration 0) and toasts the commands showed since the test began, oldest first.
  std::vector<std::wstring> shown() const;
  bool wasShown(const std::wstring& text) const;
  // Waits for the open box or question with this text and presses its yes, no or close.
  bool press(const std::wstring& text, int button);
  bool boxOpen(const std::wstring& text);
  // Every JSON body the service received on the path (API base added), in order.
  std::vector<Json::Value> bodies(const std::string& path) const;
  // Waits until the service has received n requests on the path.
  bool waitFor(const std::string& path, int n = 1);
  // The open menu with this window text, or null.
  static nim_comp::CMenuWnd* menu(const std::wstring& text);
  // Texts of the open sync-guard toasts and notice boxes of the login notices.
  int loginToasts(const std::wstring& text) const;

  std::vector<std::string> clicks_;
};

}  // namespace main_test
