// Browser controls and the engine host with real browsers: lazy creation, queued loads, idle
// release, the browser count behind the quit, where website data lands, and where the page shows.
#include <gdk/gdk.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "platform/base/clock.h"
#include "platform/browser/cef_browser.h"
#include "platform/browser/cef_manager.h"
#include "tests/browser/browser_fixture.h"

namespace browser_test {
namespace {

namespace fs = std::filesystem;
using BrowserControlTest = BrowserTest;

// Matches a part of a line, so callers need not know the fields around it.
bool logged(const std::vector<std::string>& lines, const std::string& part) {
  for (const auto& line : lines) {
    if (line.find(part) != std::string::npos) return true;
  }
  return false;
}

// A lazy control counts as having no browser until its first load: the accessors must answer in
// that state, and turning the loop alone must not create one.
TEST_F(BrowserControlTest, LazyControlCreatesItsBrowserOnTheFirstLoadOnly) {
  HostForm* host = openHost(true);
  auto* web = host->browser();
  pump(200ms);
  EXPECT_EQ(web->GetBrowser(), nullptr);
  EXPECT_EQ(nim_comp::CefManager::instance()->browserCount(), 0);
  EXPECT_FALSE(web->IsLoading());
  EXPECT_FALSE(web->HasActiveDownloads());
  int created = 0;
  web->setAfterCreatedHandler([&](const auto&) { ++created; });
  // Two loads in one turn while the browser is being made: one creation, and only the later
  // load runs. The load starts the engine's web processes, as long as waitLoaded allows for on a
  // busy machine.
  web->LoadUrl(ui::Utf8ToWide(page("one")));
  web->LoadUrl(ui::Utf8ToWide(page("two")));
  ASSERT_TRUE(runUntil(
      [&] {
        // Not loading is not enough, since the wait must end on the later of the two pages.
        auto b = web->GetBrowser();
        return b && !b->IsLoading() && b->GetURL().find("two") != std::string::npos;
      },
      60s))
      << (web->GetBrowser() ? "the browser shows \"" + web->GetBrowser()->GetURL() + "\"" +
                                  (web->GetBrowser()->IsLoading() ? ", still loading" : "")
                            : std::string("no browser was made"))
      << "; made " << created << " time(s)";
  EXPECT_EQ(created, 1);
  EXPECT_EQ(nim_comp::CefManager::instance()->browserCount(), 1);
  // The first address must not even have been requested, not merely been replaced on the screen.
  for (const std::string& target : recorded("/quenvar-web-pc/navigationPage")) {
    EXPECT_NE(target.find("parameterUrl=two"), std::string::npos) << target;
  }
}

// Releasing drops the browser but keeps the control and its window usable, so the next load goes
// through creation again, including the created handler.
TEST_F(BrowserControlTest, IdleReleaseClosesOnlyTheBrowserAndTheNextLoadMakesANewOne) {
  HostForm* host = openHost(true);
  auto* web = host->browser();
  int created = 0;
  // Registers the function per browser: the handler runs again for the second one, whose page is
  // then checked for an answer as well.
  web->setAfterCreatedHandler([&](const auto&) {
    ++created;
    web->RegisterCppFunction("getToken", [](const std::string&, nim_comp::ReportResultFunction reply) {
      reply(true, "{\"token\":\"t\"}");
    });
  });
  web->LoadUrl(ui::Utf8ToWide(page("goods/index")));
  ASSERT_TRUE(waitLoaded(web, origin()));
  ASSERT_EQ(results(web, 1)[0]["ok"].asBool(), true);
  auto* cef = nim_comp::CefManager::instance();
  ASSERT_EQ(cef->browserCount(), 1);

  ASSERT_TRUE(web->ReleaseBrowserWhenIdle());
  // The address is cleared at once, while the browser count falls only after the loop has turned.
  EXPECT_TRUE(web->GetUrl().empty());
  ASSERT_TRUE(runUntil([&] { return cef->browserCount() == 0; }));
  EXPECT_TRUE(logged(log_, "CEF idle close native child"));
  EXPECT_TRUE(logged(log_, "canCloseChild=true"));
  // Only the browser's child window closes; the window around it stays.
  EXPECT_TRUE(host->IsWindow());
  EXPECT_FALSE(web->ReleaseBrowserWhenIdle());  // nothing left to release

  web->LoadUrl(ui::Utf8ToWide(page("goods/index")));
  ASSERT_TRUE(waitLoaded(web, origin()));
  EXPECT_EQ(created, 2);
  EXPECT_EQ(cef->browserCount(), 1);
  EXPECT_TRUE(results(web, 1)[0]["ok"].asBool());
}

// A running download belongs to the browser, so an idle release has to be refused until it ends
// and must succeed afterwards.
TEST_F(BrowserControlTest, ReleaseIsRefusedWhileADownloadRuns) {
  HostForm* host = openHost(false);
  auto* web = host->browser();
  web->LoadUrl(ui::Utf8ToWide(page("goods/index")));
  ASSERT_TRUE(waitLoaded(web, origin()));
  // This navigation turns into a download, which the control then reports as active.
  web->LoadUrl(ui::Utf8ToWide(origin() + "/quenvar-web-pc/download/slow"));
  ASSERT_TRUE(runUntil([&] { return web->HasActiveDownloads(); }));
  EXPECT_FALSE(web->ReleaseBrowserWhenIdle());
  ASSERT_TRUE(runUntil([&] { return !web->HasActiveDownloads(); }));
  EXPECT_TRUE(fs::exists(cefTemp() / "CefLocalStorage" / "Downloads" / "slow.bin"));
  // The load that became the download was asked for once only.
  pump(300ms);
  EXPECT_EQ(recorded("/quenvar-web-pc/download/slow").size(), 1u);
  EXPECT_TRUE(web->ReleaseBrowserWhenIdle());
}

// No loop turn lies between the load and the release, so the release meets a browser that is still
// being made.
TEST_F(BrowserControlTest, ReleaseWhileCreatingLeavesNoBrowserBehind) {
  HostForm* host = openHost(true);
  auto* web = host->browser();
  web->LoadUrl(ui::Utf8ToWide(page("goods/index")));
  ASSERT_TRUE(web->ReleaseBrowserWhenIdle());
  auto* cef = nim_comp::CefManager::instance();
  // The count is 0 before the creation too and would prove nothing, so the wait is for the logged
  // decrement.
  ASSERT_TRUE(runUntil([&] { return logged(log_, "browser count decrement"); }));
  EXPECT_EQ(cef->browserCount(), 0);
  EXPECT_EQ(web->GetBrowser(), nullptr);
  EXPECT_TRUE(host->IsWindow());
}

// A quit request is held back until the browser count reaches zero. The code of the first request
// is kept: 7 is posted although 9 was asked for later.
TEST_F(BrowserControlTest, QuitWaitsForBothBrowsersAndPostsTheFirstCode) {
  auto* cef = nim_comp::CefManager::instance();
  std::vector<int> posted;
  // Stands in for the real posting of the quit, so the code is recorded and the test's loop goes
  // on; true reports it as posted.
  cef->setQuitPoster([&](int code) {
    posted.push_back(code);
    return true;
  });
  HostForm* first = openHost(false, {100, 100, 500, 400});
  HostForm* second = openHost(false, {520, 100, 920, 400});
  ASSERT_TRUE(runUntil([&] { return cef->browserCount() == 2; }));
  cef->RequestQuit(7);
  cef->RequestQuit(9);
  pump(200ms);
  EXPECT_TRUE(posted.empty());
  EXPECT_TRUE(logged(log_, "reason=exit-code-mismatch requestedExitCode=9 retainedExitCode=7"));
  first->DestroyWindow();
  // One of two browsers is gone: the quit must still be waiting.
  ASSERT_TRUE(runUntil([&] { return cef->browserCount() == 1; }));
  pump(100ms);
  EXPECT_TRUE(posted.empty());
  second->DestroyWindow();
  ASSERT_TRUE(runUntil([&] { return !posted.empty(); }));
  EXPECT_EQ(posted, std::vector<int>{7});
  EXPECT_EQ(cef->quitCode(), 7);
  EXPECT_TRUE(logged(log_, "CEF lifecycle quit finalize scheduled source=browser-count-zero"));
  EXPECT_TRUE(logged(log_, "CEF lifecycle quit wait complete browserCount=0"));
  // A request after the post is ignored, even with the same code.
  cef->RequestQuit(7);
  EXPECT_TRUE(logged(log_, "CEF lifecycle duplicate quit request ignored reason=already-posted"));
  EXPECT_EQ(posted.size(), 1u);
}

// The wait for browsers is bounded, so one that does not close cannot keep the program alive. The
// bound is measured on the test clock, while runUntil keeps real time and can still time out.
TEST_F(BrowserControlTest, AnUnclosedBrowserEndsTheQuitWaitAfterTenSeconds) {
  nbase::ManualClock clock;
  nbase::SetClockForTesting(&clock);
  auto* cef = nim_comp::CefManager::instance();
  std::vector<int> posted;
  cef->setQuitPoster([&](int code) {
    posted.push_back(code);
    return true;
  });
  openHost(false);
  ASSERT_TRUE(runUntil([&] { return cef->browserCount() == 1; }));
  cef->RequestQuit(0);
  // 9 s is short of the limit, so nothing may be posted; the further second brings it to exactly
  // 10 s, logged as 10000 ms.
  clock.Advance(std::chrono::seconds(9));
  pump(200ms);
  EXPECT_TRUE(posted.empty());
  clock.Advance(std::chrono::seconds(1));
  ASSERT_TRUE(runUntil([&] { return !posted.empty(); }, 5s));
  EXPECT_TRUE(logged(log_, "CEF lifecycle quit wait expired browserCount=1"));
  EXPECT_TRUE(logged(log_, "elapsedMs=10000"));
  // The clock is a local, so it is taken out of use before it is destroyed.
  nbase::SetClockForTesting(nullptr);
}

TEST_F(BrowserControlTest, CookiesLandOnlyUnderTheEngineFolder) {
  HostForm* host = openHost(false);
  auto* web = host->browser();
  web->LoadUrl(ui::Utf8ToWide(page("goods/index")));
  ASSERT_TRUE(waitLoaded(web, origin()));
  // With max-age the cookie is persistent; a session cookie need not reach the disk. The closing 0
  // gives the script a plain result to return.
  evaluate(web, "document.cookie = 'kavo_cookie_probe=1; max-age=3600; path=/'; 0");
  // The network process writes the cookie store on its own schedule.
  auto holdsCookie = [](const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    // Searches the raw bytes for the cookie's name, which works without knowing the store's
    // format.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bytes.find("kavo_cookie_probe") != std::string::npos;
  };
  ASSERT_TRUE(runUntil([&] {
    for (const auto& entry : fs::recursive_directory_iterator(cefTemp())) {
      if (entry.is_regular_file() && holdsCookie(entry.path())) return true;
    }
    return false;
  }));
  struct stat info {};
  ASSERT_EQ(::stat(cefTemp().c_str(), &info), 0);
  // The mask drops the file type bits, leaving the permissions: full access for the owner, none
  // for group and others.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((cefTemp() / "CefLocalStorage").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  for (const auto& entry : fs::recursive_directory_iterator(xdgRoot())) {
    const std::string path = entry.path().string();
    // rfind with position 0 can match only at the start, which makes it a prefix test: files under
    // the engine folder are skipped, and the rest must hold neither the cookie nor "webkit" in
    // their path.
    if (path.rfind(cefTemp().string(), 0) == 0 || !entry.is_regular_file()) continue;
    EXPECT_FALSE(holdsCookie(entry.path())) << path;
    EXPECT_EQ(path.find("webkit"), std::string::npos) << path;
  }
}

// The colour of a screen pixel, as 0xRRGGBB.
unsigned pixelAt(int x, int y) {
  // Reads the root window, so the result is what the screen shows at that point, whichever window
  // painted it.
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, x, y, 1, 1);
  // A failed capture gives 0, which matches neither colour the test looks for.
  if (!shot) return 0;
  const guchar* p = gdk_pixbuf_get_pixels(shot);
  // Bytes 2f, 54, eb become 0x2f54eb.
  const unsigned rgb = (p[0] << 16) | (p[1] << 8) | p[2];
  g_object_unref(shot);
  return rgb;
}

TEST_F(BrowserControlTest, PageShowsExactlyOverTheControlAlsoAfterAResize) {
  HostForm* host = openHost(false, {100, 100, 700, 500});
  auto* web = host->browser();
  web->LoadUrl(ui::Utf8ToWide(page("goods/index")));
  ASSERT_TRUE(waitLoaded(web, origin()));
  constexpr unsigned kPage = 0x2f54eb;
  // The colour HostForm::build gives the bar, without its alpha byte.
  constexpr unsigned kBar = 0x20a020;
  // The control's rectangle is relative to the window, so adding the window's corner gives screen
  // positions. With the window at 100,100 and 600 by 400 in size, the control spans 0,40 to
  // 600,400: its lower right probe is at 698,498, its top probes at y 141, and the bar is probed
  // at y 138.
  auto check = [&](const ui::UiRect& window) {
    const ui::UiRect c = web->GetPos();
    // The page's background paints everything below the bar, corner to corner.
    EXPECT_TRUE(runUntil([&] { return pixelAt(window.left + c.right - 2, window.top + c.bottom - 2) == kPage; }, 5s));
    EXPECT_EQ(pixelAt(window.left + c.left + 1, window.top + c.top + 1), kPage);
    EXPECT_EQ(pixelAt(window.left + c.right - 2, window.top + c.top + 1), kPage);
    EXPECT_EQ(pixelAt(window.left + c.left + 1, window.top + c.top - 2), kBar);
    EXPECT_EQ(c.top, 40);
  };
  check(host->GetPos());
  host->SetPos({100, 100, 900, 700}, false, 0);
  // The window is now 900 - 100 = 800 wide; once the control has followed, the same corners are
  // probed again.
  EXPECT_TRUE(runUntil([&] { return web->GetPos().GetWidth() == 800; })) << web->GetPos().GetWidth();
  check(host->GetPos());
}

}  // namespace
}  // namespace browser_test
