// Running a set-up step's command-line program with its output kept in a log file.
//
// The line is split into words as the shell quotes them (blanks separate; single quotes
// keep everything; double quotes keep everything but a backslash before $ ` " \ or a line
// break; a backslash outside quotes keeps the next character), with no expansion of any
// kind, and the first word is looked up in PATH. The program gets the caller's environment
// and folder, a standard input that stays open and empty, and standard output and error
// appended to the log file (made mode 0640 when missing). The run ends once the program has
// ended and what it wrote has reached the log, so a process it left behind holding the
// output open does not hold the caller.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace KELvo::SetupKit {

// False for an unclosed quote.
bool SplitCommandLine(std::string_view line, std::vector<std::string>& words);

// The program's exit code, 128 + the signal's number when a signal ended it. Raises
// ComError: E_INVALIDARG for a line without words or with an unclosed quote, the Win32
// error of a log file that cannot be opened, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) for a
// program that is not found (after the log file was made).
std::int32_t RunConsoleApplication(std::string_view commandLine, const std::string& logFile);

} // namespace KELvo::SetupKit
