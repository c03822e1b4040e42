#pragma once
// Runs a program with its standard output and error captured through one pipe, as a Windows
// child process started with CreatePipe and CreateProcessW. No shell is involved: argv[0] is
// the program (looked up in PATH when it has no '/') and the rest are its arguments verbatim.
// Blocks the calling thread, so never call it on the UI thread.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace win {

struct ProcessResult {
  bool started = false;    // false when the program could not be started
  bool timed_out = false;  // the program was killed at the time-out
  int exit_code = -1;      // exit status, or -1 when it ended by a signal
  std::string output;      // stdout and stderr, byte for byte, in arrival order
};

// Waits until the program ends or `timeout` passes; at the time-out the program and its
// children are killed and what they wrote so far is returned.
ProcessResult RunProcess(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                         const std::filesystem::path& working_dir = {});

}  // namespace win
