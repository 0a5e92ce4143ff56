// Importing directory accounts: nothing chosen, only users already, a break by Esc, the
// questions of a group failure (silencing the rest, the last account's), Shift skipping the
// group, and a user that cannot be made leaving the account out of the group again.
#include "Components/Mmc/ServerConsole/MultiDelete.h"
#include "Components/Mmc/ServerConsole/Users/ImportLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <vector>

namespace KELvo::ServerConsole {
namespace {

using namespace Platform;
using Answer = IImportSite::Answer;

// The tests run ImportUsers against in-memory fakes of the directory, the user store, the site
// that talks to the user, and the keyboard. Each fake is given its refusals, answers or key
// presses beforehand and records what the loop does to it, so a test sets up the fakes, runs the
// import once and compares the records. The key state is installed globally by the fixture and
// withdrawn when it ends, and its poll counter runs on between imports in one test. Texts are kept
// as UTF-8 so they can be compared with plain literals.
std::string Narrow(const std::u16string& s) { return Utf16ToUtf8(s); }

// Accounts are numbered from S-1, and the display name is "user " plus the id. That is why the
// expected messages read "Cannot import user user S-2".
class CDirectory final : public IImportDirectory {
public:
    explicit CDirectory(int count)
    {
        for (int i = 1; i <= count; ++i) accounts.push_back(u"S-" + Utf8ToUtf16(std::to_string(i)));
    }
    std::size_t Count() override { return accounts.size(); }
    std::u16string AccountId(std::size_t index) override { return accounts.at(index); }
    std::u16string DisplayName(std::size_t index) override { return u"user " + accounts.at(index); }
    bool IsMember(const std::u16string& id) override
    {
        // Counted so that a test can prove the question was not asked at all, which the answer
        // alone would not show.
        ++membershipAsked;
        return members.count(id) != 0;
    }
    void AddMember(const std::u16string& id) override
    {
        // Thrown before the insert, so a refused account does not show up among the members.
        if (refuseGroup.count(id)) throw ComError(E_ACCESSDENIED, std::u16string_view(u"Access is denied."));
        members.insert(id);
    }
    void RemoveMember(const std::u16string& id) override { members.erase(id); }

    std::vector<std::u16string> accounts;
    std::set<std::u16string> members, refuseGroup;
    int membershipAsked = 0;
};

// The transaction calls and the added ids are recorded apart. Rollback leaves added as it is, and
// AddUser does not extend users, so a later run on the same store would see the same users as
// before.
class CStore final : public IImportStore {
public:
    std::set<std::u16string> UserIds() override { return users; }
    void Begin() override { calls.push_back("Begin"); }
    void AddUser(const std::u16string& id) override
    {
        if (refuse.count(id)) throw ComError(E_INVALIDARG, std::u16string_view(u"The account cannot be a user."));
        added.push_back(id);
    }
    void Commit() override { calls.push_back("Commit"); }
    void Rollback() override { calls.push_back("Rollback"); }

    std::set<std::u16string> users, refuse;
    std::vector<std::u16string> added;
    std::vector<std::string> calls;
};

class CSite final : public IImportSite {
public:
    bool HasStatus() override { return true; }
    void SetStatusText(const std::u16string& text) override { texts.push_back(Narrow(text)); }
    Answer Ask(const std::u16string& text, bool withCancel) override
    {
        questions.push_back(Narrow(text));
        // Pushed together with the question, so the same index in both lists belongs to one Ask.
        cancels.push_back(withCancel);
        // Once the prepared answers run out, the reply is No. Several tests rely on this: a site
        // without answers goes on after Esc, but stops at "Do you want to continue?".
        const Answer a = answers.empty() ? Answer::No : answers.front();
        if (!answers.empty()) answers.pop_front();
        return a;
    }
    void ShowMessage(const std::u16string& text) override { shown.push_back(Narrow(text)); }
    void ReportError(const ComError& e) override { errors.push_back(e.Error()); }
    void Reload() override { ++reloads; }

    std::deque<Answer> answers;
    std::vector<std::string> texts, questions, shown;
    std::vector<bool> cancels;
    std::vector<HRESULT> errors;
    int reloads = 0;
};

class CKeys final : public IKeyState {
public:
    // escapeAt holds poll numbers counted from 0, not account numbers. Every call moves the
    // counter on, so {2} presses Esc at the third poll alone. An account that is not polled shifts
    // the ones after it.
    bool EscapeDown() override { return std::find(escapeAt.begin(), escapeAt.end(), polls++) != escapeAt.end(); }
    bool ShiftDown() override { return shift; }
    std::vector<int> escapeAt;
    int polls = 0;
    bool shift = false;
};

// The percentage is cut to a whole number: for three accounts it runs 33, 66, 100. n must not be
// 0.
std::string Progress(int i, int n)
{
    return "Importing users (hold down ESC for several seconds to break)|%" + std::to_string(i * 100 / n) + "|" +
           std::to_string(i) + "/" + std::to_string(n) + " done";
}

class ServerConsoleImportTest : public ::testing::Test {
protected:
    ServerConsoleImportTest() { SetKeyState(&keys); }
    // The destructor's body runs before the members are destroyed, so the pointer is withdrawn
    // while keys still exists.
    ~ServerConsoleImportTest() override { SetKeyState(nullptr); }
    CKeys keys;
    CStore store;
    CSite site;
};

TEST_F(ServerConsoleImportTest, NothingChosenDoesNothing)
{
    CDirectory directory(0);
    EXPECT_EQ(ImportUsers(directory, store, site), S_OK);
    EXPECT_TRUE(site.texts.empty());
    EXPECT_EQ(site.reloads, 0);
    // Not even Begin is called, so an empty choice opens no transaction.
    EXPECT_TRUE(store.calls.empty());
}

TEST_F(ServerConsoleImportTest, AccountsThatAreUsersArePassedOver)
{
    CDirectory directory(3);
    store.users = {u"S-1", u"S-2", u"S-3"};
    // Esc would be down at each of the first three polls, so a single poll would lead to a
    // question.
    keys.escapeAt = {0, 1, 2};
    EXPECT_EQ(ImportUsers(directory, store, site), S_OK);
    // The final count covers the accounts passed over as well: three are gone through and none is
    // added, yet the text says 3.
    EXPECT_EQ(site.texts, (std::vector<std::string>{Progress(1, 3), Progress(2, 3), Progress(3, 3), "Done||3 imported"}));
    EXPECT_TRUE(site.questions.empty()) << "no Esc test for an account passed over";
    EXPECT_TRUE(store.added.empty());
    EXPECT_EQ(store.calls, (std::vector<std::string>{"Begin", "Commit"}));
    EXPECT_EQ(site.reloads, 1);
}

TEST_F(ServerConsoleImportTest, BreakingAtTheThirdCommitsTheTwoBefore)
{
    CDirectory directory(5);
    // With one poll for each account, poll 2 belongs to S-3. It comes before the account is added,
    // so S-1 and S-2 are in the store and S-3 is not.
    keys.escapeAt = {2};
    site.answers = {Answer::Yes};
    EXPECT_EQ(ImportUsers(directory, store, site), S_OK);
    EXPECT_EQ(store.added, (std::vector<std::u16string>{u"S-1", u"S-2"}));
    EXPECT_EQ(site.questions, std::vector<std::string>{"You are about to break users import...\nDo you want to cancel operation?"});
    // Breaking keeps the work done so far: the run ends in Commit, not Rollback.
    EXPECT_EQ(store.calls, (std::vector<std::string>{"Begin", "Commit"}));
    EXPECT_EQ(site.texts.back(), "Operation canceled||2 imported");
    EXPECT_EQ(site.reloads, 1);

    // No goes on with that account.
    CStore again;
    CSite other;
    keys.escapeAt = {1};
    // The first run left the counter at 3. Without the reset, poll 1 would not come again and the
    // second run would see no Esc.
    keys.polls = 0;
    EXPECT_EQ(ImportUsers(directory, again, other), S_OK);
    EXPECT_EQ(again.added.size(), 5u);
    EXPECT_EQ(other.texts.back(), "Done||5 imported");
}

TEST_F(ServerConsoleImportTest, YesToTheGroupQuestionSilencesTheRestOfTheRun)
{
    CDirectory directory(4);
    // S-1 asks and gets Yes, after which S-2 and S-4 fail silently. S-4 is included because the
    // last account has a question of its own, which must be silenced too.
    directory.refuseGroup = {u"S-1", u"S-2", u"S-4"};
    site.answers = {Answer::Yes};
    EXPECT_EQ(ImportUsers(directory, store, site), S_OK);
    ASSERT_EQ(site.questions.size(), 1u);
    EXPECT_EQ(site.questions[0], "Could not add user S-1 to Kelvo Users group:\nAccess is denied.\n"
                                 "This user still can be imported. Do you want all other users to be imported "
                                 "without this question?");
    EXPECT_TRUE(site.cancels[0]) << "Yes, No and Cancel for an account that is not the last";
    EXPECT_EQ(store.added.size(), 4u);
    // The refused accounts become users without being members, so S-3 alone is in the group.
    EXPECT_EQ(directory.members, std::set<std::u16string>{u"S-3"});
}

TEST_F(ServerConsoleImportTest, TheLastAccountsGroupFailureOffersYesAndNo)
{
    // Directory, store and site are made anew for each answer, so the members and questions of the
    // first pass cannot leak into the second.
    for (Answer answer : {Answer::Yes, Answer::No}) {
        CDirectory directory(2);
        directory.refuseGroup = {u"S-2"};
        CStore runStore;
        CSite runSite;
        runSite.answers = {answer};
        EXPECT_EQ(ImportUsers(directory, runStore, runSite), S_OK);
        ASSERT_EQ(runSite.questions.size(), 1u);
        EXPECT_EQ(runSite.questions[0], "Could not add user S-2 to Kelvo Users group:\nAccess is denied.\n"
                                        "Do you want to import this user anyway?");
        EXPECT_FALSE(runSite.cancels[0]);
        if (answer == Answer::Yes) {
            EXPECT_EQ(runStore.added.size(), 2u);
            EXPECT_TRUE(runSite.shown.empty());
        } else {
            EXPECT_EQ(runStore.added, std::vector<std::u16string>{u"S-1"});
            // Shown with OK only: there is nothing left to go on with.
            EXPECT_EQ(runSite.shown, std::vector<std::string>{"Cannot import user user S-2:\n\nCould not add user S-2 "
                                                               "to Kelvo Users group:\nAccess is denied."});
        }
        // The count is 2 for both answers, so an account left out after No is still counted as
        // gone through.
        EXPECT_EQ(runSite.texts.back(), "Done||2 imported");
    }
}

TEST_F(ServerConsoleImportTest, ShiftSkipsTheGroupAndAFailedUserLeavesItAgain)
{
    CDirectory directory(3);
    keys.shift = true;
    EXPECT_EQ(ImportUsers(directory, store, site), S_OK);
    // Shift leaves out the membership lookup as well as the adding.
    EXPECT_EQ(directory.membershipAsked, 0);
    EXPECT_TRUE(directory.members.empty());
    EXPECT_EQ(store.added.size(), 3u);

    // S-2 cannot be a user: it leaves the group this run put it into; S-3 was a member
    // before and stays one. No to "continue?" stops the run.
    keys.shift = false;
    CStore refusing;
    refusing.refuse = {u"S-2", u"S-3"};
    CSite other;
    directory.members = {u"S-3"};
    // The one answer is for S-2. S-3 is the last account, so its failure is shown as a message and
    // takes no answer.
    other.answers = {Answer::Yes};
    EXPECT_EQ(ImportUsers(directory, refusing, other), S_OK);
    // S-1 was added by this run and stays because it became a user. S-2 was added and taken out
    // again. S-3 was there before the run, so its failure does not remove it.
    EXPECT_EQ(directory.members, (std::set<std::u16string>{u"S-1", u"S-3"}));
    ASSERT_EQ(other.questions.size(), 1u);
    EXPECT_EQ(other.questions[0], "Cannot import user user S-2:\n\nThe account cannot be a user.\n\nDo you want to continue?");
    EXPECT_EQ(other.shown, std::vector<std::string>{"Cannot import user user S-3:\n\nThe account cannot be a user."});
    EXPECT_EQ(refusing.added, std::vector<std::u16string>{u"S-1"});

    CStore stopped;
    stopped.refuse = {u"S-1"};
    // No answers are prepared, so the question about S-1 gets No and the run ends before S-2.
    CSite no;
    EXPECT_EQ(ImportUsers(directory, stopped, no), S_OK);
    EXPECT_TRUE(stopped.added.empty());
    EXPECT_EQ(no.texts.back(), "Operation canceled||0 imported");
    // A stopped run still commits, even with nothing added.
    EXPECT_EQ(stopped.calls, (std::vector<std::string>{"Begin", "Commit"}));
}

TEST_F(ServerConsoleImportTest, AFailureOutsideAnAccountRollsBackAndStillReloads)
{
    CDirectory directory(2);
    // Accepts both users and fails in Commit, a point where the loop is no longer handling a
    // single account and so has nobody to ask about.
    class CBroken final : public IImportStore {
    public:
        std::set<std::u16string> UserIds() override { return {}; }
        void Begin() override {}
        void AddUser(const std::u16string&) override {}
        void Commit() override { throw ComError(E_FAIL, std::u16string_view(u"The store refused the change")); }
        void Rollback() override { ++rollbacks; }
        int rollbacks = 0;
    } broken;
    // The failure reaches the user through ReportError, while the return value stays S_OK. A
    // caller cannot tell from the result that the commit failed.
    EXPECT_EQ(ImportUsers(directory, broken, site), S_OK);
    EXPECT_EQ(site.errors, std::vector<HRESULT>{E_FAIL});
    EXPECT_EQ(broken.rollbacks, 1);
    // The closing text still counts both accounts, since each was taken by AddUser before Commit
    // threw.
    EXPECT_EQ(site.texts.back(), "Done||2 imported");
    EXPECT_EQ(site.reloads, 1);
}

} // namespace
} // namespace KELvo::ServerConsole
