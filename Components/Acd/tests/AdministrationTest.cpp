// The supervisor and administrator sessions on both backends: configuration changes stored
// and announced to supervisors (a new subscriber hears InitOnAdvise first), the personal
// queue's rules, a queue with a waiting request refused, the DeleteAgent walk, CreateAgent2
// of an existing login, the supervisors' collections counted from 1 and the algorithm list
// without an uncreatable class.
#include "Components/Acd/QueueEngine/Algorithm.h"
#include "Components/Acd/QueueEngine/Connection.h"
#include "Components/Acd/tests/AcdDbFixture.h"
#include "Components/Acd/QueueEngine/TimerManager.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Platform/Com/Categories.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Testing/AcdRemoteStandIns.h"
#include "Testing/VirtualClock.h"

namespace KELvo::Acd::Tests {
namespace {

using Platform::Bstr;
using Platform::ComPtr;

// The answer for an unknown login and for an agent or queue looked up after its deletion. A
// workstation looked up by a deleted name answers E_INVALIDARG instead.
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80050905);

std::string IdOf(IACDQueue* queue)
{
    Bstr id;
    queue->get_QueueID(&id);
    return id.Utf8();
}

std::string LoginOf(IACDAgent* agent)
{
    Bstr login;
    agent->get_LoginName(&login);
    return login.Utf8();
}

// A supervisor's subscriber: one line per notification.
class CSupervisorSink final : public Platform::ComObject<CSupervisorSink, IACDSupervisorNotification> {
public:
    // Each callback asks the object for its name while the call runs, so a line shows the name the
    // object has by then. That is why the personal queue is created as "Ann" but deleted as
    // "Annie".
    HRESULT OnQueueCreated(IACDQueue* q) override { return Add("queue created " + Name(q)); }
    HRESULT OnQueueDeleted(IACDQueue* q) override { return Add("queue deleted " + Name(q)); }
    HRESULT OnAgentCreated(IACDAgent* a) override { return Add("agent created " + LoginOf(a)); }
    HRESULT OnAgentDeleted(IACDAgent* a) override { return Add("agent deleted " + LoginOf(a)); }
    // Records only the sizes of the two collections, queues first: "init 1 0" is one queue and no
    // agent.
    HRESULT InitOnAdvise(IACDQueueCollection* queues, IACDAgentCollection* agents) override
    {
        std::int32_t q = 0, a = 0;
        queues->get_Count(&q);
        agents->get_Count(&a);
        return Add("init " + std::to_string(q) + " " + std::to_string(a));
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard g(lock_);
        return lines_;
    }
    // Waits for at least n lines and returns false if they do not come. Notifications may arrive
    // after the call that caused them has returned, so a case waits here before it compares
    // Lines().
    bool WaitForCount(std::size_t n)
    {
        return Testing::Eventually([&] {
            std::lock_guard g(lock_);
            return lines_.size() >= n;
        });
    }

private:
    static std::string Name(IACDQueue* q)
    {
        Bstr name;
        q->get_DisplayName(&name);
        return name.Utf8();
    }
    HRESULT Add(std::string line)
    {
        std::lock_guard g(lock_);
        lines_.push_back(std::move(line));
        return Platform::S_OK;
    }
    std::mutex lock_;
    std::vector<std::string> lines_;
};

class AdministrationTest : public AcdLiveObjectsTest {
protected:
    void SetUp() override
    {
        AcdLiveObjectsTest::SetUp();
        ProcessTimers(); // made on the real clock: it outlives the case's virtual one
        // The module keeps a pointer to this fixture's clock, so TearDown has to take it away
        // before the fixture is destroyed.
        SetModuleClock(&clock_);
        ASSERT_EQ(CACDConnection::Create(nullptr, IID_IACDConnection, connection_.PutVoid()), Platform::S_OK);
        // The sessions build on each other: the connection opens the administrator session, which
        // gives out the supervisor session. TearDown releases them in the reverse order.
        ASSERT_EQ(connection_->OpenAdministratorSession(admin_.Put()), Platform::S_OK);
        ASSERT_EQ(admin_->get_SupervisorSession(supervisor_.Put()), Platform::S_OK);
    }
    void TearDown() override
    {
        supervisor_ = nullptr;
        admin_ = nullptr;
        connection_ = nullptr;
        // Comes after the sessions are released, so they run on the virtual clock to their end,
        // and before the base class tears down what they used.
        SetModuleClock(nullptr);
        AcdLiveObjectsTest::TearDown();
    }
    // Advises a new sink on the supervisor session's connection point. The cookie is not kept, so
    // a case cannot unadvise; it only reads the sink it gets back. InitOnAdvise becomes the first
    // line, so a case waits for one line before it makes changes.
    ComPtr<CSupervisorSink> Subscribe()
    {
        auto sink = CSupervisorSink::Make();
        ComPtr<Platform::IConnectionPointContainer> container;
        EXPECT_EQ(supervisor_->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid()), Platform::S_OK);
        ComPtr<Platform::IConnectionPoint> point;
        EXPECT_EQ(container->FindConnectionPoint(IID_IACDSupervisorNotification, point.Put()), Platform::S_OK);
        Platform::DWORD cookie = 0;
        EXPECT_EQ(point->Advise(static_cast<IACDSupervisorNotification*>(sink.Get()), &cookie), Platform::S_OK);
        return sink;
    }

    Testing::VirtualClock clock_;
    Testing::CAcdRemoteStandIns standIns_;
    ComPtr<IACDConnection> connection_;
    ComPtr<IACDAdministratorSession> admin_;
    ComPtr<IACDSupervisorSession> supervisor_;
};

TEST_P(AdministrationTest, ChangesAreStoredAndAnnouncedAndPersonalQueuesKeepTheirRules)
{
    ComPtr<IACDQueue> sales;
    // Created before the subscription, so the sink sees Sales only as the 1 in "init 1 0" and gets
    // no "queue created" line for it.
    ASSERT_EQ(admin_->CreateQueue(Bstr(u"Sales"), Bstr(), sales.Put()), Platform::S_OK);
    // A new subscriber hears the picture first, then every change.
    ComPtr<CSupervisorSink> sink = Subscribe();
    ASSERT_TRUE(sink->WaitForCount(1));
    ComPtr<IACDAgent> ann;
    ASSERT_EQ(admin_->CreateAgent(Bstr(u"ann"), Bstr(u"Ann"), ann.Put()), Platform::S_OK);
    // One CreateAgent adds two lines, first the personal queue and then the agent, so the count
    // goes from 1 to 3.
    ASSERT_TRUE(sink->WaitForCount(3));
    EXPECT_EQ(sink->Lines(), (std::vector<std::string>{"init 1 0", "queue created Ann", "agent created ann"}));

    // CreateAgent2 of an existing login renames it and changes nothing else.
    ComPtr<IACDAgent> again;
    // The login is matched without regard to case: "ANN" finds ann, and the same object comes back
    // with a new display name. No line is added for it, as the full list at the end shows.
    ASSERT_EQ(admin_->CreateAgent2(Bstr(u"ANN"), Bstr(u"Annie"), Bstr(), again.Put()), Platform::S_OK);
    EXPECT_EQ(again.Get(), ann.Get());
    Bstr display;
    ann->get_DisplayName(&display);
    EXPECT_EQ(display.Utf8(), "Annie");

    ComPtr<IACDQueue> personal;
    ASSERT_EQ(ann->get_PersonalQueue(personal.Put()), Platform::S_OK);
    ComPtr<IACDAgent> added;
    // The calls run while the array is being filled, from top to bottom, before the loop compares
    // anything. Each one is refused, so no row changes what a later row sees.
    const struct {
        const char* what;
        HRESULT got, expected;
    } refusals[] = {
        {"member of a personal queue", admin_->AddAgent(personal.Get(), Bstr(u"ann"), added.Put()),
         static_cast<HRESULT>(0x80050907)},
        {"member leaving a personal queue", admin_->RemoveAgent(personal.Get(), ann.Get()), static_cast<HRESULT>(0x80050907)},
        {"personal queue deleted", admin_->DeleteQueue(personal.Get()), static_cast<HRESULT>(0x80050906)},
        {"unknown login", admin_->AddAgent(sales.Get(), Bstr(u"nobody"), added.Put()), kNotFound},
        {"null queue", admin_->AddAgent(nullptr, Bstr(u"ann"), added.Put()), Platform::E_INVALIDARG},
        {"null out", admin_->CreateQueue(Bstr(u"X"), Bstr(), nullptr), Platform::E_INVALIDARG},
    };
    for (const auto& r : refusals) EXPECT_EQ(r.got, r.expected) << r.what;
    ASSERT_EQ(admin_->AddAgent(sales.Get(), Bstr(u"ann"), added.Put()), Platform::S_OK);
    EXPECT_EQ(added.Get(), ann.Get());

    // A queue with a waiting request is refused and keeps its members.
    ComPtr<IACDCustomerSession> request;
    // Opens a request on Sales and finishes its initialization through the session manager,
    // another interface of the same object. From then on DeleteQueue has a reason to refuse, with
    // a code other than the one for a personal queue.
    ASSERT_EQ(sales->OpenCustomerSession(Bstr(u"Inbound"), Platform::VARIANT_FALSE, request.Put()), Platform::S_OK);
    ComPtr<IACDSessionManager> manager;
    ASSERT_EQ(request->QueryInterface(IID_IACDSessionManager, manager.PutVoid()), Platform::S_OK);
    ASSERT_EQ(manager->FinishInitialization(), Platform::S_OK);
    EXPECT_EQ(admin_->DeleteQueue(sales.Get()), static_cast<HRESULT>(0x8005090D));
    ComPtr<IACDAgentCollection> members;
    ASSERT_EQ(sales->get_Agents(members.Put()), Platform::S_OK);
    std::int32_t count = 0;
    members->get_Count(&count);
    EXPECT_EQ(count, 1);
    ComPtr<IACDQueue> found;
    // Together with the member count of 1 this shows that the refusal came before anything was
    // taken apart: the queue can still be found by its identifier.
    EXPECT_EQ(connection_->GetQueueByID(Bstr::FromUtf8(IdOf(sales.Get())), found.Put()), Platform::S_OK);
    ASSERT_EQ(request->Close(), Platform::S_OK);
    manager = nullptr;
    request = nullptr;
    ASSERT_TRUE(Testing::Eventually([&] {
        ComPtr<IACDCustomerSessionCollection> loaded;
        // Starts at -1 so that a failed get_Sessions is not taken for an empty queue. The wait is
        // needed because the closed request may leave the queue a little later than Close returns,
        // and the queue can be deleted only without it.
        std::int32_t n = -1;
        if (Platform::SUCCEEDED(sales->get_Sessions(loaded.Put()))) loaded->get_Count(&n);
        return n == 0;
    }));

    // DeleteAgent walks the agent's queues: the personal one is deleted, the others lose it.
    const std::string personalId = IdOf(personal.Get());
    ASSERT_EQ(admin_->DeleteAgent(ann.Get()), Platform::S_OK);
    members = nullptr;
    ASSERT_EQ(sales->get_Agents(members.Put()), Platform::S_OK);
    members->get_Count(&count);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(connection_->GetQueueByID(Bstr::FromUtf8(personalId), found.Put()), kNotFound);
    ComPtr<IACDAgent> gone;
    EXPECT_EQ(connection_->GetAgentByLoginName(Bstr(u"ann"), gone.Put()), kNotFound);
    // Deleting the same agent again is no error but answers S_FALSE, and it adds no second "agent
    // deleted" line.
    EXPECT_EQ(admin_->DeleteAgent(ann.Get()), Platform::S_FALSE) << "no longer registered";
    ASSERT_EQ(admin_->DeleteQueue(sales.Get()), Platform::S_OK);
    EXPECT_EQ(connection_->GetQueueByID(Bstr::FromUtf8(IdOf(sales.Get())), found.Put()), kNotFound);
    // Six lines in all: the initial one, two for the creation and three for the deletions. The
    // rename, the refused calls and the membership of Sales add none to this subscription.
    ASSERT_TRUE(sink->WaitForCount(6));
    EXPECT_EQ(sink->Lines(), (std::vector<std::string>{"init 1 0", "queue created Ann", "agent created ann",
                                                       "queue deleted Annie", "agent deleted ann", "queue deleted Sales"}));
    auto rows = Look().Query("SELECT COUNT(*) FROM ACD_Agent WHERE LoginName = 'ann'");
    EXPECT_EQ(rows[0][0].AsInt32(), 0);
}

TEST_P(AdministrationTest, WorkstationsAndTheSupervisorsCollectionsCountFromOne)
{
    ComPtr<IACDWorkstation> desk;
    ASSERT_EQ(admin_->CreateWorkstation(Bstr(u"desk1"), Bstr(u"100"), desk.Put()), Platform::S_OK);
    ComPtr<IACDWorkstation> same;
    // A name that differs only in case gives the existing workstation back and still takes over
    // the new address, so 100 becomes 200 in the same row.
    ASSERT_EQ(admin_->CreateWorkstation(Bstr(u"DESK1"), Bstr(u"200"), same.Put()), Platform::S_OK);
    EXPECT_EQ(same.Get(), desk.Get());
    Bstr address;
    ASSERT_EQ(desk->get_PBXLineAddress(&address), Platform::S_OK);
    EXPECT_EQ(address.Utf8(), "200");
    ASSERT_EQ(desk->put_DisplayName(Bstr(u"Front desk")), Platform::S_OK);
    auto rows = Look().Query("SELECT Address, DisplayName FROM ACD_Workstation WHERE Name = 'desk1'");
    ASSERT_EQ(rows.Size(), 1u);
    EXPECT_EQ(rows[0][0].AsText(), "200");
    EXPECT_EQ(rows[0][1].AsText(), "Front desk");

    ComPtr<IACDWorkstationCollection> workstations;
    ASSERT_EQ(supervisor_->get_Workstations(workstations.Put()), Platform::S_OK);
    std::int32_t count = 0;
    ASSERT_EQ(workstations->get_Count(&count), Platform::S_OK);
    ASSERT_EQ(count, 1);
    ComPtr<IACDWorkstation> item;
    // The collection tells its errors apart: index 0 is an invalid argument, an index past the
    // count fails with E_FAIL, and a null out pointer is E_POINTER.
    EXPECT_EQ(workstations->get_Item(0, item.Put()), Platform::E_INVALIDARG);
    EXPECT_EQ(workstations->get_Item(count + 1, item.Put()), Platform::E_FAIL);
    EXPECT_EQ(workstations->get_Item(1, nullptr), Platform::E_POINTER);
    ASSERT_EQ(workstations->get_Item(1, item.Put()), Platform::S_OK);
    EXPECT_EQ(item.Get(), desk.Get());

    ASSERT_EQ(admin_->DeleteWorkstation(desk.Get()), Platform::S_OK);
    ComPtr<IACDWorkstation> missing;
    EXPECT_EQ(connection_->GetWorkstationByName(Bstr(u"desk1"), missing.Put()), Platform::E_INVALIDARG);

    // Sessions by type: an empty type lists all, a type no session has none.
    ComPtr<IACDAgent> bob;
    ASSERT_EQ(admin_->CreateAgent(Bstr(u"bob"), Bstr(u"Bob"), bob.Put()), Platform::S_OK);
    ComPtr<IACDAgentSession> voice, chat;
    ASSERT_EQ(bob->OpenAgentSession(Bstr(u"Voice"), Bstr(), Platform::VARIANT_FALSE, voice.Put()), Platform::S_OK);
    ASSERT_EQ(bob->OpenAgentSession(Bstr(u"Chat"), Bstr(), Platform::VARIANT_FALSE, chat.Put()), Platform::S_OK);
    // The session type is compared exactly, so "voice" finds nothing where "Voice" finds one,
    // unlike logins and workstation names, which ignore case.
    const struct {
        const char16_t* type;
        std::int32_t expected;
    } filters[] = {{u"", 2}, {u"Voice", 1}, {u"voice", 0}, {u"Fax", 0}};
    for (const auto& f : filters) {
        ComPtr<IACDAgentSessionCollection> sessions;
        ASSERT_EQ(supervisor_->get_AgentSessions(Bstr(f.type), sessions.Put()), Platform::S_OK);
        sessions->get_Count(&count);
        EXPECT_EQ(count, f.expected) << Bstr(f.type).Utf8();
    }
    EXPECT_EQ(supervisor_->get_AgentSessions(Bstr(), nullptr), Platform::E_INVALIDARG);
    voice->Close();
    chat->Close();
    EXPECT_EQ(supervisor_->ResetRunTimeStatistics(), Platform::S_OK);
}

TEST_P(AdministrationTest, TheAlgorithmListLeavesOutAClassThatCannotBeMade)
{
    // The default algorithm, served here, and a class listed in the category that nothing serves.
    Platform::DWORD cookie = 0;
    ASSERT_EQ(Platform::CoRegisterClassObject(CLSID_ACDDefaultAlgorithm,
                                              Platform::MakeClassFactory(&CACDDefaultAlgorithm::Create,
                                                                         Platform::FactoryKind::Normal)
                                                  .Get(),
                                              Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &cookie),
              Platform::S_OK);
    // A well-formed class identifier for which no class object is registered, so listing it in the
    // category is all that is known of it and creating it fails.
    Platform::CLSID broken{};
    ASSERT_EQ(Platform::GuidFromString(std::u16string_view(u"{5A1C0000-0000-4000-8000-0000000000E7}"), &broken),
              Platform::S_OK);
    const Platform::CATID routers[] = {CATID_KelvoAcdRouters};
    ASSERT_EQ(Platform::RegisterClassImplCategories(CLSID_ACDDefaultAlgorithm, routers), Platform::S_OK);
    ASSERT_EQ(Platform::RegisterClassImplCategories(broken, routers), Platform::S_OK);
    ComPtr<IACDAlgorithms> algorithms;
    // Read only after both classes are in the category. A count of 1 means the class that could
    // not be created was skipped without failing the whole list.
    ASSERT_EQ(supervisor_->get_Algorithms(algorithms.Put()), Platform::S_OK);
    std::int32_t count = 0;
    ASSERT_EQ(algorithms->get_Count(&count), Platform::S_OK);
    EXPECT_EQ(count, 1);
    ComPtr<IACDAlgorithm> algorithm;
    EXPECT_EQ(algorithms->get_Item(0, algorithm.Put()), Platform::E_INVALIDARG);
    EXPECT_EQ(algorithms->get_Item(count + 1, algorithm.Put()), Platform::E_FAIL);
    ASSERT_EQ(algorithms->get_Item(1, algorithm.Put()), Platform::S_OK);
    Bstr id;
    ASSERT_EQ(algorithm->get_AlgorithmID(&id), Platform::S_OK);
    // The categories and the class object are registered for the process, not for this case, so
    // they are undone here; otherwise the run on the other backend would start with them in place.
    Platform::UnregisterClassImplCategories(broken, routers);
    Platform::UnregisterClassImplCategories(CLSID_ACDDefaultAlgorithm, routers);
    Platform::CoRevokeClassObject(cookie);
}

KELVO_ACD_ON_BOTH_BACKENDS(AdministrationTest);

} // namespace
} // namespace KELvo::Acd::Tests
