// The campaign manager's cases over a live distributor on the case's database (SQLite or a
// throw-away PostgreSQL cluster): the distributor's connection served in the process, the
// property set's module registered, the suite's user directory holding the call-center
// system user and one agent, the active object manager standing in with a translator that
// rates sequences as the case says, the outbound module's do-not-call lists on the same
// database, and the module clock virtual where a case asks for it.
#pragma once
#include "Components/Acd/Common/DncManagerLookup.h"
#include "Components/Acd/Outbound/CampaignPlanner/CampaignObjects.h"
#include "Components/Acd/Outbound/OutDialer/DncLists.h"
#include "Components/Acd/Outbound/CampaignPlanner/tests/LiveDistributor.h"
#include "Components/Acd/Outbound/OutDialer/tests/OutboundFakes.h"
#include "Components/Acd/QueueEngine/TimerManager.h"
#include "Components/Acd/tests/AcdDbFixture.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Platform/Com/SafeArray.h"
#include "Testing/VirtualClock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace KELvo::Outbound::Planner::Tests {

using Acd::Tests::Backend;
using Acd::Tests::BackendName;
using Platform::S_FALSE;
using Platform::S_OK;

inline std::vector<Variant> Elements(const Variant& array)
{
    if (!array.IsArray() || !array.Array()) return {};
    auto items = array.Array()->Elements();
    return {items.begin(), items.end()};
}

inline Variant ArrayOf(std::vector<Variant> items)
{
    Platform::SafeArray array(Platform::VT_VARIANT, static_cast<Platform::ULONG>(items.size()));
    for (std::size_t i = 0; i < items.size(); ++i) array.Elements()[i] = items[i];
    return Variant::FromArray(std::move(array));
}

template <class I>
ComPtr<I> As(const Variant& v)
{
    ComPtr<I> out;
    if (v.Type() == Platform::VT_DISPATCH && v.Dispatch()) v.Dispatch()->QueryInterface(Platform::IidOf<I>(), out.PutVoid());
    return out;
}

class CampaignPlannerTest : public Acd::Tests::AcdLiveObjectsTest {
protected:
    void SetUp() override
    {
        // The directory's store brings a state root of its own: it comes first, so the
        // distributor's settings and database are made under it.
        ASSERT_NO_FATAL_FAILURE(directory.Start());
        Acd::Tests::AcdLiveObjectsTest::SetUp();
        {
            // Campaigns are stopped queues: the distributor keeps their requests loaded.
            namespace Reg = Platform::Registry;
            Reg::Key acd;
            ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(Acd::kAcdSettingsKeyPath, acd), 0);
            ASSERT_EQ(acd.SetDword("LoadStoppedQueues", 1), 0);
        }
        systemSid = Bstr(directory.AddUser(u"CallCenterSystemUser")).Utf8();
        agentSid = Bstr(directory.AddUser(u"agent7")).Utf8();
        ASSERT_FALSE(systemSid.empty());
        ASSERT_FALSE(agentSid.empty());
        ResetSystemUserSid();
        ASSERT_EQ(Platform::RegisterModule(KELVO_PROPERTY_SET_MODULE), S_OK);
        if (VirtualTime()) {
            Acd::ProcessTimers(); // made on the real clock: it outlives the case's virtual one
            SetModuleClock(&clock);
        }
        ServeLiveConnections(&connectionCookie_);
        manager->objects[u"Switchboard/AddressTranslator"] =
            ComPtr<Platform::IUnknown>(Outbound::Tests::CPoolStandIn::Make(ComPtr<Platform::IUnknown>(
                                           static_cast<ISwitchboardAddressTranslator2*>(translator.Get())))
                                           .Get());
        ManagerObject() = ComPtr<Platform::IUnknown>(static_cast<IActiveObjectManager*>(manager.Get()));
        auto factory = Platform::MakeClassFactory(
            [](Platform::IUnknown*, Platform::REFIID riid, void** ppv) { return ManagerObject()->QueryInterface(riid, ppv); },
            Platform::FactoryKind::Normal);
        ASSERT_EQ(Platform::CoRegisterClassObject(CLSID_ActiveObjectManager, factory.Get(), Platform::CLSCTX_INPROC_SERVER,
                                                  Platform::REGCLS_MULTIPLEUSE, &managerCookie_),
                  S_OK);
        ASSERT_EQ(Platform::CoCreateInstance(Acd::CLSID_ACDConnection, nullptr, Platform::CLSCTX_ALL, Acd::IID_IACDConnection,
                                             connection.PutVoid()),
                  S_OK);
        InstallOutboundSchema(connectString_);
        ASSERT_EQ(CreateDncListManager(lists.Put()), S_OK);
        PublishDncListManager(lists.Get());
        ASSERT_EQ(connection->OpenAdministratorSession(admin.Put()), S_OK);
        planner = CCampaignManager::Make();
    }
    void TearDown() override
    {
        // The distributor lets go of its database once no request is open.
        {
            ComPtr<IACDSupervisorSession> supervisor;
            ComPtr<IACDQueueCollection> queues;
            std::int32_t count = 0;
            if (connection && Platform::SUCCEEDED(connection->OpenSupervisorSession(supervisor.Put())) &&
                Platform::SUCCEEDED(supervisor->get_Queues(queues.Put())) && Platform::SUCCEEDED(queues->get_Count(&count)))
                for (std::int32_t i = 0; i < count; ++i) {
                    ComPtr<IACDQueue> queue;
                    if (Platform::SUCCEEDED(queues->get_Item(i, queue.Put()))) queue->ClearRequests();
                }
        }
        planner.Reset();
        admin.Reset();
        connection.Reset();
        PublishDncListManager(nullptr);
        lists.Reset();
        Platform::CoRevokeClassObject(managerCookie_);
        ManagerObject() = nullptr;
        StopServingLiveConnections(connectionCookie_);
        if (VirtualTime()) SetModuleClock(nullptr);
        ResetSystemUserSid();
        Acd::Tests::AcdLiveObjectsTest::TearDown();
        directory.Stop();
    }

    // Whether the module's clock is the case's virtual one. The distributor pauses on it
    // between loads of requests, so only cases that move it have it.
    virtual bool VirtualTime() const { return false; }

    // A new campaign of the catalogue.
    ComPtr<ZEZOutboundCampaign> AddCampaign(const char16_t* name, const char16_t* id)
    {
        ComPtr<ZEZOutboundCampaign> campaign;
        EXPECT_EQ(planner->AddCampaign(Bstr(name), Bstr(id), campaign.Put()), S_OK) << Outbound::Tests::Description();
        return campaign;
    }
    ComPtr<IACDQueue> Queue(const char16_t* id)
    {
        ComPtr<IACDQueue> queue;
        EXPECT_EQ(connection->GetQueueByID(Bstr(id), queue.Put()), S_OK);
        return queue;
    }
    // A do-not-call list of the outbound module holding the numbers (';'-separated).
    ComPtr<ZEZOutboundDNCList> AddList(const char16_t* id, const char16_t* numbers)
    {
        ComPtr<ZEZOutboundDNCList> list;
        EXPECT_EQ(lists->AddList(Bstr(u"list"), Bstr(id), list.Put()), S_OK) << Outbound::Tests::Description();
        if (list) EXPECT_EQ(list->Modify(Bstr(numbers), Bstr(u"")), S_OK) << Outbound::Tests::Description();
        return list;
    }
    std::vector<std::string> Asked()
    {
        std::lock_guard guard(translator->lock);
        return translator->asked;
    }

    Outbound::Tests::UserDirectoryFixture directory;
    std::string systemSid, agentSid;
    Testing::VirtualClock clock;
    ComPtr<Outbound::Tests::CManagerStandIn> manager = Outbound::Tests::CManagerStandIn::Make();
    ComPtr<Outbound::Tests::CTranslatorStandIn> translator = Outbound::Tests::CTranslatorStandIn::Make();
    ComPtr<ZEZOutboundDNCListManager> lists;
    ComPtr<IACDConnection> connection;
    ComPtr<IACDAdministratorSession> admin;
    ComPtr<CCampaignManager> planner;

    Platform::DWORD connectionCookie_ = 0;

private:
    static ComPtr<Platform::IUnknown>& ManagerObject()
    {
        static ComPtr<Platform::IUnknown> object;
        return object;
    }
    Platform::DWORD managerCookie_ = 0;
};

} // namespace KELvo::Outbound::Planner::Tests
