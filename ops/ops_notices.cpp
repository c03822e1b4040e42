#include "ops/ops_notices.h"

#include <memory>

#include "platform/kit/components/toast.h"
#include "shell/msg_box.h"

namespace ops_ui {
namespace {

constexpr std::size_t kKept = 200;

struct OpenBox {
  ui::Window* window;
  std::weak_ptr<void> alive;
  std::wstring text;
};

std::vector<OpenBox>& boxes() {
  static std::vector<OpenBox> all;  // UI thread only
  return all;
}

std::vector<ShownNotice>& record() {
  static std::vector<ShownNotice> all;  // UI thread only
  return all;
}

void remember(const std::wstring& text, int durationMs) {
  auto& all = record();
  if (all.size() >= kKept) all.erase(all.begin());
  all.push_back({text, durationMs});
}

void keepOpenBox(ui::Window* box, const std::wstring& text) {
  auto& open = boxes();
  std::erase_if(open, [](const OpenBox& b) { return b.alive.expired(); });
  if (box) open.push_back({box, box->GetWeakFlag(), text});
}

}  // namespace

void showToast(HWND parent, const std::wstring& text, int durationMs) {
  remember(text, durationMs);
  nim_comp::Toast::ShowToast(text, durationMs, parent);
}

void showTipBox(HWND parent, const std::wstring& text, nim_comp::MsgboxCallback answered) {
  remember(text, 0);
  keepOpenBox(nim_comp::ShowMsgBox(parent, std::move(answered), text, false, L"系统提示", false, L"STRING_OK", true,
                                   L"", false),
              text);
}

void showQuestion(HWND parent, const std::wstring& title, const std::wstring& text, const std::wstring& yes,
                  const std::wstring& no, nim_comp::MsgboxCallback answered) {
  remember(text, 0);
  keepOpenBox(nim_comp::ShowMsgBox(parent, std::move(answered), text, false, title, false, yes, false, no, false), text);
}

void showIdQuestion(HWND parent, const std::wstring& titleId, const std::wstring& text, const std::wstring& yesId,
                    const std::wstring& noId, nim_comp::MsgboxCallback answered) {
  remember(text, 0);
  keepOpenBox(nim_comp::ShowMsgBox(parent, std::move(answered), text, false, titleId, true, yesId, true, noId, true),
              text);
}

ui::Window* openTipBox(const std::wstring& text) {
  for (const OpenBox& b : boxes()) {
    if (!b.alive.expired() && b.text == text) return b.window;
  }
  return nullptr;
}

const std::vector<ShownNotice>& shownNotices() { return record(); }
void clearShownNotices() { record().clear(); }

}  // namespace ops_ui
