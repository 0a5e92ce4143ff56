// The media service program itself, run in the foreground under the test's state root and
// stopped by its process id: its command line, its start and controls, and the provider
// pipes driven by a raw client that sends what a provider sends and what it never would.
#include "Components/MediaServer/Voxcore/cti_msg.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Registry/Key.h"
#include "Platform/Service/ServiceStatus.h"
#include "Testing/CtiPipeClient.h"
#include "Testing/RunProgram.h"
#include "Testing/ScopedEnv.h"
#include "Testing/VoxcoreProcess.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using namespace cmd_if;
using Testing::CtiPipeClient;
namespace Reg = Platform::Registry;
using namespace std::chrono_literals;

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::filesystem::path UnitPath() { return Platform::StatePath("etc/systemd/system/KelvoVoxcore.service"); }

Reg::Key ServiceKey()
{
    Reg::Key key;
    EXPECT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create("software\\VORQUEN\\Dored Everer", key), 0);
    return key;
}

// Every log the service writes goes to the files of one subkey "trace" under the log folder.
void TraceEveryLog(std::initializer_list<const char*> logs)
{
    Reg::Key key;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create("software\\VORQUEN\\Dored Everer\\Logs\\trace", key), 0);
    ASSERT_EQ(key.SetString("directory", ""), 0);
    ASSERT_EQ(key.SetDword("size", 1 << 20), 0);
    Reg::Key logs_key;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create("software\\VORQUEN\\Dored Everer\\Logs", logs_key), 0);
    for (const char* log : logs)
        ASSERT_EQ(logs_key.SetString(log, "trace"), 0);
}

std::string TraceText()
{
    std::string text;
    for (const char* name : {"trace0.log", "trace1.log"})
        text += ReadFile(Platform::LogDir() / name);
    return text;
}

Testing::ProgramRun Sc(const std::vector<std::string>& args) { return Testing::RunProgram(KELVO_SC_PROGRAM, args); }

TEST(VoxcoreCommandLine, InstallAndDelete)
{
    struct Case {
        std::vector<std::string> args;
        int exit;
        bool installed;      // the unit file exists afterwards
        const char* user;    // its User= line, or null for none
    };
    const Case cases[] = {
        {{"bogus"}, 2, false, nullptr},
        {{"delete"}, 1, false, nullptr},             // nothing installed
        {{"install"}, 0, true, nullptr},
        {{"delete", "now"}, 2, true, nullptr},      // no further argument
        {{"INSTALL", "kelvo"}, 0, true, nullptr},   // an account alone is no account
        {{"/RegServer", "kelvo", "s3cret"}, 0, true, "kelvo"},
        {{"/unregserver"}, 0, false, nullptr},
        {{"install", "kelvo", "s3cret"}, 0, true, "kelvo"},
        {{"Delete"}, 0, false, nullptr},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args)
            line += a + " ";
        const Testing::ProgramRun run = Testing::RunProgram(VOXCORE_PROGRAM, c.args);
        EXPECT_EQ(run.exitCode, c.exit) << line << run.err;
        EXPECT_EQ(std::filesystem::exists(UnitPath()), c.installed) << line;
        if (!c.installed)
            continue;
        const std::string unit = ReadFile(UnitPath());
        EXPECT_EQ(unit.find("s3cret"), std::string::npos) << "the password is never stored";
        EXPECT_EQ(run.out.find("s3cret") == std::string::npos && run.err.find("s3cret") == std::string::npos, true);
        if (c.user)
            EXPECT_NE(unit.find(std::string("\nUser=") + c.user + "\n"), std::string::npos) << line << unit;
        else
            EXPECT_EQ(unit.find("User="), std::string::npos) << line << unit;
    }
    Reg::Key source;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine)
                  .Open("SYSTEM\\CurrentControlSet\\Services\\EventLog\\Kelvo\\Dored Everer", source, Reg::KEY_READ),
              0);
    std::uint32_t types = 0;
    EXPECT_EQ(source.QueryDword("TypesSupported", types), 0);
    EXPECT_EQ(types, 7u);
    std::string file;
    EXPECT_EQ(source.QueryString("EventMessageFile", file), 0);
    EXPECT_EQ(std::filesystem::path(file).filename(), "Voxcore");
}

TEST(VoxcoreService, ControlsThroughTheServiceTool)
{
    // Mode stored as text is no mode: the provider pipes are served.
    ASSERT_EQ(ServiceKey().SetString("Mode", "1"), 0);
    Testing::VoxcoreProcess voxcore(VOXCORE_PROGRAM);
    ASSERT_TRUE(voxcore.Start()) << voxcore.Errors();
    Testing::ProgramRun query = Sc({"query", "KelvoVoxcore"});
    EXPECT_EQ(query.exitCode, 0);
    EXPECT_NE(query.out.find("RUNNING"), std::string::npos) << query.out;
    EXPECT_EQ(Sc({"control", "KelvoVoxcore", "4"}).exitCode, 0);
    EXPECT_EQ(Sc({"control", "KelvoVoxcore", "158"}).exitCode, 0) << "reload with no provider";
    CtiPipeClient client;
    ASSERT_TRUE(client.Connect()) << "provider mode runs";
    client.Close();
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(Sc({"control", "KelvoVoxcore", "128"}).exitCode, 0);
    EXPECT_EQ(voxcore.Join(), 0) << voxcore.Errors();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
}

// What the program tells systemd, datagram by datagram, when started as a unit of Type=notify.
class NotifySocket {
public:
    NotifySocket() : name_("kelvo-voxcore-notify-" + std::to_string(::getpid()))
    {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, name_.data(), name_.size()); // abstract: no file
        bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&address),
                                    static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name_.size())) == 0;
    }
    ~NotifySocket()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool Bound() const { return bound_; }
    std::string Address() const { return "@" + name_; }
    // The messages until one holds `last` (or none came in time).
    std::vector<std::string> ReadUntil(const std::string& last)
    {
        std::vector<std::string> messages;
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) != 1)
                continue;
            char buffer[1024];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            messages.emplace_back(buffer, static_cast<std::size_t>(n));
            if (messages.back().find(last) != std::string::npos)
                break;
        }
        return messages;
    }

private:
    std::string name_;
    int fd_ = -1;
    bool bound_ = false;
};

// The program's start in its order, each check point with its wait hint, and its stop.
TEST(VoxcoreService, ReportsItsStartAndStopToSystemd)
{
    NotifySocket notify;
    ASSERT_TRUE(notify.Bound());
    std::vector<std::string> messages;
    {
        const Testing::ScopedEnv env("NOTIFY_SOCKET", notify.Address());
        Testing::VoxcoreProcess voxcore(VOXCORE_PROGRAM);
        ASSERT_TRUE(voxcore.Start(false));
        messages = notify.ReadUntil("READY=1");
        EXPECT_EQ(voxcore.Stop(SIGTERM), 0) << voxcore.Errors();
    }
    for (const std::string& m : notify.ReadUntil("STATUS=Stopped"))
        messages.push_back(m);
    const std::vector<std::string> expected = {
        "STATUS=Starting (check point 0)\nEXTEND_TIMEOUT_USEC=2000000",
        "STATUS=Starting (check point 1)\nEXTEND_TIMEOUT_USEC=1000000",
        "STATUS=Starting (check point 2)\nEXTEND_TIMEOUT_USEC=1000000",
        "STATUS=Starting (check point 3)\nEXTEND_TIMEOUT_USEC=2000000",
        "STATUS=Starting (check point 4)\nEXTEND_TIMEOUT_USEC=1000000",
        "READY=1\nSTATUS=Running",
        "STOPPING=1\nSTATUS=Stopping (check point 0)\nEXTEND_TIMEOUT_USEC=3000000",
        "STOPPING=1\nSTATUS=Stopped",
    };
    EXPECT_EQ(messages, expected);
}

TEST(VoxcoreService, StopWithoutProviderReturnsPromptly)
{
    Testing::VoxcoreProcess voxcore(VOXCORE_PROGRAM);
    ASSERT_TRUE(voxcore.Start()) << voxcore.Errors();
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(Sc({"stop", "KelvoVoxcore"}).exitCode, 0);
    EXPECT_EQ(voxcore.Join(), 0) << voxcore.Errors();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
    Testing::VoxcoreProcess again(VOXCORE_PROGRAM);
    ASSERT_TRUE(again.Start()) << again.Errors();
    EXPECT_EQ(again.Stop(SIGTERM), 0);
}

class VoxcorePipes : public ::testing::Test {
protected:
    void SetUp() override
    {
        TraceEveryLog({"cmd_if"});
        ASSERT_TRUE(voxcore_.Start()) << voxcore_.Errors();
        ASSERT_TRUE(client_.Connect());
    }
    void TearDown() override
    {
        client_.Close();
        EXPECT_EQ(voxcore_.Stop(), 0) << voxcore_.Errors();
    }

    Testing::VoxcoreProcess voxcore_{VOXCORE_PROGRAM};
    CtiPipeClient client_;
};

TEST_F(VoxcorePipes, BadMessagesAreDroppedWithoutReply)
{
    // The trace log is attached a moment after the provider is: wait until it traces.
    ASSERT_TRUE(Testing::Eventually([&] {
        (void)client_.Request(allocator_tag, op_allocate_generator);
        return TraceText().find("\"Allocate Generator\"") != std::string::npos;
    }));
    cti_msg header;
    header.tag = allocator_tag;
    header.Opcode = op_allocate_detector;
    header.Context = client_.NextContext();
    header.Size = 0;
    std::uint8_t message[40] = {};
    std::memcpy(message, &header, sizeof header);
    ASSERT_TRUE(client_.SendRaw(message, 33)) << "33 bytes with Size 0";
    ASSERT_TRUE(client_.SendRaw(message, 20)) << "under 32 bytes";
    header.Size = 10;
    std::memcpy(message, &header, sizeof header);
    ASSERT_TRUE(client_.SendRaw(message, 40)) << "Size 10, 8 bytes";
    std::vector<std::uint8_t> longer(cmd_if::max_message + 100, 0);
    header.Size = static_cast<std::uint32_t>(longer.size() - sizeof header);
    std::memcpy(longer.data(), &header, sizeof header);
    ASSERT_TRUE(client_.SendRaw(longer.data(), longer.size())) << "longer than the read buffer";
    // The next good request is the first answered: detector 0 was never allocated.
    const auto reply = client_.Request(allocator_tag, op_allocate_detector);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header.Param, ret_ok);
    EXPECT_EQ(CtiPipeClient::TagOf(*reply).id, 0u);
    EXPECT_TRUE(client_.NothingWithin(200ms));
    EXPECT_NE(TraceText().find("Dropped a message of 33 bytes"), std::string::npos) << TraceText();
    EXPECT_NE(TraceText().find("[System Allocator] Rep. \"Allocate Detector\" Context="), std::string::npos);
}

TEST_F(VoxcorePipes, RequestsAndTheirEdgeCases)
{
    EXPECT_EQ(client_.Request({1, 2, 3, 4}, 0xF0001)->header.Param, ret_fail);
    EXPECT_EQ(client_.Request(call_controller_tag, op_dial, CtiPipeClient::Bytes(767, 0))->header.Param,
              ret_invalid_arg);
    EXPECT_EQ(client_.Request(router_tag, op_make_connection, CtiPipeClient::Bytes(8, 0))->header.Param,
              ret_invalid_arg);
    EXPECT_EQ(client_.Request(allocator_tag, 0x30008)->header.Param, ret_not_impl);
    const auto player = client_.Request(allocator_tag, op_allocate_player);
    const auto recorder = client_.Request(allocator_tag, op_allocate_recorder);
    const auto generator = client_.Request(allocator_tag, op_allocate_generator);
    ASSERT_TRUE(player && recorder && generator);
    ASSERT_EQ(player->header.Param, ret_ok);
    ASSERT_EQ(recorder->header.Param, ret_ok);
    const CTI_TAG player_tag = CtiPipeClient::TagOf(*player), recorder_tag = CtiPipeClient::TagOf(*recorder);
    EXPECT_EQ(player_tag.type, type_media_player);
    EXPECT_NE(player_tag.id, 0u) << "a stream id is never 0";
    EXPECT_EQ(recorder_tag.type, type_media_recorder);
    const CTI_TAG generator_tag = CtiPipeClient::TagOf(*generator);
    EXPECT_EQ(client_.Request(generator_tag, op_play_digits)->header.Param, ret_ok) << "no digits";
    EXPECT_EQ(client_.Request(generator_tag, op_play_digits, {'1', '#', 'x'})->header.Param, ret_fail);
    EXPECT_EQ(client_.Request(generator_tag, op_play_tone, {}, 2)->header.Param, ret_ok);
    EXPECT_EQ(client_.Request(generator_tag, op_play_tone, {}, 3)->header.Param, ret_fail);
    EXPECT_EQ(client_.Request(router_tag, op_make_connection,
                              CtiPipeClient::TagBody({call_controller_tag, recorder_tag}))->header.Param,
              ret_invalid_arg);
    EXPECT_EQ(client_.Request(router_tag, op_make_connection, CtiPipeClient::TagBody({generator_tag, recorder_tag}))
                  ->header.Param,
              ret_ok);
    // Release Player naming the recorder: the recorder goes.
    const auto released = client_.Request(allocator_tag, op_release_player, CtiPipeClient::TagBody({recorder_tag}));
    ASSERT_TRUE(released);
    EXPECT_EQ(released->header.Param, ret_ok);
    EXPECT_TRUE(released->header.tag == allocator_tag);
    EXPECT_EQ(client_.Request(recorder_tag, op_release_any)->header.Param, ret_fail);
    EXPECT_EQ(client_.Request(player_tag, op_stop_player)->header.Param, ret_ok);
    EXPECT_EQ(client_.Request(player_tag, op_release_player)->header.Param, ret_ok);
}

// A player fed by the test through the media pipe, played into a recorder: its samples come
// back through the recorder. Then frames that no provider would send (longer than the read,
// too short for a header, of stream 0 or of no stream) are dropped: each only costs the read
// it took, and the service goes on answering.
TEST_F(VoxcorePipes, MediaFramesComeBackAndBadOnesAreDropped)
{
    const CTI_TAG player = CtiPipeClient::TagOf(*client_.Request(allocator_tag, op_allocate_player));
    const CTI_TAG recorder = CtiPipeClient::TagOf(*client_.Request(allocator_tag, op_allocate_recorder));
    ASSERT_EQ(client_.Request(router_tag, op_make_connection, CtiPipeClient::TagBody({player, recorder}))->header.Param,
              ret_ok);
    const std::vector<std::int16_t> samples(2048, 1234);
    std::size_t heard = 0;
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (heard < 2048 && std::chrono::steady_clock::now() < until) {
        const auto message = client_.ReceiveMedia(200ms);
        if (!message)
            continue;
        utils::rp_stream_header header;
        ASSERT_TRUE(utils::read_rp_stream_header(message->data(), message->size(), header));
        if (header.id == player.id && message->size() == utils::rp_stream_header::size) {
            ASSERT_TRUE(client_.SendMedia(CtiPipeClient::MakeFrame(player.id, header.seq, samples)));
            continue;
        }
        const auto frame = CtiPipeClient::ReadFrame(*message);
        ASSERT_TRUE(frame);
        if (frame->header.id == recorder.id)
            for (const std::int16_t s : frame->samples)
                heard += s == 1234;
    }
    EXPECT_GE(heard, 2048u);
    CtiPipeClient::Bytes longer = CtiPipeClient::MakeFrame(player.id, 7, samples);
    longer.resize(longer.size() + 500, 0x55);
    // The player's two reads are outstanding: they take the first two.
    const CtiPipeClient::Bytes bad[] = {longer, {1, 2, 3}, CtiPipeClient::MakeFrame(0, 0, samples),
                                        CtiPipeClient::MakeFrame(0x7FFFFFF, 1, samples)};
    for (const CtiPipeClient::Bytes& frame : bad)
        ASSERT_TRUE(client_.SendMedia(frame));
    const auto answered = client_.Request(allocator_tag, op_allocate_detector);
    ASSERT_TRUE(answered) << "the service goes on";
    EXPECT_EQ(answered->header.Param, ret_ok);
    EXPECT_EQ(client_.Request(allocator_tag, op_release_player, CtiPipeClient::TagBody({player}))->header.Param, ret_ok);
    EXPECT_EQ(client_.Request(allocator_tag, op_release_recorder, CtiPipeClient::TagBody({recorder}))->header.Param,
              ret_ok);
}

TEST_F(VoxcorePipes, OneProviderAtATimeAndAFreshStartAfterIt)
{
    EXPECT_EQ(CtiPipeClient::TagOf(*client_.Request(allocator_tag, op_allocate_detector)).id, 0u);
    EXPECT_EQ(CtiPipeClient::TagOf(*client_.Request(allocator_tag, op_allocate_detector)).id, 1u);
    EXPECT_EQ(CtiPipeClient::Open(command_pipe_name, 300ms), -1) << "a second provider is refused at once";
    client_.Close();
    ASSERT_TRUE(client_.Connect()) << "listening again after the detach";
    const auto again = client_.Request(allocator_tag, op_allocate_detector);
    ASSERT_TRUE(again);
    EXPECT_EQ(CtiPipeClient::TagOf(*again).id, 0u) << "detector numbers start at 0 again";
    // A provider that never connects the media pipe: nothing it sends is read.
    client_.Close();
    ASSERT_TRUE(client_.Connect(false));
    cti_msg header;
    header.tag = allocator_tag;
    header.Opcode = op_allocate_detector;
    header.Context = 77;
    ASSERT_TRUE(client_.Send(header, {}));
    EXPECT_FALSE(client_.WaitReply(77, 300ms));
}

} // namespace
