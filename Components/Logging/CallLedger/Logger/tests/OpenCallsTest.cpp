// The conversations in progress that the logger keeps on the state root, and the logger
// loaded after one whose process died: the calls that process had in progress reach the call
// log, ended at the load and marked as failed, once each.
#include "Components/Logging/CallLedger/Logger/OpenCalls.h"
#include "Components/Logging/CallLedger/Logger/tests/LoggerFixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace KELvo::CallLedger::Tests {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> KeptFiles()
{
    std::vector<fs::path> out;
    std::error_code none;
    for (const auto& entry : fs::directory_iterator(COpenCalls::Folder(), none)) out.push_back(entry.path());
    std::sort(out.begin(), out.end());
    return out;
}

std::string Contents(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The number of a process that has ended.
pid_t EndedProcess()
{
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

// A process that has ended and that its parent, this process, has not collected yet: it stays
// in the process table, and answers a signal, until it is collected at the end.
class UncollectedProcess {
public:
    UncollectedProcess() : pid_(::fork())
    {
        if (pid_ == 0) ::_exit(0);
        siginfo_t ended{};
        EXPECT_EQ(::waitid(P_PID, static_cast<id_t>(pid_), &ended, WEXITED | WNOWAIT), 0);
    }
    ~UncollectedProcess() { ::waitpid(pid_, nullptr, 0); }
    UncollectedProcess(const UncollectedProcess&) = delete;
    UncollectedProcess& operator=(const UncollectedProcess&) = delete;
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_;
};

class OpenCallsTest : public LoggerTest {};
KELVO_LEDGER_ON_BOTH_BACKENDS(OpenCallsTest);

TEST_P(OpenCallsTest, AConversationIsKeptFromItsBeginUntilItsIdentifierIsWritten)
{
    Load();
    auto a = Call(u"SIP/100", 7, true);
    auto b = Call(u"SIP/101", 7, false);
    Add(a);
    EXPECT_TRUE(KeptFiles().empty()) << "one leg is no conversation yet";
    Add(b);
    const fs::path kept = COpenCalls::Folder() / (std::to_string(::getpid()) + "-7");
    ASSERT_EQ(KeptFiles(), std::vector<fs::path>{kept});
    Tick(2);
    State(a, T::CS_CONNECTED);
    State(b, T::CS_CONNECTED);
    std::vector<ConversationRecord> read;
    ASSERT_TRUE(COpenCalls::Parse(Contents(kept), read));
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].first.lineId, "SIP/100");
    EXPECT_EQ(read[0].second.userName, "Bob");
    EXPECT_EQ(std::lround((read[0].bothConnectedTime - kBase) * 86400.0), 2);
    EXPECT_EQ(read[0].endTime, 0.0);
    Tick(3);
    Remove(a);
    Remove(b);
    EXPECT_EQ(SystemRows(), (std::vector<std::string>{"SIP/100>SIP/101 t2 s0 b2 e5 d256"}));
    EXPECT_TRUE(KeptFiles().empty());
}

TEST_P(OpenCallsTest, TheLoggerAfterOneWhoseProcessDiedLogsItsCallsInProgressAsFailed)
{
    Load();
    auto a = Call(u"SIP/100", 7, true);
    auto b = Call(u"SIP/101", 7, false);
    Add(a);
    Add(b);
    Tick(2);
    State(a, T::CS_CONNECTED);
    State(b, T::CS_CONNECTED);
    // What this logger keeps is what a process killed now would leave: its file, under the
    // number of a process that has ended; beside it a keep that process did not finish.
    const fs::path own = COpenCalls::Folder() / (std::to_string(::getpid()) + "-7");
    const std::string dead = std::to_string(EndedProcess());
    fs::copy_file(own, COpenCalls::Folder() / (dead + "-7"));
    fs::copy_file(own, COpenCalls::Folder() / (dead + "-8.new"));
    auto first = logger_;

    Tick(8);
    auto second = Load();
    EXPECT_EQ(SystemRows(), (std::vector<std::string>{"SIP/100>SIP/101 t2 s0 b2 e10 d262"}));
    EXPECT_EQ(UserRows(), (std::vector<std::string>{"Ann:2>Bob:6 t2 b2"}));
    EXPECT_EQ(KeptFiles(), std::vector<fs::path>{own}) << "the running logger's call is its own";
    // Loaded again, nothing is logged twice.
    Load();
    EXPECT_EQ(SystemRows().size(), 1u);

    // The first logger, still running, ends its call as usual.
    logger_ = first;
    Tick(1);
    Remove(a);
    Remove(b);
    EXPECT_EQ(SystemRows(), (std::vector<std::string>{"SIP/100>SIP/101 t2 s0 b2 e10 d262",
                                                      "SIP/100>SIP/101 t2 s0 b2 e11 d256"}));
    EXPECT_TRUE(KeptFiles().empty());
}

// A killed logger's process stays in the process table until its parent collects it, which
// may come after the logger loaded next has looked: that process has ended all the same.
TEST_P(OpenCallsTest, TheCallsOfAProcessThatDiedAndIsNotYetCollectedAreLoggedAsFailed)
{
    Load();
    auto a = Call(u"SIP/100", 7, true);
    auto b = Call(u"SIP/101", 7, false);
    Add(a);
    Add(b);
    Tick(2);
    State(a, T::CS_CONNECTED);
    State(b, T::CS_CONNECTED);
    const UncollectedProcess killed;
    ASSERT_EQ(::kill(killed.Pid(), 0), 0);
    const fs::path own = COpenCalls::Folder() / (std::to_string(::getpid()) + "-7");
    fs::copy_file(own, COpenCalls::Folder() / (std::to_string(killed.Pid()) + "-7"));
    auto first = logger_;

    Tick(8);
    Load();
    EXPECT_EQ(SystemRows(), (std::vector<std::string>{"SIP/100>SIP/101 t2 s0 b2 e10 d262"}));
    EXPECT_EQ(KeptFiles(), std::vector<fs::path>{own});
}

// What the file holds comes back as it was, whatever its texts; a file cut short, or with
// anything after its end, is no file of conversations.
TEST(OpenCallsText, ConversationsComeBackExactlyAndABrokenTextIsRefused)
{
    ConversationRecord c;
    c.callId = -3;
    c.type = 3;
    c.startTime = 46000.123456789;
    c.bothConnectedTime = 46000.2;
    c.endState = 0x101;
    c.first.call = Platform::NewGuid();
    c.first.flags = 6;
    c.first.userName = "Ann \"A\"\nsecond line";
    c.first.callerName = "";
    c.first.lineKind = kLineExternal;
    c.first.outbound = true;
    c.second.call = Platform::NewGuid();
    c.second.lineId = "SIP/101 12 34";
    c.second.calledNumber = "0049 30 1234";
    c.second.relatedCallId = 99;
    ConversationRecord ended = c;
    ended.endTime = 46000.5;
    const std::string text = COpenCalls::Text({c, ended});

    std::vector<ConversationRecord> read;
    ASSERT_TRUE(COpenCalls::Parse(text, read));
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(COpenCalls::Text(read), text);
    EXPECT_EQ(read[0].first.userName, c.first.userName);
    EXPECT_EQ(read[0].startTime, c.startTime);
    EXPECT_EQ(read[0].first.call, c.first.call);
    EXPECT_TRUE(read[0].first.outbound);
    EXPECT_EQ(read[1].endTime, ended.endTime);

    for (const std::string& broken : {text.substr(0, text.size() - 1), text.substr(0, text.size() / 2), text + "x",
                                      std::string(), "conversations 3\n" + text.substr(text.find('\n') + 1)}) {
        std::vector<ConversationRecord> none;
        EXPECT_FALSE(COpenCalls::Parse(broken, none)) << broken;
        EXPECT_TRUE(none.empty());
    }
}

} // namespace
} // namespace KELvo::CallLedger::Tests
