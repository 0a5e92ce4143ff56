// The browser object's session over the real prompt store module on SQLite: its defaults,
// the display name chosen by the user-interface and the user's default language and kept
// until the service or item changes, the deletion's checks, the language the item queries
// take, and the system owner's exact name.
#include "Components/PromptVault/Browser/BrowserSession.h"

#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/PromptVault/Browser/tests/EditingFixture.h"

#include <gtest/gtest.h>

namespace KELvo::PromptBrowser {
namespace {

using namespace Platform;

// Works on BrowserSession directly, without the browser object around it. The cases seed versions,
// point a session at them by user, service and item, and compare its answers with what the store
// holds. A session keeps the display name it has read, so the order of calls matters: a change in
// the store shows only after Reset or after a new service or item is set. Connections apart from
// the session make such changes and count what is left.
class BrowserSessionTest : public PromptEditing::Tests::VaultCase {
protected:
    // Writes the default value of the suite's Locales key, which GetUiLanguage reads. A failed
    // ASSERT leaves only this helper, and the case goes on.
    void SetLocalesDefault(std::string_view value)
    {
        namespace Reg = Platform::Registry;
        Reg::Key key;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(SuiteKeyPath("Locales"), key), 0);
        ASSERT_EQ(key.SetString("", value), 0);
    }
    // The session of the system user on the seeded item.
    void Point(BrowserSession& session, std::u16string_view item)
    {
        session.SetUser(Bstr(u"System"));
        session.SetService(Bstr(u"Greetings"));
        session.SetItemName(Bstr(item));
    }
    // The text is copied because the view ends with the local Bstr. The copy cannot tell null from
    // empty, so cases that care about null call GetDisplayName themselves.
    std::u16string DisplayName(BrowserSession& session)
    {
        Bstr name;
        EXPECT_EQ(session.GetDisplayName(&name), S_OK);
        return std::u16string(name.View());
    }
    // Counts the item's versions in all languages. A result of -1 means that no collection came
    // back, so a failed query cannot pass for an item with nothing left.
    static int Versions(IMRConnection* connection, std::u16string_view item)
    {
        ComPtr<IMRItems> items;
        EXPECT_EQ(connection->get_Items(Bstr(u"Greetings"), Bstr(item), -1, items.Put()), S_OK);
        std::int32_t count = -1;
        if (items) items->get_Count(&count);
        return count;
    }
};

TEST_F(BrowserSessionTest, ANewSessionOffersEveryCommandInEveryLanguageWithNothingNamed)
{
    BrowserSession session;
    EXPECT_TRUE(session.allowServiceSelection && session.enableSelectButton && session.enableNewButton &&
                session.enableDeleteButton && session.enableStatusColumn);
    EXPECT_FALSE(session.useServerConnector);
    EXPECT_FALSE(session.playing);
    EXPECT_EQ(session.Language(), -1);
    for (auto get : {&BrowserSession::GetUser, &BrowserSession::GetService, &BrowserSession::GetItemName}) {
        Bstr value(u"stale");
        EXPECT_EQ((session.*get)(&value), S_OK);
        EXPECT_TRUE(value.IsNull());
        EXPECT_EQ((session.*get)(nullptr), E_POINTER);
    }
    // A name set from an empty Bstr reads back as empty but not null, unlike a name never set.
    session.SetItemName(Bstr());
    Bstr item;
    session.GetItemName(&item);
    EXPECT_FALSE(item.IsNull());
    EXPECT_TRUE(item.Empty());
}

TEST_F(BrowserSessionTest, TheDisplayNameFollowsTheUiLanguageThenTheUsersDefault)
{
    Seed(u"System", u"welcome", 1033, u"Hello");
    Seed(u"System", u"welcome", 1031, u"Hallo");
    ASSERT_EQ(vault_->put_DefaultLanguage(Bstr(u"System"), 1033), S_OK);
    {
        // Without a Locales setting the user's default, 1033, decides. The second part needs a new
        // session, since this one would keep the name it has read.
        BrowserSession session;
        Point(session, u"welcome");
        EXPECT_EQ(DisplayName(session), u"Hello");
    }
    // The number is read past the leading space and up to the text: 1031, which wins over the
    // user's default of 1033.
    SetLocalesDefault(" 1031 German");
    BrowserSession session;
    Point(session, u"welcome");
    std::int32_t ui = 0;
    ASSERT_EQ(session.GetUiLanguage(&ui), S_OK);
    EXPECT_EQ(ui, 1031);
    EXPECT_EQ(DisplayName(session), u"Hallo");
    // A setting too long to be one is not read: the user's default serves.
    SetLocalesDefault(std::string(130, '7'));
    // The same session answered 1031 a moment ago, so the language is read anew at each call and
    // not kept as the display name is.
    ASSERT_EQ(session.GetUiLanguage(&ui), S_OK);
    EXPECT_EQ(ui, 1033);
}

TEST_F(BrowserSessionTest, TheDisplayNameIsKeptUntilTheServiceOrItemChanges)
{
    Seed(u"System", u"welcome", 1033, u"Hello");
    Seed(u"System", u"goodbye", 1033, u"Bye");
    BrowserSession session;
    Point(session, u"welcome");
    EXPECT_EQ(DisplayName(session), u"Hello");
    {
        // The change is committed through a separate connection, so the session is not told of it.
        auto c = Connect(u"System");
        ComPtr<IMRItem> item;
        ASSERT_EQ(c->OpenItem(MROpenFlag_CanModifyAll, Bstr(u"Greetings"), Bstr(u"welcome"), 1033, Bstr(), item.Put()),
                  S_OK);
        ASSERT_EQ(item->put_DisplayName(Bstr(u"Changed")), S_OK);
        ASSERT_EQ(c->Commit(VARIANT_FALSE), S_OK);
    }
    EXPECT_EQ(DisplayName(session), u"Hello"); // kept
    // Reset drops the kept name but not the user, service and item, so the next call finds the
    // same item again.
    session.Reset();
    EXPECT_EQ(DisplayName(session), u"Changed"); // Reset forgets it
    // The session's language has no say in the display name: there is no version in 1031, and the
    // name stays.
    session.SetLanguage(1031);
    EXPECT_EQ(DisplayName(session), u"Changed");
    session.SetItemName(Bstr(u"goodbye"));
    EXPECT_EQ(DisplayName(session), u"Bye");
    // The new service has no such item, which gives S_OK and a null name.
    session.SetService(Bstr(u"Other"));
    Bstr none(u"stale");
    EXPECT_EQ(session.GetDisplayName(&none), S_OK);
    EXPECT_TRUE(none.IsNull());
}

TEST_F(BrowserSessionTest, DeleteChecksItsNamesAndCommitsEveryVersionsRemoval)
{
    Seed(u"System", u"welcome", 1033, u"Hello");
    Seed(u"System", u"welcome", 1031, u"Hallo");
    struct Case {
        std::u16string_view service, item;
        HRESULT result;
        int left;
    };
    // A service or item name of one letter is refused and both versions stay. A longer name that
    // matches nothing succeeds without removing anything. The rows share one store, so the row
    // that empties it must come last.
    for (const Case& c : {Case{u"G", u"welcome", E_FAIL, 2}, Case{u"Greetings", u"w", E_FAIL, 2},
                          Case{u"Greetings", u"nothing", S_OK, 2}, Case{u"Greetings", u"welcome", S_OK, 0}}) {
        BrowserSession session;
        session.SetUser(Bstr(u"System"));
        session.SetService(Bstr(c.service));
        session.SetItemName(Bstr(c.item));
        EXPECT_EQ(session.DeleteItem(), c.result);
        // The count is taken over a new connection, so it shows the committed state. The temporary
        // connection lives until the call has returned.
        EXPECT_EQ(Versions(Connect(u"System").Get(), u"welcome"), c.left);
    }
}

TEST_F(BrowserSessionTest, ItemQueriesTakeTheSessionsLanguageOnlyWhenAskedTo)
{
    Seed(u"System", u"welcome", 1033, u"Hello");
    Seed(u"System", u"welcome", 1031, u"Hallo");
    BrowserSession session;
    Point(session, u"welcome");
    session.SetLanguage(1031);
    // The session's language, 1031, finds one version and all languages find two. An explicit 1033
    // finds its own version although the session is set to 1031.
    for (auto [language, count] : {std::pair{kSessionLanguage, 1}, std::pair{kAllLanguages, 2}, std::pair{1033, 1}}) {
        ComPtr<IMRItems> items;
        ASSERT_EQ(session.GetServiceItems(Bstr(u"welcome"), language, items.Put()), S_OK);
        std::int32_t n = 0;
        items->get_Count(&n);
        EXPECT_EQ(n, count) << language;
    }
    // The 1031 version was seeded without content, so it exists but has no file, which gives
    // S_FALSE. There is no version at all in 2052, and asking for its stream fails.
    EXPECT_EQ(session.ItemFileExists(1031), S_FALSE);
    ComPtr<IStream> stream;
    EXPECT_EQ(session.GetItemStream(2052, stream.Put()), E_FAIL);
}

TEST_F(BrowserSessionTest, OnlyTheExactSystemNameOwnsTheConnection)
{
    // The comparison is case-sensitive: "system" connects as well, but it does not count as the
    // system owner.
    for (auto [user, system] : {std::pair{u"System", true}, std::pair{u"system", false}, std::pair{u"anna", false}}) {
        BrowserSession session;
        session.SetUser(Bstr(user));
        // The answer comes from the connection, so even "System" gets false until one has been
        // acquired.
        EXPECT_FALSE(session.IsSystemOwner()); // no connection yet, nothing to ask
        ComPtr<IMRConnection> connection;
        ASSERT_EQ(session.AcquireConnection(connection.Put()), S_OK);
        EXPECT_EQ(session.IsSystemOwner(), system) << Bstr(user).Utf8();
    }
}

} // namespace
} // namespace KELvo::PromptBrowser
