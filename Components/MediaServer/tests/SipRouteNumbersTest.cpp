// The number translations of a SIP route: the number an outgoing call forwards, the inbound
// key and the translation of an incoming number back (counted in pattern positions: ranges
// are one, a final "$" none), the caller identity an outgoing call shows, and the
// Request-URI and To URI it is sent with.
#include "Components/MediaServer/sipendpoint/route_numbers.h"
#include "Components/MediaServer/sipendpoint/configuration.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using sip_endpoint::route_numbers;

route_numbers Numbers(const std::string& pattern, const std::string& prefix, std::uint32_t forward, bool extra)
{
    return sip_endpoint::make_route_numbers(dpattern::parse(pattern).at(0), prefix, forward, extra);
}

TEST(SipRouteNumbersTest, ForwardedNumbers)
{
    struct Case {
        const char* pattern;
        const char* prefix;
        std::uint32_t forward;
        bool extra;
        const char* dialled;
        const char* sent;
    };
    const Case cases[] = {
        {"9xxx", "", 3, false, "91234", "123"},
        {"9xxx", "", 3, true, "91234", "1234"},
        {"9xxx", "", 10, false, "91234", "9123"},  // more forwarded than the pattern has
        {"9xxx", "", 10, true, "91234", "91234"},
        {"9xxx", "0", 3, false, "9123", "0123"},
        {"9xxx", "", 0, false, "9123", ""},
        {"9xxx", "", 0, true, "91234", "4"},
        {"9xxx$", "", 3, false, "9123", "123"},    // the end marker is no position
        {"9[1-3]xx", "", 3, false, "9234", "234"}, // a range is one position
        {"98xx", "0", 2, false, "9", "0"},         // shorter than the head: the prefix alone
        {"9xxx", "", 3, false, "912", "12"},       // shorter than the pattern
    };
    for (const Case& c : cases) {
        const route_numbers numbers = Numbers(c.pattern, c.prefix, c.forward, c.extra);
        EXPECT_EQ(sip_endpoint::forwarded_number(numbers, c.dialled), c.sent)
            << c.pattern << " prefix " << c.prefix << " forward " << c.forward << " extra " << c.extra
            << " dialled " << c.dialled;
    }
}

// Each row's number goes out, comes back from the trunk under the inbound key and is
// translated back to the number dialled.
TEST(SipRouteNumbersTest, InboundKeysAndTranslations)
{
    struct Case {
        const char* pattern;
        const char* prefix;
        std::uint32_t forward;
        const char* head;
        const char* key;
        const char* dialled;
    };
    const Case cases[] = {
        {"9xxx", "", 3, "9", "xxx", "9123"},
        {"9xxx$", "55", 3, "9", "55xxx$", "9123"},
        {"9[1-3]xx", "", 3, "9", "[1-3]xx", "9234"},
        {"9[1-3]xx", "0", 2, "91", "0xx", "9145"}, // a fixed range gives its lowest digit
        {"12xx", "0", 10, "", "012xx", "1234"},
    };
    for (const Case& c : cases) {
        const route_numbers numbers = Numbers(c.pattern, c.prefix, c.forward, false);
        SCOPED_TRACE(std::string(c.pattern) + " prefix " + c.prefix + " forward " + std::to_string(c.forward));
        EXPECT_EQ(numbers.head_digits, c.head);
        EXPECT_EQ(numbers.inbound_key, c.key);
        const std::string sent = sip_endpoint::forwarded_number(numbers, c.dialled);
        EXPECT_TRUE(dpattern::parse(numbers.inbound_key).at(0).match(sent).matched) << sent;
        EXPECT_EQ(sip_endpoint::inbound_number(numbers, sent), c.dialled);
    }

    // The prefix is cut by its length, not compared; a number no longer than it leaves the
    // head digits alone.
    const route_numbers numbers = Numbers("9xxx", "55", 3, false);
    EXPECT_EQ(sip_endpoint::inbound_number(numbers, "77123"), "9123");
    EXPECT_EQ(sip_endpoint::inbound_number(numbers, "55"), "9");
    EXPECT_EQ(sip_endpoint::inbound_number(numbers, "5"), "9");
    EXPECT_EQ(sip_endpoint::inbound_number(numbers, ""), "9");
}

TEST(SipRouteNumbersTest, TheCallerIdentityShownOnOutgoingCalls)
{
    sip_endpoint::clear_aliases();
    sip::number_rewrite_table rules;
    rules.parse("1xx#200");
    sip::number_rewrite_table no_rules;
    no_rules.parse("sip:anonymous@example.com");

    struct Case {
        const char* name;
        bool block;
        const sip::number_rewrite_table* table;
        const char* replacement;
        const char* from;
    };
    const Case cases[] = {
        {"shown", false, &rules, "1xx#200", "sip:100@localhost"},
        {"rewritten by the rules", true, &rules, "1xx#200", "sip:200@localhost"},
        {"a SIP URI taken whole", true, nullptr, "sip:anonymous@example.com", "sip:anonymous@example.com"},
        {"a text without rules is no table", true, &no_rules, "sip:anonymous@example.com",
         "sip:anonymous@example.com"},
        {"a SIPS URI taken whole", true, nullptr, "sips:anonymous@example.com", "sips:anonymous@example.com"},
        {"another text is the user part", true, nullptr, "anonymous", "sip:anonymous@localhost"},
        {"the empty text", true, nullptr, "", "sip:localhost"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sip_endpoint::outgoing_from_uri(c.block, c.table, c.replacement, "100"), c.from) << c.name;
}

TEST(SipRouteNumbersTest, RequestUriAndToUri)
{
    EXPECT_EQ(sip_endpoint::outgoing_request_uri("123", "10.0.0.1", 5080), "sip:123@10.0.0.1:5080");
    EXPECT_EQ(sip_endpoint::outgoing_request_uri("123", "trunk.example", 0), "sip:123@trunk.example");
    EXPECT_EQ(sip_endpoint::outgoing_request_uri("", "10.0.0.1", 0), "sip:10.0.0.1");
    EXPECT_EQ(sip_endpoint::outgoing_to_uri("123", "pbx.example", "10.0.0.1"), "sip:123@pbx.example");
    EXPECT_EQ(sip_endpoint::outgoing_to_uri("", "pbx.example", "10.0.0.1"), "sip:pbx.example");
    // Without an address context the host is the session target's, without its port.
    EXPECT_EQ(sip_endpoint::outgoing_to_uri("123", "", "10.0.0.1"), "sip:123@10.0.0.1");
    EXPECT_EQ(sip_endpoint::outgoing_to_uri("", "", "trunk.example"), "sip:trunk.example");
}

} // namespace
