#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Components/MediaServer/utils/log.h"

namespace {

struct captured_line {
    std::string name;
    std::string text;
};

class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous_ = utils::set_log_sink([this](std::string_view name, std::string_view text) {
            lines_.push_back({std::string(name), std::string(text)});
        });
    }
    void TearDown() override { utils::set_log_sink(std::move(previous_)); }

    std::vector<captured_line> lines_;
    utils::log_sink previous_;
};

TEST_F(LogTest, HandlesOfOneNameShareTheOnFlag)
{
    utils::log first("test_shared_flag");
    utils::log second("test_shared_flag");
    EXPECT_FALSE(first.enabled());
    utils::set_log_enabled("test_shared_flag", true);
    EXPECT_TRUE(first.enabled());
    EXPECT_TRUE(second.enabled());
    EXPECT_FALSE(utils::log("test_other_flag").enabled());
}

TEST_F(LogTest, WriteEndsTheRecordWithALineFeed)
{
    utils::log sink_log("test_write");
    utils::log_record record;
    record.format("%s %d", "INVITE", 42);
    record.append(" tail");
    record.append(nullptr, nullptr); // an absent text adds nothing
    sink_log.write(record);
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_EQ(lines_[0].name, "test_write");
    EXPECT_EQ(lines_[0].text, "INVITE 42 tail\n");

    record.clear();
    record.format("%s", "");
    EXPECT_EQ(record.text(), "");
}

TEST_F(LogTest, RecordGrowsPastItsFirstBlock)
{
    utils::log_record record;
    std::string expected;
    for (int i = 0; i < 500; ++i) {
        record.format("%04d,", i);
        expected += std::to_string(10000 + i).substr(1) + ",";
    }
    EXPECT_EQ(record.text(), expected);
}

} // namespace
