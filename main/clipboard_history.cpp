/*
 * Appends one text to a caller-owned history kept oldest first, after refusing empty and duplicate
 * text and, at the limit, erasing one entry to make room.
 */
#include "main/clipboard_history.h"

#include <algorithm>

#include "core/global_data.h"

bool addClipboardRecord(std::vector<std::shared_ptr<RecordInfo>>& history, const std::string& text) {
  if (text.empty()) return false;
  if (std::any_of(history.begin(), history.end(), [&](const auto& r) { return r && r->text == text; })) return false;
  if (history.size() >= kClipboardHistoryLimit) {
    // A null entry counts as unlocked, so it can be evicted too.
    const auto oldest = std::find_if(history.begin(), history.end(), [](const auto& r) { return !r || !r->locked; });
    if (oldest == history.end()) return false;
    history.erase(oldest);
  }
  auto record = std::make_shared<RecordInfo>();
  record->text = text;
  history.push_back(std::move(record));
  return true;
}
