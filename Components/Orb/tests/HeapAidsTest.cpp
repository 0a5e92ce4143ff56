// The heap aids' settings and the rules that choose what runs and what is reported, and
// the command protocol of the debugger-attach client against a stand-in debugging service.
#include "Components/Orb/DebuggerAttachClient.h"
#include "Components/Orb/HeapAidSettings.h"
#include "Platform/Registry/Key.h"
#include "Testing/VirtualClock.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace KELvo::Orb::Tests {
namespace {

namespace Reg = Platform::Registry;
namespace Sync = Platform::Sync;

constexpr const char* kManagerKey = "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\ORB";

TEST(HeapAidsTest, TheBufferSettingIsMegabytesUpTo64BelowTheByteThreshold)
{
    struct Case {
        std::uint32_t setting;
        std::size_t bytes;
        std::size_t records;
    };
    const Case cases[] = {
        {0, 1u << 20, 37449},      {1, 1u << 20, 37449},     {64, 64u << 20, 2396745},
        {100, 64u << 20, 2396745}, {0x1FFFF, 64u << 20, 2396745}, {0x20000, 131072, 4681},
        {0x20001, 131073, 4681},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        EXPECT_EQ(DelayedFreeBufferBytes(c.setting), c.bytes);
        EXPECT_EQ(DelayedFreeCapacity(c.setting), c.records);
    }
}

TEST(HeapAidsTest, OneHookSetIsChosenAndTheSettingsAreCreatedAsTheyAreRead)
{
    struct Case {
        std::uint32_t delay, trace, hook;
        HeapHookSet expected;
        bool hookRead; // HookHeapAlloc exists afterwards
    };
    const Case cases[] = {
        {0, 0, 0, HeapHookSet::None, true},
        {0, 0, 1, HeapHookSet::Serialisation, true},
        {5, 0, 1, HeapHookSet::DelayedFree, false},
        {5, 1, 1, HeapHookSet::Trace, false},
        {0, 1, 0, HeapHookSet::Trace, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.expected));
        Reg::Key key;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kManagerKey, key), 0);
        key.DeleteTree();
        key.SetDword("HeapFreeDelay", c.delay);
        key.SetDword("TraceHeapAlloc", c.trace);
        if (c.hook) key.SetDword("HookHeapAlloc", c.hook);
        key.SetString("CheckDoubleFree", "1"); // not a DWORD: replaced by the default
        const HeapAidSettings settings = ReadHeapAidSettings();
        EXPECT_EQ(SelectHeapHooks(settings), c.expected);
        EXPECT_EQ(settings.checkDoubleFree, 0u);
        std::uint32_t value = 99;
        EXPECT_EQ(key.QueryDword("CheckDoubleFree", value), 0);
        EXPECT_EQ(value, 0u);
        EXPECT_EQ(key.QueryDword("AttachDebugger", value), 0);
        EXPECT_EQ(key.QueryDword("HookHeapAlloc", value) == 0, c.hookRead || c.hook != 0);
    }
}

TEST(HeapAidsTest, EachCorruptHeapIsReportedOncePerPassInTurnAndAgainOnlyAfterPassingACheck)
{
    using Check = CHeapWatchReports::Check;
    struct Pass {
        std::vector<Check> checks;
        std::vector<CHeapWatchReports::Heap> present;
        std::optional<CHeapWatchReports::Heap> reported;
    };
    const std::vector<std::uintptr_t> all = {1, 2, 3};
    const Pass passes[] = {
        {{{1, true}, {2, false}, {3, false}}, all, 2},  // two fail: the first new one
        {{{1, true}, {2, false}, {3, false}}, all, 3},  // then the other
        {{{1, true}, {2, false}, {3, false}}, all, std::nullopt},
        {{{1, true}, {2, true}, {3, false}}, all, std::nullopt}, // 2 passes a check
        {{{1, true}, {2, false}, {3, false}}, all, 2},  // and is reported again
        {{{1, false}}, {2, 3}, std::nullopt},           // gone by the end of the pass
    };
    CHeapWatchReports reports;
    int i = 0;
    for (const Pass& p : passes) {
        SCOPED_TRACE(i++);
        EXPECT_EQ(reports.Pass(p.checks, p.present), p.reported);
    }
}

// The debugging service's side of the command block: answers each request with the
// result and out value given, or not at all.
class StandInDebugger {
public:
    std::atomic<std::uint32_t> result{0};
    std::atomic<bool> answer{true};
    std::atomic<std::uint32_t> nextId{7};
    Testing::Counter requests;
    std::vector<std::uint32_t> commands; // read after the client's calls return

    StandInDebugger()
    {
        EXPECT_TRUE(Platform::SUCCEEDED(Sync::SharedMemory::Create("Global\\{119DFEB5-C324-494A-B4BF-E87F03C81BC5}", 32, block_)));
        EXPECT_TRUE(Platform::SUCCEEDED(Sync::Event::Create(false, false, "Global\\{1DEA0687-4A95-4864-9632-5770FE3ED0DE}", request_)));
        EXPECT_TRUE(Platform::SUCCEEDED(Sync::Event::Create(false, false, "Global\\{65A9B2B0-CA7F-42B1-8E19-34ABA00F8487}", reply_)));
        Sync::Event::Create(true, false, "", stop_);
        thread_ = std::thread([this] { Serve(); });
    }
    ~StandInDebugger()
    {
        stop_.Set();
        thread_.join();
    }
    std::uint32_t Word(int i) const { return static_cast<volatile std::uint32_t*>(block_.Data())[i]; }

private:
    void Serve()
    {
        for (;;) {
            const Sync::Waitable* objects[] = {&stop_, &request_};
            if (Sync::WaitForMultiple(objects, false, Sync::INFINITE) != Sync::WAIT_OBJECT_0 + 1) return;
            auto* words = static_cast<volatile std::uint32_t*>(block_.Data());
            commands.push_back(std::uint32_t(words[0]));
            if (answer) {
                words[2] = result.load();
                words[7] = nextId++;
                words[0] = 0;
                reply_.Set();
            }
            requests.Add();
        }
    }
    Sync::SharedMemory block_;
    Sync::Event request_, reply_, stop_;
    std::thread thread_;
};

TEST(DebuggerAttachTest, AttachOnceThenAtMostFourBreakpoints)
{
    StandInDebugger service;
    CDebuggerAttachClient client(Sync::SteadyClock::instance(), [] { return Platform::S_OK; });
    ASSERT_TRUE(client.IsReady());
    std::int32_t id = 0;
    EXPECT_EQ(client.SetBreakpoint(0x1000, 4, &id, false), Platform::S_FALSE); // not attached yet
    EXPECT_EQ(id, -1);
    EXPECT_EQ(client.Attach(), Platform::S_OK);
    EXPECT_EQ(client.Attach(), Platform::S_FALSE);
    CDebuggerAttachClient other(Sync::SteadyClock::instance(), [] { return Platform::S_OK; });
    EXPECT_EQ(other.Attach(), Platform::S_OK); // another client is attached: nothing to do
    std::vector<std::int32_t> ids;
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(client.SetBreakpoint(0x1000 + 16 * i, 4, &id, false), Platform::S_OK);
        ids.push_back(id);
    }
    EXPECT_EQ(ids, (std::vector<std::int32_t>{8, 9, 10, 11}));
    EXPECT_EQ(service.Word(5), 4u);  // size
    EXPECT_EQ(service.Word(6), 2u);  // write access
    EXPECT_EQ(client.SetBreakpoint(0x2000, 4, &id, true), Platform::S_FALSE);
    EXPECT_EQ(client.BreakpointCount(), 4);
    EXPECT_EQ(client.RemoveBreakpoint(-1), Platform::S_OK);
    EXPECT_EQ(client.RemoveBreakpoint(ids[0]), Platform::S_OK);
    EXPECT_EQ(service.Word(3), static_cast<std::uint32_t>(ids[0]));
    EXPECT_EQ(client.SetBreakpoint(0x2000, 4, &id, true), Platform::S_OK);
    EXPECT_EQ(service.Word(6), 1u); // read access
    EXPECT_EQ(service.Word(1), static_cast<std::uint32_t>(getpid()));
    EXPECT_EQ(service.commands, (std::vector<std::uint32_t>{1, 2, 2, 2, 2, 3, 2}));
}

TEST(DebuggerAttachTest, FailuresComeBackAndLeaveTheChannelUsable)
{
    struct Case {
        const char* name;
        bool answer;
        std::uint32_t result;
        Platform::HRESULT expected;
    };
    const Case cases[] = {
        {"service refuses", true, 0x80004005u, Platform::E_FAIL},
        {"no reply in 30 s", false, 0, RPC_E_TIMEOUT},
        {"the command is still open", true, 0, Platform::E_UNEXPECTED},
    };
    StandInDebugger service;
    Testing::VirtualClock clock;
    CDebuggerAttachClient client(clock, [] { return Platform::S_OK; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.answer = c.answer;
        service.result = c.result;
        const int before = service.requests.Value();
        std::atomic<Platform::HRESULT> hr{Platform::S_OK};
        std::thread call([&] { hr = client.IssueCommand(ADC_ATTACH); });
        if (!c.answer) {
            ASSERT_TRUE(service.requests.WaitFor(before + 1));
            const auto readings = clock.readings();
            ASSERT_TRUE(clock.waitForReadings(readings + 2)); // the client is waiting
            clock.advance(std::chrono::milliseconds(kDebuggerReplyTimeoutMs));
        }
        call.join();
        EXPECT_EQ(hr.load(), c.expected);
    }
    // The unanswered command stays open in the block: the last case found it so, without a
    // request. The mutex is free for every call.
    EXPECT_EQ(service.Word(0), static_cast<std::uint32_t>(ADC_ATTACH));
}

TEST(DebuggerAttachTest, AMissingDebuggingServiceFailsTheAttach)
{
    CDebuggerAttachClient client(Sync::SteadyClock::instance(), [] { return Platform::REGDB_E_CLASSNOTREG; });
    EXPECT_EQ(client.Attach(), Platform::REGDB_E_CLASSNOTREG);
    std::int32_t id = 0;
    EXPECT_EQ(client.SetBreakpoint(0x1000, 4, &id, false), Platform::S_FALSE);
    EXPECT_EQ(id, -1);
}

} // namespace
} // namespace KELvo::Orb::Tests
