// The call distributor the call-center pages read, in the test's process on a SQLite file of
// the case's own, started the way the distributor's own cases start it: its connection class
// is served in process (so a page's CoCreateInstance reaches it), the remote link's classes
// are stand-ins, and its timers run on a virtual clock. Stop() withdraws the class: a page
// then finds no distributor, as with a stopped server.
#pragma once
#include "Components/Acd/QueueEngine/AcdDatabase.h"
#include "Components/Acd/QueueEngine/Algorithm.h"
#include "Components/Acd/QueueEngine/Connection.h"
#include "Components/Acd/QueueEngine/QueueEngine_proxy.h"
#include "Components/Acd/QueueEngine/SharedInstance.h"
#include "Components/Acd/QueueEngine/TimerManager.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/Com/Variant.h"
#include "Platform/Com/Categories.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Registry/Key.h"
#include "Testing/AcdRemoteStandIns.h"
#include "Testing/VirtualClock.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace Testing {

// A connection whose queue collections fail at one index, as a distributor that loses a
// queue while it is read.
namespace DistributorFaults {
inline std::int32_t& FailingItem()
{
    static std::int32_t index = -1;
    return index;
}
inline bool& FailingRegistration()
{
    static bool fail = false;
    return fail;
}
// The login name AddAgent refuses for, when not empty.
inline std::u16string& RefusedAgent()
{
    static std::u16string login;
    return login;
}
// What GetRegisteredStates2 answers instead of the distributor's list, when set.
inline std::optional<Platform::Variant>& StatesAnswer()
{
    static std::optional<Platform::Variant> answer;
    return answer;
}
class CFailingQueues final : public KELvo::Acd::IACDQueueCollectionForwarder {
public:
    using IACDQueueCollectionForwarder::IACDQueueCollectionForwarder;
    Platform::HRESULT get_Item(std::int32_t index, KELvo::Acd::IACDQueue** item) override
    {
        if (index == FailingItem()) return Platform::E_FAIL;
        return IACDQueueCollectionForwarder::get_Item(index, item);
    }
};
class CFailingSession final : public KELvo::Acd::IACDSupervisorSessionForwarder {
public:
    using IACDSupervisorSessionForwarder::IACDSupervisorSessionForwarder;
    Platform::HRESULT get_Queues(KELvo::Acd::IACDQueueCollection** queues) override
    {
        Platform::ComPtr<KELvo::Acd::IACDQueueCollection> real;
        const Platform::HRESULT hr = IACDSupervisorSessionForwarder::get_Queues(real.Put());
        if (Platform::FAILED(hr)) return hr;
        *queues = Platform::ComPtr<KELvo::Acd::IACDQueueCollection>(new CFailingQueues(real.Get())).Detach();
        return Platform::S_OK;
    }
};
class CFailingAdministration final : public KELvo::Acd::IACDAdministratorSessionForwarder {
public:
    using IACDAdministratorSessionForwarder::IACDAdministratorSessionForwarder;
    Platform::HRESULT AddAgent(KELvo::Acd::IACDQueue* queue, const Platform::Bstr& login,
                               KELvo::Acd::IACDAgent** agent) override
    {
        if (!RefusedAgent().empty() && login.View() == RefusedAgent()) return Platform::E_ACCESSDENIED;
        return IACDAdministratorSessionForwarder::AddAgent(queue, login, agent);
    }
};
class CFailingConnection final : public KELvo::Acd::IACDConnectionForwarder {
public:
    using IACDConnectionForwarder::IACDConnectionForwarder;
    Platform::HRESULT OpenAdministratorSession(KELvo::Acd::IACDAdministratorSession** session) override
    {
        Platform::ComPtr<KELvo::Acd::IACDAdministratorSession> real;
        const Platform::HRESULT hr = IACDConnectionForwarder::OpenAdministratorSession(real.Put());
        if (Platform::FAILED(hr)) return hr;
        *session =
            Platform::ComPtr<KELvo::Acd::IACDAdministratorSession>(new CFailingAdministration(real.Get())).Detach();
        return Platform::S_OK;
    }
    Platform::HRESULT OpenSupervisorSession(KELvo::Acd::IACDSupervisorSession** session) override
    {
        Platform::ComPtr<KELvo::Acd::IACDSupervisorSession> real;
        const Platform::HRESULT hr = IACDConnectionForwarder::OpenSupervisorSession(real.Put());
        if (Platform::FAILED(hr)) return hr;
        *session = Platform::ComPtr<KELvo::Acd::IACDSupervisorSession>(new CFailingSession(real.Get())).Detach();
        return Platform::S_OK;
    }
    Platform::HRESULT RegisterCustomState(const Platform::Bstr& name, KELvo::Acd::ACDObjectsType type,
                                          const Platform::Bstr& display, std::int32_t* id) override
    {
        if (FailingRegistration()) return Platform::E_ACCESSDENIED;
        return IACDConnectionForwarder::RegisterCustomState(name, type, display, id);
    }
    Platform::HRESULT GetRegisteredStates2(KELvo::Acd::ACDObjectsType type, Platform::Variant* states) override
    {
        if (!StatesAnswer()) return IACDConnectionForwarder::GetRegisteredStates2(type, states);
        *states = *StatesAnswer();
        return Platform::S_OK;
    }
};
inline Platform::HRESULT CreateFailing(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    Platform::ComPtr<KELvo::Acd::IACDConnection> real;
    const Platform::HRESULT hr = KELvo::Acd::CACDConnection::Create(outer, KELvo::Acd::IID_IACDConnection, real.PutVoid());
    if (Platform::FAILED(hr)) return hr;
    Platform::ComPtr<KELvo::Acd::IACDConnection> wrapped(new CFailingConnection(real.Get()));
    return wrapped->QueryInterface(riid, ppv);
}
} // namespace DistributorFaults

class InProcessDistributor {
public:
    InProcessDistributor()
    {
        namespace Reg = Platform::Registry;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("queue-pages-") + info->test_suite_name() + "_" + info->name();
        for (char& ch : name)
            if (ch == '/') ch = '_';
        file_ = Platform::StateDir() / (name + ".db");
        std::filesystem::create_directories(file_.parent_path());
        Reg::Key key;
        EXPECT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(KELvo::Acd::kAcdSettingsKeyPath, key), 0);
        EXPECT_EQ(key.SetString("ConnectString", "sqlite:" + file_.string()), 0);
        keep_.emplace();
        KELvo::Acd::ProcessTimers();  // made on the real clock: it outlives the virtual one
        KELvo::SetModuleClock(&clock_);
        auto factory = Platform::MakeClassFactory(&KELvo::Acd::CACDConnection::Create, Platform::FactoryKind::Normal);
        EXPECT_EQ(Platform::CoRegisterClassObject(KELvo::Acd::CLSID_ACDConnection, factory.Get(),
                                                  Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &cookie_),
                  Platform::S_OK);
        // The distributor's default algorithm, served as its module serves it.
        auto algorithm = Platform::MakeClassFactory(&KELvo::Acd::CACDDefaultAlgorithm::Create, Platform::FactoryKind::Normal);
        EXPECT_EQ(Platform::CoRegisterClassObject(KELvo::Acd::CLSID_ACDDefaultAlgorithm, algorithm.Get(),
                                                  Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE,
                                                  &algorithmCookie_),
                  Platform::S_OK);
        const Platform::CATID routers[] = {KELvo::Acd::CATID_KelvoAcdRouters};
        EXPECT_EQ(Platform::RegisterClassImplCategories(KELvo::Acd::CLSID_ACDDefaultAlgorithm, routers), Platform::S_OK);
        Platform::ComPtr<KELvo::Acd::IACDConnection> connection;
        EXPECT_EQ(KELvo::Acd::CACDConnection::Create(nullptr, KELvo::Acd::IID_IACDConnection, connection.PutVoid()),
                  Platform::S_OK);
        if (connection) EXPECT_EQ(connection->OpenAdministratorSession(admin_.Put()), Platform::S_OK);
    }
    ~InProcessDistributor()
    {
        Stop();
        Platform::CoRevokeClassObject(algorithmCookie_);
        const Platform::CATID routers[] = {KELvo::Acd::CATID_KelvoAcdRouters};
        Platform::UnregisterClassImplCategories(KELvo::Acd::CLSID_ACDDefaultAlgorithm, routers);
        DistributorFaults::FailingItem() = -1;
        DistributorFaults::FailingRegistration() = false;
        DistributorFaults::StatesAnswer().reset();
        DistributorFaults::RefusedAgent().clear();
        admin_ = nullptr;
        EXPECT_TRUE(Testing::Eventually(
            [] { return KELvo::Acd::SharedInstance<KELvo::Acd::CACDDatabase>::UseCount() == 1; }))
            << "a distributor object of the case is still held";
        keep_.reset();
        KELvo::SetModuleClock(nullptr);
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file_.string() + suffix);
    }
    InProcessDistributor(const InProcessDistributor&) = delete;
    InProcessDistributor& operator=(const InProcessDistributor&) = delete;

    // The distributor's administration, for the case to make and look at its objects.
    KELvo::Acd::IACDAdministratorSession* Admin() const { return admin_.Get(); }
    Platform::ComPtr<KELvo::Acd::IACDQueue> AddQueue(const char16_t* name, const char16_t* id)
    {
        Platform::ComPtr<KELvo::Acd::IACDQueue> queue;
        EXPECT_EQ(admin_->CreateQueue(Platform::Bstr(name), Platform::Bstr(id), queue.Put()), Platform::S_OK);
        return queue;
    }
    // From now on the queue collections a connection hands out fail at index.
    void FailQueueItemAt(std::int32_t index) { UseFaults(index, false); }
    // From now on new connections refuse to register custom states.
    void FailRegistrations() { UseFaults(-1, true); }
    // From now on the administrator sessions of new connections refuse to add the agent of
    // that login name to a queue.
    void RefuseAgent(std::u16string login)
    {
        UseFaults(-1, false);
        DistributorFaults::RefusedAgent() = std::move(login);
    }
    // From now on new connections answer GetRegisteredStates2 with answer.
    void AnswerRegisteredStates(Platform::Variant answer)
    {
        UseFaults(-1, false);
        DistributorFaults::StatesAnswer() = std::move(answer);
    }
    void UseFaults(std::int32_t failingItem, bool failRegistration)
    {
        Stop();
        DistributorFaults::FailingItem() = failingItem;
        DistributorFaults::FailingRegistration() = failRegistration;
        auto factory = Platform::MakeClassFactory(&DistributorFaults::CreateFailing, Platform::FactoryKind::Normal);
        EXPECT_EQ(Platform::CoRegisterClassObject(KELvo::Acd::CLSID_ACDConnection, factory.Get(),
                                                  Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &cookie_),
                  Platform::S_OK);
    }
    // No distributor from now on: creating its connection fails.
    void Stop()
    {
        if (cookie_) Platform::CoRevokeClassObject(cookie_);
        cookie_ = 0;
    }

private:
    std::filesystem::path file_;
    std::optional<KELvo::Acd::SharedInstanceUse<KELvo::Acd::CACDDatabase>> keep_;
    Testing::VirtualClock clock_;
    Testing::CAcdRemoteStandIns standIns_;
    Platform::DWORD cookie_ = 0;
    Platform::DWORD algorithmCookie_ = 0;
    Platform::ComPtr<KELvo::Acd::IACDAdministratorSession> admin_;
};

} // namespace Testing
