// The processes the dump tool lists, and which of them are the suite's: a suite program by
// the first 15 characters of its image name, a host by the suite modules it has mapped.
// All names are compared without regard to case.
#pragma once
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace KELvo::DumpTaker {

struct ProcessInfo {
    pid_t pid = 0;
    std::string imageName; // the executable's file name, else the process's command name
};

// Where the processes and their modules come from: /proc, or a test's list.
class IProcessSource {
public:
    virtual ~IProcessSource() = default;
    // Every user process in the order of their ids, the tool itself and kernel threads left
    // out; false with the errno when they cannot be listed.
    virtual bool Processes(std::vector<ProcessInfo>& out, int& error) = 0;
    // The file names of the process's mapped modules in the order met, each once, the
    // program's own file passed over; false with the errno when they cannot be read.
    virtual bool Modules(pid_t pid, std::vector<std::string>& fileNames, int& error) = 0;
};

class CProcSource final : public IProcessSource {
public:
    bool Processes(std::vector<ProcessInfo>& out, int& error) override;
    bool Modules(pid_t pid, std::vector<std::string>& fileNames, int& error) override;
};

// The marking text has room for this many characters.
inline constexpr std::size_t kMarkingLimit = 1023;

bool IsSuiteProgram(std::string_view imageName);
bool IsSuiteModule(std::string_view fileName);
// The suite modules among fileNames, in their order, joined by ", "; the text stops before
// an entry that would take it past kMarkingLimit.
std::string MarkingOfModules(const std::vector<std::string>& fileNames);

} // namespace KELvo::DumpTaker
