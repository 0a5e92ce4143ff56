// A stand-in for systemctl in a folder of its own: it appends each call's arguments as one
// line to calls.log, prints show.txt for "show" and out-<word>.txt for any other word
// answered (Answer), and ends with the code in rc (0 when the
// file is missing), printing err.txt on standard error when that code is not 0.
#pragma once
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

namespace ServiceTests {

class FakeSystemctl {
public:
    explicit FakeSystemctl(std::filesystem::path folder) : folder_(std::move(folder))
    {
        std::filesystem::create_directories(folder_);
        Write("systemctl", "#!/bin/sh\n"
                           "cd \"$(dirname \"$0\")\"\n"
                           "echo \"$*\" >> calls.log\n"
                           "if [ \"$1\" = show ] && [ -f show.txt ]; then cat show.txt; fi\n"
                           "for a in \"$@\"; do if [ -f \"out-$a.txt\" ]; then cat \"out-$a.txt\"; fi; done\n"
                           "rc=0; [ -f rc ] && rc=$(cat rc)\n"
                           "if [ \"$rc\" != 0 ] && [ -f err.txt ]; then cat err.txt >&2; fi\n"
                           "exit $rc\n");
        ::chmod(Program().c_str(), 0755);
    }
    std::string Program() const { return (folder_ / "systemctl").string(); }
    const std::filesystem::path& Folder() const { return folder_; }
    void Show(const std::string& properties) { Write("show.txt", properties); }
    void Answer(const std::string& word, const std::string& text) { Write("out-" + word + ".txt", text); }
    void Fail(int rc, const std::string& err)
    {
        Write("rc", std::to_string(rc));
        Write("err.txt", err);
    }
    // The calls so far, one a line, and forgets them.
    std::string TakeCalls()
    {
        std::ifstream in(folder_ / "calls.log");
        std::stringstream text;
        text << in.rdbuf();
        std::filesystem::remove(folder_ / "calls.log");
        return text.str();
    }

private:
    void Write(const std::string& name, const std::string& text) { std::ofstream(folder_ / name) << text; }
    std::filesystem::path folder_;
};

} // namespace ServiceTests
