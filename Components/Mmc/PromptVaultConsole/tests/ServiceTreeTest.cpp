// The Services node's tree as the document reads it: services, their users and how both
// are named and sorted, over the real store on SQLite and the in-memory locator.
#include "Components/Mmc/PromptVaultConsole/PromptVaultDocument.h"
#include "Components/Mmc/PromptVaultConsole/ServiceRecords.h"

#include "Components/PromptVault/Browser/tests/EditingFixture.h"
#include "Platform/EventLog/MessageTable.h"
#include "Testing/TextLanguage.h"
#include "Testing/FakeLocator/FakeLocator.h"

#include <gtest/gtest.h>

using namespace KELvo::PromptVaultConsole;
using Platform::Bstr;
using Platform::S_OK;

namespace {

// Builds the tree from the top down: SeedIn prepares services and owners in the store, a document
// loads the services, and each service then loads its users. Both levels are compared through
// Shown, which keeps the order it finds, so the expected lists check sorting as well as naming.
// The error box hook collects messages, and the tests expect none. User names depend on whether a
// locator exists while the users are loaded.
class ServiceTreeTest : public KELvo::PromptEditing::Tests::VaultCase {
protected:
    // The base prepares the store before the hook is set, so only messages shown after that are
    // collected.
    void SetUp() override
    {
        VaultCase::SetUp();
        SetErrorBox([this](const std::string& text, const std::string&) { shown_.push_back(text); });
    }
    void TearDown() override { SetErrorBox(nullptr); }
    // A version in the service, which the store lists once it has its properties.
    void SeedIn(std::u16string_view service, std::u16string_view owner, std::u16string_view name)
    {
        ASSERT_EQ(vault_->SetServiceProperties(Bstr(service), -1, Bstr(u""), Bstr(u"")), S_OK)
            << Testing::ErrorDescription();
        // Seed takes no service argument, so the target has to be set before the call; it stays in
        // force until the next SeedIn.
        seedService_ = service;
        Seed(owner, name, 1033, name);
    }
    // Gives "display name=name" for each entry without sorting, so a wrong order in the document
    // makes the comparison fail.
    static std::vector<std::string> Shown(const PromptVaultDocument& document)
    {
        std::vector<std::string> out;
        for (const auto& s : document.Services()) out.push_back(s->DisplayName() + "=" + s->Name());
        return out;
    }
    static std::vector<std::string> Shown(const ServiceRecord& service)
    {
        std::vector<std::string> out;
        for (const auto& u : service.Users()) out.push_back(u->DisplayName() + "=" + u->UserName());
        return out;
    }

    Testing::TextLanguage english_{1033};
    std::vector<std::string> shown_;
};

} // namespace

TEST_F(ServiceTreeTest, ServicesAreNamedByTheirNeutralDisplayNameOrTheirNameAndSortedWithoutCase)
{
    SeedIn(u"zeta", u"System", u"z");
    SeedIn(u"Alpha", u"System", u"a");
    SeedIn(u"mid", u"System", u"m");
    // Only "mid" gets a display name, stored under language -1. The other two have empty ones and
    // are shown by their own names.
    ASSERT_EQ(vault_->SetServiceProperties(Bstr(u"mid"), -1, Bstr(u"beta shown"), Bstr(u"")), S_OK)
        << Testing::ErrorDescription();
    ASSERT_EQ(vault_->SetServiceProperties(Bstr(u"zeta"), -1, Bstr(u""), Bstr(u"")), S_OK);
    ASSERT_EQ(vault_->SetServiceProperties(Bstr(u"Alpha"), -1, Bstr(u""), Bstr(u"")), S_OK);

    PromptVaultDocument document;
    ASSERT_TRUE(document.LoadServices(false));
    EXPECT_EQ(Shown(document), (std::vector<std::string>{"Alpha=Alpha", "beta shown=mid", "zeta=zeta"}));

    SeedIn(u"Added", u"System", u"x");
    EXPECT_TRUE(document.LoadServices(false));
    EXPECT_EQ(document.Services().size(), 3u) << "an unforced call keeps the list";
    ASSERT_TRUE(document.LoadServices(true));
    // "Added" comes before "Alpha" because d precedes l, so the new service is at the front.
    EXPECT_EQ(Shown(document).front(), "Added=Added") << "a refresh lists the service added meanwhile";
    EXPECT_TRUE(shown_.empty());
}

TEST_F(ServiceTreeTest, UsersAreNamedByTheLocatorAndSystemSortsAmongThemAsSystemPrompts)
{
    // Lives until the end of the test, so it is there to answer when LoadUsers looks for names.
    Testing::FakeLocator locator;
    locator.AddUser(u"u-zed", u"Zed Zimmer", u"201");
    // Differs from the System owner only in letter case, and is an ordinary user with a name from
    // the locator.
    locator.AddUser(u"system", u"Sam Lowercase", u"202");
    SeedIn(u"Greetings", u"System", u"a");
    SeedIn(u"Greetings", u"u-zed", u"b");
    SeedIn(u"Greetings", u"system", u"c");
    SeedIn(u"Greetings", u"u-unknown", u"d");

    PromptVaultDocument document;
    ASSERT_TRUE(document.LoadServices(false));
    ASSERT_EQ(document.Services().size(), 1u);
    ServiceRecord& service = *document.Services().front();
    ASSERT_TRUE(service.LoadUsers(false)) << Testing::ErrorDescription();
    // Sorting goes by display name and ignores case: by character code "Zed Zimmer" would come
    // before "u-unknown". The latter is not known to the locator and keeps its own name.
    EXPECT_EQ(Shown(service), (std::vector<std::string>{"Sam Lowercase=system", "System Prompts=System",
                                                        "u-unknown=u-unknown", "Zed Zimmer=u-zed"}));
    ASSERT_NE(service.GetSystemUser(), nullptr);
    EXPECT_EQ(service.GetSystemUser()->UserName(), "System");
    EXPECT_TRUE(shown_.empty());
}

TEST_F(ServiceTreeTest, WithoutALocatorUsersKeepTheirOwnNames)
{
    SeedIn(u"Greetings", u"System", u"a");
    SeedIn(u"Greetings", u"u-zed", u"b");
    PromptVaultDocument document;
    ASSERT_TRUE(document.LoadServices(false));
    ASSERT_EQ(document.Services().size(), 1u);
    ServiceRecord& service = *document.Services().front();
    // The load succeeds without a locator; only the display names fall back, while System keeps
    // its "System Prompts" label, which needs no lookup.
    ASSERT_TRUE(service.LoadUsers(false));
    EXPECT_EQ(Shown(service), (std::vector<std::string>{"System Prompts=System", "u-zed=u-zed"}));
    EXPECT_TRUE(shown_.empty()) << "a missing locator is not reported";
}
