// Kit work that other threads start: closures bound to a window, repaint requests.
#include <cairo.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/thread_registry.h"
#include "platform/kit/control.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/image.h"
#include "platform/kit/image_prefetch.h"
#include "platform/kit/render.h"
#include "platform/kit/windows_manager.h"
#include "tests/kit/kit_fixture.h"
#include "tests/support/deadline.h"

namespace {

class Form : public nim_comp::WindowEx {
 public:
  explicit Form(bool* finalized) : finalized_(finalized) {}
  std::wstring GetSkinFolder() override { return L"test"; }
  // No text is measured in these tests: the font library's own threads would show up in the
  // race detector.
  std::wstring GetSkinFile() override { return L"plain.xml"; }
  std::wstring GetWindowClassName() const override { return L"ThreadForm"; }
  std::wstring GetWindowId() const override { return L"1"; }
  void OnFinalMessage(HWND hwnd) override {
    *finalized_ = true;
    WindowEx::OnFinalMessage(hwnd);
  }

 private:
  bool* finalized_;
};

Form* Open(bool* finalized) {
  auto* form = new Form(finalized);
  form->Create(nullptr, L"ThreadForm", WS_POPUP, 0);
  form->ShowWindow();
  return form;
}

using KitThreadTest = KitTest;

TEST_F(KitThreadTest, OwnerBoundClosuresDropAfterFinalMessage) {
  bool finalized = false;
  Form* form = Open(&finalized);
  std::atomic<int> ran{0};
  auto bound = form->ToWeakCallback([&ran] { ++ran; });
  form->Close();
  // A reply posted from a worker after the window asked to close.
  std::thread worker([&] { nbase::PostTask(0, bound); });
  worker.join();
  ui_.RunUntilIdle();
  EXPECT_TRUE(finalized);
  EXPECT_EQ(ran.load(), 0);
  bound();
  EXPECT_EQ(ran.load(), 0);
}

TEST_F(KitThreadTest, InvalidateFromAnotherThreadIsPostedToTheUiThread) {
  bool finalized = false;
  Form* form = Open(&finalized);
  ui::Control* label = form->FindControl(L"title");
  ASSERT_NE(label, nullptr) << ::testing::PrintToString(logs_);
  ui::headless::Native(form)->ClearDirty();
  std::thread worker([&] { label->Invalidate(); });
  worker.join();
  EXPECT_TRUE(ui::headless::Native(form)->GetDirty().empty());
  ui_.RunUntilIdle();
  EXPECT_FALSE(ui::headless::Native(form)->GetDirty().empty());
  form->DestroyWindow();
}

TEST_F(KitThreadTest, CloseFromAWorkerEndsOnTheUiThread) {
  bool finalized = false;
  Form* form = Open(&finalized);
  std::thread worker([form] { form->Close(3); });
  worker.join();
  EXPECT_FALSE(finalized);
  ui_.RunUntilIdle();
  EXPECT_TRUE(finalized);
}

// The UI thread takes pictures the kit's thread is still decoding, has decoded, or has not begun:
// each arrives whole, once.
TEST_F(KitThreadTest, PicturesTakenWhileTheKitsThreadDecodesThemArriveWhole) {
  std::vector<std::wstring> files;
  std::wstring prefix;
  for (int i = 0; i < 12; ++i) {
    files.push_back(prefix + L"green.png");
    files.push_back(prefix + L"dot.svg");
    prefix += L"../test/";
  }
  for (const std::wstring& file : files) ui::PrefetchImage(file, L"test", 100);
  for (auto it = files.rbegin(); it != files.rend(); ++it) {
    ui::PrefetchedImage taken;
    ASSERT_TRUE(ui::TakePrefetchedImage(*it, L"test", 100, &taken));
    ASSERT_NE(taken.image, nullptr) << ui::WideToUtf8(*it) << ": " << taken.errors;
    EXPECT_GT(taken.image->GetWidth(), 0);
    EXPECT_FALSE(ui::TakePrefetchedImage(*it, L"test", 100, &taken)) << "taken twice";
  }
  // Asked and forgotten before the thread reaches them: nothing is left to take.
  for (const std::wstring& file : files) ui::PrefetchImage(file, L"test", 100);
  ui::ForgetPrefetchedImages();
  ui::PrefetchedImage none;
  for (const std::wstring& file : files) EXPECT_FALSE(ui::TakePrefetchedImage(file, L"test", 100, &none));
}

// The UI thread measures and draws text in fonts the kit's thread is preparing at the same time,
// with characters it is drawing: each text measures as it does once the thread is done.
TEST_F(KitThreadTest, TextMeasuredWhileTheKitsThreadPreparesItsFontsMeasuresAsAfterwards) {
  ui::BeginTextSetup();
  std::vector<std::wstring> fonts;
  for (int size = 10; size < 22; ++size) {
    fonts.push_back(L"prepared_" + std::to_wstring(size));
    ui::GlobalManager::AddFont({fonts.back(), L"WenQuanYi Micro Hei", size, size % 2 == 0});
  }
  const std::wstring text = L"云机1(1) 运行中 设备 Ab";
  for (const std::wstring& font : fonts) {
    ui::PrepareFont(font);
    ui::PrepareText(text + font, font);
  }
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 400, 40);
  cairo_t* cr = cairo_create(surface);
  std::vector<ui::UiSize> during;
  for (const std::wstring& font : fonts) {
    during.push_back(ui::MeasureText(text, font, ui::DT_SINGLELINE, 0));
    ui::CreateRenderContext(cr)->DrawText(text, {0, 0, 400, 40}, 0xFF000000, font, ui::DT_SINGLELINE);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  const auto deadline = test_support::deadlineIn(std::chrono::seconds(20));
  while (ui::FontsPreparedAhead() < fonts.size() + 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(ui::FontsPreparedAhead(), fonts.size() + 1);
  for (std::size_t i = 0; i < fonts.size(); ++i) {
    // A style bit that shapes nothing: measured anew, not taken from the sizes measured before.
    EXPECT_EQ(ui::MeasureText(text, fonts[i], ui::DT_SINGLELINE | ui::DT_NOCLIP, 0), during[i]) << ui::WideToUtf8(fonts[i]);
    EXPECT_GT(during[i].cx, 0);
  }
}

}  // namespace
