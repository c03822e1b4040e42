#pragma once
// The local clipboard history that the phone windows' clipboard board shows: no two entries
// with the same text, ten at most, the oldest unlocked entry making room. UI thread only.
#include <memory>
#include <string>
#include <vector>

struct RecordInfo;

inline constexpr std::size_t kClipboardHistoryLimit = 10;

// Appends the text unless it is empty, already there, or every entry of a full history is
// locked; true when it was appended.
bool addClipboardRecord(std::vector<std::shared_ptr<RecordInfo>>& history, const std::string& text);
