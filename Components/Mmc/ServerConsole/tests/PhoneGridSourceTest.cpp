// A phone model's values as the parameter grid's rows: which groups and lines are shown,
// what the read-only lines and the default marks are, and the library's checks behind them.
#include "Components/Mmc/ServerConsole/Phones/PhoneGridSource.h"

#include "Components/PhoneConfiguration/Provisioning/ProvDevice.h"
#include "Components/PhoneConfiguration/Provisioning/tests/ProvisioningFixture.h"

#include <gtest/gtest.h>

namespace KELvo::ServerConsole {
namespace {

class ServerConsolePhoneGridTest : public Tests::ProvisioningTest {
protected:
    void SetUp() override
    {
        Tests::ProvisioningTest::SetUp();
        const CProvModel* base = nullptr;
        ASSERT_TRUE(Start().FindModel("base", base));
        device.SetModel(*base);
    }

    // The rows stand for the source's accessors: valid until the next call.
    std::vector<GridEntry> Rows(int activeLines)
    {
        active = activeLines;
        return CollectGridEntries(source);
    }

    static std::vector<std::u16string> Names(const std::vector<GridEntry>& rows)
    {
        std::vector<std::u16string> names;
        for (const GridEntry& row : rows) names.push_back(row.group + u"/" + row.name);
        return names;
    }

    static const GridEntry& Row(const std::vector<GridEntry>& rows, const std::u16string& name)
    {
        for (const GridEntry& row : rows)
            if (row.name == name) return row;
        throw std::runtime_error("no row");
    }

    CProvDevice device;
    int active = 0;
    CProvModelGridSource source{[this]() -> CProvModel& { return device.Model(); }, [this] { return active; }};
};

TEST_F(ServerConsolePhoneGridTest, TheActiveLinesComeFirstThenTheModelsVisibleGroups)
{
    const std::vector<std::u16string> general = {u"General/MAC", u"General/Lines", u"General/Volume",
                                                 u"General/PIN", u"General/File"};
    const std::vector<std::u16string> line1 = {u"Line 1/Extension 1", u"Line 1/Name 1", u"Line 1/User 1"};
    const std::vector<std::u16string> line2 = {u"Line 2/Extension 2", u"Line 2/Name 2", u"Line 2/User 2"};
    const struct {
        int active;
        std::vector<std::vector<std::u16string>> parts;
    } cases[] = {
        {0, {general}},
        {1, {line1, general}},
        {2, {line1, line2, general}},
        {5, {line1, line2, general}}, // no more lines than the model has
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.active);
        std::vector<std::u16string> expected;
        for (const auto& part : c.parts) expected.insert(expected.end(), part.begin(), part.end());
        EXPECT_EQ(Names(Rows(c.active)), expected); // the hidden password is not a row
    }
    const std::vector<GridEntry> rows = Rows(1);
    EXPECT_EQ(Row(rows, u"Volume").proxy->Kind(), GridParamKind::Int);
    EXPECT_EQ(Row(rows, u"PIN").proxy->Kind(), GridParamKind::String);
    EXPECT_EQ(Row(rows, u"Lines").proxy->Kind(), GridParamKind::Enum);
    EXPECT_EQ(Row(rows, u"User 1").proxy->Kind(), GridParamKind::Action);
    EXPECT_EQ(Row(rows, u"Volume").description, u"Ringer volume");
    EXPECT_EQ(Row(rows, u"Lines").proxy->ValueText(), u"Two lines"); // default replace "1" is the second
}

// A line count that is an enumeration counts by the value its choice puts in the file, not by
// the choice's shown text.
TEST_F(ServerConsolePhoneGridTest, AnEnumeratedLineCountGivesTheLinesOfItsChoice)
{
    EXPECT_EQ(ModelActiveLines(device.Model()), 2); // "Two lines", the default
    const std::vector<GridEntry> rows = Rows(2);
    Row(rows, u"Lines").AsEnum()->Set(0);
    EXPECT_EQ(ModelActiveLines(device.Model()), 1);
}

TEST_F(ServerConsolePhoneGridTest, ValuesFollowTheirDefaultUntilSetAndTheChecksAreTheLibrarys)
{
    const std::vector<GridEntry> rows = Rows(2);
    CGridIntProxy& volume = *Row(rows, u"Volume").AsInt();
    EXPECT_TRUE(volume.IsDefault());
    EXPECT_EQ(volume.Get(), -7);
    volume.Set(3);
    EXPECT_FALSE(volume.IsDefault());
    std::string text;
    ASSERT_TRUE(device.Model().GetParamText("{volume}", ParamWhat::Text, text));
    EXPECT_EQ(text, "3");
    volume.SetDefault(true);
    EXPECT_EQ(volume.ValueText(), u"-7");

    CGridStringProxy& pin = *Row(rows, u"PIN").AsString();
    EXPECT_FALSE(pin.Validate(u"12"));
    EXPECT_TRUE(pin.Validate(u"456"));

    CGridEnumProxy& lines = *Row(rows, u"Lines").AsEnum();
    const std::vector<GridOption> options = lines.Options();
    ASSERT_EQ(options.size(), 2u);
    EXPECT_EQ(options[0].text, u"One line");
    EXPECT_EQ(options[1].value, 1);
    lines.Set(0);
    ASSERT_TRUE(device.Model().GetParamText("{number_lines}", ParamWhat::SubstText, text));
    EXPECT_EQ(text, "1");
    // The commit stops at the first value in use (the empty extension counts as one), and
    // passes once the extensions and the MAC are free.
    EXPECT_FALSE(CommitGridEntries(rows));
    Row(rows, u"Extension 1").AsString()->Set(u"7301");
    Row(rows, u"Extension 2").AsString()->Set(u"7302");
    Row(rows, u"MAC").AsString()->Set(u"0A1B2C3D4E60");
    EXPECT_TRUE(CommitGridEntries(rows));
    ASSERT_TRUE(device.Model().GetParamText("{mac}", ParamWhat::Text, text));
    EXPECT_EQ(text, "0a1b2c3d4e60"); // the library keeps a MAC in lower case
}

TEST_F(ServerConsolePhoneGridTest, LinesBeyondTheCountAreReadOnly)
{
    CPhoneLineCount count;
    count.Set(device.Model(), 1);
    std::vector<GridEntry> rows = Rows(2);
    EXPECT_FALSE(Row(rows, u"Extension 1").proxy->ReadOnly());
    EXPECT_TRUE(Row(rows, u"Extension 1").proxy->IsDefault()); // an active line keeps following its defaults
    EXPECT_TRUE(Row(rows, u"Extension 2").proxy->ReadOnly());
    EXPECT_TRUE(Row(rows, u"Extension 2").AsString()->Validate(u"not a number")); // a read-only value passes
    count.Set(device.Model(), 9);
    EXPECT_EQ(count.Count(), 2);
    rows = Rows(2);
    EXPECT_FALSE(Row(rows, u"Extension 2").proxy->ReadOnly());
}

TEST_F(ServerConsolePhoneGridTest, TheSourceIsToldOfChanges)
{
    int refreshed = 0;
    CProvModelGridSource source([this]() -> CProvModel& { return device.Model(); }, [] { return 1; },
                                [&] { ++refreshed; });
    source.ContentChanged();
    EXPECT_EQ(refreshed, 1);
}

} // namespace
} // namespace KELvo::ServerConsole
