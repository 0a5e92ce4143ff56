// baresip (Debian package baresip-core), run by tests as a second, independent SIP user
// agent on 127.0.0.1 (or an address of the test's network): one account towards a port of the test's, with only the modules a
// call needs (a codec, a tone as audio source, a file as audio sink, the account loader
// and the command menu), so it sends no SUBSCRIBE or PUBLISH. It runs the commands given
// (-e), quits after its time (-t) and is killed by its pid when it has not ended a margin
// later. Its SIP trace (-s) and its messages go to one output file.
//
//   Testing::BaresipRun phone({.account = "<sip:kelvo@127.0.0.1:5070>;auth_pass=secret;regint=0",
//                              .commands = {"/dial sip:7000@127.0.0.1:5070"}});
//   EXPECT_EQ(phone.Wait(), 0) << phone.Output();
//
// A missing baresip is a failure of the test, never a skip: BaresipPath() is empty then.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "Testing/ChildProcess.h"
#include "Testing/TempDirectory.h"

namespace Testing {

// The baresip program: found in PATH; empty when there is none.
inline std::filesystem::path BaresipPath()
{
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::filesystem::path candidate = std::filesystem::path(rest.substr(0, colon)) / "baresip";
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return {};
}

struct BaresipSettings {
    // One line of baresip's accounts file.
    std::string account;
    // Commands run at start, in order (each one -e).
    std::vector<std::string> commands;
    // baresip quits after this time (-t), ending its calls.
    std::chrono::seconds runFor{5};
    // What the call sends and where what it hears goes (baresip's audio_source and
    // audio_player lines).
    std::string audioSource = "ausine,440";
    std::string audioPlayer = "aufile,/dev/null";
    // Further lines of baresip's config (modules of its own, their settings).
    std::vector<std::string> config;
    // The address and port baresip listens on for calls to it (port 0: any the system gives);
    // its contact and requests are from there.
    std::string listenAddress = "127.0.0.1";
    std::uint16_t listenPort = 0;
};

class BaresipRun {
public:
    explicit BaresipRun(const BaresipSettings& s) : directory_("kelvo-baresip"), runFor_(s.runFor)
    {
        const std::filesystem::path modules = "/usr/lib/baresip/modules";
        {
            std::ofstream config(directory_.Path() / "config");
            config << "sip_listen " << s.listenAddress << ":" << s.listenPort << "\n"
                   << "module_path " << modules.string() << "\n"
                   << "module g711.so\nmodule ausine.so\nmodule aufile.so\n"
                   << "module_app account.so\nmodule_app menu.so\n"
                   << "audio_source " << s.audioSource << "\naudio_player " << s.audioPlayer << "\n";
            // The sine source makes its tone at 48 kHz in stereo only: resampled for the call's
            // codec, else an answered G.711 call ends at once.
            if (s.audioSource.starts_with("ausine"))
                config << "ausrc_srate 48000\nausrc_channels 2\n";
            for (const std::string& line : s.config)
                config << line << "\n";
            std::ofstream accounts(directory_.Path() / "accounts");
            accounts << s.account << "\n";
        }
        const std::filesystem::path program = BaresipPath();
        command_ = {program.string(), "-4", "-s", "-f", directory_.Path().string(), "-t",
            std::to_string(s.runFor.count())};
        for (const std::string& c : s.commands) {
            command_.push_back("-e");
            command_.push_back(c);
        }
        // Everything the child uses is made before the fork.
        std::vector<char*> argv;
        for (std::string& a : command_)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string output = OutputFile().string();
        const bool found = !program.empty();
        child_ = std::make_unique<ChildProcess>([argv, output, found](int) {
            const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (!found || out < 0 || in < 0 || ::dup2(in, STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0 ||
                ::dup2(out, STDERR_FILENO) < 0)
                return 127;
            ::execv(argv[0], argv.data());
            return 127;
        });
    }

    BaresipRun(const BaresipRun&) = delete;
    BaresipRun& operator=(const BaresipRun&) = delete;

    // baresip's exit code, once; -1 when it did not quit within its time and a margin (it
    // is killed then).
    int Wait()
    {
        if (!exitCode_)
            exitCode_ = child_->Join(static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(runFor_ + std::chrono::seconds(10)).count()));
        return *exitCode_;
    }

    // Sends the signal to baresip by its pid and waits for it to end, once: its exit code or
    // 128 + the signal; -1 when it did not end within the time (it is killed then).
    int Stop(int signal = SIGTERM, std::chrono::milliseconds patience = std::chrono::seconds(10))
    {
        if (!exitCode_) {
            if (child_->Pid() > 0) ::kill(child_->Pid(), signal);
            exitCode_ = child_->Join(static_cast<int>(patience.count()));
        }
        return *exitCode_;
    }

    pid_t Pid() const { return child_->Pid(); }

    // The command, then what baresip wrote (its SIP trace included).
    std::string Output() const
    {
        std::ostringstream text;
        text << "baresip command:";
        for (const std::string& a : command_)
            text << ' ' << a;
        std::ifstream in(OutputFile(), std::ios::binary);
        text << "\n--- output\n" << in.rdbuf();
        return text.str();
    }

private:
    std::filesystem::path OutputFile() const { return directory_.Path() / "output.txt"; }

    TempDirectory directory_;
    std::chrono::seconds runFor_;
    std::vector<std::string> command_;
    std::unique_ptr<ChildProcess> child_;
    std::optional<int> exitCode_;
};

} // namespace Testing
