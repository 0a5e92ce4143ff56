// What the locator answers by key, over an index of a few records: the records found, the
// codes for what is missing and the chains from a line to its owner.
#include "Components/Locus/LocatorLookups.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace KELvo::Locus {
namespace {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::GUID;
using Platform::S_OK;

// Cast once here, so that the expected codes in the tables have the same type as the results the
// lookups return.
constexpr HRESULT kNotFound = static_cast<HRESULT>(LME_OBJECT_NOT_FOUND);

// Only Data1 is set and the rest stays zero, so different numbers give different identities. The
// fixture uses 1 for the user, 2 to 4 for the lines and 5 for the terminal.
GUID Id(int n)
{
    GUID g{};
    g.Data1 = static_cast<std::uint32_t>(n);
    return g;
}

class LocatorLookupsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LmUserFields alice;
        alice.identity = Id(1);
        alice.info.strUserId = Bstr(u"S-1-5-21-1-2-3-1101");
        alice.info.strLogonName = Bstr(u"LAB\\alice");
        alice.info.strDisplayName = Bstr(u"Alice Archer");
        // The fields are moved into the record and are not used afterwards. The user and the
        // terminal are made with the index at hand, the lines without it. The fixture keeps the
        // pointers it needs to compare with what a lookup returns.
        alice_ = MakeUser(std::move(alice), index_);
        index_->InsertUser(Id(1), alice_);

        LmLineFields owned;
        owned.identity = Id(2);
        owned.info.Kind = LMLK_EXTERNAL_LINE;
        owned.info.strLineId = Bstr(u"Line-A");
        owned.info.strDialableNumber = Bstr(u"201");
        owned.info.strDescription = Bstr(u"Alice's line");
        // Written with a small s, while alice's id has a capital one. The step from the line to
        // its owner therefore has to ignore case, or the owner lookups for Line-A would find
        // nobody.
        owned.info.strCurrentOwner = Bstr(u"s-1-5-21-1-2-3-1101");
        owned_ = MakeLine(std::move(owned));
        index_->InsertLine(Id(2), owned_);

        // No owner is set, so asking for this line's owner must give "not found" although the line
        // itself exists.
        LmLineFields free;
        free.identity = Id(3);
        free.info.Kind = LMLK_INTERNAL_LINE;
        free.info.strLineId = Bstr(u"Line-Free");
        free.info.strDialableNumber = Bstr(u"202");
        index_->InsertLine(Id(3), MakeLine(std::move(free)));

        LmLineFields orphan; // its owner is not a user of the index
        orphan.identity = Id(4);
        orphan.info.Kind = LMLK_EXTERNAL_LINE;
        orphan.info.strLineId = Bstr(u"Line-Orphan");
        orphan.info.strDialableNumber = Bstr(u"203");
        orphan.info.strCurrentOwner = Bstr(u"S-1-5-21-9");
        index_->InsertLine(Id(4), MakeLine(std::move(orphan)));

        LmTerminalFields desk;
        desk.identity = Id(5);
        desk.info.strDialableNumber = Bstr(u"Desk-300");
        desk.info.strWorkstationAliases = Bstr(u"WS1;ws2;;Ws3");
        terminal_ = MakeTerminal(std::move(desk), index_);
        index_->InsertTerminal(Id(5), terminal_);
    }

    std::shared_ptr<LocatorIndex> index_ = LocatorIndex::Create();
    // Declared after index_ because members are initialised in that order and this one
    // dereferences it. It is constructed while the index is still empty; the records come in
    // SetUp(), so the lookups have to see what is inserted later.
    LocatorLookups lookups_{*index_};
    ComPtr<CLmUser> alice_;
    ComPtr<CLmLine> owned_;
    ComPtr<CLmTerminal> terminal_;
};

// What a lookup gave: its code and the object handed out (null when none).
struct Answer {
    HRESULT hr;
    // Good for comparing addresses only: Ask has already released the reference it was given.
    void* found;
};

template <class Interface>
Answer Ask(HRESULT (LocatorLookups::*lookup)(const Bstr&, Interface**), LocatorLookups& lookups, const Bstr& key)
{
    Interface* out = reinterpret_cast<Interface*>(0x1); // must be cleared on failure
    const HRESULT hr = (lookups.*lookup)(key, &out);
    // The address is saved before the reference is given back. The starting value of out is not
    // null, so a lookup that fails without clearing it cannot pass for one that found nothing. The
    // records outlive the Release because the fixture and the index hold them.
    void* found = out;
    if (out) out->Release();
    return {hr, found};
}

TEST_F(LocatorLookupsTest, KeysFindRecordsOrNotFound)
{
    // The records are converted to the same interface that the lookup hands out before they become
    // void pointers. An object may have a different address for each of its interfaces, so
    // comparing with the class pointer could fail for the right record.
    void* alice = static_cast<ILmUserInfo*>(alice_.Get());
    void* owned = static_cast<ILmLineInfo*>(owned_.Get());
    void* desk = static_cast<ILmTerminalInfo*>(terminal_.Get());
    struct Case {
        const char* what;
        std::function<Answer()> ask;
        HRESULT hr;
        void* found;
    };
    auto& l = lookups_;
    // Keys match as a whole and without regard to case: 201 finds the line but 2010 does not, and
    // alice without her domain is nobody. An owner is found in two steps: line-a gives the owner
    // s-1-5-21-1-2-3-1101, which gives alice; 203 gives S-1-5-21-9, which is no user, so the
    // answer is "not found". An alias key is one name, hence ws1;ws2 matches nothing.
    const std::vector<Case> cases{
        {"user by id", [&] { return Ask(&LocatorLookups::UserInfo, l, Bstr(u"s-1-5-21-1-2-3-1101")); }, S_OK, alice},
        {"user by ad guid", [&] { return Ask(&LocatorLookups::UserInfoByAdGuid, l, Bstr(u"S-1-5-21-1-2-3-1101")); },
         S_OK, alice},
        {"user by null id", [&] { return Ask(&LocatorLookups::UserInfo, l, Bstr()); }, kNotFound, nullptr},
        {"user by logon name", [&] { return Ask(&LocatorLookups::UserInfoByLogonName, l, Bstr(u"lab\\ALICE")); },
         S_OK, alice},
        {"user by other logon", [&] { return Ask(&LocatorLookups::UserInfoByLogonName, l, Bstr(u"alice")); },
         kNotFound, nullptr},
        {"line by id", [&] { return Ask(&LocatorLookups::LineInfo, l, Bstr(u"LINE-A")); }, S_OK, owned},
        {"line by number", [&] { return Ask(&LocatorLookups::LineInfoByNumber, l, Bstr(u"201")); }, S_OK, owned},
        {"line by unknown number", [&] { return Ask(&LocatorLookups::LineInfoByNumber, l, Bstr(u"2010")); },
         kNotFound, nullptr},
        {"owner by line id", [&] { return Ask(&LocatorLookups::OwnerInfo, l, Bstr(u"line-a")); }, S_OK, alice},
        {"owner by number", [&] { return Ask(&LocatorLookups::OwnerInfoByNumber, l, Bstr(u"201")); }, S_OK, alice},
        {"owner of a line without one", [&] { return Ask(&LocatorLookups::OwnerInfo, l, Bstr(u"Line-Free")); },
         kNotFound, nullptr},
        {"owner who is no user", [&] { return Ask(&LocatorLookups::OwnerInfoByNumber, l, Bstr(u"203")); },
         kNotFound, nullptr},
        {"owner of no line", [&] { return Ask(&LocatorLookups::OwnerInfo, l, Bstr(u"Line-B")); }, kNotFound,
         nullptr},
        {"terminal by alias", [&] { return Ask(&LocatorLookups::TerminalInfoByWorkstation, l, Bstr(u"WS2")); }, S_OK,
         desk},
        {"terminal by list of aliases",
         [&] { return Ask(&LocatorLookups::TerminalInfoByWorkstation, l, Bstr(u"ws1;ws2")); }, kNotFound, nullptr},
        {"terminal by number", [&] { return Ask(&LocatorLookups::TerminalInfoByNumber, l, Bstr(u"DESK-300")); },
         S_OK, desk},
    };
    for (const Case& c : cases) {
        const Answer answer = c.ask();
        EXPECT_EQ(answer.hr, c.hr) << c.what;
        EXPECT_EQ(answer.found, c.found) << c.what;
    }
}

TEST_F(LocatorLookupsTest, NullOutPointersAreRefused)
{
    const Bstr key(u"201");
    // The pointer counts before the key does: no user or terminal here goes by "201", yet the
    // answer is E_INVALIDARG and not "not found".
    for (HRESULT hr : {lookups_.UserInfo(key, nullptr), lookups_.LineInfo(key, nullptr),
                       lookups_.OwnerInfo(key, nullptr), lookups_.UserInfoByLogonName(key, nullptr),
                       lookups_.UserInfoByAdGuid(key, nullptr), lookups_.Users(nullptr),
                       lookups_.EnumerateUsers(nullptr), lookups_.LineInfoByNumber(key, nullptr),
                       lookups_.OwnerInfoByNumber(key, nullptr), lookups_.TerminalInfoByWorkstation(key, nullptr),
                       lookups_.TerminalInfoByNumber(key, nullptr), lookups_.GetUserInfo(key, 0, nullptr),
                       lookups_.GetLineInfo(key, 0, nullptr), lookups_.GetOwnerInfo(key, 0, nullptr),
                       lookups_.GetTerminalInfo(key, 0, nullptr), lookups_.Terminals(nullptr),
                       lookups_.EnumerateTerminals(nullptr)})
        EXPECT_EQ(hr, Platform::E_INVALIDARG);
}

TEST_F(LocatorLookupsTest, RecordFormsWriteOnlyWhatTheFlagsSelect)
{
    // A text that no record contains. If it is still there after the call, the lookup left the
    // field alone; clearing the field would show just as overwriting it would.
    const Bstr untouched(u"as passed");
    struct UserCase {
        std::int32_t flags;
        bool displayName;
    };
    // Neither no flags at all nor a bit that stands for no user field writes the display name, and
    // both still return S_OK because the user exists. The cast is there because 0x80000000 does
    // not fit a positive 32-bit integer.
    for (const UserCase& c : std::vector<UserCase>{{0, false}, {static_cast<std::int32_t>(0x80000000u), false},
                                                   {LM_UI_DisplayName, true}}) {
        LmUserInfo info;
        info.strDisplayName = untouched;
        ASSERT_EQ(lookups_.GetUserInfo(Bstr(u"S-1-5-21-1-2-3-1101"), c.flags, &info), Platform::S_OK) << c.flags;
        EXPECT_EQ(info.strDisplayName, c.displayName ? Bstr(u"Alice Archer") : untouched) << c.flags;
    }

    // The kind is always written; 0x8 selects no line field.
    LmLineInfo line;
    // Starts at a kind other than the record's, so that the external kind expected afterwards can
    // only have been written by the call.
    line.Kind = LMLK_UNKNOWN;
    line.strDescription = untouched;
    line.strDialableNumber = untouched;
    ASSERT_EQ(lookups_.GetLineInfo(Bstr(u"line-a"), 0x8, &line), Platform::S_OK);
    EXPECT_EQ(line.Kind, LMLK_EXTERNAL_LINE);
    EXPECT_EQ(line.strDescription, untouched);
    EXPECT_EQ(line.strDialableNumber, untouched);

    LmUserInfo owner;
    // The flags select fields of the owner, not of the line: the key goes from the line to its
    // user and the logon name is then copied. For a line without owner the result is "not found",
    // as in the pointer form.
    EXPECT_EQ(lookups_.GetOwnerInfo(Bstr(u"LINE-A"), LM_UI_LogonName, &owner), Platform::S_OK);
    EXPECT_EQ(owner.strLogonName, Bstr(u"LAB\\alice"));
    EXPECT_EQ(lookups_.GetOwnerInfo(Bstr(u"Line-Free"), LM_UI_LogonName, &owner), kNotFound);
    // A missing key is reported even when the flags select nothing, so a call with 0 can serve to
    // ask whether a record exists.
    EXPECT_EQ(lookups_.GetUserInfo(Bstr(u"S-1-5-21-9"), 0, &owner), kNotFound);

    LmTerminalInfo terminal;
    ASSERT_EQ(lookups_.GetTerminalInfo(Bstr(u"desk-300"), LM_TI_WorkstationAliases, &terminal), Platform::S_OK);
    EXPECT_EQ(terminal.strWorkstationAliases, Bstr(u"WS1;ws2;;Ws3"));
    EXPECT_EQ(lookups_.GetTerminalInfo(Bstr(u"desk-301"), 0, &terminal), kNotFound);
}

TEST_F(LocatorLookupsTest, ListsHoldEveryUserAndTerminal)
{
    ComPtr<ILmUsers> users;
    ASSERT_EQ(lookups_.Users(users.Put()), Platform::S_OK);
    std::int32_t count = 0;
    ASSERT_EQ(users->get_Count(&count), Platform::S_OK);
    // The index holds five records, but the user list counts just the one user; the three lines
    // and the terminal do not show up in it.
    EXPECT_EQ(count, 1);
    ComPtr<ILmTerminals> terminals;
    ASSERT_EQ(lookups_.Terminals(terminals.Put()), Platform::S_OK);
    ASSERT_EQ(terminals->get_Count(&count), Platform::S_OK);
    EXPECT_EQ(count, 1);
    ComPtr<IEnumLmUser> userEnum;
    EXPECT_EQ(lookups_.EnumerateUsers(userEnum.Put()), Platform::S_OK);
    ComPtr<IEnumLmTerminal> terminalEnum;
    EXPECT_EQ(lookups_.EnumerateTerminals(terminalEnum.Put()), Platform::S_OK);
}

} // namespace
} // namespace KELvo::Locus
