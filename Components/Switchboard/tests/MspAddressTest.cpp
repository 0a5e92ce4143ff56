// The media stream provider's address and call, aggregated into stand-ins of the client's
// address and call: the event queue as the client drains it, the MSP calls it makes, the
// virtual PBX line and call found from the GUID texts the provider publishes, the one
// terminal class it offers, the call's two streams and its event forwarder, and the
// connection to a virtual PBX that may not be running.
#include "Components/Orb/Orb_proxy.h"
#include "Components/Switchboard/Model/KELvoSwitchboard_proxy.h"
#include "Components/Switchboard/Switchboard_MSP/Address.h"
#include "Components/Switchboard/Switchboard_MSP/Call.h"
#include "Components/Switchboard/Switchboard_MSP/Stream.h"
#include "Components/Switchboard/Switchboard_MSP/Terminal.h"
#include "Components/Switchboard/tests/MspTestSamples.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/EventObject.h"
#include "Platform/Com/InstanceFactory.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/Registry/Key.h"
#include "Platform/Telephony/Telephony_proxy.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace KELvo::Msp::Tests {
namespace {

using Platform::ComPtr;
using Platform::HRESULT;
using namespace Platform::Telephony;
using Lines = std::vector<std::string>;

// The fakes compare these texts character by character, so they must reach the virtual PBX exactly
// as the client published them, braces and upper case included.
constexpr char16_t kLineGuid[] = u"{0F6D2C1E-9A51-4B7E-8C3D-2E1F4A5B6C7D}";
constexpr char16_t kCallGuid[] = u"{7A3B9C1D-2E4F-4A6B-8C0D-1E2F3A4B5C6D}";

// The client's signal: counts what the address tells it.
class CSignal final : public Platform::ComObject<CSignal, Platform::ISynchronize> {
public:
    // Compared with the number of posted events: each post must signal once, even while earlier
    // events still wait in the queue.
    std::atomic<int> signals{0};
    HRESULT Wait(Platform::DWORD, Platform::DWORD) override { return Platform::E_NOTIMPL; }
    HRESULT Signal() override
    {
        ++signals;
        return Platform::S_OK;
    }
    HRESULT Reset() override { return Platform::S_OK; }
};

// The virtual PBX call behind the telephony call.
class CEngineCall final : public ISwitchboardCallForwarder {};

// The virtual PBX line: finds its one call by GUID text, any other text E_INVALIDARG.
class CEngineLine final : public ISwitchboardPrivateLineForwarder {
public:
    // The journal is shared with the engine and the manager, so one list shows the order of
    // lookups across all of them.
    explicit CEngineLine(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
    ComPtr<CEngineCall> call = ComPtr<CEngineCall>(new CEngineCall);
    HRESULT FindCallByGuid(const Platform::Bstr& guid, ISwitchboardCall** found) override
    {
        // Noted before the text is checked, so refused lookups are counted too.
        journal_->Note("FindCallByGuid " + guid.Utf8());
        if (guid.View() != kCallGuid) return Platform::E_INVALIDARG;
        *found = ComPtr<ISwitchboardCall>(call.Get()).Detach();
        return Platform::S_OK;
    }

private:
    std::shared_ptr<Journal> journal_;
};

// The virtual PBX: finds its one line by GUID text; answers `findResult` when set.
class CEngine final : public IVirtualPBXForwarder {
public:
    // Members are initialised in the order they are declared, not as listed here: `line` copies
    // the journal pointer before `journal_` moves it away. Declaring `journal_` above `line` would
    // leave the line with a null journal.
    explicit CEngine(std::shared_ptr<Journal> journal)
        : line(ComPtr<CEngineLine>(new CEngineLine(journal))), journal_(std::move(journal))
    {
    }
    ComPtr<CEngineLine> line;
    HRESULT findResult = Platform::S_OK;
    // Makes the lookup succeed with a null line, which a caller that looks at the result code
    // alone would miss.
    bool noLine = false;
    HRESULT FindLineByGuid(const Platform::Bstr& guid, ISwitchboardLine** found) override
    {
        journal_->Note("FindLineByGuid " + guid.Utf8());
        // A set failure comes before the GUID check, so it is returned for any text.
        if (Platform::FAILED(findResult)) return findResult;
        if (guid.View() != kLineGuid) return Platform::E_INVALIDARG;
        *found = noLine ? nullptr : ComPtr<ISwitchboardLine>(static_cast<ISwitchboardLine*>(line.Get())).Detach();
        return Platform::S_OK;
    }

private:
    std::shared_ptr<Journal> journal_;
};

// The object manager's pool at "Switchboard": hands out the engine.
class CPool final : public IWorkingObjectPoolForwarder {
public:
    explicit CPool(ComPtr<CEngine> engine) : engine_(std::move(engine)) {}
    // QueryInterface adds the reference the caller receives; the pool keeps its own, so the same
    // engine can be handed out again.
    HRESULT Get2(Platform::REFIID iid, void** out) override { return engine_->QueryInterface(iid, out); }

private:
    ComPtr<CEngine> engine_;
};

// The object manager: no pool (S_FALSE) while the engine is "not running".
class CManager final : public IActiveObjectManagerForwarder {
public:
    explicit CManager(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
    // Null stands for a virtual PBX that is not running; tests move the pool out and put it back.
    ComPtr<CPool> pool;
    HRESULT _GetActiveObjectByPath(const Platform::Bstr& path, Platform::VARIANT_BOOL load, Platform::REFIID iid,
                                   void** out) override
    {
        // The text keeps the load flag and the interface asked for: "Lookup Switchboard 0 pool" is
        // a request for the pool that does not ask for the object to be loaded.
        journal_->Note("Lookup " + path.Utf8() + " " + std::to_string(load) +
                       (iid == IID_IWorkingObjectPool ? " pool" : " other"));
        *out = nullptr;
        // S_FALSE is a success code, so a check with FAILED alone lets it through; the caller has
        // to look at the pointer as well, which was set to null above.
        if (!pool) return Platform::S_FALSE;
        return pool->QueryInterface(iid, out);
    }

private:
    std::shared_ptr<Journal> journal_;
};

// The client's address: its line's device-specific data is the line's GUID text; what it
// lacks, the aggregated MSP address answers.
class COuterAddress final : public ITAddressCapabilitiesForwarder {
public:
    // The inner object's own IUnknown, not one that delegates to the outer. The outer owns the
    // inner through it, and it is the way to the interfaces the outer lacks.
    ComPtr<Platform::IUnknown> inner;
    // Read again on each request, so a test can change the line's GUID between two lookups.
    std::u16string lineData = kLineGuid;
    HRESULT QueryInterface(Platform::REFIID riid, void** ppv) override
    {
        // IUnknown has to be answered by the outer: under the aggregation rules of COM both
        // objects share one identity, and passing this request to the inner would show a second
        // one.
        if (riid == ITAddressCapabilities::iid || riid == Platform::IID_IUnknown)
            return ITAddressCapabilitiesForwarder::QueryInterface(riid, ppv);
        *ppv = nullptr;
        // There is no inner while the MSP address is being created, nor after its creation failed;
        // the request is then refused.
        return inner ? inner->QueryInterface(riid, ppv) : Platform::E_NOINTERFACE;
    }
    HRESULT get_AddressCapabilityString(ADDRESS_CAPABILITY_STRING which, Platform::Bstr* text) override
    {
        if (which != ACS_LINEDEVICESPECIFIC) return TAPI_E_NOTSUPPORTED;
        *text = Platform::Bstr(lineData);
        return Platform::S_OK;
    }
};

// The client's call: its device-specific data is the call's GUID text as UTF-16 bytes.
class COuterCall final : public ITCallInfoForwarder {
public:
    ComPtr<Platform::IUnknown> inner;
    // Tests clear or replace this text to make a call whose virtual PBX call cannot be found.
    std::u16string callData = kCallGuid;
    HRESULT QueryInterface(Platform::REFIID riid, void** ppv) override
    {
        // The same split as in COuterAddress: identity and call information here, everything else
        // from the aggregated MSP call.
        if (riid == ITCallInfo::iid || riid == Platform::IID_IUnknown)
            return ITCallInfoForwarder::QueryInterface(riid, ppv);
        *ppv = nullptr;
        return inner ? inner->QueryInterface(riid, ppv) : Platform::E_NOINTERFACE;
    }
    HRESULT get_CallInfoBuffer(CALLINFO_BUFFER which, Platform::Variant* value) override
    {
        if (which != CIB_DEVSPECIFICBUFFER) return TAPI_E_NOTSUPPORTED;
        // Two bytes for each character and no terminating zero: the 38 characters of a GUID text
        // in braces give 76 bytes. An empty text gives an array without elements.
        Platform::SafeArray array(Platform::VT_UI1, static_cast<Platform::ULONG>(callData.size() * 2));
        for (std::size_t i = 0; i < callData.size() * 2; ++i) {
            // Even indexes take the low byte, odd ones the high byte. The opening brace, 0x007B,
            // becomes 0x7B and then 0x00, whatever the byte order of the machine.
            const auto byte = static_cast<std::uint8_t>(callData[i / 2] >> (i % 2 ? 8 : 0));
            array.Put({static_cast<Platform::LONG>(i)}, Platform::Variant(static_cast<std::int32_t>(byte)));
        }
        *value = Platform::Variant::FromArray(std::move(array));
        return Platform::S_OK;
    }
};

// The stream class as the call makes it: keeps what it was initialised with.
class CFakeStream final
    : public Platform::ComObject<CFakeStream, Platform::DispatchImpl<ITStream>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<ITStream>>, IMSPStreamInit> {
public:
    // Static because the streams are made by the class factory, out of the test's reach. It counts
    // constructions, so streams that refuse their initialisation are included.
    static inline std::atomic<int> made{0};
    // The factory constructs streams without arguments, so the journal cannot be passed in; SetUp
    // must set it before a stream is shut down.
    static inline std::shared_ptr<Journal> journal;
    CFakeStream() { ++made; }
    ComPtr<IMSPEventSink> sink;
    TERMINAL_DIRECTION direction = TD_CAPTURE;
    Platform::Bstr name;
    ComPtr<ISwitchboardCall> call;

    HRESULT Initialize(ISwitchboardCall* c, const Platform::Bstr& n, IMSPEventSink* s, TERMINAL_DIRECTION d) override
    {
        // Refuses before anything is stored. A call that has no virtual PBX call passes null here,
        // and the resulting E_INVALIDARG is what its stream requests return.
        if (!c || n.IsNull() || !s) return Platform::E_INVALIDARG;
        call = c;
        name = n;
        sink = s;
        direction = d;
        return Platform::S_OK;
    }
    // Notes the name, so the order in which streams are shut down can be checked. The sink is
    // kept, which lets a test post through it after the shutdown.
    HRESULT Shutdown() override { return journal->Note("Shutdown " + name.Utf8()); }
    HRESULT get_MediaType(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Direction(TERMINAL_DIRECTION* d) override
    {
        *d = direction;
        return Platform::S_OK;
    }
    HRESULT get_Name(Platform::Bstr* n) override
    {
        *n = name;
        return Platform::S_OK;
    }
    HRESULT StartStream() override { return Platform::E_NOTIMPL; }
    HRESULT PauseStream() override { return Platform::E_NOTIMPL; }
    HRESULT StopStream() override { return Platform::E_NOTIMPL; }
    HRESULT SelectTerminal(ITTerminal*) override { return Platform::E_NOTIMPL; }
    HRESULT UnselectTerminal(ITTerminal*) override { return Platform::E_NOTIMPL; }
    HRESULT EnumerateTerminals(IEnumTerminal**) override { return Platform::E_NOTIMPL; }
    HRESULT get_Terminals(Platform::Variant*) override { return Platform::E_NOTIMPL; }
};

// Goes down in two steps because ITStream is a base of DispatchImpl, not a direct base of the
// fake. Nothing is checked at run time: the cast holds just for streams made by the class that
// SetUp registers.
CFakeStream* FakeOf(ITStream* stream) { return static_cast<CFakeStream*>(static_cast<Platform::DispatchImpl<ITStream>*>(stream)); }

// The description of the thread's error object, taken.
std::string Description()
{
    ComPtr<Platform::IErrorInfo> info;
    // Taking the error object also clears it, so each text belongs to the latest failure and a
    // second call finds nothing. An absent object is reported as S_FALSE, hence the comparison
    // with S_OK instead of SUCCEEDED.
    if (Platform::GetErrorInfo(0, info.Put()) != Platform::S_OK || !info) return "<none>";
    Platform::Bstr text;
    info->GetDescription(&text);
    return text.Utf8();
}

// Puts a fake object manager and a fake stream class into the class registry, so the address and
// call under test reach them through ordinary COM creation. Every test starts with one aggregated
// address and an empty journal.
class MspAddressTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CFakeStream::journal = journal_;
        CFakeStream::made = 0;
        // The pool has to be there before MakeAddress below: an address connects while it is being
        // created and fails without one.
        manager_->pool = ComPtr<CPool>(new CPool(engine_));
        // An instance factory hands out this one manager each time, so the tests can change its
        // pool while the code under test uses it.
        ASSERT_EQ(Platform::CoRegisterClassObject(CLSID_ActiveObjectManager,
                                                  Platform::CInstanceFactory::Make(ComPtr<Platform::IUnknown>(
                                                      static_cast<IActiveObjectManager*>(manager_.Get()))).Get(),
                                                  Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &managerCookie_),
                  Platform::S_OK);
        // Unlike the manager, streams need a normal factory: each request has to construct a new
        // object, or capture and render would be the same one.
        ASSERT_EQ(Platform::CoRegisterClassObject(
                      CLSID_SwitchboardStream,
                      Platform::MakeClassFactory(Platform::CreatorOf<CFakeStream>, Platform::FactoryKind::Normal).Get(),
                      Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &streamCookie_),
                  Platform::S_OK);
        address_ = MakeAddress();
        ASSERT_TRUE(address_);
        // Throws away the lookup made by the first address, so a test's journal starts with its
        // own requests.
        journal_->Take();
    }
    void TearDown() override
    {
        // The address goes first, while the classes it was built on are still registered.
        address_ = nullptr;
        Platform::CoRevokeClassObject(streamCookie_);
        Platform::CoRevokeClassObject(managerCookie_);
    }
    // A client address with the MSP address aggregated into it; null when that failed.
    ComPtr<COuterAddress> MakeAddress(HRESULT* result = nullptr)
    {
        auto outer = ComPtr<COuterAddress>(new COuterAddress);
        // An aggregated object must be asked for IUnknown at creation: that is the one pointer
        // through which the outer can own it without counting references on itself.
        const HRESULT hr = CSwitchboardAddress::Create(outer.Get(), Platform::IID_IUnknown, outer->inner.PutVoid());
        if (result) *result = hr;
        return Platform::SUCCEEDED(hr) ? outer : nullptr;
    }
    template <class Itf>
    ComPtr<Itf> Of(Platform::IUnknown* object)
    {
        // The result code is dropped: an interface the object lacks shows as a null pointer, which
        // callers test.
        ComPtr<Itf> out;
        object->QueryInterface(Itf::iid, out.PutVoid());
        return out;
    }
    ComPtr<ITMSPAddress> Msp() { return Of<ITMSPAddress>(address_.Get()); }
    // A client call with an MSP call of the address aggregated into it.
    ComPtr<COuterCall> MakeCall(std::int32_t handle)
    {
        // The handle given here comes back as the first number of each event of this call. A
        // failed creation is reported but does not stop the test; the outer is then returned
        // without an inner.
        auto outer = ComPtr<COuterCall>(new COuterCall);
        EXPECT_EQ(Msp()->CreateMSPCall(handle, 0, TAPIMEDIATYPE_AUDIO, static_cast<ITCallInfo*>(outer.Get()),
                                       outer->inner.Put()),
                  Platform::S_OK);
        return outer;
    }
    // The next event the client would take: "hCall type cause error stream terminal".
    std::string NextEvent(HRESULT* result = nullptr)
    {
        // Eight bytes more than needed, to check that GetEvent accepts a larger buffer and reports
        // the size it really used.
        std::vector<std::uint8_t> buffer(sizeof(MSP_EVENT_INFO) + 8, 0xEE);
        std::uint32_t size = static_cast<std::uint32_t>(buffer.size());
        const HRESULT hr = Msp()->GetEvent(&size, buffer.data());
        if (result) *result = hr;
        if (hr != Platform::S_OK) return "none";
        MSP_EVENT_INFO info;
        // Copied out, since a byte vector is not an MSP_EVENT_INFO object that could be read
        // through a cast pointer.
        std::memcpy(&info, buffer.data(), sizeof info);
        // The event carries references that now belong to the receiver. Attach takes them over
        // without adding one; an ordinary ComPtr construction would leak the stream and the
        // terminal.
        auto stream = ComPtr<Platform::IUnknown>::Attach(info.MSP_CALL_EVENT_INFO.pStream);
        auto terminal = ComPtr<Platform::IUnknown>::Attach(info.MSP_CALL_EVENT_INFO.pTerminal);
        EXPECT_EQ(size, sizeof(MSP_EVENT_INFO));
        EXPECT_EQ(info.dwSize, sizeof(MSP_EVENT_INFO));
        EXPECT_EQ(info.Event, ME_CALL_EVENT);
        std::string streamName = "-";
        if (auto s = Of<ITStream>(stream.Get())) {
            Platform::Bstr name;
            s->get_Name(&name);
            streamName = name.Utf8();
        }
        // A terminal failure of call 9 with E_FAIL on stream "s" reads "9 2 2 80004005 s
        // terminal"; the last word is left out when the event has no terminal.
        return std::to_string(info.hCall) + " " + std::to_string(info.MSP_CALL_EVENT_INFO.Type) + " " +
               std::to_string(info.MSP_CALL_EVENT_INFO.Cause) + " " + Hex(info.MSP_CALL_EVENT_INFO.hrError) + " " +
               streamName + (terminal ? " terminal" : "");
    }

    // Must stay above the engine and the manager, whose initialisers pass it on.
    std::shared_ptr<Journal> journal_ = std::make_shared<Journal>();
    ComPtr<CEngine> engine_ = ComPtr<CEngine>(new CEngine(journal_));
    ComPtr<CManager> manager_ = ComPtr<CManager>(new CManager(journal_));
    ComPtr<COuterAddress> address_;
    Platform::DWORD managerCookie_ = 0;
    Platform::DWORD streamCookie_ = 0;
};

const std::string kCaptureName = "Kelvo Switchboard MSP Capturing Stream";
const std::string kRenderName = "Kelvo Switchboard MSP Rendering Stream";

TEST_F(MspAddressTest, AddressesAreMadeOnlyAggregatedAndOnlyWhileTheVirtualPbxRuns)
{
    // The first address connected through the manager's pool at "Switchboard", without loading it.
    address_ = nullptr;
    // The connection is shared by all addresses and counts them; with the last address gone the
    // count is back at zero.
    EXPECT_EQ(CSwitchboardConnection::Users(), 0u);
    ASSERT_TRUE(MakeAddress());
    // One lookup: the count had dropped to zero, so this address had to connect anew.
    EXPECT_EQ(journal_->Take(), Lines{"Lookup Switchboard 0 pool"});
    EXPECT_EQ(CSwitchboardConnection::Users(), 0u); // that address is gone again

    // Not aggregated: refused.
    void* plain = nullptr;
    // The out pointer is checked as well, so a refused creation leaves nothing for the caller to
    // release.
    EXPECT_EQ(CSwitchboardAddress::Create(nullptr, Platform::IID_IUnknown, &plain), Platform::E_FAIL);
    EXPECT_EQ(plain, nullptr);
    // The virtual PBX not running: the manager finds no pool; the address cannot be made,
    // and the next one tries again.
    auto pool = std::move(manager_->pool);
    HRESULT hr = Platform::S_OK;
    EXPECT_FALSE(MakeAddress(&hr));
    // A missing pool reaches the creator as E_OUTOFMEMORY, not as the manager's S_FALSE, which
    // would pass for success.
    EXPECT_EQ(hr, Platform::E_OUTOFMEMORY);
    // A failed attempt must not leave a user counted, or the next address would take the
    // connection for made and skip its lookup.
    EXPECT_EQ(CSwitchboardConnection::Users(), 0u);
    manager_->pool = pool;
    auto first = MakeAddress(&hr);
    ASSERT_TRUE(first) << Hex(hr);
    auto second = MakeAddress();
    ASSERT_TRUE(second);
    // One connection for both.
    EXPECT_EQ(journal_->Take(), (Lines{"Lookup Switchboard 0 pool", "Lookup Switchboard 0 pool"}));
    // Of the two lookups just checked, one belongs to the failed attempt and one to `first`;
    // `second` joined the existing connection without asking.
    EXPECT_EQ(CSwitchboardConnection::Users(), 2u);
    first = nullptr;
    second = nullptr;
    EXPECT_EQ(CSwitchboardConnection::Users(), 0u);
}

TEST_F(MspAddressTest, GetEventHandsOutQueuedCallEventsInOrderAndSizesItsBuffer)
{
    auto signal = CSignal::Make();
    ASSERT_EQ(Msp()->Initialize(static_cast<Platform::ISynchronize*>(signal.Get())), Platform::S_OK);
    // PostEvent is called on the class itself, so the interface pointer is cast down to it; the
    // ComPtr holds its own reference once the temporary from Msp() is gone.
    ComPtr<CSwitchboardAddress> msp(static_cast<CSwitchboardAddress*>(Msp().Get()));

    // A short buffer gets the size it needs and stays untouched; an empty queue no event.
    std::vector<std::uint8_t> buffer(sizeof(MSP_EVENT_INFO), 0xEE);
    // One byte short, the nearest size that must still be refused.
    std::uint32_t size = sizeof(MSP_EVENT_INFO) - 1;
    EXPECT_EQ(Msp()->GetEvent(&size, buffer.data()), TAPI_E_NOTENOUGHMEMORY);
    EXPECT_EQ(size, sizeof(MSP_EVENT_INFO));
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(sizeof(MSP_EVENT_INFO), 0xEE));
    EXPECT_EQ(Msp()->GetEvent(nullptr, buffer.data()), Platform::E_INVALIDARG);
    // `size` was corrected by the refused call above, so the same variable now passes the size
    // check and the empty queue is reached.
    EXPECT_EQ(Msp()->GetEvent(&size, buffer.data()), TAPI_E_NOEVENT);
    EXPECT_EQ(size, sizeof(MSP_EVENT_INFO));
    // An empty queue clears the buffer, unlike a short one, which leaves the 0xEE bytes as they
    // were.
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(sizeof(MSP_EVENT_INFO), 0));

    // Two calls' events come out in posting order, each with its call, stream and terminal.
    auto stream = CFakeStream::Make();
    // Set directly, without Initialize: NextEvent needs no more than a name to tell which stream
    // came out.
    stream->name = Platform::Bstr(u"s");
    auto terminal = CSwitchboardTerminal::Make(CLSID_MediaStreamTerminal, TAPIMEDIATYPE_AUDIO, TD_CAPTURE);
    ASSERT_EQ(msp->PostEvent(7, CALL_STREAM_ACTIVE, CALL_CAUSE_LOCAL_REQUEST, stream.Get(), nullptr, Platform::S_OK),
              Platform::S_OK);
    ASSERT_EQ(msp->PostEvent(9, CALL_TERMINAL_FAIL, CALL_CAUSE_CONNECT_FAIL, stream.Get(), terminal.Get(),
                             Platform::E_FAIL),
              Platform::S_OK);
    EXPECT_EQ(signal->signals, 2); // one for each event
    // Call 7, CALL_STREAM_ACTIVE as 4, CALL_CAUSE_LOCAL_REQUEST as 3, S_OK in hex, then the
    // stream's name; no terminal was posted.
    EXPECT_EQ(NextEvent(), "7 4 3 00000000 s");
    EXPECT_EQ(NextEvent(), "9 2 2 80004005 s terminal");
    HRESULT hr = Platform::S_OK;
    EXPECT_EQ(NextEvent(&hr), "none");
    EXPECT_EQ(hr, TAPI_E_NOEVENT);
    EXPECT_EQ(Msp()->ReceiveTSPData(nullptr, nullptr, 0), Platform::S_OK);
}

TEST_F(MspAddressTest, MspCallsNeedAudioAndAnOuterObjectAndOnlyOwnCallsAreShutDown)
{
    struct Case {
        std::uint32_t media;
        bool outer;
        HRESULT expected;
    };
    // Audio has to be among the media bits, not alone: with 0x1000 added the call is still made.
    // The third row fails both conditions and shows by its result that the media type is checked
    // first.
    const Case cases[] = {
        {TAPIMEDIATYPE_AUDIO | 0x1000, true, Platform::S_OK},
        {0x1000, true, TAPI_E_INVALIDMEDIATYPE},
        {0x1000, false, TAPI_E_INVALIDMEDIATYPE}, // before the outer object is looked at
        {TAPIMEDIATYPE_AUDIO, false, Platform::E_INVALIDARG},
    };
    for (const Case& c : cases) {
        auto outer = ComPtr<COuterCall>(new COuterCall);
        Platform::IUnknown* made = nullptr;
        EXPECT_EQ(Msp()->CreateMSPCall(1, 0, c.media, c.outer ? static_cast<ITCallInfo*>(outer.Get()) : nullptr, &made),
                  c.expected)
            << c.media;
        // Reading the text also takes it off the thread, so the next row cannot pass on an old
        // one.
        if (c.expected == TAPI_E_INVALIDMEDIATYPE)
            EXPECT_EQ(Description(), "Assertion failed - ( dwMediaType & c_dwObligatoryMediaType ) != 0");
        // The pointer owns a reference to the inner object and is released while `outer`, declared
        // before it, still exists.
        if (made) made->Release();
    }
    // A valid COM object of another class: the address has to recognise its own calls and refuse
    // this one just as it refuses null.
    auto foreign = CFakeStream::Make();
    for (Platform::IUnknown* notOurs :
         {static_cast<Platform::IUnknown*>(nullptr), static_cast<Platform::IUnknown*>(static_cast<IMSPStreamInit*>(foreign.Get()))}) {
        EXPECT_EQ(Msp()->ShutdownMSPCall(notOurs), Platform::E_FAIL);
        EXPECT_EQ(Description(), "Assertion failed - pVC");
    }
}

TEST_F(MspAddressTest, TheLineIsFoundByItsGuidOnceUntilShutdown)
{
    auto access = Of<ISwitchboardLineAccess>(address_.Get());
    ASSERT_TRUE(access);
    ComPtr<Platform::IDispatch> dispatch = Of<Platform::IDispatch>(Msp().Get()); // the outer's answer
    EXPECT_EQ(access->get_SwitchboardLine(nullptr), Platform::E_INVALIDARG);
    ComPtr<ISwitchboardLine> line;
    ASSERT_EQ(access->get_SwitchboardLine(line.Put()), Platform::S_OK);
    EXPECT_EQ(line.Get(), static_cast<ISwitchboardLine*>(engine_->line.Get()));
    // Answered from the line kept by the first request; the journal below therefore shows a single
    // lookup.
    ASSERT_EQ(access->get_SwitchboardLine(line.Put()), Platform::S_OK);
    const std::string find = "FindLineByGuid " + Platform::Bstr(kLineGuid).Utf8();
    EXPECT_EQ(journal_->Take(), Lines{find});
    // Shutdown drops the kept line, but the address stays usable: the next request looks the line
    // up again.
    ASSERT_EQ(Msp()->Shutdown(), Platform::S_OK);
    ASSERT_EQ(access->get_SwitchboardLine(line.Put()), Platform::S_OK);
    EXPECT_EQ(journal_->Take(), Lines{find});

    // A GUID the virtual PBX does not hold, and an answer without a line, are errors; each
    // next request asks again.
    ASSERT_EQ(Msp()->Shutdown(), Platform::S_OK);
    address_->lineData = u"{00000000-0000-0000-0000-000000000000}";
    // The engine's own error is passed on, and the line held from before is gone from the out
    // pointer, so no old line can be used by mistake.
    EXPECT_EQ(access->get_SwitchboardLine(line.Put()), Platform::E_INVALIDARG);
    EXPECT_FALSE(line);
    address_->lineData = kLineGuid;
    engine_->noLine = true;
    // Success without a line is turned into E_FAIL with an error text, so callers never get S_OK
    // together with a null pointer.
    EXPECT_EQ(access->get_SwitchboardLine(line.Put()), Platform::E_FAIL);
    EXPECT_EQ(Description(), "Assertion failed - m_pSwitchboardLine");
    engine_->noLine = false;
    EXPECT_EQ(access->get_SwitchboardLine(line.Put()), Platform::S_OK);
    // The unknown GUID, the answer without a line and the final success make three lookups: a
    // failure is not remembered.
    EXPECT_EQ(journal_->Take().size(), 3u);
}

TEST_F(MspAddressTest, ObjectSafetyKeepsTheOptionsSetForTheInterfacesTheObjectAnswers)
{
    auto safety = Of<Platform::IObjectSafety>(Msp().Get());
    ASSERT_TRUE(safety);
    // Start values that are no valid answer, so the zeros expected after a refused interface must
    // have been written by the call.
    Platform::DWORD supported = 9, enabled = 9;
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(ITMSPAddress::iid, nullptr, &enabled), Platform::E_POINTER);
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(ITStream::iid, &supported, &enabled), Platform::E_NOINTERFACE);
    EXPECT_EQ(supported, 0u);
    EXPECT_EQ(enabled, 0u);
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(ITStream::iid, 1, 1), Platform::E_NOINTERFACE);
    // Option 4 lies outside the supported mask 3 and is refused.
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(ITMSPAddress::iid, 4, 4), Platform::E_FAIL);
    // The first argument after the interface is the mask of bits to change, the second their new
    // values. Mask 3 with value 1 gives 1, mask 2 with 2 gives 3, mask 1 with 0 gives 2. The calls
    // name different interfaces, and the result is read through a third: the options belong to the
    // whole object.
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(ITMSPAddress::iid, 3, 1), Platform::S_OK);
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(ITTerminalSupport::iid, 2, 2), Platform::S_OK);
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(ITTerminalSupport::iid, 1, 0), Platform::S_OK);
    ASSERT_EQ(safety->GetInterfaceSafetyOptions(ISwitchboardLineAccess::iid, &supported, &enabled), Platform::S_OK);
    EXPECT_EQ(supported, 3u);
    EXPECT_EQ(enabled, 2u);
}

TEST_F(MspAddressTest, TheOnlyTerminalClassIsTheMediaStreamingTerminalForAudio)
{
    auto support = Of<ITTerminalSupport>(Msp().Get());
    ASSERT_TRUE(support);
    Platform::Variant classes;
    ASSERT_EQ(support->get_DynamicTerminalClasses(&classes), Platform::S_OK);
    ASSERT_EQ(classes.Type(), Platform::VT_DISPATCH);
    auto collection = Of<ITCollection>(classes.Dispatch());
    std::int32_t count = 0;
    ASSERT_EQ(collection->get_Count(&count), Platform::S_OK);
    EXPECT_EQ(count, 1);
    Platform::Variant item;
    // This collection counts from 1, so 0 is invalid and 2 lies past the end, each with its own
    // error; the call's stream collection counts from 0.
    ASSERT_EQ(collection->get_Item(1, &item), Platform::S_OK);
    EXPECT_EQ(item.Str().Utf8(), "{E2F7AEF7-4971-11D1-A671-006097C9A2E8}");
    EXPECT_EQ(collection->get_Item(0, &item), Platform::E_INVALIDARG);
    EXPECT_EQ(collection->get_Item(2, &item), Platform::E_FAIL);
    EXPECT_EQ(collection->get_Item(1, nullptr), Platform::E_POINTER);
    EXPECT_EQ(collection->get_Count(nullptr), Platform::E_POINTER);
    ComPtr<IEnumTerminalClass> ids;
    ASSERT_EQ(support->EnumerateDynamicTerminalClasses(ids.Put()), Platform::S_OK);
    Platform::GUID id[2]{};
    Platform::ULONG fetched = 0;
    // Two asked and one there gives S_FALSE, a success code; `fetched` tells how many entries are
    // valid.
    EXPECT_EQ(ids->Next(2, id, &fetched), Platform::S_FALSE);
    EXPECT_EQ(fetched, 1u);
    EXPECT_EQ(id[0], CLSID_MediaStreamTerminal);

    // The class text is parsed, not compared; only audio alone is made.
    struct Case {
        std::u16string cls;
        std::int32_t media;
        HRESULT expected;
    };
    // The lower-case text is accepted because it parses to the same GUID. A GUID that differs in
    // its last digit and a text that is no GUID get the same answer. Audio with a further bit is
    // refused here, although CreateMSPCall accepts it.
    const Case cases[] = {
        {u"{e2f7aef7-4971-11d1-a671-006097c9a2e8}", TAPIMEDIATYPE_AUDIO, Platform::S_OK},
        {u"{E2F7AEF7-4971-11D1-A671-006097C9A2E8}", TAPIMEDIATYPE_AUDIO | 0x1000, TAPI_E_NOTSUPPORTED},
        {u"{E2F7AEF7-4971-11D1-A671-006097C9A2E9}", TAPIMEDIATYPE_AUDIO, TAPI_E_NOTSUPPORTED},
        {u"media streaming", TAPIMEDIATYPE_AUDIO, TAPI_E_NOTSUPPORTED},
    };
    for (const Case& c : cases) {
        ComPtr<ITTerminal> terminal;
        EXPECT_EQ(support->CreateTerminal(Platform::Bstr(c.cls), c.media, TD_RENDER, terminal.Put()), c.expected);
        EXPECT_EQ(static_cast<bool>(terminal), c.expected == Platform::S_OK);
        if (!terminal) continue;
        // Starts as the other direction, so the check fails if get_Direction writes nothing.
        TERMINAL_DIRECTION direction = TD_CAPTURE;
        terminal->get_Direction(&direction);
        EXPECT_EQ(direction, TD_RENDER);
        Platform::Bstr name;
        terminal->get_Name(&name);
        EXPECT_EQ(name.Utf8(), "Kelvo Brennet Terminal");
    }
    // The missing out pointer is found first: the class text "x" alone would have given
    // TAPI_E_NOTSUPPORTED.
    EXPECT_EQ(support->CreateTerminal(Platform::Bstr(u"x"), 8, TD_RENDER, nullptr), Platform::E_INVALIDARG);
    EXPECT_EQ(support->get_StaticTerminals(&classes), Platform::E_NOTIMPL);
    // `classes` still held the collection from above, so the unsupported request must have emptied
    // it.
    EXPECT_TRUE(classes.IsEmpty());
    ComPtr<IEnumTerminal> none;
    EXPECT_EQ(support->EnumerateStaticTerminals(none.Put()), Platform::E_NOTIMPL);
    EXPECT_EQ(support->GetDefaultStaticTerminal(8, TD_RENDER, nullptr), Platform::E_INVALIDARG);
    ComPtr<ITTerminal> noTerminal;
    EXPECT_EQ(support->GetDefaultStaticTerminal(8, TD_RENDER, noTerminal.Put()), Platform::E_NOTIMPL);
}

TEST_F(MspAddressTest, ACallMakesItsTwoStreamsOnceAndCutsTheirEventsOffAtShutdown)
{
    auto call = MakeCall(11);
    auto control = Of<ITStreamControl>(call.Get());
    ASSERT_TRUE(control);
    // The set of two streams is fixed: a client can neither add one nor, as the next line shows,
    // remove one.
    EXPECT_EQ(control->CreateStream(8, TD_CAPTURE, nullptr), TAPI_E_MAXSTREAMS);
    EXPECT_EQ(control->RemoveStream(nullptr), TAPI_E_NOTSUPPORTED);
    EXPECT_EQ(control->EnumerateStreams(nullptr), Platform::E_INVALIDARG);

    // Made once, capture first; a fresh enumerator yields both for three asked.
    for (int round = 0; round < 2; ++round) {
        // The second round must yield the same two streams from its start; an enumerator shared
        // between requests would already be at its end.
        ComPtr<IEnumStream> streams;
        ASSERT_EQ(control->EnumerateStreams(streams.Put()), Platform::S_OK);
        // Raw pointers, as the enumerator fills a plain array; each one returned carries a
        // reference, released at the end of the round.
        ITStream* got[3] = {};
        Platform::ULONG fetched = 0;
        EXPECT_EQ(streams->Next(3, got, &fetched), Platform::S_FALSE);
        ASSERT_EQ(fetched, 2u);
        EXPECT_EQ(FakeOf(got[0])->direction, TD_CAPTURE);
        EXPECT_EQ(FakeOf(got[0])->name.Utf8(), kCaptureName);
        EXPECT_EQ(FakeOf(got[1])->direction, TD_RENDER);
        EXPECT_EQ(FakeOf(got[1])->name.Utf8(), kRenderName);
        // The streams get the very call object the virtual PBX returned, found through the line.
        EXPECT_EQ(FakeOf(got[0])->call.Get(), static_cast<ISwitchboardCall*>(engine_->line->call.Get()));
        got[0]->Release();
        got[1]->Release();
    }
    EXPECT_EQ(CFakeStream::made, 2);
    const std::string findCall = "FindCallByGuid " + Platform::Bstr(kCallGuid).Utf8();
    // One lookup each for both rounds, the line before the call, since the call is searched on the
    // line.
    EXPECT_EQ(journal_->Take(), (Lines{"FindLineByGuid " + Platform::Bstr(kLineGuid).Utf8(), findCall}));

    // The collection: capture at 0, render at 1.
    Platform::Variant value;
    ASSERT_EQ(control->get_Streams(&value), Platform::S_OK);
    auto collection = Of<ITCollection>(value.Dispatch());
    std::int32_t count = 0;
    ASSERT_EQ(collection->get_Count(&count), Platform::S_OK);
    EXPECT_EQ(count, 2);
    Platform::Variant item;
    ASSERT_EQ(collection->get_Item(0, &item), Platform::S_OK);
    EXPECT_EQ(FakeOf(Of<ITStream>(item.Dispatch()).Get())->direction, TD_CAPTURE);
    ASSERT_EQ(collection->get_Item(1, &item), Platform::S_OK);
    EXPECT_EQ(FakeOf(Of<ITStream>(item.Dispatch()).Get())->direction, TD_RENDER);
    // Positions below 0 and past the end, and a missing out pointer, share one error here.
    EXPECT_EQ(collection->get_Item(2, &item), Platform::E_INVALIDARG);
    EXPECT_EQ(collection->get_Item(-1, &item), Platform::E_INVALIDARG);
    EXPECT_EQ(collection->get_Item(0, nullptr), Platform::E_INVALIDARG);
    EXPECT_EQ(CFakeStream::made, 2);

    // A stream's events reach the address's queue under the call's handle until the call
    // is shut down: render first, then capture; then they are refused.
    ASSERT_EQ(collection->get_Item(0, &item), Platform::S_OK);
    ComPtr<ITStream> capture = Of<ITStream>(item.Dispatch());
    auto sink = FakeOf(capture.Get())->sink;
    ASSERT_EQ(sink->PostEvent(CALL_STREAM_ACTIVE, CALL_CAUSE_LOCAL_REQUEST, capture.Get(), nullptr, Platform::S_OK),
              Platform::S_OK);
    // The stream posts without knowing its call: the sink it was given adds the handle 11 on the
    // way to the address's queue.
    EXPECT_EQ(NextEvent(), "11 4 3 00000000 " + kCaptureName);
    // The address is given the inner object's own pointer, the one CreateMSPCall returned, not the
    // client's outer call.
    ASSERT_EQ(Msp()->ShutdownMSPCall(call->inner.Get()), Platform::S_OK);
    EXPECT_EQ(journal_->Take(), (Lines{"Shutdown " + kRenderName, "Shutdown " + kCaptureName}));
    EXPECT_EQ(sink->PostEvent(CALL_STREAM_INACTIVE, CALL_CAUSE_LOCAL_REQUEST, capture.Get(), nullptr, Platform::S_OK),
              Platform::E_FAIL);
    HRESULT hr = Platform::S_OK;
    // Confirms that the refused event was not queued in spite of its error.
    NextEvent(&hr);
    EXPECT_EQ(hr, TAPI_E_NOEVENT);
    // The streams stay listed after the shutdown.
    ComPtr<IEnumStream> streams;
    ASSERT_EQ(control->EnumerateStreams(streams.Put()), Platform::S_OK);
    EXPECT_EQ(streams->Skip(2), Platform::S_OK);
    EXPECT_EQ(streams->Skip(1), Platform::S_FALSE);
    EXPECT_EQ(CFakeStream::made, 2);
    // The call goes; a stream still holding the forwarder reaches no one.
    call = nullptr;
    control = nullptr;
    EXPECT_EQ(sink->PostEvent(CALL_STREAM_INACTIVE, CALL_CAUSE_LOCAL_REQUEST, nullptr, nullptr, Platform::S_OK),
              Platform::E_FAIL);
}

TEST_F(MspAddressTest, ACallWithoutItsVirtualPbxCallHasNoStreamsUntilOneIsFound)
{
    auto call = MakeCall(12);
    auto control = Of<ITStreamControl>(call.Get());
    auto access = Of<ISwitchboardCallAccess>(call.Get());
    ASSERT_TRUE(access);
    ComPtr<ISwitchboardCall> found;
    EXPECT_EQ(access->get_SwitchboardCall(nullptr), Platform::E_INVALIDARG);

    // No device-specific data: no call, and no streams (each request tries again).
    call->callData.clear();
    // S_FALSE with a null pointer means that no call was found; a check with FAILED alone would
    // take it for a call.
    EXPECT_EQ(access->get_SwitchboardCall(found.Put()), Platform::S_FALSE);
    EXPECT_FALSE(found);
    ComPtr<IEnumStream> streams;
    // The error comes from the stream's Initialize, which is given a null call.
    EXPECT_EQ(control->EnumerateStreams(streams.Put()), Platform::E_INVALIDARG);
    Platform::Variant value;
    EXPECT_EQ(control->get_Streams(&value), Platform::E_INVALIDARG);
    // One for each of the two requests: the first stream's refusal ends the attempt before the
    // second is made.
    EXPECT_EQ(CFakeStream::made, 2); // made, refused their initialisation, and dropped
    // A GUID the virtual PBX does not hold: no call either, not an error.
    call->callData = u"{11111111-1111-1111-1111-111111111111}";
    // The engine answers this GUID with E_INVALIDARG, which becomes S_FALSE here; the line lookup
    // of the address passes the same error on.
    EXPECT_EQ(access->get_SwitchboardCall(found.Put()), Platform::S_FALSE);
    call->callData = u"not a guid";
    EXPECT_EQ(access->get_SwitchboardCall(found.Put()), Platform::S_FALSE);
    // Found: the streams are made.
    call->callData = kCallGuid;
    ASSERT_EQ(access->get_SwitchboardCall(found.Put()), Platform::S_OK);
    EXPECT_EQ(found.Get(), static_cast<ISwitchboardCall*>(engine_->line->call.Get()));
    EXPECT_EQ(control->EnumerateStreams(streams.Put()), Platform::S_OK);
    // The two dropped streams from above and the two now kept.
    EXPECT_EQ(CFakeStream::made, 4);
    // The call's safety options are its own.
    auto safety = Of<Platform::IObjectSafety>(control.Get());
    ASSERT_TRUE(safety);
    // Set through one interface of the call and read back through another, as with the address:
    // one set of options for each object.
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(ISwitchboardCallAccess::iid, 1, 1), Platform::S_OK);
    Platform::DWORD supported = 0, enabled = 0;
    ASSERT_EQ(safety->GetInterfaceSafetyOptions(ITStreamControl::iid, &supported, &enabled), Platform::S_OK);
    EXPECT_EQ(enabled, 1u);
    ASSERT_EQ(Msp()->ShutdownMSPCall(call->inner.Get()), Platform::S_OK);
}

#ifdef KELVO_SWITCHBOARD_MSP_MODULE
namespace Reg = Platform::Registry;

// Reads a text below ClassesRoot; an empty name means the key's default value. A missing key or
// value gives nullopt, which differs from any text, so a comparison fails instead of matching an
// empty string.
std::optional<std::string> ValueOf(const std::string& path, const std::string& name = "")
{
    Reg::Key key;
    if (Reg::Key::Root(Reg::RootKey::ClassesRoot).Open(path, key, Reg::KEY_READ) != 0) return std::nullopt;
    std::string text;
    if (key.QueryString(name, text) != 0) return std::nullopt;
    return text;
}

// For keys that matter by being there, such as "Programmable", where no value is compared.
bool KeyExists(const std::string& path)
{
    Reg::Key key;
    return Reg::Key::Root(Reg::RootKey::ClassesRoot).Open(path, key, Reg::KEY_READ) == 0;
}

class MspModuleTest : public Testing::TempStateRootTest {};

// The module registers its two classes as clients find them, and they are made as their
// rules say: the MSP object only aggregated, the stream never.
TEST_F(MspModuleTest, TheModuleRegistersItsTwoClassesAndMakesThemByTheirRules)
{
    struct Class {
        std::string clsid, progId, viProgId, description, threading;
    };
    const Class classes[] = {
        {"{5914309C-1391-4144-8ED8-36B40A3326A7}", "KELvo.Switchboard.MSP.3", "KELvo.Switchboard.MSP",
         "Switchboard Media Stream Provider", "Both"},
        {"{58A6297E-B2CA-4EB7-B598-83E9E0CF0025}", "KELvo.Switchboard.MSP.Stream.1", "KELvo.Switchboard.MSP.Stream",
         "Switchboard MSP Stream", "Free"},
    };
    // Stops the test here on failure, since every later check reads what the registration wrote.
    ASSERT_EQ(Platform::RegisterModule(KELVO_SWITCHBOARD_MSP_MODULE), Platform::S_OK);
    for (const Class& c : classes) {
        SCOPED_TRACE(c.progId);
        const std::string key = "CLSID\\" + c.clsid;
        EXPECT_EQ(ValueOf(key), c.description);
        EXPECT_EQ(ValueOf(key + "\\ProgID"), c.progId);
        EXPECT_EQ(ValueOf(key + "\\VersionIndependentProgID"), c.viProgId);
        EXPECT_TRUE(KeyExists(key + "\\Programmable"));
        // The server path must be the module's own path exactly as it was passed to
        // RegisterModule.
        EXPECT_EQ(ValueOf(key + "\\InprocServer32"), KELVO_SWITCHBOARD_MSP_MODULE);
        EXPECT_EQ(ValueOf(key + "\\InprocServer32", "ThreadingModel"), c.threading);
        EXPECT_TRUE(KeyExists(key + "\\Implemented Categories\\{EE3623B0-02CE-11D3-9602-00000101371B}"));
        EXPECT_EQ(ValueOf(c.progId), c.description);
        EXPECT_EQ(ValueOf(c.progId + "\\CLSID"), c.clsid);
        EXPECT_EQ(ValueOf(c.viProgId + "\\CurVer"), c.progId);
        EXPECT_EQ(ValueOf(c.viProgId + "\\CLSID"), c.clsid);
    }

    // Made from the module by name.
    Platform::CLSID address{}, stream{};
    // One class is looked up by its version-independent name and the other by its versioned one,
    // so both kinds of name are resolved.
    ASSERT_EQ(Platform::CLSIDFromProgID(u"KELvo.Switchboard.MSP", &address), Platform::S_OK);
    EXPECT_EQ(address, CLSID_SwitchboardAddress);
    ASSERT_EQ(Platform::CLSIDFromProgID(u"KELvo.Switchboard.MSP.Stream.1", &stream), Platform::S_OK);
    ComPtr<Platform::IUnknown> made;
    // No outer object is given, so the address's own rule refuses it, with the same E_FAIL as a
    // direct Create.
    EXPECT_EQ(Platform::CoCreateInstance(address, nullptr, Platform::CLSCTX_INPROC_SERVER, Platform::IID_IUnknown,
                                         made.PutVoid()),
              Platform::E_FAIL);
    ComPtr<IMSPStreamInit> init;
    ASSERT_EQ(Platform::CoCreateInstance(stream, nullptr, Platform::CLSCTX_INPROC_SERVER, IMSPStreamInit::iid,
                                         init.PutVoid()),
              Platform::S_OK);
    // `init` serves merely as some outer object; the refusal comes from the class's rule against
    // aggregation, before the requested interface matters.
    EXPECT_EQ(Platform::CoCreateInstance(stream, init.Get(), Platform::CLSCTX_INPROC_SERVER, Platform::IID_IUnknown,
                                         made.PutVoid()),
              Platform::CLASS_E_NOAGGREGATION);
    // Lets go of the stream made from the module before the module is unregistered.
    init = nullptr;

    ASSERT_EQ(Platform::UnregisterModule(KELVO_SWITCHBOARD_MSP_MODULE), Platform::S_OK);
    for (const Class& c : classes) {
        // Checks the top keys alone: with those gone, their subkeys are gone as well.
        EXPECT_FALSE(KeyExists("CLSID\\" + c.clsid));
        EXPECT_FALSE(KeyExists(c.progId));
    }
}
#endif

} // namespace
} // namespace KELvo::Msp::Tests
