// The external line's channel pool: what the start takes (or why the line goes out of
// order), the busy flag and the count of lines with a free channel, the lock objects it
// lends, and the hot restart that may not change the pool.
#include "Components/Switchboard/Model/SwitchboardMessages.h"
#include "Components/Switchboard/tests/EngineExternalLineTest.h"
#include "Testing/FakeEventRegistrar.h"

namespace KELvo::ExternalTests {
namespace {

using EngineExternalPoolTest = ExternalLineTest;

TEST_F(EngineExternalPoolTest, TheStartTakesEveryChannelOrLeavesTheLineOutOfOrder)
{
    struct Case {
        const char16_t* pool;
        SwitchboardLineState state;
        std::vector<std::string> poolNotFound, poolEmpty; // the warnings written
        bool takesOutgoingCalls;
        int linesWithFreeChannel; // the change of the engine-wide count
    };
    const Case cases[] = {
        {u"Trunk", SwitchboardLineState_InOrder, {}, {}, true, 1},
        {u"Empty", SwitchboardLineState_OutOfOrder, {}, {"Trunk|Empty"}, false, 0},
        {u"Missing", SwitchboardLineState_OutOfOrder, {"Trunk|Missing"}, {}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Bstr(c.pool).Utf8());
        events_->Clear();
        const std::int32_t before = ReadCounter(EngineCounter::ExternalLinesWithFreeChannel);
        TrunkSettings settings;
        settings.pool = c.pool;
        ComPtr<CExternalLine> line = AddTrunk(settings);
        ASSERT_TRUE(line);
        EXPECT_EQ(State(line.Get()), c.state);
        EXPECT_EQ(Written(MSG_SWITCHBOARD_E_POOL_NOT_FOUND), c.poolNotFound);
        EXPECT_EQ(Written(MSG_SWITCHBOARD_POOL_EMPTY), c.poolEmpty);
        EXPECT_EQ(line->CanTakeOutgoingCallNow(), c.takesOutgoingCalls);
        EXPECT_FALSE(IsBusy(line.Get()));
        EXPECT_EQ(ReadCounter(EngineCounter::ExternalLinesWithFreeChannel) - before, c.linesWithFreeChannel);
        ComPtr<IUnknown> lock;
        EXPECT_EQ(line->GetLock(lock.Put()), c.takesOutgoingCalls ? Platform::S_OK : Platform::S_FALSE);
        EXPECT_EQ(lock != nullptr, c.takesOutgoingCalls);
        lock = nullptr;
        line->Stop();
    }
}

TEST_F(EngineExternalPoolTest, TheKindIsExternalAndNoPrivateOperationIsOffered)
{
    ComPtr<CExternalLine> line = AddTrunk();
    ASSERT_TRUE(line);
    SwitchboardLineKind kind{};
    ASSERT_EQ(line->get_Kind(&kind), Platform::S_OK);
    EXPECT_EQ(kind, SwitchboardLineKind_External);
    SwitchboardLineCapabilities caps{};
    ASSERT_EQ(line->get_Capabilities(&caps), Platform::S_OK);
    EXPECT_EQ(caps.lMaxNumActiveCalls, 1);
    EXPECT_EQ(caps.lMaxNumOnHoldCalls, 0);
    EXPECT_EQ(caps.lMaxNumOnHoldPendingCalls, 0);
    EXPECT_EQ(caps.lMaxNumConference, 8);
    EXPECT_EQ(caps.AnswerMode, SwitchboardAnswerMode_None);
    EXPECT_EQ(caps.lRingPatterns, 0);
    EXPECT_EQ(caps.bHasPhone, Platform::VARIANT_FALSE);
    EXPECT_EQ(caps.lOperations, 0);
    ComPtr<ISwitchboardCall> call;
    EXPECT_EQ(line->PlaceCall(Bstr(u"100"), nullptr, call.Put()), SWITCHBOARD_E_OPERATION_UNAVAILABLE);
    ComPtr<ISwitchboardPhone> phone;
    EXPECT_EQ(line->get_Phone(phone.Put()), Platform::E_FAIL);
}

// The last free channel taken sets the busy flag and leaves the count; freeing it undoes both.
// A lock object released unused gives its channel back and unlocks it; after TakeChannel it
// gives nothing back.
TEST_F(EngineExternalPoolTest, LockObjectsLendTheChannelUntilReleasedOrTaken)
{
    TrunkSettings settings;
    settings.pool = u"Single";
    ComPtr<CExternalLine> line = AddTrunk(settings);
    ASSERT_TRUE(line);
    const std::int32_t before = ReadCounter(EngineCounter::ExternalLinesWithFreeChannel);
    const std::size_t asked = TrunkRequests().size();

    ComPtr<IUnknown> lock;
    ASSERT_EQ(line->GetLock(lock.Put()), Platform::S_OK);
    EXPECT_TRUE(IsBusy(line.Get()));
    EXPECT_FALSE(line->CanTakeOutgoingCallNow());
    EXPECT_EQ(ReadCounter(EngineCounter::ExternalLinesWithFreeChannel), before - 1);
    ComPtr<IUnknown> second;
    EXPECT_EQ(line->GetLock(second.Put()), Platform::S_FALSE);
    EXPECT_FALSE(second);

    lock = nullptr; // released without a dial
    EXPECT_FALSE(IsBusy(line.Get()));
    EXPECT_EQ(ReadCounter(EngineCounter::ExternalLinesWithFreeChannel), before);
    EXPECT_EQ(TrunkRequests(asked), (std::vector<std::string>{"Lock 3", "Unlock 3"}));

    ASSERT_EQ(line->GetLock(lock.Put()), Platform::S_OK);
    ComPtr<IExternalLineLock> lending;
    ASSERT_EQ(lock->QueryInterface(IID_IExternalLineLock, lending.PutVoid()), Platform::S_OK);
    ComPtr<IOutgoingCallChannel> channel;
    ASSERT_EQ(lending->TakeChannel(channel.Put()), Platform::S_OK);
    ASSERT_TRUE(channel);
    ComPtr<IOutgoingCallChannel> again;
    EXPECT_EQ(lending->TakeChannel(again.Put()), Platform::S_FALSE);
    lending = nullptr;
    lock = nullptr;
    EXPECT_TRUE(IsBusy(line.Get()));
    EXPECT_EQ(ReadCounter(EngineCounter::ExternalLinesWithFreeChannel), before - 1);
    EXPECT_EQ(TrunkRequests(asked), (std::vector<std::string>{"Lock 3", "Unlock 3", "Lock 3"}));
}

// Only the free channel with the lowest identity is tried: when its Lock fails the line lends
// nothing although the other channel is free, and the failure is written only when asked.
TEST_F(EngineExternalPoolTest, GetLockTriesOnlyTheLowestChannel)
{
    ComPtr<CExternalLine> line = AddTrunk();
    ASSERT_TRUE(line);
    ComPtr<IUnknown> lock;
    ASSERT_EQ(line->GetLock(lock.Put()), Platform::S_OK);
    const std::string first = TrunkRequests().back();
    ASSERT_TRUE(first == "Lock 1" || first == "Lock 2") << first;
    const Platform::ULONG lowest = first == "Lock 1" ? 1 : 2;
    lock = nullptr;

    ISoftwareProviderControl::ChannelBehaviour refusing;
    refusing.lock = Platform::E_FAIL;
    ASSERT_EQ(trunkControl_->SetChannelBehaviour(lowest, refusing), Platform::S_OK);
    for (const std::uint32_t report : {0u, 1u}) {
        SCOPED_TRACE(report);
        SetEngineSetting("ReportExternalLockFailed", report);
        events_->Clear();
        const std::size_t asked = TrunkRequests().size();
        EXPECT_EQ(line->GetLock(lock.Put()), Platform::S_FALSE);
        EXPECT_FALSE(lock);
        EXPECT_EQ(TrunkRequests(asked), (std::vector<std::string>{first}));
        EXPECT_FALSE(IsBusy(line.Get()));
        const std::vector<std::string> written = Written(MSG_SWITCHBOARD_CHANNEL_LOCK_FAILED);
        if (report) {
            ASSERT_EQ(written.size(), 1u);
            EXPECT_EQ(written[0].rfind("Trunk|" + std::to_string(lowest) + "|0x80004005|", 0), 0u) << written[0];
        } else {
            EXPECT_TRUE(written.empty());
        }
    }
}

TEST_F(EngineExternalPoolTest, AHotRestartTakesTheAddressesButRefusesAnotherPool)
{
    ComPtr<CExternalLine> line = AddTrunk();
    ASSERT_TRUE(line);
    TrunkSettings changed;
    changed.attendant = u"200";
    changed.prefix = u"0";
    ASSERT_EQ(line->BeforeReload(Reader(changed).Get()), Platform::S_OK);
    ASSERT_EQ(line->Reload(Reader(changed).Get()), Platform::S_OK);
    ExternalLineConfiguration now = line->Configuration();
    EXPECT_EQ(now.attendantAddress, Bstr(u"200"));
    EXPECT_EQ(now.callerIdPrefix, Bstr(u"0"));
    EXPECT_EQ(now.pool, Bstr(u"Trunk"));

    // The pool name is compared as written: another case is another pool.
    for (const char16_t* pool : {u"Single", u"trunk"}) {
        SCOPED_TRACE(Bstr(pool).Utf8());
        events_->Clear();
        TrunkSettings other;
        other.pool = pool;
        EXPECT_EQ(line->BeforeReload(Reader(other).Get()), SWITCHBOARD_E_INVALID_LINE_CONFIG_PARAM);
        EXPECT_EQ(Written(MSG_SWITCHBOARD_E_INVALID_LINE_CONFIG_PARAM), (std::vector<std::string>{"Trunk|Pool"}));
        EXPECT_EQ(line->Configuration().pool, Bstr(u"Trunk"));
    }
}

// The module registers the class as the configuration names it, and makes it on request.
class EngineExternalClassTest : public Testing::TempStateRootTest {};

TEST_F(EngineExternalClassTest, TheModuleRegistersAndMakesTheClass)
{
#ifdef KELVO_RES_EVENT_REGISTRAR
    ASSERT_TRUE(Testing::UseEventRegistrar(KELVO_RES_EVENT_REGISTRAR));
#endif
    ASSERT_EQ(Platform::RegisterModule(KELVO_SWITCHBOARD_MODULE), Platform::S_OK);
    for (const char16_t* progId : {u"KELvo.Switchboard.Line.External.1", u"KELvo.Switchboard.Line.External"}) {
        Platform::CLSID clsid{};
        EXPECT_EQ(Platform::CLSIDFromProgID(progId, &clsid), Platform::S_OK);
        EXPECT_EQ(clsid, CLSID_SwitchboardExternalLine);
    }
    namespace Reg = Platform::Registry;
    const std::string key = "CLSID\\{EBC74DBA-B999-40DF-9C4A-AB0A0131F67F}";
    Reg::Key inproc;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::ClassesRoot).Open(key + "\\InprocServer32", inproc, Reg::KEY_READ),
              Reg::ERROR_SUCCESS);
    std::string model;
    EXPECT_EQ(inproc.QueryString("ThreadingModel", model), Reg::ERROR_SUCCESS);
    EXPECT_EQ(model, "Free");
    Reg::Key category;
    EXPECT_EQ(Reg::Key::Root(Reg::RootKey::ClassesRoot)
                  .Open(key + "\\Implemented Categories\\{6AE25670-07CA-4F5C-8A2D-4772BD349548}", category, Reg::KEY_READ),
              Reg::ERROR_SUCCESS);

    ComPtr<ISwitchboardLine> line;
    ASSERT_EQ(Platform::CoCreateInstance(CLSID_SwitchboardExternalLine, nullptr, Platform::CLSCTX_ALL, IID_ISwitchboardLine,
                                         line.PutVoid()),
              Platform::S_OK);
    SwitchboardLineKind kind{};
    EXPECT_EQ(line->get_Kind(&kind), Platform::S_OK);
    EXPECT_EQ(kind, SwitchboardLineKind_External);
    ComPtr<Platform::IUnknown> inner;
    EXPECT_EQ(Platform::CoCreateInstance(CLSID_SwitchboardExternalLine, line.Get(), Platform::CLSCTX_ALL,
                                         Platform::IID_IUnknown, inner.PutVoid()),
              Platform::CLASS_E_NOAGGREGATION);
    line = nullptr;
    ASSERT_EQ(Platform::UnregisterModule(KELVO_SWITCHBOARD_MODULE), Platform::S_OK);
}

} // namespace
} // namespace KELvo::ExternalTests
