#pragma once
// Preview diagnostics: on when "KAVO_PREVIEW_DIAGNOSTICS" is "true"; card-only mode when
// "KAVO_PREVIEW_DIAGNOSTIC_MODE" is "card-only". Each report writes one "[PreviewDiag]" block
// of the counters stored since the last one. Any thread.
#include <string>

namespace PreviewDiag {

bool enabled();
bool cardOnly();
// Stores a sample under (supplier slot, key); reported and kept until replaced.
void setCounter(int slot, int key, long long value);
// Counts the device cards that exist; nothing when diagnostics are off.
void addCardCount(long long delta);
// Nothing when diagnostics are off.
void report(const std::string& reason);

}  // namespace PreviewDiag
