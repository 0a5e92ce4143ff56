// The logger behind the telephony event handler, over the virtual PBX's lines: calls between
// two lines of the engine, seen through the telephony layer's call objects, end up as rows
// of the call log.
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Logging/CallLedger/Logger/CallLedgerObject.h"
#include "Components/Logging/CallLedger/LedgerSettings.h"
#include "Components/Switchboard/CallEventHub/CallRegistry.h"
#include "Components/Switchboard/CallEventHub/Events.h"
#include "Components/Switchboard/CallEventHub/SessionRun.h"
#include "Platform/Db/Db.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/Telephony/ProviderList.h"
#include "Testing/CallEventHubStandIns/CallEventHubStandIns.h"
#include "Testing/CallEventHubStandIns/HandlerClasses.h"
#include "Testing/SwitchboardScenario/SwitchboardScenario.h"
#include "Testing/TempStateRoot.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

namespace KELvo::CallLedger::Tests {
namespace {

namespace Log = Platform::EventLog;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::Variant;

// The lines' service: answers an offered call and keeps it until the session is stopped.
// The handler owns the caller's line too, so the caller's own call gets a session of its
// own once it is connected: that one has nothing to answer and is only kept, as a session
// that ends by itself hangs its call up.
class CAnsweringBlock final : public Platform::ComObject<CAnsweringBlock, IServiceBlock> {
public:
    HRESULT Run(Platform::IDispatchEx*, Platform::IDispatchEx* session, Platform::IDispatchEx*, IEventObject* stop) override
    {
        Variant held = GetContextMember(session, c_strTAPIContextKey);
        ComPtr<ITAPIContext> context;
        if (held.Type() == Platform::VT_DISPATCH && held.Dispatch())
            held.Dispatch()->QueryInterface(Platform::IidOf<ITAPIContext>(), context.PutVoid());
        ComPtr<T::ITCallInfo> call;
        if (!context || context->get_Call(call.Put()) != Platform::S_OK || !call) return Platform::E_FAIL;
        T::CALL_STATE state = T::CS_IDLE;
        if (call->get_CallState(&state) != Platform::S_OK) return Platform::E_FAIL;
        if (state != T::CS_OFFERING) {
            if (stop) stop->Wait(20000);
            return Platform::S_OK;
        }
        // The answer follows the offer's own accept, as a user's who picks up a ringing line:
        // the logger sees the called leg offered, then connected.
        placed.WaitFor(1);
        offered.Add();
        if (!answer) {
            if (stop) stop->Wait(20000);
            return Platform::S_OK;
        }
        ComPtr<T::ITBasicCallControl> control;
        call->QueryInterface(Platform::IidOf<T::ITBasicCallControl>(), control.PutVoid());
        if (!control || control->Answer() != Platform::S_OK) return Platform::E_FAIL;
        answered.Add();
        if (stop) stop->Wait(20000);
        return Platform::S_OK;
    }
    Testing::Counter placed, offered, answered;
    std::atomic<bool> answer{true};
};

class EngineCallsTest : public Testing::TempStateRootTest {
protected:
    void SetUp() override
    {
        Testing::TempStateRootTest::SetUp();
        scenario_ = std::make_unique<Testing::SwitchboardScenario>();
        a_ = scenario_->AddLine(u"A", u"301");
        b_ = scenario_->AddLine(u"B", u"302");
        for (const char16_t* line : {u"A", u"B"}) {
            LmLineInfo info{};
            info.Kind = LMLK_INTERNAL_LINE;
            info.strLineId = Bstr(line);
            scenario_->Locator().AddLine(info);
        }
        // The call log: a SQLite file of the scenario's state root.
        Platform::Registry::Key key;
        ASSERT_EQ(Platform::Registry::Key::Root(Platform::Registry::RootKey::LocalMachine).Create(kCallLedgerKeyPath, key),
                  0);
        connectString_ = "sqlite:" + (Platform::StateDir() / "calllog.db").string();
        ASSERT_EQ(key.SetString("ConnectString", connectString_), 0);
        ASSERT_EQ(key.SetDword("Verbose", 1), 0);

        ASSERT_TRUE(Testing::RegisterHandlerClasses(cookies_, KELVO_CALLEVENTHUB_MODULE, KELVO_PROPERTY_SET_MODULE));
        Log::AddSink(sink_);

        std::int32_t flags = 0;
        auto reader = Testing::CConfigReaderStandIn::Make(
            std::map<std::u16string, Variant>{{u"LoggingOn", Variant().SetBool(true)}});
        ASSERT_EQ(logger_->Load(reader.Get(), &flags), Platform::S_OK);
        block_ = Testing::CObjectPool::Make(ComPtr<Platform::IUnknown>(static_cast<IServiceBlock*>(answering_.Get())));
        loggerPool_ = Testing::CObjectPool::Make(ComPtr<Platform::IUnknown>(static_cast<ICallLogger*>(logger_.Get())));
        Platform::DWORD id = 0;
        ASSERT_EQ(T::lineAddProvider("LineBridge.tsp", &id), 0);
        scenario_->AddTelephonyHandler({{u"A", u"B"}, 1, 1, true}, ComPtr<IActiveObject>(block_.Get()),
                                       ComPtr<IActiveObject>(loggerPool_.Get()));
        scenario_->Load();
    }
    void TearDown() override
    {
        if (auto handler = scenario_->Handler()) {
            ComPtr<IActiveObject> active;
            ASSERT_EQ(handler->QueryInterface(Platform::IidOf<IActiveObject>(), active.PutVoid()), Platform::S_OK);
            EXPECT_EQ(active->Unload(), Platform::S_OK);
        }
        Testing::WaitForTelephonyShutdown(scenario_->Clock(), *sink_);
        Log::RemoveSink(sink_);
        for (auto cookie : cookies_) Platform::CoRevokeClassObject(cookie);
        EXPECT_TRUE(Testing::Eventually([&] { return logger_->PendingWrites() == 0; }));
        a_ = nullptr;
        b_ = nullptr;
        scenario_.reset();
        Testing::TempStateRootTest::TearDown();
    }
    // The system log: "<line 1>><line 2> t<type> <connected or never> d<code>".
    std::vector<std::string> Rows()
    {
        std::vector<std::string> out;
        Platform::Db::Connection db(connectString_);
        for (const auto& r : db.Query("SELECT l1.LineID, l2.LineID, c.ConvType, c.BothConnectedTime, c.DisconnectionCode "
                                      "FROM Tally2_Conversation c JOIN Tally2_Line l1 ON l1.DictKey = c.LineKey1 "
                                      "JOIN Tally2_Line l2 ON l2.DictKey = c.LineKey2 ORDER BY c.DictKey"))
            out.push_back(r[0].AsText() + ">" + r[1].AsText() + " t" + std::to_string(r[2].AsInt64()) +
                          (r[3].IsNull() ? " never" : " connected") + " d" + std::to_string(r[4].AsInt64()));
        return out;
    }

    std::unique_ptr<Testing::SwitchboardScenario> scenario_;
    ComPtr<CVirtualLine> a_, b_;
    std::vector<Platform::DWORD> cookies_;
    std::shared_ptr<Log::MemorySink> sink_ = std::make_shared<Log::MemorySink>();
    std::string connectString_;
    ComPtr<CAnsweringBlock> answering_ = CAnsweringBlock::Make();
    ComPtr<CCallLedger> logger_ = CCallLedger::Make();
    ComPtr<Testing::CObjectPool> block_, loggerPool_;
};

// B calls A, A's service answers, B hangs up: the two legs of the engine's call hub make one
// two-party conversation, written once both calls are gone.
TEST_F(EngineCallsTest, AnAnsweredCallBetweenTwoLinesIsWritten)
{
    ASSERT_TRUE(scenario_->Handler());
    ComPtr<ISwitchboardCall> outgoing;
    ASSERT_EQ(b_->PlaceCall(Bstr(u"301"), nullptr, outgoing.Put()), Platform::S_OK);
    answering_->placed.Add();
    ASSERT_TRUE(answering_->answered.WaitFor(1, std::chrono::seconds(20)));
    const auto state = [&] {
        CCR_STATE s = CCR_STATE_UNKNOWN;
        outgoing->get_State(&s);
        return s;
    };
    ASSERT_TRUE(Testing::Eventually([&] { return state() == CCR_STATE_CONNECTED; }, std::chrono::seconds(20)));
    // The logger hears of the calls after the engine changed them, and reads their state
    // then: the hang-up waits until it has counted both legs connected.
    std::int32_t hub = 0;
    ASSERT_EQ(outgoing->get_CallHubID(&hub), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] {
        const auto pairs = logger_->Pairs(hub);
        return pairs.size() == 1 && pairs[0].bothConnectedReported;
    }, std::chrono::seconds(20)));
    EXPECT_EQ(logger_->Pairs(hub)[0].type, 2);
    // The caller's call is still up: nobody but the caller ends it.
    EXPECT_EQ(outgoing->Disconnect(CCR_DISCONNECT_NORMAL), Platform::S_OK) << std::hex << state();
    EXPECT_TRUE(Testing::Eventually([&] { return logger_->TrackedCalls() == 0 && logger_->PendingWrites() == 0; },
                                    std::chrono::seconds(20)))
        << logger_->TrackedCalls();
    EXPECT_EQ(Rows(), (std::vector<std::string>{"B>A t2 connected d256"}));
}

// B calls A and gives up while A still rings: one conversation that never had both legs
// connected, ended as the caller's leg ended it.
TEST_F(EngineCallsTest, ACallGivenUpWhileRingingIsWrittenAsNeverConnected)
{
    ASSERT_TRUE(scenario_->Handler());
    answering_->answer = false;
    ComPtr<ISwitchboardCall> outgoing;
    ASSERT_EQ(b_->PlaceCall(Bstr(u"301"), nullptr, outgoing.Put()), Platform::S_OK);
    answering_->placed.Add();
    ASSERT_TRUE(answering_->offered.WaitFor(1, std::chrono::seconds(20)));
    std::int32_t hub = 0;
    ASSERT_EQ(outgoing->get_CallHubID(&hub), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] { return logger_->Pairs(hub).size() == 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(outgoing->Disconnect(CCR_DISCONNECT_NORMAL), Platform::S_OK);
    EXPECT_TRUE(Testing::Eventually([&] { return logger_->TrackedCalls() == 0 && logger_->PendingWrites() == 0; },
                                    std::chrono::seconds(20)))
        << logger_->TrackedCalls();
    EXPECT_EQ(Rows(), (std::vector<std::string>{"B>A t2 never d256"}));
}

} // namespace
} // namespace KELvo::CallLedger::Tests
