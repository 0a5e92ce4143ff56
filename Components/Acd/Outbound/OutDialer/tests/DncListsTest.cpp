// The do-not-call lists on the distributor database, on SQLite and on a throw-away
// PostgreSQL cluster: the catalogue, one table per list, the numbers kept as their digits so
// a list made again from the database blocks what it blocked before, and the changes only
// administrators may make.
#include "Components/Acd/Outbound/OutDialer/DncLists.h"
#include "Components/Acd/Outbound/OutDialer/tests/OutDialerFixture.h"
#include "Components/Acd/tests/AcdDbFixture.h"

#include "Platform/Com/SafeArray.h"

#include <gtest/gtest.h>

namespace KELvo::Outbound::Tests {

namespace {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Acd::Tests::Backend;
using Acd::Tests::BackendName;

constexpr char16_t kId[] = u"{00112233-4455-6677-8899-AABBCCDDEEFF}";
// The table name carries the GUID as DncTableSuffix writes it, which is not the order of its text;
// the last test of this file traces the words.
constexpr char kTable[] = "DNC_List_0011223366774455bbaa9988ffeeddcc";

// Each TEST_P below runs against both backends. The tests change lists through the manager and
// then look at the tables with queries of their own, so the sets in memory and the stored rows are
// checked separately.
class DncListsTest : public Acd::Tests::AcdDbTest {
protected:
    // Makes a new manager at every call, so a second call in a test stands for a restart on the
    // same database.
    ComPtr<ZEZOutboundDNCListManager> Manager()
    {
        ComPtr<ZEZOutboundDNCListManager> manager;
        EXPECT_EQ(CreateDncListManager(manager.Put()), Platform::S_OK) << Description();
        return manager;
    }
    // VARIANT_TRUE is -1 and not 1, so the result is compared with VARIANT_FALSE.
    static bool Listed(ZEZOutboundDNCList* list, const char16_t* numbers)
    {
        Platform::VARIANT_BOOL found = Platform::VARIANT_FALSE;
        EXPECT_EQ(list->Test(Bstr(numbers), &found), Platform::S_OK);
        return found != Platform::VARIANT_FALSE;
    }
    static std::int32_t Count(ZEZOutboundDNCList* list)
    {
        // Starts at -1 so that a call which left the value alone cannot pass for an empty list.
        std::int32_t count = -1;
        EXPECT_EQ(list->get_Count(&count), Platform::S_OK);
        return count;
    }
    static std::size_t Lists(ZEZOutboundDNCListManager* manager)
    {
        Platform::Variant lists;
        EXPECT_EQ(manager->get_Lists(&lists), Platform::S_OK);
        // A result that is not an array counts as no lists.
        return lists.IsArray() ? lists.Array()->Count() : 0;
    }
    // Reads the list's table directly. The numbers are sorted as text, so an expected vector has
    // "5551234" before "74951234567". A missing table makes the query throw.
    std::vector<std::string> Rows(const char* table)
    {
        std::vector<std::string> rows;
        for (const auto& row : Look().Query(std::string("SELECT PhoneNumber FROM ") + table + " ORDER BY PhoneNumber"))
            rows.push_back(row[0].AsText());
        return rows;
    }
};

TEST_P(DncListsTest, AListIsRegisteredWithItsTableAndStartsEmpty)
{
    auto manager = Manager();
    EXPECT_EQ(Lists(manager.Get()), 0u);
    ComPtr<ZEZOutboundDNCList> list;
    // The ID goes in with lower-case letters; the list and the catalogue give it back in upper
    // case.
    ASSERT_EQ(manager->AddList(Bstr(u"Complaints"), Bstr(u"{00112233-4455-6677-8899-aabbccddeeff}"), list.Put()),
              Platform::S_OK)
        << Description();
    Bstr id, name;
    ASSERT_EQ(list->get_ID(&id), Platform::S_OK);
    EXPECT_EQ(id.View(), kId);
    ASSERT_EQ(list->get_DisplayName(&name), Platform::S_OK);
    EXPECT_EQ(name.View(), u"Complaints");
    EXPECT_EQ(Count(list.Get()), 0);
    EXPECT_EQ(Lists(manager.Get()), 1u);
    // No rows rather than an exception: the table exists before the first number is added.
    EXPECT_TRUE(Rows(kTable).empty());
    const auto catalogue = Look().Query("SELECT DisplayName, ListID FROM DNC_Lists");
    ASSERT_EQ(catalogue.Size(), 1u);
    EXPECT_EQ(catalogue[0][0].AsText(), "Complaints");
    EXPECT_EQ(catalogue[0][1].AsText(), "{00112233-4455-6677-8899-AABBCCDDEEFF}");

    ComPtr<ZEZOutboundDNCList> same;
    ASSERT_EQ(manager->GetListByID(Bstr(kId), same.Put()), Platform::S_OK);
    // The manager hands out the same object again, so all holders of a list share one set of
    // numbers.
    EXPECT_EQ(same.Get(), list.Get());
}

TEST_P(DncListsTest, IdsThatAreTakenOrMalformedChangeNothing)
{
    auto manager = Manager();
    ComPtr<ZEZOutboundDNCList> list, again, bad;
    ASSERT_EQ(manager->AddList(Bstr(u"One"), Bstr(kId), list.Put()), Platform::S_OK) << Description();
    ASSERT_EQ(list->Modify(Bstr(u"5551234"), Bstr(u"")), Platform::S_OK) << Description();
    // The taken ID is refused before anything is written: the first list keeps its name, its
    // catalogue row and its number.
    EXPECT_TRUE(Platform::FAILED(manager->AddList(Bstr(u"Two"), Bstr(kId), again.Put())));
    EXPECT_EQ(again.Get(), nullptr);
    EXPECT_EQ(Lists(manager.Get()), 1u);
    EXPECT_EQ(Look().Query("SELECT DisplayName FROM DNC_Lists")[0][0].AsText(), "One");
    EXPECT_TRUE(Listed(list.Get(), u"5551234"));
    // A GUID without braces, braces without a GUID, and neither of the two.
    for (const char16_t* text : {u"00112233-4455-6677-8899-AABBCCDDEEFF", u"{nonsense}", u"7"}) {
        EXPECT_EQ(manager->AddList(Bstr(u"Bad"), Bstr(text), bad.Put()), Platform::E_INVALIDARG);
        EXPECT_EQ(manager->GetListByID(Bstr(text), bad.Put()), Platform::E_INVALIDARG);
    }
    // Well formed but not registered; it gets the same code as a malformed ID.
    EXPECT_EQ(manager->GetListByID(Bstr(u"{10112233-4455-6677-8899-AABBCCDDEEFF}"), bad.Put()), Platform::E_INVALIDARG);
    EXPECT_EQ(Lists(manager.Get()), 1u);
    // An empty ID makes a new one.
    ASSERT_EQ(manager->AddList(Bstr(u"Fresh"), Bstr(u""), bad.Put()), Platform::S_OK) << Description();
    EXPECT_EQ(Lists(manager.Get()), 2u);
}

TEST_P(DncListsTest, NumbersAreTestedByTheirDigitsAndKeptAsThem)
{
    auto manager = Manager();
    ComPtr<ZEZOutboundDNCList> list;
    ASSERT_EQ(manager->AddList(Bstr(u"Numbers"), Bstr(kId), list.Put()), Platform::S_OK) << Description();
    // Line ends and semicolons part the numbers, and empty entries are skipped. Spaces, dashes,
    // brackets and the plus sign are dropped from within a number, so "+7 (495) 765-43-21" is kept
    // as 74957654321. 555-1234 and 5551234 are the same digits and make one row, which leaves
    // three.
    ASSERT_EQ(list->Modify(Bstr(u"555-1234\r\n 74951234567;;+7 (495) 765-43-21\n5551234"), Bstr(u"")), Platform::S_OK)
        << Description();
    EXPECT_EQ(Rows(kTable), (std::vector<std::string>{"5551234", "74951234567", "74957654321"}));
    EXPECT_EQ(Count(list.Get()), 3);
    struct Case {
        const char16_t* text;
        bool listed;
    };
    // One listed number in the text is enough for a hit, wherever it stands. Numbers are compared
    // whole: 555 does not match 5551234, and text without digits matches nothing.
    for (const Case& c : std::initializer_list<Case>{{u"", false},
                                                      {u" ; ;", false},
                                                      {u"5551234", true},
                                                      {u"555 12 34", true},
                                                      {u"555", false},
                                                      {u"5551999", false},
                                                      {u"111;74957654321", true},
                                                      {u"5551999; 555-1234", true}})
        EXPECT_EQ(Listed(list.Get(), c.text), c.listed) << Bstr(c.text).Utf8();
    // Two empty arguments commit an empty change; a number removed and added stays.
    EXPECT_EQ(list->Modify(Bstr(u""), Bstr(u"")), Platform::S_OK);
    // The first argument is added and the second removed. 5551234 is in both and stays;
    // 74951234567 is just in the second and goes.
    ASSERT_EQ(list->Modify(Bstr(u"5551234"), Bstr(u"5551234;74951234567")), Platform::S_OK) << Description();
    EXPECT_EQ(Rows(kTable), (std::vector<std::string>{"5551234", "74957654321"}));
    EXPECT_TRUE(Listed(list.Get(), u"5551234"));
    EXPECT_FALSE(Listed(list.Get(), u"74951234567"));
}

TEST_P(DncListsTest, AManagerMadeAgainFromTheDatabaseBlocksWhatWasBlocked)
{
    {
        // The manager and the list are released at the end of this block, so what follows can come
        // from the database alone.
        auto manager = Manager();
        ComPtr<ZEZOutboundDNCList> list;
        ASSERT_EQ(manager->AddList(Bstr(u"Kept"), Bstr(kId), list.Put()), Platform::S_OK) << Description();
        ASSERT_EQ(list->Modify(Bstr(u"555-1234"), Bstr(u"")), Platform::S_OK) << Description();
        ASSERT_EQ(list->put_DisplayName(Bstr(u"Renamed")), Platform::S_OK) << Description();
    }
    auto manager = Manager();
    ASSERT_EQ(Lists(manager.Get()), 1u);
    ComPtr<ZEZOutboundDNCList> list;
    ASSERT_EQ(manager->GetListByID(Bstr(kId), list.Put()), Platform::S_OK);
    Bstr name;
    list->get_DisplayName(&name);
    EXPECT_EQ(name.View(), u"Renamed");
    // The set is filled again from the stored digits, and the text asked about is reduced to
    // digits too, so both spellings are found.
    EXPECT_TRUE(Listed(list.Get(), u"555-1234"));
    EXPECT_TRUE(Listed(list.Get(), u"5551234"));
    EXPECT_FALSE(Listed(list.Get(), u"555"));
    EXPECT_FALSE(Listed(list.Get(), u"5551999"));
    EXPECT_EQ(Count(list.Get()), 1);
}

TEST_P(DncListsTest, TwentyOneDigitsChangeNeitherTableNorSet)
{
    auto manager = Manager();
    ComPtr<ZEZOutboundDNCList> list;
    ASSERT_EQ(manager->AddList(Bstr(u"Long"), Bstr(kId), list.Put()), Platform::S_OK) << Description();
    ASSERT_EQ(list->Modify(Bstr(u"111"), Bstr(u"")), Platform::S_OK) << Description();
    EXPECT_EQ(Count(list.Get()), 1); // loaded: the set follows every change from now on
    // One number too long fails the change as a whole: the valid 222 is not added and 111 is not
    // removed, neither in the table nor in the set.
    EXPECT_EQ(list->Modify(Bstr(u"222;123456789012345678901"), Bstr(u"111")), Platform::E_FAIL);
    EXPECT_EQ(Description(), "Assertion failed - digits <= MAX_NUMBER_LENGTH");
    EXPECT_EQ(Rows(kTable), std::vector<std::string>{"111"});
    EXPECT_TRUE(Listed(list.Get(), u"111"));
    EXPECT_FALSE(Listed(list.Get(), u"222"));
    // 20 digits are the longest number accepted.
    ASSERT_EQ(list->Modify(Bstr(u"12345678901234567890"), Bstr(u"")), Platform::S_OK) << Description();
    EXPECT_TRUE(Listed(list.Get(), u"12345678901234567890"));
    EXPECT_EQ(Count(list.Get()), 2);
}

TEST_P(DncListsTest, ADeletedListLeavesCatalogueAndDatabase)
{
    auto manager = Manager();
    ComPtr<ZEZOutboundDNCList> list;
    ASSERT_EQ(manager->AddList(Bstr(u"Gone"), Bstr(kId), list.Put()), Platform::S_OK) << Description();
    ASSERT_EQ(list->Modify(Bstr(u"5551234"), Bstr(u"")), Platform::S_OK);
    ASSERT_EQ(list->Delete(), Platform::S_OK) << Description();
    EXPECT_EQ(Lists(manager.Get()), 0u);
    EXPECT_TRUE(Look().Query("SELECT ListID FROM DNC_Lists").Empty());
    // The table itself is dropped, not just emptied, so the query throws.
    EXPECT_THROW(Look().Query(std::string("SELECT PhoneNumber FROM ") + kTable), Platform::Db::Error);
    // The list object outlives its deletion while it is held: testing still succeeds and finds
    // nothing.
    EXPECT_FALSE(Listed(list.Get(), u"5551234"));
    // Its table is gone: changing it fails, and the ID may be used again.
    EXPECT_TRUE(Platform::FAILED(list->Modify(Bstr(u"1"), Bstr(u""))));
    ComPtr<ZEZOutboundDNCList> again;
    EXPECT_EQ(manager->AddList(Bstr(u"Again"), Bstr(kId), again.Put()), Platform::S_OK) << Description();
}

TEST_P(DncListsTest, OnlyAdministratorsChangeLists)
{
    // Roles are in force from here on. The calls made outside a token scope still pass, as the
    // next two show.
    WriteRoles();
    auto manager = Manager();
    ComPtr<ZEZOutboundDNCList> list;
    ASSERT_EQ(manager->AddList(Bstr(u"Guarded"), Bstr(kId), list.Put()), Platform::S_OK) << Description();
    ASSERT_EQ(list->Modify(Bstr(u"5551234"), Bstr(u"")), Platform::S_OK);
    {
        const auto user = PlainUser();
        // Calls on this thread count as the plain user's until the block ends. The token is
        // declared first and so outlives the scope.
        Security::CPeerTokenScope call(user);
        ComPtr<ZEZOutboundDNCList> other;
        EXPECT_EQ(manager->AddList(Bstr(u"Mine"), Bstr(u""), other.Put()), Platform::E_ACCESSDENIED);
        EXPECT_EQ(list->Modify(Bstr(u"1"), Bstr(u"5551234")), Platform::E_ACCESSDENIED);
        EXPECT_EQ(list->put_DisplayName(Bstr(u"Mine")), Platform::E_ACCESSDENIED);
        EXPECT_EQ(list->Delete(), Platform::E_ACCESSDENIED);
        // Reading stays open.
        EXPECT_TRUE(Listed(list.Get(), u"5551234"));
        EXPECT_EQ(Count(list.Get()), 1);
        EXPECT_EQ(Lists(manager.Get()), 1u);
    }
    // The refused Modify named this number for removal and 1 for addition; the table shows
    // neither.
    EXPECT_EQ(Rows(kTable), std::vector<std::string>{"5551234"});
    const auto admin = Administrator();
    Security::CPeerTokenScope call(admin);
    EXPECT_EQ(list->Modify(Bstr(u"1"), Bstr(u"")), Platform::S_OK) << Description();
    EXPECT_EQ(Count(list.Get()), 2);
}

TEST(DncTableSuffixTest, WordsOfTheGuidInMemoryOrder)
{
    // The 16 bytes as they lie in memory are read as four little-endian 32-bit words. The first
    // group keeps its order, 4455-6677 becomes 66774455, and the last eight bytes are turned round
    // in fours: 8899AABB gives bbaa9988.
    EXPECT_EQ(DncTableSuffix(Platform::MakeGuid("{00112233-4455-6677-8899-AABBCCDDEEFF}")),
              "0011223366774455bbaa9988ffeeddcc");
    EXPECT_EQ(DncTableSuffix(Platform::MakeGuid("{0000000A-000B-000C-0D0E-0F1011121314}")),
              "0000000a000c000b100f0e0d14131211");
}

// The TEST_P bodies above need this instantiation to run; the plain TEST of the suffix needs no
// database.
KELVO_ACD_ON_BOTH_BACKENDS(DncListsTest);

} // namespace

} // namespace KELvo::Outbound::Tests
