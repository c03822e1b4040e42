#pragma once
// The main window with its preview sessions made by the window itself: the Baidu-token world
// plus the service's test routes for changing, exchanging and removing phones, a refresh that
// waits for its pass, stand-in phone windows registered under the phone windows' class names,
// and the Baidu preview box the card will hold once its control lands.
#include <httplib.h>

#include <memory>
#include <string>

#include "baidu_token_fixture.h"
#include "platform/kit/windows_manager.h"
#include "session/pad_base.h"

class PadCardItem;
namespace ui {
class VideoBoxBD;
}

namespace main_test {

// A kit window standing for a phone window of one class and device.
class StandInPhoneWindow : public nim_comp::WindowEx {
 public:
  StandInPhoneWindow(std::wstring className, int id) : className_(std::move(className)), id_(std::to_wstring(id)) {}
  std::wstring GetSkinFolder() override { return L""; }
  std::wstring GetSkinFile() override { return L""; }
  std::wstring GetWindowClassName() const override { return className_; }
  std::wstring GetWindowId() const override { return id_; }

 private:
  std::wstring className_;
  std::wstring id_;
};

class SessionListTest : public BaiduTokenTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A refresh as the refresh button starts it, waited for until its pass has run.
  void refreshAndWait();
  std::shared_ptr<PadBase> sessionOf(int id);
  PadCardItem* cardOf(int id);
  int gridCardCount();
  // Changes members of a phone in the service (status, cvmStatus, padCode, supplierType).
  void changePhone(int id, const std::string& membersJson);
  void removePhone(int id);
  // The phone takes the pad code of another listed phone, which leaves the list: the service's
  // simulated phone of that code then answers for the exchanged device.
  void exchange(int id, int donorId, const std::string& supplierType = "");
  std::string padCodeOf(int id);
  StandInPhoneWindow* openPhoneWindow(const wchar_t* className, int id);
  // The Baidu preview box of the device's card.
  ui::VideoBoxBD* baiduBoxOf(int id);

  std::unique_ptr<httplib::SSLClient> client_;
};

}  // namespace main_test
