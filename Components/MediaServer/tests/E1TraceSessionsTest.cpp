// The board drivers' trace sessions against a trace controller of the test's own: which
// configured sessions start, with what properties, which providers they get, and where a start
// stops.
#include "Components/MediaServer/e1/etw.h"

#include "Components/MediaServer/e1/TraceSessions/trace_sessions.h"
#include "Platform/Base/StateRoot.h"

#include "Platform/Base/Win32Errors.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>

namespace {

using Platform::Registry::Key;
using Platform::Registry::RootKey;

// Keeps started sessions in memory and logs the enabled providers in call order, so a test can see
// both what was started and how far a start got.
class FakeController final : public etw::TraceController {
public:
    std::uint32_t query(const std::string& name, etw::TraceHandle& handle) override
    {
        auto it = sessions.find(name);
        if (it == sessions.end())
            return 4201;
        handle = it->second.handle;
        // A running session is reported in two ways, by the parity of its handle: 0x1001 gives 0
        // and 0x1002 gives ERROR_MORE_DATA. The handle is filled in either way.
        return it->second.handle % 2 ? 0 : static_cast<std::uint32_t>(Platform::ERROR_MORE_DATA);
    }
    std::uint32_t start(const std::string& name, const etw::SessionProperties& p, etw::TraceHandle& handle) override
    {
        // Counted before the refusal, so starts tells whether start was called at all, not whether
        // it succeeded.
        ++starts;
        if (refuse)
            return 5;
        handle = next++;
        sessions[name] = {handle, p};
        return 0;
    }
    std::uint32_t enable(etw::TraceHandle session, const etw::Guid& provider) override
    {
        // Repeats are kept, so enabling the same provider twice shows as two entries.
        enabled.push_back({session, provider});
        return 0;
    }
    struct Session {
        etw::TraceHandle handle;
        etw::SessionProperties properties;
    };
    std::map<std::string, Session> sessions;
    std::vector<std::pair<etw::TraceHandle, etw::Guid>> enabled;
    etw::TraceHandle next = 0x1001;
    int starts = 0;
    bool refuse = false;
};

constexpr const char* kGuidA = "{3C1F2A4B-0D5E-4F60-8A7B-9C0D1E2F3A4B}";
constexpr const char* kGuidB = "{aabbccdd-eeff-0011-2233-445566778899}";
// The parsed forms of the two texts above. The first three groups are numbers and the last two run
// together as eight bytes: 2233-445566778899 gives 0x22, 0x33, 0x44 and so on to 0x99.
const etw::Guid kA{0x3C1F2A4B, 0x0D5E, 0x4F60, {0x8A, 0x7B, 0x9C, 0x0D, 0x1E, 0x2F, 0x3A, 0x4B}};
const etw::Guid kB{0xAABBCCDD, 0xEEFF, 0x0011, {0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99}};

class E1TraceSessions : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clears what an interrupted run may have left, since Create also opens a key that already
        // exists.
        Key::Root(RootKey::LocalMachine).DeleteTree(etw::kTracingKeyPath);
        ASSERT_EQ(Key::Root(RootKey::LocalMachine).Create(etw::kTracingKeyPath, tracing), 0);
    }
    void TearDown() override { Key::Root(RootKey::LocalMachine).DeleteTree(etw::kTracingKeyPath); }

    // A session subkey with its three values and sources; a value given as -1 is left out.
    Key session(const char* name, const char* path, std::int64_t size, std::int64_t real_time,
                std::vector<std::string> sources = {kGuidA})
    {
        Key k, src;
        EXPECT_EQ(tracing.Create(name, k), 0);
        if (path)
            k.SetString("Path", path);
        if (size >= 0)
            k.SetDword("Size", static_cast<std::uint32_t>(size));
        if (real_time >= 0)
            k.SetDword("RealTime", static_cast<std::uint32_t>(real_time));
        EXPECT_EQ(k.Create("sources", src), 0);
        // A source is given by the name of a value, not by its data.
        for (const auto& s : sources)
            src.SetString(s, "");
        return k;
    }

    Key tracing;
    FakeController controller;
};

TEST_F(E1TraceSessions, ConfiguredSessionsStartInKeyOrderUpToTheFirstThatFails)
{
    session("A-board", "/var/log/e1", 0, 0, {kGuidA, kGuidB});
    // Without "RealTime" this session fails, and that ends the whole run: C-board is complete but
    // comes later in key order and is never started.
    session("B-board", "/var/log/e1", 0, -1);
    session("C-board", "/var/log/e1", 0, 0);
    etw::start_configured_sessions(controller);
    ASSERT_EQ(controller.sessions.size(), 1u);
    const auto& a = controller.sessions.at("A-board");
    // The name holds the time of the start, which the test does not control, so only its shape is
    // matched: five groups of two digits after the session name.
    EXPECT_TRUE(std::regex_match(a.properties.log_file_name,
                                 std::regex(R"(/var/log/e1/A-board_\d\d_\d\d_\d\d_\d\d_\d\d\.etl)")))
        << a.properties.log_file_name;
    EXPECT_EQ(a.properties.log_file_mode, etw::kFileModeSequential);
    ASSERT_EQ(controller.enabled.size(), 2u);
    EXPECT_EQ(controller.enabled[0].first, a.handle);
    EXPECT_EQ(controller.enabled[0].second, kA);
    EXPECT_EQ(controller.enabled[1].second, kB);

    // A second start finds the session running: its file stays, its providers are enabled
    // again, and the start still ends at the session without "RealTime".
    const std::string first_file = a.properties.log_file_name;
    etw::start_configured_sessions(controller);
    EXPECT_EQ(controller.starts, 1);
    // first_file is a copy. The reference a points into the map, where a second start would
    // overwrite the entry, and comparing it with itself would prove nothing.
    EXPECT_EQ(controller.sessions.at("A-board").properties.log_file_name, first_file);
    // Two providers of A-board in each of the two runs.
    EXPECT_EQ(controller.enabled.size(), 4u);
    EXPECT_EQ(controller.sessions.count("C-board"), 0u);
}

TEST_F(E1TraceSessions, ASourceThatIsNoGuidEndsTheSessionsSourcesButNotTheSession)
{
    // The middle source is the first GUID without its braces. Sources are taken in order: the
    // first is enabled, the second fails, and the third is never reached.
    session("A", "", 0, 1, {kGuidA, "3C1F2A4B-0D5E-4F60-8A7B-9C0D1E2F3A4B", kGuidB});
    std::tm now{};
    // The call reports the failure although the session has been started and stays so.
    EXPECT_EQ(etw::start_configured_session(controller, tracing, "A", now), Platform::E_FAIL);
    ASSERT_EQ(controller.sessions.size(), 1u);
    ASSERT_EQ(controller.enabled.size(), 1u);
    EXPECT_EQ(controller.enabled[0].second, kA);
}

TEST_F(E1TraceSessions, TheSessionPropertiesFollowTheSettings)
{
    // The last four fields are the expected results. A size other than 0 turns mode 1 into 2 and
    // becomes the file limit; any RealTime other than 0 adds 0x100 and a flush time of 1. So
    // LiveRing, with size 4 and RealTime 7, gets mode 0x102, limit 4 and flush 1.
    struct Case {
        const char* name;
        const char* path;
        std::uint32_t size, real_time;
        std::uint32_t mode, max_mb, flush;
        const char* file;
    } cases[] = {
        {"BoardLog", "/srv/traces", 0, 0, 1, 0, 0, "/srv/traces/BoardLog_12_15_23_10_05.etl"},
        {"Ring", "/srv/traces", 8, 0, 2, 8, 0, "/srv/traces/Ring_12_15_23_10_05.etl"},
        {"Live", "", 0, 1, 0x101, 0, 1, ""},
        {"LiveRing", "/t", 4, 7, 0x102, 4, 1, "/t/LiveRing_12_15_23_10_05.etl"},
    };
    std::tm now{};
    // tm_mon counts from 0, so 11 is written as 12. The name takes month, day, hour, minute and
    // second, which gives 12_15_23_10_05.
    now.tm_mon = 11;
    now.tm_mday = 15;
    now.tm_hour = 23;
    now.tm_min = 10;
    now.tm_sec = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session(c.name, c.path, c.size, c.real_time);
        EXPECT_EQ(etw::start_configured_session(controller, tracing, c.name, now), 0);
        const auto& p = controller.sessions.at(c.name).properties;
        EXPECT_EQ(p.logger_name, c.name);
        EXPECT_EQ(p.log_file_name, c.file);
        EXPECT_EQ(p.log_file_mode, c.mode);
        EXPECT_EQ(p.maximum_file_size_mb, c.max_mb);
        EXPECT_EQ(p.flush_timer_s, c.flush);
        EXPECT_EQ(p.clock_type, etw::kClockPerformanceCounter);
        // The size grows with both strings. For BoardLog the name has 8 characters and the file
        // name 39, so 8 + 39 + 122 = 169.
        EXPECT_EQ(p.buffer_size, std::string(c.name).size() + std::string(c.file).size() + 122);
    }
}

TEST_F(E1TraceSessions, ASessionWithABadValueOrARefusedStartIsNotStarted)
{
    std::tm now{};
    Key k = session("WrongType", "/t", 0, 0);
    // Replaces the text written by session with a number under the same name, so the value exists
    // but has the wrong type.
    k.SetDword("Path", 1);
    EXPECT_EQ(etw::start_configured_session(controller, tracing, "WrongType", now), Platform::E_FAIL);
    Key s = session("SizeText", "/t", 0, 0);
    s.SetString("Size", "8");
    EXPECT_EQ(etw::start_configured_session(controller, tracing, "SizeText", now), Platform::E_FAIL);
    session("TooLong", std::string(255, 'p').c_str(), 0, 0);
    EXPECT_NE(etw::start_configured_session(controller, tracing, "TooLong", now), 0);
    session("NoSize", "/t", -1, 0);
    // A missing value keeps its own error code, whereas a value of the wrong type gives the
    // general E_FAIL.
    EXPECT_EQ(etw::start_configured_session(controller, tracing, "NoSize", now),
              Platform::HRESULT_FROM_WIN32(Platform::ERROR_FILE_NOT_FOUND));
    // Since refused calls count too, 0 proves that all four settings were turned down before the
    // controller was asked to start anything.
    EXPECT_EQ(controller.starts, 0);
    EXPECT_TRUE(controller.sessions.empty());

    session("Refused", "/t", 0, 0);
    // From here the fake answers start with 5. The caller gets E_FAIL, not that code, and no
    // provider is enabled.
    controller.refuse = true;
    EXPECT_EQ(etw::start_configured_session(controller, tracing, "Refused", now), Platform::E_FAIL);
    EXPECT_TRUE(controller.enabled.empty());
}

// Goes through the real controller and reads the session back from trace::controller(), so it
// covers the passage between the two that the fake leaves out.
TEST_F(E1TraceSessions, TheSystemsControllerRunsTheSuitesSessions)
{
    std::tm now{};
    now.tm_mon = 11;
    now.tm_mday = 15;
    const std::string folder = Platform::StatePath("traces").string();
    session("BoardLog", folder.c_str(), 8, 1, {"{1C0AA37C-4617-4D5D-AD1F-535E3270E776}"});
    EXPECT_EQ(etw::start_configured_session(etw::system_controller(), tracing, "BoardLog", now), 0);
    trace::SessionInfo info;
    ASSERT_EQ(trace::controller().read("BoardLog", info), 0u);
    EXPECT_EQ(info.log_file_name, folder + "/BoardLog_12_15_00_00_00.etl");
    EXPECT_EQ(info.log_file_mode, etw::kFileModeCircular | etw::kRealTimeMode);
    EXPECT_EQ(info.maximum_file_size_mb, 8u);
    ASSERT_EQ(info.providers.size(), 1u);
    EXPECT_EQ(etw::guid_text(info.providers[0]), "{1C0AA37C-4617-4D5D-AD1F-535E3270E776}");
    // A second start finds it running and keeps its file.
    now.tm_mday = 16;
    // The date has moved on by a day, so a session started anew would have 12_16 in its file name;
    // the old name shows that it was left running.
    EXPECT_EQ(etw::start_configured_session(etw::system_controller(), tracing, "BoardLog", now), 0);
    ASSERT_EQ(trace::controller().read("BoardLog", info), 0u);
    EXPECT_EQ(info.log_file_name, folder + "/BoardLog_12_15_00_00_00.etl");
    // Deleting the registry key in TearDown does not stop a running session, so the test stops it
    // itself.
    EXPECT_EQ(trace::controller().stop("BoardLog"), 0u);
}

TEST_F(E1TraceSessions, GuidsAreReadInBracesWithEitherCase)
{
    // The rejected texts each break one rule: no braces, a last group one digit short, a missing
    // hyphen, or a G among the hex digits.
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {kGuidA, true},
        {kGuidB, true},
        {"3C1F2A4B-0D5E-4F60-8A7B-9C0D1E2F3A4B", false},
        {"{3C1F2A4B-0D5E-4F60-8A7B-9C0D1E2F3A4}", false},
        {"{3C1F2A4B-0D5E-4F60-8A7B9C0D1E2F3A4B}", false},
        {"{3C1F2A4G-0D5E-4F60-8A7B-9C0D1E2F3A4B}", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        etw::Guid g;
        EXPECT_EQ(etw::parse_guid(c.text, g) == 0, c.ok);
    }
    etw::Guid g;
    // The table checks only the result code; this checks the bytes, from the text in lower case.
    ASSERT_EQ(etw::parse_guid(kGuidB, g), 0);
    EXPECT_EQ(g, kB);
}

} // namespace
