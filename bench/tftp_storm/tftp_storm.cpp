// Plays N phones booting at once, as phones behave: each asks for its files one after the
// other (RRQ, an ACK for every block, the last packet sent again after 1 s without an answer,
// given up after 5 resends). One process, one epoll set, one socket per phone. Runs are
// alternated between our server (forked) and tftpd-hpa started here on the same bytes;
// medians are reported.
//  - plain: every file is a plain file of the served folder;
//  - mixed: each phone is a registered phone of the provisioning data and fetches its own
//    generated file (its line's user looked up, its record stored, as every request of such a
//    phone does) and two files all phones share; tftpd-hpa serves copies of the same bytes.
//
//   tftp_storm [--quick] [--phones N] [--runs R] [--mode plain|mixed|both]
#include "Components/PhoneConfiguration/PhoneFeeder/ServedFolder.h"
#include "Components/PhoneConfiguration/PhoneFeeder/TftpServer.h"
#include "Components/PhoneConfiguration/PhoneFeeder/TftpService.h"
#include "Components/PhoneConfiguration/Provisioning/ProvTemplateFile.h"
#include "Components/PhoneConfiguration/Provisioning/Provisioning.h"
#include "Platform/Registry/Key.h"
#include "Testing/FakeLocator/FakeLocator.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// The state of one phone, a small state machine driven by Storm. It has one request or ACK
// outstanding at a time, kept in last so that the timer can send it again to server. A failed
// phone is also done, and Storm counts it out of the active ones exactly once.
struct Phone {
    int fd = -1;
    std::vector<std::string> files;
    std::size_t next = 0;
    // The number of the next data block that will be accepted; blocks of a transfer count from 1.
    std::uint16_t expect = 1;
    bool connected = false;
    sockaddr_in server{};
    std::vector<std::uint8_t> last;
    // lastSent drives the resend timer and moves with each packet; started stays at the first
    // request for the file, so a file's time includes its resends.
    Clock::time_point lastSent, started;
    int resends = 0;
    bool done = false, failed = false;
};

// The times p50 and p99 are per completed file, seconds is for the whole storm, and failed counts
// phones, not files.
struct Figures {
    double seconds = 0, cpu = 0, p50 = 0, p99 = 0;
    long rssKb = 0;
    int failed = 0, retransmissions = 0;
};

// Binding to port 0 lets the kernel choose, and getsockname reads the choice back. The socket is
// closed again so that the server can bind the number.
std::uint16_t FreePort()
{
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

// Starts the transfer of files[next], which must exist. It resets the fields that belong to one
// transfer, so it serves both the first file and those that follow.
void SendRrq(Phone& p, std::uint16_t port)
{
    const std::string& name = p.files[p.next];
    p.last = {0, 1};
    p.last.insert(p.last.end(), name.begin(), name.end());
    // The array has 7 bytes: the leading zero ends the file name, and the literal's own final zero
    // ends the mode. For common1.bin the packet is 2 + 11 + 7 = 20 bytes.
    const char mode[] = "\0octet";
    p.last.insert(p.last.end(), mode, mode + sizeof mode);
    // During a transfer server holds the address the data came from, so the listening port has to
    // be set again for a new request.
    p.server = {};
    p.server.sin_family = AF_INET;
    p.server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    p.server.sin_port = htons(port);
    p.connected = false;
    p.expect = 1;
    p.started = p.lastSent = Clock::now();
    p.resends = 0;
    ::sendto(p.fd, p.last.data(), p.last.size(), 0, reinterpret_cast<sockaddr*>(&p.server), sizeof p.server);
}

// Plays all phones to their end in one thread and closes their sockets. The vector must not be
// resized meanwhile, because epoll carries indexes into it.
Figures Storm(std::uint16_t port, std::vector<Phone>& phones)
{
    Figures f;
    const int ep = ::epoll_create1(0);
    for (std::size_t i = 0; i < phones.size(); ++i) {
        Phone& p = phones[i];
        p.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        // Asks for 1 MiB of receive buffer; the kernel may grant less.
        int big = 1 << 20;
        ::setsockopt(p.fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = i;
        ::epoll_ctl(ep, EPOLL_CTL_ADD, p.fd, &ev);
        // The same phones are played again in later runs, so their progress is cleared here;
        // SendRrq resets the rest.
        p.next = 0;
        p.done = p.failed = false;
    }
    std::vector<double> times;
    const auto begin = Clock::now();
    // All first requests go out before any answer is read, which makes the burst of phones booting
    // at once.
    for (auto& p : phones)
        SendRrq(p, port);
    std::size_t active = phones.size();
    std::vector<epoll_event> events(256);
    std::uint8_t buf[2048];
    while (active > 0) {
        // The 100 ms limit lets the timer pass below run even when no packet arrives. On an error
        // n is negative, the event loop is skipped and only the timers run.
        const int n = ::epoll_wait(ep, events.data(), static_cast<int>(events.size()), 100);
        for (int i = 0; i < n; ++i) {
            Phone& p = phones[events[i].data.u64];
            // Empties the socket until recvfrom reports that nothing is left, which saves a trip
            // through epoll_wait for each packet.
            for (;;) {
                sockaddr_in from{};
                socklen_t len = sizeof from;
                const ssize_t got = ::recvfrom(p.fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
                if (got < 0)
                    break;
                // Late packets of a finished phone are read and dropped, which keeps active from
                // being counted down twice. Four bytes are the least that hold an opcode and a
                // block number.
                if (p.done || got < 4)
                    continue;
                // An ERROR packet ends the phone at once; its remaining files are not asked for.
                if (buf[1] == 5) {
                    p.done = p.failed = true;
                    --active;
                    continue;
                }
                // The block number comes high byte first: the bytes 1 and 2 give 258.
                const std::uint16_t block = static_cast<std::uint16_t>((buf[2] << 8) | buf[3]);
                // A repeated block gets no second ACK, so duplicates do not multiply. If an ACK
                // was lost, the phone's own timer sends it again from last.
                if (buf[1] != 3 || block != p.expect)
                    continue;
                // A TFTP server answers from a port chosen for the transfer, not from the one it
                // listens on, so ACKs and resends must go to the sender of the data.
                p.server = from;
                p.last = {0, 4, buf[2], buf[3]};
                ::sendto(p.fd, p.last.data(), 4, 0, reinterpret_cast<sockaddr*>(&p.server), sizeof p.server);
                p.lastSent = Clock::now();
                p.resends = 0;
                // The cast makes the number wrap from 65535 to 0, as the 16-bit field in the
                // packet does.
                p.expect = static_cast<std::uint16_t>(p.expect + 1);
                // A full packet is 4 + 512 = 516 bytes, and a shorter one is the last. The
                // 20000-byte file takes 39 full blocks and a 40th with 32 bytes; a file of an
                // exact multiple of 512 ends with a packet of only 4 bytes.
                if (got < 516) {
                    times.push_back(std::chrono::duration<double>(Clock::now() - p.started).count());
                    if (++p.next == p.files.size()) {
                        p.done = true;
                        --active;
                    } else {
                        // Each file from a port of its own, as phones do: a request from the
                        // port of a transfer the server still holds would be ignored. The new
                        // socket sends before the old one closes, or the system may hand it
                        // the very port just freed.
                        epoll_event ev{};
                        ev.events = EPOLLIN;
                        // The new socket carries the same phone index, so later events still find
                        // this phone.
                        ev.data.u64 = events[i].data.u64;
                        const int old = p.fd;
                        ::epoll_ctl(ep, EPOLL_CTL_DEL, old, nullptr);
                        p.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
                        ::epoll_ctl(ep, EPOLL_CTL_ADD, p.fd, &ev);
                        SendRrq(p, port);
                        ::close(old);
                        // The drain loop was reading the old socket; answers on the new one are
                        // reported by the next epoll_wait.
                        break;
                    }
                }
            }
        }
        const auto now = Clock::now();
        for (auto& p : phones) {
            if (p.done || now - p.lastSent < std::chrono::seconds(1))
                continue;
            // Silence after a request at 0 s brings resends at about 1, 2, 3, 4 and 5 s and the
            // end at about 6 s. An accepted block sets the count back to 0, so the limit holds for
            // each packet and not for the file.
            if (p.resends == 5) {
                p.done = p.failed = true;
                --active;
                continue;
            }
            ++p.resends;
            ++f.retransmissions;
            ::sendto(p.fd, p.last.data(), p.last.size(), 0, reinterpret_cast<sockaddr*>(&p.server), sizeof p.server);
            p.lastSent = now;
        }
    }
    f.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    for (auto& p : phones) {
        f.failed += p.failed;
        ::close(p.fd);
    }
    ::close(ep);
    std::sort(times.begin(), times.end());
    // 500 phones with three files each give 1500 times, so p50 is at index 750 and p99 at index
    // 1485. With no completed file both stay 0.
    if (!times.empty()) {
        f.p50 = times[times.size() / 2];
        f.p99 = times[std::min(times.size() - 1, times.size() * 99 / 100)];
    }
    return f;
}

// The provisioning installation of the mixed storm: one phone model whose per-phone file
// is made from a template of about 3 KB, the phones registered with one line each whose user
// the user locator lists.
struct Installation {
    // install and state are the roots our server works from; plainCopy is the flat folder that
    // tftpd-hpa serves.
    fs::path install, state, plainCopy;
    std::vector<std::pair<std::string, std::string>> users; // display name, number
};

void Write(const fs::path& p, std::size_t size, unsigned seed);

void WriteText(const fs::path& p, const std::string& text)
{
    fs::create_directories(p.parent_path());
    // The temporary stream is flushed and closed at the end of this statement, so the file can be
    // read right after, as the hashing of the template does.
    std::ofstream(p, std::ios::binary) << text;
}

// Sets the file list of the given players, one registered phone for each. The environment set here
// is inherited by the servers forked later; main plays the plain storm before this call.
Installation Install(const fs::path& base, std::vector<Phone>& players)
{
    Installation in;
    in.install = base / "install";
    in.state = base / "state";
    in.plainCopy = base / "tftpd-mixed";
    fs::create_directories(in.state);
    ::setenv("KELVO_ROOT", in.state.c_str(), 1);
    ::setenv("KELVODIR", in.install.c_str(), 1);
    ::setenv("KELVO_SYSLOG", "0", 1);
    namespace Reg = Platform::Registry;
    Reg::Key locales;
    Reg::Key::Root(Reg::RootKey::LocalMachine)
        .Create("Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\Locales", locales);
    // The value has to match the folder Res/1033, where provisioning.xml is written below.
    locales.SetString("", "1033");
    const fs::path provisioning = in.install / "Bin" / "Provisioning";
    std::string text = "# phone {mac}\nline1={extension.1}\nuser1={kelvo_user_name.1}\nname1={auth_name.1}\n";
    for (int i = 0; text.size() < 3000; ++i) text += "setting." + std::to_string(i) + "=value {mac} " + std::to_string(i * 7) + "\n";
    WriteText(provisioning / "templates" / "phone.cfg", text);
    // The hash is taken from the template as it lies on disk and is put into the XML, so the
    // template must be written first and not changed afterwards.
    std::string hash;
    KELvo::CProvTemplateFile::ComputeFileHash(provisioning / "templates" / "phone.cfg", hash);
    WriteText(in.install / "Bin" / "Res" / "1033" / "provisioning.xml",
              "<?xml version=\"1.0\"?>\n<configuration>\n"
              " <line type=\"configurable\"><group name=\"Line $\" description=\"Line $\">\n"
              "  <param id=\"{extension.$}\" name=\"Extension $\" description=\"\"><value type=\"string\" default=\"\"/></param>\n"
              "  <param id=\"{auth_name.$}\" name=\"Name $\" description=\"\"><value type=\"string\" default=\"\"/></param>\n"
              "  <param id=\"{kelvo_user_name.$}\" name=\"User $\" description=\"\"><value type=\"action\" default=\"\">select_user_name</value></param>\n"
              " </group></line>\n"
              " <model id=\"bench\" name=\"Bench phone\" enable=\"true\" lines=\"1:configurable\">\n"
              "  <template_file regexp=\"{\\h\\h\\h\\h\\h\\h\\h\\h\\h\\h\\h\\h}.cfg\" type=\"dynamic\" name=\"phone.cfg\"><hash>" +
                  hash +
                  "</hash></template_file>\n"
                  "  <group name=\"General\" description=\"\"><param id=\"{mac}\" name=\"MAC\" description=\"\"><value type=\"string\" default=\"\"/></param></group>\n"
                  " </model>\n</configuration>\n");
    fs::create_directories(provisioning / "files");
    Write(provisioning / "files" / "common1.bin", 20000, 1);
    Write(provisioning / "files" / "common2.bin", 4000, 2);
    KELvo::CProvisioning::Initialize();
    fs::create_directories(in.plainCopy);
    for (std::size_t i = 0; i < players.size(); ++i) {
        char mac[16];
        // Six fixed and six counted hex digits make the twelve that the template's regexp asks
        // for: phone 255 becomes 0004f30000ff and asks for 0004f30000ff.cfg.
        std::snprintf(mac, sizeof mac, "0004f3%06zx", i);
        const std::string user = "user " + std::to_string(i), number = std::to_string(2000 + i);
        KELvo::CProvisioning::GetInstance()->ProvisionDevice(mac, number, "bench", "phone" + std::to_string(i), "", 0,
                                                             user, "");
        // RunOnce lists these pairs in the locator of each server process, so they must be the
        // same user and number that the device was given.
        in.users.emplace_back(user, number);
        players[i].files = {std::string(mac) + ".cfg", "common1.bin", "common2.bin"};
        // Copies the file that provisioning made for this device, so both servers send the same
        // bytes. A missing file makes copy_file throw.
        fs::copy_file(provisioning / "devices" / players[i].files[0], in.plainCopy / players[i].files[0]);
    }
    KELvo::CProvisioning::Terminate();
    fs::copy_file(provisioning / "files" / "common1.bin", in.plainCopy / "common1.bin");
    fs::copy_file(provisioning / "files" / "common2.bin", in.plainCopy / "common2.bin");
    fs::permissions(base, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    // The server runs as another user, who must be able to enter and read this folder whatever the
    // umask left.
    fs::permissions(in.plainCopy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
    return in;
}

// Starts a server, plays the storm, stops the server and takes its CPU time and peak RSS.
// With an installation, ours is the provisioning server over it.
Figures RunOnce(bool ours, const std::string& root, std::vector<Phone>& phones, const Installation* mixed = nullptr)
{
    const std::uint16_t port = FreePort();
    // The pipe tells the parent when our server is up: the child writes a byte after a successful
    // start. If the child exits early, its end closes and the read returns as well.
    int ready[2];
    if (::pipe(ready) != 0)
        std::exit(2);
    const pid_t pid = ::fork();
    // The child leaves through _exit, so it neither runs the exit handlers inherited from the
    // parent nor prints the parent's buffered output a second time.
    if (pid == 0) {
        ::close(ready[0]);
        if (!ours) {
            // With -L the server stays in the foreground, so pid is the server itself for the
            // signal and for wait4.
            const std::string listen = "127.0.0.1:" + std::to_string(port);
            ::close(ready[1]);
            ::execlp("in.tftpd", "in.tftpd", "-L", "-a", listen.c_str(), "-s", root.c_str(), static_cast<char*>(nullptr));
            std::perror("in.tftpd");
            ::_exit(127);
        }
        if (mixed) {
            // SIGTERM is blocked before the service starts, because threads inherit the mask. The
            // signal then stays pending until sigwait takes it, even if it comes early, and Stop
            // can run.
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, SIGTERM);
            ::sigprocmask(SIG_BLOCK, &set, nullptr);
            Testing::FakeLocator locator;
            for (const auto& [name, number] : mixed->users)
                locator.AddUser(Platform::Utf8ToUtf16(name), Platform::Utf8ToUtf16(name), Platform::Utf8ToUtf16(number));
            KELvo::PhoneFeeder::ServiceOptions options;
            // The address is given in network byte order, the port in host byte order.
            options.address = htonl(INADDR_LOOPBACK);
            options.port = port;
            options.logPath = "/dev/null";
            KELvo::PhoneFeeder::CTftpService service(options);
            if (!service.Start())
                ::_exit(3);
            (void)!::write(ready[1], "r", 1);
            int sig = 0;
            ::sigwait(&set, &sig);
            service.Stop();
            ::_exit(0);
        }
        struct Folder final : KELvo::Tftp::TftpResolver {
            std::string root;
            int Resolve(const std::string& name, const std::string&, int& fd) override
            {
                fd = KELvo::Tftp::OpenBeneath(root, name);
                return fd >= 0 ? 0 : 1;
            }
        } folder;
        folder.root = root;
        // Blocked before the server starts, for the same reason as in the mixed case.
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        ::sigprocmask(SIG_BLOCK, &set, nullptr);
        KELvo::Tftp::TftpServer server(folder);
        if (!server.Start(htonl(INADDR_LOOPBACK), port, "/dev/null"))
            ::_exit(3);
        (void)!::write(ready[1], "r", 1);
        int sig = 0;
        ::sigwait(&set, &sig);
        server.Stop();
        ::_exit(0);
    }
    ::close(ready[1]);
    // The parent has closed its own write end, so this read cannot wait forever on a child that is
    // gone. For tftpd-hpa it returns at once, because that child closes its end before the exec.
    char c;
    (void)!::read(ready[0], &c, 1);
    ::close(ready[0]);
    if (!ours) {
        // in.tftpd binds before it serves; a request sent before that is resent by the phone.
        for (int i = 0; i < 200; ++i) {
            const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(port);
            // True when the bind fails, which is taken as the sign that the server holds the port.
            // The wait is at most 200 tries of 10 ms, about 2 s.
            const bool bound = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
            ::close(s);
            if (bound)
                break;
            ::usleep(10000);
        }
    }
    Figures f = Storm(port, phones);
    ::kill(pid, SIGTERM);
    int status = 0;
    // wait4 both reaps the child and reports its usage, so the figures are complete only after the
    // server has ended. On Linux ru_maxrss is in kilobytes.
    rusage ru{};
    ::wait4(pid, &status, 0, &ru);
    // User and system time together: 1 s and 250000 µs plus 0 s and 500000 µs give 1.75 s.
    f.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
            static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    f.rssKb = ru.ru_maxrss;
    return f;
}

// Each figure gets a median of its own, so the result may mix values from different runs. Needs at
// least one run.
Figures Median(std::vector<Figures> runs)
{
    // The pointer to member picks the figure, and all kinds go through double. Three runs give the
    // value at index 1; an even number gives the upper of the two middle ones.
    auto mid = [&](auto member) {
        std::vector<double> v;
        for (auto& r : runs)
            v.push_back(static_cast<double>(r.*member));
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    Figures m;
    m.seconds = mid(&Figures::seconds);
    m.cpu = mid(&Figures::cpu);
    m.p50 = mid(&Figures::p50);
    m.p99 = mid(&Figures::p99);
    m.rssKb = static_cast<long>(mid(&Figures::rssKb));
    m.retransmissions = static_cast<int>(mid(&Figures::retransmissions));
    // Failures are added up instead, since a median would hide a phone that failed in a single
    // run.
    for (auto& r : runs)
        m.failed += r.failed;
    return m;
}

// The bytes depend only on position and seed, so equal arguments give equal files. Seed 1 gives 1,
// 32, 63 and so on.
void Write(const fs::path& p, std::size_t size, unsigned seed)
{
    std::ofstream f(p, std::ios::binary);
    for (std::size_t i = 0; i < size; ++i)
        f.put(static_cast<char>((i * 31 + seed) & 0xFF));
}

} // namespace

int main(int argc, char** argv)
{
    std::size_t phones = 500;
    int runs = 3;
    std::string mode = "both";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Options apply from left to right: --quick --phones 50 plays 50 phones, --phones 50
        // --quick plays 200. An unknown option, or a last one without its value, is skipped.
        if (a == "--quick")
            phones = 200, runs = 1;
        else if (a == "--phones" && i + 1 < argc)
            phones = std::strtoul(argv[++i], nullptr, 10);
        else if (a == "--runs" && i + 1 < argc)
            runs = std::atoi(argv[++i]);
        else if (a == "--mode" && i + 1 < argc)
            mode = argv[++i];
    }
    // Forked servers inherit this and it survives the exec, so writing to a closed pipe returns an
    // error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    // mkdtemp writes the final name into this array. It creates the folder for its owner only,
    // hence the permissions set below.
    char tmpl[] = "/tmp/tftp_storm-XXXXXX";
    if (!::mkdtemp(tmpl))
        return 2;
    const std::string root = std::string(tmpl) + "/plain";
    fs::create_directories(root);
    fs::permissions(tmpl, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec); // in.tftpd drops to nobody
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    // Each phone: its own file (3 KB) and two files all phones share (20 KB and 4 KB).
    Write(fs::path(root) / "common1.bin", 20000, 1);
    Write(fs::path(root) / "common2.bin", 4000, 2);
    std::vector<Phone> players(phones);
    for (std::size_t i = 0; i < phones; ++i) {
        char mac[32];
        std::snprintf(mac, sizeof mac, "0004f2%06zx.cfg", i);
        Write(fs::path(root) / mac, 3000, static_cast<unsigned>(i));
        players[i].files = {mac, "common1.bin", "common2.bin"};
    }
    // A mode that was not played keeps ran false and its figures at zero, so the sums at the end
    // can take both modes without a test.
    struct Result {
        Figures ours, theirs;
        double ratio = 0;
        bool ran = false;
    } plain, mixed;
    // In the mixed mode folder matters only to tftpd-hpa, since our server then works from the
    // installation.
    auto play = [&](Result& result, const char* label, std::vector<Phone>& who, const std::string& folder,
                    const Installation* installation) {
        std::vector<Figures> ours, theirs;
        for (int r = 0; r < runs; ++r) {
            ours.push_back(RunOnce(true, folder, who, installation));
            theirs.push_back(RunOnce(false, folder, who));
        }
        result.ours = Median(ours);
        result.theirs = Median(theirs);
        // Below 1 our server was the faster: 0.8 s against 1.0 s gives 0.800. The guard avoids a
        // division by zero.
        result.ratio = result.theirs.seconds > 0 ? result.ours.seconds / result.theirs.seconds : 0;
        result.ran = true;
        for (auto [name, f] : {std::pair{"phonefeeder", result.ours}, std::pair{"tftpd-hpa", result.theirs}})
            std::printf("%s %-12s phones=%zu seconds=%.3f failed=%d retransmissions=%d cpu_s=%.3f peak_rss_kb=%ld p50_s=%.4f p99_s=%.4f\n",
                        label, name, who.size(), f.seconds, f.failed, f.retransmissions, f.cpu, f.rssKb, f.p50, f.p99);
    };
    if (mode == "plain" || mode == "both")
        play(plain, "plain", players, root, nullptr);
    if (mode == "mixed" || mode == "both") {
        std::vector<Phone> registered(phones);
        // Declared before play is called, because each forked server reads the users through this
        // pointer.
        const Installation installation = Install(tmpl, registered);
        play(mixed, "mixed", registered, installation.plainCopy.string(), &installation);
    }
    // Each server has been waited for by now, so none is still using these files.
    fs::remove_all(tmpl);
    if (mixed.ran)
        std::printf("RATIO storm_mixed_vs_tftpd %.3f\n", mixed.ratio);
    if (plain.ran)
        std::printf("RATIO storm_plain_vs_tftpd %.3f\n", plain.ratio);
    const int failed = plain.ours.failed + mixed.ours.failed;
    std::printf("FAILED phonefeeder %d\n", failed);
    std::printf("tftp_storm result: phones=%zu runs=%d mixed_ratio=%.3f plain_ratio=%.3f failed_phonefeeder=%d "
                "failed_tftpd=%d\n",
                phones, runs, mixed.ratio, plain.ratio, failed, plain.theirs.failed + mixed.theirs.failed);
    // Failed phones do not change the exit code; they are told only by the lines printed above.
    return 0;
}
