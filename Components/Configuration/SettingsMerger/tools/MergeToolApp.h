// What both merge tools do once they have read their command line: expand every name into
// script files, then merge them all through one read-write connection of the configuration
// store and commit once, so that they land all together or not at all. The tools differ only
// in how they show a text (console lines or message boxes) and whether they show progress.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace KELvo {

class CMergeToolApp {
public:
    // Shows one text; error is true for failures (the merger's error lines among them).
    using Output = std::function<void(const std::string& text, bool error)>;

    CMergeToolApp(std::int32_t mode, bool recursive, bool showProgress, Output output)
        : mode_(mode), recursive_(recursive), showProgress_(showProgress), output_(std::move(output))
    {
    }

    // Merges the names' files; true when all were merged and committed. COM must be
    // initialised on the calling thread.
    bool Run(const std::vector<std::string>& names);

private:
    std::int32_t mode_;
    bool recursive_;
    bool showProgress_;
    Output output_;
};

} // namespace KELvo
