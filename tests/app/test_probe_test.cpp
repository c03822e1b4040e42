// The journeys' probe: a control it says takes a click is one a click at that point reaches,
// which it does not when another window of the client lies over it; and the place it gives is
// the one after the window's due layout, and what that layout posted, have run.
#include "app/test_probe.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <sstream>
#include <string>

#include "platform/base/thread_registry.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/headless/driver.h"
#include "platform/kit/window_impl_base.h"
#include "tests/support/headless_pump.h"
#include "tests/support/own_temp_path.h"

namespace {

class ProbedWindow : public ui::WindowImplBase {
 public:
  explicit ProbedWindow(std::wstring cls) : cls_(std::move(cls)) {}
  std::wstring GetSkinFolder() override { return L"test"; }
  std::wstring GetSkinFile() override { return L"form.xml"; }
  std::wstring GetWindowClassName() const override { return cls_; }
  void OnFinalMessage(HWND) override {}

 private:
  std::wstring cls_;
};

// One request over the probe's socket, as a journey sends it.
std::string ask(const std::string& socketPath, const std::string& line) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
    const std::string request = line + "\n";
    if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      for (ssize_t got; (got = read(fd, buffer, sizeof(buffer))) > 0;) reply.append(buffer, static_cast<size_t>(got));
    }
  }
  close(fd);
  return reply;
}

class TestProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    socket_ = test_support::ownTempPath("kavo_probe").string() + ".sock";
    setenv("KAVO_TEST_PROBE_SOCKET", socket_.c_str(), 1);
    ui::headless::UseHeadlessBackend();
    const char* source = std::getenv("KAVO_SOURCE_DIR");
    ui::GlobalManager::Startup(ui::Utf8ToWide(std::string(source ? source : ".") + "/tests/kit/res/"), nullptr, false);
    app::startTestProbe();
  }
  void TearDown() override {
    app::stopTestProbe();
    for (auto* window : {over_.get(), under_.get()}) {
      if (window && window->IsWindow()) window->DestroyWindow();
    }
    ui_.RunUntilIdle();
    ui::GlobalManager::Shutdown();
    unsetenv("KAVO_TEST_PROBE_SOCKET");
  }

  std::unique_ptr<ProbedWindow> open(const wchar_t* cls, const ui::UiRect& at, DWORD exStyle = 0) {
    auto window = std::make_unique<ProbedWindow>(cls);
    window->Create(nullptr, cls, WS_POPUP, exStyle, at);
    window->ShowWindow();
    ui_.RunUntilIdle();
    return window;
  }

  // The probe's answer about a control of the window below, asked from another thread while
  // this one runs the UI.
  Json::Value control(const std::string& name) {
    auto reply = std::async(std::launch::async, [this, name] {
      return ask(socket_, R"({"op":"controls","window":"Under","name":")" + name + R"("})");
    });
    EXPECT_TRUE(test_support::pumpUntil(
        ui_, [&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        std::chrono::seconds(10)));
    Json::Value answer;
    std::istringstream in(reply.get());
    Json::CharReaderBuilder reader;
    std::string errors;
    EXPECT_TRUE(Json::parseFromStream(reader, in, &answer, &errors)) << errors;
    EXPECT_EQ(answer.size(), 1u);
    return answer.isArray() && answer.size() == 1 ? answer[0] : Json::Value();
  }
  Json::Value okButton() { return control("btn_ok"); }

  ui::headless::UiThread ui_;
  std::string socket_;
  std::unique_ptr<ProbedWindow> under_, over_;
};

TEST_F(TestProbe, AControlUnderAnotherWindowOfTheClientTakesNoClick) {
  under_ = open(L"Under", {100, 100, 400, 300});
  const Json::Value alone = okButton();
  ASSERT_TRUE(alone["shown"].asBool());
  EXPECT_TRUE(alone["takesClick"].asBool());
  const int x = alone["shownX"].asInt() + alone["shownW"].asInt() / 2;
  const int y = alone["shownY"].asInt() + alone["shownH"].asInt() / 2;

  // A window over the button's centre takes the click; beside it, it does not.
  over_ = open(L"Over", {x - 20, y - 20, x + 280, y + 180});
  EXPECT_FALSE(okButton()["takesClick"].asBool());
  over_->SetPos({x + 1, y + 1, x + 301, y + 201}, false, SWP_NOZORDER | SWP_NOACTIVATE);
  ui_.RunUntilIdle();
  EXPECT_TRUE(okButton()["takesClick"].asBool());

  // A hidden window, or one that lets the pointer through, takes nothing either.
  over_->SetPos({x - 20, y - 20, x + 280, y + 180}, false, SWP_NOZORDER | SWP_NOACTIVATE);
  over_->ShowWindow(false, false);
  ui_.RunUntilIdle();
  EXPECT_TRUE(okButton()["takesClick"].asBool());
  over_->DestroyWindow();
  over_ = open(L"Over", {x - 20, y - 20, x + 280, y + 180}, WS_EX_TRANSPARENT | WS_EX_NOACTIVATE);
  EXPECT_TRUE(okButton()["takesClick"].asBool());

  // Raised above the window over it, the button takes the click again.
  over_->DestroyWindow();
  over_ = open(L"Over", {x - 20, y - 20, x + 280, y + 180});
  EXPECT_FALSE(okButton()["takesClick"].asBool());
  under_->ActiveWindow();
  ui_.RunUntilIdle();
  EXPECT_TRUE(okButton()["takesClick"].asBool());
}

// Moves itself aside in a task its layout posts, as the first-run guide's card does.
class LatePlaced : public ui::Control {
 public:
  static constexpr int kShift = 40;
  void SetPos(ui::UiRect rc) override {
    ui::Control::SetPos(rc);
    nbase::PostTask(0, ToWeakCallback([this, rc] {
                      ui::Control::SetPos({rc.left + kShift, rc.top, rc.right + kShift, rc.bottom});
                    }));
  }
};

TEST_F(TestProbe, APlaceIsGivenAfterTheLayoutThatIsDueAndWhatItPosted) {
  under_ = open(L"Under", {100, 100, 400, 300});
  const int okTop = okButton()["y"].asInt();

  // The edit grows and a control joins the body: both wait for the window's next layout.
  ui::Control* edit = under_->FindControl(L"edit");
  edit->SetFixedHeight(edit->GetFixedHeight() + 30, false);
  auto* late = new LatePlaced();
  late->SetName(L"late");
  late->SetFixedWidth(20, true, false);
  late->SetFixedHeight(20, false);
  dynamic_cast<ui::Box*>(under_->FindControl(L"body"))->Add(late);
  ASSERT_TRUE(under_->IsArrangeNeeded());

  const Json::Value answer = control("late");
  ui_.RunUntilIdle();
  const ui::UiRect origin = under_->GetPos();
  const ui::UiRect settled = late->GetVisualPos();
  EXPECT_EQ(answer["x"].asInt(), origin.left + settled.left) << "the place before its own placement";
  EXPECT_EQ(answer["y"].asInt(), origin.top + settled.top);
  EXPECT_EQ(okButton()["y"].asInt(), okTop + 30) << "the button's place before the layout";
}

}  // namespace
