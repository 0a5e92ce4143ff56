/*
 * Builds log lines through printf, append and clear and compares the whole text, time stamp
 * included, with a literal. The stamp is predictable because the fixture replaces the local clock
 * with one that returns a variable of this file, and a case may change that variable midway to
 * show when the time is read. All cases run in one test body, so the clock value and the line are
 * renewed for each.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Components/MediaServer/utils/local_time.h"
#include "Components/MediaServer/utils/log.h"

namespace {

// Day, month, hour, minute, second, millisecond: these values are stamped as 15.12 23:10:05.042.
utils::local_time now{15, 12, 23, 10, 5, 42};
utils::local_time fixed_clock()
{
    return now;
}

class LogLineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        now = {15, 12, 23, 10, 5, 42};
        // The clock outlives the test, so the replaced one is kept for TearDown to put back.
        previous_ = utils::set_local_clock(&fixed_clock);
    }
    void TearDown() override { utils::set_local_clock(previous_); }

    utils::local_clock previous_ = nullptr;
};

std::string Repeat(const std::string& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

TEST_F(LogLineTest, BuildsOneStampedLine)
{
    const std::string long_text = Repeat("0123456789", 1000);
    struct Case {
        const char* name;
        std::function<void(utils::log_line&)> build;
        std::string expected;
    };
    const Case cases[] = {
        {"formatted text", [](utils::log_line& l) { l.printf("%s %d", "INVITE", 42); },
         "15.12 23:10:05.042 INVITE 42"},
        {"stamp padded to its widths",
         [](utils::log_line& l) {
             // The line already exists when this runs, so the new time in the result shows that
             // the stamp isn't taken at construction.
             now = {1, 2, 3, 4, 5, 6};
             l.printf("x");
         },
         "01.02 03:04:05.006 x"},
        {"stamped once, at the first text",
         [](utils::log_line& l) {
             l.printf("a");
             // The first printf has fixed the stamp, so 59 must not appear in the result.
             now.second = 59;
             l.printf("b");
             l.append(std::string_view("c"));
         },
         "15.12 23:10:05.042 abc"},
        {"empty formatted text still starts the line", [](utils::log_line& l) { l.printf("%s", ""); },
         "15.12 23:10:05.042 "},
        {"absent range adds nothing",
         [](utils::log_line& l) {
             l.printf("a");
             l.append(nullptr, nullptr);
             l.append(std::string_view());
         },
         "15.12 23:10:05.042 a"},
        {"bytes first are stamped too", [](utils::log_line& l) { l.append(std::string_view("raw")); },
         "15.12 23:10:05.042 raw"},
        {"bytes kept as given, zeros included",
         [](utils::log_line& l) {
             l.printf("[");
             // The length is given because a view made from the bare literal would end at the
             // zero. The expected string needs one too: 19 characters of stamp and space plus
             // these 5 make 24.
             l.append(std::string_view("a\0b", 3));
             l.printf("]");
         },
         std::string("15.12 23:10:05.042 [a\0b]", 24)},
        {"one text far longer than the first buffer", [&](utils::log_line& l) { l.printf("%s|", long_text.c_str()); },
         "15.12 23:10:05.042 " + long_text + "|"},
        {"many texts outgrowing the buffer",
         [](utils::log_line& l) {
             for (int i = 0; i < 500; ++i)
                 l.printf("%04d,", i);
         },
         [] {
             // Adding 10000 and dropping the first digit pads with zeros without printf: 7 becomes
             // 10007, then 0007.
             std::string text = "15.12 23:10:05.042 ";
             for (int i = 0; i < 500; ++i)
                 text += std::to_string(10000 + i).substr(1) + ",";
             return text;
         }()},
        {"a long range outgrowing the buffer",
         [&](utils::log_line& l) {
             l.printf("<");
             l.append(long_text);
             l.printf(">");
         },
         "15.12 23:10:05.042 <" + long_text + ">"},
        {"clear starts a new line with its own time",
         [](utils::log_line& l) {
             l.printf("old");
             l.clear();
             // Minute 11 in the result shows that clear drops the old stamp along with the text.
             now.minute = 11;
             l.printf("new");
         },
         "15.12 23:11:05.042 new"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Earlier cases may have moved the clock, and SetUp runs only once for the whole table.
        now = {15, 12, 23, 10, 5, 42};
        utils::log_line line;
        EXPECT_EQ(line.text(), "");
        c.build(line);
        EXPECT_EQ(line.text(), c.expected);
    }
}

// Without a running log manager every named log stays detached and a written line is
// dropped; the caller's line is empty again all the same.
TEST_F(LogLineTest, LogWithoutManagerIsDetached)
{
    utils::log sip_msg("sip_msg");
    EXPECT_FALSE(sip_msg.enabled());
    utils::log_line line;
    line.printf("INVITE");
    sip_msg.write(line);
    EXPECT_EQ(line.text(), "");
}

} // namespace
