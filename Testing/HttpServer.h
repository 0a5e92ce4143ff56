// A throw-away web server for tests: `python3 -m http.server` (or a script of the test's
// own with the same command line: port, then --bind and --directory) serving a folder on
// 127.0.0.1 at a free port, started as a child of the test and stopped by its process id.
// It sends Last-Modified from the files' times and answers HEAD. A server that does not
// start throws: the test fails, it never skips.
#pragma once
#include "Testing/SippRunner.h" // FreeLoopbackPort
#include "Testing/TempDirectory.h"
#include "Testing/Wait.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace Testing {

class HttpServer {
public:
    // Serves folder; script, when given, is run by python3 instead of the standard module.
    explicit HttpServer(const std::filesystem::path& folder, const std::filesystem::path& script = {})
    {
        for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
            port_ = FreeLoopbackPort();
            std::vector<std::string> args{"/usr/bin/python3"};
            if (script.empty()) {
                args.push_back("-m");
                args.push_back("http.server");
            } else {
                args.push_back(script.string());
            }
            for (const std::string& a : {std::to_string(port_), std::string("--bind"), std::string("127.0.0.1"),
                                         std::string("--directory"), folder.string()})
                args.push_back(a);
            pid_ = Spawn(args);
            if (Eventually([&] { return Accepts() || Exited(); }) && !Exited()) return;
            Stop();
        }
        throw std::runtime_error("python3 -m http.server did not start (Debian package python3)");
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
    static pid_t Spawn(const std::vector<std::string>& args)
    {
        std::vector<std::string> copy = args;
        std::vector<char*> argv;
        for (std::string& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        const int rc = ::posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        return rc == 0 ? pid : -1;
    }

    bool Accepts() const
    {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0) return false;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port_);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(s);
        return ok;
    }

    bool Exited()
    {
        int status = 0;
        if (pid_ <= 0) return true;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
        pid_ = -1;
        return true;
    }

    // Asks the server to end and waits for it; one that does not end in time is killed.
    void Stop()
    {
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
    std::uint16_t port_ = 0;
};

} // namespace Testing
