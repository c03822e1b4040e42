/*
 * Shows toasts and message boxes and keeps two separate lists about them: a capped history of
 * texts and durations, and the windows themselves with their weak flags. The history entry is
 * written before the window is opened, so a notice that yields no window is still in the history
 * but not among the open ones. openNotices and openTipBox read the window list, while
 * clearShownNotices empties the history alone.
 */
#include "ops/ops_notices.h"

#include <memory>

#include "platform/kit/components/skinned_msg_box.h"
#include "platform/kit/components/toast.h"
#include "platform/kit/window.h"

namespace ops_ui {
namespace {

constexpr std::size_t kKept = 200;

// Windows are followed by their weak flags: a handle may be reused by a later window.
struct TrackedNotice {
  // Read it through live(): once the flag has expired, the pointer must not be dereferenced.
  ui::Window* window = nullptr;
  std::weak_ptr<void> alive;
  std::wstring title;
  std::wstring text;
  bool toast = false;
  ui::Window* live() const { return alive.expired() ? nullptr : window; }
};

std::vector<TrackedNotice>& tracked() {
  static std::vector<TrackedNotice> all;  // UI thread only
  return all;
}

std::vector<ShownNotice>& record() {
  static std::vector<ShownNotice> all;  // UI thread only
  return all;
}

void remember(const std::wstring& text, int durationMs) {
  auto& all = record();
  // With 200 entries held, the oldest leaves before the new one is added, so the 201st notice
  // pushes out the first.
  if (all.size() >= kKept) all.erase(all.begin());
  all.push_back({text, durationMs});
}

void track(ui::Window* window, const std::wstring& title, const std::wstring& text, bool toast) {
  auto& all = tracked();
  std::erase_if(all, [](const TrackedNotice& n) { return n.live() == nullptr; });
  if (window) all.push_back({window, window->GetWeakFlag(), title, text, toast});
}

}  // namespace

void showToast(HWND parent, const std::wstring& text, int durationMs) {
  remember(text, durationMs);
  track(nim_comp::Toast::ShowToast(text, durationMs, parent), L"", text, true);
}

void showBox(HWND parent, const std::wstring& title, const std::wstring& text, nim_comp::MsgboxCallback answered) {
  remember(text, 0);
  // The flag after the title and after each button text tells whether it is a text id: here the
  // title is literal and STRING_OK is looked up.
  track(nim_comp::ShowMsgBox(parent, std::move(answered), text, false, title, false, L"STRING_OK", true, L"", false),
        title, text, false);
}

void showTipBox(HWND parent, const std::wstring& text, nim_comp::MsgboxCallback answered) {
  showBox(parent, L"系统提示", text, std::move(answered));
}

void showQuestion(HWND parent, const std::wstring& title, const std::wstring& text, const std::wstring& yes,
                  const std::wstring& no, nim_comp::MsgboxCallback answered) {
  remember(text, 0);
  track(nim_comp::ShowMsgBox(parent, std::move(answered), text, false, title, false, yes, false, no, false), title,
        text, false);
}

void showIdQuestion(HWND parent, const std::wstring& titleId, const std::wstring& text, const std::wstring& yesId,
                    const std::wstring& noId, nim_comp::MsgboxCallback answered) {
  remember(text, 0);
  track(nim_comp::ShowMsgBox(parent, std::move(answered), text, false, titleId, true, yesId, true, noId, true),
        titleId, text, false);
}

// The reference is to the live list, which the next notice changes; copy it to keep a snapshot.
const std::vector<ShownNotice>& shownNotices() { return record(); }
void clearShownNotices() { record().clear(); }

std::vector<OpenNotice> openNotices() {
  std::vector<OpenNotice> out;
  for (const TrackedNotice& n : tracked()) {
    if (ui::Window* window = n.live()) out.push_back({window, n.title, n.text, n.toast});
  }
  return out;
}

ui::Window* openTipBox(const std::wstring& text) {
  for (const TrackedNotice& n : tracked()) {
    // A toast with the same text is passed over, and of several open boxes with that text the
    // earliest shown is returned.
    if (ui::Window* window = n.live(); window && !n.toast && n.text == text) return window;
  }
  return nullptr;
}

}  // namespace ops_ui
