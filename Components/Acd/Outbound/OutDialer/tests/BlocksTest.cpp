// The outbound blocks made as the manager makes them: what they share (aggregation only,
// no reload), the removal of a request from the outbound handler, the queue sink of the
// wait for the outbound connection, the line lookup, and the outbound
// settings the call-placing blocks write when they are made.
#include "Components/Acd/Outbound/OutDialer/OutDialerClasses.h"
#include "Components/Acd/Outbound/OutDialer/WaitForOutboundConnection.h"
#include "Components/Acd/Outbound/OutDialer/tests/OutDialerFixture.h"
#include "Components/Acd/Outbound/OutDialer/tests/OutboundFakes.h"
#include "Testing/BlockHarness.h"
#include "Testing/FakeLocator/FakeLocator.h"
#include "Testing/OutboundStandIns.h"

#include <gtest/gtest.h>

namespace KELvo::Outbound::Tests {

namespace {

namespace Reg = Platform::Registry;
using namespace KELvo::Outbound::Testing;
using ::Testing::BlockHarness;

constexpr Platform::CLSID kAcdConnectionClass = Platform::MakeGuid("{8A88FEA0-B8EC-4525-8280-08E996438C79}");

// A session handler that notes the actions it is told.
class CMonitorStandIn final : public Platform::ComObject<CMonitorStandIn, Acd::IACDSessionHandlerNotification> {
public:
    explicit CMonitorStandIn(std::shared_ptr<CNotes> notes) : notes_(std::move(notes)) {}
    HRESULT OnAction(std::int32_t cookie, const Bstr& action, const Variant& value) override
    {
        // The value is noted just as empty or not, which is enough to tell an action without an
        // argument from one that carries something.
        notes_->Note("OnAction " + std::to_string(cookie) + " " + action.Utf8() + (value.IsEmpty() ? " empty" : " value"));
        return Platform::S_OK;
    }
    // These two notifications succeed without a note, so they would not disturb the exact
    // comparisons of the noted lines.
    HRESULT OnStartConnection(Acd::IACDDistribution*) override { return Platform::S_OK; }
    HRESULT OnSessionEnded() override { return Platform::S_OK; }

private:
    std::shared_ptr<CNotes> notes_;
};

class OutboundBlocksTest : public ::Testing::CallControlTest {
protected:
    void SetUp() override
    {
        ::Testing::CallControlTest::SetUp();
        // The factory makes a new connection for each activation, so no state is shared between
        // the objects that blocks create.
        auto factory = Platform::MakeClassFactory(
            [](Platform::IUnknown*, Platform::REFIID riid, void** ppv) {
                // The temporary pointer from Make gives up its reference at the end of the
                // statement. The reference that QueryInterface puts in ppv is what keeps the new
                // object alive for the caller.
                return CConnectionStandIn::Make()->QueryInterface(riid, ppv);
            },
            Platform::FactoryKind::Normal);
        // One registration serves repeated activations. The cookie it returns is needed by
        // TearDown to withdraw it.
        ASSERT_EQ(Platform::CoRegisterClassObject(kAcdConnectionClass, factory.Get(), Platform::CLSCTX_INPROC_SERVER,
                                                  Platform::REGCLS_MULTIPLEUSE, &cookie_),
                  Platform::S_OK);
    }
    void TearDown() override
    {
        // The steps run in the reverse order of SetUp: the class is withdrawn while the base
        // fixture is still set up.
        Platform::CoRevokeClassObject(cookie_);
        ::Testing::CallControlTest::TearDown();
    }
    // The parameter type makes the conversion to IUnknown happen before the Variant is built,
    // whatever interface the caller passes.
    static Variant Object(Platform::IUnknown* object) { return Variant(object); }

    std::shared_ptr<CNotes> notes = std::make_shared<CNotes>();

private:
    Platform::DWORD cookie_ = 0;
};

TEST_F(OutboundBlocksTest, RemoveRequestSetsAvailabilityAndFinishesTheOutboundPhase)
{
    BlockHarness<CRemoveRequest> block;
    ASSERT_EQ(block.loaded, Platform::S_OK);
    EXPECT_EQ(block.registerFlags, 1);
    // Both reload calls are refused while Ping still succeeds. The block that waits for the
    // outbound connection differs here: it answers both with S_OK.
    EXPECT_EQ(block.Active()->Reload(nullptr), Platform::E_FAIL);
    EXPECT_EQ(block.Active()->BeforeReload(nullptr), Platform::E_FAIL);
    EXPECT_EQ(block.Active()->Ping(), Platform::S_OK);
    auto session = CCustomerSessionStandIn::Make(notes);
    auto monitor = CMonitorStandIn::Make(notes);
    // Both settings run against the same loaded block. The notes are cleared and a new session is
    // made on each pass, so neither pass can see parameters or lines of the other.
    for (std::int32_t enabled : {0, 1}) {
        notes->Clear();
        ::Testing::Session s;
        s.Param(u"CustomerSession", Variant(static_cast<Platform::IDispatch*>(session.Get())));
        s.Param(u"Enabled", Variant(enabled));
        // The monitor is not a parameter of the block. It is stored in the session under this
        // name, and the block has to look it up there.
        PutByName(s.session.Get(), Bstr(u"OutboundCallMonitor"), Object(static_cast<Acd::IACDSessionHandlerNotification*>(monitor.Get())));
        EXPECT_EQ(s.Run(block.Runner()), 0);
        // The order is part of the check: availability is set first, then the monitor is told.
        // FinishOutbound is sent for both settings, so disabling the request does not skip the end
        // of the outbound phase.
        EXPECT_EQ(notes->Lines(), (std::vector<std::string>{enabled ? "Available true" : "Available false",
                                                            "OnAction 0 FinishOutbound empty"}));
    }
    // Without a customer session the monitor is not told.
    notes->Clear();
    ::Testing::Session s;
    s.Param(u"Enabled", Variant(0));
    PutByName(s.session.Get(), Bstr(u"OutboundCallMonitor"), Object(static_cast<Acd::IACDSessionHandlerNotification*>(monitor.Get())));
    // The monitor is present in this session, so the empty notes show that the run failed before
    // reaching it.
    EXPECT_TRUE(Platform::FAILED(s.Run(block.Runner())));
    EXPECT_TRUE(notes->Lines().empty());
}

TEST_F(OutboundBlocksTest, AQueueDisabledNotificationCancelsTheWait)
{
    // The pool receives its own reference to the connection before the temporary from Make
    // releases its one, so the object survives this statement.
    auto scenario = CPoolStandIn::Make(ComPtr<Platform::IUnknown>(CConnectionStandIn::Make().Get()));
    BlockHarness<CWaitForOutboundConnection> block(
        {{u"ScenarioServiceBlock", Object(static_cast<IWorkingObjectPool*>(scenario.Get()))}});
    ASSERT_EQ(block.loaded, Platform::S_OK) << Description();
    EXPECT_EQ(block.registerFlags, 1);
    EXPECT_EQ(block.Active()->BeforeReload(nullptr), Platform::S_OK);
    EXPECT_EQ(block.Active()->Reload(nullptr), Platform::S_OK);
    EXPECT_EQ(block.Active()->Ping(), Platform::S_OK);
    ComPtr<Acd::IACDQueueConfigurationNotification> sink;
    // The sink is queried from the runner itself, so a queue notification acts on the very object
    // that performs the wait.
    ASSERT_EQ(block.Runner()->QueryInterface(Acd::IACDQueueConfigurationNotification::iid, sink.PutVoid()), Platform::S_OK);
    // This downcast is valid only because the interface came from a CWaitForOutboundConnectionRun
    // in the same process; on any other implementer it would be undefined behaviour.
    auto& signals = static_cast<CWaitForOutboundConnectionRun*>(sink.Get())->Signals();
    // A timeout of zero polls the signal and returns at once, so a missing cancellation fails the
    // expectation instead of hanging the test.
    auto cancelled = [&] { return Platform::Sync::Wait(signals.cancelled, 0) == Platform::Sync::WAIT_OBJECT_0; };
    // The first argument tells whether the queue is enabled. This call and the four after it leave
    // the queue enabled, so none may cancel, not even a distribution limit of 0 or a null agent.
    EXPECT_EQ(sink->InitOnAdvise(Platform::VARIANT_TRUE, 1, 1, 0, nullptr), Platform::S_OK);
    EXPECT_EQ(sink->OnEnabledChanged(Platform::VARIANT_TRUE), Platform::S_OK);
    EXPECT_EQ(sink->OnDistributionLimitChanged(0), Platform::S_OK);
    EXPECT_EQ(sink->OnAgentAdded(nullptr), Platform::S_OK);
    EXPECT_EQ(sink->OnQueueTypeChanged(Acd::ACDQueueType(0)), Platform::S_OK);
    EXPECT_FALSE(cancelled());
    // A queue that is already disabled at the time of the advise cancels too; otherwise a wait
    // that began after the disabling would get no change notification to end it.
    EXPECT_EQ(sink->InitOnAdvise(Platform::VARIANT_FALSE, 1, 1, 0, nullptr), Platform::S_OK);
    EXPECT_TRUE(cancelled());
    // Without the reset the signal of the previous step could satisfy the next check, and
    // OnEnabledChanged would not be tested.
    signals.Reset();
    EXPECT_EQ(sink->OnEnabledChanged(Platform::VARIANT_FALSE), Platform::S_OK);
    EXPECT_TRUE(cancelled());

    // A configured value that is no working-object pool fails the load.
    BlockHarness<CWaitForOutboundConnection> wrong(
        {{u"ScenarioServiceBlock", Object(static_cast<Platform::IDispatch*>(CLineStandIn::Make().Get()))}});
    EXPECT_EQ(wrong.loaded, Platform::E_NOINTERFACE);
}

TEST_F(OutboundBlocksTest, TheLineLookupHandsOutTheTranslatorsLine)
{
    auto translator = CTranslatorStandIn::Make();
    // Just this number gets a rating, so the first run below passes and the one that dials 666 is
    // refused.
    translator->ratings[u"666"] = 4;
    auto pool = CPoolStandIn::Make(ComPtr<Platform::IUnknown>(static_cast<ISwitchboardAddressTranslator2*>(translator.Get())));
    BlockHarness<CGetSwitchboardLineByNumber> block({{u"AddressTranslator", Object(static_cast<IWorkingObjectPool*>(pool.Get()))}});
    ASSERT_EQ(block.loaded, Platform::S_OK) << Description();
    EXPECT_EQ(block.registerFlags, 1);
    {
        ::Testing::Session s;
        // The number is given as an integer on purpose. The translator is asked for the text
        // "5551234", so the block has to convert whatever type the parameter has.
        s.Param(u"PhoneNumber", Variant(5551234));
        s.Param(u"UserID", Variant(u"user-1"));
        ASSERT_EQ(s.Run(block.Runner()), 0) << Description();
        const Variant line = s.Get(u"SwitchboardLine");
        ASSERT_EQ(line.Type(), Platform::VT_DISPATCH);
        // The comparison is by pointer: the session receives the translator's own line object and
        // not a wrapper around it.
        EXPECT_EQ(line.Dispatch(), static_cast<Platform::IDispatch*>(translator->line.Get()));
        EXPECT_EQ(translator->asked.back(), "translate user-1 5551234 1");
    }
    ::Testing::Session s;
    s.Param(u"PhoneNumber", Variant(u"666"));
    s.Param(u"UserID", Variant(u"user-1"));
    EXPECT_EQ(s.Run(block.Runner()), static_cast<HRESULT>(0x80040400));
    // A refused number leaves the output unset, so a later block cannot pick up a line by mistake.
    EXPECT_TRUE(s.Get(u"SwitchboardLine").IsEmpty());
    // A missing parameter fails the run before the translator is asked.
    const std::size_t asked = translator->asked.size();
    ::Testing::Session noUser;
    noUser.Param(u"PhoneNumber", Variant(u"123"));
    EXPECT_TRUE(Platform::FAILED(noUser.Run(block.Runner())));
    // The earlier runs already left entries in the list, so the check compares its size with the
    // one taken before this run.
    EXPECT_EQ(translator->asked.size(), asked);
}

TEST_F(OutboundBlocksTest, BlocksAreMadeOnlyAggregated)
{
    // The pointer starts as a non-null dummy, so the null found afterwards proves that the failing
    // creator cleared it.
    void* pv = reinterpret_cast<void*>(1);
    EXPECT_EQ(BlockCreator<CRemoveRequest>(nullptr, Platform::IID_IUnknown, &pv), Platform::E_FAIL);
    EXPECT_EQ(pv, nullptr);
    // The rule is reversed for the dialer: it refuses an outer object. The fixture's address is no
    // real IUnknown and serves just as a non-null value, so the refusal must come before any call
    // through it.
    EXPECT_EQ(CreateOutDialer(reinterpret_cast<Platform::IUnknown*>(this), Platform::IID_IUnknown, &pv),
              Platform::CLASS_E_NOAGGREGATION);
}

class OutboundSettingsTest : public OutboundBlocksTest {
protected:
    static Reg::Key Outbound()
    {
        Reg::Key key;
        // The result of Open is not checked here. When the key is missing the returned Key is
        // simply not open, and callers test that with IsOpen. Read access also ensures that
        // looking does not create the key.
        Reg::Key::Root(Reg::RootKey::LocalMachine).Open(kOutboundKeyPath, key, Reg::KEY_READ);
        return key;
    }
    void SetUp() override
    {
        OutboundBlocksTest::SetUp();
        // Each case starts without the key, so what is found later was written by the case itself
        // or by the code it runs.
        Reg::Key::Root(Reg::RootKey::LocalMachine).DeleteTree(kOutboundKeyPath);
    }
};

TEST_F(OutboundSettingsTest, APlaceCallBlockWritesTheDefaults)
{
    ASSERT_FALSE(Outbound().IsOpen());
    ::Testing::FakeLocator locator;
    // The three configuration values are present but hold null objects; loading must accept that,
    // as the settings are written without using them.
    const Variant none = Variant(static_cast<Platform::IUnknown*>(nullptr));
    BlockHarness<CPlaceCall> block({{u"ServiceBlock", none}, {u"CallEventHub", none}, {u"AddressTranslator", none}});
    ASSERT_EQ(block.loaded, Platform::S_OK);
    // The key is opened after the load because it did not exist before; finding it open shows that
    // making the block created it.
    const Reg::Key key = Outbound();
    ASSERT_TRUE(key.IsOpen());
    std::uint32_t value = 0;
    ASSERT_EQ(key.QueryDword("NoFreeLinesCheckTime", value), 0);
    EXPECT_EQ(value, 30000u);
    ASSERT_EQ(key.QueryDword("NoFreeLinesCheckPeriod", value), 0);
    EXPECT_EQ(value, 1000u);
    ASSERT_EQ(key.QueryDword("ClosePersonalRequestOnCancel", value), 0);
    EXPECT_EQ(value, 1u);
}

TEST_F(OutboundSettingsTest, AValueOfAnotherTypeIsReplacedAndOthersKept)
{
    Reg::Key key;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kOutboundKeyPath, key), 0);
    // The name is right but the type is a string. The text "0" is not converted: the default 1
    // replaces it, while the valid number 5 beside it is kept.
    ASSERT_EQ(key.SetString("ClosePersonalRequestOnCancel", "0"), 0);
    ASSERT_EQ(key.SetDword("NoFreeLinesCheckTime", 5), 0);
    COutboundSettings settings;
    EXPECT_EQ(settings.ClosePersonalRequestOnCancel(), 1u);
    EXPECT_EQ(settings.NoFreeLinesCheckTime(), 5u);
    std::uint32_t value = 0;
    ASSERT_EQ(Outbound().QueryDword("ClosePersonalRequestOnCancel", value), 0);
    EXPECT_EQ(value, 1u);
    ASSERT_EQ(key.SetString("ClosePersonalRequestOnCancel", "no"), 0);
    // This class handles the one setting on its own and has to repair a wrong type in the same
    // way.
    CCancelSetting cancel;
    EXPECT_EQ(cancel.ClosePersonalRequestOnCancel(), 1u);
    // QueryDword succeeds only for a number, so the result 0 shows that the stored string itself
    // was replaced and not just overridden in memory.
    ASSERT_EQ(Outbound().QueryDword("ClosePersonalRequestOnCancel", value), 0);
    // Later changes are read through the kept key.
    ASSERT_EQ(key.SetDword("ClosePersonalRequestOnCancel", 0), 0);
    // The same object returned 1 a moment ago and now returns 0, so the value is read on each call
    // and not cached at construction.
    EXPECT_EQ(cancel.ClosePersonalRequestOnCancel(), 0u);
}

} // namespace

} // namespace KELvo::Outbound::Tests
