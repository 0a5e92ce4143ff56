// A throw-away web server for tests: `python3 -m http.server` (or a script of the test's
// own with the same command line and first line: port, then --bind and --directory; it
// prints "Serving HTTP on <address> port <port>" once it listens) serving a folder on
// 127.0.0.1 at a port the system picks, started as a child of the test and stopped by its
// process id.
// It sends Last-Modified from the files' times and answers HEAD. A server that does not
// start throws: the test fails, it never skips.
#pragma once
#include "Testing/TempDirectory.h"
#include "Testing/Wait.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace Testing {

class HttpServer {
public:
    // Serves folder; script, when given, is run by python3 instead of the standard module,
    // with the extra arguments after the usual ones.
    explicit HttpServer(const std::filesystem::path& folder, const std::filesystem::path& script = {},
                        const std::vector<std::string>& extra = {})
    {
        // Port 0: the server binds a port of the system's choice and names it in its first
        // line, so two tests never race for one port.
        std::vector<std::string> args{"/usr/bin/python3", "-u"};
        if (script.empty()) {
            args.push_back("-m");
            args.push_back("http.server");
        } else {
            args.push_back(script.string());
        }
        for (const char* a : {"0", "--bind", "127.0.0.1", "--directory"}) args.push_back(a);
        args.push_back(folder.string());
        args.insert(args.end(), extra.begin(), extra.end());
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("no pipe for the web server");
        pid_ = Spawn(args, out[1]);
        ::close(out[1]);
        output_ = out[0];
        if (pid_ < 0 || !ReadPort()) {
            Stop();
            throw std::runtime_error("python3 -m http.server did not start (Debian package python3)");
        }
    }
    ~HttpServer() { Stop(); }
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    std::uint16_t Port() const { return port_; }
    std::string Url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
    }

private:
    static pid_t Spawn(const std::vector<std::string>& args, int output)
    {
        std::vector<std::string> copy = args;
        std::vector<char*> argv;
        for (std::string& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, output, 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        const int rc = ::posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        return rc == 0 ? pid : -1;
    }

    // The port of "Serving HTTP on 127.0.0.1 port N ...", the server's first line; it is
    // written once the socket listens.
    bool ReadPort()
    {
        std::string line;
        const auto giveUp = std::chrono::steady_clock::now() + kPatience;
        while (line.find('\n') == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
            pollfd readable{output_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) != 1) return false;
            char buffer[256];
            const ssize_t n = ::read(output_, buffer, sizeof buffer);
            if (n <= 0) return false;
            line.append(buffer, static_cast<std::size_t>(n));
        }
        const auto at = line.find(" port ");
        if (at == std::string::npos) return false;
        port_ = static_cast<std::uint16_t>(std::atoi(line.c_str() + at + 6));
        return port_ != 0;
    }

    // Asks the server to end and waits for it; one that does not end in time is killed.
    void Stop()
    {
        if (output_ >= 0) ::close(output_);
        output_ = -1;
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        if (!Eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; })) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }

    pid_t pid_ = -1;
    int output_ = -1;
    std::uint16_t port_ = 0;
};

} // namespace Testing
