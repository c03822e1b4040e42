// One Baidu session driven from everywhere at once (run under ThreadSanitizer): the grid's mute
// calls and preview restarts on the video threads, token replies on the HTTP workers, the
// library's connection events, and macro touches.
#include <atomic>
#include <thread>

#include "baidu_session_fixture.h"
#include "core/global_data.h"
#include "platform/base/thread_registry.h"

namespace session_test {
namespace {

using PadControlBDRace = BaiduSessionTest;

TEST_F(PadControlBDRace, VideoThreadsRepliesAndLibraryEventsAtOnce) {
  auto pad = baiduPad();
  givePreviewToken(*pad);
  auto s = session(pad);
  // The session asks for its preview token as the main window would answer it: on a worker.
  std::weak_ptr<PadControlBD> weak = s;
  s->setFrameCallback([this, pad, weak](int) {
    nbase::PostTask(3, [this, pad, weak] {
      givePreviewToken(*pad);
      if (auto live = weak.lock()) {
        live->clearPreviewTokenPending();
        live->startPreviewIfIdle();
      }
    });
  });
  std::atomic<bool> done{false};
  std::atomic<int> rounds{0};
  std::thread macro([&] {
    int i = 0;
    while (!done.load()) {
      s->sendNormalizedTouch(i % 3, 1, 0.3f, 0.6f, 720, 1280, 1.0f, i % 2, "macro");
      s->sendNavigationKey(1 + i % 3, "");
      ++i;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  for (int round = 0; round < 40; ++round) {
    for (int thread = 15; thread <= 18; ++thread) {
      nbase::PostTask(thread, [s, round, thread, &rounds] {
        s->setMuteState((round + thread) % 3 == 0, true);
        if (round % 7 == thread - 15) s->restartPreviewIfIdle();
        s->setCardPortrait(round % 2);
        ++rounds;
      });
    }
    // Token replies of the large flow on the HTTP pool, and the flow switching under them.
    if (round % 5 == 0) {
      s->setLargeFlow(round % 10 == 0);
      s->reqBaiduToken(false);
    }
    if (round % 8 == 3) {
      Json::Value body;
      body["previews"] = true;
      postService("/_test/phone/BD0000101/idle", body);
    }
    if (round % 8 == 6) postService("/_test/phone/BD0000101/cut", Json::Value(Json::objectValue));
    s->getRemoteWidth();
    s->isControlConnected();
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
  ASSERT_TRUE(runUntil([&] { return rounds.load() == 160; }, std::chrono::seconds(30)));
  done = true;
  macro.join();
  s->setLargeFlow(false);
  s->setMuteState(false, true);
  s->stop2();
  EXPECT_FALSE(s->isConnected());
  EXPECT_TRUE(runUntil([&] { return streams(kBaiduPad, phonelink::Role::Preview) == 0; }));
}

}  // namespace
}  // namespace session_test
