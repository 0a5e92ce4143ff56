// A rights group's characters other than the five capital letters are ignored, so
// "!S-1-1-0(w), S-1-1-0" denies nothing and lets everyone in. The parse stays so; a deny
// entry like that in a list the roles map uses gets a warning in the event log, once per
// change of the Roles key.
#include "SecurityFixture.h"

#include "Components/Common/Security/Roles.h"
#include "Components/Common/Security/SecurityMessages.h"
#include "Components/Common/Security/StringAcl.h"
#include "Platform/EventLog/EventLog.h"

#include <algorithm>

using namespace KELvo::Security;
using namespace SecurityTests;

namespace {

TEST(IgnoredRightsLettersTest, EntriesKeepTheirTextWhenTheirRightsGroupHasIgnoredCharacters)
{
    struct Case {
        std::u16string text;
        std::uint32_t rights;
        std::u16string withIgnored;
    } cases[] = {
        {u"!S-1-1-0(w)", 0, u"!S-1-1-0(w)"},
        {u"Users(Rw)", RIGHT_READ, u"Users(Rw)"},
        {u"!Users(D C x?X)", 0x1C, u"!Users(D C x?X)"},
        {u"!Users(Write)", RIGHT_WRITE, u"!Users(Write)"},
        {u"!Users(RÜ)", RIGHT_READ, u"!Users(RÜ)"},
        {u"!Users(R W\tX)", 0x07, u""},  // white space is no right, and none is meant
        {u"!Users()", 0, u""},
        {u"!Users", RIGHTS_ALL, u""},
    };
    for (const Case& c : cases) {
        KELvo::RCPtr::Ptr<CStringACL> acl(new CStringACL);
        acl->Parse(u"  " + c.text + u", Others(R)");
        ASSERT_EQ(acl->GetCount(), 2u);
        EXPECT_EQ((*acl)[0]->Rights(), c.rights) << Platform::Utf16ToUtf8(c.text);
        EXPECT_EQ((*acl)[0]->TextWithIgnoredLetters(), c.withIgnored) << Platform::Utf16ToUtf8(c.text);
        EXPECT_EQ((*acl)[1]->TextWithIgnoredLetters(), u"");
        // A parse that replaces the entry forgets it.
        (*acl)[0]->Parse(u"A(R)", 4);
        EXPECT_EQ((*acl)[0]->TextWithIgnoredLetters(), u"");
    }
}

class IgnoredRightsLettersWarningTest : public SecurityTest {
protected:
    void SetUp() override
    {
        SecurityTest::SetUp();
        Platform::EventLog::AddSink(sink_);
    }
    void TearDown() override { Platform::EventLog::RemoveSink(sink_); }

    // The warnings so far as (value, entry) pairs, sorted; each names the Roles key.
    std::vector<std::pair<std::string, std::string>> Warnings() const
    {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& e : sink_->Entries()) {
            if (e.source != kSecurityEventSource || e.id != static_cast<std::uint32_t>(KELVO_W_IGNORED_RIGHTS_LETTERS))
                continue;
            EXPECT_EQ(e.type, Platform::EventLog::EventType::Warning);
            EXPECT_EQ(e.inserts.size(), 3u);
            if (e.inserts.size() == 3) {
                EXPECT_EQ(e.inserts[1], KELvo::SuiteKeyPath("Roles"));
                out.emplace_back(e.inserts[0], e.inserts[2]);
            }
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    std::shared_ptr<Platform::EventLog::MemorySink> sink_ = std::make_shared<Platform::EventLog::MemorySink>();
};

const Token kAlice = MakeToken(1001, {kUsersGid});
const Token kBob = MakeToken(1002, {kAdminsGid});
const Token kEve = MakeToken(1004, {kOtherGid});

TEST_F(IgnoredRightsLettersWarningTest, DenyEntriesWithIgnoredCharactersAreReportedOncePerChangeOfTheKey)
{
    WriteKey("Roles", {
                          {"Open", "!S-1-1-0(w), S-1-1-0"},
                          {"Mixed", "!KelvoUsers(Rw), !KelvoAdmins(D C x?X), KelvoAdmins"},
                          // a role is read as a role and as a named list: one warning
                          {"owner", "!KelvoUsers(d), KelvoUsers"},
                          // none for these
                          {"Spaced", "!KelvoUsers(R W X C D), KelvoAdmins"},
                          {"AllowOnly", "KelvoUsers(rwxcd), KelvoAdmins"},
                          {"Plain", "!KelvoUsers(RW), !KelvoAdmins(), KelvoAdmins"},
                      });
    // The parse is kept: the deny entries deny only what their capital letters name.
    EXPECT_TRUE(IsCallerInRole(u"Open", &kEve));
    EXPECT_TRUE(IsCallerInRole(KELVO_ROLE_OWNER, &kAlice));
    EXPECT_FALSE(IsCallerInRole(u"Spaced", &kAlice));
    EXPECT_FALSE(IsCallerInRole(u"AllowOnly", &kAlice));
    EXPECT_TRUE(IsCallerInRole(u"Plain", &kBob));
    GetTokenRoles(&kBob);

    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Mixed", "!KelvoAdmins(D C x?X)"},
        {"Mixed", "!KelvoUsers(Rw)"},
        {"Open", "!S-1-1-0(w)"},
        {"Owner", "!KelvoUsers(d)"},
    };
    EXPECT_EQ(Warnings(), expected);
    auto entries = sink_->Entries();
    auto open = std::find_if(entries.begin(), entries.end(), [](const auto& e) {
        return e.inserts.size() == 3 && e.inserts[0] == "Open";
    });
    ASSERT_NE(open, entries.end());
    EXPECT_NE(open->text.find("The access list Open under HKEY_LOCAL_MACHINE\\" + KELvo::SuiteKeyPath("Roles") +
                              " has the deny entry !S-1-1-0(w),"),
              std::string::npos)
        << open->text;

    // A map rebuilt for an Identities change says nothing new about the same Roles key.
    SetValue("Identities", "Auditors", GroupSid(kOtherGid));
    EXPECT_TRUE(IsCallerInRole(u"Open", &kEve));
    EXPECT_EQ(Warnings().size(), expected.size());

    // Any change of the Roles key is a new version of its lists, reported again.
    sink_->Clear();
    SetValue("Roles", "Unrelated", "KelvoAdmins");
    EXPECT_TRUE(IsCallerInRole(u"Open", &kEve));
    EXPECT_TRUE(IsCallerInRole(u"Open", &kEve));
    EXPECT_EQ(Warnings(), expected);

    // Mended, nothing more is said.
    sink_->Clear();
    WriteKey("Roles", {{"Open", "!S-1-1-0(W), S-1-1-0"}, {"Owner", "!KelvoUsers(D), KelvoUsers"}});
    EXPECT_FALSE(IsCallerInRole(KELVO_ROLE_OWNER, &kAlice));
    EXPECT_FALSE(IsCallerInRole(u"Open", &kEve));
    EXPECT_TRUE(Warnings().empty());
}

} // namespace
