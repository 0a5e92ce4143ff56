// The queue object over its row, on both backends: interfaces and notification points,
// configuration with its notifications, the display name and the algorithm.
#include "Components/Acd/QueueEngine/Algorithm.h"
#include "Components/Acd/QueueEngine/LocalTime.h"
#include "Components/Acd/QueueEngine/Queue.h"
#include "Platform/Com/DateTime.h"
#include "Components/Acd/tests/AcdDbFixture.h"
#include "Platform/Com/Categories.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Testing/Wait.h"

#include <atomic>
#include <mutex>

namespace KELvo::Acd::Tests {
namespace {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::DATE;

constexpr char kPersonalId[] = "{00000000-0000-0000-0000-0000000000A1}";

// A subscriber of every queue point: each call as one line of text.
class CQueueSink final
    : public Platform::ComObject<CQueueSink, IACDQueueConfigurationNotification, IACDQueueNotification,
                                 IACDPropertiesNotification> {
public:
    HRESULT InitOnAdvise(Platform::VARIANT_BOOL enabled, std::int32_t limit, std::int32_t waiting, std::int32_t status,
                         IACDAgentCollection* agents) override
    {
        std::int32_t count = -1;
        if (agents) agents->get_Count(&count);
        return Add("init enabled=" + std::to_string(enabled != 0) + " limit=" + std::to_string(limit) + " waiting=" +
                   std::to_string(waiting) + " status=" + std::to_string(status) + " agents=" + std::to_string(count));
    }
    HRESULT OnEnabledChanged(Platform::VARIANT_BOOL e) override { return Add("enabled " + std::to_string(e != 0)); }
    HRESULT OnDistributionLimitChanged(std::int32_t v) override { return Add("limit " + std::to_string(v)); }
    HRESULT OnWaitingLimitChanged(std::int32_t v) override { return Add("waiting " + std::to_string(v)); }
    HRESULT OnAgentAvailableStatusChanged(std::int32_t v) override { return Add("status " + std::to_string(v)); }
    HRESULT OnAgentAdded(IACDAgent*) override { return Add("agent added"); }
    HRESULT OnAgentRemoved(IACDAgent*) override { return Add("agent removed"); }
    HRESULT OnQueueTypeChanged(ACDQueueType t) override { return Add("type " + std::to_string(t)); }

    HRESULT OnRequestAdded(IACDCustomerSession*) override { return Add("request added"); }
    HRESULT OnRequestRemoved(IACDCustomerSession*) override { return Add("request removed"); }
    HRESULT InitOnAdvise(IACDCustomerSessionCollection* sessions) override
    {
        std::int32_t count = -1;
        if (sessions) sessions->get_Count(&count);
        return Add("requests " + std::to_string(count));
    }

    HRESULT OnPropertiesChanged(std::uint32_t count, const Bstr* names, const Platform::Variant*) override
    {
        std::string text = "properties";
        for (std::uint32_t i = 0; i < count; ++i) text += " " + names[i].Utf8();
        return Add(text);
    }
    HRESULT OnDisplayNameChanged(const Bstr& name) override { return Add("name " + name.Utf8()); }

    // The calls so far once there are `n` of them.
    std::vector<std::string> Calls(std::size_t n)
    {
        EXPECT_TRUE(Testing::Eventually([&] {
            std::lock_guard lock(lock_);
            return calls_.size() >= n;
        })) << "waiting for " << n << " calls";
        std::lock_guard lock(lock_);
        return calls_;
    }

private:
    HRESULT Add(std::string text)
    {
        std::lock_guard lock(lock_);
        calls_.push_back(std::move(text));
        return Platform::S_OK;
    }
    std::mutex lock_;
    std::vector<std::string> calls_;
};

template <class Itf>
Platform::DWORD Subscribe(CACDQueue* queue, CQueueSink* sink)
{
    ComPtr<Platform::IConnectionPoint> point;
    EXPECT_EQ(queue->FindConnectionPoint(Platform::IidOf<Itf>(), point.Put()), Platform::S_OK);
    Platform::DWORD cookie = 0;
    EXPECT_EQ(point->Advise(static_cast<Itf*>(sink), &cookie), Platform::S_OK);
    return cookie;
}

// Waits until every operation posted before has been committed.
void Drain(CACDDatabase& db)
{
    Testing::Gate done;
    db.Operations().Post(RCPtr::Ptr<CSqlOperation>(new CBarrierOperation({}, [&] { done.Open(); })), true);
    ASSERT_TRUE(done.Wait());
}

class QueueTest : public AcdLiveObjectsTest {};
KELVO_ACD_ON_BOTH_BACKENDS(QueueTest);

TEST_P(QueueTest, InterfacesPointsAndWhatTheStatisticsRead)
{
    SharedInstanceUse<CACDDatabase> db;
    const std::string id = RecordText(db->AddQueue("Sales", ""), "QueueID");
    ComPtr<CACDQueue> queue = CACDQueue::Load(id);

    const Platform::IID answered[] = {Platform::IID_IDispatch, IID_IACDQueue, CallStats::IID_ICallStatsQueueInfo,
                                      IID_IACDQueueInternal, Platform::IID_IConnectionPointContainer};
    ComPtr<Platform::IUnknown> identity;
    ASSERT_EQ(queue->QueryInterface(Platform::IID_IUnknown, identity.PutVoid()), Platform::S_OK);
    for (const Platform::IID& iid : answered) {
        ComPtr<Platform::IUnknown> got, back;
        ASSERT_EQ(queue->QueryInterface(iid, got.PutVoid()), Platform::S_OK);
        ASSERT_EQ(got->QueryInterface(Platform::IID_IUnknown, back.PutVoid()), Platform::S_OK);
        EXPECT_EQ(back.Get(), identity.Get());
    }
    // IDispatch is the queue's own dual interface, which comes before the statistics' one:
    // its names are the queue's.
    ComPtr<Platform::IDispatch> dispatch;
    ASSERT_EQ(queue->QueryInterface(Platform::IID_IDispatch, dispatch.PutVoid()), Platform::S_OK);
    for (const auto& [name, known] : {std::pair{u"QueueID", true}, std::pair{u"QueueGUID", false}}) {
        const char16_t* names[] = {name};
        Platform::DISPID dispid = 0;
        EXPECT_EQ(dispatch->GetIDsOfNames(Platform::GUID_NULL, names, 1, 0, &dispid) == Platform::S_OK, known)
            << Platform::Utf16ToUtf8(name);
    }
    void* object = nullptr;
    EXPECT_EQ(static_cast<IACDQueueInternal*>(queue.Get())->GetObject(&object), Platform::S_OK);
    EXPECT_EQ(object, static_cast<void*>(queue.Get()));

    // The points in the order FindConnectionPoint searches them.
    ComPtr<Platform::IEnumConnectionPoints> points;
    ASSERT_EQ(queue->EnumConnectionPoints(points.Put()), Platform::S_OK);
    std::vector<Platform::IID> order;
    for (;;) {
        ComPtr<Platform::IConnectionPoint> point;
        Platform::ULONG fetched = 0;
        if (points->Next(1, point.Put(), &fetched) != Platform::S_OK) break;
        Platform::IID iid{};
        point->GetConnectionInterface(&iid);
        order.push_back(iid);
    }
    EXPECT_EQ(order, (std::vector<Platform::IID>{IID_IACDQueueNotification, IID_IACDQueueConfigurationNotification,
                                                 IID_IACDPropertiesNotification}));
    ComPtr<Platform::IConnectionPoint> none;
    EXPECT_EQ(queue->FindConnectionPoint(IID_IACDQueue, none.Put()), Platform::CONNECT_E_NOCONNECTION);

    IACDQueue* q = queue.Get();
    Bstr queueId, guid, name, queueName;
    EXPECT_EQ(q->get_QueueID(&queueId), Platform::S_OK);
    EXPECT_EQ(queueId.Utf8(), id);
    EXPECT_EQ(queue->get_QueueGUID(&guid), Platform::S_OK);
    EXPECT_EQ(guid.View(), queueId.View());
    EXPECT_EQ(q->get_DisplayName(&name), Platform::S_OK);
    EXPECT_EQ(queue->get_QueueName(&queueName), Platform::S_OK);
    EXPECT_EQ(queueName.View(), name.View());
    std::int32_t number = 0;
    EXPECT_EQ(queue->get_QueueNumber(&number), Platform::S_OK);
    EXPECT_EQ(number, RecordInt(Look().Query("SELECT QueueNumber FROM ACD_Queue WHERE QueueID = ?", {id})[0], "QueueNumber"));
    Platform::VARIANT_BOOL personal = Platform::VARIANT_TRUE;
    EXPECT_EQ(queue->IsPersonalQueue(&personal), Platform::S_OK);
    EXPECT_EQ(personal, Platform::VARIANT_FALSE);

    std::int32_t waiting = 7;
    EXPECT_EQ(q->get_WaitingLimit(&waiting), Platform::E_NOTIMPL);
    EXPECT_EQ(q->put_WaitingLimit(3), Platform::E_NOTIMPL);
    EXPECT_EQ(waiting, 7);
    EXPECT_EQ(queue->InterfaceSupportsErrorInfo(IID_IACDQueue), Platform::S_OK);
    EXPECT_EQ(q->get_QueueID(nullptr), Platform::E_INVALIDARG);

    // Registered by identifier, without regard to case.
    CQueueRegistry registry;
    ComPtr<CACDQueue> found;
    EXPECT_FALSE(registry.FindOrCreate(queueId.View().data(), [&] { return queue; }, &found));
    std::string lower = id;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(registry.Find(Platform::Utf8ToUtf16(lower).c_str(), &found));
    EXPECT_EQ(found.Get(), queue.Get());
}

TEST_P(QueueTest, ConfigurationIsStoredAndEachSubscriberHearsItsPictureThenEveryChange)
{
    SharedInstanceUse<CACDDatabase> db;
    const std::string id = RecordText(db->AddQueue("Sales", ""), "QueueID");
    db->SetQueueSetting(CACDDatabase::QueueSetting::Limit, 2, id);
    db->SetQueueSetting(CACDDatabase::QueueSetting::AvailableStatus, 4, id);
    ComPtr<CACDQueue> queue = CACDQueue::Load(id);
    EXPECT_EQ(queue->Limiter().Limit(), 2u) << "an enabled queue's limiter has its limit";

    auto first = CQueueSink::Make(), second = CQueueSink::Make();
    Subscribe<IACDQueueConfigurationNotification>(queue.Get(), first.Get());
    EXPECT_EQ(first->Calls(1), (std::vector<std::string>{"init enabled=1 limit=2 waiting=0 status=4 agents=0"}));
    IACDQueue* q = queue.Get();
    EXPECT_EQ(q->put_DistributionLimit(5), Platform::S_OK);
    Subscribe<IACDQueueConfigurationNotification>(queue.Get(), second.Get());
    EXPECT_EQ(q->put_DistributionLimit(5), Platform::S_OK) << "the same value: stored, nothing sent";
    EXPECT_EQ(q->put_AgentAvailableStatus(9), Platform::S_OK);
    EXPECT_EQ(q->put_QueueType(ACDQueueType_Outbound), Platform::S_OK);
    EXPECT_EQ(q->put_QueueType(ACDQueueType_Outbound), Platform::S_FALSE) << "the current type";
    EXPECT_EQ(q->put_AgentAvailableStatus(10), Platform::S_OK);
    EXPECT_EQ(first->Calls(5), (std::vector<std::string>{"init enabled=1 limit=2 waiting=0 status=4 agents=0",
                                                         "limit 5", "status 9", "type 1", "status 10"}));
    EXPECT_EQ(second->Calls(4), (std::vector<std::string>{"init enabled=1 limit=5 waiting=0 status=4 agents=0",
                                                          "status 9", "type 1", "status 10"}));
    EXPECT_EQ(queue->Limiter().Limit(), 5u);

    std::int32_t value = 0;
    EXPECT_EQ(q->get_DistributionLimit(&value), Platform::S_OK);
    EXPECT_EQ(value, 5);
    ACDQueueType type = ACDQueueType_Inbound;
    EXPECT_EQ(q->get_QueueType(&type), Platform::S_OK);
    EXPECT_EQ(type, ACDQueueType_Outbound);
    const Platform::Db::Row row =
        Look().Query("SELECT \"Limit\", AvailableStatus, QueueType FROM ACD_Queue WHERE QueueID = ?", {id})[0];
    EXPECT_EQ(RecordInt(row, "Limit"), 5);
    EXPECT_EQ(RecordInt(row, "AvailableStatus"), 10);
    EXPECT_EQ(RecordInt(row, "QueueType"), 1);
    // A type outside the four is refused: neither stored nor sent.
    for (const std::int32_t bad : {-1, 4, 1000}) {
        EXPECT_EQ(q->put_QueueType(static_cast<ACDQueueType>(bad)), Platform::E_INVALIDARG) << bad;
        EXPECT_EQ(q->get_QueueType(&type), Platform::S_OK);
        EXPECT_EQ(type, ACDQueueType_Outbound) << bad;
    }
    EXPECT_EQ(RecordInt(Look().Query("SELECT QueueType FROM ACD_Queue WHERE QueueID = ?", {id})[0], "QueueType"), 1);
    EXPECT_EQ(q->put_AgentAvailableStatus(11), Platform::S_OK);
    EXPECT_EQ(first->Calls(6).back(), "status 11") << "no type change was sent before it";

    // The requests point: a new subscriber gets the loaded requests (none) first.
    auto watcher = CQueueSink::Make();
    Subscribe<IACDQueueNotification>(queue.Get(), watcher.Get());
    EXPECT_EQ(watcher->Calls(1), (std::vector<std::string>{"requests 0"}));

    // A disabled queue stores a new limit but distributes nothing.
    db->SetQueueSetting(CACDDatabase::QueueSetting::Enabled, 0, id);
    ComPtr<CACDQueue> disabled = CACDQueue::Load(id);
    EXPECT_EQ(disabled->Limiter().Limit(), 0u);
    EXPECT_EQ(static_cast<IACDQueue*>(disabled.Get())->put_DistributionLimit(8), Platform::S_OK);
    EXPECT_EQ(disabled->Limiter().Limit(), 0u);
    EXPECT_EQ(RecordInt(Look().Query("SELECT \"Limit\" FROM ACD_Queue WHERE QueueID = ?", {id})[0], "Limit"), 8);
    Platform::VARIANT_BOOL enabled = Platform::VARIANT_TRUE;
    EXPECT_EQ(static_cast<IACDQueue*>(disabled.Get())->get_Enabled(&enabled), Platform::S_OK);
    EXPECT_EQ(enabled, Platform::VARIANT_FALSE);
}

TEST_P(QueueTest, DisplayNamePropertiesAndTheRulesOfAPersonalQueue)
{
    SharedInstanceUse<CACDDatabase> db;
    const std::string id = RecordText(db->AddQueue("Sales", ""), "QueueID");
    db->AddQueue("Ann's", kPersonalId);
    db->CreateAgent("ann", "Ann", kPersonalId);
    ComPtr<CACDQueue> queue = CACDQueue::Load(id), personal = CACDQueue::Load(kPersonalId);

    auto sink = CQueueSink::Make();
    Subscribe<IACDPropertiesNotification>(queue.Get(), sink.Get());
    IACDQueue* q = queue.Get();
    EXPECT_EQ(q->put_DisplayName(Bstr()), Platform::E_INVALIDARG);
    EXPECT_EQ(q->put_DisplayName(Bstr(u"Sales East")), Platform::S_OK);
    const Platform::Variant skill(std::int32_t{3});
    EXPECT_EQ(q->put_Property(Bstr(u" "), &skill), Platform::E_INVALIDARG);
    EXPECT_EQ(q->put_Property(Bstr(u"Skill"), &skill), Platform::S_OK);
    EXPECT_EQ(sink->Calls(3), (std::vector<std::string>{"properties", "name Sales East", "properties Skill"}));
    Drain(*db);
    ComPtr<CACDQueue> again = CACDQueue::Load(id);
    Bstr name;
    static_cast<IACDQueue*>(again.Get())->get_DisplayName(&name);
    EXPECT_EQ(name.View(), std::u16string_view(u"Sales East"));
    Platform::Variant got;
    EXPECT_EQ(static_cast<IACDQueue*>(again.Get())->get_Property(Bstr(u"Skill"), &got), Platform::S_OK);
    EXPECT_EQ(got, skill) << "a queue's property is persistent";

    IACDQueue* p = personal.Get();
    Platform::VARIANT_BOOL isPersonal = Platform::VARIANT_FALSE;
    EXPECT_EQ(p->get_Personal(&isPersonal), Platform::S_OK);
    EXPECT_EQ(isPersonal, Platform::VARIANT_TRUE);
    ACDQueueType type = ACDQueueType_Inbound;
    EXPECT_EQ(p->get_QueueType(&type), Platform::S_OK);
    EXPECT_EQ(type, ACDQueueType_Personal);
    struct Refusal {
        const char* what;
        HRESULT hr;
        HRESULT expected;
    };
    const Refusal refusals[] = {
        {"rename", p->put_DisplayName(Bstr(u"Other")), static_cast<HRESULT>(ACD_E_CannotChangePersonalQueue)},
        {"type", p->put_QueueType(ACDQueueType_Outbound), static_cast<HRESULT>(ACD_E_CannotChangePersonalQueueType)},
        {"algorithm", p->SetAlgorithm(Bstr(kDefaultAlgorithmId), Bstr(u"")),
         static_cast<HRESULT>(ACD_E_CannotChangePersonalQueue)},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(r.hr, r.expected);
    }
    ComPtr<Platform::IErrorInfo> info;
    p->put_DisplayName(Bstr(u"Other"));
    ASSERT_EQ(Platform::GetErrorInfo(0, info.Put()), Platform::S_OK);
    Bstr text;
    info->GetDescription(&text);
    EXPECT_EQ(text.Utf8().rfind("Cannot change personal queue properties.", 0), 0u) << text.Utf8();
    EXPECT_EQ(RecordText(Look().Query("SELECT DisplayName FROM ACD_Queue WHERE QueueID = ?", {std::string(kPersonalId)})[0],
                         "DisplayName"),
              "Ann's");
}

TEST_P(QueueTest, ActivationTimeObjectsAreCopiesUntilChangeAndTheQueueKeepsTheRecord)
{
    const DATE now = *Platform::DateFromCalendar({2026, 12, 15, 12, 0, 0, 0});
    SetLocalDateSource([now] { return now; });
    SharedInstanceUse<CACDDatabase> db;
    const std::string id = RecordText(db->AddQueue("Sales", ""), "QueueID");
    {
        ComPtr<CACDQueue> queue = CACDQueue::Load(id);
        IACDQueue* q = queue.Get();
        EXPECT_EQ(q->get_ActivationTime(nullptr), Platform::E_INVALIDARG);
        ComPtr<IActivationTime> first, second;
        ASSERT_EQ(q->get_ActivationTime(first.Put()), Platform::S_OK);
        ASSERT_EQ(q->get_ActivationTime(second.Put()), Platform::S_OK);
        Platform::VARIANT_BOOL flag = Platform::VARIANT_FALSE;
        EXPECT_EQ(first->get_IsEmpty(&flag), Platform::S_OK);
        EXPECT_EQ(flag, Platform::VARIANT_TRUE) << "no record, RunAt passed";

        first->put_RecurrenceType(AT_RECURRENCE_DAILY);
        first->put_StartTime(*Platform::DateFromCalendar({2026, 1, 5, 9, 0, 0, 0}));
        first->put_EndTime(*Platform::DateFromCalendar({2026, 1, 5, 17, 0, 0, 0}));
        ActivationTimeRecurrenceType type = AT_RECURRENCE_ONCE;
        EXPECT_EQ(second->get_RecurrenceType(&type), Platform::S_OK);
        EXPECT_EQ(type, AT_RECURRENCE_ONCE) << "the second object has its own copy";
        EXPECT_EQ(first->Change(), Platform::S_OK);
        EXPECT_EQ(second->get_RecurrenceType(&type), Platform::S_OK);
        EXPECT_EQ(type, AT_RECURRENCE_ONCE) << "and keeps it after the first one's Change";

        EXPECT_EQ(first->IsInActivationPeriod(now, &flag), Platform::S_OK);
        EXPECT_EQ(flag, Platform::VARIANT_TRUE);
        EXPECT_EQ(first->IsInActivationPeriod(now + 0.25, &flag), Platform::S_OK);
        EXPECT_EQ(flag, Platform::VARIANT_FALSE) << "18:00";
        DATE next = 0;
        EXPECT_EQ(first->get_NextActivationTime(&next), Platform::S_OK);
        EXPECT_EQ(next, now) << "inside today's window";
        first->put_NextActivationTime(now + 2);
        EXPECT_EQ(first->get_NextActivationTime(&next), Platform::S_OK);
        EXPECT_EQ(next, *Platform::DateFromCalendar({2026, 12, 17, 12, 0, 0, 0}));
        EXPECT_EQ(first->GetNextStartTime(now + 0.25, &next), Platform::S_OK);
        EXPECT_EQ(next, *Platform::DateFromCalendar({2026, 12, 16, 9, 0, 0, 0}));
        EXPECT_EQ(first->GetNextEndTime(now, nullptr), Platform::E_INVALIDARG);
        Drain(*db);
        queue->CancelActivationTimer();
    }
    // A queue loaded again has the record; Clear empties it.
    ComPtr<CACDQueue> again = CACDQueue::Load(id);
    ComPtr<IActivationTime> third;
    ASSERT_EQ(static_cast<IACDQueue*>(again.Get())->get_ActivationTime(third.Put()), Platform::S_OK);
    ActivationTimeRecurrenceType type = AT_RECURRENCE_ONCE;
    third->get_RecurrenceType(&type);
    EXPECT_EQ(type, AT_RECURRENCE_DAILY);
    EXPECT_EQ(third->Clear(), Platform::S_OK);
    third->get_RecurrenceType(&type);
    EXPECT_EQ(type, AT_RECURRENCE_ONCE);
    ComPtr<IActivationTime> fourth;
    ASSERT_EQ(static_cast<IACDQueue*>(again.Get())->get_ActivationTime(fourth.Put()), Platform::S_OK);
    Platform::VARIANT_BOOL empty = Platform::VARIANT_FALSE;
    fourth->get_IsEmpty(&empty);
    EXPECT_EQ(empty, Platform::VARIANT_TRUE);
    SetLocalDateSource({});
}

TEST_P(QueueTest, EnabledByHandAndDisabledAtTheEndOfItsWindow)
{
    // The local time stands where the test puts it; the timers run on the steady clock.
    std::atomic<DATE> now{*Platform::DateFromCalendar({2026, 12, 15, 16, 59, 59, 0})};
    SetLocalDateSource([&now] { return now.load(); });
    SharedInstanceUse<CACDDatabase> db;
    const std::string id = RecordText(db->AddQueue("Sales", ""), "QueueID");
    db->SetQueueSetting(CACDDatabase::QueueSetting::Limit, 4, id);
    ComPtr<CACDQueue> queue = CACDQueue::Load(id);
    IACDQueue* q = queue.Get();
    auto sink = CQueueSink::Make();
    Subscribe<IACDQueueConfigurationNotification>(queue.Get(), sink.Get());
    auto stored = [&] { return RecordInt(Look().Query("SELECT Enabled FROM ACD_Queue WHERE QueueID = ?", {id})[0], "Enabled"); };

    EXPECT_EQ(q->put_Enabled(Platform::VARIANT_TRUE), Platform::S_OK) << "enabled already: nothing";
    EXPECT_EQ(q->put_Enabled(Platform::VARIANT_FALSE), Platform::S_OK);
    EXPECT_EQ(queue->Limiter().Limit(), 0u);
    EXPECT_EQ(stored(), 0);
    EXPECT_EQ(q->put_Enabled(Platform::VARIANT_TRUE), Platform::S_OK);
    EXPECT_EQ(queue->Limiter().Limit(), 4u);
    EXPECT_EQ(stored(), -1);

    // A window ending a second from now: the queue disables itself at its end.
    ComPtr<IActivationTime> activation;
    ASSERT_EQ(q->get_ActivationTime(activation.Put()), Platform::S_OK);
    activation->put_RecurrenceType(AT_RECURRENCE_DAILY);
    activation->put_StartTime(*Platform::DateFromCalendar({2026, 1, 5, 9, 0, 0, 0}));
    activation->put_EndTime(*Platform::DateFromCalendar({2026, 1, 5, 17, 0, 0, 0}));
    ASSERT_EQ(activation->Change(), Platform::S_OK);
    now = *Platform::DateFromCalendar({2026, 12, 15, 17, 0, 0, 0});
    EXPECT_EQ(sink->Calls(4), (std::vector<std::string>{"init enabled=1 limit=4 waiting=0 status=0 agents=0",
                                                        "enabled 0", "enabled 1", "enabled 0"}));
    ASSERT_TRUE(Testing::Eventually([&] { return stored() == 0; }));
    EXPECT_EQ(queue->Limiter().Limit(), 0u);
    EXPECT_EQ(stored(), 0);
    queue->CancelActivationTimer();
    SetLocalDateSource({});
}

// A plug-in that keeps its settings, and refuses the text "refuse".
class CKeepingAlgorithm final
    : public Platform::ComObject<CKeepingAlgorithm, Platform::DispatchImpl<IACDAlgorithm>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<IACDAlgorithm>>> {
public:
    HRESULT get_AlgorithmID(Bstr* id) override
    {
        *id = Bstr(u"keeping");
        return Platform::S_OK;
    }
    HRESULT get_DisplayName(Bstr* name) override
    {
        *name = settings;
        return Platform::S_OK;
    }
    HRESULT GetPriority(IACDAgentSession*, IACDCustomerSession*, double*) override { return Platform::E_NOTIMPL; }
    HRESULT Initialize(const Bstr& text) override
    {
        settings = text;
        return text.View() == u"refuse" ? Platform::E_INVALIDARG : Platform::S_OK;
    }
    Bstr settings;
};

TEST_P(QueueTest, SetAlgorithmStoresOnlyWhatInitialisedAndALoadThatFallsBackKeepsTheSettings)
{
    constexpr char16_t kListed[] = u"{5A1C0000-0000-4000-8000-0000000000B1}";
    constexpr char16_t kUnlisted[] = u"{5A1C0000-0000-4000-8000-0000000000B2}";
    Platform::CLSID listed{};
    ASSERT_EQ(Platform::GuidFromString(std::u16string_view(kListed), &listed), Platform::S_OK);
    Platform::DWORD cookie = 0;
    ASSERT_EQ(Platform::CoRegisterClassObject(
                  listed, Platform::MakeClassFactory(&Platform::CreatorOf<CKeepingAlgorithm>, Platform::FactoryKind::Normal).Get(),
                  Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &cookie),
              Platform::S_OK);
    const Platform::CATID routers[] = {CATID_KelvoAcdRouters};
    ASSERT_EQ(Platform::RegisterClassImplCategories(listed, routers), Platform::S_OK);

    SharedInstanceUse<CACDDatabase> db;
    const std::string id = RecordText(db->AddQueue("Sales", ""), "QueueID");
    ComPtr<CACDQueue> queue = CACDQueue::Load(id);
    IACDQueue* q = queue.Get();
    auto algorithmId = [&](IACDQueue* of) {
        ComPtr<IACDAlgorithm> algorithm;
        EXPECT_EQ(of->get_Algorithm(algorithm.Put()), Platform::S_OK);
        Bstr text;
        if (algorithm) algorithm->get_AlgorithmID(&text);
        return text.Utf8();
    };
    auto stored = [&] {
        const Platform::Db::Row row = Look().Query("SELECT Prioritizer, PrioritizerData FROM ACD_Queue WHERE QueueID = ?", {id})[0];
        return RecordText(row, "Prioritizer") + " " + RecordText(row, "PrioritizerData");
    };
    EXPECT_EQ(algorithmId(q), Bstr(kDefaultAlgorithmId).Utf8());

    EXPECT_EQ(q->SetAlgorithm(Bstr(), Bstr(u"x")), Platform::E_INVALIDARG);
    EXPECT_EQ(q->SetAlgorithm(Bstr(kListed), Bstr(u"refuse")), Platform::E_INVALIDARG) << "Initialize refused";
    EXPECT_EQ(q->SetAlgorithm(Bstr(kUnlisted), Bstr(u"w")), Platform::REGDB_E_CLASSNOTREG);
    EXPECT_EQ(algorithmId(q), Bstr(kDefaultAlgorithmId).Utf8()) << "the old algorithm stays";
    EXPECT_EQ(q->SetAlgorithm(Bstr(kListed), Bstr(u"weights=3")), Platform::S_OK);
    EXPECT_EQ(algorithmId(q), "keeping");
    Bstr data;
    EXPECT_EQ(q->get_AlgorithmData(&data), Platform::S_OK);
    EXPECT_EQ(data.View(), std::u16string_view(u"weights=3"));
    EXPECT_EQ(q->get_AlgorithmData(nullptr), Platform::E_INVALIDARG);
    EXPECT_EQ(stored(), Bstr(kListed).Utf8() + " weights=3");

    // Without the plug-in (or with a class outside the category) the next load runs the
    // default, says so once, and keeps what was configured.
    Platform::UnregisterClassImplCategories(listed, routers);
    const std::size_t warningsBefore = EventsWithId(static_cast<std::uint32_t>(kAlgorithmFallback)).size();
    ComPtr<CACDQueue> reloaded = CACDQueue::Load(id);
    EXPECT_EQ(algorithmId(reloaded.Get()), Bstr(kDefaultAlgorithmId).Utf8());
    EXPECT_EQ(EventsWithId(static_cast<std::uint32_t>(kAlgorithmFallback)).size(), warningsBefore + 1);
    EXPECT_EQ(static_cast<IACDQueue*>(reloaded.Get())->get_AlgorithmData(&data), Platform::S_OK);
    EXPECT_EQ(data.View(), std::u16string_view(u"weights=3"));
    EXPECT_EQ(stored(), Bstr(kListed).Utf8() + " weights=3");

    // The class gone altogether (listed again, but no longer registered): the same.
    ASSERT_EQ(Platform::RegisterClassImplCategories(listed, routers), Platform::S_OK);
    Platform::CoRevokeClassObject(cookie);
    ComPtr<CACDQueue> unregistered = CACDQueue::Load(id);
    EXPECT_EQ(algorithmId(unregistered.Get()), Bstr(kDefaultAlgorithmId).Utf8());
    EXPECT_EQ(EventsWithId(static_cast<std::uint32_t>(kAlgorithmFallback)).size(), warningsBefore + 2);
    EXPECT_EQ(static_cast<IACDQueue*>(unregistered.Get())->get_AlgorithmData(&data), Platform::S_OK);
    EXPECT_EQ(data.View(), std::u16string_view(u"weights=3"));
    EXPECT_EQ(stored(), Bstr(kListed).Utf8() + " weights=3");
    Platform::UnregisterClassImplCategories(listed, routers);

    // A malformed identifier fails the load.
    db->SetPrioritizer(id, "{malformed", "");
    EXPECT_NE(Raised([&] { CACDQueue::Load(id); }).first, Platform::S_OK);
}

} // namespace
} // namespace KELvo::Acd::Tests
