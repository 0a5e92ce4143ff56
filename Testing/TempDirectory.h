// A fresh directory under the system's temporary folder for the life of the object; it
// is removed afterwards with everything in it. Created with mode 0700, as mkdtemp makes it.
// The test's warden (Testing/TestWarden.h) removes it when the test is killed first.
#pragma once
#include "Testing/TestWarden.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace Testing {

class TempDirectory {
public:
    // The name is the prefix followed by a unique suffix.
    explicit TempDirectory(const std::string& prefix = "kelvo-test")
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        // A test that goes on without its directory would write somewhere it must not: stop.
        if (!::mkdtemp(tmpl.data())) {
            std::perror("TempDirectory: mkdtemp");
            std::abort();
        }
        path_ = tmpl;
        WardenKeepDirectory(path_);
    }
    ~TempDirectory()
    {
        // A file added while the removal runs (a worker still finishing) leaves a folder that
        // is no longer empty when its turn comes: the removal is run again while anything is
        // left, a few times at most.
        std::error_code ec;
        for (int attempt = 0; attempt < 5; ++attempt) {
            std::filesystem::remove_all(path_, ec);
            if (!std::filesystem::exists(path_, ec))
                break;
        }
        // One that could not be removed is left to the warden, which tries again at the end.
        if (!std::filesystem::exists(path_, ec))
            WardenForgetDirectory(path_);
    }
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;

    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace Testing
