// A state root of a benchmark run's own: KELVO_ROOT points at a fresh temporary directory,
// removed with everything in it when the object goes, and nothing is sent to the system
// log. The variables are not handed back: what runs after main (a module's unload) must
// not reach the machine's real state.
#pragma once
#include "Testing/TempDirectory.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace Testing {

class BenchStateRoot {
public:
    explicit BenchStateRoot(const std::string& prefix) : directory_(prefix)
    {
        ::setenv("KELVO_ROOT", directory_.Path().c_str(), 1);
        ::setenv("KELVO_SYSLOG", "0", 1);
    }

    const std::filesystem::path& Path() const { return directory_.Path(); }

private:
    TempDirectory directory_;
};

} // namespace Testing
