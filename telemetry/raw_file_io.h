#pragma once
// File access with plain system calls and caller buffers only, for the crash handler, which
// runs in a signal handler and may neither allocate nor take locks.
#include <cstddef>
#include <string_view>

namespace kavo::telemetry::rawio {

// Reads the last maxBytes of the file into buffer (at least maxBytes); returns the length,
// 0 when the file cannot be read.
std::size_t readTail(const char* path, std::size_t maxBytes, char* buffer) noexcept;
// Creates the folder and its missing parents; an existing folder is no error.
void makeFolders(const char* path) noexcept;
// Appends decimal text of value to out; returns the number of characters written.
std::size_t formatInt64(long long value, char* out) noexcept;

}  // namespace kavo::telemetry::rawio
