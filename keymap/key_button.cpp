/*
 * Builds the square widget for one mapped key and keeps key_ in step with the text in keyBox_.
 * Typed text runs through onKeyBoxTextChanged, where keyOfTyped cuts it to one character or none,
 * and on to setKey; captureKeymapKey calls setKey directly with a name. While setKey writes the
 * box, settingKey_ marks the change as its own.
 */
#include "keymap/key_button.h"

#include <cwctype>
#include <utility>

#include "core/text_encoding.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/label.h"
#include "platform/kit/rich_edit.h"

namespace ui {
namespace {

// A name that is not in this table, such as a letter, is shown as it is.
const std::pair<const char*, const wchar_t*> kDisplayNames[] = {
    {"ESC", L"Esc"},       {"TAB", L"Tab"},       {"SPACE", L"Space"}, {"LSHIFT", L"LShift"}, {"RSHIFT", L"RShift"},
    {"LCTRL", L"LCtrl"},   {"RCTRL", L"RCtrl"},   {"LALT", L"LAlt"},   {"RALT", L"RAlt"},
};

// The typed text as a key name: trimmed, without spaces and line feeds, its last character,
// a-z as A-Z.
std::wstring keyOfTyped(std::wstring text) {
  auto blank = [](wchar_t c) { return std::iswspace(static_cast<wint_t>(c)) || std::iswcntrl(static_cast<wint_t>(c)); };
  while (!text.empty() && blank(text.front())) text.erase(text.begin());
  while (!text.empty() && blank(text.back())) text.pop_back();
  std::erase_if(text, [](wchar_t c) { return c == L' ' || c == L'\n'; });
  // The last character is the newest when typing goes on behind the old text: "Jk" becomes "K".
  if (text.size() > 1) text = text.substr(text.size() - 1);
  for (wchar_t& c : text) {
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  }
  return text;
}

}  // namespace

KeyButton::KeyButton() {
  SetFixedWidth(42);
  SetFixedHeight(42);
  SetAttribute(L"bordersize", L"1");
  SetAttribute(L"bordercolor", L"white");

  auto* background = new Box();
  background->SetFixedWidth(32);
  background->SetFixedHeight(32);
  background->SetHorAlignType(kHorAlignCenter);
  background->SetVerAlignType(kVerAlignCenter);
  background->SetBkImage(L"pad2/bk_key_button.png");
  // A press on the background reaches the widget, which drags.
  background->SetMouseEnabled(false);
  Add(background);

  keyBox_ = new RichEdit();
  keyBox_->SetFixedWidth(30);
  keyBox_->SetFixedHeight(18);
  keyBox_->SetHorAlignType(kHorAlignCenter);
  keyBox_->SetVerAlignType(kVerAlignCenter);
  // Six characters hold the longest display names, LShift and RShift.
  keyBox_->SetLimitText(6);
  keyBox_->SetAttribute(L"font", L"system_10");
  keyBox_->SetAttribute(L"normaltextcolor", L"white");
  keyBox_->SetAttribute(L"align", L"center");
  keyBox_->SetAttribute(L"valign", L"center");
  keyBox_->SetMouseEnabled(true);
  // Equals the initial key_, and is set before the change handler is attached, so it does not
  // count as typing.
  keyBox_->SetText(L"J");
  background->Add(keyBox_);

  auto* close = new Button();
  close->SetName(L"btn_close");
  close->SetFloat(true);
  close->SetFixedWidth(14);
  close->SetFixedHeight(14);
  close->SetHorAlignType(kHorAlignRight);
  close->SetMargin({0, 0, 0, 0});
  close->SetStateImage(kControlStateNormal, L"pad2/key_close.png");
  close->AttachClick([this](EventArgs*) {
    removeFromSurfaceSoon(this);
    return true;
  });
  Add(close);

  // A press on the key box selects its text for the next key instead of placing a caret.
  keyBox_->AttachButtonDown([this](EventArgs*) {
    keyBox_->SetFocus();
    keyBox_->SetSelAll();
    return false;
  });
  keyBox_->AttachSetFocus([this](EventArgs*) {
    keyBox_->SetSelAll();
    return true;
  });
  keyBox_->AttachTextChange([this](EventArgs*) { return onKeyBoxTextChanged(); });
  // A named key set from the key-down must not also type its character into the box.
  keyBox_->AttachEvent(kEventChar, [this](EventArgs* e) {
    // Compares the character with the key just stored: after Space has set "SPACE", character 32
    // is stopped here, while it passes for any other key_.
    const wchar_t c = e->chKey;
    return !((key_ == "ESC" && c == 27) || (key_ == "TAB" && c == 9) || (key_ == "SPACE" && c == 32));
  });
}

bool KeyButton::onKeyBoxTextChanged() {
  // Without this test the "LShift" written by setKey would be cut to "T" and stored as the key.
  if (settingKey_) return true;
  setKey(utils::wideToUtf8(keyOfTyped(keyBox_->GetText())));
  // The next typed character then replaces this one.
  keyBox_->SetSelAll();
  return true;
}

std::wstring KeyButton::displayNameOf(const std::string& key) {
  for (const auto& [name, shown] : kDisplayNames) {
    if (key == name) return shown;
  }
  return utils::utf8ToWide(key);
}

// key_ keeps the stored name and only the box shows the display form, so getKey never depends on
// the shown text.
void KeyButton::setKey(const std::string& key) {
  key_ = key;
  settingKey_ = true;
  keyBox_->SetText(displayNameOf(key));
  settingKey_ = false;
}

}  // namespace ui
