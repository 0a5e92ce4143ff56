// Throw-away mail servers for tests, both on loopback and free ports, both children of the
// test stopped by process id:
// - dovecot serving IMAP from Maildirs under a temporary folder, with its own configuration
//   there, a passwd-file of test mailboxes and a master user that may log on to any mailbox
//   as authorisation identity;
// - an SMTP server (aiosmtpd) requiring AUTH and delivering every recipient's copy into the
//   Maildir that dovecot serves.
// With TLS both offer STARTTLS with a certificate for 127.0.0.1 and localhost, signed by an
// authority the fixture makes (CaFile()), which nothing else trusts.
// A server that is missing or does not start throws: the test fails, it never skips.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "Testing/RunProgram.h"
#include "Testing/TempDirectory.h"
#include "Testing/Wait.h"

extern char** environ;

namespace Testing {

struct TestMailbox {
    std::string address; // the IMAP user name too
    std::string password;
};

class MailServers {
public:
    static constexpr const char* kMasterUser = "kelvo-messaging";
    static constexpr const char* kMasterPassword = "master-secret";

    // smtpLogon false: the SMTP server takes mail without AUTH, as a local mail transfer
    // agent does.
    explicit MailServers(const std::vector<TestMailbox>& mailboxes, bool tls = false, bool smtpLogon = true)
        : folder_("kelvo-mail"), tls_(tls), smtpLogon_(smtpLogon)
    {
        namespace fs = std::filesystem;
        const fs::path root = folder_.Path();
        // The server's own users (a login process, the mail user) must reach their files.
        fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        fs::create_directories(root / "run");
        fs::create_directories(root / "mail");
        MailUser();
        {
            std::ofstream users(root / "users");
            std::ofstream smtpUsers(root / "smtp-users");
            for (const TestMailbox& m : mailboxes) {
                users << m.address << ":{PLAIN}" << m.password << "\n";
                smtpUsers << m.address << ":" << m.password << "\n";
                for (const char* sub : {"cur", "new", "tmp"})
                    fs::create_directories(MaildirOf(m.address) / sub);
            }
            smtpUsers << kMasterUser << ":" << kMasterPassword << "\n";
            std::ofstream masters(root / "masters");
            masters << kMasterUser << ":{PLAIN}" << kMasterPassword << "\n";
        }
        HandOver(root / "mail");
        if (tls_)
            MakeCertificates();
        StartDovecot();
        StartSmtp();
    }
    ~MailServers()
    {
        Stop(smtpPid_);
        Stop(dovecotPid_);
        if (smtpInput_ >= 0)
            ::close(smtpInput_);
    }
    MailServers(const MailServers&) = delete;
    MailServers& operator=(const MailServers&) = delete;

    static constexpr const char* Host() { return "127.0.0.1"; }
    std::uint16_t ImapPort() const { return imapPort_; }
    std::uint16_t SmtpPort() const { return smtpPort_; }
    pid_t DovecotPid() const { return dovecotPid_; }
    pid_t SmtpPid() const { return smtpPid_; }
    // The Maildir dovecot serves as the mailbox's INBOX.
    std::filesystem::path MaildirOf(const std::string& address) const { return folder_.Path() / "mail" / address; }
    // A port nothing listens on: the server that is down.
    static std::uint16_t ClosedPort() { return FreeLoopbackPort(); }

    // Files the test wrote itself (a local Maildir) become the mail user's, as they would be
    // on a mail host, so that dovecot may change them.
    void HandOver(const std::filesystem::path& path) const
    {
        if (::geteuid() != 0)
            return;
        namespace fs = std::filesystem;
        auto give = [&](const fs::path& p) {
            if (::lchown(p.c_str(), uid_, gid_) != 0)
                throw std::runtime_error("cannot give " + p.string() + " to the mail user");
        };
        give(path);
        if (fs::is_directory(path))
            for (const auto& entry : fs::recursive_directory_iterator(path))
                give(entry.path());
    }

    // The authority that signed the servers' certificate (PEM).
    std::string CaFile() const { return (folder_.Path() / "ca.pem").string(); }

    // Stops dovecot now: the IMAP server that goes away under a client.
    void StopImap() { Stop(dovecotPid_); }

private:
    // Dovecot refuses to give root the mail: as root the package's own user holds it.
    void MailUser()
    {
        if (::geteuid() != 0) {
            uid_ = ::getuid();
            gid_ = ::getgid();
            internalUser_ = loginUser_ = ::getpwuid(uid_)->pw_name;
            return;
        }
        const passwd* internal = ::getpwnam("dovecot");
        if (!internal || !::getpwnam("dovenull"))
            throw std::runtime_error("the users dovecot and dovenull are missing (Debian package dovecot-core)");
        uid_ = internal->pw_uid;
        gid_ = internal->pw_gid;
        internalUser_ = "dovecot";
        loginUser_ = "dovenull";
    }

    void MakeCertificates() const
    {
        const std::string dir = folder_.Path().string();
        {
            std::ofstream ext(folder_.Path() / "server.ext");
            ext << "subjectAltName = IP:127.0.0.1, DNS:localhost\n";
        }
        const std::vector<std::vector<std::string>> steps = {
            {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", dir + "/ca.key",
                "-out", dir + "/ca.pem", "-days", "2", "-subj", "/CN=Kelvo Test Mail Authority"},
            {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", dir + "/server.key",
                "-out", dir + "/server.csr", "-subj", "/CN=localhost"},
            {"x509", "-req", "-in", dir + "/server.csr", "-CA", dir + "/ca.pem", "-CAkey", dir + "/ca.key", "-CAcreateserial",
                "-out", dir + "/server.pem", "-days", "2", "-extfile", dir + "/server.ext"},
        };
        for (const auto& args : steps) {
            const ProgramRun run = RunProgram("openssl", args);
            if (run.exitCode != 0)
                throw std::runtime_error("openssl could not make the test certificates: " + run.err);
        }
    }

    static std::uint16_t FreeLoopbackPort()
    {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        const bool bound = s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                           ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0;
        if (s >= 0)
            ::close(s);
        if (!bound)
            throw std::runtime_error("no free loopback port for a mail server");
        return ntohs(address.sin_port);
    }

    // Dovecot listens before its authentication process is up, and a logon in between may be
    // dropped: the server is ready when its greeting no longer says it is waiting.
    static bool Ready(std::uint16_t port)
    {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        std::string greeting;
        if (s >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            pollfd p{s, POLLIN, 0};
            char buffer[512];
            ssize_t n = 0;
            if (::poll(&p, 1, static_cast<int>(kPatience.count())) > 0 && (n = ::read(s, buffer, sizeof buffer)) > 0)
                greeting.assign(buffer, static_cast<std::size_t>(n));
        }
        if (s >= 0)
            ::close(s);
        return greeting.rfind("* OK", 0) == 0 && greeting.find("Waiting for authentication") == std::string::npos;
    }

    static pid_t Spawn(const std::vector<std::string>& args, int input, int output)
    {
        std::vector<char*> argv;
        std::vector<std::string> copy = args;
        for (std::string& a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (input >= 0)
            posix_spawn_file_actions_adddup2(&actions, input, 0);
        else
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (output >= 0)
            posix_spawn_file_actions_adddup2(&actions, output, 1);
        else
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        const int rc = ::posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0)
            throw std::runtime_error("cannot run " + args[0]);
        return pid;
    }

    void StartDovecot()
    {
        const std::string program = "/usr/sbin/dovecot";
        if (::access(program.c_str(), X_OK) != 0)
            throw std::runtime_error("dovecot is not installed (Debian package dovecot-imapd)");
        const std::string root = folder_.Path().string();
        for (int attempt = 0; attempt < 5; ++attempt) {
            imapPort_ = FreeLoopbackPort();
            {
                std::ofstream conf(folder_.Path() / "dovecot.conf");
                conf << "base_dir = " << root << "/run\n"
                     << "state_dir = " << root << "/run\n"
                     << "log_path = " << root << "/dovecot.log\n"
                     << "protocols = imap\nlisten = 127.0.0.1\n"
                     << (tls_ ? "ssl = yes\nssl_cert = <" + root + "/server.pem\nssl_key = <" + root + "/server.key\n"
                              : std::string("ssl = no\n"))
                     << "disable_plaintext_auth = no\nauth_mechanisms = plain login\nauth_failure_delay = 0\n"
                     // No growing penalty for the failed logons the tests make on purpose.
                     << "service anvil {\n  unix_listener anvil-auth-penalty {\n    mode = 0\n  }\n}\n"
                     << "mail_location = maildir:" << root << "/mail/%u\n"
                     << "default_internal_user = " << internalUser_ << "\n"
                     // The package's own user is a system user, below the ordinary range.
                     << "first_valid_uid = " << uid_ << "\nlast_valid_uid = " << uid_ << "\n"
                     << "default_login_user = " << loginUser_ << "\n"
                     << "passdb {\n  driver = passwd-file\n  args = " << root << "/masters\n  master = yes\n}\n"
                     << "passdb {\n  driver = passwd-file\n  args = " << root << "/users\n}\n"
                     << "userdb {\n  driver = static\n  args = uid=" << uid_ << " gid=" << gid_ << " home=" << root
                     << "/mail/%u\n}\n"
                     << "service imap-login {\n  inet_listener imap {\n    address = 127.0.0.1\n    port = " << imapPort_
                     << "\n  }\n  inet_listener imaps {\n    port = 0\n  }\n}\n"
                     << "service stats {\n  unix_listener stats-reader {\n    mode = 0600\n  }\n  unix_listener stats-writer {\n    mode = 0666\n  }\n}\n";
            }
            dovecotPid_ = Spawn({program, "-F", "-c", root + "/dovecot.conf"}, -1, -1);
            bool exited = false;
            const bool up = Eventually([&] {
                int status = 0;
                if (::waitpid(dovecotPid_, &status, WNOHANG) == dovecotPid_) {
                    exited = true;
                    return true;
                }
                return Ready(imapPort_);
            });
            if (up && !exited)
                return;
            if (!exited)
                Stop(dovecotPid_);
            dovecotPid_ = -1;
        }
        throw std::runtime_error("dovecot did not start; see " + root + "/dovecot.log");
    }

    void StartSmtp()
    {
        const char* source = std::getenv("KELVO_SOURCE_DIR");
        const std::string script = std::string(source ? source : ".") + "/Testing/MailServers/smtp-server.py";
        if (::access("/usr/bin/python3", X_OK) != 0)
            throw std::runtime_error("python3 is not installed");
        for (int attempt = 0; attempt < 5; ++attempt) {
            smtpPort_ = FreeLoopbackPort();
            int in[2], out[2];
            if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
                throw std::runtime_error("no pipe for the SMTP server");
            std::vector<std::string> args = {"/usr/bin/python3", script, "--port", std::to_string(smtpPort_), "--users",
                (folder_.Path() / "smtp-users").string(), "--maildirs", (folder_.Path() / "mail").string()};
            if (!smtpLogon_) args.push_back("--no-auth");
            if (tls_)
                args.insert(args.end(), {"--cert", (folder_.Path() / "server.pem").string(), "--key",
                                            (folder_.Path() / "server.key").string()});
            smtpPid_ = Spawn(args, in[0], out[1]);
            ::close(in[0]);
            ::close(out[1]);
            smtpInput_ = in[1];
            // It says "ready <port>" once it listens; an end of its output means it failed.
            std::string said;
            const auto deadline = std::chrono::steady_clock::now() + kPatience;
            for (;;) {
                if (said.find('\n') != std::string::npos)
                    break;
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
                pollfd p{out[0], POLLIN, 0};
                if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
                    break;
                char buffer[256];
                const ssize_t n = ::read(out[0], buffer, sizeof buffer);
                if (n <= 0)
                    break;
                said.append(buffer, static_cast<std::size_t>(n));
            }
            ::close(out[0]);
            if (said.rfind("ready", 0) == 0)
                return;
            Stop(smtpPid_);
            ::close(smtpInput_);
            smtpInput_ = -1;
        }
        throw std::runtime_error("the SMTP server did not start (Debian package python3-aiosmtpd)");
    }

    // Asks the server to end and waits for it; one that does not end in time is killed.
    static void Stop(pid_t& pid)
    {
        if (pid <= 0)
            return;
        ::kill(pid, SIGTERM);
        int status = 0;
        const bool ended = Eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        pid = -1;
    }

    TempDirectory folder_;
    bool tls_ = false;
    bool smtpLogon_ = true;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    std::string internalUser_;
    std::string loginUser_;
    std::uint16_t imapPort_ = 0;
    std::uint16_t smtpPort_ = 0;
    pid_t dovecotPid_ = -1;
    pid_t smtpPid_ = -1;
    int smtpInput_ = -1;
};

} // namespace Testing
