// The resident set of the benchmark's own process, as its result lines report memory.
#pragma once
#include <cstdio>
#include <unistd.h>

namespace Testing {

// The resident set in MiB now (0 when it cannot be read).
inline double ResidentMb()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

} // namespace Testing
