// The Qiracore phone window's tools on a simulated phone: the page-event label of each action,
// volume and screenshots reaching the phone, the media owner switches, blow, dropped files, and
// the ADB panel with its two requests.
#include <filesystem>
#include <fstream>
#include <set>

#include "core/app_environment.h"
#include "core/global_data.h"
#include "core/json_utils.h"
#include "core/storage_manager.h"
#include "core/text_encoding.h"
#include "net/upload_manager.h"
#include "phone/pad_form_qir.h"
#include "phone_fixture.h"
#include "platform/kit/box.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/label.h"
#include "platform/vendor/qiracore/qiracore.h"
#include "platform/win/clipboard.h"
#include "service/service.h"
#include "session/pad_control_qir.h"
#include "telemetry/telemetry_post.h"
#include "tests/support/display_lock.h"

namespace phone_test {
namespace {

using namespace std::chrono_literals;

// Presses the window's tools by name through onToolAction and follows each press to where it
// should arrive: the phone's input log, the page events, the stored settings, the process-wide
// capture owner, or the requests the service received. The capture owner, the stored levels and
// the vendor engine's device list are shared by the whole process and outlive a window, so the
// fixture and the tests put them back. Commands and events travel asynchronously and are polled
// for, while notices and stored values are mostly read straight after the press.
class PadFormQirToolsTest : public PhoneTest {
 protected:
  // Clears what an earlier test may have left behind: a capture claim held by this phone, and
  // stored blow, microphone and camera values that would change how the first press behaves.
  void SetUp() override {
    PhoneTest::SetUp();
    GlobalData::instance().captureClaim().release(kQirPad);
    StorageManager::instance().deleteKey("blow_status");
    StorageManager::instance().deleteKey("microphone_level");
    StorageManager::instance().deleteKey("camera_level");
  }
  void TearDown() override {
    GlobalData::instance().captureClaim().release(kQirPad);
    PhoneTest::TearDown();
  }
  std::vector<std::string> phoneInput(const std::string& padCode = kQirPad) {
    std::vector<std::string> lines;
    const Json::Value reply = getService("/_test/phone/" + padCode + "/input");
    for (const auto& line : reply["data"]) lines.push_back(line.asString());
    return lines;
  }
  // Polls for up to five seconds for a line that starts with the prefix. The space at the end of
  // "command 1 " matters, because without it "command 17 1" would match as well.
  bool phoneGot(const std::string& prefix, const std::string& padCode = kQirPad) {
    const bool got = runUntil([&] {
      for (const auto& line : phoneInput(padCode)) {
        if (line.rfind(prefix, 0) == 0) return true;
      }
      return false;
    }, 5s);
    return got;
  }
  // A set drops repeats and order, so a test that cares about double reports must also count the
  // events.
  std::set<std::string> labels() {
    std::set<std::string> out;
    for (const auto& params : pageEvents("phone_play_action", kQirPad)) out.insert(params["label"].asString());
    return out;
  }
  std::wstring label(PadFormQir* window, const wchar_t* name) {
    auto* l = ui::findControl<ui::Label>(window, name);
    return l ? l->GetText() : L"(none)";
  }
  // Returns null both when no window opened and when its stream did not start, so one ASSERT in
  // the caller covers both.
  PadFormQir* openPlaying() {
    PadFormQir* window = openWindow(addPad(kQirId));
    if (window && !playing(window)) return nullptr;
    return window;
  }
};

TEST_F(PadFormQirToolsTest, EachActionReportsItsLabel) {
  PadFormQir* window = openPlaying();
  ASSERT_NE(window, nullptr);
  // The first nine names have a label. The last six, from screenshot_local to the empty name, must
  // report nothing.
  for (const wchar_t* name : {L"volume_up", L"volume_down", L"rotation", L"shake", L"blow", L"screenshot",
                              L"clipboard", L"keyboard", L"upload", L"screenshot_local", L"screenshot_dir",
                              L"more", L"menu", L"onekey", L""}) {
    window->onToolAction(name);
    // Events beyond eight posts under way are dropped by design: each goes out before the next.
    EXPECT_TRUE(runUntil([&] { return post_->inFlight() == 0; }));
  }
  // Labels are not simply the action names: volume_up reports volUp and volume_down reports
  // volDown.
  const std::set<std::string> expected = {"volUp", "volDown", "rotation", "shake", "blow", "screenshot",
                                          "clipboard", "keyboard", "upload"};
  EXPECT_TRUE(runUntil([&] { return labels() == expected; }));
  // Repeats the comparison so that a failure prints both sets, which the polled condition cannot
  // do.
  EXPECT_EQ(labels(), expected);
  // Nine events for nine labels: the set alone would hide an action that reports twice.
  EXPECT_EQ(pageEvents("phone_play_action", kQirPad).size(), expected.size());
}

TEST_F(PadFormQirToolsTest, VolumeAndScreenshotsReachThePhone) {
  PadFormQir* window = openPlaying();
  ASSERT_NE(window, nullptr);
  window->onToolAction(L"volume_up");
  EXPECT_TRUE(phoneGot("command 1 "));

  window->onToolAction(L"screenshot");
  EXPECT_TRUE(hasNotice(L"截图成功，请到云机相册中查看"));
  EXPECT_TRUE(phoneGot("command 4 1"));

  const std::filesystem::path folder = AppEnvironment::instance().screenshotDir();
  auto pngs = [&] {
    std::set<std::filesystem::path> found;
    // With an error code the iterator does not throw on a missing folder but compares equal to the
    // end, so a folder not yet created counts as empty.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
      if (entry.path().extension() == ".png") found.insert(entry.path());
    }
    return found;
  };
  // The folder may already hold pictures, so new files are recognised by their absence from this
  // snapshot.
  const auto before = pngs();
  window->onToolAction(L"screenshot_local");
  EXPECT_TRUE(hasNotice(L"截图成功，请到本地截图目录中查看"));
  ASSERT_TRUE(runUntil([&] { return pngs().size() > before.size(); }));
  for (const auto& path : pngs()) {
    if (before.count(path)) continue;
    // A file can be listed before its content is written. The PNG signature is eight bytes long,
    // so a size above 8 means that the bytes read next are there.
    ASSERT_TRUE(runUntil([&] { return std::filesystem::file_size(path) > 8; }));
    std::ifstream in(path, std::ios::binary);
    char magic[4] = {};
    in.read(magic, 4);
    // The first signature byte is not a letter; the three after it spell PNG.
    EXPECT_EQ(std::string(magic + 1, 3), "PNG");
  }
}

TEST_F(PadFormQirToolsTest, WithoutASessionNothingIsTakenAndNoSuccessIsClaimed) {
  auto pad = addPad(kQirId);
  // Built directly and never shown, so no session has been started for it.
  PadFormQir window(pad, 1, services());
  window.onToolAction(L"screenshot");
  window.onToolAction(L"screenshot_local");
  window.onToolAction(L"volume_up");
  ui_->RunUntilIdle();
  // This is the common beginning of both success notices, the phone's and the local one, so one
  // check covers the two.
  EXPECT_FALSE(hasNotice(L"截图成功"));
  // The label reports the press and not its success, so screenshot and volume_up still count
  // without a session; screenshot_local has no label.
  EXPECT_TRUE(runUntil([&] { return labels() == std::set<std::string>{"screenshot", "volUp"}; }));
}

TEST_F(PadFormQirToolsTest, BlowSwitchesOnFirstAndIsStored) {
  // The stored value says on, yet the first press must switch on and not off: the button starts
  // from off whatever was stored. Flipping the stored value would send "command 7 0" first.
  StorageManager::instance().setBool("blow_status", true);
  PadFormQir* window = openPlaying();
  ASSERT_NE(window, nullptr);
  window->onToolAction(L"blow");
  EXPECT_TRUE(StorageManager::instance().getBool("blow_status", false));
  EXPECT_TRUE(phoneGot("command 7 1"));
  window->onToolAction(L"blow");
  // The fallback is the opposite of the expected value, here and above, so a missing key fails the
  // check.
  EXPECT_FALSE(StorageManager::instance().getBool("blow_status", true));
  EXPECT_TRUE(phoneGot("command 7 0"));
}

// The PC's capture devices as the vendor library lists them: `microphones` microphones and
// `cameras` cameras that make silence and a grey picture.
void installCaptureDevices(int microphones, int cameras) {
  std::vector<qiracore::GeneratedMicrophone> mics;
  for (int i = 0; i < microphones; ++i) {
    qiracore::GeneratedMicrophone m;
    m.info = {"Test Microphone " + std::to_string(i), "microphone-" + std::to_string(i)};
    m.fill = [](std::int16_t* samples, std::size_t count, std::int64_t) { std::fill(samples, samples + count, 0); };
    mics.push_back(m);
  }
  std::vector<qiracore::GeneratedCamera> cams;
  for (int i = 0; i < cameras; ++i) {
    qiracore::GeneratedCamera c;
    c.info = {"Test Camera " + std::to_string(i), "camera-" + std::to_string(i)};
    // Fills 240 rows of stride bytes; each byte becomes 128, the alpha byte of a pixel included.
    c.draw = [](std::uint8_t* bgra, int stride, std::int64_t) { std::fill(bgra, bgra + stride * 240, 128); };
    cams.push_back(c);
  }
  // The engine is a single instance, so the lists stay installed after a test ends. Counts of zero
  // install empty lists, which is how the tests take their devices away again.
  qiracore::QiracoreEngine::instance()->installMicrophones(mics);
  qiracore::QiracoreEngine::instance()->installCameras(cams);
}

TEST_F(PadFormQirToolsTest, MicrophoneWithoutDevicesSaysSoAndChangesNothing) {
  installCaptureDevices(0, 0);
  PadFormQir* window = openPlaying();
  ASSERT_NE(window, nullptr);
  window->onToolAction(L"microphone");
  // Either notice is right: the device list may still be loading, or it may be loaded and empty.
  EXPECT_TRUE(hasNotice(L"麦克风初始化中，请稍后重试") || hasNotice(L"未检测到麦克风"));
  window->onToolAction(L"camera");
  EXPECT_TRUE(hasNotice(L"摄像头初始化中，请稍后重试") || hasNotice(L"未检测到摄像头"));
  // A refused switch must not leave a claim behind, or this phone would own capture without using
  // it.
  EXPECT_TRUE(GlobalData::instance().captureOwnerPadCode().empty());
  EXPECT_FALSE(GlobalData::instance().microphoneBusy());
}

TEST_F(PadFormQirToolsTest, MicrophoneAndCameraKeepTheProcessWideOwner) {
  installCaptureDevices(2, 1);
  PadFormQir* window = openPlaying();
  ASSERT_NE(window, nullptr);
  // With two microphones the valid levels are 0 and 1, so 5 points past the list and switching on
  // must store 0. The fallback of -1 below tells a stored 0 from a missing key.
  StorageManager::instance().setInt("microphone_level", 5);
  window->onToolAction(L"microphone");
  EXPECT_EQ(StorageManager::instance().getInt("microphone_level", -1), 0);
  EXPECT_EQ(GlobalData::instance().captureOwnerPadCode(), kQirPad);
  EXPECT_TRUE(GlobalData::instance().microphoneBusy());
  EXPECT_TRUE(phoneGot("command 17 1"));
  window->onToolAction(L"camera");
  EXPECT_TRUE(GlobalData::instance().cameraBusy());
  window->onToolAction(L"microphone");
  EXPECT_FALSE(GlobalData::instance().microphoneBusy());
  // One owner covers both devices. The microphone is off but the camera still runs, so the claim
  // stays; it is given up when the camera goes off too.
  EXPECT_EQ(GlobalData::instance().captureOwnerPadCode(), kQirPad);
  EXPECT_TRUE(GlobalData::instance().cameraBusy());
  window->onToolAction(L"camera");
  EXPECT_FALSE(GlobalData::instance().cameraBusy());
  EXPECT_TRUE(GlobalData::instance().captureOwnerPadCode().empty());
  installCaptureDevices(0, 0);
}

TEST_F(PadFormQirToolsTest, TheLastWindowToSwitchOnOwnsTheMicrophone) {
  installCaptureDevices(1, 1);
  PadFormQir* first = openPlaying();
  ASSERT_NE(first, nullptr);
  PadFormQir* second = openWindow(addPad(216));
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(playing(second));
  first->onToolAction(L"microphone");
  second->onToolAction(L"microphone");
  // Ownership moves to the second phone although the first never switched its microphone off.
  EXPECT_EQ(GlobalData::instance().captureOwnerPadCode(), "QR0000216");
  // The first window shows its microphone off at its next tool rebuild.
  first->initToolItems();
  auto* tools = ui::findControl<ui::Box>(first, L"box_tool1");
  // The lookup tolerates a tool that is not in this box; the selection is then not checked.
  auto* item = tools ? dynamic_cast<ui::Box*>(tools->FindSubControl(L"microphone")) : nullptr;
  if (item) EXPECT_FALSE(dynamic_cast<ui::CheckBox*>(item->FindSubControl(L"img_logo"))->IsSelected());
  second->onToolAction(L"microphone");
  // The fixture releases only the claim of kQirPad, so this phone's claim has to be released here.
  GlobalData::instance().captureClaim().release("QR0000216");
  installCaptureDevices(0, 0);
}

TEST_F(PadFormQirToolsTest, DroppedFilesAreQueuedWholeInDropOrder) {
  UploadManagerOptions options;
  options.http = http_;
  options.apiBase = service_->apiBaseUrl();
  // Belongs to this test while the window holds a pointer to it, so the window must be destroyed
  // before the function ends.
  UploadManager uploads(options);
  PhoneWindowServices s = services();
  s.uploads = &uploads;
  auto pad = addPad(kQirId);
  // Opened through the static call because the window needs services that carry this test's upload
  // manager.
  PadFormQir::SingletonShowWithResolution(pad, s);
  ASSERT_TRUE(runUntil([&] { return windowOf(kQirId) != nullptr; }));
  PadFormQir* window = windowOf(kQirId);

  // The third file lies deeper than 259 characters: its path must arrive whole.
  const std::filesystem::path root = AppEnvironment::instance().dataDir() / "drops";
  std::filesystem::remove_all(root);
  std::filesystem::path deep = root;
  while (deep.string().size() < 300) deep /= std::string(40, 'd');
  std::filesystem::create_directories(deep);
  const std::vector<std::filesystem::path> files = {root / "a-first.txt", root / "b-second.txt", deep / "c-third.txt"};
  // Each temporary stream closes at the end of its statement, so the contents are written before
  // the drop.
  for (const auto& file : files) std::ofstream(file) << file.filename().string();
  HDROP__ drop;
  for (const auto& file : files) drop.files.push_back(file.string());
  // SendMessage returns after the window has handled the message, so the drop structure can live
  // on the stack.
  window->SendMessage(WM_DROPFILES, reinterpret_cast<WPARAM>(&drop));
  ASSERT_TRUE(runUntil([&] { return requestBodies("/cloudFile/uploadCheck").size() >= 3; }, 20s));
  std::vector<std::string> names;
  for (const auto& body : requestBodies("/cloudFile/uploadCheck")) {
    Json::Value value;
    parseJsonString(body, value);
    names.push_back(value["fileItems"][0]["fileName"].asString());
  }
  // The order of the check requests shows the order of the queue. Each request is read for its
  // first file item, giving one name per dropped file.
  EXPECT_EQ(names, (std::vector<std::string>{"a-first.txt", "b-second.txt", "c-third.txt"}));
  // The queue is drained after the destroy and before the folder and the upload manager go away.
  window->DestroyWindow();
  ui_->RunUntilIdle();
  std::filesystem::remove_all(root);
}

TEST_F(PadFormQirToolsTest, AdbPanelShowsTheTunnelAndRereadsAfterSwitchingOn) {
  DisplayLock clipboard;  // the X clipboard is shared with test programs running beside this one
  GlobalData::instance().commonConfig()->adbButtonSwitch = 1;
  PadFormQir* window = openWindow(addPad(kQirId));
  ASSERT_NE(window, nullptr);
  const std::wstring notEnabled = ui::MutiLanguage::GetInstance()->GetStringViaID(L"STRID_PAD_TOOL_ADB_NOT_ENABLE_TEXT");
  // An empty text would equal a label that was never filled, and the comparisons below would prove
  // nothing.
  ASSERT_FALSE(notEnabled.empty());

  window->onToolAction(L"adb");
  EXPECT_TRUE(window->FindControl(L"box_extra")->IsVisible());
  ASSERT_TRUE(runUntil([&] { return requestBodies("/userEquipment/padAdb").size() == 1; }));
  // The wait above ends when the service has the request; this pause lets the reply reach the
  // labels.
  runUntil([] { return false; }, 200ms);
  EXPECT_EQ(label(window, L"label_tunnel_ip"), notEnabled);
  Json::Value body;
  ASSERT_TRUE(parseJsonString(requestBodies("/userEquipment/padAdb").at(0), body));
  EXPECT_EQ(body["padCode"].asString(), kQirPad);
  // The type is checked first because asBool would also accept a number such as 1.
  EXPECT_TRUE(body["enabled"].isBool() && body["enabled"].asBool());
  for (const wchar_t* name : {L"label_tunnel_passwd", L"label_adb_address", L"label_adb_expire"}) {
    EXPECT_EQ(label(window, name), notEnabled);
  }
  auto* check = ui::findControl<ui::CheckBox>(window, L"chk_open_adb");
  ASSERT_NE(check, nullptr);
  EXPECT_FALSE(check->IsSelected());
  // Opening the panel only reads the state; switching on needs the click further down.
  EXPECT_TRUE(requestBodies("/userEquipment/openOnlineAdb").empty());
  window->copyAdbField(L"btn_copy_ip");
  // The button copies what the label shows, even when that is the text for a tunnel that is not
  // enabled.
  EXPECT_EQ(win::GetClipboardText().value_or(L""), notEnabled);
  EXPECT_TRUE(hasNotice(L"已复制到剪切板"));

  ASSERT_TRUE(ui::headless::Click(check));
  ASSERT_TRUE(runUntil([&] { return requestBodies("/userEquipment/openOnlineAdb").size() == 1; }));
  ASSERT_TRUE(parseJsonString(requestBodies("/userEquipment/openOnlineAdb")[0], body));
  EXPECT_TRUE(body["enabled"].asBool());
  runUntil([] { return false; }, 200ms);  // the reply has come back and armed the re-read
  // Pins the delay to 500 ms: after 499 ms the count of reads must still be 1, and one more
  // millisecond brings the second.
  advance(499ms);
  runUntil([] { return false; }, 100ms);
  EXPECT_EQ(requestBodies("/userEquipment/padAdb").size(), 1u);
  advance(1ms);
  ASSERT_TRUE(runUntil([&] { return requestBodies("/userEquipment/padAdb").size() == 2; }));
  ASSERT_TRUE(runUntil([&] { return label(window, L"label_tunnel_ip") != notEnabled; }));
  EXPECT_TRUE(check->IsSelected());
  const std::wstring address = label(window, L"label_adb_address");
  // The label holds the bare address, and the "adb connect " in front is added when copying, so
  // the clipboard gets a complete command.
  EXPECT_EQ(address.find(L"adb connect"), std::wstring::npos);
  EXPECT_EQ(address.rfind(L"127.0.0.1:", 0), 0u);
  window->copyAdbField(L"btn_copy_address");
  EXPECT_EQ(win::GetClipboardText().value_or(L""), L"adb connect " + address);
}

TEST_F(PadFormQirToolsTest, AdbFailuresShowTheServersMessage) {
  // The HTTP status is 200 and the failure is the code in the JSON body, so the window has to read
  // the reply to notice it.
  setSwitch("/userEquipment/padAdb", 200, R"({"code":500,"msg":"ADB服务暂不可用"})");
  PadFormQir* window = openWindow(addPad(kQirId));
  ASSERT_NE(window, nullptr);
  window->onToolAction(L"adb");
  EXPECT_TRUE(runUntil([&] { return hasNotice(L"ADB服务暂不可用"); }));
  // The panel stays open after a failed read.
  EXPECT_TRUE(window->FindControl(L"box_extra")->IsVisible());
}

}  // namespace
}  // namespace phone_test
