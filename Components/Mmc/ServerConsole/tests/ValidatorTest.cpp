// The field checks with their messages, the error texts and help topics, New Alias's name,
// and the edit transaction's lock, commit and roll-back.
#include "Components/Mmc/ServerConsole/ConfigEditTransaction.h"
#include "Components/Mmc/ServerConsole/ErrorTexts.h"
#include "Components/Mmc/ServerConsole/Validators.h"
#include "Components/Mmc/ServerConsole/tests/ToolkitStandIns.h"

#include <gtest/gtest.h>

#include <memory>

namespace KELvo::ServerConsole::Tests {
namespace {

constexpr const char16_t* kDialChars =
    u"Address can contain only the following characters:\n0-9 ABCD * # p w t , ! @ $ -";
constexpr const char16_t* kDigitsOnly = u"Only numeric characters are allowed";

std::string Narrow(const std::u16string& s) { return Utf16ToUtf8(s); }

class ServerConsoleValidatorTest : public ::testing::Test {
protected:
    ComPtr<CConnectionStandIn> connection_ = ComPtr<CConnectionStandIn>(new CConnectionStandIn);
};

TEST_F(ServerConsoleValidatorTest, ValidatorsAndFieldRules)
{
    connection_->scheme->used = {u"200", u"101"};
    const CAddressValidator address = MakeAddressValidator(connection_.Get(), u"101");
    const CDialStringValidator dial;
    const CDigitsValidator digits;
    const CNumberRangeValidator range(1, 300);
    const std::u16string s99(99, u'1'), s100(100, u'1');
    enum Check { Field, Text, List };
    struct Case {
        const char* what;
        Check check;
        const CValidator* validator;
        std::u16string text;
        bool emptyAllowed;
        std::u16string message; // empty: passes
        bool select;
        std::size_t start, end;
    };
    const Case cases[] = {
        {"dial string", Text, &dial, u"12p34w#", false, u"", false, 0, 0},
        {"dial string: every character", Text, &dial, u"0123456789AaBbCcDd*# -.pPtT,!wW@$", false, u"", false, 0, 0},
        {"dial string: x", Text, &dial, u"12x", false, kDialChars, true, 0, 3},
        {"dial string: empty allowed", Text, &dial, u"", true, u"", false, 0, 0},
        {"digits", Text, &digits, u"12a", false, kDigitsOnly, true, 0, 3},
        {"range 300", Text, &range, u"300", false, u"", false, 0, 0},
        {"range 301", Text, &range, u"301", false, u"Please enter number between 1 and 300", true, 0, 3},
        {"range -5", Text, &range, u"-5", false, kDigitsOnly, true, 0, 2},
        {"range empty counts as 0", Text, &range, u"", true, u"Please enter number between 1 and 300", true, 0, 0},
        {"range: digits past 32 bits", Text, &range, u"99999999999", false, u"Please enter number between 1 and 300", true, 0, 11},
        {"required", Field, &digits, u"", false, u"Please provide the value", false, 0, 0},
        {"99 characters", Field, &digits, s99, false, u"", false, 0, 0},
        {"100 characters", Field, &digits, s100, false, u"Maximum length is 99 characters", true, 0, 100},
        {"own address though used", Field, &address, u"101", false, u"", false, 0, 0},
        {"address used", Field, &address, u"200", false, u"This address is already used", true, 0, 3},
        {"address free", Field, &address, u"300", false, u"", false, 0, 0},
        {"list: separators only", List, &address, u", ;", false, u"Address is invalid", true, 0, 3},
        {"list: duplicate", List, &address, u"101, 102 101", false, u"Duplicate address", true, 9, 12},
        {"list: 12A4", List, &address, u"300;12A4", false, kDigitsOnly, true, 4, 8},
        {"list: star", List, &address, u"1*", false, kDigitsOnly, true, 0, 2},
        {"list: tabs and runs", List, &address, u"\t301,,302\t", false, u"", false, 0, 0},
        {"list: empty required", List, &address, u"", false, u"Please provide the value", false, 0, 0},
        {"list: 100 characters", List, &address, s100, false, u"Maximum length is 99 characters", true, 0, 100},
    };
    for (const Case& c : cases) {
        std::optional<FieldFault> fault;
        if (c.check == Field) fault = ValidateField(c.text, *c.validator, c.emptyAllowed);
        else if (c.check == Text) fault = ValidateText(c.text, *c.validator, c.emptyAllowed);
        else fault = ValidateAddressList(c.text, *c.validator, c.emptyAllowed);
        if (c.message.empty()) {
            EXPECT_FALSE(fault) << c.what << ": " << Narrow(fault->message);
            continue;
        }
        ASSERT_TRUE(fault) << c.what;
        EXPECT_EQ(Narrow(fault->message), Narrow(c.message)) << c.what;
        EXPECT_EQ(fault->select, c.select) << c.what;
        if (c.select) {
            EXPECT_EQ(fault->selectStart, c.start) << c.what;
            EXPECT_EQ(fault->selectEnd, c.end) << c.what;
        }
    }
}

TEST_F(ServerConsoleValidatorTest, AddressCheckAsksTheSchemeOnlyForDigitsNotOwned)
{
    const CAddressValidator address = MakeAddressValidator(connection_.Get(), u"101; 102");
    std::u16string message;
    EXPECT_TRUE(address.IsValid(u"102", &message));
    EXPECT_FALSE(address.IsValid(u"12A4", &message));
    EXPECT_EQ(connection_->scheme->asked, 0);
    EXPECT_TRUE(address.IsValid(u"103", &message));
    EXPECT_EQ(connection_->scheme->asked, 1);
    connection_->scheme->failure = E_ACCESSDENIED;
    try {
        address.IsValid(u"104", &message);
        ADD_FAILURE() << "a failing scheme was not raised";
    } catch (const ComError& e) {
        EXPECT_EQ(e.Error(), E_ACCESSDENIED);
        EXPECT_EQ(Narrow(ComErrorText(e)), "The numbering scheme cannot be read");
    }
}

TEST_F(ServerConsoleValidatorTest, ErrorTextsAndHelpTopics)
{
    EXPECT_EQ(Narrow(HResultText(static_cast<HRESULT>(0x8123ABCD))), "Unknown error 0x8123ABCD");
    EXPECT_EQ(Narrow(HResultText(static_cast<HRESULT>(0x00000ABC))), "Unknown error 0xABC");
    const std::u16string known = HResultText(E_OUTOFMEMORY);
    EXPECT_FALSE(known.empty());
    EXPECT_NE(known.back(), u'\n');
    EXPECT_EQ(Narrow(ComErrorText(ComError(E_FAIL, std::u16string_view(u"described")))), "described");
    EXPECT_EQ(ComErrorText(ComError(E_OUTOFMEMORY)), known);
    try {
        RaiseComError(E_INVALIDARG, u"why");
    } catch (const ComError& e) {
        EXPECT_EQ(e.Error(), E_INVALIDARG);
        EXPECT_EQ(Narrow(ComErrorText(e)), "why");
    }
    struct Topic {
        int dialog, control;
        const char* topic;
    };
    const Topic topics[] = {
        {213, 322, "User_call_forwarding.htm"},
        {241, 0, "Importing_users.htm"},
        {212, 258, "Configuration_of_voice_mail_and_personal_conversation_recording.htm"},
        {212, 201, "Assigning_user_number.htm"},
        {463, 5, "SIP_phones_snap_in.htm"},
        {246, 0, "Using_of_roaming_mode.htm"},
        {213, 283, "Right_to_Intervene_in_Call.htm"},
        {241, 287, "Creating_pickup_groups.htm"},
        {234, 1, "Outbound_users\u2019_calls_rules_setup.htm"},
        {999, 0, "Importing_users.htm"},
    };
    for (const Topic& t : topics) EXPECT_EQ(Narrow(HelpTopic(t.dialog, t.control)), t.topic) << t.dialog << "," << t.control;
    EXPECT_EQ(Narrow(HelpTopicPath(u"/opt/kelvo/lib/", 213, 322)), "/opt/kelvo/lib/KelvoCallCenterServer/User_call_forwarding.htm");
}

TEST_F(ServerConsoleValidatorTest, NewAliasName)
{
    EXPECT_EQ(AliasName(u"  desk 1 \t"), u"desk 1");
    EXPECT_TRUE(IsAcceptableAlias(AliasName(u"  desk 1 \t")));
    EXPECT_FALSE(IsAcceptableAlias(AliasName(u"desk;1")));
    EXPECT_FALSE(IsAcceptableAlias(AliasName(u"   ")));
    EXPECT_FALSE(IsAcceptableAlias(AliasName(u"")));
}

TEST_F(ServerConsoleValidatorTest, TransactionRollsBackOnceWhenLeftByAnError)
{
    try {
        CConfigEditTransaction transaction(connection_.Get());
        throw ComError(E_FAIL);
    } catch (const ComError&) {
    }
    EXPECT_EQ(connection_->calls, (std::vector<std::string>{"LockUpdate 60000", "Refresh", "RollbackTransaction"}));
}

TEST_F(ServerConsoleValidatorTest, CommittedTransactionDoesNothingWhenLeft)
{
    {
        CConfigEditTransaction transaction(connection_.Get());
        EXPECT_EQ(transaction.Connection(), connection_.Get());
        transaction.Commit();
    }
    EXPECT_EQ(connection_->calls, (std::vector<std::string>{"LockUpdate 60000", "Refresh", "CommitTransaction"}));
}

TEST_F(ServerConsoleValidatorTest, RefusedCommitIsRaisedAndRolledBack)
{
    connection_->commitResult = static_cast<HRESULT>(0x80040E2F);
    connection_->commitText = u"The change was refused by a subscriber";
    try {
        CConfigEditTransaction transaction(connection_.Get());
        transaction.Commit();
        ADD_FAILURE() << "the refusal was not raised";
    } catch (const ComError& e) {
        EXPECT_EQ(e.Error(), static_cast<HRESULT>(0x80040E2F));
        EXPECT_EQ(Narrow(ComErrorText(e)), "The change was refused by a subscriber");
    }
    EXPECT_EQ(connection_->calls,
              (std::vector<std::string>{"LockUpdate 60000", "Refresh", "CommitTransaction", "RollbackTransaction"}));
}

} // namespace
} // namespace KELvo::ServerConsole::Tests
