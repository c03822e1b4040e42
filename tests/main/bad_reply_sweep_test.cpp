// Every route of the service answering one bad reply (not JSON, of the wrong types, 10 MB, cut
// off) while the main window starts, with the windows it opens then, and while it refreshes a
// device list it already shows: the UI thread never runs long, memory stays flat, the reply's
// error is shown, and the list on screen stays.
#include <malloc.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "core/global_data.h"
#include "main_fixture.h"
#include "net/reply_rules.h"
#include "platform/kit/label.h"
#include "service/switches.h"
#include "tests/support/deadline.h"
#include "video/allocator_arenas.h"

namespace main_test {
namespace {

using namespace std::chrono_literals;

std::string tenMegabytes() { return std::string(10u << 20, 'x'); }

struct BadReply {
  const char* name;
  // Made when the test sends it: the names are read at every start of the program, and two
  // 10 MB bodies built there cost each of its tests a second.
  std::string (*body)();  // empty with cut: the connection is cut before any of the body
  bool cut = false;
  // The text that must show: the error of the reply's kind.
  std::wstring error;
  // The error starts with this text (a long server message is shown cut).
  bool prefix = false;
};

std::vector<BadReply> badReplies() {
  return {
      {"not JSON", [] { return std::string("<html>502 Bad Gateway</html>"); }, false, reply_text::kBadFormat},
      {"data a text", [] { return std::string(R"({"code":200,"msg":"success","data":"x"})"); }, false,
       reply_text::kBadFormat},
      {"data an object", [] { return std::string(R"({"code":200,"msg":"success","data":{"groupId":1}})"); }, false,
       reply_text::kBadFormat},
      {"data null", [] { return std::string(R"({"code":200,"msg":"success","data":null})"); }, false,
       reply_text::kBadFormat},
      {"groups of the wrong type", [] { return std::string(R"({"code":200,"msg":"success","data":[1,"x",null]})"); },
       false, reply_text::kBadFormat},
      {"10 MB of data", [] { return R"({"code":200,"msg":"success","data":")" + tenMegabytes() + "\"}"; }, false,
       reply_text::kBadFormat},
      {"10 MB message", [] { return R"({"code":500,"msg":")" + tenMegabytes() + "\"}"; }, false,
       std::wstring(64, L'x'), true},
      {"cut off", [] { return std::string(); }, true, reply_text::kNetwork},
  };
}

// Bytes the process's heap holds in use, the service's included (it runs in the process).
long heapInUse() {
  const struct mallinfo2 info = ::mallinfo2();
  return static_cast<long>(info.uordblks + info.hblkhd);
}

// The process's resident size once the allocator has given back the free pages it keeps for
// reuse, so that a reply long gone is not counted, but whatever else stays (caches, text
// layouts, thread stacks) is.
long residentBytes() {
  ::malloc_trim(0);
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

// What memory the process holds, by both measures.
struct MemoryUse {
  long heap = heapInUse();
  long resident = residentBytes();
};

// Within 50 MB of before by both measures.
void expectMemoryWithin50MbOf(const MemoryUse& before) {
  const MemoryUse now;
  EXPECT_LT(now.heap - before.heap, 50l << 20) << "heap in use grew by " << ((now.heap - before.heap) >> 20) << " MB";
  EXPECT_LT(now.resident - before.resident, 50l << 20)
      << "resident size grew by " << ((now.resident - before.resident) >> 20) << " MB";
}

class BadReplySweep : public MainWindowTest, public ::testing::WithParamInterface<std::size_t> {
 protected:
  // The production time-outs: twenty replies of 10 MB at once take the in-process service a
  // while on a busy machine, and a time-out would be another failure than the one swept.
  void SetUp() override {
    // The client's own heaps, so that the resident size is the one it would have.
    video::limitAllocatorArenas();
    MainWindowTest::SetUp();
    HttpManagerOptions options;
    options.apiBaseUrl = service_->apiBaseUrl();
    http_ = std::make_unique<HttpManager>(options);
  }

  void answerEveryRouteWith(const BadReply& reply, std::chrono::milliseconds delay = 0ms) {
    service::Switch sw;
    sw.delay = delay;
    if (reply.cut) {
      sw.cutConnection = true;
    } else {
      sw.body = reply.body();
    }
    service_->context().switches().set(service::Switches::kEveryRoute, sw);
  }

  bool errorShown(const BadReply& reply) {
    for (const auto& text : openNoticeTexts()) {
      if (reply.prefix ? text.rfind(reply.error, 0) == 0 : text == reply.error) return true;
    }
    return false;
  }

  // Pumps the UI thread until done() holds; longest_ is then the longest task it ran.
  bool pump(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s) {
    const auto deadline = test_support::deadlineIn(timeout);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (ui_->RunUntilIdle() == 0) std::this_thread::sleep_for(1ms);
    }
    longest_ = ui_->TakeLongestTask();
    return true;
  }
  // Also counts what ran after the pump (while the workers were drained).
  void expectNoLongTask() {
    if (auto late = ui_->TakeLongestTask(); late.took > longest_.took) longest_ = late;
    EXPECT_LT(longest_.took, test_support::stretched(100ms)) << "posted at " << longest_.from;
  }

  std::wstring allDevicesLabel() {
    auto* label = dynamic_cast<ui::Label*>(main_->FindControl(L"label_all_num"));
    return label ? label->GetText() : std::wstring();
  }

  ui::headless::UiThread::LongestTask longest_;
};

TEST_P(BadReplySweep, TheDeviceListOnScreenOutlivesIt) {
  const BadReply reply = badReplies().at(GetParam());
  SCOPED_TRACE(reply.name);
  openMain();
  const std::vector<int> listed = GlobalData::instance().devices()->allPadIds;
  const std::wstring label = allDevicesLabel();
  ASSERT_GT(listed.size(), 1u);
  ASSERT_NE(label, L"全部设备(0)");
  const MemoryUse before;
  answerEveryRouteWith(reply);
  ui_->TakeLongestTask();
  main_->reqPadInfoAllList(false);
  ASSERT_TRUE(pump([&] { return !main_->isRefreshing() && errorShown(reply); }));
  ASSERT_TRUE(drain());
  expectNoLongTask();
  expectMemoryWithin50MbOf(before);
  EXPECT_EQ(GlobalData::instance().devices()->allPadIds, listed);
  EXPECT_EQ(allDevicesLabel(), label);
  service_->context().switches().clearAll();
}

// The start: the user's record, the configurations, the pop-ups, the forced-update check, the
// status texts, the input-method setting, the clock and the first list all answer badly.
TEST_P(BadReplySweep, TheStartOutlivesIt) {
  const BadReply reply = badReplies().at(GetParam());
  SCOPED_TRACE(reply.name);
  // Held back a moment, so that what the window's own opening takes is not counted.
  answerEveryRouteWith(reply, 1000ms);
  openMain(false);
  ui_->RunUntilIdle();
  ui_->TakeLongestTask();
  const MemoryUse before;
  advance(3000ms);
  ASSERT_TRUE(pump([&] { return main_->initialLoadStarted() && !main_->isRefreshing() && errorShown(reply); }, 120s))
      << main_->initialLoadStarted() << main_->isRefreshing() << openNoticeTexts().size() << " lists "
      << count(api("/userEquipment/list")) << " times " << count(api("/time"));
  ASSERT_TRUE(drain());
  expectNoLongTask();
  expectMemoryWithin50MbOf(before);
  EXPECT_FALSE(alive_.expired());
  service_->context().switches().clearAll();
}

INSTANTIATE_TEST_SUITE_P(EveryKind, BadReplySweep, ::testing::Range<std::size_t>(0, 8),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           std::string name = badReplies().at(info.param).name;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace main_test
