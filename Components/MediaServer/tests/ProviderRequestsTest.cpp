// The requests of the provider's resource objects as the media service receives them: the
// address, opcode, param and body of each, the tag an allocation stores, and the classes and
// tags refused before anything is sent.
#include "Components/MediaServer/Provider/Requests.h"
#include "Components/Switchboard/Resources/KELvoSwitchboardResources.h"
#include "Components/MediaServer/Provider/Trace.h"
#include "Components/MediaServer/utils/log.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Registry/Key.h"
#include "ProviderPipeSupport.h"

#include <fstream>
#include <string>

using namespace Platform;
using namespace ProviderTesting;
using namespace VoxcoreBridge;

namespace {

using ProviderRequestsTest = CommandPipeFixture;

Bytes Concat(const Tag& a, const Tag& b)
{
    Bytes bytes = TagBytes(a);
    Bytes second = TagBytes(b);
    bytes.insert(bytes.end(), second.begin(), second.end());
    return bytes;
}

TEST_F(ProviderRequestsTest, EachRequestGoesToItsAddressWithItsOpcodeAndBody)
{
    const Tag channel{3, 4, 27, 5};
    const Tag recorder{0xFFFFFFFF, 0xFFFFFFFF, 17, 77};
    const Tag player{0xFFFFFFFF, 0xFFFFFFFF, 18, 78};
    const Tag detector{1, 1, 19, 9};
    const Tag generator{1, 1, 20, 10};
    const struct {
        const char* name;
        std::function<HRESULT()> send;
        Tag address;
        std::uint32_t opcode;
        Bytes body;
    } cases[] = {
        {"Route", [&] { return Route(channel, recorder); }, kSystemRouter, 0x20000, Concat(channel, recorder)},
        {"Unroute", [&] { return Unroute(player, channel); }, kSystemRouter, 0x20001, Concat(player, channel)},
        {"Release Recorder", [&] { return ReleaseMediaResource(recorder); }, kSystemAllocator, 0x30001,
         TagBytes(recorder)},
        {"Release Player", [&] { return ReleaseMediaResource(player); }, kSystemAllocator, 0x30003, TagBytes(player)},
        {"Release Detector", [&] { return ReleaseMediaResource(detector); }, kSystemAllocator, 0x30005,
         TagBytes(detector)},
        {"Release Generator", [&] { return ReleaseMediaResource(generator); }, kSystemAllocator, 0x30007,
         TagBytes(generator)},
        {"generic", [&] { return SendRequest(channel, 0xF0001, 0x99, 3, "abc"); }, channel, 0xF0001,
         Bytes{'a', 'b', 'c'}},
    };
    std::size_t seen = 0;
    for (const auto& c : cases) {
        service->Answer(c.opcode, 0x80004005);
        HRESULT result = S_OK;
        OnFiber([&] { result = c.send(); });
        EXPECT_EQ(result, KELVO_HR(0x80004005)) << c.name << ": the service's result";
        auto received = service->Received();
        ASSERT_EQ(received.size(), ++seen) << c.name;
        const auto& m = received.back();
        EXPECT_EQ(m.header.tag, c.address) << c.name;
        EXPECT_EQ(m.header.opcode, c.opcode) << c.name;
        EXPECT_EQ(m.header.param, std::string(c.name) == "generic" ? 0x99u : 0u) << c.name;
        EXPECT_EQ(m.header.size, c.body.size()) << c.name;
        EXPECT_EQ(m.body, c.body) << c.name;
    }
}

TEST_F(ProviderRequestsTest, AllocationStoresTheBytesItsReplyCarried)
{
    const struct {
        const char* name;
        GUID resourceClass;
        std::uint32_t opcode;
        std::uint32_t param;
        Bytes reply;
        Tag expected;
    } cases[] = {
        {"player", KELvo::CLSID_StreamPlayer, 0x30002, 0, TagBytes({~0u, ~0u, 18, 5}), {~0u, ~0u, 18, 5}},
        {"recorder", KELvo::CLSID_StreamRecorder, 0x30000, 0, TagBytes({~0u, ~0u, 17, 6}), {~0u, ~0u, 17, 6}},
        {"detector", KELvo::CLSID_SignalDetector, 0x30004, 0, TagBytes({1, 2, 19, 7}), {1, 2, 19, 7}},
        {"generator", KELvo::CLSID_SignalGenerator, 0x30006, 0, TagBytes({1, 2, 20, 8}), {1, 2, 20, 8}},
        // A failing allocation with part of a tag: only those bytes are stored.
        {"partial", KELvo::CLSID_StreamPlayer, 0x30002, 0x80004005, Bytes{1, 0, 0, 0, 2, 0, 0, 0},
         {1, 2, 0xAAAAAAAA, 0xAAAAAAAA}},
        {"over-long", KELvo::CLSID_SignalGenerator, 0x30006, 0, Bytes(24, 0x11),
         {0x11111111, 0x11111111, 0x11111111, 0x11111111}},
    };
    for (const auto& c : cases) {
        service->Answer(c.opcode, c.param, c.reply);
        Tag tag{0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA};
        HRESULT result = S_OK;
        OnFiber([&] { result = AllocateMediaResource(c.resourceClass, tag); });
        EXPECT_EQ(result, static_cast<HRESULT>(c.param)) << c.name;
        EXPECT_EQ(tag, c.expected) << c.name;
        const auto m = service->Received().back();
        EXPECT_EQ(m.header.tag, kSystemAllocator) << c.name;
        EXPECT_EQ(m.header.opcode, c.opcode) << c.name;
        EXPECT_EQ(m.length, 32u) << c.name << ": no body";
    }
}

TEST_F(ProviderRequestsTest, ClassesAndTagsOutsideTheDynamicKindsSendNothing)
{
    Tag tag{5, 5, 5, 5};
    HRESULT allocated = S_OK;
    HRESULT released = S_OK;
    OnFiber([&] {
        allocated = AllocateMediaResource(KELvo::CLSID_CallChannel, tag);
        released = ReleaseMediaResource(Tag{1, 2, 26, 3});
    });
    EXPECT_EQ(allocated, E_UNEXPECTED);
    EXPECT_EQ(released, E_UNEXPECTED);
    EXPECT_EQ(tag, (Tag{5, 5, 5, 5}));
    ASSERT_TRUE(Fiber::WaitIdle());
    EXPECT_TRUE(service->Received().empty());
}

// With the "rp" log attached, routes and received messages are traced; without it they are
// sent just the same.
TEST_F(ProviderRequestsTest, RoutesAndReceivedMessagesAreTracedWhileTheLogIsOn)
{
    const Tag channel{3, 4, 27, 5};
    const Tag player{0xFFFFFFFF, 0xFFFFFFFF, 18, 0x4e};
    HRESULT off = E_FAIL;
    ASSERT_EQ(RpTrace(), nullptr);
    OnFiber([&] { off = Route(player, channel); });
    EXPECT_EQ(off, S_OK);
    ASSERT_EQ(service->Received().size(), 1u) << "sent with the trace off";

    using Platform::Registry::Key;
    constexpr const char* kLogs = "software\\VORQUEN\\Resource Provider\\Logs";
    Key logs, file;
    ASSERT_EQ(Key::Root(Platform::Registry::RootKey::LocalMachine).Create(kLogs, logs), Platform::ERROR_SUCCESS);
    ASSERT_EQ(logs.SetString("rp", "rp"), Platform::ERROR_SUCCESS);
    ASSERT_EQ(logs.Create("rp", file), Platform::ERROR_SUCCESS);
    ASSERT_EQ(file.SetString("directory", ""), Platform::ERROR_SUCCESS);
    ASSERT_EQ(file.SetDword("size", 1 << 20), Platform::ERROR_SUCCESS);
    utils::start_log_manager(kLogs);
    OpenRpTrace();
    ASSERT_TRUE(Testing::Eventually([] { return RpTrace() != nullptr; }));
    HRESULT on = E_FAIL;
    OnFiber([&] {
        on = Route(player, channel);
        Unroute(channel, player);
    });
    utils::stop_log_manager(); // once every line handed over is written
    CloseRpTrace();
    EXPECT_EQ(on, S_OK);

    std::ifstream in(Platform::LogDir() / "rp0.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    auto has = [&](const std::string& text) {
        for (const std::string& line : lines)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(has("Route ffffffff/ffffffff/12/0000004e -> 00000003/00000004/1b/00000005"));
    EXPECT_TRUE(has("Unoute 00000003/00000004/1b/00000005 -> ffffffff/ffffffff/12/0000004e"));
    EXPECT_TRUE(has("recv {Tag={ffffffff,ffffffff,17,00000000}, Opcode=00020000, Param=00000000, Context="));
    std::size_t routes = 0;
    for (const std::string& line : lines)
        routes += line.find("Route ") != std::string::npos;
    EXPECT_EQ(routes, 1u) << "the route made with the trace off left no line";
}

} // namespace
