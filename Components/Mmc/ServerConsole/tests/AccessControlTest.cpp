// The rules of address groups over the toolkit and a configuration store of their own:
// every check of an access code and of a range with its message and the edit it points at,
// the External line-address ranges the top-level groups keep, the external lines and the
// security a new top-level translator receives.
#ifdef KELVO_SETTINGS_STORE_MODULE
#include "Components/Configuration/SettingsKit/SettingsKitRoot.h"
#include "Components/Configuration/tests/SuiteIdentities.h"
#include "Components/Mmc/ServerConsole/AccessControl/AddressGroupRules.h"
#include "Components/Mmc/ServerConsole/AccessControl/TranslatorPages.h"
#include "Components/Mmc/ServerConsole/AccessControl/TranslatorTree.h"
#include "Components/Mmc/ServerConsole/AccessControl/AccessControlNodes.h"
#include "Components/Mmc/ServerConsole/AccessControl/TranslatorSecurity.h"
#include "Components/Mmc/ServerConsole/Security/SecurityPageModel.h"
#include "Components/Mmc/ServerConsole/ServerConsole.h"
#include "Components/Mmc/ServerConsole/ServerConsoleSnapin.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Ui/Console/ConsoleHost.h"
#include "Platform/Ui/Console/ConsoleWindow.h"
#include "Platform/Ui/PropertySheet.h"
#include "Testing/Ui/ConsoleDriver.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/Screenshots.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <QLineEdit>
#include <QTabWidget>
#include "Components/Mmc/ServerConsole/ConfigEditTransaction.h"
#include "Components/Mmc/ServerConsole/ServerConsoleText.h"
#include "Testing/BaseConfiguration.h"
#include "Testing/ConfigStoreFixture.h"
#include "Testing/ErrorText.h"

#include <gtest/gtest.h>

#include <memory>

namespace KELvo::ServerConsole {
namespace {

using namespace Platform;
using namespace Platform::Ui;

// The initialiser runs before any test body, so the offscreen application is set up by the time a
// test makes dialogs or windows. The variable itself is never read.
[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

// Gives each test a newly made and seeded store with a small tree: 7103 and 500-599 at the top,
// 550 under the range. Prefix and Range make bare group objects, Child hangs a translator under a
// group, and ExternalBounds and LineCount read back what the rules under test have done.
class ServerConsoleAccessControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        store_ = std::make_unique<Testing::ConfigStoreFixture>();
        // A failed ASSERT in a helper returns from that helper alone. The wrapper ends SetUp too,
        // so nothing goes on with a half-seeded store.
        ASSERT_NO_FATAL_FAILURE(Testing::SeedBaseConfiguration(KELVO_SETTINGS_STORE_MODULE, KELVO_FAKE_EVENT_REGISTRAR,
                                                               KELVO_BASE_CONFIGURATION));
        ASSERT_NO_FATAL_FAILURE(SettingsStore::Tests::WriteSuiteIdentities());
        ASSERT_EQ(CSettingsKit::Make()->get_Connection(CM_MODE_READWRITE, nullptr, connection_.Put()), S_OK);
        ASSERT_EQ(connection_->get_Switchboard(switchboard_.Put()), S_OK) << Testing::ErrorDescription();
        ASSERT_EQ(switchboard_->get_AddressTranslator(root_.Put()), S_OK) << Testing::ErrorDescription();
        ComPtr<ICtkNumberingScheme> scheme;
        ASSERT_EQ(connection_->get_NumberingScheme(scheme.Put()), S_OK);
        ASSERT_EQ(scheme->get_LineAddressRanges(Bstr(kExternalLineType), external_.Put()), S_OK);

        // Top level: the access code 7103 and the range 500-599, each with its External
        // range, and an External range 900-999 of no group.
        ASSERT_EQ(connection_->LockUpdate(1000), S_OK);
        // Everything from the LockUpdate above to the CommitTransaction below is one transaction.
        // Child and AddNew change the configuration, so they belong between the two.
        code7103_ = Child(root_.Get(), Prefix(root_.Get(), u"7103"));
        range500_ = Child(root_.Get(), Range(root_.Get(), u"500", u"599"));
        // The order matters: ExternalBounds lists the ranges in the order of the collection, and
        // the tests compare that list with 7103, 500-599, 900-999.
        for (auto [b, e] : {std::pair{u"7103", u"7103"}, std::pair{u"500", u"599"}, std::pair{u"900", u"999"}}) {
            ComPtr<ICtkLineAddressRange> range;
            ASSERT_EQ(external_->AddNew(Bstr(b), Bstr(e), Bstr(u"External Addressing"), -1, range.Put()), S_OK)
                << Testing::ErrorDescription();
        }
        // Under 500-599: the access code 550.
        Child(range500_.Get(), Prefix(range500_.Get(), u"550"));
        ASSERT_EQ(connection_->CommitTransaction(), S_OK) << Testing::ErrorDescription();
    }
    void TearDown() override
    {
        // The objects taken from the connection are released before the connection itself, and
        // store_ outlives them all because it goes with the fixture, after TearDown.
        external_ = nullptr;
        code7103_ = range500_ = root_ = nullptr;
        switchboard_ = nullptr;
        connection_ = nullptr;
    }

    ComPtr<ICtkSwitchboardAddressGroup> Prefix(ICtkSwitchboardAddressTranslator2* t, const char16_t* code)
    {
        // Makes a group object and adds nothing to the tree, so a test may call this for a code
        // that already exists, such as 7103, and use the result as the key to its translator.
        ComPtr<ICtkSwitchboardAddressPrefix> prefix;
        EXPECT_EQ(t->CreateAddressPrefix(Bstr(code), prefix.Put()), S_OK);
        return prefix.As<ICtkSwitchboardAddressGroup>();
    }
    ComPtr<ICtkSwitchboardAddressGroup> Range(ICtkSwitchboardAddressTranslator2* t, const char16_t* b, const char16_t* e)
    {
        ComPtr<ICtkSwitchboardAddressRange> range;
        EXPECT_EQ(t->CreateAddressRange(Bstr(b), Bstr(e), range.Put()), S_OK);
        return range.As<ICtkSwitchboardAddressGroup>();
    }
    ComPtr<ICtkSwitchboardAddressTranslator2> Child(ICtkSwitchboardAddressTranslator2* t,
                                                    const ComPtr<ICtkSwitchboardAddressGroup>& group)
    {
        ComPtr<ICtkSwitchboardAddressTranslator2> child;
        // The service type decides whether the tree lists the group without Shift, so children
        // made here show up in the plain view.
        EXPECT_EQ(t->CreateChildAddressTranslator(group.Get(), Bstr(CTK_AT_EXTERNAL_LINE), child.Put()), S_OK)
            << Testing::ErrorDescription();
        return child;
    }
    std::vector<Bounds> ExternalBounds()
    {
        // Reads the collection as connection_ sees it now. Tests that want the stored state call
        // Refresh first; one test skips it to see a removal that is not committed yet.
        std::vector<Bounds> out;
        std::int32_t count = 0;
        EXPECT_EQ(external_->get_Count(&count), S_OK);
        for (std::int32_t i = 0; i < count; ++i) {
            ComPtr<ICtkLineAddressRange> range;
            EXPECT_EQ(external_->get_Item(Variant(i), range.Put()), S_OK);
            Bstr b, e;
            range->get_RangeBegin(&b);
            range->get_RangeEnd(&e);
            out.emplace_back(std::u16string(b.View()), std::u16string(e.View()));
        }
        return out;
    }
    ComPtr<ICtkSwitchboardExternalLine> AddExternalLine(const char16_t* pool)
    {
        ComPtr<ICtkSwitchboardLines> lines;
        EXPECT_EQ(switchboard_->get_Lines(lines.Put()), S_OK);
        ComPtr<ICtkSwitchboardExternalLine> line;
        // The caller has to hold an open transaction; the tests wrap these calls in LockUpdate and
        // CommitTransaction.
        EXPECT_EQ(lines->CreateExternalLine(2, Bstr(pool), Bstr(u"Trunk"), line.Put()), S_OK) << Testing::ErrorDescription();
        return line;
    }
    std::int32_t LineCount(ICtkSwitchboardAddressTranslator2* t)
    {
        ComPtr<ICtkSwitchboardGenericLines> lines;
        EXPECT_EQ(t->get_Lines(lines.Put()), S_OK);
        // Starting at -1 keeps a translator without a lines object apart from one whose collection
        // is empty, which gives 0.
        std::int32_t count = -1;
        if (lines) lines->get_Count(&count);
        return count;
    }

    // Declared first and so destroyed last, after the interface pointers below.
    std::unique_ptr<Testing::ConfigStoreFixture> store_;
    ComPtr<ICtkConnection> connection_;
    ComPtr<ICtkSwitchboard> switchboard_;
    ComPtr<ICtkSwitchboardAddressTranslator2> root_, code7103_, range500_;
    ComPtr<ICtkLineAddressRanges> external_;
};

TEST_F(ServerConsoleAccessControlTest, TheChecksOfCodesAndRanges)
{
    enum Under { Root, Range500 };
    enum Own { None, The7103 };
    // One check and its expected outcome. focus and select are separate because an empty edit gets
    // the focus with nothing to select, while some conflicts ask for neither.
    struct Case {
        const char* what;
        Under under;
        bool range;
        std::u16string first, second; // the code, or the range's begin and end
        Own excluded;
        unsigned message; // 0: accepted
        GroupEdit edit;
        bool focus, select;
    };
    // One digit more than kMaxFieldLength allows.
    const std::u16string hundred(100, u'1');
    // The numbers follow from the setup. 540-555 covers the sibling 550; 950-960 lies in the
    // External range 900-999, and the code 9 meets that range because its numbers begin with 9.
    // Under 500-599 the code 55 fails by its two digits against three, and 600 by its value.
    // 560-560 passes, as a range may hold a single number.
    const Case cases[] = {
        {"lengths differ", Root, true, u"100", u"99", None, IDS_RANGE_LENGTHS_DIFFER, GroupEdit::End, true, true},
        {"end below begin", Root, true, u"200", u"100", None, IDS_RANGE_END_BELOW_BEGIN, GroupEdit::End, true, true},
        {"begin equal to end", Range500, true, u"560", u"560", None, 0, GroupEdit::None, false, false},
        {"empty begin", Root, true, u"", u"100", None, IDS_PROVIDE_VALUE, GroupEdit::Begin, true, false},
        {"letter in the end", Root, true, u"100", u"1a0", None, IDS_ONLY_DIGITS, GroupEdit::End, true, true},
        {"begin outside the parent", Range500, true, u"499", u"520", None, IDS_RANGE_OUTSIDE_PARENT, GroupEdit::Begin, true, true},
        {"end outside the parent", Range500, true, u"520", u"600", None, IDS_RANGE_OUTSIDE_PARENT, GroupEdit::End, true, true},
        {"range over a sibling", Range500, true, u"540", u"555", None, IDS_RANGE_CONFLICT, GroupEdit::End, false, false},
        {"range over an External range", Root, true, u"950", u"960", None, IDS_RANGE_OVERLAP, GroupEdit::None, false, false},
        {"code over an External range by its head", Root, false, u"9", u"", None, IDS_RANGE_OVERLAP, GroupEdit::None, false, false},
        {"code of another length than the parent", Range500, false, u"55", u"", None, IDS_PREFIX_OUTSIDE_PARENT, GroupEdit::Code, true, true},
        {"code outside the parent", Range500, false, u"600", u"", None, IDS_PREFIX_OUTSIDE_PARENT, GroupEdit::Code, true, true},
        {"code of a sibling", Range500, false, u"550", u"", None, IDS_PREFIX_CONFLICT, GroupEdit::Code, true, true},
        {"empty code", Root, false, u"", u"", None, IDS_PROVIDE_VALUE, GroupEdit::Code, true, false},
        {"code not digits", Root, false, u"12a", u"", None, IDS_ONLY_DIGITS, GroupEdit::Code, true, true},
        {"code of 100 digits", Root, false, hundred, u"", None, IDS_MAX_LENGTH, GroupEdit::Code, true, true},
        {"a top-level code left as it was", Root, false, u"7103", u"", The7103, 0, GroupEdit::None, false, false},
        {"a top-level code of a sibling", Root, false, u"7103", u"", None, IDS_PREFIX_CONFLICT, GroupEdit::Code, true, true},
        {"a free top-level code", Root, false, u"8", u"", None, 0, GroupEdit::None, false, false},
        {"a code inside the parent", Range500, false, u"551", u"", None, 0, GroupEdit::None, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The rollback keeps the cases independent. Checking a top-level group with an excluded
        // one takes that group's External range away, so without it the 7103 case would change
        // what the later cases and the final comparison find.
        CConfigEditTransaction transaction(root_.Get()); // left without a commit: rolled back
        ICtkSwitchboardAddressTranslator2* translator = c.under == Root ? root_.Get() : range500_.Get();
        std::optional<Bounds> parent;
        if (c.under == Range500) parent = Bounds{u"500", u"599"};
        ComPtr<ICtkSwitchboardAddressGroup> excluded;
        // The excluded group is a new object for 7103, not the one the setup used. The accepted
        // case therefore also shows that the edited group is recognised by its code and not by its
        // pointer.
        if (c.excluded == The7103) excluded = Prefix(root_.Get(), u"7103");
        const GroupCheck check = c.range ? ValidateRange(c.first, c.second, translator, parent, excluded.Get())
                                         : ValidateAccessCode(c.first, translator, parent, excluded.Get());
        if (!c.message) {
            // An accepted check carries the group it built, and the message is read only when the
            // assertion fails. For a code both bounds are the code itself, so 551 is expected as
            // 551 to 551.
            ASSERT_TRUE(check) << Utf16ToUtf8(check.fault->message);
            ASSERT_TRUE(check.group);
            EXPECT_EQ(GroupBounds(check.group.Get()), (Bounds{c.first, c.range ? c.second : c.first}));
            continue;
        }
        ASSERT_FALSE(check);
        // A refusal must not hand out a group as well, or a caller testing only the group would go
        // on with it.
        EXPECT_FALSE(check.group);
        EXPECT_EQ(check.fault->message, Text(c.message));
        EXPECT_EQ(check.fault->edit, c.edit);
        EXPECT_EQ(check.fault->focus, c.focus);
        EXPECT_EQ(check.fault->select, c.select);
    }
    // Every check was rolled back: the External ranges are those of the setup.
    ASSERT_EQ(connection_->Refresh(), S_OK);
    EXPECT_EQ(ExternalBounds(), (std::vector<Bounds>{{u"7103", u"7103"}, {u"500", u"599"}, {u"900", u"999"}}));
}

TEST_F(ServerConsoleAccessControlTest, TheRangeEndMessageStatesItsRule)
{
    EXPECT_EQ(Text(IDS_RANGE_END_BELOW_BEGIN), u"Range end must not be less than range begin");
    // The functions of the rules return a fault, so false means accepted. Equal ends agree with
    // the wording "must not be less than".
    EXPECT_FALSE(ValidateRangeEdits(u"555", u"555"));
}

TEST_F(ServerConsoleAccessControlTest, ATopLevelGroupKeepsItsExternalRange)
{
    {
        // The check and AddExternalRange share one transaction because the check already removes
        // the External range of 7103. A commit between them would store a top-level group without
        // its range.
        CConfigEditTransaction transaction(root_.Get());
        // A changed top-level code: its old range goes, the new one is added by the caller.
        const GroupCheck check = ValidateAccessCode(u"7104", root_.Get(), std::nullopt, Prefix(root_.Get(), u"7103").Get());
        ASSERT_TRUE(check);
        AddExternalRange(root_.Get(), check.group.Get());
        transaction.Commit();
    }
    ASSERT_EQ(connection_->Refresh(), S_OK);
    // 7104 stands last, not in the place of 7103, because the old range is removed and the new one
    // added at the end.
    EXPECT_EQ(ExternalBounds(), (std::vector<Bounds>{{u"500", u"599"}, {u"900", u"999"}, {u"7104", u"7104"}}));
    ComPtr<ICtkLineAddressRange> added;
    // Index 2 is the added range, counting from 0. Its description has to match the one the setup
    // gave the others.
    ASSERT_EQ(external_->get_Item(Variant(std::int32_t{2}), added.Put()), S_OK);
    Bstr description;
    ASSERT_EQ(added->get_Description(&description), S_OK);
    EXPECT_EQ(description.View(), u"External Addressing");

    // A check that fails after the removal leaves the removal to the caller's rollback.
    {
        CConfigEditTransaction transaction(root_.Get());
        // 95 meets the External range 900-999, so a fault comes back, but the range of 7104 has
        // already gone. Of the three ranges 500-599 and 900-999 are left inside the transaction.
        EXPECT_TRUE(ReplaceExternalRange(root_.Get(), Prefix(root_.Get(), u"95").Get(), Prefix(root_.Get(), u"7104").Get()));
        EXPECT_EQ(ExternalBounds().size(), 2u);
    }
    ASSERT_EQ(connection_->Refresh(), S_OK);
    // Leaving the block without Commit has brought the range of 7104 back.
    EXPECT_EQ(ExternalBounds().size(), 3u);
}

TEST_F(ServerConsoleAccessControlTest, RootNamesAndTexts)
{
    EXPECT_TRUE(IsRootTranslator(root_.Get()));
    EXPECT_FALSE(IsRootTranslator(code7103_.Get()));
    EXPECT_EQ(GroupText(Range(root_.Get(), u"500", u"599").Get()), u"500 - 599");
    // The code X is the catch-all: it is shown by a name, while other codes are shown as they are.
    EXPECT_EQ(GroupText(Prefix(root_.Get(), u"X").Get()), u"Other phone numbers");
    EXPECT_EQ(GroupText(Prefix(root_.Get(), u"7103").Get()), u"7103");
    // A null group gives empty bounds, so a caller may ask without testing the pointer first.
    EXPECT_EQ(GroupBounds(nullptr), Bounds{});
}

TEST_F(ServerConsoleAccessControlTest, ANewTopLevelTranslatorGetsEveryExternalLineOnceAndItsSecurity)
{
    ASSERT_EQ(connection_->LockUpdate(1000), S_OK);
    auto first = AddExternalLine(u"Trunks A");
    AddExternalLine(u"Trunks B");
    // The lines are committed before the translator's transaction opens, so AddAllExternalLines
    // finds both of them in the switchboard.
    ASSERT_EQ(connection_->CommitTransaction(), S_OK) << Testing::ErrorDescription();
    {
        CConfigEditTransaction transaction(code7103_.Get());
        AddAllExternalLines(code7103_.Get());
        SetAnonymousExternalAccess(code7103_.Get());
        transaction.Commit();
    }
    ASSERT_EQ(connection_->Refresh(), S_OK);
    EXPECT_EQ(LineCount(code7103_.Get()), 2);
    Bstr security;
    ASSERT_EQ(code7103_->get_SecurityDescriptor(&security), S_OK);
    // The text is what SetAnonymousExternalAccess writes. The tests of new access codes expect the
    // same one on a top-level translator.
    EXPECT_EQ(security.View(), u"!KelvoExternalAnonymous, Everyone");
    {
        // Already as many lines as there are external lines: nothing to add.
        CConfigEditTransaction transaction(code7103_.Get());
        AddAllExternalLines(code7103_.Get());
        transaction.Commit();
    }
    ASSERT_EQ(connection_->Refresh(), S_OK);
    EXPECT_EQ(LineCount(code7103_.Get()), 2);
    {
        // One line of two: the walk starts again and the toolkit keeps each line once.
        CConfigEditTransaction transaction(range500_.Get());
        // Putting one line in beforehand makes the counts differ, one against two, so the shortcut
        // for equal counts does not apply.
        ASSERT_EQ(range500_->AddLine(first.As<ICtkSwitchboardGenericLine>().Get()), S_OK);
        AddAllExternalLines(range500_.Get());
        transaction.Commit();
    }
    ASSERT_EQ(connection_->Refresh(), S_OK);
    // Two and not three: the line added by hand was met again by the walk and not doubled.
    EXPECT_EQ(LineCount(range500_.Get()), 2);
}


TEST_F(ServerConsoleAccessControlTest, TheSecurityOfSeveralTranslatorsIsReadTogetherAndStoredIntoEach)
{
    {
        CConfigEditTransaction transaction(root_.Get());
        ASSERT_EQ(code7103_->put_SecurityDescriptor(Bstr(u"!KelvoExternalAnonymous, Everyone")), S_OK);
        ASSERT_EQ(range500_->put_SecurityDescriptor(Bstr(u"Everyone")), S_OK);
        transaction.Commit();
    }
    // The order of the translators is the order of the texts, so the first text belongs to 7103
    // and the second to 500-599.
    CTranslatorSecurityTargets targets({code7103_, range500_});
    const std::vector<std::u16string> texts = targets.Texts();
    EXPECT_EQ(texts, (std::vector<std::u16string>{u"!KelvoExternalAnonymous, Everyone", u"Everyone"}));
    // Top-level translators: not nested; their texts differ, so the page shows the notice and
    // stores nothing unless changed.
    CSecurityPageModel page(texts, false);
    // differs and Changes are separate questions. Texts that differ must not count as a change, or
    // closing the page untouched would level the security of both translators.
    EXPECT_TRUE(page.State().differs);
    EXPECT_FALSE(page.Changes());
    // No transaction is open around this call, and the Refresh that follows finds the text stored
    // in both translators, so the function commits for itself.
    StoreSecurityText(targets, u"Everyone");
    ASSERT_EQ(connection_->Refresh(), S_OK);
    EXPECT_EQ(targets.Texts(), (std::vector<std::u16string>{u"Everyone", u"Everyone"}));
}

std::vector<std::u16string> NodeNames(const std::vector<TranslatorNodeData>& nodes)
{
    // Keeps the order of the nodes; a test that does not depend on that order sorts the names
    // itself.
    std::vector<std::u16string> out;
    for (const auto& node : nodes) out.push_back(node.name);
    return out;
}

TEST_F(ServerConsoleAccessControlTest, TheTreeShowsGroupsOfExternalLinesAndEveryGroupWithShift)
{
    {
        CConfigEditTransaction transaction(root_.Get());
        ComPtr<ICtkSwitchboardAddressTranslator2> other;
        // The code 6 gets a service type other than the external line's. It must be missing from
        // the plain list and appear when the second argument of ExpandTranslator is true, which
        // stands for Shift.
        ASSERT_EQ(root_->CreateChildAddressTranslator(Prefix(root_.Get(), u"6").Get(),
                                                      Bstr(u"{0C1D5C86-2B3F-4C6D-9E55-0F6A7C3B1D42}"), other.Put()),
                  S_OK)
            << Testing::ErrorDescription();
        Child(root_.Get(), Prefix(root_.Get(), u"X"));
        transaction.Commit();
    }
    std::vector<std::u16string> shown = NodeNames(ExpandTranslator(root_.Get(), false));
    // Sorted because the test is about which groups are listed, not in what order.
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, (std::vector<std::u16string>{u"500 - 599", u"7103", u"Other phone numbers"}));
    std::vector<std::u16string> all = NodeNames(ExpandTranslator(root_.Get(), true));
    // The four are 500-599, 7103, the catch-all and 6.
    EXPECT_EQ(all.size(), 4u);
    EXPECT_NE(std::find(all.begin(), all.end(), u"6"), all.end());

    for (const TranslatorNodeData& node : ExpandTranslator(root_.Get(), false)) {
        SCOPED_TRACE(Utf16ToUtf8(node.name));
        const bool code = node.name == u"7103";
        // Of the three nodes shown, just 7103 may be deleted. New Access Code is a separate rule:
        // it is greyed for the catch-all, but open for the range.
        EXPECT_EQ(CanDeleteGroupNode(node), code); // neither a range nor the catch-all
        EXPECT_EQ(NewAccessCodeGreyed(&node), node.catchAll);
        EXPECT_EQ(node.catchAll, node.name == u"Other phone numbers");
    }
    EXPECT_FALSE(NewAccessCodeGreyed(nullptr)); // the root's node
    EXPECT_EQ(NodeNames(ExpandTranslator(range500_.Get(), false)), (std::vector<std::u16string>{u"550"}));
}

TEST_F(ServerConsoleAccessControlTest, ANewTopLevelCodeAndADeeperOne)
{
    ASSERT_EQ(connection_->LockUpdate(1000), S_OK);
    AddExternalLine(u"Trunks A");
    AddExternalLine(u"Trunks B");
    ASSERT_EQ(connection_->CommitTransaction(), S_OK) << Testing::ErrorDescription();

    // No fault means the code 8 was made and committed. The second call with the same code
    // therefore meets it as a sibling, and its description "Again" is not stored.
    ASSERT_FALSE(NewAccessCode(root_.Get(), std::nullopt, u"8", u"Long distance"));
    auto fault = NewAccessCode(root_.Get(), std::nullopt, u"8", u"Again");
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->message, Text(IDS_PREFIX_CONFLICT));

    ASSERT_EQ(connection_->Refresh(), S_OK);
    ComPtr<ICtkSwitchboardAddressTranslator2> top;
    // A freshly made prefix for 8 is enough to look its translator up.
    ASSERT_EQ(root_->GetChildAddressTranslator(Prefix(root_.Get(), u"8").Get(), top.Put()), S_OK);
    Bstr text;
    top->get_Description(&text);
    EXPECT_EQ(text.View(), u"Long distance");
    top->get_ServiceType(&text);
    EXPECT_EQ(text.View(), CTK_AT_EXTERNAL_LINE);
    top->get_SecurityDescriptor(&text);
    EXPECT_EQ(text.View(), u"!KelvoExternalAnonymous, Everyone");
    EXPECT_EQ(LineCount(top.Get()), 2);
    std::int32_t lo = -1, hi = -1;
    top->get_MinAddressLength(&lo);
    top->get_MaxAddressLength(&hi);
    // 0 and 15 are the lengths a new code starts with. The variables begin at -1, so a getter that
    // wrote nothing would be noticed.
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 15);
    VARIANT_BOOL include = VARIANT_FALSE;
    // The flag is kept by the parent for each group, so it is asked of root_ and not of the new
    // translator.
    root_->get_IncludeAddressGroupIntoDialableAddress(Prefix(root_.Get(), u"8").Get(), &include);
    EXPECT_EQ(include, VARIANT_TRUE);
    // The new External range is the last one because it was added after those of the setup.
    EXPECT_EQ(ExternalBounds().back(), (Bounds{u"8", u"8"}));

    // Under the range 500-599: only codes of its length inside it; no lines of its own.
    fault = NewAccessCode(range500_.Get(), Bounds{u"500", u"599"}, u"60", u"");
    // 60 has two digits and the parent's codes have three, so the length alone puts it outside
    // 500-599.
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->message, Text(IDS_PREFIX_OUTSIDE_PARENT));
    ASSERT_FALSE(NewAccessCode(range500_.Get(), Bounds{u"500", u"599"}, u"560", u"Branch"));
    ASSERT_EQ(connection_->Refresh(), S_OK);
    ComPtr<ICtkSwitchboardAddressTranslator2> deep;
    ASSERT_EQ(range500_->GetChildAddressTranslator(Prefix(range500_.Get(), u"560").Get(), deep.Put()), S_OK);
    VARIANT_BOOL inherit = VARIANT_FALSE;
    deep->get_InheritParentLines(&inherit);
    // A deeper code takes its lines from the parent. That is why the count below is 0, while the
    // top-level code 8 holds both lines itself.
    EXPECT_EQ(inherit, VARIANT_TRUE);
    EXPECT_EQ(LineCount(deep.Get()), 0);
    Bstr parentSecurity, deepSecurity;
    range500_->get_SecurityDescriptor(&parentSecurity);
    deep->get_SecurityDescriptor(&deepSecurity);
    // The security is compared with the parent's, not with a fixed text: a deeper code starts with
    // whatever its parent has.
    EXPECT_EQ(deepSecurity.View(), parentSecurity.View());
    // Three ranges from the setup and the one of 8; the code 560 has added none.
    EXPECT_EQ(ExternalBounds().size(), 4u); // deeper codes keep no External range
}

TEST_F(ServerConsoleAccessControlTest, DeletingATopLevelCodeTakesItsExternalRange)
{
    // An empty result means the deletion went through. The translator and its External range go
    // together, as the two comparisons after the Refresh show.
    ASSERT_FALSE(DeleteAddressGroup(root_.Get(), Prefix(root_.Get(), u"7103").Get()));
    ASSERT_EQ(connection_->Refresh(), S_OK);
    EXPECT_EQ(NodeNames(ExpandTranslator(root_.Get(), false)), (std::vector<std::u16string>{u"500 - 599"}));
    EXPECT_EQ(ExternalBounds(), (std::vector<Bounds>{{u"500", u"599"}, {u"900", u"999"}}));
    // A deeper one leaves the External ranges alone.
    ASSERT_FALSE(DeleteAddressGroup(range500_.Get(), Prefix(range500_.Get(), u"550").Get()));
    ASSERT_EQ(connection_->Refresh(), S_OK);
    // 550 was the only child of the range, so the list is empty now.
    EXPECT_TRUE(ExpandTranslator(range500_.Get(), false).empty());
    EXPECT_EQ(ExternalBounds().size(), 2u);
}

TEST_F(ServerConsoleAccessControlTest, ANodeFindsItsGroupAgainAfterARename)
{
    CTranslatorGeneralModel page(root_, Prefix(root_.Get(), u"7103"), std::nullopt);
    page.code = u"7105";
    page.minLength = u"4", page.maxLength = u"4";
    ASSERT_FALSE(page.Apply());
    ASSERT_EQ(connection_->Refresh(), S_OK);
    // The rename replaces the group, so the old one would no longer be found. The child translator
    // survives it, and the node uses that to learn its new group and name.
    auto group = FindNodeGroup(root_.Get(), page.Child());
    ASSERT_TRUE(group);
    EXPECT_EQ(GroupText(group.Get()), u"7105");
    EXPECT_EQ(DescribeGroupNode(root_.Get(), group.Get()).name, u"7105");
}

// Two top-level codes, 7103 and 8, with the settings given.
struct Settings {
    // The smallest and the largest address length. In the tests' initialisers they come first, as
    // in {3, 15, u"0", true}.
    std::int32_t minimum, maximum;
    const char16_t* prepend;
    bool wait;
};

class ServerConsoleTranslatorPagesTest : public ServerConsoleAccessControlTest {
protected:
    void Set(ICtkSwitchboardAddressTranslator2* t, Settings s)
    {
        CConfigEditTransaction transaction(t);
        // The maximum is written before the minimum, so that when both rise the minimum does not
        // pass the old maximum on the way.
        ASSERT_EQ(t->put_MaxAddressLength(s.maximum), S_OK);
        ASSERT_EQ(t->put_MinAddressLength(s.minimum), S_OK);
        ASSERT_EQ(t->put_PrefixToPrependAddress(Bstr(s.prepend)), S_OK);
        ASSERT_EQ(t->put_WaitForDialtone(s.wait ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
        transaction.Commit();
    }
    void MakeTwo(Settings first, Settings second)
    {
        {
            CConfigEditTransaction transaction(root_.Get());
            // The code 8 has to be committed before Set is called, since Set opens a transaction
            // of its own on the new translator.
            code8_ = Child(root_.Get(), Prefix(root_.Get(), u"8"));
            transaction.Commit();
        }
        ASSERT_NO_FATAL_FAILURE(Set(code7103_.Get(), first));
        ASSERT_NO_FATAL_FAILURE(Set(code8_.Get(), second));
    }
    CTranslatorsGeneralModel Both()
    {
        // Builds a new model from new group objects at each call, so a second call shows the
        // settings as the first model's Apply left them.
        return CTranslatorsGeneralModel(root_, {Prefix(root_.Get(), u"7103"), Prefix(root_.Get(), u"8")});
    }
    std::pair<std::int32_t, std::int32_t> Lengths(ICtkSwitchboardAddressTranslator2* t)
    {
        // The Refresh comes first so that the stored values are read. Prepended has none of its
        // own and is called after Lengths where the stored text matters.
        EXPECT_EQ(connection_->Refresh(), S_OK);
        // A length of -5 in a result would mean that the getter wrote nothing.
        std::int32_t lo = -5, hi = -5;
        t->get_MinAddressLength(&lo);
        t->get_MaxAddressLength(&hi);
        return {lo, hi};
    }
    std::u16string Prepended(ICtkSwitchboardAddressTranslator2* t)
    {
        Bstr text;
        t->get_PrefixToPrependAddress(&text);
        return std::u16string(text.View());
    }
    ComPtr<ICtkSwitchboardAddressTranslator2> code8_;
};

TEST_F(ServerConsoleTranslatorPagesTest, DifferingValuesShowAsUndecidedAndStayUnlessChanged)
{
    ASSERT_NO_FATAL_FAILURE(MakeTwo({3, 15, u"0", true}, {4, 15, u"9", false}));
    CTranslatorsGeneralModel page = Both();
    // The minimums 3 and 4 differ, so the edit is empty; the maximum is 15 in both and is shown.
    // Differing prefixes show as "*", which is also a valid dial character, so an untouched edit
    // must be told from a typed one.
    EXPECT_EQ(page.minLength, u"");
    EXPECT_EQ(page.maxLength, u"15");
    EXPECT_EQ(page.prepend, u"*");
    EXPECT_FALSE(page.wait);
    // Undecided fields pass the check, and Apply then leaves each translator its own values: 3 to
    // 15 with "0", and 4 to 15 with "9".
    EXPECT_FALSE(page.Check());
    page.Apply();
    EXPECT_EQ(Lengths(code7103_.Get()), (std::pair{3, 15}));
    EXPECT_EQ(Lengths(code8_.Get()), (std::pair{4, 15}));
    EXPECT_EQ(Prepended(code7103_.Get()), u"0");
    EXPECT_EQ(Prepended(code8_.Get()), u"9");
}

TEST_F(ServerConsoleTranslatorPagesTest, ANewMinimumAboveAMaximumRaisesTheMaximumFirst)
{
    ASSERT_NO_FATAL_FAILURE(MakeTwo({3, 8, u"", false}, {4, 12, u"", false}));
    CTranslatorsGeneralModel page = Both();
    // 7103 allows 3 to 8 and 8 allows 4 to 12. With the empty maximum left undecided, a minimum of
    // 10 has to push the first maximum from 8 to 10, while the second stays at 12.
    page.minLength = u"10";
    page.maxLength = u"";
    page.wait = true;
    ASSERT_FALSE(page.Check());
    page.Apply();
    EXPECT_EQ(Lengths(code7103_.Get()), (std::pair{10, 10}));
    EXPECT_EQ(Lengths(code8_.Get()), (std::pair{10, 12}));
    VARIANT_BOOL wait = VARIANT_FALSE;
    code8_->get_WaitForDialtone(&wait);
    EXPECT_EQ(wait, VARIANT_TRUE);
    // And a new maximum below a minimum lowers the minimum first.
    CTranslatorsGeneralModel again = Both();
    // Both minimums are 10 now. A maximum of 5 pulls the minimum of 7103 down as well, so its
    // lengths go from 10 and 10 to 5 and 5.
    again.maxLength = u"5";
    again.Apply();
    EXPECT_EQ(Lengths(code7103_.Get()), (std::pair{5, 5}));
}

TEST_F(ServerConsoleTranslatorPagesTest, TheLengthChecksOfBothPages)
{
    ASSERT_NO_FATAL_FAILURE(MakeTwo({3, 15, u"", false}, {3, 15, u"", false}));
    struct Case {
        const char16_t *minimum, *maximum, *prepend;
        unsigned message;
        TranslatorField field;
    };
    // Each row has one fault, and the field says which edit it belongs to. When 5 and 3 are in the
    // wrong order the maximum is blamed; 101 is one above the largest length, and q is no dial
    // character.
    const Case cases[] = {
        {u"5", u"3", u"", IDS_LENGTHS_ORDER, TranslatorField::MaxLength},
        {u"1a", u"3", u"", IDS_ONLY_DIGITS, TranslatorField::MinLength},
        {u"3", u"101", u"", IDS_NUMBER_RANGE, TranslatorField::MaxLength},
        {u"3", u"5", u"9q", IDS_DIAL_STRING_CHARS, TranslatorField::Prepend},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(std::u16string(c.minimum) + u"/" + c.maximum + u"/" + c.prepend));
        CTranslatorsGeneralModel many = Both();
        many.minLength = c.minimum, many.maxLength = c.maximum, many.prepend = c.prepend;
        auto fault = many.Check();
        ASSERT_TRUE(fault);
        EXPECT_EQ(fault->field, c.field);
        if (c.message != IDS_NUMBER_RANGE) EXPECT_EQ(fault->message, Text(c.message));
        else EXPECT_EQ(fault->message, u"Please enter number between 0 and 100");

        // The page of one translator must blame the same field for the same input as the page of
        // several.
        CTranslatorGeneralModel one(root_, Prefix(root_.Get(), u"7103"), std::nullopt);
        one.minLength = c.minimum, one.maxLength = c.maximum, one.prepend = c.prepend;
        fault = one.CheckLeave();
        ASSERT_TRUE(fault);
        EXPECT_EQ(fault->field, c.field);
    }
    // An empty length is refused on the single page only.
    CTranslatorGeneralModel one(root_, Prefix(root_.Get(), u"7103"), std::nullopt);
    // On the page of several translators an empty length means undecided. Here there is one value
    // to show, so empty can only mean that it was erased.
    one.minLength = u"";
    ASSERT_TRUE(one.CheckLeave());
    EXPECT_EQ(one.CheckLeave()->message, Text(IDS_PROVIDE_VALUE));
}

TEST_F(ServerConsoleTranslatorPagesTest, ARenamedTopLevelCodeTakesItsTranslatorAndExternalRangeAlong)
{
    {
        CConfigEditTransaction transaction(code7103_.Get());
        // The description marks the translator, so that the test can tell later whether it was
        // moved or made anew.
        ASSERT_EQ(code7103_->put_Description(Bstr(u"Carol's desk")), S_OK);
        transaction.Commit();
    }
    CTranslatorGeneralModel page(root_, Prefix(root_.Get(), u"7103"), std::nullopt);
    EXPECT_TRUE(page.CodeEditable());
    EXPECT_EQ(page.code, u"7103");
    EXPECT_EQ(page.description, u"Carol's desk");
    page.code = u"550";
    ASSERT_TRUE(page.CheckLeave()); // the range 500-599 sits there
    // CheckLeave is asked twice in a row and must answer the same: the check leaves nothing behind
    // that a second one would trip over.
    EXPECT_EQ(page.CheckLeave()->message, Text(IDS_PREFIX_CONFLICT));
    // 95 is free among the top-level codes, since the only sibling is 500-599, but it is the head
    // of numbers within 900-999. The message therefore speaks of the overlap and not of a code
    // conflict.
    page.code = u"95";
    ASSERT_TRUE(page.CheckLeave()); // within the External range 900-999
    EXPECT_EQ(page.CheckLeave()->message, Text(IDS_RANGE_OVERLAP));
    page.code = u"7104";
    page.minLength = u"4", page.maxLength = u"4";
    ASSERT_FALSE(page.CheckLeave());
    ASSERT_FALSE(page.Apply());
    // After Apply the page holds the new group. Staying with 7103 would make the next Apply look
    // for a code that has gone.
    EXPECT_EQ(GroupBounds(page.CurrentGroup()).first, u"7104");

    ASSERT_EQ(connection_->Refresh(), S_OK);
    ComPtr<ICtkSwitchboardAddressTranslator2> moved;
    ASSERT_EQ(root_->GetChildAddressTranslator(Prefix(root_.Get(), u"7104").Get(), moved.Put()), S_OK)
        << Testing::ErrorDescription();
    Bstr description;
    moved->get_Description(&description);
    // The same description under 7104 shows that the translator went along with its code.
    EXPECT_EQ(description.View(), u"Carol's desk");
    EXPECT_EQ(Lengths(moved.Get()), (std::pair{4, 4}));
    ComPtr<ICtkSwitchboardAddressTranslator2> gone;
    // The old code must lead nowhere, or the rename would have been a copy.
    EXPECT_NE(root_->GetChildAddressTranslator(Prefix(root_.Get(), u"7103").Get(), gone.Put()), S_OK);
    EXPECT_EQ(ExternalBounds(), (std::vector<Bounds>{{u"500", u"599"}, {u"900", u"999"}, {u"7104", u"7104"}}));
}

TEST_F(ServerConsoleTranslatorPagesTest, ApplyingATopLevelPageGivesItEveryExternalLine)
{
    ASSERT_EQ(connection_->LockUpdate(1000), S_OK);
    AddExternalLine(u"Trunks A");
    AddExternalLine(u"Trunks B");
    ASSERT_EQ(connection_->CommitTransaction(), S_OK) << Testing::ErrorDescription();
    CTranslatorGeneralModel page(root_, Prefix(root_.Get(), u"7103"), std::nullopt);
    page.minLength = u"0", page.maxLength = u"15";
    // The setup gave 7103 no lines of its own. Applying the page of a top-level translator adds
    // the missing ones, even though no line was edited there.
    ASSERT_FALSE(page.Apply());
    ASSERT_EQ(connection_->Refresh(), S_OK);
    EXPECT_EQ(LineCount(code7103_.Get()), 2);

    // A range under a range: its children must fit it, and the catch-all keeps its code.
    CTranslatorGeneralModel range(root_, Range(root_.Get(), u"500", u"599"), std::nullopt);
    EXPECT_TRUE(range.IsRange());
    EXPECT_FALSE(range.CodeEditable());
    range.minLength = u"3", range.maxLength = u"3";
    // 560-599 is a valid range in itself, but the child 550 would fall outside it. The fault
    // points at the begin because that is the end that cuts the child off.
    range.begin = u"560";
    ASSERT_TRUE(range.CheckLeave());
    EXPECT_EQ(range.CheckLeave()->message, Text(IDS_CHILDREN_OUTSIDE_RANGE));
    EXPECT_EQ(range.CheckLeave()->field, TranslatorField::Begin);
}

HRESULT CreateTreeKit(Platform::IUnknown* outer, REFIID riid, void** ppv)
{
    if (outer) return CLASS_E_NOAGGREGATION;
    // The reference QueryInterface adds belongs to the caller, so the object lives on when the
    // temporary pointer from Make is released.
    return CSettingsKit::Make()->QueryInterface(riid, ppv);
}

// The tree under the console host over the same store.
class ServerConsoleAccessControlNodeTest : public ServerConsoleAccessControlTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ServerConsoleAccessControlTest::SetUp());
        // The base SetUp has prepared the store before the classes are registered. The console
        // creates the snap-in by its class, and with the kit registered here the tree works on the
        // same store through a connection of its own. That is why the tests refresh connection_
        // before reading what the tree has changed.
        ASSERT_EQ(CoRegisterClassObject(CLSID_SettingsKit, MakeClassFactory(CreateTreeKit, FactoryKind::Normal).Get(),
                                        CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &kitCookie_),
                  S_OK);
        ASSERT_EQ(CoRegisterClassObject(CLSID_ServerConsole, MakeClassFactory(CreateServerConsole, FactoryKind::Normal).Get(),
                                        CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &snapinCookie_),
                  S_OK);
    }
    void TearDown() override
    {
        // The host goes first, so the snap-in has let go of its objects before the classes are
        // revoked and the base class drops the connection.
        host.Close();
        CoRevokeClassObject(snapinCookie_);
        CoRevokeClassObject(kitCookie_);
        ServerConsoleAccessControlTest::TearDown();
    }
    void ShowTree()
    {
        ASSERT_EQ(console.AddSnapin(CLSID_ServerConsole), 0);
        // Resources is expanded first, so that the Access control node exists when it is selected.
        ASSERT_EQ(console.Expand({u"Resources"}), S_OK);
        ASSERT_EQ(console.Select({u"Resources", u"Access control"}), S_OK);
    }
    static QStringList Sorted(QStringList names)
    {
        names.sort();
        return names;
    }

    DWORD kitCookie_ = 0, snapinCookie_ = 0;
    // Declared before the host and so destroyed after it. The driver comes last because it refers
    // to the host.
    Testing::ScriptedPrompter prompter;
    CConsoleHost host;
    Testing::ConsoleDriver console{host};
};

TEST_F(ServerConsoleAccessControlNodeTest, NewAccessCodeJoinsTheTreeAndARefusedOneKeepsTheDialog)
{
    ASSERT_NO_FATAL_FAILURE(ShowTree());
    EXPECT_EQ(Sorted(console.Children({u"Resources", u"Access control"})), (QStringList{"500 - 599", "7103"}));
    EXPECT_EQ(Sorted(console.RowNames()), (QStringList{"500 - 599", "7103"}));
    // The queued functions are used in order, one for each time the dialog is shown. The first
    // enters 95, which overlaps 900-999; the second finds the dialog again and enters 8.
    prompter.dialogs.push_back([](QDialog& dialog) {
        dialog.findChild<QLineEdit*>("202")->setText("95");
        dialog.accept();
    });
    prompter.dialogs.push_back([](QDialog& dialog) {
        auto* code = dialog.findChild<QLineEdit*>("202");
        EXPECT_EQ(code->text(), "95"); // kept for correcting
        code->setText("8");
        dialog.findChild<QLineEdit*>("268")->setText("Long distance");
        dialog.accept();
    });
    ASSERT_EQ(console.RunMenu("New access code..."), S_OK);
    // One message for the two attempts: the refusal of 95. The accepted code 8 says nothing.
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text, "This range overlaps another range");
    EXPECT_EQ(Sorted(console.Children({u"Resources", u"Access control"})), (QStringList{"500 - 599", "7103", "8"}));
    // The tree stored the code through its own connection, so connection_ has to read again before
    // the External range of 8 is seen.
    ASSERT_EQ(connection_->Refresh(), S_OK);
    EXPECT_EQ(ExternalBounds().back(), (Bounds{u"8", u"8"}));
}

TEST_F(ServerConsoleAccessControlNodeTest, OtherPhoneNumbersHasNewGreyedAndNoDeleteAndARangeNoDelete)
{
    {
        CConfigEditTransaction transaction(root_.Get());
        // The catch-all is committed before the tree is shown, so it is there when the node lists
        // its groups.
        Child(root_.Get(), Prefix(root_.Get(), u"X"));
        transaction.Commit();
    }
    ASSERT_NO_FATAL_FAILURE(ShowTree());
    ASSERT_EQ(console.Select({u"Resources", u"Access control", u"Other phone numbers"}), S_OK);
    bool found = false;
    for (const MenuEntry& entry : console.Menu())
        if (entry.command == kCommandNewAccessCode) {
            // Without this flag the test would pass when the command is missing from the menu
            // altogether, as the loop would then check nothing.
            found = true;
            EXPECT_EQ(entry.flags & MF_GRAYED, MF_GRAYED);
        }
    EXPECT_TRUE(found);
    EXPECT_FALSE(console.View().VerbState(MMC_VERB_DELETE, ENABLED));
    ASSERT_EQ(console.Select({u"Resources", u"Access control", u"500 - 599"}), S_OK);
    EXPECT_FALSE(console.View().VerbState(MMC_VERB_DELETE, ENABLED));
    ASSERT_EQ(console.Select({u"Resources", u"Access control", u"7103"}), S_OK);
    EXPECT_TRUE(console.View().VerbState(MMC_VERB_DELETE, ENABLED));

    // A multiple delete of every row takes only the access code.
    ASSERT_EQ(console.Select({u"Resources", u"Access control"}), S_OK);
    ASSERT_EQ(console.SelectRows({0, 1, 2}), S_OK);
    // One answer is enough for the whole selection of three rows. The range and the catch-all
    // cannot be deleted and are passed over without stopping the deletion of 7103.
    prompter.answers.push_back(MessageAnswer::Yes);
    ASSERT_EQ(console.Verb(MMC_VERB_DELETE, 0), S_OK);
    ASSERT_EQ(connection_->Refresh(), S_OK);
    EXPECT_EQ(Sorted(console.Children({u"Resources", u"Access control"})), (QStringList{"500 - 599", "Other phone numbers"}));
}

TEST_F(ServerConsoleAccessControlNodeTest, AGroupNodesPagesAndTwoRowsSharingOnePage)
{
    ASSERT_NO_FATAL_FAILURE(ShowTree());
    ASSERT_EQ(console.Select({u"Resources", u"Access control", u"7103"}), S_OK);
    CPropertySheet* sheet = console.OpenProperties();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->PageCount(), 2); // General and Security
    auto* code = sheet->findChild<QLineEdit*>("202");
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->text(), "7103");
    // The edit is found by its object name, "202", the same one the dialog for a new code uses.
    code->setText("7104");
    sheet->findChild<QLineEdit*>("292")->setText("4");
    sheet->findChild<QLineEdit*>("293")->setText("4");
    ASSERT_TRUE(sheet->Apply());
    // Settle lets the console work off what Apply has set going, so the tree is read after the
    // node got its new name.
    Testing::ConsoleDriver::Settle();
    sheet->Cancel();
    EXPECT_EQ(Sorted(console.Children({u"Resources", u"Access control"})), (QStringList{"500 - 599", "7104"}));

    ASSERT_EQ(console.Select({u"Resources", u"Access control"}), S_OK);
    ASSERT_EQ(console.SelectRows({0}), S_OK);
    // Selecting a second row after a single one turns the selection into one of several, and the
    // status changes from a name to a count.
    ASSERT_EQ(console.SelectRows({0, 1}), S_OK);
    EXPECT_EQ(console.Status(), "Access control||2 selected");
    CPropertySheet* both = console.OpenProperties(0);
    ASSERT_NE(both, nullptr);
    EXPECT_EQ(both->PageCount(), 2);
    // With two translators on one page the description edit shows this placeholder instead of
    // either text.
    EXPECT_EQ(both->findChild<QLineEdit*>("268")->text(), "<multiple selection>");
    both->Cancel();
    // The text after the assertion is evaluated only when it fails, so messages[0] is not touched
    // while the list is empty.
    EXPECT_TRUE(prompter.messages.empty()) << prompter.messages[0].text.toStdString();
}

TEST_F(ServerConsoleAccessControlNodeTest, DeletingACodeNodeTakesItFromTheTreeAndTheRows)
{
    ASSERT_NO_FATAL_FAILURE(ShowTree());
    ASSERT_EQ(console.Select({u"Resources", u"Access control", u"7103"}), S_OK);
    prompter.answers.push_back(MessageAnswer::Yes);
    ASSERT_EQ(console.Verb(MMC_VERB_DELETE), S_OK);
    // The deletion was asked for on the node itself, not on a row, so both the tree and the rows
    // of the parent must lose it.
    Testing::ConsoleDriver::Settle();
    EXPECT_EQ(console.Children({u"Resources", u"Access control"}), QStringList{"500 - 599"});
    ASSERT_EQ(console.Select({u"Resources", u"Access control"}), S_OK);
    EXPECT_EQ(console.RowNames(), QStringList{"500 - 599"});
    ASSERT_EQ(connection_->Refresh(), S_OK);
    EXPECT_EQ(ExternalBounds(), (std::vector<Bounds>{{u"500", u"599"}, {u"900", u"999"}}));
}

// Pictures of the tree, New Access Code and both General pages.
TEST_F(ServerConsoleAccessControlNodeTest, TheAccessControlWindowsArePhotographedInEnglishAndRussian)
{
    const QString folder = Testing::ScreenshotFolder("ServerConsole");
    Testing::ForEachUiLanguage({Platform::EventLog::ThisModule()}, [&](const char* suffix) {
        // Each language gets a host, a window and a snap-in of its own, so the texts of the tree
        // are loaded under that language. An ASSERT in here leaves this function only.
        CConsoleHost shown;
        CConsoleWindow window(shown, 0);
        shown.SetMainWindow(&window);
        Testing::ConsoleDriver driver(shown);
        ASSERT_EQ(driver.AddSnapin(CLSID_ServerConsole), 0);
        window.resize(900, 420);
        window.show();
        const auto save = [&](QWidget& shot, const char* name) {
            // The suffix keeps the languages apart, as in "AccessControlTree-" followed by the
            // suffix and ".png".
            const QString file = QString("%1/%2-%3.png").arg(folder, name, suffix);
            EXPECT_TRUE(shot.grab().save(file)) << file.toStdString();
        };
        const std::u16string root = driver.Children({}).value(0).toStdU16String();
        // The names differ between the languages, so the nodes are found by position: the first
        // node, and its fourth child. value returns an empty text when there is no such child, and
        // the Expand below then reports the failure.
        const std::u16string access = driver.Children({root}).value(3).toStdU16String();
        ASSERT_EQ(driver.Expand({root, access}), S_OK) << suffix;
        ASSERT_EQ(driver.Select({root, access}), S_OK) << suffix;
        Testing::ConsoleDriver::Settle();
        save(window, "AccessControlTree");
        prompter.dialogs.push_back([&](QDialog& dialog) {
            dialog.findChild<QLineEdit*>("202")->setText("8");
            Testing::ConsoleDriver::Settle();
            save(dialog, "NewAccessCodeDialog");
            // The dialog is rejected after the picture, so the code 8 is not stored and the next
            // language starts from the same tree.
            dialog.reject();
        });
        // The ampersand marks the access key in the resource text; the menu is searched by the
        // text without it.
        const QString menu = QString::fromStdU16String(Text(IDS_MENU_NEW_ACCESS_CODE)).remove('&');
        ASSERT_EQ(driver.RunMenu(menu), S_OK);
        ASSERT_EQ(driver.SelectRows({0}), S_OK);
        ASSERT_EQ(driver.SelectRows({0, 1}), S_OK);
        if (CPropertySheet* both = driver.OpenProperties(0)) {
            Testing::ConsoleDriver::Settle();
            save(*both, "TranslatorsGeneralPage");
            both->Cancel();
        } else {
            // A missing sheet is noted without ending the function, so the remaining pictures are
            // still taken.
            ADD_FAILURE() << "no pages for two rows";
        }
        // A code reads the same in both languages, so this node can be named directly.
        ASSERT_EQ(driver.Select({root, access, u"7103"}), S_OK);
        if (CPropertySheet* one = driver.OpenProperties()) {
            Testing::ConsoleDriver::Settle();
            save(*one, "TranslatorGeneralPage");
            one->Cancel();
        } else {
            ADD_FAILURE() << "no pages for 7103";
        }
        // Closed here while the window and the driver still exist; their destructors run after
        // this line.
        shown.Close();
    });
}

} // namespace
} // namespace KELvo::ServerConsole
#endif
