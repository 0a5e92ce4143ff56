// The PhoneFeeder program as administrators and phones meet it: in the foreground on a
// loopback port with the TFTP clients phones and administrators use (every file byte for
// byte, also from clients that asked for options the server does not negotiate, and past the
// wrap of the block number), its start failures and events, its switches installing and
// removing its unit and event source, and its stop through kelvo-sc.
#include "Components/PhoneConfiguration/PhoneFeeder/TftpService.h"
#include "Components/PhoneConfiguration/Provisioning/tests/ProvisioningFixture.h"
#include "Platform/Base/Win32Errors.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/Service/tests/FakeSystemctl.h"
#include "Testing/FakeEventRegistrar.h"
#include "Testing/RunProgram.h"
#include "Testing/Wait.h"

#include <csignal>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <regex>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs the built PhoneFeeder binary as a child process and judges it from outside, by its exit
// code, its files, the event log and the registry. Feeder starts the program and owns its process
// and output pipe; a test calls Port to learn that it is serving, then signals or stops it and
// calls Wait for the exit code. PhoneFeederProgramTest supplies the provisioning data and the
// paths to inspect, and PhoneFeederSwitchTest adds an event log and a fake systemctl for the
// switches that install. Events are read only after Wait has seen the process end, so that those
// written on the way out are counted.
extern char** environ;

namespace KELvo::Tests {
namespace {

// The program running in the background, its standard output read for the line that says
// where it serves.
class Feeder {
public:
    explicit Feeder(std::vector<std::string> args, std::string program = PHONEFEEDER_PROGRAM)
    {
        int out[2];
        // Both ends close on exec, so the child keeps only the copy that dup2 puts on descriptor
        // 1. With the parent's write end closed after the spawn, the end of the program shows as
        // end of file in Port.
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // The program's path goes in as argv[0] before the pointers are gathered: inserting moves
        // the strings, which would leave earlier pointers stale. args must stay untouched until
        // the spawn returns.
        args.insert(args.begin(), program);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // The child gets the test's environment as it is at this moment, so changes such as the
        // PATH set in SetUp must be made before a Feeder is built.
        EXPECT_EQ(::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        out_ = out[0];
    }
    ~Feeder()
    {
        // A test that returns early must not leave a server behind. The check on pid_ matters
        // because kill with -1 would signal every process the user may reach, and Wait keeps a
        // child that was already reaped from being signalled under a reused id.
        if (pid_ > 0 && Wait(0) == -1) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
    }
    pid_t Pid() const { return pid_; }

    // The port from "serving TFTP on <address>:<port>"; 0 when the program ended or said
    // nothing in time.
    std::uint16_t Port()
    {
        const std::regex serving(R"(serving TFTP on [0-9.]+:([0-9]+))");
        const auto deadline = std::chrono::steady_clock::now() + 3 * Testing::kPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            std::smatch m;
            if (std::regex_search(text_, m, serving)) return static_cast<std::uint16_t>(std::stoi(m[1]));
            pollfd p{out_, POLLIN, 0};
            // Polling for 100 ms at a time lets the deadline be checked even when the program
            // stays silent, where a plain read would block.
            if (::poll(&p, 1, 100) > 0) {
                char buffer[512];
                const ssize_t n = ::read(out_, buffer, sizeof buffer);
                if (n <= 0) return 0;
                text_.append(buffer, static_cast<std::size_t>(n));
            }
        }
        return 0;
    }

    // The exit code once it has ended within the time (milliseconds); -1 while it runs.
    int Wait(int ms = static_cast<int>(3 * Testing::kPatience.count()))
    {
        // A child can be reaped only once; a second waitpid would fail and look like a program
        // still running. The first result is therefore kept, and -1 can mark "not ended" because
        // the stored codes are never negative.
        if (exit_ != -1) return exit_;
        int status = 0;
        bool ended = false;
        Testing::Eventually([&] { return ended = ::waitpid(pid_, &status, WNOHANG) == pid_; },
                            std::chrono::milliseconds(ms));
        if (!ended) return -1;
        // Death by a signal is told apart from an ordinary exit the way shells do it: SIGKILL,
        // number 9, gives 137.
        exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return exit_;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int exit_ = -1;
    std::string text_;
};

// Public, so the table's cases reach it.
class PhoneFeederProgramTest : public ProvisioningTest {
public:
    using ProvisioningTest::XmlPath;
    void SetUp() override
    {
        ProvisioningTest::SetUp();
        WriteFile(XmlPath(), ReadFile(DataDir() / "provisioning.xml"));
    }
    std::filesystem::path Files() const { return Provisioning() / "files"; }
    std::filesystem::path TransferLog() const { return Provisioning() / "tftp.log"; }
    // The ids of the events of the server's source, in order.
    static std::vector<std::string> EventIds()
    {
        std::vector<std::string> ids;
        std::istringstream in(ReadFile(Platform::EventLog::EventLogPath()));
        // The raw string needs its own delimiter because the pattern itself contains a parenthesis
        // followed by a quote, which would end a plain one.
        const std::regex id(R"re("source":"Kelvo CallCenter TFTP Service","id":"(0x[0-9A-F]+)")re");
        for (std::string line; std::getline(in, line);) {
            std::smatch m;
            if (std::regex_search(line, m, id)) ids.push_back(m[1]);
        }
        return ids;
    }
};

TEST_F(PhoneFeederProgramTest, ClientsFetchEveryFileByteForByteFromTheForegroundServer)
{
    const std::string got = (Root() / "got").string();
    std::filesystem::create_directories(got);
    // A block shorter than 512 bytes ends a transfer, so 0 is one empty block, 511 one short
    // block, and 512 and 1024 need an empty block after the full ones. The last size is 33,619,968
    // bytes: 65,664 full blocks and an empty one, numbered 65,665, which in 16 bits is 129.
    const std::size_t sizes[] = {0, 511, 512, 1024, 65536u * 512u + 65536u}; // the last: 33.6 MB, past the wrap
    std::filesystem::create_directories(Files());
    for (std::size_t size : sizes) {
        std::ofstream f(Files() / ("f" + std::to_string(size) + ".bin"), std::ios::binary);
        std::string chunk(4096, '\0');
        // The shifted index changes the pattern every 256 bytes, so the eight 512-byte blocks of a
        // chunk all differ (they begin with 0, 2, 4 up to 14). A block lost, repeated or swapped
        // with its neighbour then shows in the comparison.
        for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((i * 131) ^ (i >> 8));
        // The last write is cut to what is left, so 511 is one write of 511 bytes. Size 0 writes
        // nothing, but opening the stream has already made the empty file.
        for (std::size_t done = 0; done < size; done += chunk.size())
            f.write(chunk.data(), static_cast<std::streamsize>(std::min(chunk.size(), size - done)));
    }
    // Port 0 lets the system choose a free port, so the test needs neither port 69 nor the rights
    // for it; the number must then be read from the program's output.
    Feeder feeder({"--listen", "127.0.0.1:0"});
    const std::uint16_t served = feeder.Port();
    ASSERT_NE(served, 0);
    const std::string port = std::to_string(served);

    struct Client {
        const char* what;
        std::function<std::vector<std::string>(const std::string& name, const std::string& out)> args;
        const char* program;
    };
    const Client clients[] = {
        {"tftp -m binary", [&](auto& n, auto& o) { return std::vector<std::string>{"-m", "binary", "127.0.0.1", port, "-c", "get", n, o}; }, "tftp"},
        {"atftp", [&](auto& n, auto& o) { return std::vector<std::string>{"-g", "-r", n, "-l", o, "127.0.0.1", port}; }, "atftp"},
        {"atftp blksize 1428", [&](auto& n, auto& o) { return std::vector<std::string>{"--option", "blksize 1428", "-g", "-r", n, "-l", o, "127.0.0.1", port}; }, "atftp"},
        {"atftp tsize", [&](auto& n, auto& o) { return std::vector<std::string>{"--option", "tsize", "-g", "-r", n, "-l", o, "127.0.0.1", port}; }, "atftp"},
        {"curl", [&](auto& n, auto& o) { return std::vector<std::string>{"-sS", "-o", o, "tftp://127.0.0.1:" + port + "/" + n}; }, "curl"},
    };
    for (const auto& c : clients) {
        for (std::size_t size : sizes) {
            SCOPED_TRACE(std::string(c.what) + " " + std::to_string(size));
            const std::string name = "f" + std::to_string(size) + ".bin";
            const std::string out = got + "/" + name;
            // The clients share the output names, so a file left by the previous client could pass
            // the comparison for one that wrote nothing.
            std::filesystem::remove(out);
            Testing::ProgramOptions options;
            // Each block waits for its acknowledgement, so the largest file takes over 65,000
            // round trips.
            options.timeoutMs = 120000;
            const auto run = Testing::RunProgram(c.program, c.args(name, out), options);
            ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
            const auto cmp = Testing::RunProgram("cmp", {(Files() / name).string(), out});
            EXPECT_EQ(cmp.exitCode, 0) << cmp.out << cmp.err;
        }
    }
    // A client may exit before the server has logged its transfer, hence the wait. The count must
    // be exact, 5 clients times 5 sizes being 25, so a transfer logged twice fails as well.
    ASSERT_TRUE(Testing::Eventually([&] {
        const std::string log = ReadFile(TransferLog());
        std::size_t ok = 0;
        for (std::size_t at = 0; (at = log.find("\tSent OK\t\t  127.0.0.1:", at)) != std::string::npos; ++at) ++ok;
        return ok == std::size(clients) * std::size(sizes);
    }));

    // A rotated log: SIGHUP makes the server write to a new one.
    std::filesystem::rename(TransferLog(), Provisioning() / "tftp.log.1");
    ::kill(feeder.Pid(), SIGHUP);
    // The signal is handled in its own time, and until then the open log follows the renamed file.
    // The fetch is repeated until a transfer appears under the old name.
    ASSERT_TRUE(Testing::Eventually([&] {
        const auto run = Testing::RunProgram("curl", {"-sS", "-o", got + "/again", "tftp://127.0.0.1:" + port + "/f511.bin"});
        return run.exitCode == 0 && ReadFile(TransferLog()).find("\tSent OK\t\t") != std::string::npos;
    }));

    ::kill(feeder.Pid(), SIGTERM);
    EXPECT_EQ(feeder.Wait(), 0);
    // Just these two events, in this order: neither the transfers nor the log's reopening may add
    // one.
    EXPECT_EQ(EventIds(), (std::vector<std::string>{"0x00000000", "0x00000001"}));
}

TEST_F(PhoneFeederProgramTest, TheTransferLogLiesWithTheInstallationOrWithTheServersLogs)
{
    EXPECT_EQ(PhoneFeeder::TransferLogPath(), TransferLog().string());
    Testing::ScopedEnv noInstallation("KELVODIR", "");
    ::unsetenv("KELVODIR");
    EXPECT_EQ(PhoneFeeder::TransferLogPath(), (Root() / "var/log/kelvo/tftp.log").string());
    // The folder must be there once the path has been returned, since opening a log file does not
    // create the folders above it.
    EXPECT_TRUE(std::filesystem::is_directory(Root() / "var/log/kelvo"));
}

TEST_F(PhoneFeederProgramTest, AFailedStartReportsItselfAndStops)
{
    struct Case {
        const char* what;
        std::function<void(PhoneFeederProgramTest&)> breakIt;
    };
    const Case cases[] = {
        {"provisioning.xml missing", [](PhoneFeederProgramTest& t) { std::filesystem::remove(t.XmlPath()); }},
        {"the transfer log cannot be opened",
         [](PhoneFeederProgramTest& t) { std::filesystem::create_directories(t.TransferLog()); }},
        {"the address cannot be bound", [](PhoneFeederProgramTest&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with no event log, so that the ids compared below are its own.
        std::filesystem::remove(Platform::EventLog::EventLogPath());
        c.breakIt(*this);
        // The case is recognised by the word "bound" in its text, so rewording that text changes
        // which address and events are used. The address chosen for it is reserved for
        // documentation and not expected on a local interface, so binding fails.
        const bool bind = std::string(c.what).find("bound") != std::string::npos;
        Feeder feeder({"--listen", bind ? "192.0.2.1:0" : "127.0.0.1:0"});
        // A failure, as its exit status says, and never said to have started or stopped.
        EXPECT_EQ(feeder.Wait(), Platform::ERROR_GEN_FAILURE);
        // A failed bind reports its own event before the one that all three failures end with.
        const std::vector<std::string> expected =
            bind ? std::vector<std::string>{"0xC0040003", "0xC0040000"} : std::vector<std::string>{"0xC0040000"};
        EXPECT_EQ(EventIds(), expected);
        WriteFile(XmlPath(), ReadFile(DataDir() / "provisioning.xml"));
        std::filesystem::remove_all(TransferLog());
    }
}

// Prepares what the installing switches act on. SetUp has to create the event log before the
// program runs, because the source is registered below it, and puts the fake systemctl first on
// PATH, so the machine's own service manager is not touched.
class PhoneFeederSwitchTest : public PhoneFeederProgramTest {
protected:
    void SetUp() override
    {
        PhoneFeederProgramTest::SetUp();
        // The suite's event log, as the installation makes it, and its registrar.
        ASSERT_TRUE(Testing::UseEventRegistrar(EVENT_REGISTRAR_MODULE));
        void* registrar = ::dlopen(EVENT_REGISTRAR_MODULE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(registrar, nullptr) << ::dlerror();
        // The function pointer is valid only while the module stays loaded, so the call comes
        // before dlclose.
        const auto registerLog = reinterpret_cast<Platform::HRESULT (*)()>(::dlsym(registrar, "DllRegisterServer"));
        ASSERT_NE(registerLog, nullptr);
        ASSERT_EQ(registerLog(), Platform::S_OK);
        ::dlclose(registrar);
        path_ = std::make_unique<Testing::ScopedEnv>("PATH", systemctl_.Folder().string() + ":" + std::getenv("PATH"));
    }
    // The unit's name holds the escape systemd uses for a space, as literal characters: a
    // backslash followed by x20.
    std::filesystem::path UnitFile() const { return Root() / "etc/systemd/system/TFTP\\x20Server.service"; }
    static bool SourceRegistered()
    {
        Platform::Registry::Key source;
        return Machine().Open("System\\CurrentControlSet\\Services\\EventLog\\Kelvo\\Kelvo CallCenter TFTP Service",
                              source, Platform::Registry::KEY_READ) == 0;
    }
    static int Run(const std::string& program, const std::string& word)
    {
        const auto run = Testing::RunProgram(program, {word});
        EXPECT_EQ(run.err, "");
        return run.exitCode;
    }

    // Built with the fixture, before SetUp, which needs its folder for PATH. Being declared before
    // path_, it is also destroyed after it.
    ServiceTests::FakeSystemctl systemctl_{Root() / "fake"};
    std::unique_ptr<Testing::ScopedEnv> path_;
};

TEST_F(PhoneFeederSwitchTest, SwitchesInstallReplaceKeepAndRemoveTheUnitAndTheSource)
{
    const std::string program = PHONEFEEDER_PROGRAM;
    const std::string root = "--root=" + Root().string();
    // A first installation: no source and no unit to remove before.
    for (const char* word : {"/RegServer", "-regserver"}) {
        SCOPED_TRACE(word);
        EXPECT_EQ(Run(program, word), 0);
        EXPECT_TRUE(SourceRegistered());
        // The newline right after the closing quote shows that the unit starts the program without
        // arguments.
        EXPECT_NE(ReadFile(UnitFile()).find("ExecStart=\"" + program + "\"\n"), std::string::npos) << ReadFile(UnitFile());
        const std::string calls = systemctl_.TakeCalls();
        EXPECT_NE(calls.find(root + " enable TFTP\\x20Server.service\n"), std::string::npos) << calls;
    }
    const std::string automatic = ReadFile(UnitFile());
    // The second registration must replace the unit under the same name and leave no other file
    // beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(UnitFile().parent_path()), {}), 1);

    // The same program: the unit is kept as it is (started at boot), only stopped.
    EXPECT_EQ(Run(program, "/RegServerNoAuto"), 0);
    EXPECT_EQ(ReadFile(UnitFile()), automatic);
    EXPECT_EQ(systemctl_.TakeCalls().find("disable"), std::string::npos);

    // Another program: the unit is replaced by one started on demand.
    const std::string other = (Root() / "other" / "PhoneFeeder").string();
    std::filesystem::create_directories(Root() / "other");
    // The copy differs from the program only in its path, so it is the path in ExecStart that
    // decides between keeping and replacing the unit.
    std::filesystem::copy_file(program, other);
    std::filesystem::permissions(other, std::filesystem::perms::owner_all);
    EXPECT_EQ(Run(other, "/RegServerNoAuto"), 0);
    EXPECT_NE(ReadFile(UnitFile()).find("ExecStart=\"" + other + "\"\n"), std::string::npos);
    const std::string calls = systemctl_.TakeCalls();
    EXPECT_NE(calls.find(root + " disable TFTP\\x20Server.service\n"), std::string::npos) << calls;
    EXPECT_EQ(calls.find(" enable "), std::string::npos) << calls; // started on demand

    // Removal is run from the first program although the unit now names the copy: it goes by the
    // service's name, not by the program's path.
    EXPECT_EQ(Run(program, "/UnregServer"), 0);
    EXPECT_FALSE(std::filesystem::exists(UnitFile()));
    EXPECT_FALSE(SourceRegistered());
    EXPECT_EQ(Run(program, "/UnregServer"), 0); // nothing left to remove
}

TEST_F(PhoneFeederSwitchTest, ASwitchFollowedByAWordRunsTheServiceWhichKelvoScStops)
{
    // With a further word after it the switch is not taken as one: nothing is installed, and the
    // options that follow still count.
    Feeder feeder({"/RegServer", "now", "--listen", "127.0.0.1:0"});
    ASSERT_NE(feeder.Port(), 0);
    EXPECT_FALSE(std::filesystem::exists(UnitFile()));
    const auto query = Testing::RunProgram(KELVO_SC_PROGRAM, {"query", "TFTP Server"});
    EXPECT_NE(query.out.find("RUNNING"), std::string::npos) << query.out << query.err;
    const auto stop = Testing::RunProgram(KELVO_SC_PROGRAM, {"stop", "TFTP Server"});
    EXPECT_EQ(stop.exitCode, 0) << stop.out << stop.err;
    // The stop command's own success does not show that the process has ended; the exit code and
    // the events must match those of a stop by SIGTERM.
    EXPECT_EQ(feeder.Wait(), 0);
    EXPECT_EQ(EventIds(), (std::vector<std::string>{"0x00000000", "0x00000001"}));
}

} // namespace
} // namespace KELvo::Tests
