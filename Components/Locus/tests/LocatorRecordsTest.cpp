// The locator's records: what users, lines, terminals and a user's own telephone answer,
// the fields their record forms write for each flag, how a user's terminal follows its
// terminal type, what they resolve through the index, and what they answer once the index
// or (for the telephone) the user is gone.
#include "Components/Locus/LocatorRecords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace KELvo;
using namespace KELvo::Locus;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::E_INVALIDARG;
using Platform::HRESULT;
using Platform::S_FALSE;
using Platform::S_OK;

namespace {

// Folds A to Z and leaves other characters as they are, so "S-1-5-21-9" and "s-1-5-21-9" come out
// alike. The index uses it both to make user keys and to look them up; the two sides must fold the
// same way or a stored user would not be found.
std::u16string Lower(std::u16string_view s)
{
    std::u16string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; });
    return out;
}

// The index as the records see it: ids compare without regard to case; lines are walked
// in the order they were added, which stands for the identity order.
class FakeIndex final : public ILocatorUserLookup, public ILocatorAddressLookup {
public:
    // A test that erases an entry directly has to give the folded key: "c" removes the user added
    // as "C".
    std::map<std::u16string, ComPtr<CLmUser>> users;         // by lower-case id
    // Unlike user ids, terminal numbers are keyed exactly as given, without folding.
    std::map<std::u16string, ComPtr<CLmTerminal>> terminals; // by number
    // A vector, so that lookups by number and the collected lists both follow the order of
    // insertion.
    std::vector<ComPtr<CLmLine>> lines;
    std::size_t expected = 0;

    // The out pointer is cleared before the search, so a caller that reuses a pointer sees null
    // after a miss and not the record of an earlier call.
    bool FindUserById(const Bstr& id, ComPtr<CLmUser>* user) override
    {
        *user = nullptr;
        // A null id goes straight to the not-found result, before its text is read.
        auto found = id.IsNull() ? users.end() : users.find(Lower(id.View()));
        if (found == users.end()) return false;
        *user = found->second;
        return true;
    }
    bool FindTerminalByNumber(const Bstr& number, ComPtr<CLmTerminal>* terminal) override
    {
        *terminal = nullptr;
        auto found = terminals.find(std::u16string(number.View()));
        if (found == terminals.end()) return false;
        *terminal = found->second;
        return true;
    }
    // A linear walk that returns the first line with the number, so of two lines sharing one the
    // earlier wins. The kind plays no part: a proxy and a stub line are told apart by number
    // alone.
    bool FindLineByNumber(const Bstr& number, ComPtr<CLmLine>* line) override
    {
        *line = nullptr;
        for (const auto& l : lines)
            if (l->Fields().info.strDialableNumber == number) {
                *line = l;
                return true;
            }
        return false;
    }
    // Takes the lines that have both a virtual kind and the given owner. The collector keeps what
    // is added during this call, so lines the index gains afterwards do not enter a list already
    // built. A null owner adds nothing, so it cannot match lines that have no owner.
    void CollectOwnedLines(const Bstr& ownerId, LocatorListBuilder<ILmLineInfo>& collector) override
    {
        if (ownerId.IsNull()) return;
        // 16 is not the length of the result: the tests below collect at most three lines, and the
        // list reports the number added.
        collector.Expect(16);
        for (const auto& l : lines) {
            LmLineFields f = l->Fields();
            // The null test on the line's owner comes before its text is read. Both owners are
            // folded, so a line owned by "s-1-5-21-9" goes to the user "S-1-5-21-9".
            if (IsVirtualLineKind(f.info.Kind) && !f.info.strCurrentOwner.IsNull() &&
                Lower(f.info.strCurrentOwner.View()) == Lower(ownerId.View()))
                collector.Add(l.Get());
        }
    }

    // The key is made from the id at the time of the call, and a second user whose id differs only
    // in case replaces the first.
    void AddUser(const ComPtr<CLmUser>& user) { users[Lower(user->Fields().info.strUserId.View())] = user; }
    void AddTerminal(const ComPtr<CLmTerminal>& t) { terminals[std::u16string(t->Fields().info.strDialableNumber.View())] = t; }
};

// Gives nearly every text field a value of its own, so a getter or flag that reads the wrong field
// shows up in a comparison. The directory GUID and the SID stay unset on purpose of the tests'
// expectations: the record answers both from the user id. Stub and proxy are line numbers, which
// resolve only if the test puts lines "stub-1" and "proxy-1" in the index.
LmUserFields UserFields(std::u16string_view id, LM_USER_TERMINAL_TYPES type = LM_TERMINAL_STATIC,
                        std::u16string_view terminal = {})
{
    LmUserFields f;
    f.info.strUserId = Bstr(id);
    f.info.strLogonName = Bstr(u"logon");
    f.info.strDialableAddress = Bstr(u"100");
    f.info.strPersonalAttendantAdmin = Bstr(u"pa-admin");
    f.info.strVoiceMail = Bstr(u"vm");
    f.info.strFlashAssistant = Bstr(u"flash");
    f.info.strDialAssistant = Bstr(u"dial");
    f.info.strCallWaitingAssistant = Bstr(u"cw");
    f.info.strMailbox = Bstr(u"mailbox");
    f.info.strDisplayName = Bstr(u"Ann Example");
    f.info.strStub = Bstr(u"stub-1");
    f.info.strProxy = Bstr(u"proxy-1");
    f.info.strTerminal = Bstr(terminal);
    f.info.nTerminalType = type;
    return f;
}

// The line id is derived from the number: "300" gives "line-300", so the two cannot be confused in
// a check.
ComPtr<CLmLine> Line(LM_LINEKIND kind, std::u16string_view number, std::u16string_view owner = {})
{
    LmLineFields f;
    f.info.Kind = kind;
    f.info.strDialableNumber = Bstr(number);
    f.info.strDescription = Bstr(u"desc");
    f.info.strLineId = Bstr(std::u16string(u"line-") + std::u16string(number));
    // Without an owner the field keeps its default rather than an empty string; the index tells a
    // line without owner by a null one.
    if (!owner.empty()) f.info.strCurrentOwner = Bstr(owner);
    return MakeLine(std::move(f));
}

// The order of the user ids matters: the terminal names as its owner the last of them that the
// index still finds. The ids may belong to users the index does not hold, which is how the tests
// reach the missing-user answers.
ComPtr<CLmTerminal> Terminal(std::u16string_view number, std::vector<Bstr> userIds,
                             const std::shared_ptr<FakeIndex>& index)
{
    LmTerminalFields f;
    f.info.Kind = LMTK_EXTERNAL_TERMINAL; // the terminal always answers internal
    f.info.strDialableNumber = Bstr(number);
    f.info.strDescription = Bstr(u"Desk");
    f.info.strWorkstationAliases = Bstr(u"WS1;ws2");
    f.userIds = std::move(userIds);
    return MakeTerminal(std::move(f), index);
}

// Keeps null and empty apart in comparisons: a null string reads "<null>", an empty one reads as
// empty text.
std::u16string Str(const Bstr& b) { return b.IsNull() ? u"<null>" : std::u16string(b.View()); }

// Works for a collection with get_Count and a get_Item that counts from 0. It uses EXPECT and not
// ASSERT because a fatal assertion needs a function that returns void. The ids come back in the
// collection's order and in the spelling of the user records, not that of the terminal's list.
template <class Collection>
std::vector<std::u16string> UserIds(Collection* users)
{
    std::vector<std::u16string> ids;
    std::int32_t count = 0;
    EXPECT_EQ(users->get_Count(&count), S_OK);
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<ILmUserInfo> user;
        EXPECT_EQ(users->get_Item(i, user.Put()), S_OK);
        Bstr id;
        user->get_UserId(&id);
        ids.push_back(Str(id));
    }
    return ids;
}

// Put into output fields before a call: a field that still holds it afterwards was not written.
// The expectations spell the same text as a literal, so the two have to be changed together.
const Bstr kUntouched(u"untouched");

// ---- Record forms -----------------------------------------------------------------------

TEST(LocatorRecordForms, UserInfoWritesExactlyTheFlaggedFields)
{
    // The user gets no index here; the record form copies the user's own fields and has nothing to
    // look up.
    ComPtr<CLmUser> user = MakeUser(UserFields(u"S-1-5-21-7"), {});
    // Which record field each flag names, as the record form defines them, and the user's value.
    struct Field {
        // Unsigned, because the sets below include 0x80000000, which a signed 32-bit integer
        // cannot hold; the value is cast at the call.
        std::uint32_t flag;
        // A pointer to member lets one table drive both the filling with the marker and the check.
        Bstr LmUserInfo::*field;
        std::u16string value;
    };
    // 0x1, 0x2 and 0x800 expect the same text, since the GUID and the SID are answered from the
    // user id. 0x8000 is missing from the table because it selects the terminal type, which is no
    // string and is checked on its own below.
    const Field fields[] = {
        {0x1, &LmUserInfo::strUserId, u"S-1-5-21-7"},
        {0x2, &LmUserInfo::strAdGuid, u"S-1-5-21-7"},
        {0x4, &LmUserInfo::strLogonName, u"logon"},
        {0x8, &LmUserInfo::strDialableAddress, u"100"},
        {0x10, &LmUserInfo::strPersonalAttendantAdmin, u"pa-admin"},
        {0x20, &LmUserInfo::strVoiceMail, u"vm"},
        {0x40, &LmUserInfo::strFlashAssistant, u"flash"},
        {0x80, &LmUserInfo::strDialAssistant, u"dial"},
        {0x100, &LmUserInfo::strCallWaitingAssistant, u"cw"},
        {0x200, &LmUserInfo::strMailbox, u"mailbox"},
        {0x400, &LmUserInfo::strDisplayName, u"Ann Example"},
        {0x800, &LmUserInfo::strSID, u"S-1-5-21-7"},
        {0x1000, &LmUserInfo::strStub, u"stub-1"},
        {0x2000, &LmUserInfo::strProxy, u"proxy-1"},
        {0x4000, &LmUserInfo::strTerminal, u""},
    };
    // Covers no flag, bits that select nothing (0x80000000, 0x10000), single flags, mixtures and
    // the full 0xFFFF. With 0x80000000 | 0x400, for instance, the display name becomes "Ann
    // Example" and the other strings stay "untouched", so an unknown bit neither fails the call
    // nor changes what is written.
    const std::uint32_t flagSets[] = {0x0, 0x80000000, 0x10000, 0x8, 0x1 | 0x800, 0x4000, 0x8000,
                                      0xFFFF, 0x80000000 | 0x400, 0x2 | 0x2000 | 0x1000};
    for (std::uint32_t flags : flagSets) {
        SCOPED_TRACE(flags);
        LmUserInfo info;
        for (const Field& f : fields)
            info.*f.field = kUntouched;
        // Zero is the marker for the type. It tells written from unwritten only while
        // LM_TERMINAL_STATIC has another value.
        info.nTerminalType = LM_USER_TERMINAL_TYPES(0);
        ASSERT_EQ(user->_GetUserInfo(static_cast<std::int32_t>(flags), &info), S_OK);
        for (const Field& f : fields)
            EXPECT_EQ(Str(info.*f.field), (flags & f.flag) ? f.value : u"untouched") << "flag " << f.flag;
        // With 0x8000 alone the type is the one field that changes; with 0x4000 alone it keeps its
        // zero.
        EXPECT_EQ(info.nTerminalType, (flags & 0x8000) ? LM_TERMINAL_STATIC : LM_USER_TERMINAL_TYPES(0));
    }
}

// Runs each flag set against a structure filled with markers. The kind is checked in every case,
// including flags 0, because no flag governs it.
TEST(LocatorRecordForms, LineAndTerminalInfoAlwaysWriteTheKind)
{
    auto index = std::make_shared<FakeIndex>();
    ComPtr<CLmLine> line = Line(LMLK_EXTERNAL_LINE, u"300", u"S-1");
    ComPtr<CLmTerminal> terminal = Terminal(u"200", {}, index);
    struct Case {
        std::uint32_t flags;
        // One row type serves both tables. Terminal rows leave the fourth text empty, and the
        // terminal loop does not read it.
        std::u16string number, description, third, fourth; // line: id, owner; terminal: aliases
    };
    // The owner's flag is 0x10 and not 0x8, so the flags are not consecutive. The last row sets
    // all 32 bits and still succeeds: bits without a field are ignored.
    const Case lineCases[] = {
        {0x0, u"untouched", u"untouched", u"untouched", u"untouched"},
        {0x8, u"untouched", u"untouched", u"untouched", u"untouched"}, // no field of its own
        {0x1, u"300", u"untouched", u"untouched", u"untouched"},
        {0x2, u"untouched", u"desc", u"untouched", u"untouched"},
        {0x4, u"untouched", u"untouched", u"line-300", u"untouched"},
        {0x10, u"untouched", u"untouched", u"untouched", u"S-1"},
        {0xFFFFFFFF, u"300", u"desc", u"line-300", u"S-1"},
    };
    for (const Case& c : lineCases) {
        SCOPED_TRACE(c.flags);
        // The kind starts as unknown, so finding an external line afterwards proves that the call
        // wrote it.
        LmLineInfo info{LMLK_UNKNOWN, kUntouched, kUntouched, kUntouched, kUntouched};
        ASSERT_EQ(line->_GetLineInfo(static_cast<std::int32_t>(c.flags), &info), S_OK);
        EXPECT_EQ(info.Kind, LMLK_EXTERNAL_LINE);
        EXPECT_EQ(Str(info.strDialableNumber), c.number);
        EXPECT_EQ(Str(info.strDescription), c.description);
        EXPECT_EQ(Str(info.strLineId), c.third);
        EXPECT_EQ(Str(info.strCurrentOwner), c.fourth);
    }
    // 0x10 selects the owner in a line's form but nothing in a terminal's, which has no owner
    // field; the 0x8 | 0x10 row pins that.
    const Case terminalCases[] = {
        {0x0, u"untouched", u"untouched", u"untouched", u""},
        {0x1, u"200", u"untouched", u"untouched", u""},
        {0x2, u"untouched", u"Desk", u"untouched", u""},
        {0x4, u"untouched", u"untouched", u"WS1;ws2", u""},
        {0x8 | 0x10, u"untouched", u"untouched", u"untouched", u""},
        {0x7, u"200", u"Desk", u"WS1;ws2", u""},
    };
    for (const Case& c : terminalCases) {
        SCOPED_TRACE(c.flags);
        // The helper also puts the external kind into the terminal's fields. An internal kind
        // after the call therefore comes neither from the marker nor from those fields: the record
        // supplies it.
        LmTerminalInfo info{LMTK_EXTERNAL_TERMINAL, kUntouched, kUntouched, kUntouched};
        ASSERT_EQ(terminal->_GetTerminalInfo(static_cast<std::int32_t>(c.flags), &info), S_OK);
        EXPECT_EQ(info.Kind, LMTK_INTERNAL_TERMINAL);
        EXPECT_EQ(Str(info.strDialableNumber), c.number);
        EXPECT_EQ(Str(info.strDescription), c.description);
        EXPECT_EQ(Str(info.strWorkstationAliases), c.third);
    }
}

// The telephone writes what it has whatever the flags; without its user only kind and
// aliases, and S_FALSE.
TEST(LocatorRecordForms, StaticTerminalInfoIgnoresFlagsAndTellsAMissingUser)
{
    // The default type is static, so get_Terminal gives the user's own telephone and no index is
    // needed.
    ComPtr<CLmUser> user = MakeUser(UserFields(u"S-1"), {});
    ComPtr<ILmTerminalInfo> phone;
    ASSERT_EQ(user->get_Terminal(phone.Put()), S_OK);

    // The kind starts as the opposite of the expected one, to show that it is written.
    LmTerminalInfo info{LMTK_INTERNAL_TERMINAL, kUntouched, kUntouched, kUntouched};
    // With flags 0 the number still comes from the user's dialable address and the description
    // from the display name. The aliases are overwritten with null, which differs from leaving
    // them untouched.
    ASSERT_EQ(phone->_GetTerminalInfo(0, &info), S_OK);
    EXPECT_EQ(info.Kind, LMTK_EXTERNAL_TERMINAL);
    EXPECT_EQ(Str(info.strDialableNumber), u"100");
    EXPECT_EQ(Str(info.strDescription), u"Ann Example");
    EXPECT_EQ(Str(info.strWorkstationAliases), u"<null>");

    // This was the last reference to the user. The telephone does not keep its user alive, so from
    // here on it has none to ask.
    user = nullptr;
    LmTerminalInfo orphan{LMTK_INTERNAL_TERMINAL, kUntouched, kUntouched, kUntouched};
    // Flags 0x7 ask for number, description and aliases, yet the first two keep their markers: a
    // caller that gets S_FALSE must not take them for answers.
    EXPECT_EQ(phone->_GetTerminalInfo(0x7, &orphan), S_FALSE);
    EXPECT_EQ(orphan.Kind, LMTK_EXTERNAL_TERMINAL);
    EXPECT_EQ(Str(orphan.strDialableNumber), u"untouched");
    EXPECT_EQ(Str(orphan.strDescription), u"untouched");
    EXPECT_EQ(Str(orphan.strWorkstationAliases), u"<null>");
}

// ---- Users ----------------------------------------------------------------------------

TEST(LocatorUser, GettersGiveTheLoadedFieldsAndTheIdThreeTimes)
{
    // GUID and SID are loaded with texts that differ from the user id, to show that the getters
    // ignore them and answer the id.
    LmUserFields f = UserFields(u"S-1-5-21-9");
    f.info.strAdGuid = Bstr(u"something else");
    f.info.strSID = Bstr(u"yet another");
    ComPtr<CLmUser> user = MakeUser(std::move(f), {});
    const std::pair<HRESULT (CLmUser::*)(Bstr*), std::u16string> cases[] = {
        {&CLmUser::get_UserId, u"S-1-5-21-9"},   {&CLmUser::get_AdGuid, u"S-1-5-21-9"},
        {&CLmUser::get_SID, u"S-1-5-21-9"},      {&CLmUser::get_LogonName, u"logon"},
        {&CLmUser::get_DialableAddress, u"100"}, {&CLmUser::get_PersonalAttendantAdmin, u"pa-admin"},
        {&CLmUser::get_VoiceMail, u"vm"},        {&CLmUser::get_FlashAssistant, u"flash"},
        {&CLmUser::get_DialAssistant, u"dial"},  {&CLmUser::get_CallWaitingAssistant, u"cw"},
        {&CLmUser::get_Mailbox, u"mailbox"},     {&CLmUser::get_DisplayName, u"Ann Example"},
    };
    // Each getter is also called with a null pointer, which it has to refuse with E_INVALIDARG
    // rather than write through.
    for (const auto& [getter, expected] : cases) {
        Bstr value;
        EXPECT_EQ(((*user).*getter)(&value), S_OK);
        EXPECT_EQ(Str(value), expected);
        EXPECT_EQ(((*user).*getter)(nullptr), E_INVALIDARG);
    }
}

// The return code tells whether the right is listed, the value whether it is granted. A listed but
// denied right gives S_OK with false, an unlisted one S_FALSE with false.
TEST(LocatorUser, AccessRightsCompareNamesExactly)
{
    LmUserFields f = UserFields(u"S-1");
    f.accessRights = {{u"{C6A2371B-E4AF-47C4-93B8-F12EEEAEBACD}", true}, {u"Denied", false}};
    ComPtr<CLmUser> user = MakeUser(std::move(f), {});
    struct Case {
        const char16_t* right;
        HRESULT hr;
        Platform::VARIANT_BOOL value;
    };
    // A different case or a trailing space makes another name, unlike user ids, which are compared
    // without regard to case. A null name is no error either: it counts as a right that is not
    // listed.
    const Case cases[] = {
        {AccessRight_CanInterveneAnyCall, S_OK, Platform::VARIANT_TRUE},
        {u"{c6a2371b-e4af-47c4-93b8-f12eeeaebacd}", S_FALSE, Platform::VARIANT_FALSE},
        {u"Denied", S_OK, Platform::VARIANT_FALSE},
        {u"Denied ", S_FALSE, Platform::VARIANT_FALSE},
        {u"", S_FALSE, Platform::VARIANT_FALSE},
        {nullptr, S_FALSE, Platform::VARIANT_FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Str(Bstr(c.right)).size());
        // Starts as true, so the rows expecting false also show that the value is written when the
        // answer is S_FALSE.
        Platform::VARIANT_BOOL granted = Platform::VARIANT_TRUE;
        EXPECT_EQ(user->get_AccessRight(Bstr(c.right), &granted), c.hr);
        EXPECT_EQ(granted, c.value);
    }
    EXPECT_EQ(user->get_AccessRight(Bstr(u"Denied"), nullptr), E_INVALIDARG);
}

// Which terminal a user has, by terminal type and the number it is logged on at, and what
// its own telephone and current phone set answer then. Terminal "200" exists, "999" not.
TEST(LocatorUser, TerminalFollowsTheTerminalType)
{
    // The proxy line is varied apart from the terminal because the current phone set depends on
    // both: it is found only when the user has a terminal and the proxy number resolves.
    struct Case {
        LM_USER_TERMINAL_TYPES type;
        std::u16string_view terminal;
        bool hasProxy;
        HRESULT terminalHr;
        std::u16string number;    // of the terminal given, "<none>" for null
        std::size_t atPhone;      // users the own telephone lists
        HRESULT phonesetHr;
    };
    // A static user ignores the number it is logged on at, so "200" still gives "100". A user of
    // both types falls back to its own telephone only when the number is empty: "999" gives no
    // terminal at all. A dynamic user has no fallback. The own telephone lists the user in just
    // those rows where it is the terminal given.
    const Case cases[] = {
        {LM_TERMINAL_STATIC, u"", true, S_OK, u"100", 1, S_OK},
        {LM_TERMINAL_STATIC, u"200", true, S_OK, u"100", 1, S_OK},
        {LM_TERMINAL_BOTH, u"", true, S_OK, u"100", 1, S_OK},
        {LM_TERMINAL_BOTH, u"200", true, S_OK, u"200", 0, S_OK},
        {LM_TERMINAL_BOTH, u"999", true, S_FALSE, u"<none>", 0, S_FALSE},
        {LM_TERMINAL_DYNAMIC, u"", true, S_FALSE, u"<none>", 0, S_FALSE},
        {LM_TERMINAL_DYNAMIC, u"200", true, S_OK, u"200", 0, S_OK},
        {LM_TERMINAL_DYNAMIC, u"200", false, S_OK, u"200", 0, S_FALSE},
        {LM_TERMINAL_STATIC, u"", false, S_OK, u"100", 1, S_FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " at " << Bstr(c.terminal).Utf8() << " proxy "
                                        << c.hasProxy);
        // A new index for each case, so the proxy line of one row cannot satisfy the next.
        auto index = std::make_shared<FakeIndex>();
        // The terminal lists no users, so what the user answers rests on its own type and number,
        // not on the terminal's list.
        index->AddTerminal(Terminal(u"200", {}, index));
        // Its number equals the user's proxy field. Without this line the number stays set but
        // resolves to nothing, which gives S_FALSE even in the row where terminal "200" is found.
        if (c.hasProxy) index->lines.push_back(Line(LMLK_PROXY_LINE, u"proxy-1", u"S-1"));
        ComPtr<CLmUser> user = MakeUser(UserFields(u"S-1", c.type, c.terminal), index);

        ComPtr<ILmTerminalInfo> terminal;
        ASSERT_EQ(user->get_Terminal(terminal.Put()), c.terminalHr);
        Bstr number;
        // On S_FALSE the pointer is null, so the number is read only when there is a terminal.
        if (terminal) terminal->get_DialableNumber(&number);
        EXPECT_EQ(terminal ? Str(number) : u"<none>", c.number);

        // The own telephone can be asked for even while the user sits elsewhere. It then answers
        // S_OK with an empty list, not a failure.
        ComPtr<ILmUsers> atPhone;
        ASSERT_EQ(user->StaticTerminal()->get_LoggedOnUsers(atPhone.Put()), S_OK);
        EXPECT_EQ(UserIds(atPhone.Get()).size(), c.atPhone);

        ComPtr<ILmLineInfo> phoneset;
        EXPECT_EQ(user->get_CurrentPhoneset(phoneset.Put()), c.phonesetHr);
        EXPECT_EQ(phoneset != nullptr, c.phonesetHr == S_OK);
    }
}

TEST(LocatorUser, OwnTelephoneStandsForTheUser)
{
    // The user is logged on at "200", yet the telephone answers with the user's address "100": a
    // static user's number has no effect on it.
    ComPtr<CLmUser> user = MakeUser(UserFields(u"S-1", LM_TERMINAL_STATIC, u"200"), {});
    ComPtr<ILmTerminalInfo> phone;
    ASSERT_EQ(user->get_Terminal(phone.Put()), S_OK);
    LM_TERMINALKIND kind = LMTK_INTERNAL_TERMINAL;
    EXPECT_EQ(phone->get_Kind(&kind), S_OK);
    EXPECT_EQ(kind, LMTK_EXTERNAL_TERMINAL);
    const std::pair<HRESULT (ILmTerminalInfo::*)(Bstr*), std::u16string> cases[] = {
        {&ILmTerminalInfo::get_DialableNumber, u"100"},
        {&ILmTerminalInfo::get_Description, u"Ann Example"},
        {&ILmTerminalInfo::get_Owner, u"S-1"},
        {&ILmTerminalInfo::get_WorkstationAliases, u"<null>"},
    };
    for (const auto& [getter, expected] : cases) {
        // Starts as "x", so a null answer proves that the getter wrote the string.
        Bstr value(u"x");
        EXPECT_EQ(((*phone).*getter)(&value), S_OK);
        EXPECT_EQ(Str(value), expected);
    }
    ComPtr<IEnumLmUser> users;
    ASSERT_EQ(phone->EnumerateLoggedOnUsers(users.Put()), S_OK);
    // A raw pointer, because Next hands out a counted reference through it; it has to be released
    // by hand below. Passing null for the fetched count is allowed when one element is asked for.
    ILmUserInfo* first = nullptr;
    ASSERT_EQ(users->Next(1, &first, nullptr), S_OK);
    // Compares addresses: the enumerator gives the very record, not a copy of it.
    EXPECT_EQ(first, static_cast<ILmUserInfo*>(user.Get()));
    first->Release();
    // The enumerator may hold a reference to the user. It has to go before the user is dropped, or
    // the user could stay alive and the checks below would test nothing.
    users = nullptr;

    // Once the user is gone the telephone answers as for a missing user.
    user = nullptr;
    // The same getters now give S_FALSE and null, except the aliases, which do not depend on the
    // user and keep their S_OK.
    for (const auto& [getter, expected] : cases) {
        Bstr value(u"x");
        const bool aliases = getter == &ILmTerminalInfo::get_WorkstationAliases;
        EXPECT_EQ(((*phone).*getter)(&value), aliases ? S_OK : S_FALSE);
        EXPECT_TRUE(value.IsNull());
    }
    ComPtr<ILmUsers> none;
    ASSERT_EQ(phone->get_LoggedOnUsers(none.Put()), S_OK);
    EXPECT_TRUE(UserIds(none.Get()).empty());
}

TEST(LocatorUser, VirtualLinesAreTheOwnedServiceLines)
{
    auto index = std::make_shared<FakeIndex>();
    // The owner is compared without regard to case; lines without owner or of another are not taken.
    index->lines = {
        Line(LMLK_EXTERNAL_LINE, u"1", u"s-1-5-21-9"), Line(LMLK_INTERNAL_LINE, u"2", u"S-1-5-21-9"),
        Line(LMLK_PROXY_LINE, u"3", u"S-1-5-21-9"),    Line(LMLK_STUB_LINE, u"4", u"S-1-5-21-9"),
        Line(LMLK_PERSONAL_ATTENDANT_LINE, u"5", u"S-1-5-21-9"), Line(LMLK_PARK_LINE, u"6", u"S-1-5-21-8"),
        Line(LMLK_ACD_QUEUE_LINE, u"7"),               Line(LMLK_UNKNOWN, u"8", u"S-1-5-21-9"),
    };
    // The user is not added to the index. The lines are found by passing its id to the index, not
    // by looking up its record.
    ComPtr<CLmUser> user = MakeUser(UserFields(u"S-1-5-21-9"), index);

    ComPtr<ILmLines> lines;
    ASSERT_EQ(user->get_VirtualLines(lines.Put()), S_OK);
    std::vector<std::u16string> numbers;
    std::int32_t count = 0;
    ASSERT_EQ(lines->get_Count(&count), S_OK);
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<ILmLineInfo> line;
        ASSERT_EQ(lines->get_Item(i, line.Put()), S_OK);
        Bstr number;
        line->get_DialableNumber(&number);
        numbers.push_back(Str(number));
    }
    EXPECT_EQ(numbers, (std::vector<std::u16string>{u"1", u"5"}));

    // The list is taken at the call: a line the index gains later is not in it.
    index->lines.push_back(Line(LMLK_IVR_LINE, u"8", u"S-1-5-21-9"));
    // The earlier list still counts two, although the index now holds a third matching line.
    ASSERT_EQ(lines->get_Count(&count), S_OK);
    EXPECT_EQ(count, 2);
    ComPtr<IEnumLmLine> fresh;
    // A new enumeration asks the index again and finds three lines: skipping three succeeds, and
    // one more finds the end.
    ASSERT_EQ(user->EnumerateVirtualLines(fresh.Put()), S_OK);
    EXPECT_EQ(fresh->Skip(3), S_OK);
    EXPECT_EQ(fresh->Skip(1), S_FALSE);
}

TEST(LocatorUser, ProxyAndStubLinesResolveByNumber)
{
    auto index = std::make_shared<FakeIndex>();
    // Neither line has an owner: the user's proxy and stub numbers alone lead to them.
    index->lines = {Line(LMLK_PROXY_LINE, u"proxy-1"), Line(LMLK_STUB_LINE, u"stub-1")};
    ComPtr<CLmUser> user = MakeUser(UserFields(u"S-1"), index);
    ComPtr<ILmLineInfo> proxy, stub;
    ASSERT_EQ(user->get_ProxyLine(proxy.Put()), S_OK);
    ASSERT_EQ(user->get_StubLine(stub.Put()), S_OK);
    // The address must be that of the indexed line, so clients share the index's record and do not
    // get a copy.
    EXPECT_EQ(proxy.Get(), static_cast<ILmLineInfo*>(index->lines[0].Get()));
    EXPECT_EQ(stub.Get(), static_cast<ILmLineInfo*>(index->lines[1].Get()));

    // A user without lines; numbers that no line has.
    LmUserFields f = UserFields(u"S-2");
    // The two ways of having no line, no number at all and a number that resolves to nothing,
    // answer alike: S_FALSE and a null pointer.
    f.info.strProxy = Bstr();
    f.info.strStub = Bstr(u"nowhere");
    ComPtr<CLmUser> bare = MakeUser(std::move(f), index);
    EXPECT_EQ(bare->get_ProxyLine(proxy.Put()), S_FALSE);
    EXPECT_EQ(proxy, nullptr);
    EXPECT_EQ(bare->get_StubLine(stub.Put()), S_FALSE);
    EXPECT_EQ(stub, nullptr);
}

// Everything a record resolves through the index answers as for a missing object once the
// index is gone, while its own fields stay readable.
TEST(LocatorUser, RecordsOutlivingTheIndexAnswerAsForMissingObjects)
{
    auto index = std::make_shared<FakeIndex>();
    index->lines = {Line(LMLK_PROXY_LINE, u"proxy-1"), Line(LMLK_STUB_LINE, u"stub-1"),
                    Line(LMLK_IVR_LINE, u"9", u"S-1")};
    ComPtr<CLmUser> user = MakeUser(UserFields(u"S-1", LM_TERMINAL_DYNAMIC, u"200"), index);
    // User and terminal refer to each other by id and number, not by pointer, so each needs the
    // index to reach the other.
    ComPtr<CLmTerminal> terminal = Terminal(u"200", {Bstr(u"S-1")}, index);
    index->AddTerminal(terminal);
    index->AddUser(user);

    ComPtr<ILmTerminalInfo> at;
    // First shows that the terminal resolves while the index lives; otherwise the later S_FALSE
    // could come from a wrong setup.
    ASSERT_EQ(user->get_Terminal(at.Put()), S_OK);
    at = nullptr;
    index.reset(); // the index held the records; the test still does

    ComPtr<ILmLineInfo> line;
    EXPECT_EQ(user->get_ProxyLine(line.Put()), S_FALSE);
    EXPECT_EQ(user->get_StubLine(line.Put()), S_FALSE);
    EXPECT_EQ(user->get_CurrentPhoneset(line.Put()), S_FALSE);
    EXPECT_EQ(line, nullptr);
    // The terminal object still exists in this test, but the user knows just its number "200" and
    // has nothing left to look it up in.
    EXPECT_EQ(user->get_Terminal(at.Put()), S_FALSE);
    EXPECT_EQ(at, nullptr);
    // Lists differ from single objects: a missing index gives S_OK with an empty collection. The
    // count starts at -1, so the 0 has to come from the call.
    ComPtr<ILmLines> lines;
    ASSERT_EQ(user->get_VirtualLines(lines.Put()), S_OK);
    std::int32_t count = -1;
    lines->get_Count(&count);
    EXPECT_EQ(count, 0);

    ComPtr<ILmUsers> users;
    ASSERT_EQ(terminal->get_LoggedOnUsers(users.Put()), S_OK);
    EXPECT_TRUE(UserIds(users.Get()).empty());
    Bstr owner;
    // The terminal still has "S-1" in its list, but an id that cannot be resolved gives no owner.
    EXPECT_EQ(terminal->get_Owner(&owner), S_FALSE);
    EXPECT_TRUE(owner.IsNull());
    Bstr name;
    EXPECT_EQ(user->get_DisplayName(&name), S_OK);
    EXPECT_EQ(Str(name), u"Ann Example");
}

TEST(LocatorUser, UpdatesInPlaceReachClientsHoldingTheRecord)
{
    ComPtr<CLmUser> stored = MakeUser(UserFields(u"S-1"), {});
    // A second reference to the same object, as a client would keep it. Replacing the stored
    // record instead of updating it would leave this client with the old values.
    ComPtr<ILmUserInfo> client = stored;
    ComPtr<ILmTerminalInfo> phoneBefore;
    stored->get_Terminal(phoneBefore.Put());

    LmUserFields changed = UserFields(u"S-1");
    changed.info.strDisplayName = Bstr(u"Ann Renamed");
    changed.accessRights = {{u"Right", true}};
    // The source is a temporary that is gone after this statement, so the stored user cannot
    // depend on it afterwards. The user's own telephone is not taken over from it, as the
    // comparison below shows.
    stored->UpdateFrom(*MakeUser(std::move(changed), {}));

    Bstr name;
    ASSERT_EQ(client->get_DisplayName(&name), S_OK);
    EXPECT_EQ(Str(name), u"Ann Renamed");
    Platform::VARIANT_BOOL granted = Platform::VARIANT_FALSE;
    EXPECT_EQ(client->get_AccessRight(Bstr(u"Right"), &granted), S_OK);
    EXPECT_EQ(granted, Platform::VARIANT_TRUE);
    ComPtr<ILmTerminalInfo> phoneAfter;
    stored->get_Terminal(phoneAfter.Put());
    // The telephone a client already holds remains the user's telephone. It reads the display name
    // when asked, so it gives the new one.
    EXPECT_EQ(phoneBefore, phoneAfter);
    Bstr description;
    phoneBefore->get_Description(&description);
    EXPECT_EQ(Str(description), u"Ann Renamed");
}

// ---- Terminals ------------------------------------------------------------------------

TEST(LocatorTerminal, OwnerIsTheLastUserStillKnown)
{
    auto index = std::make_shared<FakeIndex>();
    for (const char16_t* id : {u"A", u"B", u"C"})
        index->AddUser(MakeUser(UserFields(id), index));
    // "a" is listed in lower case while the user was added as "A"; the id returned is the user's
    // own "A".
    ComPtr<CLmTerminal> terminal = Terminal(u"200", {Bstr(u"a"), Bstr(u"B"), Bstr(u"C")}, index);

    struct Step {
        const char16_t* removed; // null: none yet
        HRESULT hr;
        std::u16string owner;
        std::vector<std::u16string> users;
    };
    // Each step removes one more user from the index, while the terminal's list stays as it was.
    // With C gone the owner moves back to B, then to A; with nobody left the owner is null with
    // S_FALSE, but the list of users is empty with S_OK.
    const Step steps[] = {
        {nullptr, S_OK, u"C", {u"A", u"B", u"C"}},
        {u"c", S_OK, u"B", {u"A", u"B"}},
        {u"b", S_OK, u"A", {u"A"}},
        {u"a", S_FALSE, u"<null>", {}},
    };
    for (const Step& s : steps) {
        // The removals add up from step to step, and the names are in lower case because they are
        // the index's keys.
        if (s.removed) index->users.erase(s.removed);
        Bstr owner(u"x");
        EXPECT_EQ(terminal->get_Owner(&owner), s.hr);
        EXPECT_EQ(Str(owner), s.owner);
        ComPtr<ILmUsers> users;
        ASSERT_EQ(terminal->get_LoggedOnUsers(users.Put()), S_OK);
        EXPECT_EQ(UserIds(users.Get()), s.users);
    }
}

TEST(LocatorTerminal, UpdateKeepsTheUsersAndTheKind)
{
    auto index = std::make_shared<FakeIndex>();
    index->AddUser(MakeUser(UserFields(u"A"), index));
    // B has to be known to the index: if the update wrongly took over the new list, the owner
    // would read "B". Were B unknown, that mistake would look like a terminal without owner.
    index->AddUser(MakeUser(UserFields(u"B"), index));
    ComPtr<CLmTerminal> stored = Terminal(u"200", {Bstr(u"A")}, index);
    LmTerminalFields f;
    f.info.strDialableNumber = Bstr(u"201");
    f.info.strDescription = Bstr(u"Moved");
    f.userIds = {Bstr(u"B")};
    stored->UpdateFrom(*MakeTerminal(std::move(f), index));

    Bstr number, owner;
    stored->get_DialableNumber(&number);
    EXPECT_EQ(Str(number), u"201");
    EXPECT_EQ(stored->get_Owner(&owner), S_OK);
    EXPECT_EQ(Str(owner), u"A");
    LM_TERMINALKIND kind = LMTK_EXTERNAL_TERMINAL;
    EXPECT_EQ(stored->get_Kind(&kind), S_OK);
    EXPECT_EQ(kind, LMTK_INTERNAL_TERMINAL);

    // The list is replaced through this separate call, after which the owner is the last entry
    // again, now "B".
    stored->SetUserIds({Bstr(u"A"), Bstr(u"B")});
    EXPECT_EQ(stored->get_Owner(&owner), S_OK);
    EXPECT_EQ(Str(owner), u"B");
}

// ---- What every record has in common ----------------------------------------------------

TEST(LocatorRecordObjects, NullOutPointersAreRejected)
{
    auto index = std::make_shared<FakeIndex>();
    ComPtr<CLmUser> user = MakeUser(UserFields(u"S-1"), index);
    ComPtr<CLmLine> line = Line(LMLK_EXTERNAL_LINE, u"1");
    ComPtr<CLmTerminal> terminal = Terminal(u"200", {}, index);
    ComPtr<ILmTerminalInfo> phone;
    // The user has to stay alive through the calls, so that the telephone's refusals concern the
    // null pointer and not a missing user.
    ASSERT_EQ(user->get_Terminal(phone.Put()), S_OK);
    // The flags passed to the record forms make no difference: a null structure is refused even
    // with flags 0, where just the kind or the telephone's fixed set would be written.
    const std::vector<std::function<HRESULT()>> calls = {
        [&] { return user->get_VirtualLines(nullptr); },
        [&] { return user->EnumerateVirtualLines(nullptr); },
        [&] { return user->_GetUserInfo(0xFFFF, nullptr); },
        [&] { return user->get_ProxyLine(nullptr); },
        [&] { return user->get_StubLine(nullptr); },
        [&] { return user->get_Terminal(nullptr); },
        [&] { return user->get_CurrentPhoneset(nullptr); },
        [&] { return user->get_TerminalType(nullptr); },
        [&] { return line->get_Kind(nullptr); },
        [&] { return line->get_CurrentOwner(nullptr); },
        [&] { return line->_GetLineInfo(0x17, nullptr); },
        [&] { return terminal->get_Kind(nullptr); },
        [&] { return terminal->get_Owner(nullptr); },
        [&] { return terminal->get_LoggedOnUsers(nullptr); },
        [&] { return terminal->EnumerateLoggedOnUsers(nullptr); },
        [&] { return terminal->get_WorkstationAliases(nullptr); },
        [&] { return terminal->_GetTerminalInfo(7, nullptr); },
        [&] { return phone->get_Kind(nullptr); },
        [&] { return phone->get_DialableNumber(nullptr); },
        [&] { return phone->get_Owner(nullptr); },
        [&] { return phone->get_LoggedOnUsers(nullptr); },
        [&] { return phone->EnumerateLoggedOnUsers(nullptr); },
        [&] { return phone->get_WorkstationAliases(nullptr); },
        [&] { return phone->_GetTerminalInfo(0, nullptr); },
    };
    // Continues after a failure and gives the position in the list, since the calls carry no
    // names.
    for (std::size_t i = 0; i < calls.size(); ++i)
        EXPECT_EQ(calls[i](), E_INVALIDARG) << "call " << i;
}

TEST(LocatorRecordObjects, AnswerTheirInterfacesAndErrorInfo)
{
    auto index = std::make_shared<FakeIndex>();
    ComPtr<CLmUser> user = MakeUser(UserFields(u"S-1"), index);
    ComPtr<ILmTerminalInfo> phone;
    ASSERT_EQ(user->get_Terminal(phone.Put()), S_OK);
    struct Case {
        // A borrowed pointer: the smart pointers in this test have to outlive the table.
        Platform::IUnknown* object;
        Platform::IID own;
    };
    ComPtr<CLmLine> line = Line(LMLK_EXTERNAL_LINE, u"1");
    ComPtr<CLmTerminal> terminal = Terminal(u"200", {}, index);
    // The casts choose the record's own interface as the way to IUnknown. The telephone is already
    // held by its interface and needs none.
    const Case cases[] = {
        {static_cast<ILmUserInfo*>(user.Get()), IID_ILmUserInfo},
        {static_cast<ILmLineInfo*>(line.Get()), IID_ILmLineInfo},
        {static_cast<ILmTerminalInfo*>(terminal.Get()), IID_ILmTerminalInfo},
        {phone.Get(), IID_ILmTerminalInfo},
    };
    for (const Case& c : cases) {
        // Each answered interface goes into a smart pointer, which releases the reference that
        // QueryInterface added.
        for (const Platform::IID& iid : {c.own, Platform::IID_IDispatch, Platform::IID_IUnknown,
                                          Platform::ISupportErrorInfo::iid}) {
            ComPtr<Platform::IUnknown> answered;
            EXPECT_EQ(c.object->QueryInterface(iid, answered.PutVoid()), S_OK);
        }
        ComPtr<Platform::IUnknown> other;
        EXPECT_EQ(c.object->QueryInterface(IID_ILmUsers, other.PutVoid()), Platform::E_NOINTERFACE);
        ComPtr<Platform::ISupportErrorInfo> support;
        ASSERT_EQ(c.object->QueryInterface(Platform::ISupportErrorInfo::iid, support.PutVoid()), S_OK);
        // Error information is announced for the record's own interface and for IDispatch. For
        // another one the answer is S_FALSE, a success code, so callers have to compare with S_OK
        // and not merely test for failure.
        EXPECT_EQ(support->InterfaceSupportsErrorInfo(c.own), S_OK);
        EXPECT_EQ(support->InterfaceSupportsErrorInfo(Platform::IID_IDispatch), S_OK);
        EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_ILmUsers), S_FALSE);
    }
}

} // namespace
