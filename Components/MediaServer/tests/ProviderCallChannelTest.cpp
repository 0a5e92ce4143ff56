// SIP trunk pools and their call channels against the media service's stand-in: which
// channel an offered call goes to, what each client request and each event of the call sends
// to the service, and the state events the client receives.
#include "Components/MediaServer/Provider/CallChannels.h"
#include "Components/MediaServer/Provider/MediaServerProvider.h"
#include "Components/MediaServer/Provider/Requests.h"
#include "Components/Switchboard/Resources/ResourceRecords.h"
#include "Platform/Fiber/Runtime.h"
#include "Testing/MediaServiceStandIn.h"
#include "Testing/TempStateRoot.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <future>
#include <map>
#include <optional>

namespace {

using namespace KELvo;
using namespace VoxcoreBridge;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;
using Bytes = std::vector<std::uint8_t>;

constexpr HRESULT kReaderFailure = Platform::E_ACCESSDENIED;

Bytes TagBytes(const Tag& tag)
{
    Bytes b(sizeof tag);
    std::memcpy(b.data(), &tag, sizeof tag);
    return b;
}

constexpr Tag Call(std::uint32_t n)
{
    return Tag{0xFFFFFFFFu, 0xFFFFFFFFu, kTagCall, n};
}
constexpr Tag Channel(std::uint32_t n)
{
    return Tag{0xFFFFFFFFu, 0xFFFFFFFFu, kTagChannel, n};
}

// An "Incoming" body: the call's tag and four fields of up to 256 bytes each.
Bytes IncomingBody(const Tag& call, const std::string& calledName, const std::string& calledNumber,
                   const std::string& callerName, const std::string& callerNumber)
{
    Bytes body(kIncomingBodySize, 0);
    std::memcpy(body.data(), &call, sizeof call);
    std::size_t at = sizeof call;
    for (const std::string* field : {&calledName, &calledNumber, &callerName, &callerNumber}) {
        std::memcpy(body.data() + at, field->data(), std::min(field->size(), kSipTextField));
        at += kSipTextField;
    }
    return body;
}

// What the configuration gives a pool; a property not given makes the read fail.
class MapReader final : public Platform::ComObject<MapReader, Platform::DispatchImpl<IConfigObjectReader>> {
public:
    static constexpr bool aggregatable = false;
    explicit MapReader(std::map<std::u16string, Variant> values) : values_(std::move(values)) {}
    HRESULT get_ConfigObject(IConfigObject**) override { return Platform::E_NOTIMPL; }
    HRESULT GetPropertyValue(const Bstr& key, std::int32_t, std::int32_t, Variant* ret) override
    {
        auto it = values_.find(std::u16string(key.View()));
        if (it == values_.end()) return kReaderFailure;
        *ret = it->second;
        return Platform::S_OK;
    }

private:
    std::map<std::u16string, Variant> values_;
};

// Events as text, each with the name its channel was given: "A state 0x20",
// "A info 200|Caller|100|Attendant".
class TextSink final : public Platform::ComObject<TextSink, IResourceEventNotification> {
public:
    static constexpr bool aggregatable = false;
    HRESULT RemoteOnEvent(IResourceGroup*, Platform::ULONG context, IResourceInfo*, Platform::ULONG,
                          const Platform::Variant* record) override
    {
        std::string text(1, static_cast<char>(context));
        if (const auto* state = ResourceRecordAs<CallChannelStateEvent>(*record)) {
            char hex[16];
            std::snprintf(hex, sizeof hex, " state 0x%x", static_cast<unsigned>(state->State));
            text += hex;
        } else if (const auto* info = ResourceRecordAs<CallChannelInfoEvent>(*record)) {
            text += " info " + info->bstrCallerID.Utf8() + "|" + info->bstrCallerIDName.Utf8() + "|" +
                    info->bstrCalledID.Utf8() + "|" + info->bstrCalledIDName.Utf8();
        } else {
            text += " other";
        }
        {
            std::lock_guard<std::mutex> g(lock_);
            events_.push_back(text);
        }
        count_.Add();
        return Platform::S_OK;
    }
    // The events from the n-th on, once there are at least `until` of them.
    std::vector<std::string> Events(std::size_t from = 0, int until = 0)
    {
        count_.WaitFor(until);
        std::lock_guard<std::mutex> g(lock_);
        return from < events_.size() ? std::vector<std::string>(events_.begin() + static_cast<long>(from), events_.end())
                                     : std::vector<std::string>{};
    }
    int Count() { return count_.Value(); }

private:
    std::mutex lock_;
    std::vector<std::string> events_;
    Testing::Counter count_;
};

class ProviderCallChannelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Platform::Fiber::Start(), Platform::S_OK);
        service.emplace();
        ASSERT_TRUE(service->Ready());
        service->Answer(kCallDial, 0, TagBytes(Call(100)));
        provider = MediaServerProvider::Make();
        ASSERT_EQ(provider->Load(nullptr, nullptr), Platform::S_OK);
        ASSERT_TRUE(service->WaitClient());
    }
    void TearDown() override
    {
        for (const auto& pool : pools) EXPECT_EQ(pool->Unload(), Platform::S_OK);
        pools.clear();
        channels.clear();
        if (provider) EXPECT_EQ(provider->Unload(), Platform::S_OK);
        provider = nullptr;
        service.reset();
        Platform::Fiber::Stop();
        EXPECT_TRUE(CallChannelRegistry::Instance().Idle().empty());
        EXPECT_TRUE(CallChannelRegistry::Instance().Busy().empty());
    }

    Variant ProviderValue()
    {
        return Variant(static_cast<Platform::IUnknown*>(static_cast<IWorkingObjectPool*>(provider.Get())));
    }
    // A pool loaded over the provider, its channel allocated with the sink and the name as
    // context.
    ComPtr<SipTrunkPool> AddPool(char name)
    {
        ComPtr<SipTrunkPool> pool = SipTrunkPool::Make();
        auto reader = MapReader::Make(std::map<std::u16string, Variant>{
            {u"Name", Variant(Bstr(std::u16string(1, static_cast<char16_t>(name))))}, {u"Provider", ProviderValue()}});
        EXPECT_EQ(pool->Load(reader.Get(), nullptr), Platform::S_OK);
        ComPtr<IResourceInfo> info;
        EXPECT_EQ(pool->AllocateSResource(sink.Get(), static_cast<Platform::ULONG>(name), info.Put()), Platform::S_OK);
        pools.push_back(pool);
        channels[name] = ComPtr<CallChannelResource>(static_cast<CallChannelResource*>(info.Get()));
        EXPECT_TRUE(Drain()); // the channel is idle-listed
        return pool;
    }
    CallChannelResource& Ch(char name) { return *channels.at(name).Get(); }
    // Runs after everything posted to the provider's queue before it.
    bool Drain()
    {
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> ran = done->get_future();
        utils::ref<ClauseQueue> queue = provider->GetClauseQueue();
        if (!queue || !queue->call([done] { done->set_value(); })) return false;
        return ran.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    }
    // An event of the service, waited for until it was handled.
    void Event(const Tag& tag, std::uint32_t opcode, const Bytes& body = {}, std::uint32_t param = 0)
    {
        service->Event(tag, opcode, param, body);
        // A ping of the command pipe behind it: once it is answered, the event was read and
        // its clause posted ahead of the drain.
        CommandPipeHeader ping;
        ping.tag = kSystemRouter;
        ping.opcode = 0x7FFFF;
        ASSERT_TRUE(Transacted(ping));
        ASSERT_TRUE(Drain());
    }
    // A transaction made on a fiber of its own and waited for.
    bool Transacted(const CommandPipeHeader& request)
    {
        Testing::Gate done;
        if (Platform::FAILED(Platform::Fiber::CreateFiber([&] {
                CommandPipeHeader reply;
                CommandPipeClient::Instance().Transact(request, nullptr, reply, nullptr);
                done.Open();
            })))
            return false;
        return done.Wait();
    }
    // What the service received besides the test's pings: "opcode/type.resource size".
    std::vector<std::string> Sent(std::size_t from = 0)
    {
        std::vector<std::string> out;
        const auto received = service->Received();
        for (std::size_t i = 0; i < received.size(); ++i) {
            const auto& h = received[i].header;
            if (h.opcode == 0x7FFFF) continue;
            char text[64];
            std::snprintf(text, sizeof text, "%X/%u.%u %u", h.opcode, h.tag.type, h.tag.resource, h.size);
            out.push_back(text);
        }
        return from < out.size() ? std::vector<std::string>(out.begin() + static_cast<long>(from), out.end())
                                 : std::vector<std::string>{};
    }
    std::size_t SentCount() { return Sent().size(); }
    Bytes LastBody()
    {
        const auto received = service->Received();
        for (auto it = received.rbegin(); it != received.rend(); ++it)
            if (it->header.opcode != 0x7FFFF) return it->body;
        return {};
    }
    std::string Names(const std::vector<CallChannelResource*>& list)
    {
        std::string out;
        for (CallChannelResource* channel : list)
            for (const auto& [name, held] : channels)
                if (held.Get() == channel) out += name;
        return out;
    }

    Testing::TempStateRoot root;
    std::optional<Testing::MediaServiceStandIn> service;
    ComPtr<MediaServerProvider> provider;
    ComPtr<TextSink> sink = TextSink::Make();
    std::vector<ComPtr<SipTrunkPool>> pools;
    std::map<char, ComPtr<CallChannelResource>> channels;
};

// The idle list is a stack over the pools: an offered call goes to the channel added or
// released last; with every channel busy or locked the call is refused with "Terminate".
TEST_F(ProviderCallChannelTest, OfferedCallsTakeTheLastIdleChannelAndAreRefusedWhenNoneIsLeft)
{
    AddPool('A');
    AddPool('B');
    CallChannelRegistry& registry = CallChannelRegistry::Instance();
    EXPECT_EQ(Names(registry.Idle()), "BA");

    Event(kSipController, kCallIncoming, IncomingBody(Call(1), "Attendant", "100", "Caller", "200"));
    EXPECT_EQ(sink->Events(), (std::vector<std::string>{"B state 0x20", "B info 200|Caller|100|Attendant"}));
    EXPECT_EQ(Names(registry.Idle()), "A");
    EXPECT_EQ(Names(registry.Busy()), "B");

    // A locked for an outgoing call: the next offered call finds no channel.
    EXPECT_EQ(Ch('A').Lock(), Platform::S_OK);
    EXPECT_EQ(Ch('A').Lock(), Platform::E_FAIL);
    Event(kSipController, kCallIncoming, IncomingBody(Call(2), "", "100", "", "201"));
    EXPECT_EQ(Sent(), (std::vector<std::string>{"F0002/26.2 0"}));
    EXPECT_EQ(sink->Count(), 2);

    // B's call ends: B is idle again, in front of A once A is unlocked.
    Event(Call(1), kCallTerminated);
    EXPECT_EQ(Ch('A').Unlock(), Platform::S_OK);
    EXPECT_EQ(Names(registry.Idle()), "AB");
    Event(kSipController, kCallIncoming, IncomingBody(Call(3), "", "100", "", "202"));
    EXPECT_EQ(sink->Events(2), (std::vector<std::string>{"B state 0x200", "A state 0x20", "A info 202||100|"}));

    // The old call's events reach no channel.
    Event(Call(1), kCallConnected);
    EXPECT_EQ(sink->Count(), 5);
    EXPECT_EQ(Ch('B').CurrentState(), CCR_STATE_IDLE);
}

// Bodies the registry ignores, and the fields of an "Incoming" read to their end.
TEST_F(ProviderCallChannelTest, OnlyAWholeIncomingBodyTakesAChannel)
{
    AddPool('A');
    Bytes shortBody = IncomingBody(Call(1), "", "100", "", "200");
    shortBody.pop_back();
    Event(kSipController, kCallIncoming, shortBody);
    Event(kSipController, kCallAlerted, IncomingBody(Call(1), "", "100", "", "200")); // not an offer
    EXPECT_EQ(SentCount(), 0u);
    EXPECT_EQ(sink->Count(), 0);
    EXPECT_EQ(Names(CallChannelRegistry::Instance().Idle()), "A");

    // A caller's number that fills its field: 256 characters, nothing of the neighbour.
    const std::string full(256, '7');
    Bytes body = IncomingBody(Call(2), "Called", "100", "Name", full);
    Event(kSipController, kCallIncoming, body);
    const auto events = sink->Events(0, 2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], "A info " + full + "|Name|100|Called");
}

// A channel that a client unlocked during its call is not taken over by the next offer.
TEST_F(ProviderCallChannelTest, AChannelWithACallIsNeverTakenOver)
{
    AddPool('A');
    AddPool('B');
    Event(kSipController, kCallIncoming, IncomingBody(Call(1), "", "100", "", "200")); // B
    EXPECT_EQ(Ch('B').Unlock(), Platform::S_OK); // B idle-listed during its call
    EXPECT_EQ(Names(CallChannelRegistry::Instance().Idle()), "BA");
    Event(kSipController, kCallIncoming, IncomingBody(Call(2), "", "100", "", "201"));
    EXPECT_EQ(Ch('A').CallTag(), Call(2));
    EXPECT_EQ(Ch('B').CallTag(), Call(1));
    EXPECT_EQ(Names(CallChannelRegistry::Instance().Busy()), "AB");
    Event(kSipController, kCallIncoming, IncomingBody(Call(3), "", "100", "", "202"));
    EXPECT_EQ(Sent(), (std::vector<std::string>{"F0002/26.3 0"}));
}

// A call not yet answered is refused with the cause the client gave: the service's answer to
// the caller (busy, no such number) follows from it.
TEST_F(ProviderCallChannelTest, ADisconnectCarriesItsCauseToTheService)
{
    AddPool('A');
    Event(kSipController, kCallIncoming, IncomingBody(Call(1), "", "100", "", "200"));
    EXPECT_EQ(Ch('A').Disconnect(CCR_DISCONNECT_BUSY), Platform::S_OK);
    ASSERT_TRUE(Drain());
    EXPECT_EQ(Sent(), (std::vector<std::string>{"F0002/26.1 0"}));
    const auto received = service->Received();
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.back().header.param, static_cast<std::uint32_t>(CCR_DISCONNECT_BUSY));
}

// Accept, Answer and Disconnect by state, and the call's own events.
TEST_F(ProviderCallChannelTest, RequestsOfTheClientFollowTheCallsState)
{
    AddPool('A');
    CallChannelResource& a = Ch('A');
    // Idle: nothing to accept, answer or end.
    EXPECT_EQ(a.Disconnect(CCR_DISCONNECT_NORMAL), Platform::S_OK);
    EXPECT_EQ(a.Accept(), Platform::S_OK);
    EXPECT_EQ(a.Answer(), Platform::S_OK);
    ASSERT_TRUE(Drain());
    EXPECT_EQ(SentCount(), 0u);

    Event(kSipController, kCallIncoming, IncomingBody(Call(1), "", "100", "", "200"));
    EXPECT_EQ(a.Accept(), Platform::S_OK);
    EXPECT_EQ(a.Accept(), Platform::S_OK); // accepted already: nothing sent
    EXPECT_EQ(a.Answer(), Platform::S_OK);
    ASSERT_TRUE(Drain());
    Event(Call(1), kCallConnected); // connected already: no event
    EXPECT_EQ(Sent(), (std::vector<std::string>{"F0004/26.1 0", "F0003/26.1 0"}));
    EXPECT_EQ(sink->Events(2), (std::vector<std::string>{"A state 0x21", "A state 0x40"}));

    // The call's channel joins; an empty "Channel" body changes nothing.
    Event(Call(1), kCallChannelTag, TagBytes(Channel(7)));
    Event(Call(1), kCallChannelTag);
    EXPECT_EQ(a.MediaTag(), Channel(7));

    // Disconnect asks the service; its "Terminated" releases the call's channel and ends.
    EXPECT_EQ(a.Disconnect(CCR_DISCONNECT_NORMAL), Platform::S_OK);
    ASSERT_TRUE(Drain());
    EXPECT_EQ(a.CurrentState(), CCR_STATE_CONNECTED);
    Event(Call(1), kCallTerminated);
    EXPECT_EQ(Sent(2), (std::vector<std::string>{"F0002/26.1 0", "F0001/27.7 0"}));
    EXPECT_EQ(sink->Events(4), (std::vector<std::string>{"A state 0x200"}));
    EXPECT_EQ(a.MediaTag(), kInvalidTag);
    EXPECT_EQ(a.CallTag(), kInvalidTag);

    // An "Alert" the service refuses leaves the call offered.
    service->Answer(kCallAlert, 0x80004005u);
    Event(kSipController, kCallIncoming, IncomingBody(Call(2), "", "100", "", "200"));
    EXPECT_EQ(a.Accept(), Platform::S_OK);
    ASSERT_TRUE(Drain());
    EXPECT_EQ(a.CurrentState(), CCR_STATE_OFFERED);
    EXPECT_EQ(Sent(4), (std::vector<std::string>{"F0004/26.2 0"}));
}

// The service dies under its calls (its end of the command pipe closes): a connected call
// and an offered one end as failed calls before their channels are idle, so the line and the
// call log tell a failure from a hang-up; an idle channel says nothing.
TEST_F(ProviderCallChannelTest, CallsEndAsFailedWhenTheServiceGoes)
{
    AddPool('A');
    AddPool('B');
    AddPool('C');
    Event(kSipController, kCallIncoming, IncomingBody(Call(1), "", "100", "", "200"));
    EXPECT_EQ(Ch('C').Answer(), Platform::S_OK);
    ASSERT_TRUE(Drain());
    Event(Call(1), kCallConnected);
    Event(Call(1), kCallChannelTag, TagBytes(Channel(7)));
    Event(kSipController, kCallIncoming, IncomingBody(Call(2), "", "100", "", "201"));
    ASSERT_EQ(Ch('C').CurrentState(), CCR_STATE_CONNECTED);
    ASSERT_EQ(Ch('B').CurrentState(), CCR_STATE_OFFERED);
    const int before = sink->Count();

    service->DropClient();
    ASSERT_TRUE(Testing::Eventually([&] { return sink->Count() >= before + 4; }));
    ASSERT_TRUE(Drain());
    std::vector<std::string> ended = sink->Events(static_cast<std::size_t>(before));
    std::sort(ended.begin(), ended.end());
    EXPECT_EQ(ended, (std::vector<std::string>{"B state 0x106", "B state 0x200", "C state 0x106", "C state 0x200"}));
    EXPECT_EQ(Ch('C').MediaTag(), kInvalidTag);
    EXPECT_EQ(Ch('A').CurrentState(), CCR_STATE_IDLE);
    EXPECT_EQ(Names(CallChannelRegistry::Instance().Busy()), "");
}

// MakeCall: the "Dial" body's texts as UTF-8, the call's progress from its events, and a
// refused "Dial" making the channel idle again.
TEST_F(ProviderCallChannelTest, MakeCallDialsWithUtf8TextsAndFollowsTheCall)
{
    AddPool('A');
    CallChannelResource& a = Ch('A');
    struct Case {
        std::u16string destination, number, name;
        std::size_t destinationBytes;
        Bytes nameBytes;
    };
    const Case cases[] = {
        {u"sip:200@example.org", u"100", u"\u0416", 19, {0xD0, 0x96}},
        {u"sip:201@example.org", u"", u"Ren\u00E9", 19, {'R', 'e', 'n', 0xC3, 0xA9}},
        {std::u16string(300, u'9'), u"100", u"", 255, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Bstr(c.destination).Utf8().substr(0, 20));
        const int before = sink->Count();
        ASSERT_EQ(a.MakeCall(Bstr(c.destination), 7, Bstr(c.number), Bstr(c.name), Platform::VARIANT_TRUE, nullptr),
                  Platform::S_OK);
        ASSERT_TRUE(Drain());
        const Bytes body = LastBody();
        ASSERT_EQ(body.size(), kDialBodySize);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(body.data())).size(), c.destinationBytes);
        EXPECT_EQ(body[255], 0);
        EXPECT_EQ(Bytes(body.begin() + 512, body.begin() + 512 + static_cast<long>(c.nameBytes.size())), c.nameBytes);
        EXPECT_EQ(body[512 + c.nameBytes.size()], 0);
        EXPECT_EQ(Names(CallChannelRegistry::Instance().Busy()), "A");
        EXPECT_EQ(a.CallTag(), Call(100));
        Event(Call(100), kCallAlerted);
        Event(Call(100), kCallConnected);
        Event(Call(100), kCallTerminated);
        EXPECT_EQ(sink->Events(static_cast<std::size_t>(before)),
                  (std::vector<std::string>{"A state 0x10", "A state 0x13", "A state 0x40", "A state 0x200"}));
        EXPECT_EQ(Names(CallChannelRegistry::Instance().Idle()), "A");
    }

    // Refused by the far end with a cause (busy, no such number, a failure): the channel is
    // disconnected with it before it goes idle, so the line tells why; a call that got
    // through, or one without a cause, goes idle at once.
    const std::pair<std::uint32_t, const char*> causes[] = {{1, "A state 0x101"}, {2, "A state 0x102"}, {6, "A state 0x106"}};
    for (const auto& [cause, disconnected] : causes) {
        SCOPED_TRACE(cause);
        const int before = sink->Count();
        ASSERT_EQ(a.MakeCall(Bstr(u"300"), 0, Bstr(), Bstr(), Platform::VARIANT_FALSE, nullptr), Platform::S_OK);
        ASSERT_TRUE(Drain());
        Event(a.CallTag(), kCallTerminated, {}, cause);
        EXPECT_EQ(sink->Events(static_cast<std::size_t>(before)),
                  (std::vector<std::string>{"A state 0x10", disconnected, "A state 0x200"}));
        EXPECT_EQ(Names(CallChannelRegistry::Instance().Idle()), "A");
    }

    // Refused: straight back to idle.
    service->Answer(kCallDial, 0x80004005u);
    const int before = sink->Count();
    ASSERT_EQ(a.MakeCall(Bstr(u"300"), 0, Bstr(), Bstr(), Platform::VARIANT_FALSE, nullptr), Platform::S_OK);
    ASSERT_TRUE(Drain());
    EXPECT_EQ(sink->Events(static_cast<std::size_t>(before)), (std::vector<std::string>{"A state 0x10", "A state 0x200"}));
    EXPECT_EQ(Names(CallChannelRegistry::Instance().Idle()), "A");
    EXPECT_EQ(a.CallTag(), kInvalidTag);
}

// The pool's answers, its one allocation, and what its channel answers.
TEST_F(ProviderCallChannelTest, ThePoolHandsOutItsOneChannelOnce)
{
    ComPtr<SipTrunkPool> pool = SipTrunkPool::Make();
    // Without a provider (or one that is no provider) nothing is made.
    for (Variant bad : {Variant(), Variant(Bstr(u"x"))}) {
        auto reader = MapReader::Make(std::map<std::u16string, Variant>{{u"Name", Variant(Bstr(u"Trunk"))}, {u"Provider", bad}});
        EXPECT_TRUE(Platform::FAILED(pool->Load(reader.Get(), nullptr)));
    }
    auto unnamed = MapReader::Make(std::map<std::u16string, Variant>{{u"Provider", ProviderValue()}});
    EXPECT_EQ(pool->Load(unnamed.Get(), nullptr), kReaderFailure);
    EXPECT_EQ(pool->Channel(), nullptr);

    auto reader = MapReader::Make(std::map<std::u16string, Variant>{{u"Name", Variant(Bstr(u"Trunk"))}, {u"Provider", ProviderValue()}});
    ASSERT_EQ(pool->Load(reader.Get(), nullptr), Platform::S_OK);
    pools.push_back(pool);
    Bstr name;
    EXPECT_EQ(pool->get_Name(&name), Platform::S_OK);
    EXPECT_EQ(name.Utf8(), "Trunk");
    ComPtr<IResourceProvider> owner;
    EXPECT_EQ(pool->get_Provider(owner.Put()), Platform::S_OK);
    EXPECT_EQ(owner.Get(), static_cast<IResourceProvider*>(provider.Get()));
    Platform::GUID resourceClass{};
    EXPECT_EQ(pool->get_ResourceClass(&resourceClass), Platform::S_OK);
    EXPECT_EQ(resourceClass, CLSID_CallChannel);
    Platform::VARIANT_BOOL flag = Platform::VARIANT_FALSE;
    EXPECT_EQ(pool->ResourcesAreStatic(&flag), Platform::S_OK);
    EXPECT_EQ(flag, Platform::VARIANT_TRUE);
    Platform::ULONG number = 0;
    EXPECT_EQ(pool->get_Capacity(&number), Platform::S_OK);
    EXPECT_EQ(number, 1u);
    EXPECT_EQ(pool->get_ChannelType(&number), Platform::S_OK);
    EXPECT_EQ(number, 3u);
    Bstr protocol;
    EXPECT_EQ(pool->get_ProtocolName(&protocol), Platform::S_OK);
    EXPECT_EQ(protocol.Utf8(), "SIP");
    CCR_CAPABILITIES caps;
    std::memset(&caps, 0xFF, sizeof caps);
    EXPECT_EQ(pool->get_Capabilities(&caps), Platform::S_OK);
    EXPECT_EQ(caps.lDialCapabilities, 0);
    EXPECT_EQ(caps.DefaultDialParams.lDialPause, 0);
    ComPtr<Platform::IUnknown> got;
    EXPECT_EQ(pool->Get(got.Put()), Platform::S_OK);
    EXPECT_EQ(got.Get(), static_cast<Platform::IUnknown*>(static_cast<IWorkingObjectPool*>(pool.Get())));
    ComPtr<ICallChannelPoolInfo> info;
    EXPECT_EQ(pool->Get2(IID_ICallChannelPoolInfo, info.PutVoid()), Platform::S_OK);

    // The interfaces a channel answers: exactly these four.
    const std::pair<Platform::GUID, bool> interfaces[] = {
        {IID_IIncomingCallChannel, true}, {IID_IOutgoingCallChannel, true}, {IID_ICallChannel, true},
        {IID_IResourceInfo, true},        {IID_IStreamPlayer, false},       {IID_ICallChannelPoolInfo, false},
    };
    ComPtr<IResourceInfo> channel;
    ASSERT_EQ(pool->AllocateSResource(sink.Get(), 'T', channel.Put()), Platform::S_OK);
    for (const auto& [iid, answered] : interfaces) {
        EXPECT_EQ(pool->ResourcesHaveInterface(&iid, &flag), Platform::S_OK);
        EXPECT_EQ(flag != Platform::VARIANT_FALSE, answered);
        ComPtr<Platform::IUnknown> part;
        EXPECT_EQ(Platform::SUCCEEDED(channel->QueryInterface(iid, part.PutVoid())), answered);
    }
    ComPtr<IResourcePool> channelPool;
    EXPECT_EQ(channel->get_ResourcePool(channelPool.Put()), Platform::S_OK);
    EXPECT_EQ(channelPool.Get(), nullptr);
    EXPECT_EQ(channel->get_ResourceClass(&resourceClass), Platform::S_OK);
    EXPECT_EQ(resourceClass, CLSID_CallChannel);
    CCR_STATE state{};
    ComPtr<ICallChannel> call;
    ASSERT_EQ(channel->QueryInterface(IID_ICallChannel, call.PutVoid()), Platform::S_OK);
    EXPECT_EQ(call->get_State(&state), Platform::S_OK);
    EXPECT_EQ(state, CCR_STATE_IDLE);

    // Once only.
    ComPtr<IResourceInfo> second;
    EXPECT_EQ(pool->AllocateSResource(sink.Get(), 'T', second.Put()), static_cast<HRESULT>(0x80040301));
    EXPECT_EQ(second.Get(), nullptr);
    auto other = SipTrunkPool::Make();
    ASSERT_EQ(other->Load(reader.Get(), nullptr), Platform::S_OK);
    EXPECT_EQ(other->AllocateSResource(sink.Get(), 'U', nullptr), Platform::E_POINTER);
    EXPECT_EQ(other->AllocateSResource(sink.Get(), 'U', second.Put()), static_cast<HRESULT>(0x80040301));
    EXPECT_EQ(other->Unload(), Platform::S_OK);

    // With the provider stopped, requests are refused.
    channels['T'] = ComPtr<CallChannelResource>(static_cast<CallChannelResource*>(channel.Get()));
    EXPECT_EQ(provider->Unload(), Platform::S_OK);
    EXPECT_EQ(Ch('T').Accept(), Platform::E_UNEXPECTED);
    EXPECT_EQ(Ch('T').MakeCall(Bstr(u"1"), 0, Bstr(), Bstr(), Platform::VARIANT_FALSE, nullptr), Platform::E_UNEXPECTED);
}

} // namespace
