// The call-center blocks in process: Loom's context and event objects, the module's clock
// virtual (Testing/BlockHarness.h), and the class ACDConnection served by a stand-in
// connection whose queues and sessions the case sets.
#pragma once
#include "Components/Acd/QueueBlocks/QueueBlockClasses.h"
#include "Components/Acd/QueueBlocks/tests/AgentSessionStandIns.h"
#include "Testing/StandInAcdConnection.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Testing/BlockHarness.h"

namespace KELvo::Acd::Blocks::Tests {

inline constexpr Platform::CLSID kAcdConnectionClass = Platform::MakeGuid("{8A88FEA0-B8EC-4525-8280-08E996438C79}");

class QueueBlocksTest : public Testing::CallControlTest {
protected:
    void SetUp() override
    {
        Testing::CallControlTest::SetUp();
        // Set before the class is registered: the factory goes through this pointer without a null
        // check.
        Connection() = connection;
        // Makes no new object: each creation is a QueryInterface on the one current connection, so
        // the blocks and the case share its queues and agents. The lambda captures nothing and
        // reads Connection() at the time of the call.
        auto factory = Platform::MakeClassFactory(
            [](Platform::IUnknown*, Platform::REFIID riid, void** ppv) { return Connection()->QueryInterface(riid, ppv); },
            Platform::FactoryKind::Normal);
        ASSERT_EQ(Platform::CoRegisterClassObject(kAcdConnectionClass, factory.Get(), Platform::CLSCTX_INPROC_SERVER,
                                                  Platform::REGCLS_MULTIPLEUSE, &cookie_),
                  Platform::S_OK);
    }
    void TearDown() override
    {
        // Revoked before the pointer is cleared, the reverse of SetUp, so that no creation through
        // the factory meets a null connection.
        Platform::CoRevokeClassObject(cookie_);
        Connection() = nullptr;
        Testing::CallControlTest::TearDown();
    }
    static ComPtr<Testing::StandInAcdConnection>& Connection()
    {
        static ComPtr<Testing::StandInAcdConnection> c;
        return c;
    }
    // A queue of the connection with agents in these states.
    ComPtr<Testing::StandInQueue> AddQueue(const char16_t* id, std::vector<std::int32_t> agentStates = {})
    {
        // Makes one agent per entry: {ready, logoff} gives two, and the default list a queue
        // without agents. A second call with the same id replaces the first queue in the
        // connection.
        auto queue = Testing::StandInQueue::Make();
        queue->queueId = Bstr(id);
        for (std::int32_t state : agentStates) {
            auto agent = Testing::StandInAgent::Make();
            agent->state = state;
            queue->agents.emplace_back(agent.Get());
        }
        connection->queues[id] = queue;
        return queue;
    }
    // Registers the name with the connection and returns the id it was given, for use as an
    // agent's state in AddQueue.
    std::int32_t StateId(const char16_t* name, ACDObjectsType type)
    {
        std::int32_t id = 0;
        connection->RegisterCustomState(Bstr(name), type, Bstr(), &id);
        return id;
    }
    // The session context's "ACDQueueItem" set to the session.
    static void PutQueueItem(Testing::Session& s, Testing::StandInCustomerSession* session)
    {
        PutByName(s.session.Get(), Bstr(u"ACDQueueItem"), Variant(static_cast<Platform::IDispatch*>(session)));
    }

    ComPtr<Testing::StandInAcdConnection> connection = Testing::StandInAcdConnection::Make();

private:
    Platform::DWORD cookie_ = 0;
};

// Reads the calling thread's error object, so it belongs on the thread where the failure came
// back. COM clears that object when it is fetched: a second call gives an empty text, as does a
// call with no error set.
inline std::string Description()
{
    ComPtr<Platform::IErrorInfo> info;
    Platform::GetErrorInfo(0, info.Put());
    Bstr text;
    if (info) info->GetDescription(&text);
    return text.Utf8();
}

} // namespace KELvo::Acd::Blocks::Tests
