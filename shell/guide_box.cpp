/*
 * Darkens a window except for a hole around the current step's controls and keeps an explaining
 * card next to that hole. A step change goes through updateGuideCard, which sets the texts and,
 * inside a window, calls placeGuideCard. That measures the hole with targetRectForStep, stores it
 * in hole_ and moves the card; PaintBkColor later draws from the stored hole_. SetPos runs the
 * same placement on every layout and once more in a posted task, which is also what first shows
 * the card.
 */
#include "shell/guide_box.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/base/thread_registry.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/render.h"
#include "platform/kit/window.h"

namespace {

// One step: the names of the controls to uncover, the space left around them before DPI scaling,
// and the card's texts.
struct GuideStep {
  std::vector<const wchar_t*> targets;
  int margin;
  const wchar_t* title;
  const wchar_t* description;
};

// The order matters beyond the texts: placeGuideCard picks the card's side by step index, so
// moving or inserting an entry means changing its cases and its other-side test as well.
const GuideStep kGuideSteps[GuideBox::kSteps] = {
    {{L"box_device_toolbar"}, 10, L"常用操作，一目了然", L"应用、批量、设备管理、窗口大小与刷新，都集中在设备区顶部。"},
    {{L"box_group_list"}, 10, L"快速找到需要的设备", L"左侧可按全部、被授权和分组浏览，也支持名称、云号与批量搜索。"},
    {{L"btn_filter"}, 8, L"用快捷筛选缩小范围", L"按计费类型、设备版本组合筛选，常用条件还能生成可关闭标签。"},
    {{L"btn_coupon_num", L"btnbox_avatar"}, 10, L"优惠券与激活码", L"顶栏可直接查看优惠券；激活码入口位于右上角账号菜单中。"},
    {{L"nav_item_chat"}, 10, L"遇到问题，随时找客服", L"点击左侧“客服”，即可进入在线服务获取帮助。"},
};

constexpr int kCardMargin = 20;
constexpr int kCardGap = 18;

// value limited to [low, high]; an empty range and a value below low give low.
int limit(int value, int low, int high) { return std::max(low, std::min(value, high)); }

}  // namespace

GuideBox::GuideBox() : ui::Box(new ui::Layout()) {}

// Call it after the skin has filled the box, or the lookups find nothing. Each control may be
// missing; the later code tests the pointers.
void GuideBox::buildGuideCard() {
  card_ = dynamic_cast<ui::Box*>(FindSubControl(L"guide_card"));
  title_ = dynamic_cast<ui::Label*>(FindSubControl(L"guide_title"));
  description_ = dynamic_cast<ui::Label*>(FindSubControl(L"guide_description"));
  stepLabel_ = dynamic_cast<ui::Label*>(FindSubControl(L"guide_step"));
  next_ = dynamic_cast<ui::Button*>(FindSubControl(L"btn_guide_next"));
  for (const wchar_t* name : {L"btn_guide_close", L"btn_guide_skip"}) {
    if (auto* button = dynamic_cast<ui::Button*>(FindSubControl(name))) {
      button->AttachClick(ToWeakCallback([this](ui::EventArgs*) {
        close();
        return true;
      }));
    }
  }
  // Shown once it stands where it belongs (see SetPos), never first in the middle.
  if (card_) card_->SetVisible(false);
  if (next_) {
    next_->AttachClick(ToWeakCallback([this](ui::EventArgs*) {
      onNextClicked();
      return true;
    }));
  }
  updateGuideCard();
}

// On the last step, index 4 of 5, 4 + 1 is no longer below kSteps and the guide closes.
void GuideBox::onNextClicked() {
  if (step_ + 1 < kSteps) setStep(step_ + 1);
  else close();
}

void GuideBox::setStep(int step) {
  // Keeps step_ a valid index into kGuideSteps: 7 becomes 4, and -1 becomes 0.
  step_ = std::clamp(step, 0, kSteps - 1);
  updateGuideCard();
}

// The parent deletes the box; nothing of it is touched afterwards.
void GuideBox::close() {
  if (ui::Box* parent = GetParent()) parent->Remove(this);
}

void GuideBox::updateGuideCard() {
  const GuideStep& step = kGuideSteps[step_];
  if (title_) title_->SetText(step.title);
  if (description_) description_->SetText(step.description);
  if (stepLabel_) stepLabel_->SetText(std::to_wstring(step_ + 1) + L" / " + std::to_wstring(kSteps));
  if (next_) next_->SetText(step_ == kSteps - 1 ? L"马上体验" : L"下一步");
  // Outside a window there is nothing to measure, so only the texts change; SetPos places the card
  // later.
  if (GetWindow()) {
    placeGuideCard();
    Invalidate();
  }
}

// The hole is one rectangle around all shown targets, so step 3 also uncovers what lies between
// its two. At 100% scaling a union of {100, 50, 200, 80} with margin 10 becomes {90, 40, 210, 90},
// then is cut to the overlay.
ui::UiRect GuideBox::targetRectForStep() const {
  ui::Window* window = GetWindow();
  if (!window) return {};
  const GuideStep& step = kGuideSteps[step_];
  ui::UiRect united;
  for (const wchar_t* name : step.targets) {
    ui::Control* target = window->FindControl(name);
    if (!target || !target->IsVisible() || target->GetPos().IsRectEmpty()) continue;
    united.Union(target->GetPos());
  }
  // Tested before the margin is added, since inflating an empty rectangle would yield a small hole
  // around nothing.
  if (united.IsRectEmpty()) return {};
  const int margin = ui::ScaleByDpi(step.margin);
  united.Inflate({margin, margin, margin, margin});
  ui::UiRect hole;
  hole.Intersect(united, GetPos());
  return hole;
}

void GuideBox::placeGuideCard() {
  const ui::UiRect overlay = GetPos();
  if (!card_ || overlay.IsRectEmpty()) return;
  hole_ = targetRectForStep();
  const ui::UiRect current = card_->GetPos();
  // The size comes from the card's last layout, else from its fixed size, else from the defaults
  // below, so that it can be placed before it was ever laid out.
  int width = current.GetWidth() >= 1 ? current.GetWidth() : card_->GetFixedWidth();
  int height = current.GetHeight() >= 1 ? current.GetHeight() : card_->GetFixedHeight();
  if (width < 1) width = ui::ScaleByDpi(392);
  if (height < 1) height = ui::ScaleByDpi(218);
  const int m = ui::ScaleByDpi(kCardMargin);
  const int g = ui::ScaleByDpi(kCardGap);
  // The centre is kept when no target shows.
  int x = overlay.left + (overlay.GetWidth() - width) / 2;
  int y = overlay.top + (overlay.GetHeight() - height) / 2;
  if (!hole_.IsRectEmpty()) {
    // Steps 0 and 3 put the card below the hole, the others to its right. The result may still lie
    // outside the overlay; the limits below correct that.
    switch (step_) {
      case 0:
        x = hole_.left + (hole_.GetWidth() - width) / 2;
        y = hole_.bottom + g;
        break;
      case 1:
        x = hole_.right + g;
        y = hole_.top + ui::ScaleByDpi(24);
        break;
      case 2:
        x = hole_.right + g;
        y = hole_.top - ui::ScaleByDpi(16);
        break;
      case 3:
        x = hole_.right - width;
        y = hole_.bottom + g;
        break;
      default:
        x = hole_.right + g;
        y = hole_.top + (hole_.GetHeight() - height) / 2;
        break;
    }
  }
  // With an overlay from 0 to 1000, a card 392 wide and a margin of 20, x may reach 588. An
  // overlay too small for the card gives the left or top margin.
  x = limit(x, overlay.left + m, overlay.right - m - width);
  y = limit(y, overlay.top + m, overlay.bottom - m - height);
  // Kept inside the window, a card may be pushed over the very controls it explains: it goes
  // to the other side of the hole instead (left of it, or above it).
  if (!hole_.IsRectEmpty() && hole_.Intersects({x, y, x + width, y + height})) {
    // Continuing that example in step 4 with a hole from 600 to 700: x = 718 is limited to 588 and
    // covers the hole, so the card goes to 600 - 18 - 392 = 190 and ends at 582. The new place is
    // limited too, so in a small overlay some overlap can remain.
    if (step_ == 0 || step_ == 3) y = limit(hole_.top - g - height, overlay.top + m, overlay.bottom - m - height);
    else x = limit(hole_.left - g - width, overlay.left + m, overlay.right - m - width);
  }
  card_->SetPos({x, y, x + width, y + height});
}

// The guide floats over the window's content, whose layout may still follow its own: the hole
// is measured again once the whole layout is done, and only then does the card first show, so
// that it never jumps from where an unfinished layout put it.
void GuideBox::SetPos(ui::UiRect rc) {
  // The base class goes first, because the placement reads the new rectangle through GetPos.
  ui::Box::SetPos(rc);
  placeGuideCard();
  // Several SetPos calls in one layout pass share a single posted task; the flag is cleared when
  // that task runs, so a later layout can post again.
  if (placementPending_) return;
  placementPending_ = true;
  nbase::PostTask(0, ToWeakCallback([this] {
                    placementPending_ = false;
                    placeGuideCard();
                    if (card_ && !card_->IsVisible()) card_->SetVisible(true);
                    Invalidate();
                  }));
}

void GuideBox::PaintBkColor(ui::IRenderContext* render) {
  const ui::UiRect r = GetPos();
  if (r.IsRectEmpty()) return;
  if (hole_.IsRectEmpty()) {
    render->FillRect(r, kOverlayColor);
    return;
  }
  // The upper and lower bands span the full width, the side bands only the hole's height. They
  // must not overlap, as the translucent colour would be darker where it is painted twice.
  const ui::UiRect bands[] = {{r.left, r.top, r.right, hole_.top},
                              {r.left, hole_.bottom, r.right, r.bottom},
                              {r.left, hole_.top, hole_.left, hole_.bottom},
                              {hole_.right, hole_.top, r.right, hole_.bottom}};
  for (const ui::UiRect& band : bands) {
    // A hole touching the overlay's edge leaves an empty band on that side.
    if (!band.IsRectEmpty()) render->FillRect(band, kOverlayColor);
  }
  ui::UiRect frame = hole_;
  // The frame stands slightly outside the hole, so as not to cover the controls, and is clipped
  // where the hole reaches the overlay's edge.
  frame.Inflate({3, 3, 3, 3});
  ui::UiRect clipped;
  if (!clipped.Intersect(frame, r)) return;
  const int corner = ui::ScaleByDpi(12);
  render->DrawRoundRect(clipped, {corner, corner}, std::max(ui::ScaleByDpi(3), 2), kFrameColor);
}
