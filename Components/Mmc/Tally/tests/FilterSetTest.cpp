/*
 * Tests the byte format of a filter set in both directions. WriteFilterSet is compared with golden
 * hex dumps and its output is read back, while hand-built records, some of them damaged, go
 * through ReadFilterSet and IsFilterSet. The first record is XML that names the filters, and the
 * records after it hold their settings in the same order.
 */
#include "Components/Mmc/Tally/FilterSet.h"

#include "Components/Mmc/Tally/FilterSettings.h"
#include "Components/Mmc/Tally/tests/Golden.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

namespace KELvo::Tally {
namespace {

// Sixteen bytes a line in lower-case hex, as the golden files hold them.
std::string HexDump(const std::vector<std::uint8_t>& bytes)
{
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
        out += hex;
        // A line ends after its sixteenth byte and after the last byte of all, so 17 bytes give a
        // line of 16 and a line of 1, and empty input gives an empty string.
        out += (i % 16 == 15 || i + 1 == bytes.size()) ? "\n" : " ";
    }
    return out;
}

// Builds a record independently of the writer: a four-byte little-endian length, the text as
// UTF-16 little-endian, then a two-byte terminator. The length counts bytes and includes the
// terminator, so "ab" gives 6, followed by 61 00 62 00 00 00.
std::vector<std::uint8_t> Record(std::u16string_view text)
{
    std::vector<std::uint8_t> out;
    const std::uint32_t count = static_cast<std::uint32_t>((text.size() + 1) * 2);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(count >> (8 * i)));
    for (char16_t c : text) {
        out.push_back(static_cast<std::uint8_t>(c));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    out.insert(out.end(), {0, 0});
    return out;
}

std::vector<std::uint8_t> Records(std::initializer_list<std::u16string_view> texts)
{
    std::vector<std::uint8_t> out;
    for (auto t : texts) {
        auto r = Record(t);
        out.insert(out.end(), r.begin(), r.end());
    }
    return out;
}

TEST(FilterSetBytes, EmptyAndTwoFiltersAreTheStoredBytes)
{
    EXPECT_EQ(HexDump(WriteFilterSet({})), Golden("filter-set-empty.hex"));
    const std::u16string settings = FilterSettings{}.ToXmlText();
    const std::vector<FilterTemplate> two{{u"Today Calls", settings}, {u"A&<\"B", settings}};
    const std::vector<std::uint8_t> bytes = WriteFilterSet(two);
    EXPECT_EQ(HexDump(bytes), Golden("filter-set-two.hex"));

    std::vector<FilterTemplate> read;
    std::size_t consumed = 0;
    ASSERT_EQ(ReadFilterSet(bytes, read, &consumed), Platform::S_OK);
    EXPECT_EQ(read, two);
    EXPECT_EQ(consumed, bytes.size());
    EXPECT_TRUE(IsFilterSet(bytes));
}

// fails and filterSet are separate because a read can fail on a later record while the data still
// counts as a filter set; templates then holds what was read up to there.
struct ReadCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool fails;
    bool filterSet;
    std::vector<FilterTemplate> templates;
};
// Without this, gtest would print the parameter's raw contents in its messages.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::uint8_t> Truncated()
{
    auto bytes = Records({u"<Filters><Filter>a</Filter><Filter>b</Filter></Filters>", u"<Settings/>", u"<Settings>x</Settings>"});
    // Three bytes cover the terminator and half of the last character, so the third record is
    // shorter than its length says. Filter b keeps its name and gets empty settings.
    bytes.resize(bytes.size() - 3);
    return bytes;
}

// More names than settings is a failure, yet the names left over are returned with empty text. A
// length of zero is valid and means empty settings, whereas 0xff with two bytes behind it runs
// past the end.
const ReadCase kReadCases[] = {
    {"ThreeNamesTwoSettings",
     Records({u"<Filters><Filter>a</Filter><Filter>b</Filter><Filter>c</Filter></Filters>", u"<S>1</S>", u"<S>2</S>"}), true,
     true, {{u"a", u"<S>1</S>"}, {u"b", u"<S>2</S>"}, {u"c", u""}}},
    {"TruncatedKeepsWhatWasRead", Truncated(), true, true, {{u"a", u"<Settings/>"}, {u"b", u""}}},
    {"OtherRootAndNesting", Records({u"<List><x><Filter>de<b>ep</b></Filter></x></List>", u"<S/>"}), false, true,
     {{u"deep", u"<S/>"}}},
    {"NoFilterElements", Records({u"<?xml version=\"1.0\"?><Filters></Filters>", u"<S/>"}), false, true, {}},
    {"ZeroCountIsEmptyText",
     [] { auto b = Record(u"<Filters><Filter>a</Filter></Filters>"); b.insert(b.end(), {0, 0, 0, 0}); return b; }(),
     false, true, {{u"a", u""}}},
    {"NotXml", Records({u"this is no filter file", u"<S/>"}), false, false, {}},
    {"Empty", {}, true, false, {}},
    {"CountPastTheEnd", {0xff, 0, 0, 0, '<', 0}, true, false, {}},
};

class FilterSetReader : public testing::TestWithParam<ReadCase> {};

TEST_P(FilterSetReader, Reads)
{
    const ReadCase& c = GetParam();
    std::vector<FilterTemplate> templates;
    const Platform::HRESULT hr = ReadFilterSet(c.bytes, templates);
    EXPECT_EQ(Platform::FAILED(hr), c.fails) << std::hex << hr;
    EXPECT_EQ(templates, c.templates);
    EXPECT_EQ(IsFilterSet(c.bytes), c.filterSet);
}

// The case name becomes part of the test name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, FilterSetReader, testing::ValuesIn(kReadCases),
                         [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace KELvo::Tally
