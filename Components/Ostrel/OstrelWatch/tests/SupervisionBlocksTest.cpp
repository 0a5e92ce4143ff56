// The Record block (the inner recording block's parameters from the recorder call's data,
// its branch passed on) and the mark-for-record block (the mark on the other call of the
// hub through the event manager), each made and run as the manager and the service
// environment do, on the fake telephony context.
#include "Components/Ostrel/OstrelWatch/CallData.h"
#include "Components/Ostrel/OstrelWatch/EventManager.h"
#include "Components/Ostrel/OstrelWatch/SupervisionBlocks.h"

#include "Components/Switchboard/Model/KELvoSwitchboard_proxy.h"
#include "Platform/PropertySet/PropertySet.h"
#include "Testing/BlockHarness.h"
#include "Testing/ErrorText.h"

#include <gtest/gtest.h>

namespace KELvo::Ostrel::Tests {
namespace {

using Testing::BlockHarness;
using Testing::CFakeSwitchboardCall;
using Testing::CFakeSwitchboardHub;
using Testing::CFakeSwitchboardLine;
using Testing::Session;

// A virtual PBX call whose data and mark the case sets and reads.
class CDataCall final : public ISwitchboardCallForwarder {
public:
    // The fake is kept under its own type beside the forwarder's interface, so that a test can
    // still reach its setters, such as SetHub, through Fake().
    explicit CDataCall(ComPtr<CFakeSwitchboardCall> call) : ISwitchboardCallForwarder(call.Get()), call_(call) {}
    HRESULT get_Data(Bstr* data) override { return *data = data_, Platform::S_OK; }
    HRESULT get_AppSpecific(std::int32_t* mark) override { return *mark = mark_, Platform::S_OK; }
    HRESULT put_AppSpecific(std::int32_t mark) override { return mark_ = mark, Platform::S_OK; }

    CFakeSwitchboardCall& Fake() { return *call_; }

    Bstr data_;
    // -1 is none of the marks the cases expect (0 to 3), so a mark of 0 that was written can be
    // told from a call that was never touched.
    std::int32_t mark_ = -1;

private:
    ComPtr<CFakeSwitchboardCall> call_;
};

// A null name makes a call without a line; the kind is then not used.
ComPtr<CDataCall> MakeCall(const char16_t* line, SwitchboardLineKind kind)
{
    return ComPtr<CDataCall>(
        new CDataCall(CFakeSwitchboardCall::Make(line ? CFakeSwitchboardLine::Make(line, kind) : nullptr)));
}

// The inner recording block: what it was run with, and the branch it answers.
class CInnerRecord final : public Platform::ComObject<CInnerRecord, IServiceBlock> {
public:
    HRESULT Run(IDispatchEx* service, IDispatchEx* session, IDispatchEx* params, IEventObject* stop) override
    {
        // Compares identity only: the block under test must hand on the very objects it was given,
        // not copies or new contexts. The expected pointers are never dereferenced and hold no
        // reference.
        sameContexts = service == expectedService && session == expectedSession && stop == expectedStop;
        // Asks for a fixed list of names, so a parameter outside it would go unnoticed. "Stray" is
        // listed to show that it does not arrive.
        for (const char16_t* name : {u"FileName", u"MaxTime", u"IsStoppable", u"MediaFormat", u"Stray"}) {
            Variant value;
            // A missing or empty parameter makes no entry, so count() tells whether it was set.
            // Entries stay from run to run until the test clears them.
            if (FetchParam(params, name, value) >= 0 && !value.IsEmpty()) seen[name] = value;
        }
        // A branch other than 0, so that the outer block returning it shows the value was passed
        // on and not replaced by plain success.
        return 2;
    }
    IDispatchEx *expectedService = nullptr, *expectedSession = nullptr;
    IEventObject* expectedStop = nullptr;
    bool sameContexts = false;
    std::map<std::u16string, Variant> seen;
};

class SupervisionBlocksTest : public Testing::CallControlTest {
protected:
    void SetUp() override
    {
        CallControlTest::SetUp();
        // The property set class must be registered before a test creates one with
        // CoCreateInstance.
        ASSERT_EQ(Platform::RegisterModule(KELVO_PROPERTY_SET_MODULE), Platform::S_OK);
    }
};

TEST_F(SupervisionBlocksTest, RecordRunsTheInnerBlockWithTheCallsFileAndFormat)
{
    // The block is configured with a pool around the inner block, not with the block itself; the
    // test keeps its own pointer to read what arrived.
    auto inner = CInnerRecord::Make();
    BlockHarness<CRecordBlock> block(
        {{u"RecordServiceBlock", Variant(static_cast<Platform::IUnknown*>(
                                     static_cast<IActiveObject*>(Testing::CObjectPool::Make(inner).Get())))}});
    ASSERT_EQ(block.loaded, Platform::S_OK) << Testing::ErrorDescription();
    EXPECT_EQ(block.registerFlags, 1);
    const struct {
        const char* what;
        std::int32_t format;
        bool withFormat;
    } cases[] = {{"a format", 7, true}, {"no format", 0, false}};
    // One loaded block serves both cases, so the second also shows that the format 7 of the first
    // run is not carried over.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto recorder = MakeCall(nullptr, SwitchboardLineKind_Virtual);
        Bstr data = FillCallData(MakeCallDataTemplate(c.format), "/rec/26_12_18/0000000001_57_12_00_00.wav");
        if (!c.withFormat) { // a text whose format is empty
            ComPtr<Platform::PropertySet::IPersistentPropertySet> set;
            ASSERT_EQ(Platform::CoCreateInstance(Platform::PropertySet::CLSID_PersistentPropertySet, nullptr, 23,
                                                 Platform::PropertySet::IPersistentPropertySet::iid, set.PutVoid()),
                      Platform::S_OK);
            // The saved text holds FileName alone and replaces the one made from the template, so
            // the 0 in the case's format never reaches the block.
            ASSERT_EQ(set->PutValue(Bstr(u"FileName"), Variant(Bstr(u"/rec/26_12_18/0000000001_57_12_00_00.wav"))),
                      Platform::S_OK);
            ASSERT_EQ(set->Save(&data), Platform::S_OK);
        }
        recorder->data_ = data;
        Session s;
        // The block's way to the file name: from the session to its telephony call, from there to
        // the PBX call, and then to that call's data.
        s.call->SetSwitchboardCall(ComPtr<ISwitchboardCall>(recorder.Get()));
        s.Param(u"Stray", Variant(std::int32_t(5))); // the block's own parameters are not read
        // A second file name that competes with the call's. If the block took it from its own
        // parameters, the comparison with the recording's path below would fail.
        s.Param(u"FileName", Variant(Bstr(u"/etc/passwd")));
        auto service = CreateContextObject();
        inner->expectedService = service.Get();
        inner->expectedSession = s.session.Get();
        inner->expectedStop = s.stop.Get();
        inner->seen.clear();
        EXPECT_EQ(block.Runner()->Run(service.Get(), s.session.Get(), s.params.Get(), s.stop.Get()), 2);
        EXPECT_TRUE(inner->sameContexts);
        // Checked before the value is read, because operator[] would itself add an empty entry for
        // a missing name.
        ASSERT_EQ(inner->seen.count(u"FileName"), 1u);
        EXPECT_EQ(inner->seen[u"FileName"].Str().Utf8(), "/rec/26_12_18/0000000001_57_12_00_00.wav");
        // The test supplies neither MaxTime nor IsStoppable, so both must come from the block
        // itself. The variant types are checked too, as the inner block receives them unconverted.
        EXPECT_EQ(inner->seen[u"MaxTime"].Type(), Platform::VT_I4);
        EXPECT_EQ(inner->seen[u"MaxTime"].I4(), -1);
        EXPECT_EQ(inner->seen[u"IsStoppable"].Type(), Platform::VT_I2);
        EXPECT_EQ(inner->seen[u"IsStoppable"].I2(), 0);
        // Without a format the parameter has to be absent, not present as 0.
        EXPECT_EQ(inner->seen.count(u"MediaFormat"), c.withFormat ? 1u : 0u);
        if (c.withFormat) EXPECT_EQ(inner->seen[u"MediaFormat"].I4(), 7);
        EXPECT_EQ(inner->seen.count(u"Stray"), 0u);
    }
}

TEST_F(SupervisionBlocksTest, RecordFailsWithoutATelephonyContextOrACall)
{
    auto inner = CInnerRecord::Make();
    BlockHarness<CRecordBlock> block(
        {{u"RecordServiceBlock", Variant(static_cast<Platform::IUnknown*>(
                                     static_cast<IActiveObject*>(Testing::CObjectPool::Make(inner).Get())))}});
    ASSERT_EQ(block.loaded, Platform::S_OK);
    // Only its stop event is used; the session passed to Run is a bare context object with nothing
    // of telephony in it.
    Session noContext;
    auto bare = CreateContextObject();
    EXPECT_LT(block.Runner()->Run(CreateContextObject().Get(), bare.Get(), nullptr, noContext.stop.Get()), 0);
    Session noCall; // its telephony call has no virtual PBX call
    EXPECT_EQ(noCall.Run(block.Runner()), Platform::E_FAIL);
    EXPECT_EQ(Testing::ErrorDescription(), "Assertion failed - switchboardCall");
    // Both failures came before the inner block was run.
    EXPECT_TRUE(inner->seen.empty());
    // Without RecordServiceBlock the block already fails to load, so the mistake shows before any
    // call is served.
    BlockHarness<CRecordBlock> unconfigured({});
    EXPECT_EQ(unconfigured.loaded, static_cast<HRESULT>(0x80040202));
}

TEST_F(SupervisionBlocksTest, MarkForRecordMarksTheOtherCallOfTheHub)
{
    // Made but not loaded: marking a call needs none of the manager's settings here.
    auto manager = CEventManager::Make();
    BlockHarness<CMarkForRecordBlock> block(
        {{u"OstrelWatch", Variant(static_cast<Platform::IUnknown*>(static_cast<IActiveObject*>(manager.Get())))}});
    ASSERT_EQ(block.loaded, Platform::S_OK) << Testing::ErrorDescription();
    // The mark is a sum of two flags, 1 for internal and 2 for external. Any nonzero parameter
    // counts as set: internal 1 and external 7 give 1 + 2 = 3.
    const struct {
        const char* what;
        std::int32_t internal, external, mark;
        bool withVirtualOnly;
    } cases[] = {
        {"internal", 1, 0, 1, false}, {"both", 1, 7, 3, false}, {"none", 0, 0, 0, false},
        {"external of a virtual line's call", 0, 1, 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto hub = CFakeSwitchboardHub::Make();
        auto own = MakeCall(u"Recorder", SwitchboardLineKind_Virtual);
        auto virtualCall = MakeCall(u"DialAssistant1", SwitchboardLineKind_Virtual);
        auto phone = MakeCall(u"Phone201", SwitchboardLineKind_Internal);
        // The virtual line's call stands first, so marking the phone shows that a call on a real
        // line is preferred whatever its place. Without the phone the virtual call is the only
        // other one and gets the mark.
        std::vector<ComPtr<ISwitchboardCall>> calls{ComPtr<ISwitchboardCall>(virtualCall.Get()),
                                                    ComPtr<ISwitchboardCall>(own.Get())};
        if (!c.withVirtualOnly) calls.emplace_back(phone.Get());
        hub->SetCalls(calls);
        own->Fake().SetHub(hub);
        Session s;
        s.call->SetSwitchboardCall(ComPtr<ISwitchboardCall>(own.Get()));
        s.Param(u"RecordInternal", Variant(c.internal));
        // The external flag goes in as a text of one digit, 7 as "7", while the internal one is an
        // integer: the block has to accept both forms. The case's value must stay within 0 to 9.
        s.Param(u"RecordExternal", Variant(Bstr(std::u16string(1, char16_t(u'0' + c.external)))));
        EXPECT_EQ(s.Run(block.Runner()), 0) << Testing::ErrorDescription();
        EXPECT_EQ((c.withVirtualOnly ? virtualCall : phone)->mark_, c.mark);
        // The session's own call, the recorder's, must never be marked, nor the virtual one when
        // there is a phone.
        EXPECT_EQ(own->mark_, -1);
        if (!c.withVirtualOnly) EXPECT_EQ(virtualCall->mark_, -1);
        // The hub lists the call and the call names the hub; emptying the list ends that circle
        // before the case's objects go.
        hub->SetCalls({});
    }
}

TEST_F(SupervisionBlocksTest, MarkForRecordFailures)
{
    auto manager = CEventManager::Make();
    BlockHarness<CMarkForRecordBlock> block(
        {{u"OstrelWatch", Variant(static_cast<Platform::IUnknown*>(static_cast<IActiveObject*>(manager.Get())))}});
    ASSERT_EQ(block.loaded, Platform::S_OK);
    auto hub = CFakeSwitchboardHub::Make();
    auto own = MakeCall(u"Recorder", SwitchboardLineKind_Virtual);
    hub->SetCalls({ComPtr<ISwitchboardCall>(own.Get())});
    own->Fake().SetHub(hub);

    Session alone; // the session's call alone in its hub
    alone.call->SetSwitchboardCall(ComPtr<ISwitchboardCall>(own.Get()));
    alone.Param(u"RecordInternal", Variant(std::int32_t(1)));
    alone.Param(u"RecordExternal", Variant(std::int32_t(0)));
    // The hub does list a call, but it is the session's own, which does not count as the other
    // one.
    EXPECT_EQ(alone.Run(block.Runner()), Platform::E_INVALIDARG);

    Session missing;
    missing.call->SetSwitchboardCall(ComPtr<ISwitchboardCall>(own.Get()));
    missing.Param(u"RecordInternal", Variant(std::int32_t(1)));
    EXPECT_EQ(missing.Run(block.Runner()), Platform::E_INVALIDARG);
    // The hub still has no other call, which gives the same code, so only the text shows that the
    // missing parameter was found first.
    EXPECT_EQ(Testing::ErrorDescription(), "Service block parameter 'RecordExternal' was not specified");

    // Both parameters are given, so the failure can only come from the missing PBX call.
    Session noCall;
    noCall.Param(u"RecordInternal", Variant(std::int32_t(1)));
    noCall.Param(u"RecordExternal", Variant(std::int32_t(1)));
    EXPECT_EQ(noCall.Run(block.Runner()), Platform::E_FAIL);
    EXPECT_EQ(Testing::ErrorDescription(), "Assertion failed - *switchboardCall");
    hub->SetCalls({});
}

} // namespace
} // namespace KELvo::Ostrel::Tests
