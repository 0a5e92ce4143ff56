// The route records as the endpoint reads them: a record neither inbound nor outbound read
// no further, the key name as the pattern when "dpattern" is missing, one settings value per
// alternative, and a record that cannot be read skipped with the later ones still read.
#include "Components/MediaServer/sipendpoint/route_records.h"
#include "Components/MediaServer/tests/MscTreeSupport.h"
#include "Components/MediaServer/utils/event_log.h"
#include "Platform/EventLog/EventLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using MscTree::Place;
using MscTree::RawKey;

// Writes route records under the test's state root, reads them back and collects the events raised
// meanwhile.
class SipRouteRecordsTest : public Testing::TempStateRootTest {
protected:
    void SetUp() override
    {
        Testing::TempStateRootTest::SetUp();
        // The sink is added before the log is opened, so it is in place for any event from then
        // on.
        Platform::EventLog::AddSink(events);
        utils::open_event_log();
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse order, with the base class last.
        utils::close_event_log();
        Platform::EventLog::RemoveSink(events);
        Testing::TempStateRootTest::TearDown();
    }

    // gtest builds a new fixture for each test, so the entries counted in one test never include
    // those of another. The same pointer is kept for removing the sink.
    std::shared_ptr<Platform::EventLog::MemorySink> events = std::make_shared<Platform::EventLog::MemorySink>();
    // Used both for writing through RawKey and for reading through Place, so the two must mean the
    // same key.
    static constexpr const char* routes = "dialplan\\sip_routes";

    // A complete record: every required field and the account, with the values given over it.
    static void Route(const std::string& label, const std::vector<std::pair<std::string, std::string>>& texts,
                      const std::vector<std::pair<std::string, std::uint32_t>>& numbers,
                      const std::vector<std::string>& missing = {})
    {
        const auto key = RawKey(std::string(routes) + "\\" + label);
        // Neither "inbound" nor "outbound" is among the defaults; a test that needs them passes
        // them in.
        std::vector<std::pair<std::string, std::string>> all_texts{
            {"prefix", "0"}, {"address_context", "pbx.example"}, {"session_target", "127.0.0.1"}};
        std::vector<std::pair<std::string, std::uint32_t>> all_numbers{{"forward_digits", 3},
                                                                       {"forward_extra", 0},
                                                                       {"session_target_port", 5080},
                                                                       {"block_caller_id", 0},
                                                                       {"authenticate_incoming", 0}};
        // Given values follow the defaults and are written after them, so a repeated name ends
        // with the given value: forward_digits is set to 3 and then to 1 for f_two.
        all_texts.insert(all_texts.end(), texts.begin(), texts.end());
        all_numbers.insert(all_numbers.end(), numbers.begin(), numbers.end());
        // A name listed as missing is not written at all, whether it comes from the defaults or
        // from the caller.
        const auto wanted = [&](const std::string& name) {
            return std::find(missing.begin(), missing.end(), name) == missing.end();
        };
        for (const auto& [name, text] : all_texts)
            if (wanted(name))
                EXPECT_EQ(key.SetString(name, text), 0);
        for (const auto& [name, value] : all_numbers)
            if (wanted(name))
                EXPECT_EQ(key.SetDword(name, value), 0);
        // The account is a subkey with three values, not a value of the record, but it is left out
        // by name in the same way.
        if (wanted("user_account")) {
            const auto account = RawKey(std::string(routes) + "\\" + label + "\\user_account");
            EXPECT_EQ(account.SetString("name", "trunk"), 0);
            EXPECT_EQ(account.SetString("realm", "pbx.example"), 0);
            EXPECT_EQ(account.SetString("hash", "0123456789abcdef0123456789abcdef"), 0);
        }
    }

    // Gives one line per settings value, "label pattern inbound_key", in the order the reader
    // returns them.
    static std::vector<std::string> Loaded()
    {
        std::vector<std::string> keys;
        for (const sip_endpoint::route_settings& route : sip_endpoint::read_route_records(Place(routes)))
            keys.push_back(route.label + " " + route.numbers.pattern.to_string() + " " + route.numbers.inbound_key);
        return keys;
    }
};

TEST_F(SipRouteRecordsTest, ARecordIsReadPerAlternativeWithItsFields)
{
    Route("r", {{"dpattern", "9xxx|8[1-3]xx"}, {"caller_id_replacement", "sip:anonymous@example.com"}},
          {{"priority", 5}, {"block_caller_id", 1}, {"authenticate_incoming", 1}, {"inbound", 0}});
    const std::vector<sip_endpoint::route_settings> read = sip_endpoint::read_route_records(Place(routes));
    ASSERT_EQ(read.size(), 2u);
    const sip_endpoint::route_settings& first = read[0];
    EXPECT_FALSE(first.inbound);
    // "outbound" was never written, so an absent direction reads as true.
    EXPECT_TRUE(first.outbound);
    EXPECT_EQ(first.numbers.prefix, "0");
    EXPECT_EQ(first.numbers.forward_digits, 3u);
    EXPECT_FALSE(first.numbers.forward_extra);
    EXPECT_EQ(first.address_context, "pbx.example");
    EXPECT_EQ(first.session_target, "127.0.0.1");
    EXPECT_EQ(first.session_target_port, 5080u);
    EXPECT_TRUE(first.block_caller_id);
    EXPECT_EQ(first.caller_id_replacement, "sip:anonymous@example.com");
    EXPECT_TRUE(first.authenticate_incoming);
    EXPECT_EQ(first.account_name, "trunk");
    EXPECT_EQ(first.account_realm, "pbx.example");
    EXPECT_EQ(first.account_hash, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(first.priority, 5);
    // No media values were written, so the options must equal those read from an empty record.
    EXPECT_EQ(first.media, sip_endpoint::read_media_options(msc::reg_record{}));
    // 8[1-3]xx has four positions and three are forwarded, which leaves "8" as the head; the
    // prefix 0 and the remaining [1-3]xx form the inbound key.
    EXPECT_EQ(read[1].numbers.head_digits, "8");
    EXPECT_EQ(read[1].numbers.inbound_key, "0[1-3]xx");
}

TEST_F(SipRouteRecordsTest, RecordsThatCannotBeReadAreSkippedAndTheOthersRead)
{
    // Neither direction: nothing else is read, so the missing fields raise nothing.
    const auto off = RawKey(std::string(routes) + "\\a_off");
    ASSERT_EQ(off.SetDword("inbound", 0), 0);
    ASSERT_EQ(off.SetDword("outbound", 0), 0);
    Route("b_no_prefix", {{"dpattern", "5xx"}}, {}, {"prefix"});
    // "?" is not a pattern character, so the pattern fails to parse.
    Route("c_bad_pattern", {{"dpattern", "5?x"}}, {});
    Route("d_no_account", {{"dpattern", "6xx"}}, {}, {"user_account"});
    Route("e_no_target_port", {{"dpattern", "7xx"}}, {}, {"session_target_port"});
    Route("9xx", {}, {}); // no "dpattern": the key name is the pattern
    // Both alternatives forward one digit, so they get the same inbound key, 0x, and both are
    // still returned.
    Route("f_two", {{"dpattern", "41x|42x"}}, {{"forward_digits", 1}});

    // The order is that of the key names, not of writing: 9xx was written after the broken records
    // but comes first. All three of its positions are forwarded, so its key is the prefix and the
    // full pattern, 09xx.
    EXPECT_EQ(Loaded(), (std::vector<std::string>{"9xx 9xx 09xx", "f_two 41x 0x", "f_two 42x 0x"}));
    const auto entries = events->Entries();
    const std::vector<std::string> skipped{"b_no_prefix", "c_bad_pattern", "d_no_account", "e_no_target_port"};
    // The exact count also proves that a_off and the two good records raised no event.
    ASSERT_EQ(entries.size(), skipped.size());
    for (std::size_t i = 0; i < skipped.size(); ++i) {
        EXPECT_EQ(entries[i].type, Platform::EventLog::EventType::Error);
        ASSERT_EQ(entries[i].inserts.size(), 1u);
        // The quotes around the name make sure the whole label is found and not a part of a longer
        // one.
        EXPECT_NE(entries[i].inserts[0].find("\"" + skipped[i] + "\""), std::string::npos) << entries[i].inserts[0];
    }
}

} // namespace
