// The scheduler's collection of tasks: Add, Item by position and by id, Remove, the two
// enumerators over a snapshot, and who may use them with which names.
#include "Components/Loom/tests/SchedulerTestSupport.h"

#include "Components/Common/Module/ThreadToken.h"
#include "Platform/Security/Token.h"

namespace KELvo::Scheduler::Tests {
namespace {

using SchedulerTasks = SchedulerCoreTest;
using Platform::E_INVALIDARG;

std::string ItemId(IScheduleItem* item)
{
    Bstr id;
    EXPECT_EQ(item->get_id(&id), S_OK);
    return id.Utf8();
}

TEST_F(SchedulerTasks, ItemsAreFoundByPositionAndByIdAndCopyTheTask)
{
    ComPtr<IScheduledTasks> tasks = MakeScheduler();
    ASSERT_TRUE(tasks);
    const ScheduleDescription weekly{kStart + 1, kStart + 30, TSK_RECURRENCE_WEEKLY, TSK_MONDAY | TSK_HAS_END_DATE, 2};
    ASSERT_EQ(AddTask(tasks.Get(), OnceIn(1.5)), "1");
    ASSERT_EQ(AddTask(tasks.Get(), weekly), "2");
    ASSERT_EQ(AddTask(tasks.Get(), OnceIn(1.5)), "3");
    const Variant first(Bstr(u"1"));
    ASSERT_EQ(tasks->Remove(&first), S_OK);

    struct Case {
        const char* name;
        Variant key;
        HRESULT hr;
        std::string result; // the id, or the failure's description
    };
    const Case cases[] = {
        {"position 0", Variant(std::int32_t{0}), S_OK, "2"},
        {"position 1 as a double", Variant(1.0), S_OK, "3"},
        {"id as text", Variant(Bstr(u"3")), S_OK, "3"},
        {"id with trailing text", Variant(Bstr(u"2 ")), S_OK, "2"},
        {"position equal to the count", Variant(std::int32_t{2}), E_INVALIDARG, "Assertion failed - idx<items.size()"},
        {"removed id", Variant(Bstr(u"1")), E_INVALIDARG,
         "Assertion failed - m_Tasks.GetTaskByID(GetIDByVariant(IdxOrID),data)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<IScheduleItem> item;
        ASSERT_EQ(tasks->get_Item(&c.key, item.Put()), c.hr);
        EXPECT_EQ(item ? ItemId(item.Get()) : ErrorDescription(), c.result);
    }

    ComPtr<IScheduleItem> item;
    const Variant second(Bstr(u"2"));
    ASSERT_EQ(tasks->get_Item(&second, item.Put()), S_OK);
    Bstr url, service, parameters;
    Platform::DATE start = 0, end = 0;
    std::int32_t type = -1, flags = -1, period = -1;
    EXPECT_EQ(item->get_ConfigObjectURL(&url), S_OK);
    EXPECT_EQ(item->get_ServiceName(&service), S_OK);
    EXPECT_EQ(item->get_Parameters(&parameters), S_OK);
    EXPECT_EQ(item->get_StartTime(&start), S_OK);
    EXPECT_EQ(item->get_EndTime(&end), S_OK);
    EXPECT_EQ(item->get_RecurrenceType(&type), S_OK);
    EXPECT_EQ(item->get_RecurrenceFlags(&flags), S_OK);
    EXPECT_EQ(item->get_RecurrencePeriod(&period), S_OK);
    EXPECT_EQ(url.Utf8(), "KELvo.ORB:!{3361B80E-D28C-4438-8D28-6F100CB42FEF}");
    EXPECT_EQ(service.Utf8(), "Conference");
    EXPECT_EQ(parameters.Utf8(), "006");
    EXPECT_EQ((ScheduleDescription{start, end, type, flags, period}), weekly);
    EXPECT_EQ(item->get_id(nullptr), E_INVALIDARG);
    // The item is a copy: the task's removal leaves it whole.
    ASSERT_EQ(tasks->Remove(&second), S_OK);
    EXPECT_EQ(ItemId(item.Get()), "2");
}

TEST_F(SchedulerTasks, RemovingRewritesTheIndexAndLeavesUnknownIdsAlone)
{
    ComPtr<IScheduledTasks> tasks = MakeScheduler();
    ASSERT_TRUE(tasks);
    for (int i = 0; i < 3; ++i) AddTask(tasks.Get(), OnceIn(1.5));
    ASSERT_EQ(Stored(kIndexFolder, u"IDs"), Variant(Bstr(u"1|2|3|")));

    const Variant middle(std::int32_t{1}), unknown(Bstr(u"9"));
    EXPECT_EQ(tasks->Remove(&middle), S_OK);
    EXPECT_EQ(tasks->Remove(&unknown), S_OK);
    EXPECT_EQ(Listed(tasks.Get()), (std::vector<std::string>{"1", "3"}));
    EXPECT_TRUE(Stored(u"2", u"Time").IsEmpty());
    EXPECT_EQ(Stored(u"3", u"ServiceName"), Variant(Bstr(u"Conference")));
    EXPECT_EQ(Stored(kIndexFolder, u"IDs"), Variant(Bstr(u"1|3|")));
    EXPECT_EQ(Stored(kIndexFolder, u"LastID"), Variant(Bstr(u"3")));
    const Variant outside(std::int32_t{2});
    EXPECT_EQ(tasks->Remove(&outside), E_INVALIDARG);
}

TEST_F(SchedulerTasks, EnumeratorsKeepTheirSnapshotAndGiveEmptyEntriesForRemovedTasks)
{
    ComPtr<IScheduledTasks> tasks = MakeScheduler();
    ASSERT_TRUE(tasks);
    AddTask(tasks.Get(), OnceIn(1.5));
    AddTask(tasks.Get(), OnceIn(1.5));
    ComPtr<IEnumScheduleItem> items;
    ComPtr<Platform::IUnknown> unknown;
    ASSERT_EQ(tasks->EnumerateScheduleItems(items.Put()), S_OK);
    ASSERT_EQ(tasks->_NewEnum(unknown.Put()), S_OK);
    ComPtr<Platform::IEnumVARIANT> variants;
    ASSERT_EQ(unknown->QueryInterface(Platform::IID_IEnumVARIANT, variants.PutVoid()), S_OK);
    const Variant first(Bstr(u"1"));
    ASSERT_EQ(tasks->Remove(&first), S_OK);
    AddTask(tasks.Get(), OnceIn(1.5)); // not in the snapshots

    IScheduleItem* fetched[3] = {};
    std::uint32_t count = 0;
    ASSERT_EQ(items->Next(3, fetched, &count), S_FALSE);
    EXPECT_EQ(count, 2u) << "the removed task still counts";
    EXPECT_EQ(fetched[0], nullptr);
    ASSERT_NE(fetched[1], nullptr);
    EXPECT_EQ(ItemId(fetched[1]), "2");
    fetched[1]->Release();

    Variant values[2];
    Platform::ULONG got = 0;
    ASSERT_EQ(variants->Next(2, values, &got), S_OK);
    EXPECT_EQ(got, 2u);
    EXPECT_TRUE(values[0].IsEmpty());
    ASSERT_EQ(values[1].Type(), Platform::VT_DISPATCH);
    ComPtr<IScheduleItem> second;
    ASSERT_EQ(values[1].Dispatch()->QueryInterface(IID_IScheduleItem, second.PutVoid()), S_OK);
    EXPECT_EQ(ItemId(second.Get()), "2");

    // Reset, Skip and Clone move over the same snapshot.
    ASSERT_EQ(items->Reset(), S_OK);
    EXPECT_EQ(items->Skip(1), S_OK);
    ComPtr<IEnumScheduleItem> clone;
    ASSERT_EQ(items->Clone(clone.Put()), S_OK);
    ComPtr<IScheduleItem> next;
    ASSERT_EQ(clone->Next(1, next.Put(), nullptr), S_OK);
    EXPECT_EQ(ItemId(next.Get()), "2");
    EXPECT_EQ(clone->Skip(1), S_FALSE);
}

TEST_F(SchedulerTasks, OnlyTheManagersNamesAreTaken)
{
    ComPtr<IScheduledTasks> tasks = MakeScheduler();
    ASSERT_TRUE(tasks);
    for (const char16_t* url : {u"clsid:40E4E710-0222-11D3-9601-00000101371B", u"KELvo.ORB:", u"KELvo.ORB:!{12}",
                                u"KELvo.ORB:!Services", u"file:///tmp/x", u""}) {
        SCOPED_TRACE(Bstr(url).Utf8());
        EXPECT_EQ(AddTask(tasks.Get(), OnceIn(1.5), E_INVALIDARG, url), "");
        EXPECT_NE(ErrorDescription().find("KELvo.ORB:"), std::string::npos);
    }
    EXPECT_EQ(Count(tasks.Get()), 0);
    EXPECT_TRUE(Stored(u"1", u"ConfigURL").IsEmpty());
    for (const char16_t* url : {u"KELvo.ORB:Services/Conference", u"kelvo.orb:!{3361B80E-D28C-4438-8D28-6F100CB42FEF}"}) {
        SCOPED_TRACE(Bstr(url).Utf8());
        EXPECT_NE(AddTask(tasks.Get(), OnceIn(1.5), S_OK, url), "");
    }
}

TEST_F(SchedulerTasks, CallersWithoutTheServerOrAdministratorsRoleAreRefused)
{
    ComPtr<IScheduledTasks> tasks = MakeScheduler();
    ASSERT_TRUE(tasks);
    AddTask(tasks.Get(), OnceIn(1.5));
    const auto user = Platform::Security::Token::ForIds(1001, 5001, {});
    const auto outsider = Platform::Security::Token::ForIds(1007, 5009, {});
    for (const auto* token : {&user, &outsider}) {
        Security::CPeerTokenScope caller(*token);
        const Variant first(std::int32_t{0});
        ComPtr<IScheduleItem> item;
        ComPtr<Platform::IUnknown> variants;
        ComPtr<IEnumScheduleItem> items;
        std::int32_t count = -1;
        EXPECT_EQ(tasks->get_Count(&count), Platform::E_ACCESSDENIED);
        EXPECT_EQ(tasks->get_Item(&first, item.Put()), Platform::E_ACCESSDENIED);
        EXPECT_EQ(tasks->_NewEnum(variants.Put()), Platform::E_ACCESSDENIED);
        EXPECT_EQ(tasks->EnumerateScheduleItems(items.Put()), Platform::E_ACCESSDENIED);
        EXPECT_EQ(tasks->Remove(&first), Platform::E_ACCESSDENIED);
        EXPECT_EQ(AddTask(tasks.Get(), OnceIn(1.5), Platform::E_ACCESSDENIED), "");
        // The wake-up of the scheduler's own timers is not for callers.
        ComPtr<IScheduledTaskTimer> timer;
        ASSERT_EQ(tasks->QueryInterface(IID_IScheduledTaskTimer, timer.PutVoid()), S_OK);
        EXPECT_EQ(timer->OnTimer(1), Platform::E_ACCESSDENIED);
    }
    EXPECT_EQ(Listed(tasks.Get()), std::vector<std::string>{"1"});
    // An administrator may, but not wake a task either.
    const auto admin = Platform::Security::Token::ForIds(1006, 5002, {});
    Security::CPeerTokenScope caller(admin);
    EXPECT_EQ(Count(tasks.Get()), 1);
    EXPECT_EQ(AddTask(tasks.Get(), OnceIn(1.5)), "2");
    ComPtr<IScheduledTaskTimer> timer;
    ASSERT_EQ(tasks->QueryInterface(IID_IScheduledTaskTimer, timer.PutVoid()), S_OK);
    EXPECT_EQ(timer->OnTimer(1), Platform::E_ACCESSDENIED);
    EXPECT_EQ(Count(tasks.Get()), 2);
}

} // namespace
} // namespace KELvo::Scheduler::Tests
