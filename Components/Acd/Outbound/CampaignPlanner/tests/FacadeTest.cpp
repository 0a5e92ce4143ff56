// The campaign managers' facade over the live distributor: the factory's role check on the
// caller's token (the name it is given counts for nothing), a catalogue of its own for
// every GetManager that works with the distributor as the server, and the event point
// whose freed slots go to the next sink.
#include "Components/Acd/Outbound/CampaignPlanner/CampaignObjects.h"
#include "Components/Acd/Outbound/CampaignPlanner/OcmFacade.h"
#include "Components/Acd/Outbound/CampaignPlanner/tests/LiveDistributor.h"
#include "Components/Acd/tests/AcdDbFixture.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/Common/Module/ThreadToken.h"
#include "Platform/Security/Sid.h"

namespace KELvo::Outbound::Planner::Tests {
namespace {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;

using Platform::Security::Token;
namespace Reg = Platform::Registry;

// The three callers differ in how SetUp lists them in the role: 3001 plainly, 3002 with the mark
// (R), 3003 not at all.
const Token kManager = Token::ForAccount(Platform::Security::Sid::Parse("S-1-5-21-1-2-3-3001"), {});
const Token kReader = Token::ForAccount(Platform::Security::Sid::Parse("S-1-5-21-1-2-3-3002"), {});
const Token kOutsider = Token::ForAccount(Platform::Security::Sid::Parse("S-1-5-21-1-2-3-3003"), {});

// A sink of the facade's events, or of nothing when `events` is false.
class CSink final : public Platform::ComObject<CSink, Platform::IDispatch> {
public:
    bool events = true;
    HRESULT GetTypeInfoCount(Platform::UINT* n) override { return *n = 0, Platform::S_OK; }
    HRESULT GetTypeInfo(Platform::UINT, Platform::LCID, Platform::ITypeInfo**) override { return Platform::E_NOTIMPL; }
    HRESULT GetIDsOfNames(Platform::REFIID, const char16_t* const*, Platform::UINT, Platform::LCID, Platform::DISPID*) override
    {
        return Platform::E_NOTIMPL;
    }
    // Events are accepted and dropped, since the cases look at connections and not at what is
    // delivered.
    HRESULT Invoke(Platform::DISPID, Platform::REFIID, Platform::LCID, Platform::WORD, Platform::DISPPARAMS*, Variant*,
                   Platform::EXCEPINFO*, Platform::UINT*) override
    {
        return Platform::S_OK;
    }

protected:
    HRESULT QueryMore(Platform::REFIID riid, void** ppv) override
    {
        // The events interface is a dispatch interface, so the sink's own IDispatch pointer
        // answers for it. The pointer handed out carries a reference of its own, which the
        // receiver releases.
        if (events && riid == DIID_DOCMFacadeEvents) {
            AddRef();
            *ppv = static_cast<Platform::IDispatch*>(this);
            return Platform::S_OK;
        }
        *ppv = nullptr;
        return Platform::E_NOINTERFACE;
    }
};

using Acd::Tests::Backend;
using Acd::Tests::BackendName;
using Platform::S_OK;

// Runs the cases against the live distributor, with its connection class served in the process and
// the role filled with one full and one (R) entry. The factory under test is made directly and not
// through its class object.
class FacadeTest : public Acd::Tests::AcdLiveObjectsTest {
protected:
    void SetUp() override
    {
        Acd::Tests::AcdLiveObjectsTest::SetUp();
        ASSERT_EQ(Platform::RegisterModule(KELVO_PROPERTY_SET_MODULE), S_OK);
        ServeLiveConnections(&connectionCookie_);
        Reg::Key roles;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(SuiteKeyPath("Roles"), roles), 0);
        // Entries are separated by commas. The (R) entry is there to be refused:
        // OnlyTheRoleGetsAFacade expects E_ACCESSDENIED for 3002 just as for the unlisted 3003.
        ASSERT_EQ(roles.SetString(Platform::Utf16ToUtf8(kCampaignManagersRole), "S-1-5-21-1-2-3-3001, S-1-5-21-1-2-3-3002(R)"),
                  0);
    }
    void TearDown() override
    {
        // Undone in the reverse order of SetUp: the connection class is withdrawn while the base
        // fixture's objects still stand.
        StopServingLiveConnections(connectionCookie_);
        Acd::Tests::AcdLiveObjectsTest::TearDown();
    }
    HRESULT Create(const Token& caller, const char16_t* name, ComPtr<Platform::IDispatch>& out)
    {
        // The caller's token is in force until this function returns, so the role check inside
        // CreateFacade sees it and the next call does not.
        Security::CPeerTokenScope as(caller);
        return factory->CreateFacade(Bstr(name), out.Put());
    }
    // A change of the distributor-wide defaults, which only the server and administrators
    // may make.
    static HRESULT ChangeDefaults(ZEZCampaignPlanner* catalogue)
    {
        ComPtr<ZEZOutboundCampaignProperties> defaults;
        // A refusal may come from this fetch or from ApplyChanges; either way the caller gets it
        // as the result.
        if (HRESULT hr = catalogue->get_DefaultCampaignProperties(defaults.Put()); Platform::FAILED(hr)) return hr;
        defaults->put_InitialPriority(30);
        return defaults->ApplyChanges();
    }

    ComPtr<COcmFacadeFactory> factory = COcmFacadeFactory::Make();
    Platform::DWORD connectionCookie_ = 0;
};

TEST_P(FacadeTest, OnlyTheRoleGetsAFacade)
{
    // The first two rows change the name and keep the token, the last two keep a name that passed
    // and change the token. Together they show that the token decides.
    const struct {
        const Token* caller;
        const char16_t* name;
        HRESULT hr;
    } cases[] = {{&kManager, u"KELVO\\ann", S_OK},
                 {&kManager, u"somebody else", S_OK},
                 {&kReader, u"KELVO\\ann", Platform::E_ACCESSDENIED},
                 {&kOutsider, u"KELVO\\ann", Platform::E_ACCESSDENIED}};
    for (const auto& c : cases) {
        ComPtr<Platform::IDispatch> facade;
        EXPECT_EQ(Create(*c.caller, c.name, facade), c.hr) << Bstr(c.name).Utf8();
        // The out pointer must be set on success and stay null on a refusal.
        EXPECT_EQ(static_cast<bool>(facade), c.hr == S_OK);
    }
    EXPECT_EQ(factory->CreateFacade(Bstr(u"x"), nullptr), Platform::E_INVALIDARG);
}

TEST_P(FacadeTest, EachManagerIsACatalogueOfItsOwn)
{
    ComPtr<Platform::IDispatch> made;
    ASSERT_EQ(Create(kManager, u"ann", made), S_OK);
    ComPtr<IOCMFacade> facade;
    ASSERT_EQ(made->QueryInterface(Platform::IidOf<IOCMFacade>(), facade.PutVoid()), S_OK);
    ComPtr<Platform::IDispatch> first, second;
    {
        // The token covers just the two GetManager calls; the case takes it up again below, before
        // it changes the defaults.
        Security::CPeerTokenScope as(kManager);
        ASSERT_EQ(facade->GetManager(first.Put()), S_OK);
        ASSERT_EQ(facade->GetManager(second.Put()), S_OK);
    }
    // Both objects are still held here, so different addresses do mean different objects and not
    // one address used twice.
    EXPECT_NE(first.Get(), second.Get());
    EXPECT_EQ(facade->GetManager(nullptr), Platform::E_INVALIDARG);
    ComPtr<ZEZCampaignPlanner> catalogue;
    ASSERT_EQ(first->QueryInterface(Platform::IidOf<ZEZCampaignPlanner>(), catalogue.PutVoid()), S_OK);
    // The catalogue acts as the server for the admitted client; one made for the caller
    // itself is held to the caller's rights.
    Security::CPeerTokenScope as(kManager);
    // Both calls run under the same token, so the different results can only come from how each
    // catalogue was made.
    EXPECT_EQ(ChangeDefaults(catalogue.Get()), S_OK);
    EXPECT_EQ(ChangeDefaults(CCampaignManager::Make().Get()), Platform::E_ACCESSDENIED);
}

TEST_P(FacadeTest, FreedSinkSlotsAreReused)
{
    ComPtr<Platform::IDispatch> made;
    ASSERT_EQ(Create(kManager, u"ann", made), S_OK);
    ComPtr<Platform::IConnectionPointContainer> container;
    ASSERT_EQ(made->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid()), S_OK);
    ComPtr<Platform::IConnectionPoint> point;
    // An interface the facade has no events for gives no connection point, even though the
    // container itself is there.
    EXPECT_EQ(container->FindConnectionPoint(Platform::IID_IConnectionPoint, point.Put()), Platform::CONNECT_E_NOCONNECTION);
    ASSERT_EQ(container->FindConnectionPoint(DIID_DOCMFacadeEvents, point.Put()), S_OK);
    Platform::IID iid{};
    ASSERT_EQ(point->GetConnectionInterface(&iid), S_OK);
    EXPECT_EQ(iid, DIID_DOCMFacadeEvents);

    std::vector<ComPtr<CSink>> sinks;
    std::vector<Platform::DWORD> cookies;
    for (int i = 0; i < 6; ++i) {
        sinks.push_back(CSink::Make());
        Platform::DWORD cookie = 0;
        ASSERT_EQ(point->Advise(static_cast<Platform::IDispatch*>(sinks.back().Get()), &cookie), S_OK);
        cookies.push_back(cookie);
    }
    // Cookies count up from 1, one for each slot; the rest of the case relies on these numbers.
    EXPECT_EQ(cookies, (std::vector<Platform::DWORD>{1, 2, 3, 4, 5, 6}));
    ASSERT_EQ(point->Unadvise(1), S_OK);
    ASSERT_EQ(point->Unadvise(5), S_OK);
    // Slot 5 has just been freed and 9 was never given out; both are answered as no connection, so
    // a second Unadvise does no harm to other sinks.
    EXPECT_EQ(point->Unadvise(5), Platform::CONNECT_E_NOCONNECTION);
    EXPECT_EQ(point->Unadvise(9), Platform::CONNECT_E_NOCONNECTION);
    auto third = CSink::Make();
    Platform::DWORD cookie = 0;
    ASSERT_EQ(point->Advise(static_cast<Platform::IDispatch*>(third.Get()), &cookie), S_OK);
    // Slots 1 and 5 are free, and the lowest is taken first: this sink gets 1 and the next Advise
    // gets 5, not 7. Advising the same sink twice makes two connections with a cookie each.
    EXPECT_EQ(cookie, 1u);
    ASSERT_EQ(point->Advise(static_cast<Platform::IDispatch*>(third.Get()), &cookie), S_OK);
    EXPECT_EQ(cookie, 5u);

    auto deaf = CSink::Make();
    deaf->events = false;
    // A sink that does not answer for the events interface is refused and must take no slot, which
    // the count below confirms.
    EXPECT_EQ(point->Advise(static_cast<Platform::IDispatch*>(deaf.Get()), &cookie), Platform::CONNECT_E_CANNOTCONNECT);

    ComPtr<Platform::IEnumConnections> connections;
    ASSERT_EQ(point->EnumConnections(connections.Put()), S_OK);
    // Room for ten, more than expected, so that a surplus connection would show in the count.
    Platform::CONNECTDATA items[10];
    Platform::ULONG fetched = 0;
    connections->Next(10, items, &fetched);
    // Six advised, two removed and two added again make 6 - 2 + 2 = 6.
    EXPECT_EQ(fetched, 6u);
    // Next hands out each sink with a reference that belongs to the caller, so each one is
    // released here.
    for (Platform::ULONG i = 0; i < fetched; ++i) items[i].pUnk->Release();
}

// The role check needs no second backend.
INSTANTIATE_TEST_SUITE_P(Backends, FacadeTest, ::testing::Values(Backend::Sqlite), BackendName);

} // namespace
} // namespace KELvo::Outbound::Planner::Tests
