// Running a helper program (systemctl) with its arguments exactly as given, no shell in
// between, its output kept, and bounded in time.
#pragma once
#include <string>
#include <vector>

namespace Platform::Service {

struct ProgramResult {
    int exitCode = -1; // 127 when the program could not be run; -1 when it did not end in time
    std::string out;
    std::string err;
};

// argv[0] is the program: a path, or a name looked up in PATH.
ProgramResult RunHelperProgram(const std::vector<std::string>& argv, int timeoutMs = 60000);

} // namespace Platform::Service
