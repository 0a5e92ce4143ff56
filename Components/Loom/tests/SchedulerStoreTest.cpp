// The task store as a new scheduler reads it: the index text names the tasks (only ids
// closed by '|' count, a missing folder is skipped), the last id gives the next one, and a
// task that can never run is erased rather than kept for ever.
#include "Components/Loom/tests/SchedulerTestSupport.h"

#include <optional>

namespace KELvo::Scheduler::Tests {
namespace {

using StoreLoading = SchedulerCoreTest;

TEST_F(StoreLoading, TheIndexTextNamesTheTasksAndTheLastIdGivesTheNext)
{
    struct Case {
        const char* name;
        std::optional<std::u16string> ids; // none: the group is empty
        std::vector<std::int32_t> folders;
        std::vector<std::string> listed;
        std::string nextId;
    };
    const Case cases[] = {
        {"both folders", u"3|5|", {3, 5}, {"3", "5"}, "6"},
        {"folder 3 missing", u"3|5|", {5}, {"5"}, "6"},
        {"no final separator", u"3|5", {3, 5}, {"3"}, "6"},
        {"an empty group", std::nullopt, {}, {}, "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<IPropertyGroup> group = TasksGroup();
        ASSERT_TRUE(group);
        ASSERT_EQ(group->EraseProperty(Bstr(u"3"), Bstr(u"")), S_OK);
        ASSERT_EQ(group->EraseProperty(Bstr(u"5"), Bstr(u"")), S_OK);
        ASSERT_EQ(group->EraseProperty(Bstr(kIndexFolder), Bstr(u"")), S_OK);
        for (std::int32_t id : c.folders) ASSERT_NO_FATAL_FAILURE(StoreTask(id, OnceIn(10), u"000"));
        if (c.ids) {
            ASSERT_NO_FATAL_FAILURE(Store(kIndexFolder, u"IDs", *c.ids));
            ASSERT_NO_FATAL_FAILURE(Store(kIndexFolder, u"LastID", u"5"));
        }

        ComPtr<IScheduledTasks> tasks = MakeScheduler();
        ASSERT_TRUE(tasks);
        EXPECT_EQ(Listed(tasks.Get()), c.listed);
        EXPECT_EQ(AddTask(tasks.Get(), OnceIn(10)), c.nextId);
        tasks = nullptr;
        // The scheduler stays for the task it was given; the process's stop lets it go, so
        // that the next row reads the store anew.
        StopTaskScheduler();
    }
}

TEST_F(StoreLoading, ATaskWithoutOccurrenceIsErasedFromTheStoreAtLoad)
{
    ASSERT_NO_FATAL_FAILURE(StoreTask(3, OnceIn(-1), u"000"));
    ASSERT_NO_FATAL_FAILURE(StoreTask(5, OnceIn(2), u"005"));
    ASSERT_NO_FATAL_FAILURE(Store(kIndexFolder, u"IDs", u"3|5|"));
    ASSERT_NO_FATAL_FAILURE(Store(kIndexFolder, u"LastID", u"5"));

    ComPtr<IScheduledTasks> tasks = MakeScheduler();
    ASSERT_TRUE(tasks);
    EXPECT_EQ(Listed(tasks.Get()), std::vector<std::string>{"5"});
    EXPECT_TRUE(Stored(u"3", u"ConfigURL").IsEmpty()) << "the folder of a task that will never run";
    EXPECT_EQ(Stored(u"5", u"Parameters"), Variant(Bstr(u"005")));
    EXPECT_EQ(Stored(kIndexFolder, u"IDs"), Variant(Bstr(u"5|")));
    EXPECT_EQ(Stored(kIndexFolder, u"LastID"), Variant(Bstr(u"5")));
}

} // namespace
} // namespace KELvo::Scheduler::Tests
