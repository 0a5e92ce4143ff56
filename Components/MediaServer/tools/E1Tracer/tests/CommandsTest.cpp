// The commands of E1Tracer with their exact output, exit status and the session records
// they leave in the settings store.
#include "Components/MediaServer/tools/E1Tracer/commands.h"

#include "Components/MediaServer/e1/TraceSessions/trace_sessions.h"
#include "Components/MediaServer/e1/TraceSessions/record_classes.h"
#include "Components/MediaServer/tools/E1Tracer/board_config_reader.h"
#include "Components/MediaServer/tools/E1Tracer/trace_reader.h"
#include "Platform/Base/Win32Errors.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

namespace {

using Platform::Registry::Key;
namespace fs = std::filesystem;

constexpr const char* kPort0Guid = "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";
constexpr const char* kPort1Guid = "{11111111-2222-3333-4444-555555555555}";
constexpr const char* kCard2Guid = "{AABBCCDD-EEFF-0011-2233-445566778899}";
constexpr const char* kMini = "{1C0AA37C-4617-4D5D-AD1F-535E3270E776}";

struct Result {
    int status;
    std::string out, err;
};

class CommandsTest : public Testing::TempStateRootTest {
protected:
    Result run(std::vector<std::string> args)
    {
        std::ostringstream out, err;
        const int status = e1tracer::run(args, out, err);
        return {status, out.str(), err.str()};
    }

    static Key machine() { return Key::Root(Platform::Registry::RootKey::LocalMachine); }

    Key make(const std::string& path, const std::string& name)
    {
        Key key;
        EXPECT_EQ(machine().Create(std::string(e1tracer::kConfigurationPath) + "\\" + path, key), 0);
        key.SetString("", name);
        return key;
    }

    void configure()
    {
        Key dev = make("0", "Digital card");
        dev.SetString("_Provider", "kelvo");
        dev.SetString("_Enumerator", "KelvoE1");
        make("0\\0", "Card0").SetString("_Signature", "sig");
        make("0\\0\\10001\\0", "Port0").SetString("1", kPort0Guid);
        make("0\\0\\10001\\1", "Port1").SetString("1", kPort1Guid);
        make("0\\0\\10001\\2", "Port2");                        // no GUID: no source
        make("0\\0\\10000\\0", "Line0").SetString("1", kPort0Guid); // not a port: not listed
        make("0\\2", "Card2").SetString("_Signature", "sig");
        make("0\\2\\10001\\1", "Port1").SetString("1", kCard2Guid);
    }

    // The session's record: Path, Size, RealTime and its sources; empty when there is none.
    std::string record(const std::string& session)
    {
        Key key;
        if (machine().Open(std::string("SOFTWARE\\VORQUEN\\Hardware\\Tracing\\") + session, key) != 0)
            return "";
        std::string path;
        std::uint32_t size = 0, rt = 0;
        key.QueryString("Path", path);
        key.QueryDword("Size", size);
        key.QueryDword("RealTime", rt);
        std::string text = "Path=" + path + " Size=" + std::to_string(size) + " RealTime=" + std::to_string(rt);
        Key sources;
        if (key.Open("sources", sources) == 0) {
            std::vector<std::string> names;
            sources.ValueNames(names);
            for (const auto& n : names)
                text += " " + n;
        }
        return text;
    }

    std::vector<std::string> providers(const std::string& session)
    {
        trace::SessionInfo info;
        EXPECT_EQ(trace::controller().read(session, info), 0u);
        std::vector<std::string> out;
        for (const auto& g : info.providers)
            out.push_back(etw::guid_text(g));
        return out;
    }

    const std::string usage_ = std::string(e1tracer::kUsage);
};

TEST_F(CommandsTest, UsageAndBadUsage)
{
    const std::string invalid = "E1Tracer: Invalid argument\n" + usage_;
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    } cases[] = {
        {{}, 2, "", "E1Tracer: no command given\n" + usage_},
        {{"-help"}, 2, "", "E1Tracer: unknown command '-help'\n" + usage_},
        {{"-Sources"}, 2, "", "E1Tracer: unknown command '-Sources'\n" + usage_},
        {{"--help"}, 0, usage_, ""},
        {{"-h"}, 0, usage_, ""},
        {{"-start", "s"}, 2, "", invalid},
        {{"-start", "s", "-size", "5"}, 2, "", invalid},
        {{"-start", "s", "-rt", "-file"}, 2, "", invalid},
        {{"-start", "s", "-rt", "-size", "x5"}, 2, "", invalid},
        {{"-start", "s", "-rt", "-size", "-1"}, 2, "", invalid},
        {{"-start", "s", "-rt", "-fast"}, 2, "", invalid},
        {{"-start", "a/b", "-rt"}, 2, "", invalid},
        {{"-start", "..", "-rt"}, 2, "", invalid},
        {{"-stop"}, 2, "", invalid},
        {{"-stop", "x\\y"}, 2, "", invalid},
        {{"-enable", "s"}, 2, "", invalid},
        {{"-disable", "s"}, 2, "", invalid},
        {{"-process"}, 2, "", invalid},
        {{"-process_rt"}, 2, "", invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args[0] + " " + std::to_string(c.args.size()));
        const Result r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(record("s"), "");
    EXPECT_FALSE(fs::exists(trace::session_folder("s")));
    const Result version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.out.starts_with("E1Tracer (Kelvo Communications Suite) ")) << version.out;
}

TEST_F(CommandsTest, SourcesWithAndWithoutAConfiguration)
{
    Result r = run({"-sources"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("Name: MiniProvider\t Guid: ") + kMini + "\n");
    configure();
    r = run({"-sources"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("Name: Digital card\\Board0\\Port0\tGuid: ") + kPort0Guid +
                         "\nName: Digital card\\Board0\\Port1\tGuid: " + kPort1Guid +
                         "\nName: Digital card\\Board2\\Port1\tGuid: " + kCard2Guid +
                         "\nName: MiniProvider\t Guid: " + kMini + "\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(CommandsTest, StartWritesTheRecordAndStartsTheSession)
{
    // Real time alone: no file, no folder, Size 0.
    Result r = run({"-start", "live", "-rt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(record("live"), "Path= Size=0 RealTime=1");
    trace::SessionInfo info;
    ASSERT_EQ(trace::controller().read("live", info), 0u);
    EXPECT_EQ(info.log_file_mode, etw::kFileModeSequential | etw::kRealTimeMode);
    EXPECT_EQ(info.flush_timer_s, 1u);
    EXPECT_EQ(info.log_file_name, "");

    // A folder: a circular log of 100 MB named after the session and the time of the start.
    const fs::path folder = Root() / "traces" / "deep";
    r = run({"-start", "Board Log", "-file", folder.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(record("Board Log"), "Path=" + folder.string() + " Size=100 RealTime=0");
    ASSERT_EQ(trace::controller().read("Board Log", info), 0u);
    EXPECT_EQ(info.log_file_mode, etw::kFileModeCircular);
    EXPECT_EQ(info.maximum_file_size_mb, 100u);
    EXPECT_TRUE(std::regex_match(info.log_file_name,
                                 std::regex(std::regex_replace(folder.string(), std::regex("[.]"), "\\.") +
                                            "/Board Log_\\d\\d_\\d\\d_\\d\\d_\\d\\d_\\d\\d\\.etl")))
        << info.log_file_name;
    EXPECT_TRUE(fs::exists(info.log_file_name));
    const std::string first_file = info.log_file_name;

    // -size 0: sequential and without a limit; the size comes before the folder here.
    r = run({"-start", "seq", "-size", "0", "-file", folder.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(record("seq"), "Path=" + folder.string() + " Size=0 RealTime=0");
    ASSERT_EQ(trace::controller().read("seq", info), 0u);
    EXPECT_EQ(info.log_file_mode, etw::kFileModeSequential);
    EXPECT_EQ(info.maximum_file_size_mb, 0u);
    const std::string seq_file = info.log_file_name;

    // Started again: the running session is left as it is, its record is rewritten.
    r = run({"-start", "Board Log", "-rt", "-file", (Root() / "other").string(), "-size", "8"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(record("Board Log"), "Path=" + (Root() / "other").string() + " Size=8 RealTime=1");
    ASSERT_EQ(trace::controller().read("Board Log", info), 0u);
    EXPECT_EQ(info.log_file_name, first_file);
    EXPECT_EQ(info.log_file_mode, etw::kFileModeCircular);

    r = run({"-sessions"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Logger name: Board Log\nLog File name: " + first_file +
                         "\nReal time mode: no\nMaximum file size: 100 Mb\n"
                         "Logger name: live\nLog File name: \nReal time mode: yes\nMaximum file size: 0 Mb\n"
                         "Logger name: seq\nLog File name: " + seq_file +
                         "\nReal time mode: no\nMaximum file size: 0 Mb\n");
}

TEST_F(CommandsTest, AFolderThatCannotBeMadeFailsTheStart)
{
    std::ofstream(Root() / "plain") << "x";
    const Result r = run({"-start", "s", "-file", (Root() / "plain" / "sub").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "E1Tracer: Create Directory failed with error 0x80070003\n");
    EXPECT_EQ(record("s"), "");
}

TEST_F(CommandsTest, EnableDisableAndStop)
{
    configure();
    ASSERT_EQ(run({"-start", "live", "-rt"}).status, 0);

    Result r = run({"-enable", "live", "miniPROVIDER"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(record("live"), std::string("Path= Size=0 RealTime=1 ") + kMini);
    EXPECT_EQ(providers("live"), std::vector<std::string>{kMini});

    // Board2 matches the board registered as Card2; names in any case.
    r = run({"-enable", "live", "digital CARD\\Board2\\port1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(providers("live"), (std::vector<std::string>{kMini, kCard2Guid}));

    // The first of two is enabled; the second cannot be resolved.
    r = run({"-enable", "live", "Digital card\\Board0\\Port0", "Digital card\\Board0\\Port2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "E1Tracer: Unable to resolve event tracing control GUID for Digital card\\Board0\\Port2\n");
    EXPECT_EQ(providers("live"), (std::vector<std::string>{kMini, kCard2Guid, kPort0Guid}));
    // The registered name matches too; a board that is not "Card<N>" has no "Board<N>" name.
    EXPECT_EQ(run({"-enable", "live", "Digital card\\Card0\\Port1"}).status, 0);
    for (const char* unknown : {"Digital card\\Port0", "Nope\\Board0\\Port0", "Digital card\\Board1\\Port1",
                                "Digital card\\Board0\\Line1"}) {
        r = run({"-enable", "live", unknown});
        EXPECT_EQ(r.err, std::string("E1Tracer: Unable to resolve event tracing control GUID for ") + unknown + "\n");
    }

    r = run({"-disable", "live", "MiniProvider"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(providers("live"), (std::vector<std::string>{kCard2Guid, kPort0Guid, kPort1Guid}));
    EXPECT_EQ(record("live"), std::string("Path= Size=0 RealTime=1 ") + kCard2Guid + " " + kPort0Guid + " " + kPort1Guid);

    // A session that does not run: the enable fails and its recorded value goes again.
    ASSERT_EQ(trace::controller().stop("live"), 0u);
    r = run({"-enable", "live", "MiniProvider"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "E1Tracer: Enable Source MiniProvider failed with error 0x80070006\n");
    EXPECT_EQ(record("live"), std::string("Path= Size=0 RealTime=1 ") + kCard2Guid + " " + kPort0Guid + " " + kPort1Guid);

    // Stopping a session that does not run deletes its record, then reports the error.
    r = run({"-stop", "live"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "E1Tracer: Stop Session failed with error 0x80071069\n");
    EXPECT_EQ(record("live"), "");

    ASSERT_EQ(run({"-start", "again", "-rt"}).status, 0);
    r = run({"-stop", "again"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(trace::session_folder("again")));
    EXPECT_EQ(record("again"), "");
    EXPECT_EQ(run({"-sessions"}).out, "");
}

TEST_F(CommandsTest, ProcessOfAFileOfAnotherFormat)
{
    std::ofstream(Root() / "x.etl") << "not a trace";
    Result r = run({"-process", (Root() / "x.etl").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "E1Tracer: OpenTrace failed with error 0x8007000B\n");
    r = run({"-process", (Root() / "none.etl").string()});
    EXPECT_EQ(r.err, "E1Tracer: OpenTrace failed with error 0x80070002\n");
    r = run({"-process_rt", "none"});
    EXPECT_EQ(r.err, "E1Tracer: OpenTrace failed with error 0x80071069\n");
}

// Text that, at the first line written to it, runs `first` once; and at each line, `each`.
class HookedText final : public std::stringbuf {
public:
    std::function<void()> first;
    std::function<void(const std::string&)> each;

protected:
    int sync() override
    {
        if (first)
            std::exchange(first, nullptr)();
        if (each)
            each(str());
        return 0;
    }
};

TEST_F(CommandsTest, ARealTimeReaderThatFallsBehindPrintsTheCountOfLostEvents)
{
    ASSERT_EQ(run({"-start", "live", "-rt"}).status, 0);
    ASSERT_EQ(run({"-enable", "live", "MiniProvider"}).status, 0);
    e1tracer::TraceReader reader;
    ASSERT_EQ(reader.OpenRealTime("live"), 0);
    trace::Writer writer;
    // A burst of 2000 device messages of 2 KB that the reader has not begun to take.
    std::vector<std::uint8_t> message(36 + 2048, 0);
    message[0] = 1;
    message[4 + 16] = 0x01; // CTI_OP_RESOURCE_FREE
    message[4 + 18] = 0x01;
    message[4 + 28] = 0x00;
    message[4 + 29] = 0x08; // Size 2048
    for (int n = 0; n < 2000; ++n)
        writer.write(trace::kMiniProvider, trace::kCtiClass, message);
    HookedText text;
    // Room again once the reader has begun: a link alarm record follows with the count.
    text.first = [&] {
        std::vector<std::uint8_t> alarm(20, 0);
        alarm[17] = 0x01; // TSLIP
        writer.write(trace::kMiniProvider, trace::kLinkAlarmClass, alarm);
    };
    text.each = [&](const std::string& t) {
        if (t.find("TSLIP") != std::string::npos)
            trace::controller().stop("live");
    };
    std::ostream out(&text);
    EXPECT_EQ(reader.Process(out), 0);
    const std::string printed = text.str();
    const std::size_t frees = [&] {
        std::size_t n = 0;
        for (std::size_t at = printed.find("CTI_OP_RESOURCE_FREE"); at != std::string::npos;
             at = printed.find("CTI_OP_RESOURCE_FREE", at + 1))
            ++n;
        return n;
    }();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(printed, m, std::regex("\nEvents Lost: (\\d+)\n[^\n]*Link Alarms: TSLIP\n$"))) << printed.substr(printed.size() - 400);
    EXPECT_GT(frees, 0u);
    EXPECT_EQ(frees + std::stoul(m[1]), 2000u);
}

} // namespace
