// Values and names through the database object on both backends: the rows a write leaves
// in the value tables, what reads give back (also for rows earlier writers left), how names
// address the catalogue, erasing and listing.
#include "Components/ProfileStore/PropertyDatabase.h"
#include "Components/ProfileStore/ValueCodec.h"
#include "Components/ProfileStore/tests/StorageFixture.h"
#include "Platform/Com/SafeArray.h"

#include <gtest/gtest.h>

namespace KELvo::ProfileStore::Tests {
namespace {

using namespace Platform;

// Each test gets a database that lives exactly between the base class's SetUp and TearDown. Tests
// act through the database object and look at the resulting rows directly through db_.
class StorageValues : public StorageTest {
protected:
    void SetUp() override
    {
        StorageTest::SetUp();
        // Created only after the base SetUp, because creating the reference is what connects,
        // using the settings in force at that moment.
        database_ = std::make_unique<CPropertyDatabaseRef>();
        // A fatal failure in SetUp makes the test framework skip the test body, so no test runs on
        // a database that failed to connect.
        ASSERT_EQ((*database_)->ConnectionError(), S_OK);
    }
    void TearDown() override
    {
        // The database object goes first, before the base class takes down what it was set up on.
        database_.reset();
        StorageTest::TearDown();
    }

    // The first star reaches the reference inside the unique_ptr, the second the database object
    // itself. Valid only between SetUp and TearDown.
    CPropertyDatabase& Db() { return **database_; }

    // The value is taken by copy because WriteProperty normalises its argument in place. Without
    // the Commit the transaction would be dropped and the write lost.
    void Write(const Bstr& group, const Bstr& folder, const Bstr& name, Variant value)
    {
        CDbTransaction t;
        Db().WriteProperty(t, group, folder, name, value);
        t.Commit();
    }
    // Reads on a session of its own, outside any transaction of the test, so it shows what was
    // committed. A property that does not exist leaves the result empty.
    Variant Read(const Bstr& group, const Bstr& folder, const Bstr& name)
    {
        CDbSessionHolder h;
        Variant out;
        Db().ReadProperty(h, 0, group, folder, name, &out);
        return out;
    }
    // Looks the name up without group or folder and takes the first row, so the property must
    // exist and its name should be used only once in the test.
    std::int32_t PropId(const char* name)
    {
        return db_->Query("SELECT PropID FROM ProfileStore_Properties WHERE Name = ?", {name})[0][0].AsInt32();
    }
    // This takes its own session. A test that already has a holder on the same thread therefore
    // needs a session limit above one, or the nested request would be refused.
    std::vector<Bstr> Folders(const Bstr& group)
    {
        CDbSessionHolder h;
        std::vector<Bstr> names;
        Db().ListFolders(h, group, &names);
        return names;
    }
    // Like Folders, this draws its own session and returns it before the caller sees the names.
    std::vector<Bstr> Properties(const Bstr& group, const Bstr& folder)
    {
        CDbSessionHolder h;
        std::vector<Bstr> names;
        Db().ListProperties(h, group, folder, &names);
        return names;
    }

    // A unique_ptr lets SetUp and TearDown fix the moment of creation and release, which a plain
    // member would tie to the fixture's constructor and destructor.
    std::unique_ptr<CPropertyDatabaseRef> database_;
};

Variant Ui4(std::uint32_t v)
{
    Variant out;
    out.SetUI4(v);
    return out;
}
Variant R8(double v)
{
    Variant out;
    out.SetR8(v);
    return out;
}

// Three forms are told apart: the value as written, as normalised for the caller, and as read
// back. They differ for unsigned 4294967295: the caller keeps it unsigned, the row holds -1, and
// the read gives signed -1, since type code D does not record that it was unsigned.
TEST_P(StorageValues, NumbersAreStoredUnderTheirTypeCode)
{
    struct Case {
        const char* name;
        Variant written;
        Variant normalised;
        const char* type;
        std::int32_t stored;
        Variant read;
    };
    const Variant minusOne(std::int32_t{-1});
    const Case cases[] = {
        {"true", Variant(true), Variant(true), "B", -1, Variant(true)},
        {"false", Variant(false), Variant(false), "B", 0, Variant(false)},
        {"ui4", Ui4(4294967295u), Ui4(4294967295u), "D", -1, minusOne},
        {"r8", R8(2.7), Variant(std::int32_t{3}), "D", 3, Variant(std::int32_t{3})},
        {"empty", Variant(), Variant(std::int32_t{0}), "D", 0, Variant(std::int32_t{0})},
        {"i4", Variant(std::int32_t{-7}), Variant(std::int32_t{-7}), "D", -7, Variant(std::int32_t{-7})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Variant value = c.written;
        {
            // Written out and not through Write(), which would normalise only its own copy and
            // hide the change to the caller's value.
            CDbTransaction t;
            Db().WriteProperty(t, u"G", u"F", Bstr::FromUtf8(c.name), value);
            t.Commit();
        }
        EXPECT_EQ(value, c.normalised) << "the caller's value is normalised in place";
        const auto prop = db_->Query("SELECT PropID, Type, ValueCount FROM ProfileStore_Properties WHERE Name = ?", {c.name});
        ASSERT_EQ(prop.Size(), 1u);
        // The code is what separates true from the number -1, as both are stored as -1 in the same
        // table.
        EXPECT_EQ(prop[0][1].AsText(), c.type);
        EXPECT_EQ(prop[0][2].AsInt32(), 1);
        const auto rows = db_->Query("SELECT Idx, Val FROM ProfileStore_LongProperties WHERE PropID = ?", {prop[0][0]});
        // A single value has one row, at Idx 0, matching the ValueCount of 1.
        ASSERT_EQ(rows.Size(), 1u);
        EXPECT_EQ(rows[0][0].AsInt32(), 0);
        EXPECT_EQ(rows[0][1].AsInt32(), c.stored);
        EXPECT_EQ(Read(u"G", u"F", Bstr::FromUtf8(c.name)), c.read);
    }
}

TEST_P(StorageValues, TextsAreStoredInChunksAndReadBackWhole)
{
    struct Case {
        const char* name;
        std::u16string text;
        std::vector<std::int32_t> lens;
        std::u16string read;
    };
    // The U+0000 is added as a counted string, because a plain literal would end there. Only "ab"
    // is stored, with Len 2, and "cd" is lost.
    const std::u16string withNul = u"ab" + std::u16string(1, u'\0') + u"cd";
    // Len counts UTF-16 units, not bytes: the six Cyrillic letters give 6. The trailing blanks
    // count as well, 4 + 3 = 7, which lets a read restore them if the server drops them.
    const Case cases[] = {
        {"255", std::u16string(255, u'a'), {255}, std::u16string(255, u'a')},
        {"256", std::u16string(256, u'b'), {255, 1}, std::u16string(256, u'b')},
        {"600", std::u16string(600, u'c'), {255, 255, 90}, std::u16string(600, u'c')},
        {"empty", u"", {0}, u""},
        {"trailing blanks", u"tail   ", {7}, u"tail   "},
        {"nul", withNul, {2}, u"ab"},
        {"cyrillic", u"Привет", {6}, u"Привет"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write(u"G", u"F", Bstr::FromUtf8(c.name), Variant(Bstr(c.text)));
        // The order by SubIdx is needed for the loop below, which expects chunk i at SubIdx i with
        // no gaps.
        const auto rows = db_->Query(
            "SELECT Idx, SubIdx, Len FROM ProfileStore_StringProperties WHERE PropID = ? ORDER BY SubIdx", {PropId(c.name)});
        std::vector<std::int32_t> lens;
        for (std::size_t i = 0; i < rows.Size(); ++i) {
            EXPECT_EQ(rows[i][0].AsInt32(), 0);
            EXPECT_EQ(rows[i][1].AsInt32(), static_cast<std::int32_t>(i));
            lens.push_back(rows[i][2].AsInt32());
        }
        EXPECT_EQ(lens, c.lens);
        EXPECT_EQ(Read(u"G", u"F", Bstr::FromUtf8(c.name)), Variant(Bstr(c.read)));
    }
}

// A property written again keeps its one catalogue row and only the new value's rows,
// whichever table the old value's rows were in.
TEST_P(StorageValues, RewritingAPropertyLeavesOnlyTheNewValuesRows)
{
    struct Step {
        const char* what;
        Variant value;
        std::int64_t longRows;
        std::int64_t stringRows;
    };
    // The steps build on each other: each writes over what the one before left, so reordering them
    // changes what is tested. A text takes one row per 255 units, so 600 units make 3 rows (255 +
    // 255 + 90) and 300 make 2. True counts as a number row.
    const Step steps[] = {
        {"text of three chunks", Variant(Bstr(std::u16string(600, u'a'))), 0, 3},
        {"number over the text", Variant(std::int32_t{42}), 1, 0},
        {"text of two chunks over the number", Variant(Bstr(std::u16string(300, u'b'))), 0, 2},
        {"text of one chunk over two", Variant(u"short"), 0, 1},
        {"number over the text", Variant(true), 1, 0},
        {"number over the number", Variant(std::int32_t{-1}), 1, 0},
        {"text over the number", Variant(u"last"), 0, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        Write(u"G", u"F", u"again", step.value);
        // The id is looked up again in each step; this check ensures that there is one row to
        // find.
        EXPECT_EQ(db_->Query("SELECT COUNT(*) FROM ProfileStore_Properties")[0][0].AsInt64(), 1);
        const std::int32_t id = PropId("again");
        EXPECT_EQ(db_->Query("SELECT COUNT(*) FROM ProfileStore_LongProperties WHERE PropID = ?", {id})[0][0].AsInt64(),
                  step.longRows);
        EXPECT_EQ(
            db_->Query("SELECT COUNT(*) FROM ProfileStore_StringProperties WHERE PropID = ?", {id})[0][0].AsInt64(),
            step.stringRows);
        EXPECT_EQ(Read(u"G", u"F", u"again"), step.value);
    }
    // Two writes of the property in one transaction: the second one's rows replace the first's.
    {
        // The second write must also remove rows that its own transaction has not yet committed:
        // the two chunks of the 300 unit text give way to the single number row.
        CDbTransaction t;
        Variant first(Bstr(std::u16string(300, u'c')));
        Db().WriteProperty(t, u"G", u"F", u"again", first);
        Variant second(std::int32_t{7});
        Db().WriteProperty(t, u"G", u"F", u"again", second);
        t.Commit();
    }
    // No filter on PropID is needed, since this test has only one property.
    EXPECT_EQ(db_->Query("SELECT COUNT(*) FROM ProfileStore_StringProperties")[0][0].AsInt64(), 0);
    EXPECT_EQ(db_->Query("SELECT COUNT(*) FROM ProfileStore_LongProperties")[0][0].AsInt64(), 1);
    EXPECT_EQ(Read(u"G", u"F", u"again"), Variant(std::int32_t{7}));
}

// Old value rows in places a write does not make them (an earlier writer's array, a chunk
// twice, a row in the other table) or differing only in length or value: afterwards the
// property has exactly the new value's rows.
TEST_P(StorageValues, RewritingOverAnyOldRowsLeavesExactlyTheNewValuesRows)
{
    const std::string a255(255, 'a'), a45(45, 'a');
    struct Case {
        const char* what;
        // The value is given as text so that a null pointer can stand for NULL, which an int could
        // not express.
        std::vector<std::pair<int, const char*>> oldLongs;                  // Idx, Val (null: NULL)
        std::vector<std::tuple<int, int, int, const char*>> oldStrings;     // Idx, SubIdx, Len, Val
        Variant value;
        std::string longs;   // Idx:Val, in order
        std::string strings; // Idx:SubIdx:Len:Val, in order
    };
    // Several cases tempt a writer to keep a row it should not: the number 5 is already right but
    // a text row lies beside it, a chunk has the right place but Len 3 in place of 45, and "short"
    // has the right text but sits at SubIdx 1. Comparing only some of the columns would let one of
    // these through.
    const Case cases[] = {
        {"number over an array of numbers", {{1, "11"}, {0, "-5"}}, {}, Variant(std::int32_t{3}), "0:3", ""},
        {"number over a null number", {{0, nullptr}}, {}, Variant(std::int32_t{4}), "0:4", ""},
        {"the same number over it and a text row", {{0, "5"}}, {{0, 0, 1, "x"}}, Variant(std::int32_t{5}), "0:5", ""},
        {"number over texts at Idx 1", {}, {{1, 0, 1, "x"}}, Variant(true), "0:-1", ""},
        {"two chunks over one chunk twice", {}, {{0, 0, 1, "x"}, {0, 0, 1, "y"}},
         Variant(Bstr(std::u16string(300, u'a'))), "", "0:0:255:" + a255 + " 0:1:45:" + a45},
        {"two chunks over a null chunk and a wrong length", {}, {{0, 0, 255, nullptr}, {0, 1, 3, "aaa"}},
         Variant(Bstr(std::u16string(300, u'a'))), "", "0:0:255:" + a255 + " 0:1:45:" + a45},
        {"one chunk over two and a number", {{0, "9"}}, {{0, 0, 1, "x"}, {0, 1, 1, "y"}}, Variant(u"short"), "",
         "0:0:5:short"},
        {"one chunk over a chunk at SubIdx 1", {}, {{0, 1, 5, "short"}}, Variant(u"short"), "", "0:0:5:short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // This write provides the catalogue row and its id. The two deletes then remove its value
        // rows, so that the case starts with exactly the old rows listed for it.
        Write(u"G", u"F", u"over", Variant(u"first"));
        const std::int32_t id = PropId("over");
        db_->Execute("DELETE FROM ProfileStore_LongProperties WHERE PropID = ?", {id});
        db_->Execute("DELETE FROM ProfileStore_StringProperties WHERE PropID = ?", {id});
        // Before a double colon the compiler looks only for types and namespaces, so Db::Value is
        // not confused with the fixture's Db() method.
        for (const auto& [idx, val] : c.oldLongs)
            db_->Execute("INSERT INTO ProfileStore_LongProperties (PropID, Idx, Val) VALUES (?, ?, ?)",
                         {id, idx, val ? Db::Value(std::stoi(val)) : Db::Value()});
        for (const auto& [idx, sub, len, val] : c.oldStrings)
            db_->Execute("INSERT INTO ProfileStore_StringProperties (PropID, Idx, SubIdx, Len, Val) VALUES (?, ?, ?, ?, ?)",
                         {id, idx, sub, len, val ? Db::Value(std::string(val)) : Db::Value()});
        Write(u"G", u"F", u"over", c.value);
        // The rows are joined into one string, so a single comparison covers their number, order
        // and contents. A lone number 3 gives "0:3", and an empty string means no rows.
        std::string longs, strings;
        for (const auto& row :
             db_->Query("SELECT Idx, Val FROM ProfileStore_LongProperties WHERE PropID = ? ORDER BY Idx", {id}))
            longs += (longs.empty() ? "" : " ") + std::to_string(row[0].AsInt32()) + ":" +
                     std::to_string(row[1].AsInt32());
        for (const auto& row : db_->Query("SELECT Idx, SubIdx, Len, Val FROM ProfileStore_StringProperties WHERE "
                                          "PropID = ? ORDER BY Idx, SubIdx",
                                          {id}))
            strings += (strings.empty() ? "" : " ") + std::to_string(row[0].AsInt32()) + ":" +
                       std::to_string(row[1].AsInt32()) + ":" + std::to_string(row[2].AsInt32()) + ":" +
                       row[3].AsText();
        EXPECT_EQ(longs, c.longs);
        EXPECT_EQ(strings, c.strings);
        // Reading back checks that the catalogue row agrees with the new rows too, for instance in
        // its type code after a change from text to number.
        EXPECT_EQ(Read(u"G", u"F", u"over"), c.value);
    }
}

TEST_P(StorageValues, RefusedValuesSendNothing)
{
    Variant null = Variant::Null();
    Variant array = Variant::FromArray(SafeArray(VT_I4, 1, 0));
    CDbTransaction t;
    EXPECT_EQ(RaisedBy([&] { Db().WriteProperty(t, u"G", u"F", u"null", null); }).hr, DISP_E_TYPEMISMATCH);
    EXPECT_EQ(RaisedBy([&] { Db().WriteProperty(t, u"G", u"F", u"array", array); }).hr, kArraysUnsupported);
    // Committed and not aborted on purpose: a rollback would hide rows that a refused write had
    // already sent.
    t.Commit();
    EXPECT_EQ(db_->Query("SELECT COUNT(*) FROM ProfileStore_Properties")[0][0].AsInt64(), 0);
    // No group either, so the value is checked before the group and folder are created.
    EXPECT_EQ(db_->Query("SELECT COUNT(*) FROM ProfileStore_Groups")[0][0].AsInt64(), 0);
}

// Rows that earlier writers, or a server dropping trailing blanks, left behind.
TEST_P(StorageValues, ReadsTakeRowsAsStored)
{
    // A property that was never written reads as empty, without an error.
    EXPECT_TRUE(Read(u"G", u"F", u"never").IsEmpty());

    Write(u"G", u"F", u"one", Variant(true));
    // A write stores true as -1, but 1 must read as true as well.
    db_->Execute("UPDATE ProfileStore_LongProperties SET Val = 1 WHERE PropID = ?", {PropId("one")});
    EXPECT_EQ(Read(u"G", u"F", u"one"), Variant(true));

    Write(u"G", u"F", u"trimmed", Variant(u"ab  "));
    // Len stays 4 while the text shrinks to two characters, so the read pads "ab" back to "ab  ".
    db_->Execute("UPDATE ProfileStore_StringProperties SET Val = 'ab' WHERE PropID = ?", {PropId("trimmed")});
    EXPECT_EQ(Read(u"G", u"F", u"trimmed"), Variant(u"ab  "));

    // Three strings at Idx 1 to 3, each of several chunks.
    Write(u"G", u"F", u"strings", Variant(u"x"));
    const std::int32_t strings = PropId("strings");
    db_->Execute("DELETE FROM ProfileStore_StringProperties WHERE PropID = ?", {strings});
    // The catalogue row must announce three values to match the planted rows; the read then
    // returns an array and not a single text.
    db_->Execute("UPDATE ProfileStore_Properties SET ValueCount = 3 WHERE PropID = ?", {strings});
    const std::vector<std::tuple<int, int, int, const char*>> chunks = {
        {1, 0, 3, "one"}, {1, 1, 2, "-1"}, {2, 0, 3, "two"}, {2, 1, 4, "-2"}, {3, 0, 5, "three"}, {3, 1, 1, "!"}};
    for (const auto& [idx, sub, len, val] : chunks)
        db_->Execute("INSERT INTO ProfileStore_StringProperties (PropID, Idx, SubIdx, Len, Val) VALUES (?, ?, ?, ?, ?)",
                     {strings, idx, sub, len, val});
    // Each element joins the chunks that share an Idx. For Idx 2, "two" is followed by "-2" with
    // Len 4, which is padded to "-2  " and gives "two-2  ".
    const Variant texts = Read(u"G", u"F", u"strings");
    ASSERT_EQ(texts.Type(), VT_ARRAY | VT_BSTR);
    // Starts at -1 so that the 0 checked below must come from the call. The stored Idx runs from 1
    // to 3, yet the array runs from 0 to 2.
    LONG lower = -1;
    ASSERT_EQ(texts.Array()->GetLBound(1, &lower), S_OK);
    EXPECT_EQ(lower, 0);
    const std::u16string expected[] = {u"one-1", u"two-2  ", u"three!"};
    ASSERT_EQ(texts.Array()->Count(), 3u);
    for (LONG i = 0; i < 3; ++i) {
        Variant element;
        ASSERT_EQ(texts.Array()->Get({i}, &element), S_OK);
        EXPECT_EQ(element, Variant(Bstr(expected[i])));
    }

    Write(u"G", u"F", u"numbers", Variant(std::int32_t{0}));
    const std::int32_t numbers = PropId("numbers");
    db_->Execute("DELETE FROM ProfileStore_LongProperties WHERE PropID = ?", {numbers});
    db_->Execute("UPDATE ProfileStore_Properties SET ValueCount = 2 WHERE PropID = ?", {numbers});
    // Idx 1 is inserted before Idx 0, so the result is right only if the read orders by Idx and
    // does not rely on the order of insertion.
    for (const auto& [idx, val] : std::vector<std::pair<int, int>>{{1, 11}, {0, -5}})
        db_->Execute("INSERT INTO ProfileStore_LongProperties (PropID, Idx, Val) VALUES (?, ?, ?)", {numbers, idx, val});
    const Variant ints = Read(u"G", u"F", u"numbers");
    ASSERT_EQ(ints.Type(), VT_ARRAY | VT_I4);
    Variant first, second;
    ASSERT_EQ(ints.Array()->Get({0}, &first), S_OK);
    ASSERT_EQ(ints.Array()->Get({1}, &second), S_OK);
    EXPECT_EQ(first, Variant(std::int32_t{-5}));
    EXPECT_EQ(second, Variant(std::int32_t{11}));
}

TEST_P(StorageValues, NamesCompareWithoutCaseAndKeepTheFirstSpelling)
{
    Write(u"Alice", u"Rules", u"Text", Variant(u"v1"));
    // This finds the existing group, folder and property, so it changes the value to v2 while the
    // three names keep the spelling of the first write.
    Write(u"ALICE", u"rules", u"TEXT", Variant(u"v2"));
    EXPECT_EQ(Read(u"alice", u"RULES", u"text"), Variant(u"v2"));
    // This holder stays in use while Folders, Properties, Write and Read take sessions of their
    // own, so at least two sessions are needed here.
    CDbSessionHolder h;
    std::vector<Bstr> groups;
    Db().ListGroups(h, &groups, Bstr());
    EXPECT_EQ(groups, std::vector<Bstr>{Bstr(u"Alice")});
    EXPECT_EQ(Folders(u"aLiCe"), std::vector<Bstr>{Bstr(u"Rules")});
    EXPECT_EQ(Properties(u"alice", u"RULES"), std::vector<Bstr>{Bstr(u"Text")});

    // Names longer than 255 characters reach the catalogue cut: two that agree in their
    // first 255 characters are one property.
    const std::u16string stem(255, u'p');
    // Both names have 259 characters and differ only after the 255th, so the cut makes them equal
    // and the read finds the value written under the other one.
    Write(u"Alice", u"Rules", Bstr(stem + u"-one"), Variant(std::int32_t{1}));
    EXPECT_EQ(Read(u"Alice", u"Rules", Bstr(stem + u"-two")), Variant(std::int32_t{1}));
}

TEST_P(StorageValues, GroupListsForAnAccountHoldOnlyItsOwnGroup)
{
    Write(u"S-1-22-1-1000", u"F", u"p", Variant(std::int32_t{1}));
    Write(u"Shared", u"F", u"p", Variant(std::int32_t{1}));
    CDbSessionHolder h;
    std::vector<Bstr> groups;
    // The account is matched without regard to case: the lower-case form finds the group, which is
    // returned in its stored spelling.
    Db().ListGroups(h, &groups, Bstr(u"s-1-22-1-1000"));
    EXPECT_EQ(groups, std::vector<Bstr>{Bstr(u"S-1-22-1-1000")});
    // The list still holds the name from the call before. It must come back empty, so ListGroups
    // replaces the contents and does not append.
    Db().ListGroups(h, &groups, Bstr(u"S-1-22-1-1001"));
    EXPECT_TRUE(groups.empty());
    Db().ListGroups(h, &groups, Bstr());
    // A null account lists every group. The extra parentheses keep the comma between the names
    // from splitting the macro's arguments.
    EXPECT_EQ(groups, (std::vector<Bstr>{Bstr(u"S-1-22-1-1000"), Bstr(u"Shared")}));
}

// Null and empty names mean different things. With folder F, an empty name erases all of F, while
// a null name leaves F alone and erases the folder whose name is empty. A null folder does the
// same, and the name "a" given with it is ignored, so F keeps its own "a".
TEST_P(StorageValues, ErasingTakesAPropertyAFolderOrAGroup)
{
    struct Case {
        const char* what;
        Bstr folder;
        Bstr name;
        std::vector<Bstr> remainingInF;
        std::vector<Bstr> remainingInEmpty;
    };
    const Case cases[] = {
        {"one property", Bstr(u"F"), Bstr(u"a"), {Bstr(u"b")}, {Bstr(u"c")}},
        {"empty name: the folder", Bstr(u"F"), Bstr(u""), {}, {Bstr(u"c")}},
        {"null name: the empty folder", Bstr(u"F"), Bstr(), {Bstr(u"a"), Bstr(u"b")}, {}},
        {"null folder: the empty folder", Bstr(), Bstr(u"a"), {Bstr(u"a"), Bstr(u"b")}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All three properties are written again on each pass, which restores what the previous
        // case erased and keeps the cases independent.
        Write(u"G", u"F", u"a", Variant(u"x"));
        Write(u"G", u"F", u"b", Variant(std::int32_t{2}));
        Write(u"G", u"", u"c", Variant(true));
        {
            CDbTransaction t;
            Db().EraseProperty(t, u"G", c.folder, c.name);
            t.Commit();
        }
        EXPECT_EQ(Properties(u"G", u"F"), c.remainingInF);
        EXPECT_EQ(Properties(u"G", u""), c.remainingInEmpty);
    }
    // Erasing the group takes every folder, property and value row with it.
    {
        CDbTransaction t;
        // A null group is refused and does not stand for all groups. The transaction remains
        // usable, as the next call erases on it and commits.
        EXPECT_EQ(RaisedBy([&] { Db().EraseGroup(t, Bstr()); }).hr, E_INVALIDARG);
        // The lower-case name must find the group stored as G.
        Db().EraseGroup(t, u"g");
        t.Commit();
    }
    EXPECT_TRUE(Folders(u"G").empty());
    // The value tables are counted whole, so rows left behind without a catalogue entry would show
    // up here.
    EXPECT_EQ(db_->Query("SELECT COUNT(*) FROM ProfileStore_LongProperties")[0][0].AsInt64(), 0);
    EXPECT_EQ(db_->Query("SELECT COUNT(*) FROM ProfileStore_StringProperties")[0][0].AsInt64(), 0);
    EXPECT_EQ(db_->Query("SELECT COUNT(*) FROM ProfileStore_Groups")[0][0].AsInt64(), 0);
}

// Covers both ways a transaction ends without a commit, an explicit Abort and leaving the scope
// unfinished. The first changes an existing property and adds a new one, as each needs its own
// undoing.
TEST_P(StorageValues, AnAbortedTransactionLeavesNothing)
{
    Write(u"G", u"F", u"kept", Variant(std::int32_t{1}));
    {
        CDbTransaction t;
        Variant v(std::int32_t{2});
        Db().WriteProperty(t, u"G", u"F", u"kept", v);
        Variant w(u"new");
        Db().WriteProperty(t, u"G", u"F", u"added", w);
        // Reads on the transaction see its own writes.
        Variant seen;
        // Passing the transaction, and not a new holder, makes the read run on the session that
        // has the uncommitted rows.
        Db().ReadProperty(t, 0, u"G", u"F", u"added", &seen);
        EXPECT_EQ(seen, Variant(u"new"));
        t.Abort();
    }
    // The value is back to the committed 1 and not the 2 written before the abort.
    EXPECT_EQ(Read(u"G", u"F", u"kept"), Variant(std::int32_t{1}));
    EXPECT_TRUE(Read(u"G", u"F", u"added").IsEmpty());
    {
        // With neither Commit nor Abort the destructor has to roll back, so the 3 must not survive
        // the scope.
        CDbTransaction unfinished;
        Variant v(std::int32_t{3});
        Db().WriteProperty(unfinished, u"G", u"F", u"kept", v);
    }
    EXPECT_EQ(Read(u"G", u"F", u"kept"), Variant(std::int32_t{1}));
}

KELVO_PROFILE_STORE_ON_BOTH_BACKENDS(StorageValues);

} // namespace
} // namespace KELvo::ProfileStore::Tests
