// The logger as the active object manager and the telephony event handler see it: Load and
// its settings, the pool members, and a call log that is out of reach at load or goes
// away while calls run.
#include "Components/Logging/CallLedger/Logger/tests/LoggerFixture.h"

namespace KELvo::CallLedger::Tests {
namespace {

class ActiveObjectTest : public LoggerTest {
protected:
    // One answered internal call of its own identifier, written when its legs are gone.
    void OneCall(std::int32_t id)
    {
        auto a = Call(u"SIP/100", id, true);
        auto b = Call(u"SIP/101", id, false);
        Add(a);
        Add(b);
        State(a, T::CS_CONNECTED);
        State(b, T::CS_CONNECTED);
        Remove(a);
        Remove(b);
    }
    std::size_t EventsWith(const std::string& id)
    {
        std::size_t n = 0;
        for (const std::string& e : Events()) n += e.rfind(id, 0) == 0;
        return n;
    }
};
KELVO_LEDGER_ON_BOTH_BACKENDS(ActiveObjectTest);

TEST_P(ActiveObjectTest, ContractOfTheActiveObjectAndThePool)
{
    auto logger = CCallLedger::Make();
    auto reader = CStandInReader::Make(std::map<std::u16string, Platform::Variant>{});
    EXPECT_EQ(logger->Load(reader.Get(), nullptr), Platform::E_INVALIDARG);
    std::int32_t flags = 0;
    EXPECT_EQ(logger->Load(reader.Get(), &flags), Platform::S_OK);
    EXPECT_EQ(flags, 1);
    EXPECT_EQ(logger->BeforeReload(reader.Get()), Platform::E_FAIL);
    EXPECT_EQ(logger->Reload(reader.Get()), Platform::E_FAIL);
    EXPECT_EQ(logger->Ping(), Platform::S_OK);
    EXPECT_EQ(logger->Unload(), Platform::S_OK);

    ComPtr<Platform::IUnknown> first, second;
    ASSERT_EQ(logger->Get(first.Put()), Platform::S_OK);
    ASSERT_EQ(logger->Get(second.Put()), Platform::S_OK);
    EXPECT_EQ(first.Get(), second.Get());
    EXPECT_EQ(logger->Get(nullptr), Platform::E_POINTER);
    ComPtr<ICallLogger> callLogger;
    ASSERT_EQ(logger->Get2(IID_ICallLogger, callLogger.PutVoid()), Platform::S_OK);
    EXPECT_EQ(callLogger.Get(), static_cast<ICallLogger*>(logger.Get()));
    ComPtr<Platform::IUnknown> identity;
    ASSERT_EQ(callLogger->QueryInterface(Platform::IID_IUnknown, identity.PutVoid()), Platform::S_OK);
    EXPECT_EQ(identity.Get(), first.Get());

    EXPECT_EQ(logger->InterfaceSupportsErrorInfo(IID_ICallLogger), Platform::S_OK);
    EXPECT_EQ(logger->InterfaceSupportsErrorInfo(IID_IActiveObject), Platform::S_OK);
    EXPECT_EQ(logger->InterfaceSupportsErrorInfo(IID_IWorkingObjectPool), Platform::S_FALSE);
}

TEST_P(ActiveObjectTest, LoadFailsOnlyForTheSettingOrTheLocator)
{
    auto logger = CCallLedger::Make();
    std::int32_t flags = 0;
    auto failing = CStandInReader::Make(std::map<std::u16string, Platform::Variant>{}, Platform::HRESULT(0x80040202));
    EXPECT_EQ(logger->Load(failing.Get(), &flags), Platform::HRESULT(0x80040202));

    locator_->FailCreation(Platform::E_ACCESSDENIED);
    auto on = CStandInReader::Make(std::map<std::u16string, Platform::Variant>{{u"LoggingOn", Platform::Variant().SetBool(true)}});
    EXPECT_EQ(logger->Load(on.Get(), &flags), Platform::E_ACCESSDENIED);
    locator_->FailCreation(Platform::S_OK);
    // A text the reader converts counts as its Boolean value.
    auto text = CStandInReader::Make(std::map<std::u16string, Platform::Variant>{{u"LoggingOn", Platform::Variant(u"true")}});
    EXPECT_EQ(logger->Load(text.Get(), &flags), Platform::S_OK);
    auto a = Call(u"SIP/100", 1, true);
    EXPECT_EQ(logger->OnAddCall(a->Info()), Platform::S_OK);
    EXPECT_EQ(logger->TrackedCalls(), 1u);
    EXPECT_EQ(logger->OnRemoveCall(a->Info()), Platform::S_OK);
}

// The call log is out of reach at load: the logger loads, says so once, tracks calls, and
// every finalised identifier tries the database again; once it answers, the restoring
// event comes and that identifier's conversation is written.
TEST_P(ActiveObjectTest, DatabaseUnreachableAtLoad)
{
    SetConnectString(UnreachableConnectString());
    Load();
    EXPECT_TRUE(logger_->DatabaseLost());
    EXPECT_EQ(EventsWith("C0040000"), 1u) << ::testing::PrintToString(Events());

    auto a = Call(u"SIP/100", 60, true);
    auto b = Call(u"SIP/101", 60, false);
    Add(a);
    Add(b);
    Remove(a);
    EXPECT_TRUE(Platform::FAILED(logger_->OnRemoveCall(b->Info()))) << "the reopen fails";
    EXPECT_EQ(logger_->TrackedCalls(), 0u) << "the call is gone all the same";
    EXPECT_EQ(EventsWith("40040000"), 0u);

    SetConnectString(connectString_);
    OneCall(61);
    EXPECT_FALSE(logger_->DatabaseLost());
    EXPECT_EQ(EventsWith("40040000"), 1u);
    EXPECT_EQ(SystemRows(), (std::vector<std::string>{"SIP/100>SIP/101 t2 s0 b0 e0 d256"}));
}

// The database goes away while calls run: the first failed write says so, what is
// finalised meanwhile is dropped, and the next finalised call reopens it, says so and is
// written.
TEST_P(ActiveObjectTest, DatabaseLostWhileCallsRun)
{
    Load();
    OneCall(70);
    EXPECT_EQ(SystemRows().size(), 1u);
    {
        Db::Connection db(connectString_);
        db.Execute("ALTER TABLE Tally2_Conversation RENAME TO Tally2_Conversation_Away");
    }
    OneCall(71);
    EXPECT_TRUE(Testing::Eventually([&] { return logger_->DatabaseLost(); }));
    EXPECT_TRUE(Testing::Eventually([&] { return logger_->PendingWrites() == 0; }));
    EXPECT_EQ(EventsWith("C0040001"), 1u) << ::testing::PrintToString(Events());
    {
        Db::Connection db(connectString_);
        db.Execute("ALTER TABLE Tally2_Conversation_Away RENAME TO Tally2_Conversation");
    }
    OneCall(72);
    EXPECT_EQ(EventsWith("40040000"), 1u);
    EXPECT_EQ(EventsWith("C0040001"), 1u);
    EXPECT_EQ(SystemRows().size(), 2u);
    EXPECT_FALSE(logger_->DatabaseLost());
}

} // namespace
} // namespace KELvo::CallLedger::Tests
