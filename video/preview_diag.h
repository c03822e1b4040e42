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
// Supplier 0 Baidu, 1 Volcano. A count moves up and down (0 controls, 1 sessions, 2 players,
// 3 dataSources, 4 sinks, 5 subscriptions); an event only grows (0 starts, 1 stops,
// 2 framesReceived, 3 framesDispatched, 4 firstFrames). Nothing when diagnostics are off.
void addCount(int supplier, int index, long long delta);
void addEvents(int supplier, int index, long long n);
// Nothing when diagnostics are off.
void report(const std::string& reason);

}  // namespace PreviewDiag
