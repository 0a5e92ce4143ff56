// A phone account's lines in the media server: the digest and realm of their credentials,
// the keys of their records, what an apply writes (and leaves) and the terminals of the
// lines that belong to no user.
#include "Components/Mmc/ServerConsole/Phones/PhoneAccount.h"
#include "Components/Mmc/ServerConsole/Phones/PhoneTerminals.h"

#include "Components/Configuration/SettingsKit/KELvoSettingsKit_proxy.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ComPtr.h"

#include "Components/MediaServer/msc/errors.h"
#include "Components/MediaServer/msc/store.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

namespace KELvo::ServerConsole {
namespace {

TEST(ServerConsolePhoneAccountTest, DigestIsTheMd5OfNameRealmAndPasswordInExactly32Characters)
{
    char out[40];
    std::memset(out, 'x', sizeof out);
    DigestHA1("", "", "", out);
    EXPECT_EQ(std::string(out, 32), "4501c091b0366d76ea3218b6cfdd8097"); // MD5 of "::"
    EXPECT_EQ(std::string(out + 32, 8), "xxxxxxxx");
    // The worked example of RFC 2617, and a name with a blank and a non-ASCII letter taken
    // as typed: MD5("Jürgen Ost:kelvo:secret").
    EXPECT_EQ(DigestHA1("Mufasa", "testrealm@host.com", "Circle Of Life"), "939e7578ed9e3c518a452acee763bce9");
    EXPECT_EQ(DigestHA1("J\xc3\xbcrgen Ost", "kelvo", "secret"), "4ea083bfe67a9a025bd0ed04a8ba45c9");
}

TEST(ServerConsolePhoneAccountTest, RealmIsTheDomainInDomainModeAndTheComputerOtherwise)
{
    struct Case {
        int mode;
        const char *setting, *host, *computer, *realm;
    } cases[] = {
        {kPhoneDirectoryModeAd, "corp.example", "pbx.other.example", "PBX", "corp.example"},
        {kPhoneDirectoryModeAd, "", "pbx.corp.example", "PBX", "corp.example"},
        {kPhoneDirectoryModeAd, "", "pbx", "PBX", ""},
        {1, "corp.example", "pbx.corp.example", "PBX", "PBX"},
        {2, "", "pbx.corp.example", "PBX", "PBX"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PhoneRealm(c.mode, c.setting, c.host, c.computer), c.realm) << c.mode << " " << c.host;
    const std::string ad = PhoneRealm(kPhoneDirectoryModeAd, "", "pbx.corp.example", "PBX");
    const std::string alone = PhoneRealm(1, "", "pbx.corp.example", "PBX");
    EXPECT_NE(DigestHA1("7101", ad, "secret"), DigestHA1("7101", alone, "secret"));
}

TEST(ServerConsolePhoneAccountTest, GeneratedPasswordsAndKeysAreFreshLowerCaseHexadecimal)
{
    auto hex = [](const std::string& text) {
        return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    };
    std::set<std::string> seen;
    for (int i = 0; i < 4; ++i) {
        const std::string password = NewPhonePassword(), key = NewPhoneRecordKey();
        EXPECT_EQ(password.size(), 16u);
        EXPECT_EQ(key.size(), 32u);
        EXPECT_TRUE(hex(password) && hex(key)) << password << " " << key;
        seen.insert(password);
        seen.insert(key);
    }
    EXPECT_EQ(seen.size(), 8u);
}

TEST(ServerConsolePhoneAccountTest, RecordKeyFollowsMacThenOneLineThenRegistrationId)
{
    PhoneAccountLine line;
    line.extension = "7101";
    auto fresh = [] { return std::string("f00d"); };
    EXPECT_EQ(PhoneLineRecordKey(std::string("0004f2a1b2c3"), 1, line, fresh), "0004f2a1b2c3-7101");
    EXPECT_EQ(PhoneLineRecordKey(std::nullopt, 1, line, fresh), "hardphone-7101");
    EXPECT_EQ(PhoneLineRecordKey(std::nullopt, 2, line, fresh), "f00d");
    line.registrationId = "0123456789abcdef0123456789abcdef";
    EXPECT_EQ(PhoneLineRecordKey(std::nullopt, 2, line, fresh), line.registrationId);
    EXPECT_EQ(PhoneLineRecordKey(std::nullopt, 1, line, fresh), "hardphone-7101");
}

class ServerConsolePhoneRecordsTest : public Testing::TempStateRootTest {
protected:
    static PhoneAccountLine Line(int n, const char* extension, const char* password)
    {
        PhoneAccountLine line;
        line.number = n;
        line.extension = extension;
        line.authName = extension;
        line.password = password;
        line.changed = true;
        return line;
    }
    PhoneApplyPlan Apply(const std::vector<PhoneAccountLine>& lines)
    {
        PhoneApplyPlan plan = PlanPhoneLines(lines, std::nullopt, "PBX",
            [this](const std::string& key) { return PhoneRecordExists(directory, key); });
        if (!plan.badLine) WritePhoneLines(plan, directory);
        return plan;
    }
    msc::sip_phone Stored(const std::string& key)
    {
        msc::reg_record record;
        EXPECT_TRUE(msc::find_record(directory, key, record)) << key;
        return msc::load_sip_phone(record);
    }
    std::vector<std::string> Keys()
    {
        std::vector<std::string> keys;
        EXPECT_EQ(msc::list_subkeys(directory, keys), Platform::S_OK);
        std::sort(keys.begin(), keys.end());
        return keys;
    }
    msc::reg_record directory = msc::sip_phones_directory(msc::open_configuration_root());
};

TEST_F(ServerConsolePhoneRecordsTest, ATwoLinePhoneGetsFreshKeysThatTheNextApplyReuses)
{
    PhoneApplyPlan first = Apply({Line(1, "7101", "secret"), Line(2, "7102", "other")});
    ASSERT_EQ(first.writes.size(), 2u);
    const std::string key1 = first.lines[0].registrationId, key2 = first.lines[1].registrationId;
    EXPECT_EQ(key1.size(), 32u);
    EXPECT_NE(key1, key2);
    EXPECT_EQ(Keys(), (std::vector<std::string>{std::min(key1, key2), std::max(key1, key2)}));

    const msc::sip_phone one = Stored(key1);
    EXPECT_EQ(one.dpattern, "7101");
    EXPECT_EQ(one.account.name, "7101");
    EXPECT_EQ(one.account.realm, "PBX");
    EXPECT_EQ(one.account.hash, DigestHA1("7101", "PBX", "secret"));
    EXPECT_TRUE(one.authenticate_register);
    EXPECT_TRUE(one.authenticate_invite);
    EXPECT_FALSE(one.sync_with_user_directory);
    EXPECT_TRUE(one.media.enable_g711a && !one.media.enable_g711u && one.media.enable_rfc2833);

    // Loaded again, unchanged: the same keys, nothing written.
    std::vector<PhoneAccountLine> again = first.lines;
    for (PhoneAccountLine& line : again) line.changed = false;
    PhoneApplyPlan second = Apply(again);
    EXPECT_TRUE(second.writes.empty());
    EXPECT_EQ(Keys().size(), 2u);
    // Changed, the line keeps its key.
    again[1].changed = true;
    PhoneApplyPlan third = Apply(again);
    ASSERT_EQ(third.writes.size(), 1u);
    EXPECT_EQ(third.writes[0].record.label, key2);
    EXPECT_EQ(Keys().size(), 2u);
}

TEST_F(ServerConsolePhoneRecordsTest, APasswordChangeRewritesTheHashAndResetsTheRegistration)
{
    PhoneAccountLine line = Line(1, "7101", "secret");
    Apply({line});
    msc::sip_phone registered = Stored("hardphone-7101");
    registered.contact = "sip:7101@127.0.0.1:5070";
    registered.callid = "a84b4c76e66710";
    registered.seq = 314159;
    registered.expires = 133000000000000000;
    msc::reg_record record;
    ASSERT_TRUE(msc::find_record(directory, "hardphone-7101", record));
    msc::save_sip_phone(registered, record);

    line.changed = false;
    EXPECT_TRUE(Apply({line}).writes.empty());
    EXPECT_EQ(Stored("hardphone-7101").contact, registered.contact);

    line.password = "changed";
    line.changed = true;
    Apply({line});
    const msc::sip_phone rewritten = Stored("hardphone-7101");
    EXPECT_EQ(rewritten.account.hash, DigestHA1("7101", "PBX", "changed"));
    EXPECT_EQ(rewritten.contact, "");
    EXPECT_EQ(rewritten.callid, "");
    EXPECT_EQ(rewritten.seq, 0);
    EXPECT_EQ(rewritten.expires, 0);
}

TEST_F(ServerConsolePhoneRecordsTest, AnExtensionThatIsNoPatternWritesNoLineOfTheAccount)
{
    const PhoneApplyPlan plan = Apply({Line(1, "7101", "a"), Line(2, "71a2", "b"), Line(3, "7103", "c")});
    EXPECT_EQ(plan.badLine, 2);
    EXPECT_TRUE(plan.writes.empty());
    EXPECT_TRUE(Keys().empty());
}

TEST_F(ServerConsolePhoneRecordsTest, ALineThatCannotBeWrittenTakesTheAccountsOtherLinesBackWithIt)
{
    PhoneApplyPlan plan;
    plan.writes.push_back({1, PhoneLineRecord("hardphone-7101", Line(1, "7101", "a"), "PBX")});
    plan.writes.push_back({2, PhoneLineRecord("no\\key", Line(2, "7102", "b"), "PBX")});
    EXPECT_THROW(WritePhoneLines(plan, directory), msc::msc_error);
    EXPECT_TRUE(Keys().empty());
}

TEST_F(ServerConsolePhoneRecordsTest, RemovingTakesTheAccountsRecordsAndSkipsMissingOnes)
{
    const PhoneApplyPlan plan = Apply({Line(1, "7101", "a"), Line(2, "7102", "b")});
    Apply({Line(1, "7301", "c")});
    std::vector<PhoneAccountLine> lines = plan.lines;
    lines.push_back(Line(3, "7103", "d"));
    lines.back().registrationId = "hardphone-7103"; // never written
    RemovePhoneLines(lines, directory);
    EXPECT_EQ(Keys(), std::vector<std::string>{"hardphone-7301"});
}

TEST(ServerConsolePhoneAccountTest, OnlyFreeLinesGetTerminalsWithTheirWorkstations)
{
    PhoneAccountLine user, free;
    user.extension = "7201";
    user.userName = "alice";
    user.workstations = "desk-1";
    free.number = 2;
    free.extension = "7102";
    free.workstations = "desk-2;desk-3";
    const std::vector<PhoneLineTerminal> terminals = PhoneLineTerminals({user, free});
    ASSERT_EQ(terminals.size(), 1u);
    EXPECT_EQ(terminals[0].address, "7102");
    EXPECT_EQ(terminals[0].displayName, "terminal_7102");
    EXPECT_EQ(terminals[0].workstations, "desk-2;desk-3");
}

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;

class TerminalStandIn final : public ICtkTerminalForwarder {};

// Records what the phone's terminals do; the second AddNew fails, and only "7102" is found.
class TerminalsStandIn final : public ICtkTerminalsForwarder {
public:
    HRESULT AddNew(const Bstr& type, const Bstr& address, const Bstr& name, const Bstr& aliases, const Bstr& pin,
        ICtkTerminal** out) override
    {
        calls.push_back("AddNew " + type.Utf8() + " " + address.Utf8() + " " +
                        name.Utf8() + " " + aliases.Utf8() + " [" +
                        pin.Utf8() + "]");
        *out = nullptr;
        return ++adds == 2 ? Platform::E_FAIL : Platform::S_OK;
    }
    HRESULT FindTerminalByAddress(const Bstr& address, ICtkTerminal** out) override
    {
        calls.push_back("Find " + address.Utf8());
        if (address.View() != u"7102") return *out = nullptr, Platform::S_FALSE;
        found->AddRef();
        *out = found.Get();
        return Platform::S_OK;
    }
    HRESULT Remove(const Platform::Variant& which) override
    {
        calls.push_back(which.Type() == Platform::VT_DISPATCH ? "Remove object" : "Remove other");
        return Platform::S_OK;
    }
    HRESULT CommitTransaction() override { return calls.push_back("Commit"), Platform::S_OK; }

    ComPtr<TerminalStandIn> found{new TerminalStandIn};
    std::vector<std::string> calls;
    int adds = 0;
};

class PhoneConnectionStandIn final : public ICtkConnectionForwarder {
public:
    HRESULT get_Terminals(ICtkTerminals** out) override
    {
        terminals->AddRef();
        *out = terminals.Get();
        return Platform::S_OK;
    }
    ComPtr<TerminalsStandIn> terminals{new TerminalsStandIn};
};

TEST(ServerConsolePhoneAccountTest, TerminalsAreAddedAndRemovedInOneCommitPastAFailingLine)
{
    ComPtr<PhoneConnectionStandIn> connection(new PhoneConnectionStandIn);
    AddPhoneTerminals(connection.Get(), {{"7101", "terminal_7101", "desk-1"}, {"7102", "terminal_7102", ""},
                                            {"7103", "terminal_7103", "desk-3;desk-4"}});
    RemovePhoneTerminals(connection.Get(), {"7101", "7102"});
    AddPhoneTerminals(connection.Get(), {});
    EXPECT_EQ(connection->terminals->calls,
        (std::vector<std::string>{"AddNew SIP 7101 terminal_7101 desk-1 []", "AddNew SIP 7102 terminal_7102  []",
            "AddNew SIP 7103 terminal_7103 desk-3;desk-4 []", "Commit", "Find 7101", "Find 7102", "Remove object",
            "Commit"}));
    AddPhoneTerminals(nullptr, {{"7101", "terminal_7101", ""}}); // no toolkit: nothing, no fault
}

} // namespace
} // namespace KELvo::ServerConsole
