// The user wizards' operations over scripted server calls: the checks and their messages,
// the roles (agent object and groups), the finish step and its retry, the records' summary
// and the next user.
#include "Components/Configurator/FirstRunConsole/AccountOperations.h"
#include "FakeAccountServices.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

namespace {

using namespace KELvo::FirstRun;
using Platform::ComError;
using KELvo::FirstRun::Tests::FakeServices;

// One message as the user would have seen it. The defaulted comparison lets a test compare the
// whole list at once, so a missing, extra or reordered message fails as well as a wrong text, icon
// or caption.
struct Shown {
    std::u16string text;
    MessageIcon icon;
    std::u16string caption;
    bool operator==(const Shown&) const = default;
};

// Stands in for the message boxes: it keeps each message in the order shown and displays nothing.
// The list grows until a test clears it, so a test either clears it between cases or expects the
// messages of several calls together.
class RecordedMessages : public IMessageSink {
public:
    void Show(const std::u16string& text, MessageIcon icon, const std::u16string& caption) override
    {
        shown.push_back({text, icon, caption});
    }
    std::vector<Shown> shown;
};

// The caption of messages about the account and its number. Failures of the services behind the
// number check, the roles and the finish step are expected under the caption "error" instead.
const std::u16string kCreateCaption = u"User Account Creation Wizard";

// GoogleTest builds a new fixture for each test, so no scripted failure or recorded message
// carries over from one test to another. The operations come last because members are constructed
// in order of declaration and theirs needs the other two.
class AccountOperationsTest : public ::testing::Test {
protected:
    FakeServices services_;
    RecordedMessages messages_;
    CAccountOperations operations_{services_, messages_};
};

TEST_F(AccountOperationsTest, TheDirectoryModePageShowsOnlyInDirectoryModeOffADomainController)
{
    // The two rows with mode 3 and a role that can be read differ only in that role: 1 shows the
    // page and 2 hides it. In the fifth row the role cannot be read, and the page is still shown.
    struct {
        int mode;
        std::uint32_t role;
        bool fails;
        bool shown;
    } cases[] = {{1, 0, false, false}, {2, 1, false, false}, {3, 1, false, true},
                 {3, 2, false, false}, {3, 0, true, true}, {0, 0, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " " << c.role << " " << c.fails);
        services_.mode = c.mode;
        services_.role = c.role;
        // Scripted failures stay in force until they are removed, so each row starts without those
        // of the row before.
        services_.failing.clear();
        if (c.fails)
            services_.failing.emplace("DomainRole", ComError(Platform::E_FAIL, std::string_view("no role")));
        EXPECT_EQ(operations_.ShowsDirectoryModePage(), c.shown);
    }
    services_.failing.emplace("DirectoryMode", ComError(Platform::E_FAIL, std::string_view("no provider")));
    // A mode that cannot be read counts as 0. The check after it covers the whole test: neither
    // this failure nor that of the domain role shows a message.
    EXPECT_EQ(operations_.QueryDirectoryMode(), 0);
    EXPECT_TRUE(messages_.shown.empty());
}

TEST_F(AccountOperationsTest, TheAccountPageRefusesWithOneMessage)
{
    services_.accounts[u"taken"] = u"S-1-5-21-1-2-3-9";
    // Some rows break two rules at once to fix which message wins. "name taken" also has differing
    // passwords, yet only the taken name is reported; the last row has an empty name too, yet only
    // the mismatch is. The domain controller row leaves createLocal at true, so role 2 alone makes
    // every field required.
    struct {
        const char* what;
        WindowsAccountParams account;
        std::uint32_t role;
        const char16_t* text;  // null: accepted
        MessageIcon icon;
    } cases[] = {
        {"name taken", {u"taken", u"", u"", u"a", u"b"}, 0, u"User with that name already exist.", MessageIcon::Information},
        {"local: only the name is needed", {u"dave", u"", u"", u"pw", u"pw"}, 0, nullptr, MessageIcon::Error},
        {"no name", {u"", u"Dave", u"d", u"pw", u"pw"}, 0, u"User name can't be empty", MessageIcon::Error},
        {"directory: every field", {u"dave", u"Dave", u"", u"", u"", false}, 0, u"All fields must be filled",
         MessageIcon::Error},
        {"domain controller: every field", {u"dave", u"", u"d", u"", u""}, 2, u"All fields must be filled",
         MessageIcon::Error},
        {"mismatch replaces the empty name", {u"", u"", u"", u"pw", u"px"}, 0,
         u"Mismatch \"Password\" and \"Confirm Password\"", MessageIcon::Error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        messages_.shown.clear();
        services_.role = c.role;
        EXPECT_EQ(operations_.ValidateWindowsAccountParams(c.account), c.text == nullptr);
        // An accepted account must leave the list empty, so the icon in a row without text is not
        // compared.
        if (c.text)
            EXPECT_EQ(messages_.shown, (std::vector<Shown>{{c.text, c.icon, kCreateCaption}}));
        else
            EXPECT_TRUE(messages_.shown.empty());
    }
    // A directory that cannot be asked refuses with its own text.
    messages_.shown.clear();
    services_.failing.emplace("AccountNameExists",
                              ComError(Platform::E_FAIL, std::string_view("The directory mode is not set")));
    EXPECT_TRUE(operations_.ValidateWindowsAccountParams({u"dave", u"", u"", u"", u""}));
    EXPECT_EQ(messages_.shown, (std::vector<Shown>{{u"The directory mode is not set", MessageIcon::Error, kCreateCaption}}));
}

TEST_F(AccountOperationsTest, TheExtensionMustBeGivenFreeAndCheckedAgainstALocator)
{
    services_.lines.insert(u"7100");
    // A prefix group blocks just the number equal to its prefix: 88 is refused, while the longer
    // 881 is accepted below.
    services_.prefixGroups.insert(u"88");
    const std::pair<const char16_t*, const char16_t*> cases[] = {
        {u"", u"Extension number can't be empty"},
        {u"7100", u"Extension number 7100 already in use"},
        {u"88", u"Extension number 88 already in use"},
        {u"881", nullptr},
        {u"7104", nullptr},
    };
    for (const auto& [number, text] : cases) {
        SCOPED_TRACE(Platform::Utf16ToUtf8(number));
        messages_.shown.clear();
        ServerUserParams user;
        user.extension = number;
        EXPECT_EQ(operations_.CheckExtensionNumber(user), text == nullptr);
        if (text)
            EXPECT_EQ(messages_.shown, (std::vector<Shown>{{text, MessageIcon::Warning, kCreateCaption}}));
    }
    messages_.shown.clear();
    // With the locator out of reach even a free number is refused: 7104 passed in the table above
    // and fails here. The icon and caption also differ from those of a number in use.
    services_.failing.emplace("OpenLocator", ComError(Platform::E_FAIL, std::string_view("No locator")));
    ServerUserParams user;
    user.extension = u"7104";
    EXPECT_FALSE(operations_.CheckExtensionNumber(user));
    EXPECT_EQ(messages_.shown, (std::vector<Shown>{{u"No locator", MessageIcon::Error, u"error"}}));
}

TEST_F(AccountOperationsTest, AnAccountRefusedForAccessGetsItsOwnText)
{
    std::u16string sid;
    services_.failing.emplace("CreateAccount", ComError(Platform::E_ACCESSDENIED, std::string_view("denied")));
    EXPECT_FALSE(operations_.CreateWindowsAccount(WindowsAccountParams{u"dave", u"", u"", u"", u""}, sid));
    // The first failure is removed so that only the second one, for the same call, is in force.
    services_.failing.clear();
    services_.failing.emplace("CreateAccount", ComError(Platform::E_FAIL, std::string_view("The store is down")));
    EXPECT_FALSE(operations_.CreateWindowsAccount(WindowsAccountParams{u"dave", u"", u"", u"", u""}, sid));
    // Both refusals are compared in one list. Only the access error has its text replaced; the
    // other error's text reaches the user as it was raised.
    EXPECT_EQ(messages_.shown, (std::vector<Shown>{{u"Can't create windows user - access denied.", MessageIcon::Error,
                                                    kCreateCaption},
                                                   {u"The store is down", MessageIcon::Error, kCreateCaption}}));
}

TEST_F(AccountOperationsTest, RolesRecreateTheAgentAndSetEveryGroupInOrder)
{
    const std::u16string sid = u"S-1-5-21-1-2-3-4";
    // The agent role is on by default, so this user is an agent and a supervisor without setting
    // the first.
    ServerUserParams user;
    user.accountSid = sid;
    user.supervisor = true;
    ASSERT_TRUE(operations_.ApplyUserRoles(user));
    EXPECT_EQ(services_.agents[sid], kAgentTypeAgent);
    EXPECT_EQ(services_.groups[u"KelvoUsers"].count(sid), 1u);
    EXPECT_EQ(services_.groups[u"KelvoSupervisors"].count(sid), 1u);
    EXPECT_EQ(services_.groups[u"OstrelUsers"].count(sid), 0u);

    // Again, as a knowledge worker without the supervisor role: the agent is made anew.
    user.SetKnowledgeWorker(true);
    user.supervisor = false;
    // Emptied so that the list compared below holds the calls of the second run alone.
    services_.calls.clear();
    ASSERT_TRUE(operations_.ApplyUserRoles(user));
    // One deletion after two runs: the first run had no agent object to replace.
    EXPECT_EQ(services_.agentsDeleted, 1);
    EXPECT_EQ(services_.agents[sid], kAgentTypeKnowledgeWorker);
    EXPECT_EQ(services_.groups[u"KelvoSupervisors"].count(sid), 0u);
    // The agent is replaced before the groups are read, and the groups are read in a fixed order.
    // A group is changed only when membership and role disagree: KelvoUsers already has the
    // account and gets no second add, the supervisors lose it, and the last two are only read.
    EXPECT_EQ(services_.calls,
              (std::vector<std::string>{"OpenRoleServices", "ReplaceAgent", "GroupUserMembers KelvoUsers",
                                        "GroupUserMembers KelvoSupervisors", "DelGroupMember KelvoSupervisors",
                                        "GroupUserMembers OstrelUsers", "GroupUserMembers KelvoCampaignPlanners"}));

    // No role at all: no agent object, still a server user.
    ServerUserParams none;
    // The same account as before, so this run has to remove the knowledge worker's agent object
    // left by the run above.
    none.accountSid = sid;
    none.SetAgent(false);
    ASSERT_TRUE(operations_.ApplyUserRoles(none));
    EXPECT_EQ(services_.agents.count(sid), 0u);
    EXPECT_EQ(services_.groups[u"KelvoUsers"].count(sid), 1u);
    EXPECT_TRUE(messages_.shown.empty());

    // The first group that fails stops the rest, with its text; so does a distributor that
    // cannot be reached or refuses the agent, before any group.
    user.campaignManager = true;
    services_.failing.emplace("GroupUserMembers OstrelUsers",
                              ComError(Platform::E_FAIL, std::string_view("Group not found: OstrelUsers")));
    services_.calls.clear();
    EXPECT_FALSE(operations_.ApplyUserRoles(user));
    // The failed group is the last call: KelvoCampaignPlanners, which came after it in the full
    // run, is not read any more.
    EXPECT_EQ(services_.calls.back(), "GroupUserMembers OstrelUsers");
    EXPECT_EQ(messages_.shown, (std::vector<Shown>{{u"Group not found: OstrelUsers", MessageIcon::Information, u"error"}}));
    // The failures add up, as none is removed between the rounds, so the order of the steps
    // matters. OpenRoleServices is called before ReplaceAgent; if it were made to fail first, the
    // round for ReplaceAgent would never get as far as its own step.
    for (const char* step : {"ReplaceAgent", "OpenRoleServices"}) {
        SCOPED_TRACE(step);
        messages_.shown.clear();
        services_.calls.clear();
        services_.failing.emplace(step, ComError(Platform::E_FAIL, std::string_view("No distributor")));
        EXPECT_FALSE(operations_.ApplyUserRoles(user));
        EXPECT_EQ(services_.calls.back(), step);
        EXPECT_EQ(messages_.shown, (std::vector<Shown>{{u"No distributor", MessageIcon::Error, u"error"}}));
    }
}

TEST_F(AccountOperationsTest, AFinishAfterAFailedOneResumesAtTheFailedStep)
{
    // One object serves all the calls below, since it is what remembers the steps done between one
    // Finish and the next.
    CCreateServerUser finish(operations_);
    WindowsAccountParams account{u"dave", u"Dave", u"Sales", u"pw", u"pw"};
    ServerUserParams user;
    user.extension = u"7104";
    // The steps before this one succeed in the first Finish, so the account and the configuration
    // user exist when the second one starts.
    services_.failing.emplace("SetUserExtension", ComError(Platform::E_FAIL, std::string_view("The store is busy")));
    EXPECT_FALSE(finish.Finish(account, user));
    services_.failing.clear();
    EXPECT_TRUE(finish.Finish(account, user));
    // A count of one over both calls shows that the second Finish did not repeat the steps that
    // had succeeded.
    EXPECT_EQ(std::count(services_.calls.begin(), services_.calls.end(), "CreateAccount"), 1);
    EXPECT_EQ(std::count(services_.calls.begin(), services_.calls.end(), "AddConfigurationUser"), 1);
    EXPECT_EQ(services_.extensions[services_.accounts[u"dave"]], u"7104");
    EXPECT_EQ(messages_.shown, (std::vector<Shown>{{u"The store is busy", MessageIcon::Error, u"error"}}));

    // Another name after a failure is another account; a success leaves nothing to resume.
    services_.failing.emplace("AddConfigurationUser", ComError(Platform::E_FAIL, std::string_view("down")));
    account.userName = u"erin";
    // Erin's directory account is made before this step fails, and it stays.
    EXPECT_FALSE(finish.Finish(account, user));
    account.userName = u"fay";
    services_.failing.clear();
    EXPECT_TRUE(finish.Finish(account, user));
    // Dave, erin and fay: the account left by the failed finish is neither reused for the new name
    // nor removed.
    EXPECT_EQ(services_.accounts.size(), 3u);
    finish.Reset();
    EXPECT_FALSE(finish.Finish(account, user));  // fay's account exists now
}

TEST(UserRecordsTest, TheSummaryNamesTheRolesSetAndTheNextUserKeepsWhatRepeats)
{
    WindowsAccountParams account{u"dave", u"Dave Example", u"Sales", u"pw", u"pw"};
    ServerUserParams user;
    user.extension = u"105";
    user.supervisor = true;
    user.campaignManager = true;
    user.recordingManager = true;
    // The roles follow the summary's own order, with recording before campaigns, although the
    // record declares them the other way round. The comparison is exact, so spaces and line ends
    // count.
    EXPECT_EQ(CreateUserSummary(account, user, 1033),
              u"User name: dave\nFull name: Dave Example \nExtension number: 105 \nUser is:\n"
              u"Call Center agent\nCall Center supervisor\nCall Recording Manager\nOutbound Compaigns Manager\n");
    ServerUserParams none;
    none.SetAgent(false);
    none.extension = u"1";
    // Without a role the text ends right after the number: the space, the line break and the
    // heading come with the role part.
    EXPECT_EQ(CreateUserSummary(account, none, 1033), u"User name: dave\nFull name: Dave Example \nExtension number: 1");
    // Passing another language has to change the text, which shows that the parameter reaches the
    // message lookup.
    EXPECT_NE(CreateUserSummary(account, user, 1049), CreateUserSummary(account, user, 1033));

    // From here on the records are those of the next user: 105 has become 106, the name and
    // passwords are empty, and the description and roles remain.
    PrepareNextUser(account, user);
    EXPECT_EQ(user.extension, u"106");
    EXPECT_EQ(account.userName, u"");
    EXPECT_EQ(account.password, u"");
    EXPECT_EQ(account.confirmation, u"");
    EXPECT_EQ(account.description, u"Sales");
    EXPECT_TRUE(user.supervisor);
    // An empty text and one without digits both read as 0 and give 1, while 0099 gives 100 without
    // its zeros. Only the first element spells out the pair type; the braced ones after it take
    // that type.
    for (const auto& [from, to] : {std::pair<const char16_t*, const char16_t*>{u"", u"1"}, {u"abc", u"1"}, {u"0099", u"100"}})
        EXPECT_EQ(NextExtension(from), to);

    // Starts from a fresh record to test the default role, then switches in both directions, since
    // each setter has to clear the other's flag.
    ServerUserParams roles;
    EXPECT_TRUE(roles.agent);
    roles.SetKnowledgeWorker(true);
    EXPECT_FALSE(roles.agent);
    roles.SetAgent(true);
    EXPECT_FALSE(roles.knowledgeWorker);
}

} // namespace
