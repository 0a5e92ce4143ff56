// The mappings of a process as /proc/<pid>/smaps lists them, with the flags a dump needs.
#pragma once
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace KELvo::CrashReport {

struct Mapping {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t offset = 0; // in the file, for a file mapping
    bool readable = false;
    bool writable = false;
    bool executable = false;
    bool dontDump = false;    // madvise(MADV_DONTDUMP): the kernel leaves it out of its cores too
    std::string path;         // a file, "[stack]", "[vdso]"..., or empty for anonymous memory

    bool IsFile() const { return !path.empty() && path[0] == '/'; }
    // Memory that cannot be read through the process's address space at all.
    bool IsSpecial() const { return path == "[vvar]" || path == "[vsyscall]"; }
};

// The mappings in address order; empty with errno set when the file cannot be read.
std::vector<Mapping> ReadMappings(pid_t pid);
// The same from the text of an smaps (or maps) file.
std::vector<Mapping> ParseMappings(const std::string& text);

// The whole of a small /proc file (they report no size); false with errno set on failure.
bool ReadProcFile(const std::string& path, std::string& text);

} // namespace KELvo::CrashReport
