// Import Agents' candidates over a model read from a stand-in facade, and the run that
// deletes several selected items with its status texts and its break on Escape.
#include "Components/Mmc/QueueConsole/FolderCommands.h"
#include "Components/Mmc/QueueConsole/tests/FakePortal.h"

#include <gtest/gtest.h>

namespace {

using namespace KELvo;
using namespace KELvo::QueueConsole;
namespace Log = Platform::EventLog;

// Tests which users Import Agents offers and how a run over several selected items proceeds. The
// import test shrinks the candidate list by turning users into agents in the model. The deletion
// tests give RunDeletion a set of callbacks that write into a Recorded, then compare the recorded
// statuses, deleted indexes and questions with the returned result.
TEST(ImportAgents, OffersTheUsersWhoAreNoAgentsYet)
{
    QueueConsoleTesting::LoadedModel loaded;
    CObjConfiguration& model = loaded.model;
    model.EnsureRead();
    ASSERT_FALSE(model.users.empty());
    const std::vector<const CObjKelvoUser*> first = ImportCandidates(model);
    ASSERT_EQ(first.size(), model.users.size());
    // The candidates point at users held by the model; adding an agent from the first one must
    // take just that user off the next list.
    model.AddAgentFromUser(*first.front());
    const std::vector<const CObjKelvoUser*> second = ImportCandidates(model);
    ASSERT_EQ(second.size(), first.size() - 1);
    // The order is kept: the former second candidate now comes first.
    EXPECT_EQ(second.front()->login, first[1]->login);
    for (const CObjKelvoUser* user : second)
        model.AddAgentFromUser(*user);
    // Every user an agent: the dialog opens with nothing to offer.
    EXPECT_TRUE(ImportCandidates(model).empty());
}

struct Recorded {
    std::vector<std::u16string> statuses;
    std::vector<int> deleted;
    int questions = 0;
};

// Builds callbacks that hold r by reference, so r has to outlive the run. escapeAt counts items
// from 1; 0 never matches, because the compared number starts at 1.
DeletionRun Recording(Recorded& r, int escapeAt, bool answerYes)
{
    DeletionRun run;
    run.setStatus = [&r](const std::u16string& text) {
        r.statuses.push_back(text);
        return Platform::S_OK;
    };
    // With escapeAt 3 this turns true once two items are deleted (2 + 1 == 3). After a No, the
    // next deletion moves the count on and it is false again, so the question comes once.
    run.escapeHeld = [&r, escapeAt] { return static_cast<int>(r.deleted.size()) + 1 == escapeAt; };
    run.confirmBreak = [&r, answerYes] {
        ++r.questions;
        return answerYes;
    };
    run.deleteItem = [&r](int index) { r.deleted.push_back(index); };
    return run;
}

TEST(DeletionRunTest, EscapeAtTheThirdOfFiveAndYesDeletesTwo)
{
    Recorded r;
    const DeletionResult result = RunDeletion(5, Recording(r, 3, true), Log::LANG_ENGLISH_US);
    EXPECT_EQ(result.result, Platform::S_OK);
    EXPECT_TRUE(result.stopped);
    // The status for the third item is set before Escape is noticed, so three items are announced
    // but only indexes 0 and 1 are deleted.
    EXPECT_EQ(r.deleted, (std::vector<int>{0, 1}));
    EXPECT_EQ(r.questions, 1);
    ASSERT_EQ(r.statuses.size(), 4u); // 1/5, 2/5, 3/5, then cancelled
    EXPECT_EQ(r.statuses.back(), u"Operation cancelled||5 selected");
}

TEST(DeletionRunTest, NoGoesOnAndThreeItemsShowTheirProgress)
{
    Recorded r;
    const DeletionResult result = RunDeletion(3, Recording(r, 2, false), Log::LANG_ENGLISH_US);
    EXPECT_FALSE(result.stopped);
    EXPECT_EQ(result.deleted, 3);
    EXPECT_EQ(r.questions, 1);
    const std::u16string prefix = u"Deleting items (hold down ESC for several seconds to break)|%";
    EXPECT_EQ(r.statuses, (std::vector<std::u16string>{prefix + u"33|1/3 done", prefix + u"66|2/3 done",
                                                       prefix + u"100|3/3 done", u"Done"}));
}

TEST(DeletionRunTest, OneItemIsDeletedWithoutProgressAndAStatusFailureEndsTheRun)
{
    Recorded single;
    // Escape would be held at the first item here, yet a single item raises no question.
    EXPECT_EQ(RunDeletion(1, Recording(single, 1, true), Log::LANG_ENGLISH_US).deleted, 1);
    EXPECT_EQ(single.questions, 0);
    EXPECT_EQ(single.statuses, (std::vector<std::u16string>{u"Done"}));

    // Without a status bar the run still deletes everything.
    Recorded quiet;
    DeletionRun run = Recording(quiet, 0, false);
    run.setStatus = nullptr;
    EXPECT_EQ(RunDeletion(4, run, Log::LANG_ENGLISH_US).deleted, 4);

    Recorded failing;
    run = Recording(failing, 0, false);
    // The very first status fails, before any deletion, and its code becomes the run's result.
    run.setStatus = [](const std::u16string&) { return Platform::E_FAIL; };
    const DeletionResult result = RunDeletion(4, run, Log::LANG_ENGLISH_US);
    EXPECT_EQ(result.result, Platform::E_FAIL);
    EXPECT_TRUE(failing.deleted.empty());
}

} // namespace
