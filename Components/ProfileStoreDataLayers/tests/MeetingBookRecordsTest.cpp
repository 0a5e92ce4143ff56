// The conference store's records as archive texts, and the numbering of conferences.
#include "Components/ProfileStoreDataLayers/MeetingBook/ConferenceRecords.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace KELvo::Conferences {
namespace {

using Platform::Variant;

// Checks the archive text of the records and the numbering rules directly on the record classes,
// with no store or COM object involved. Encoding is compared with exact texts, since stored data
// has to stay readable, and decoding is tried on whole, cut and inconsistent texts. In these texts
// a bar ends each field, a string is preceded by its length, and a list by its count. The later
// tests cover CIdSet as the source of new ids: conference numbers and member GUIDs.
std::vector<std::u16string> Ids(const CIdSet& set) { return {set.Ids().begin(), set.Ids().end()}; }

// The order of the arguments does not matter, as the set keeps its ids sorted.
CIdSet SetOf(std::initializer_list<std::u16string> ids)
{
    CIdSet set;
    for (const auto& id : ids) set.Insert(id);
    return set;
}

TEST(MeetingBookRecords, ArchiveTextsOfTheRecords)
{
    EXPECT_EQ(EncodeRecord(SetOf({u"001", u"000"})).View(), u"2|3|000|3|001|");

    CMemberProperties ann;
    ann.SetInt(kMemberRights, 65535);
    ann.SetString(kMemberName, u"Ann");
    // Entries are written in key order, not in the order they were set: the name under key 1 comes
    // before the rights under key 3.
    EXPECT_EQ(EncodeRecord(ann).View(), u"2|1|1|3|Ann|3|0|65535|");

    CConferenceInfo conference;
    conference.Title = u"Plan | review";
    conference.Date = u"<xml/>";
    conference.Duration = -5;
    conference.PIN = u"12";
    conference.m_Members = SetOf({u"Bob", u"Ann"});
    // The title is written as its length 13 and its text, bar included. Duration is a bare number
    // without a length, the two strings left unset appear as 0||, and the members close the text
    // as a count of 2 with Ann sorted before Bob.
    EXPECT_EQ(EncodeRecord(conference).View(), u"13|Plan | review|6|<xml/>|-5|2|12|0||0||2|3|Ann|3|Bob|");
}

TEST(MeetingBookRecords, RecordsReadBackAsTheyWereWritten)
{
    CConferenceInfo conference;
    // Bars inside and at the end would break a reader that splits at bars; only the stored length,
    // here 5, gives the title back whole.
    conference.Title = u"a|b||";
    conference.Date = u"x";
    conference.Duration = 90;
    conference.HostPIN = u"9";
    conference.TaskId = u"17";
    conference.m_Members = SetOf({u"{7C0E}", u"Ann|x"});
    const auto back = DecodeRecord<CConferenceInfo>(EncodeRecord(conference).View());
    EXPECT_EQ(back.Title, conference.Title);
    EXPECT_EQ(back.Date, u"x");
    EXPECT_EQ(back.Duration, 90);
    EXPECT_EQ(back.PIN, u"");
    EXPECT_EQ(back.HostPIN, u"9");
    EXPECT_EQ(back.TaskId, u"17");
    EXPECT_EQ(back.m_Members.Ids(), conference.m_Members.Ids());

    CMemberProperties member;
    member.SetString(kMemberName, u"Ann | Lee");
    member.SetInt(kMemberType, 1);
    const auto memberBack = DecodeRecord<CMemberProperties>(EncodeRecord(member).View());
    EXPECT_EQ(memberBack.String(kMemberName), u"Ann | Lee");
    EXPECT_EQ(memberBack.Int(kMemberType), 1);
}

TEST(MeetingBookRecords, DamagedOrShortTextsReadAsEmptyFields)
{
    // A Rights entry holding a string reads as 0, a Name holding an integer as empty.
    const auto odd = DecodeRecord<CMemberProperties>(u"2|1|0|7|3|1|2|ab|");
    // In the text above, key 1 has tag 0 and the integer 7, while key 3 has tag 1 and the string
    // "ab", so both types are the opposite of what the getters ask for.
    EXPECT_EQ(odd.Int(kMemberRights), 0);
    EXPECT_EQ(odd.String(kMemberName), u"");
    // Of two entries with the same key the first is kept.
    EXPECT_EQ(DecodeRecord<CMemberProperties>(u"2|3|0|5|3|0|6|").Int(kMemberRights), 5);
    // The repeated b is stored once, and the ids come out sorted whatever their order in the text.
    EXPECT_EQ(Ids(DecodeRecord<CIdSet>(u"3|1|b|1|a|1|b|")), (std::vector<std::u16string>{u"a", u"b"}));
    // Empty and cut texts; a count far beyond the text stays bounded.
    EXPECT_EQ(DecodeRecord<CIdSet>(u"").Size(), 0u);
    EXPECT_EQ(DecodeRecord<CConferenceInfo>(u"5|Title|").Date, u"");
    // The text holds a single id, so reading must stop near its end instead of looping two billion
    // times. The limit of 2 leaves room for one empty id read at the cut.
    EXPECT_LE(DecodeRecord<CIdSet>(u"2000000000|3|000|").Size(), 2u);
}

TEST(MeetingBookRecords, ValuesAreTaggedStringsOrIntegers)
{
    // Strings get tag 1, a length and the text; other values become an integer under tag 0. Thus
    // 2.5 gives 2, because a half goes to the even neighbour, and true gives -1, the value of
    // VARIANT_TRUE.
    struct Case {
        const char* what;
        Variant value;
        std::u16string text;
    } cases[] = {
        {"string", Variant(Platform::Bstr(u"a|b")), u"1|3|a|b|"},
        {"integer", Variant(std::int32_t{-7}), u"0|-7|"},
        {"double, rounded", Variant(2.5), u"0|2|"},
        {"null, which does not convert", Variant::Null(), u"0|0|"},
        {"true", Variant(true), u"0|-1|"},
    };
    for (const auto& c : cases) {
        CTextArchive archive;
        WriteVariant(archive, c.value);
        EXPECT_EQ(archive.Text(), c.text) << c.what;
    }
    // For a value by reference the string it points to is written, just as if it had been passed
    // directly.
    Platform::Bstr target(u"by ref");
    CTextArchive archive;
    WriteVariant(archive, Variant::ByRef(Platform::VT_BSTR, &target));
    EXPECT_EQ(archive.Text(), u"1|6|by ref|");

    // Three values read in turn from one archive: 1|2|ab| is a string, 0|9| an integer, and 7|x|
    // an integer whose text is no number and so gives 0.
    CTextArchive reader(u"1|2|ab|0|9|7|x|");
    EXPECT_EQ(ReadVariant(reader), Variant(Platform::Bstr(u"ab")));
    EXPECT_EQ(ReadVariant(reader), Variant(std::int32_t{9}));
    EXPECT_EQ(ReadVariant(reader), Variant(std::int32_t{0})); // any tag but 1 is an integer
}

// Pads to three digits, so 7 becomes "007", the form in which NextNumber hands out its numbers.
std::u16string Number(int n)
{
    char text[8];
    std::snprintf(text, sizeof text, "%03d", n);
    return Platform::Utf8ToUtf16(text);
}

TEST(MeetingBookRecords, NumbersGoUpAboveTheHighestAndReuseOnlyAfter999)
{
    // The next number is the highest plus one, so 005 leads to 006 although 001 is free. Only once
    // 999 is taken does the search go back to the lowest free number.
    struct Case {
        const char* what;
        std::vector<std::u16string> inUse;
        std::u16string next;
    } cases[] = {
        {"empty set", {}, u"000"},
        {"000 and 005", {u"000", u"005"}, u"006"},
        {"999 with 000 free", {u"999", u"500"}, u"000"},
        {"999 with 000 and 001 taken", {u"000", u"001", u"999"}, u"002"},
        {"an id without digits counts as 0", {u"abc"}, u"001"},
    };
    for (const auto& c : cases) {
        CIdSet set;
        for (const auto& id : c.inUse) set.Insert(id);
        EXPECT_EQ(set.NextNumber(), c.next) << c.what;
        // NextNumber also inserts the number it returns, so a caller does not add it again.
        EXPECT_TRUE(set.Contains(c.next)) << c.what;
    }

    CIdSet full;
    for (int n = 0; n < 1000; ++n) full.Insert(Number(n));
    // With 000 to 999 all taken the answer is an empty string, and the size below shows that
    // nothing was inserted.
    EXPECT_EQ(full.NextNumber(), u"");
    EXPECT_EQ(full.Size(), 1000u);
}

TEST(MeetingBookRecords, HighestIsReadFromTheStoredSet)
{
    // An empty set gives -1, so one more than the highest is 0, which fits the first number 000.
    EXPECT_EQ(DecodeRecord<CIdSet>(u"").Highest(), -1);
    EXPECT_EQ(DecodeRecord<CIdSet>(u"2|3|000|3|042|").Highest(), 42);
}

TEST(MeetingBookRecords, NewMemberIdsAreBracedGuids)
{
    CIdSet members;
    const std::u16string id = members.NewGuidId();
    ASSERT_EQ(id.size(), 38u);
    EXPECT_EQ(id.front(), u'{');
    EXPECT_EQ(id.back(), u'}');
    // As with NextNumber, the new id is already in the set when the call returns.
    EXPECT_TRUE(members.Contains(id));
    EXPECT_NE(members.NewGuidId(), id);
}

} // namespace
} // namespace KELvo::Conferences
