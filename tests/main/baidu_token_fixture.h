#pragma once
// The main window with Baidu sessions: the main-window world plus the video threads 15 to 18,
// sessions made as the preview session list makes them (their token callback reaches the
// window's queue on the UI thread), the phones' log of what they received, and a gate that
// holds a worker thread while a test looks.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/pad_info.h"
#include "main_fixture.h"
#include "service/phones/simulated_phone.h"
#include "session/pad_control_bd.h"

namespace main_test {

// Holds a worker thread in a task until opened.
class ThreadGate {
 public:
  explicit ThreadGate(int threadId);
  ~ThreadGate() { open(); }
  void open();
  bool entered();

 private:
  struct State {
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    bool entered = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

class BaiduTokenTest : public MainWindowTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::shared_ptr<PadInfo> record(int id);
  // A record of type "1" (status 1, cvmStatus 100) that only the client knows.
  std::shared_ptr<PadInfo> clientOnlyRecord(int id, const std::string& padCode);
  std::shared_ptr<PadControlBD> baiduSession(int id);
  // A session id issued by the service and the phone link's address as preview or control data.
  void givePreviewToken(PadInfo& pad);
  void giveControlToken(PadInfo& pad);
  int linkPort();

  std::vector<Json::Value> tokenBodies(bool preview);
  int tokenCount(bool preview) { return static_cast<int>(tokenBodies(preview).size()); }
  std::vector<std::string> phoneInputs(const std::string& padCode);
  std::vector<phonelink::Hello> phoneHellos(const std::string& padCode);
  int logCount(const std::string& part);
  std::string dumpLog(const std::string& part);
  bool stays(const std::function<bool()>& never, std::chrono::milliseconds time = std::chrono::milliseconds(400));

  std::vector<std::unique_ptr<IdThread>> videoThreads_;
};

// Every log line since the test began.
void clearLogLines();

}  // namespace main_test
