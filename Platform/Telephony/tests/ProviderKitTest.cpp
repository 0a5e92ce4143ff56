// The provider kit with a toy provider: requests completed at once and later, lines made
// and removed at run time, the device tick on the virtual clock, the messages a client
// receives in order, the counting hook and the variable-sized records.
#include "Platform/Telephony/Call.h"
#include "Platform/Telephony/Device.h"
#include "Testing/VirtualClock.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <mutex>
#include <vector>

using namespace Platform::Telephony;
using Platform::DWORD;
using Platform::LONG;

namespace {

// One client callback with all six of its arguments. The defaulted comparison covers each field,
// so an expected message must spell out its zero parameters too.
struct Message {
    DWORD htLine, htCall, msg;
    std::uintptr_t p1, p2, p3;
    bool operator==(const Message&) const = default;
    // GoogleTest finds this by argument-dependent lookup and prints the fields with it when a
    // comparison fails, instead of dumping raw bytes.
    friend void PrintTo(const Message& m, std::ostream* os)
    {
        *os << "{" << m.htLine << ", " << m.htCall << ", msg " << m.msg << ", " << m.p1 << ", " << m.p2 << ", " << m.p3 << "}";
    }
};

// The toy's line: answers at once, leaves digit generation open until the test ends it,
// and counts its ticks.
class ToyLine : public CTSPILineConnection {
public:
    void Init(CTSPIDevice* device, DWORD deviceId, DWORD position, void* item) override
    {
        CTSPILineConnection::Init(device, deviceId, position, item);
        // The item given to CreateLine doubles as the name: u"late" yields a line called "late",
        // and a null item yields "toy".
        SetName(item ? static_cast<const char16_t*>(item) : u"toy");
        CreateAddress(u"100", Name(), LINEMEDIAMODE_INTERACTIVEVOICE, 1, 1, 1, 1, 1);
    }
    // The table is static because the returned span only points at it. A type with no entry here,
    // such as REQUEST_SETCALLPARAMS, ends with LINEERR_OPERATIONFAILED.
    std::span<const RequestMapEntry> GetRequestMap() const override
    {
        static const RequestMapEntry map[] = {
            MapRequest(REQUEST_ANSWER, &ToyLine::OnAnswer),
            MapRequest(REQUEST_GENERATEDIGITS, &ToyLine::OnGenerateDigits),
            MapRequest(REQUEST_SETUPXFER, &ToyLine::OnConsultation),
            MapRequest(REQUEST_SETUPCONF, &ToyLine::OnConsultation),
            MapRequest(REQUEST_PREPAREADDCONF, &ToyLine::OnConsultation),
        };
        return map;
    }
    void OnTimer() override { ++ticks; }
    void OnCallRemoved(CTSPICallAppearance*) override { ++removedCalls; }

    // Start() is true on the first visit of a request. The call is connected before the request
    // completes, so a client that hears of the completion already finds the new state.
    bool OnAnswer(CTSPIRequest* request, const void*)
    {
        if (request->Start()) {
            request->Call()->SetCallState(LINECALLSTATE_CONNECTED, LINECONNECTEDMODE_ACTIVE);
            CompleteRequest(request, 0);
        }
        return true;
    }
    // Never completes the request, so it stays at the head of the queue and is visited again when
    // another request is queued behind it. Start() is then false, and the visit is counted as a
    // later one.
    bool OnGenerateDigits(CTSPIRequest* request, const void*)
    {
        if (request->Start())
            ++generationsStarted;
        else
            ++laterVisits;
        return true;
    }

    // A consultation set-up completes at once with the result the test chose.
    bool OnConsultation(CTSPIRequest* request, const void*)
    {
        if (request->Start())
            CompleteRequest(request, consultationResult);
        return true;
    }

    LONG consultationResult = 0;
    // Atomic, as the tick test polls it through Eventually while the timer may still be counting.
    std::atomic<int> ticks{0};
    int removedCalls = 0;
    int generationsStarted = 0;
    int laterVisits = 0;
};

class ToyDevice : public CTSPIDevice {
public:
    bool InitDevice(CServiceProvider* provider, DWORD providerId, DWORD lineBase, DWORD phoneBase, DWORD numLines,
                    DWORD numPhones) override
    {
        // The tick test depends on this period: it advances 5999 ms and then 1 ms to reach the
        // first tick.
        SetIntervalTimer(6000);
        return CTSPIDevice::InitDevice(provider, providerId, lineBase, phoneBase, numLines, numPhones);
    }
};

// The strings are the link to the provider: ToyProvider hands the same names to SetRuntimeObjects,
// so a name changed here must change there too.
RuntimeClass<ToyLine> toyLineClass("ToyLine");
RuntimeClass<ToyDevice> toyDeviceClass("ToyDevice");

class ToyProvider : public CServiceProvider {
public:
    explicit ToyProvider(Platform::Sync::Clock& clock) : CServiceProvider(u"toy.tsp", u"Toy provider", 0x00030000), clock_(clock)
    {
        SetRuntimeObjects("ToyDevice", "ToyLine", nullptr, nullptr, nullptr, nullptr);
        // The counts member is initialised before this body runs, although it is declared further
        // down, so the counter already exists here.
        SetCounter(counts);
    }
    LONG EnumDevices(DWORD, DWORD& numLines, DWORD& numPhones) override
    {
        // With the base of 10 that the fixture passes to providerInit, two lines get the
        // identifiers 10 and 11, and 12 is the first free one.
        numLines = 2;
        numPhones = 0;
        return 0;
    }
    Platform::Sync::Clock& GetClock() override { return clock_; }
    int Count(ObjectKind kind) { return counts->Of(kind); }

    struct Counts : ObjectCounter {
        void Count(ObjectKind kind, int delta) override
        {
            std::lock_guard g(lock);
            values[kind] += delta;
        }
        // Reading takes the lock as well and cannot be const, since operator[] inserts a zero for
        // a kind not yet counted.
        int Of(ObjectKind kind)
        {
            std::lock_guard g(lock);
            return values[kind];
        }
        std::mutex lock;
        std::map<ObjectKind, int> values;
    };
    std::shared_ptr<Counts> counts = std::make_shared<Counts>();

private:
    // Kept by reference, so the clock must outlive the provider.
    Platform::Sync::Clock& clock_;
};

class ProviderKitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DWORD lines = 0, phones = 0;
        // Lines made later announce themselves through this callback. The provider without it, in
        // a test below, cannot make a line.
        ASSERT_EQ(provider.providerEnumDevices(7, lines, phones, [this](DWORD l, DWORD c, DWORD m, std::uintptr_t a, std::uintptr_t b, std::uintptr_t d) {
            Record(l, c, m, a, b, d);
        }), 0);
        ASSERT_EQ(lines, 2u);
        ASSERT_EQ(provider.providerInit(0x00030000, 7, 10, 0, lines, phones, [this](DWORD id, LONG result) {
            std::lock_guard g(lock);
            completions.emplace_back(id, result);
        }), 0);
        ASSERT_EQ(provider.lineOpen(10, 1000, [this](DWORD l, DWORD c, DWORD m, std::uintptr_t a, std::uintptr_t b, std::uintptr_t d) {
            Record(l, c, m, a, b, d);
        }), 0);
    }
    // After the counting test this is a second shutdown, as that test has already shut the
    // provider down itself.
    void TearDown() override { provider.providerShutdown(0x00030000, 7); }

    // The provider's callback and the line's callback both end here, so the list keeps one order
    // across the two sources.
    void Record(DWORD l, DWORD c, DWORD m, std::uintptr_t a, std::uintptr_t b, std::uintptr_t d)
    {
        std::lock_guard g(lock);
        messages.push_back({l, c, m, a, b, d});
    }
    // Null for an unknown identifier and for a line of another class. The raw pointer outlives the
    // temporary smart pointer only while the provider still holds the line.
    ToyLine* Line(DWORD id) { return dynamic_cast<ToyLine*>(provider.FindLine(id).Get()); }
    // Creating the call and offering it are two steps, and an open line reports them as
    // LINE_NEWCALL followed by LINE_CALLSTATE.
    TspPtr<CTSPICallAppearance> OfferCall()
    {
        auto call = Line(10)->GetAddress(0)->CreateCallAppearance(LINECALLORIGIN_INTERNAL, LINECALLREASON_DIRECT);
        call->SetCallState(LINECALLSTATE_OFFERING, LINEOFFERINGMODE_ACTIVE);
        return call;
    }
    // Returns a copy made under the lock, so a test can compare it while callbacks go on adding.
    std::vector<std::pair<DWORD, LONG>> Completions()
    {
        std::lock_guard g(lock);
        return completions;
    }
    std::vector<Message> Messages()
    {
        std::lock_guard g(lock);
        return messages;
    }

    // Declared before the provider, so it is built first and destroyed last, as the provider's
    // reference to it requires.
    Testing::VirtualClock clock;
    ToyProvider provider{clock};
    std::mutex lock;
    std::vector<std::pair<DWORD, LONG>> completions;
    std::vector<Message> messages;
};

TEST_F(ProviderKitTest, LinesComeFromTheNamedRuntimeClassesWithTheirIdentifiers)
{
    ASSERT_EQ(provider.DeviceCount(), 1u);
    EXPECT_NE(dynamic_cast<ToyDevice*>(provider.Devices()[0].Get()), nullptr);
    ASSERT_NE(Line(10), nullptr);
    ASSERT_NE(Line(11), nullptr);
    EXPECT_EQ(Line(11)->Position(), 1u);
    EXPECT_EQ(provider.FindLine(12), nullptr);
    // Classes the provider does not name are the kit's own.
    auto address = Line(10)->GetAddress(0);
    // Through a reference to a polymorphic class, typeid gives the dynamic type, so a derived
    // address class would fail here, where a dynamic_cast would let it pass.
    const CTSPIAddressInfo& made = *address;
    EXPECT_EQ(typeid(made), typeid(CTSPIAddressInfo));
}

TEST_F(ProviderKitTest, RequestsCompleteAtOnceOrLaterAndTheQueueMovesOn)
{
    auto call = OfferCall();
    // Digit generation stays started until something reports its end; the answer queued
    // behind it waits, and a visit of the queue meanwhile is a later visit.
    EXPECT_EQ(provider.SubmitRequest(10, REQUEST_GENERATEDIGITS, 1, RequestData{.call = call.Get()}), 1);
    EXPECT_EQ(provider.SubmitRequest(10, REQUEST_ANSWER, 2, RequestData{.call = call.Get()}), 2);
    EXPECT_EQ(Line(10)->generationsStarted, 1);
    // Queuing the answer made the queue visit its head again, which was still the started digit
    // generation.
    EXPECT_EQ(Line(10)->laterVisits, 1);
    EXPECT_TRUE(Completions().empty());
    EXPECT_EQ(call->CallState(), DWORD(LINECALLSTATE_OFFERING));

    auto pending = Line(10)->FindRequest(REQUEST_GENERATEDIGITS, call.Get());
    ASSERT_NE(pending, nullptr);
    EXPECT_EQ(pending->State(), DWORD(STATE_STARTED));
    // Completing the first request from outside its handler also runs the answer behind it within
    // this call, so both completions can be checked next without waiting.
    Line(10)->CompleteRequest(pending.Get(), 0);

    EXPECT_EQ(Completions(), (std::vector<std::pair<DWORD, LONG>>{{1, 0}, {2, 0}}));
    EXPECT_EQ(call->CallState(), DWORD(LINECALLSTATE_CONNECTED));
    EXPECT_EQ(Line(10)->QueuedRequests(), 0u);
    // Completing twice reports once.
    Line(10)->CompleteRequest(pending.Get(), 0);
    EXPECT_EQ(Completions().size(), 2u);
}

// A consultation call set up with success consults for the call held for it: the call of a
// transfer, the conference call of a conference; a failed set-up attaches nothing. The
// attachment ends when the call joins that conference or goes idle.
TEST_F(ProviderKitTest, AConsultationSetUpWithSuccessIsAttachedToTheCallHeldForIt)
{
    struct Case {
        DWORD type;
        LONG result;
        bool toConference; // else to the call, when attached at all
    };
    // Each row gives the request type, the result to complete it with and the kind of call
    // expected. The last two rows repeat types with a failure, where nothing may be attached.
    const Case cases[] = {
        {REQUEST_SETUPXFER, 0, false},
        {REQUEST_SETUPCONF, 0, true},
        {REQUEST_PREPAREADDCONF, 0, true},
        {REQUEST_SETUPXFER, LONG(LINEERR_OPERATIONFAILED), false},
        {REQUEST_SETUPCONF, LONG(LINEERR_OPERATIONFAILED), true},
    };
    DWORD id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.result));
        auto call = OfferCall();
        auto consultation = OfferCall();
        auto conference = Line(10)->GetAddress(0)->CreateConferenceCall(false);
        Line(10)->consultationResult = c.result;
        RequestData data{.call = call.Get(), .consultCall = consultation.Get()};
        if (c.toConference)
            data.conferenceCall = conference.Get();
        // The identifier comes back even in the failing rows: it says that the request was
        // accepted, and the failure arrives as its completion.
        EXPECT_EQ(provider.SubmitRequest(10, c.type, id, std::move(data)), LONG(id));
        ++id;
        // Row two, a conference set-up with result 0, expects the conference; row four, a transfer
        // with an error, expects null whatever its third field says.
        CTSPICallAppearance* expected = c.result != 0 ? nullptr
                                        : c.toConference ? static_cast<CTSPICallAppearance*>(conference.Get())
                                                         : call.Get();
        EXPECT_EQ(consultation->AttachedCall().Get(), expected);
        // The two ways an attachment ends: joining the conference in the conference rows, going
        // idle in the transfer rows.
        if (c.toConference)
            conference->AddParty(consultation.Get());
        else
            consultation->SetCallState(LINECALLSTATE_IDLE, 0);
        EXPECT_FALSE(consultation->AttachedCall());
        conference->RemoveParty(consultation.Get());
    }
}

TEST_F(ProviderKitTest, ARequestTypeWithoutHandlerFailsAndStampsItsStartTick)
{
    clock.advance(std::chrono::milliseconds(1234));
    DWORD now = provider.GetTickCount();
    TspPtr<CTSPIRequest> seen;
    EXPECT_EQ(provider.SubmitRequest(10, REQUEST_SETCALLPARAMS, 5, {}), 5);
    EXPECT_EQ(Completions(), (std::vector<std::pair<DWORD, LONG>>{{5, LONG(LINEERR_OPERATIONFAILED)}}));
    // An unknown line is refused in the return value itself, unlike the request above, which was
    // accepted with 5 and failed later in its completion.
    EXPECT_EQ(provider.SubmitRequest(99, REQUEST_ANSWER, 6, {}), LONG(LINEERR_INVALLINEHANDLE));

    EXPECT_EQ(provider.SubmitRequest(10, REQUEST_GENERATEDIGITS, 7, {}), 7);
    // The clock has not moved since now was read, so the start tick must match it exactly.
    EXPECT_EQ(Line(10)->GetCurrentRequest()->StartTick(), now);
}

TEST_F(ProviderKitTest, MessagesReachTheClientInOrder)
{
    auto call = OfferCall();
    DWORD h = call->Handle();
    call->SetCallerId(LINECALLPARTYID_ADDRESS, u"201", u"");
    call->SetCallerId(LINECALLPARTYID_ADDRESS, u"201", u""); // unchanged: no message
    Line(10)->SetRingMode(3);
    Line(10)->SetDevStatusFlags(LINEDEVSTATUSFLAGS_CONNECTED | LINEDEVSTATUSFLAGS_INSERVICE | LINEDEVSTATUSFLAGS_MSGWAIT);
    // Two flags go away in one call and give two messages, out of service before message-waiting
    // off. The call above added a single flag and gave one.
    Line(10)->SetDevStatusFlags(LINEDEVSTATUSFLAGS_CONNECTED);
    Line(10)->GetAddress(0)->AddForwarding({LINEFORWARDMODE_UNCOND, u"", u"300", 0});
    // ToyLine maps no handler for a drop, yet the request completes with 0 and the call goes idle.
    EXPECT_EQ(provider.lineDrop(9, h), 9);
    // Lines no client opened say nothing.
    Line(11)->SetRingMode(3);

    std::vector<Message> expected = {
        {1000, 0, LINE_NEWCALL, h, 0, 0},
        {1000, h, LINE_CALLSTATE, LINECALLSTATE_OFFERING, LINEOFFERINGMODE_ACTIVE, LINEMEDIAMODE_INTERACTIVEVOICE},
        {1000, h, LINE_CALLINFO, LINECALLINFOSTATE_CALLERID, 0, 0},
        {1000, 0, LINE_LINEDEVSTATE, LINEDEVSTATE_OTHER, 0, 0},
        {1000, 0, LINE_LINEDEVSTATE, LINEDEVSTATE_MSGWAITON, 0, 0},
        {1000, 0, LINE_LINEDEVSTATE, LINEDEVSTATE_OUTOFSERVICE, 0, 0},
        {1000, 0, LINE_LINEDEVSTATE, LINEDEVSTATE_MSGWAITOFF, 0, 0},
        {1000, 0, LINE_ADDRESSSTATE, 0, LINEADDRESSSTATE_FORWARD, 0},
        {1000, h, LINE_CALLSTATE, LINECALLSTATE_IDLE, 0, LINEMEDIAMODE_INTERACTIVEVOICE},
    };
    EXPECT_EQ(Messages(), expected);
    EXPECT_EQ(Completions(), (std::vector<std::pair<DWORD, LONG>>{{9, 0}}));
}

TEST_F(ProviderKitTest, TheDeviceTicksEveryLineOnTheProvidersClock)
{
    auto* device = provider.Devices()[0].Get();
    // The timer must already be asleep on the virtual clock. If the clock advanced first, the
    // sleep would begin afterwards and its deadline would lie a full period later.
    ASSERT_TRUE(clock.waitForSleepers(1));
    clock.advance(std::chrono::milliseconds(5999));
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(Testing::Eventually([&] { return Line(10)->ticks == 1 && Line(11)->ticks == 1; }));
    ASSERT_TRUE(clock.waitForSleepers(1));
    clock.advance(std::chrono::milliseconds(6000));
    EXPECT_TRUE(Testing::Eventually([&] { return Line(10)->ticks == 2; }));
    device->SetIntervalTimer(0);
    // Ten periods pass with the interval at 0, and the count must stay at 2.
    clock.advance(std::chrono::milliseconds(60000));
    EXPECT_EQ(Line(10)->ticks, 2);
}

TEST_F(ProviderKitTest, LinesMadeAndRemovedAtRunTime)
{
    auto* device = provider.Devices()[0].Get();
    auto line = device->CreateLine(const_cast<char16_t*>(u"late"));
    ASSERT_NE(line, nullptr);
    auto messages = Messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().msg, DWORD(LINE_CREATE));
    // The first parameter of LINE_CREATE is the provisional identifier that this call pairs with
    // the real one, 12. It serves once: the second attempt gives LINEERR_BADDEVICEID.
    EXPECT_EQ(provider.providerCreateLineDevice(DWORD(messages.back().p1), 12), 0);
    EXPECT_EQ(provider.providerCreateLineDevice(DWORD(messages.back().p1), 13), LONG(LINEERR_BADDEVICEID));
    ASSERT_EQ(provider.FindLine(12), line);
    EXPECT_EQ(line->Name(), u"late");
    EXPECT_EQ(line->Position(), 2u);

    // This client drops its messages, so the LINE_REMOVE checked below can only have come through
    // the provider's callback.
    ASSERT_EQ(provider.lineOpen(12, 2000, [](DWORD, DWORD, DWORD, std::uintptr_t, std::uintptr_t, std::uintptr_t) {}), 0);
    auto call = line->GetAddress(0)->CreateCallAppearance(LINECALLORIGIN_INTERNAL, LINECALLREASON_DIRECT);
    // Left open on purpose, so that removing the line has a started request to finish.
    provider.SubmitRequest(12, REQUEST_GENERATEDIGITS, 3, RequestData{.call = call.Get()});
    device->RemoveLine(line.Get());
    // A request left open on a line that goes is still completed.
    EXPECT_EQ(Completions(), (std::vector<std::pair<DWORD, LONG>>{{3, LONG(LINEERR_OPERATIONFAILED)}}));
    EXPECT_EQ(Messages().back(), (Message{12, 0, LINE_REMOVE, 12, 0, 0}));
    EXPECT_TRUE(line->IsRemoved());
    EXPECT_EQ(line->AddressCount(), 0u);
    EXPECT_EQ(static_cast<ToyLine*>(line.Get())->removedCalls, 1);
    EXPECT_EQ(provider.FindLine(12), nullptr);
    EXPECT_EQ(device->LineCount(), 3u); // kept, marked removed
    EXPECT_EQ(provider.FindCall(call->Handle()), nullptr);
}

TEST_F(ProviderKitTest, WithoutTheHostsCallbackNoLineIsMade)
{
    ToyProvider bare(clock);
    // No providerEnumDevices call came before, so this provider has no callback to announce a line
    // with. Its device exists all the same.
    ASSERT_EQ(bare.providerInit(0x00030000, 8, 0, 0, 0, 0, nullptr), 0);
    EXPECT_EQ(bare.Devices()[0]->CreateLine(nullptr), nullptr);
    bare.providerShutdown(0x00030000, 8);
}

TEST_F(ProviderKitTest, TheCountingHookFollowsEveryKind)
{
    EXPECT_EQ(provider.Count(ObjectKind::Device), 1);
    EXPECT_EQ(provider.Count(ObjectKind::Line), 2);
    EXPECT_EQ(provider.Count(ObjectKind::Connection), 2);
    EXPECT_EQ(provider.Count(ObjectKind::Address), 2);
    {
        auto call = OfferCall();
        EXPECT_EQ(provider.Count(ObjectKind::Call), 1);
        EXPECT_EQ(provider.Count(ObjectKind::Registry), 1);
        provider.SubmitRequest(10, REQUEST_GENERATEDIGITS, 1, RequestData{.call = call.Get()});
        EXPECT_EQ(provider.Count(ObjectKind::Request), 1);
        Line(10)->CompleteRequest(Line(10)->GetCurrentRequest().Get(), 0);
        EXPECT_EQ(provider.Count(ObjectKind::Request), 0);
        // Closing takes the call out of the registry while the local pointer still holds the
        // object. The call count therefore drops to 0 only after the block ends.
        EXPECT_EQ(provider.lineCloseCall(call->Handle()), 0);
        EXPECT_EQ(provider.Count(ObjectKind::Registry), 0);
    }
    EXPECT_EQ(provider.Count(ObjectKind::Call), 0);
    // Five is the sum of one device, two lines and two addresses.
    EXPECT_EQ(provider.Count(ObjectKind::BaseObject), 5);
    provider.providerShutdown(0x00030000, 7);
    EXPECT_EQ(provider.Count(ObjectKind::BaseObject), 0);
    EXPECT_EQ(provider.Count(ObjectKind::Line), 0);
}

TEST_F(ProviderKitTest, ShortRecordsRaiseTheNeededSize)
{
    LINEDEVCAPS small{};
    // One byte short of the fixed part is already refused.
    small.dwTotalSize = sizeof(LINEDEVCAPS) - 1;
    EXPECT_EQ(provider.lineGetDevCaps(10, &small), LONG(LINEERR_STRUCTURETOOSMALL));

    // Twelve spare bytes are enough for the name's 8 but not for the provider text's 26.
    std::array<std::uint8_t, sizeof(LINEDEVCAPS) + 12> buffer{};
    auto* caps = reinterpret_cast<LINEDEVCAPS*>(buffer.data());
    caps->dwTotalSize = sizeof(buffer);
    ASSERT_EQ(provider.lineGetDevCaps(10, caps), 0);
    // "Toy provider" and its terminator take 26 bytes: too many; the line name "toy" fits.
    EXPECT_EQ(caps->dwProviderInfoSize, 0u);
    EXPECT_EQ(caps->dwLineNameSize, 8u);
    // The view spans 8 bytes, so the two-byte terminator is compared along with the three
    // characters.
    EXPECT_EQ(VarData(caps, caps->dwLineNameSize, caps->dwLineNameOffset),
              std::string_view(reinterpret_cast<const char*>(u"toy"), 8));
    EXPECT_EQ(caps->dwUsedSize, sizeof(LINEDEVCAPS) + 8);
    // The needed size counts the text left out as well: 26 + 8 = 34 bytes beyond the fixed part,
    // against 8 used.
    EXPECT_EQ(caps->dwNeededSize, sizeof(LINEDEVCAPS) + 26 + 8);
    EXPECT_EQ(caps->dwNumAddresses, 1u);
}

} // namespace
