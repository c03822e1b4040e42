// The first-run guide over a new user's first main window: steps, the hole around each step's
// targets, where the card goes, closing, and what the overlay paints.
#include <cairo.h>

#include "core/storage_manager.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/label.h"
#include "platform/kit/render.h"
#include "shell/guide_box.h"
#include "shell_windows_fixture.h"

namespace main_test {
namespace {

// The fixture has the same name as the class under test, so within this namespace the latter must
// be written ::GuideBox. The helpers read main_ and therefore need a window opened first.
class GuideBox : public ShellWindowsTest {
 protected:
  ::GuideBox* openAsNewUser() {
    // Must come before the window opens, which is when the guide is put up. Where a test opens
    // several windows, this also undoes the false that the previous guide left in the key.
    StorageManager::instance().deleteKey("first_install");
    openMainWatched();
    return guide();
  }
  ::GuideBox* guide() const {
    // Looks at the direct children of the root only. A null result is how the tests see that the
    // guide has ended.
    ui::Box* root = main_->GetRoot();
    for (ui::Control* child : root->items()) {
      if (auto* box = dynamic_cast<::GuideBox*>(child)) return box;
    }
    return nullptr;
  }
  std::wstring text(const wchar_t* name) const {
    // Serves the buttons too, since they are read as ui::Label. The guide must be open and the
    // name must belong to a label, as neither lookup is checked.
    return dynamic_cast<ui::Label*>(guide()->FindSubControl(name))->GetText();
  }
  // Needed after a target is shown or hidden and before setStep(), so that the hole is worked out
  // from the new positions.
  void relayout() {
    ui::headless::Send(main_, WM_SIZE);
    main_->GetRoot()->SetPos(main_->GetRoot()->GetPos());
    ui_->RunUntilIdle();
  }
  ui::UiRect posOf(const wchar_t* name) const { return main_->FindControl(name)->GetPos(); }
  // Gives the hole expected around a target: grown on each side, then cut to the overlay. A top of
  // 4 grown by 10 would be -6 and becomes 0 if the overlay starts there.
  static ui::UiRect inflated(ui::UiRect rc, int by, const ui::UiRect& clip) {
    rc.Inflate({by, by, by, by});
    ui::UiRect out;
    out.Intersect(rc, clip);
    return out;
  }
};

TEST_F(GuideBox, ANewUserSeesItOnceAndStepsToTheEnd) {
  ::GuideBox* box = openAsNewUser();
  ASSERT_NE(box, nullptr);
  // Checked before the first click: the guide counts as seen once it opens, not when it is
  // finished.
  EXPECT_FALSE(StorageManager::instance().getBool("first_install", true));
  EXPECT_EQ(box->GetPos(), main_->GetRoot()->GetPos()) << "it covers the window";
  // The label counts from 1 where setStep() counts from 0. The texts are read before each click,
  // so the fifth round sees the last step's button, and its click ends the guide.
  for (int step = 1; step <= 5; ++step) {
    EXPECT_EQ(text(L"guide_step"), std::to_wstring(step) + L" / 5");
    EXPECT_EQ(text(L"btn_guide_next"), step == 5 ? L"马上体验" : L"下一步");
    ASSERT_TRUE(ui::headless::Click(box->FindSubControl(L"btn_guide_next")));
    ui_->RunUntilIdle();
  }
  EXPECT_EQ(guide(), nullptr);
}

TEST_F(GuideBox, SkipAndCloseEndItFromAnyStep) {
  for (const wchar_t* button : {L"btn_guide_skip", L"btn_guide_close"}) {
    for (int step = 0; step < 5; ++step) {
      SCOPED_TRACE(testing::Message() << ui::WideToUtf8(button) << " step " << step);
      ::GuideBox* box = openAsNewUser();
      ASSERT_NE(box, nullptr);
      box->setStep(step);
      ASSERT_TRUE(ui::headless::Click(box->FindSubControl(button)));
      ui_->RunUntilIdle();
      EXPECT_EQ(guide(), nullptr);
      EXPECT_FALSE(StorageManager::instance().getBool("first_install", true));
      // Each of the ten rounds opens its own window, so the old one and its queued work must be
      // gone before the next begins.
      main_->DestroyWindow();
      ui_->RunUntilIdle();
    }
  }
}

TEST_F(GuideBox, AnOldUserSeesNoGuide) {
  openMainWatched();
  EXPECT_EQ(guide(), nullptr);
}

TEST_F(GuideBox, TheHoleSurroundsTheVisibleTargetsAndTheCardKeepsInside) {
  ::GuideBox* box = openAsNewUser();
  ASSERT_NE(box, nullptr);
  const ui::UiRect overlay = box->GetPos();
  ui::Control* card = box->FindSubControl(L"guide_card");

  // Step 0: below the toolbar, centred on it.
  const ui::UiRect toolbar = inflated(posOf(L"box_device_toolbar"), 10, overlay);
  EXPECT_EQ(box->hole(), toolbar);
  EXPECT_EQ(card->GetPos().top, toolbar.bottom + 18);

  // Step 2: the filter button, 8 around it (shown for this step).
  main_->FindControl(L"btn_filter")->SetVisible(true);
  relayout();
  box->setStep(2);
  EXPECT_EQ(box->hole(), inflated(posOf(L"btn_filter"), 8, overlay));
  EXPECT_GE(card->GetPos().left, overlay.left + 20);
  EXPECT_LE(card->GetPos().right, overlay.right - 20);

  // Step 3: both top-bar targets, then the coupon button alone.
  box->setStep(3);
  // The smallest rectangle around both: targets from 900 to 950 and from 1000 to 1040 give 900 to
  // 1040, and 890 to 1050 with the margin.
  ui::UiRect both = posOf(L"btn_coupon_num");
  both.Union(posOf(L"btnbox_avatar"));
  EXPECT_EQ(box->hole(), inflated(both, 10, overlay));
  // The card lines up with the hole's right edge unless that is closer than 20 to the overlay's:
  // with the overlay ending at 1200 and the hole at 1195, the card ends at 1180.
  EXPECT_EQ(card->GetPos().right, std::min(box->hole().right, overlay.right - 20));
  main_->FindControl(L"btnbox_avatar")->SetVisible(false);
  relayout();
  box->setStep(3);
  EXPECT_EQ(box->hole(), inflated(posOf(L"btn_coupon_num"), 10, overlay));

  // No target shows: no hole, the card in the middle.
  main_->FindControl(L"btn_coupon_num")->SetVisible(false);
  relayout();
  box->setStep(3);
  EXPECT_TRUE(box->hole().IsRectEmpty());
  const ui::UiRect centred = card->GetPos();
  EXPECT_EQ(centred.left, overlay.left + (overlay.GetWidth() - centred.GetWidth()) / 2);
  EXPECT_EQ(centred.top, overlay.top + (overlay.GetHeight() - centred.GetHeight()) / 2);

  // A card taller than the window starts 20 below its top.
  card->SetFixedHeight(overlay.GetHeight() + 100);
  // Plain centring would put the top of such a card 50 above the overlay.
  card->SetPos({0, 0, centred.GetWidth(), overlay.GetHeight() + 100});
  box->setStep(4);
  EXPECT_EQ(card->GetPos().top, overlay.top + 20);
}

// Every step's card sits beside the controls it explains, never over them, and shows its whole
// description on as many lines as it needs.
TEST_F(GuideBox, NoCardCoversItsHoleAndEveryDescriptionFits) {
  ::GuideBox* box = openAsNewUser();
  ASSERT_NE(box, nullptr);
  // Without it step 2 would have no visible target and its hole would be empty, which the loop
  // does not accept.
  main_->FindControl(L"btn_filter")->SetVisible(true);
  relayout();
  ui::Control* card = box->FindSubControl(L"guide_card");
  auto* description = dynamic_cast<ui::Label*>(box->FindSubControl(L"guide_description"));
  ASSERT_NE(description, nullptr);
  for (int step = 0; step < 5; ++step) {
    SCOPED_TRACE(step);
    box->setStep(step);
    // Lays the window out again, so that the card and its text have their final places before they
    // are compared.
    main_->GetRoot()->SetPos(main_->GetRoot()->GetPos());
    ASSERT_FALSE(box->hole().IsRectEmpty());
    EXPECT_FALSE(card->GetPos().Intersects(box->hole()));
    EXPECT_FALSE(description->IsTextCut()) << ui::WideToUtf8(description->GetText());
  }
}

TEST_F(GuideBox, TheOverlayDarkensAroundAClearFramedHole) {
  ::GuideBox* box = openAsNewUser();
  ASSERT_NE(box, nullptr);
  const ui::UiRect r = box->GetPos();
  const ui::UiRect hole = box->hole();
  ASSERT_FALSE(hole.IsRectEmpty());
  // Sized by the right and bottom edges, not by width and height, because the overlay paints in
  // window coordinates and pixel() reads in them.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, r.right, r.bottom);
  cairo_t* cr = cairo_create(surface);
  box->PaintBkColor(ui::CreateRenderContext(cr).get());
  // Cairo requires the flush before the pixels are read directly from memory.
  cairo_surface_flush(surface);
  auto pixel = [&](int x, int y) {
    const auto* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
    std::uint32_t premultiplied = reinterpret_cast<const std::uint32_t*>(row)[x];
    const std::uint32_t a = premultiplied >> 24;
    if (a == 0) return 0u;
    // ARGB32 holds colours multiplied by their alpha; this undoes it, with a / 2 for rounding. A
    // stored 64 at alpha 128 gives (64 * 255 + 64) / 128 = 128. Alpha 0 has returned already, so
    // nothing is divided by zero.
    auto channel = [&](int shift) { return (((premultiplied >> shift) & 0xFF) * 255 + a / 2) / a; };
    return (a << 24) | (channel(16) << 16) | (channel(8) << 8) | channel(0);
  };
  const int midX = (hole.left + hole.right) / 2;
  const int midY = (hole.top + hole.bottom) / 2;
  // Multiplying by alpha and back in 8 bits loses a little, so each channel may be off by up to 2.
  auto near = [](std::uint32_t got, std::uint32_t want) {
    for (int shift : {24, 16, 8, 0}) {
      if (std::abs(int((got >> shift) & 0xFF) - int((want >> shift) & 0xFF)) > 2) return false;
    }
    return true;
  };
  EXPECT_PRED2(near, pixel(r.left + 2, r.top + 2), ::GuideBox::kOverlayColor) << "above the hole";
  EXPECT_PRED2(near, pixel(midX, r.bottom - 2), ::GuideBox::kOverlayColor) << "below the hole";
  EXPECT_EQ(pixel(midX, midY), 0u) << "the hole is clear";
  EXPECT_PRED2(near, pixel(midX, hole.top - 3), ::GuideBox::kFrameColor) << "the frame";
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

}  // namespace
}  // namespace main_test
