/*
 * Builds the drop-down menu of a window's quality button, ties its entries to a callback and names
 * the Baidu levels.
 */
#include "phone/quality_menu.h"

#include "platform/kit/components/menu_wnd.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/window_impl_base.h"

void showQualityMenu(ui::WindowImplBase* window, const std::wstring& skin, std::function<void(int level)> choose) {
  auto* button = window ? window->FindControl(L"btn_quality") : nullptr;
  if (!button) return;
  const ui::UiRect pos = button->GetPos();
  const ui::UiRect frame = window->GetPos();
  // The menu starts 40 scaled units left of the button's centre: at 100%, frame left 100, button
  // left 200 and width 60 give 290.
  const ui::UiPoint point{frame.left + pos.left + pos.GetWidth() / 2 - ui::DpiManager::GetInstance()->ScaleInt(40),
                          frame.top + pos.bottom};
  auto* menu = new nim_comp::CMenuWnd(window->GetHWND());
  if (!menu->Init(skin, L"xml", point, 56)) return;
  for (int level = 0; level < static_cast<int>(std::size(kQualityMenuItems)); ++level) {
    if (auto* item = menu->FindMenuElement(kQualityMenuItems[level])) {
      // Each handler keeps its own copies of choose and level, since it can run after this
      // function has returned.
      item->AttachEvent(ui::kEventSelect, [choose, level](ui::EventArgs*) {
        choose(level);
        return true;
      });
    }
  }
  menu->Show();
}

const wchar_t* baiduQualityName(int level) {
  static const wchar_t* const kQualityNames[4] = {L"超清", L"高清", L"普通", L"流畅"};
  return kQualityNames[level >= 0 && level < 4 ? level : 1];
}
