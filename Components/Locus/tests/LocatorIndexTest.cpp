// The locator index over records made as the loader makes them: keys follow inserts, updates
// and erases, and the records' own lookups resolve through it.
#include "Components/Locus/LocatorIndex.h"

#include <gtest/gtest.h>

#include <vector>

namespace KELvo::Locus {
namespace {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::GUID;

// Only the first field is set, so different numbers give different identities. Byte order follows
// n only below 256: 256 is stored as 00 01 00 00 and would sort before 1.
GUID Id(int n)
{
    GUID g{};
    g.Data1 = static_cast<std::uint32_t>(n);
    return g;
}

// GoogleTest builds a new fixture for each test, so each starts with its own index. The helpers
// only make records; a test must insert them before a lookup can find them.
class LocatorIndexTest : public ::testing::Test {
protected:
    ComPtr<CLmUser> User(int n, const char16_t* userId, const char16_t* logonName)
    {
        LmUserFields fields;
        fields.identity = Id(n);
        fields.info.strUserId = Bstr(userId);
        fields.info.strLogonName = Bstr(logonName);
        return MakeUser(std::move(fields), index_);
    }
    // Unlike the user and terminal helpers, this one passes no index to the record it makes.
    ComPtr<CLmLine> Line(int n, LM_LINEKIND kind, const char16_t* lineId, const char16_t* number,
                         const char16_t* owner = nullptr)
    {
        LmLineFields fields;
        fields.identity = Id(n);
        fields.info.Kind = kind;
        fields.info.strLineId = Bstr(lineId);
        fields.info.strDialableNumber = Bstr(number);
        fields.info.strCurrentOwner = Bstr(owner);
        return MakeLine(std::move(fields));
    }
    ComPtr<CLmTerminal> Terminal(int n, const char16_t* number, const char16_t* aliases)
    {
        LmTerminalFields fields;
        fields.identity = Id(n);
        fields.info.strDialableNumber = Bstr(number);
        // The aliases stay one string with semicolons here; the separate keys appear when the
        // terminal is inserted.
        fields.info.strWorkstationAliases = Bstr(aliases);
        return MakeTerminal(std::move(fields), index_);
    }

    std::shared_ptr<LocatorIndex> index_ = LocatorIndex::Create();
};

TEST_F(LocatorIndexTest, TwoUsersOfOneLogonName)
{
    auto first = User(1, u"S-1-5-21-1", u"LAB\\alice");
    auto second = User(2, u"S-1-5-21-2", u"lab\\Alice");
    index_->InsertUser(Id(1), first);
    index_->InsertUser(Id(2), second);
    EXPECT_EQ(index_->FindUserByLogonName(Bstr(u"LAB\\ALICE")).Get(), second.Get());

    // Removing either drops the name, until the remaining one is stored again.
    index_->EraseUser(Id(1));
    EXPECT_FALSE(index_->FindUserByLogonName(Bstr(u"lab\\alice")));
    // The erase takes away the shared logon name but not the key of the other user's own id, which
    // the two never shared.
    EXPECT_EQ(index_->FindUserById(Bstr(u"s-1-5-21-2")).Get(), second.Get());
    // The update carries the same values as before, yet it must store the keys again, because the
    // erase dropped one of them. The passed record is a temporary that only supplies values; the
    // lookup below still returns the stored object.
    index_->UpdateUser(Id(2), *User(2, u"S-1-5-21-2", u"lab\\Alice"));
    EXPECT_EQ(index_->FindUserByLogonName(Bstr(u"lab\\alice")).Get(), second.Get());
}

TEST_F(LocatorIndexTest, EmptyAndNullKeys)
{
    // Empty strings are real keys for a user's id and logon name, whereas null ones match nothing.
    index_->InsertUser(Id(1), User(1, u"", u""));
    index_->InsertLine(Id(2), Line(2, LMLK_EXTERNAL_LINE, u"line-2", u""));
    index_->InsertTerminal(Id(3), Terminal(3, u"", u""));
    EXPECT_TRUE(index_->FindUserByLogonName(Bstr(u"")));
    EXPECT_TRUE(index_->FindUserById(Bstr(u"")));
    EXPECT_FALSE(index_->FindUserByLogonName(Bstr()));
    EXPECT_FALSE(index_->FindUserById(Bstr()));
    // A line without a number is not found by number; a terminal is, under the empty key.
    EXPECT_FALSE(index_->FindLineByNumber(Bstr(u"")));
    EXPECT_TRUE(index_->FindLineById(Bstr(u"LINE-2")));
    EXPECT_TRUE(index_->FindTerminalByNumber(Bstr(u"")));
    GUID found{};
    EXPECT_TRUE(index_->FindTerminalIdentityByNumber(Bstr(u""), &found));
    EXPECT_EQ(found, Id(3));
}

TEST_F(LocatorIndexTest, TerminalKeysFollowItsAliasesAndNumber)
{
    auto terminal = Terminal(5, u"Ext-200", u"WS1;ws2;;Ws3");
    index_->InsertTerminal(Id(5), terminal);
    for (const char16_t* alias : {u"ws1", u"WS2", u"wS3"})
        EXPECT_EQ(index_->FindTerminalByWorkstation(Bstr(alias)).Get(), terminal.Get()) << Bstr(alias).Utf8();
    // The double semicolon in the alias list leaves an empty piece, which must not become a key.
    EXPECT_FALSE(index_->FindTerminalByWorkstation(Bstr(u"")));

    // An update moves the keys: the old ones find nothing, the object stays the same.
    index_->UpdateTerminal(Id(5), *Terminal(5, u"ext-201", u"ws4"));
    // ws1 and ext-200 appear only in the old values, so an update has to drop the keys of those as
    // well as add ws4 and ext-201.
    EXPECT_FALSE(index_->FindTerminalByWorkstation(Bstr(u"ws1")));
    EXPECT_FALSE(index_->FindTerminalByNumber(Bstr(u"ext-200")));
    EXPECT_EQ(index_->FindTerminalByWorkstation(Bstr(u"WS4")).Get(), terminal.Get());
    GUID found{};
    EXPECT_TRUE(index_->FindTerminalIdentityByNumber(Bstr(u"EXT-201"), &found));
    EXPECT_EQ(found, Id(5));

    index_->EraseTerminal(Id(5));
    EXPECT_FALSE(index_->HasTerminal(Id(5)));
    EXPECT_FALSE(index_->FindTerminalByWorkstation(Bstr(u"ws4")));
    // The out value still holds the identity from the earlier call, so only the returned flag
    // tells that nothing was found.
    EXPECT_FALSE(index_->FindTerminalIdentityByNumber(Bstr(u"ext-201"), &found));
}

TEST_F(LocatorIndexTest, InsertReplacesAndPlaceholdersHoldTheIdentity)
{
    index_->InsertLine(Id(1), Line(1, LMLK_EXTERNAL_LINE, u"a", u"100"));
    auto replacement = Line(1, LMLK_EXTERNAL_LINE, u"b", u"101");
    // A second insert under the same identity replaces the line, and the old line's keys, a and
    // 100, must go with it.
    index_->InsertLine(Id(1), replacement);
    EXPECT_FALSE(index_->FindLineById(Bstr(u"a")));
    EXPECT_FALSE(index_->FindLineByNumber(Bstr(u"100")));
    EXPECT_EQ(index_->FindLineByNumber(Bstr(u"101")).Get(), replacement.Get());

    // A null record keeps the identity present but has no keys, so HasLine is true while GetLine
    // returns nothing. Callers must check for both.
    index_->InsertLine(Id(1), nullptr);
    EXPECT_TRUE(index_->HasLine(Id(1)));
    EXPECT_FALSE(index_->GetLine(Id(1)));
    EXPECT_FALSE(index_->FindLineByNumber(Bstr(u"101")));
    index_->UpdateLine(Id(1), *replacement); // nothing stored to update
    EXPECT_FALSE(index_->FindLineByNumber(Bstr(u"101")));
}

TEST_F(LocatorIndexTest, OwnedLinesAreTheOwnersVirtualLinesInIdentityOrder)
{
    struct Case {
        int n;
        LM_LINEKIND kind;
        const char16_t* owner;
        bool collected;
    };
    // Owner and kind must both fit: internal, proxy, stub and unknown lines are left out even when
    // the owner matches. Identity 9 comes first here so that insertion order differs from identity
    // order.
    const std::vector<Case> cases{
        {9, LMLK_LEAVE_VOICE_MAIL_LINE, u"s-1-5-21-7", true}, // owner compared without case
        {1, LMLK_EXTERNAL_LINE, u"S-1-5-21-7", true},
        {2, LMLK_INTERNAL_LINE, u"S-1-5-21-7", false},
        {3, LMLK_PROXY_LINE, u"S-1-5-21-7", false},
        {4, LMLK_STUB_LINE, u"S-1-5-21-7", false},
        {5, LMLK_UNKNOWN, u"S-1-5-21-7", false},
        {6, LMLK_PERSONAL_ATTENDANT_LINE, u"S-1-5-21-8", false},
        {7, LMLK_PARK_LINE, nullptr, false},
    };
    // These plain pointers outlive the loop's own references because the index holds on to the
    // inserted lines.
    std::vector<CLmLine*> expected;
    for (const Case& c : cases) {
        auto line = Line(c.n, c.kind, nullptr, nullptr, c.owner);
        index_->InsertLine(Id(c.n), line);
        if (c.collected) expected.insert(c.n == 1 ? expected.begin() : expected.end(), line.Get());
    }
    LocatorListBuilder<ILmLineInfo> lines;
    index_->CollectOwnedLines(Bstr(u"S-1-5-21-7"), lines);
    ComPtr<ILmLines> collection;
    ASSERT_EQ(lines.MakeCollection(collection.Put()), Platform::S_OK);
    std::int32_t count = 0;
    ASSERT_EQ(collection->get_Count(&count), Platform::S_OK);
    ASSERT_EQ(count, 2);
    for (std::int32_t i = 0; i < count; ++i) {
        // Declared inside the loop so that each get_Item fills an empty pointer.
        ComPtr<ILmLineInfo> item;
        ASSERT_EQ(collection->get_Item(i, item.Put()), Platform::S_OK);
        // The cast turns the record into the interface the collection hands out, as the two
        // pointers must have the same type to be compared.
        EXPECT_EQ(static_cast<ILmLineInfo*>(expected[static_cast<std::size_t>(i)]), item.Get()) << i;
    }

    LocatorListBuilder<ILmLineInfo> none;
    index_->CollectOwnedLines(Bstr(), none);
    EXPECT_EQ(none.Size(), 0u);
}

TEST_F(LocatorIndexTest, RecordsResolveThroughTheIndexUntilItIsGone)
{
    auto user = User(1, u"S-1-5-21-9", u"bob");
    index_->InsertUser(Id(1), user);
    LmTerminalFields fields;
    fields.identity = Id(2);
    fields.info.strDialableNumber = Bstr(u"300");
    // The terminal lists its users by id text and not by pointer, so the owner is looked up on
    // each call. The case differs on purpose: the result below has the spelling of the user's
    // record.
    fields.userIds = {Bstr(u"s-1-5-21-9")};
    auto terminal = MakeTerminal(std::move(fields), index_);
    index_->InsertTerminal(Id(2), terminal);

    Bstr owner;
    EXPECT_EQ(terminal->get_Owner(&owner), Platform::S_OK);
    EXPECT_EQ(owner, Bstr(u"S-1-5-21-9"));

    // A user removed from the index no longer owns the terminal that still lists it.
    index_->EraseUser(Id(1));
    Bstr removed;
    EXPECT_EQ(terminal->get_Owner(&removed), Platform::S_FALSE);
    // With the user back, the lookup could succeed again, so the last result can only come from
    // the loss of the index.
    index_->InsertUser(Id(1), user);

    // This drops the fixture's reference. The terminal is still alive and must not keep the index
    // alive itself; it then reports no owner instead of failing.
    index_.reset();
    Bstr gone;
    EXPECT_EQ(terminal->get_Owner(&gone), Platform::S_FALSE);
}

} // namespace
} // namespace KELvo::Locus
