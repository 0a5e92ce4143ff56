// Running a program as an administrator or the build runs it, with no shell in between:
// the arguments reach it exactly as given, its standard output and error are kept apart,
// and a program that does not end in time is killed, failing the test instead of
// hanging it.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace Testing {

struct ProgramRun {
    // The exit code (127 when the program could not be run, as a shell says it), 128 + the
    // signal that ended it, or -1 when it could not be started or did not end in time.
    int exitCode = -1;
    std::string out;
    std::string err;
};

struct ProgramOptions {
    // The program's standard input; without it the program reads an empty one.
    std::optional<std::string> input;
    // The programs tests run end in well under a second; this bound is for a loaded machine.
    int timeoutMs = 30000;
};

// Runs program (a path, or a name looked up in PATH) with args and the test's environment.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const ProgramOptions& options = {});

} // namespace Testing
