#pragma once
// The process's command line split into arguments (UTF-8), the program first, as
// CommandLineToArgvW of GetCommandLineW gives it. Tests may set the arguments the process sees.
#include <optional>
#include <string>
#include <vector>

namespace win {

std::vector<std::string> commandLineArguments();
// Replaces what commandLineArguments returns; nullopt gives the real command line back.
void setCommandLineForTesting(std::optional<std::vector<std::string>> arguments);

}  // namespace win
