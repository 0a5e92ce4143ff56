// The client data texts: the call-center picture against its golden text, markup characters
// and "]]>" surviving a write and a read, the typed property values' texts, and the readers'
// refusals (another version, an unsupported type, a short list).
#include "Components/Acd/AgentDesk/ClientDataXml.h"
#include "Components/Acd/AgentDesk/DeskErrors.h"
#include "Platform/Com/ErrorInfo.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

namespace KELvo::Acd::Desk::Tests {
namespace {

using namespace Platform;

// A file that cannot be opened gives an empty text, so a missing golden file shows as a failed
// comparison and not as an error of its own.
std::string Golden(const char* name)
{
    std::ifstream in(std::string(KELVO_AGENT_DESK_TEST_DATA) + "/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string U8(const std::u16string& s) { return Utf16ToUtf8(s); }

// The failure a reader raises: its HRESULT and description.
template <class F>
std::pair<HRESULT, std::string> FailureOf(F&& f)
{
    // Only ComError is turned into a result; any other exception passes through and fails the
    // case.
    try {
        f();
    } catch (const ComError& e) {
        return {e.Error(), e.Description().Utf8()};
    }
    // S_OK with no text means that nothing was raised, so a refusal that did not happen shows up
    // as a mismatch.
    return {S_OK, ""};
}

TEST(ClientDataXmlTest, CallCenterConfigMatchesTheGoldenText)
{
    // The moment is handed to the writer and not taken from a clock, which keeps the text the same
    // on every run. Times count in days, so 0.5 less is twelve hours earlier.
    const double now = 45000.0;
    AgentTable agents;
    // The name holds angle brackets, and an address and a name below hold an ampersand and an
    // apostrophe, so the golden text also covers escaping.
    AgentRecord ann{u"DOMAIN\\ann", u"Ann <Lead>", 3, now - 0.5, u"", {u"q2", u"q1"}, std::nullopt};
    ann.session = SessionRecord{u"s1", u"", u"Phone", u"101", true, now - 0.25};
    agents[ann.login] = ann;
    // The opposite of Ann in what is optional: no session and no queues of his own choosing, but a
    // personal queue whose record names him as its owner.
    agents[u"DOMAIN\\bob"] = AgentRecord{u"DOMAIN\\bob", u"Bob", 2, now, u"pq-bob", {}, std::nullopt};
    QueueTable queues;
    queues[u"q1"] = QueueRecord{3, true, u"", u"http://x/?a=1&b=2", 60, u"q1", u"Sales"};
    queues[u"pq-bob"] = QueueRecord{0, false, u"DOMAIN\\bob", u"", 0, u"pq-bob", u"Bob's"};
    StatusTable statuses;
    statuses[u"Ready"] = StatusRecord{u"Ready", u"Ready", 13};
    statuses[u"Not Ready"] = StatusRecord{u"Not Ready", u"Not Ready", 12};
    ExitCodeTable codes;
    // The key is the queue's identifier, which the record repeats in its last field.
    codes.emplace(u"q1", ExitCodeRecord{40, u"done", u"Done", u"q1"});
    EXPECT_EQ(U8(WriteCallCenterConfig(agents, queues, statuses, codes, now)), Golden("call_center_config.xml"));
}

TEST(ClientDataXmlTest, MarkupCharactersSurviveAWriteAndARead)
{
    const std::u16string tricky = u"\"quoted\" & <angled> 'single'";
    // The markup stands in keys as well as in names; an empty name and a negative number must come
    // back unchanged too.
    const StatusTable read = ReadStatuses(WriteStatuses({{u"Lunch & more", tricky, 9}, {u"<x>", u"", -1}}));
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read.at(u"Lunch & more").displayName, tricky);
    EXPECT_EQ(read.at(u"Lunch & more").id, 9);
    EXPECT_EQ(read.at(u"<x>").id, -1);
    // An empty text is an empty table and no error, unlike a text with the wrong root element.
    EXPECT_TRUE(ReadStatuses(u"").empty());
}

// Each value is written, compared with its text, and read back into the same type.
TEST(ClientDataXmlTest, TypedValuesHaveTheirTexts)
{
    struct Row {
        Variant value;
        const char* text;
    };
    Variant i2, ui1, err, r4, date, empty;
    i2.SetI2(-1);
    ui1.SetUI1(255);
    err.SetError(static_cast<SCODE>(0x80004005));
    r4.SetR4(1.0f);
    date.SetDate(2.5);
    // Whole numbers are hexadecimal and widened with their sign, so a 16-bit -1 is ffffffff, and
    // true, stored as -1, looks the same. Floating values are the two 32-bit halves of a double,
    // low half first: 1.0 is 3ff0000000000000 and gives "0 3ff00000". A single-precision value is
    // widened to a double before that, and a date is written like a number.
    const Row rows[] = {
        {Variant(true), "ffffffff"},   {Variant(false), "0"},
        {Variant(1.0), "0 3ff00000"},  {i2, "ffffffff"},
        {ui1, "ff"},                   {Variant(std::int32_t(0x1234abcd)), "1234abcd"},
        {err, "80004005"},             {r4, "0 3ff00000"},
        {date, "0 40040000"},          {Variant(Bstr(u"a]]>b & <c>")), "a]]>b & <c>"},
        {empty, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const std::u16string text = EncodePropertyValue(row.value);
        EXPECT_EQ(U8(text), row.text);
        // The text does not say its type: ffffffff may be true or -1. The reader therefore needs
        // the type from outside, where the request text keeps it in an attribute.
        const Variant back = DecodePropertyValue(row.value.Type(), text);
        ASSERT_EQ(back.Type(), row.value.Type());
        EXPECT_TRUE(back == row.value);
    }
    Variant cy;
    cy.SetCy(10000);
    // The writer and the reader refuse with the same code and wording, and the message ends in the
    // number of the type: 6 is currency, 9 an object.
    EXPECT_EQ(FailureOf([&] { EncodePropertyValue(cy); }),
              std::make_pair(kErrUnsupportedPropertyType, std::string("Unsupported property type 6")));
    EXPECT_EQ(FailureOf([&] { DecodePropertyValue(9, u""); }),
              std::make_pair(kErrUnsupportedPropertyType, std::string("Unsupported property type 9")));
}

// A CDATA section ends at the first "]]>", so a value containing that marker has to be split by
// the writer and joined by the reader.
TEST(ClientDataXmlTest, NewRequestPropertiesRoundTripCdataEndMarkers)
{
    NewRequestProps props{u"r1", u"Call <back>", u"http://h/?a&b", 7, u"cust \"1\"", {}};
    Variant flag(true), number(2.5);
    // The marker alone, twice within a text, and "]]]]>>", where taking out the inner marker
    // leaves another one; the plain text is the control.
    for (const char16_t* text : {u"]]>", u"x]]>y]]>z", u"]]]]>>", u"plain"})
        props.properties[std::u16string(u"text ") + text] = Variant(Bstr(text));
    props.properties[u"flag"] = flag;
    props.properties[u"number"] = number;
    const std::u16string written = WriteNewRequestProps(props);
    const NewRequestProps read = ReadNewRequestProps(written);
    EXPECT_EQ(read.id, props.id);
    EXPECT_EQ(read.displayName, props.displayName);
    EXPECT_EQ(read.url, props.url);
    EXPECT_EQ(read.priority, 7);
    EXPECT_EQ(read.customerId, props.customerId);
    ASSERT_EQ(read.properties.size(), props.properties.size());
    for (const auto& [name, value] : props.properties) {
        SCOPED_TRACE(U8(name));
        ASSERT_EQ(read.properties.at(name).Type(), value.Type());
        EXPECT_TRUE(read.properties.at(name) == value);
    }
    // A later item of the same name replaces the earlier one.
    const NewRequestProps twice = ReadNewRequestProps(
        u"<new_request_props version=\"2\" id=\"\" dn=\"\" url=\"\" priority=\"0\" cust_id=\"\"><properties count=\"2\">"
        u"<property id=\"a\" type=\"3\"><![CDATA[1]]></property><property id=\"a\" type=\"3\"><![CDATA[2]]></property>"
        u"</properties></new_request_props>");
    // The text counts two items, yet the table holds one entry per name, with the value read last.
    EXPECT_EQ(twice.properties.at(u"a").I4(), 2);
}

// Each row gives a text, the error code and the description. The first has a good item before the
// bad one, so the version is checked for every item and not just the first.
TEST(ClientDataXmlTest, ReadersRefuseWhatTheyCannotTake)
{
    const std::string version(kXmlVersionMessage);
    struct Row {
        const char* name;
        std::function<void()> read;
        HRESULT hr;
        std::string description;
    };
    // The request of version 1 has no other attribute, and is still refused for its version: the
    // version is looked at before the rest, so an old text is not reported as a damaged one.
    const Row rows[] = {
        {"status of version 1",
         [] { ReadStatuses(u"<statuses count=\"2\"><status version=\"2\" id=\"a\" dn=\"\" long_id=\"1\"/>"
                           u"<status version=\"1\" id=\"b\" dn=\"\" long_id=\"2\"/></statuses>"); },
         kErrXmlVersion, version},
        {"exit code of version 3",
         [] { ReadQueueExitCodes(u"<QueueExitCodes count=\"1\"><QueueExitCode version=\"3\" id=\"a\" dn=\"\" guid=\"\" "
                                 u"long_id=\"1\"/></QueueExitCodes>"); },
         kErrXmlVersion, version},
        {"button of version 1",
         [] { ReadAgentButtons(u"<agent_buttons count=\"1\"><agent_button version=\"1\" id=\"a\" dn=\"\"/></agent_buttons>"); },
         kErrXmlVersion, version},
        {"request of version 1",
         [] { ReadNewRequestProps(u"<new_request_props version=\"1\"/>"); }, kErrXmlVersion, version},
        {"unsupported property type",
         [] { ReadNewRequestProps(u"<new_request_props version=\"2\" id=\"\" dn=\"\" url=\"\" priority=\"0\" cust_id=\"\">"
                                  u"<properties count=\"1\"><property id=\"a\" type=\"13\"></property></properties>"
                                  u"</new_request_props>"); },
         kErrUnsupportedPropertyType, "Unsupported property type 13"},
        {"fewer items than counted",
         [] { ReadStatuses(u"<statuses count=\"2\"><status version=\"2\" id=\"a\" dn=\"\" long_id=\"1\"/></statuses>"); },
         E_FAIL, "XML: element expected"},
        {"another list", [] { ReadStatuses(u"<buttons count=\"0\"></buttons>"); }, E_FAIL,
         "XML: element expected: 'statuses'"},
        {"missing attribute",
         [] { ReadStatuses(u"<statuses count=\"1\"><status version=\"2\" id=\"a\" long_id=\"1\"/></statuses>"); }, E_FAIL,
         "XML: attribute not found: 'dn'"},
        {"unterminated", [] { ReadAgentButtons(u"<agent_buttons count=\"1\"><agent_button version=\"2\" id=\"a\" dn=\"\">"); },
         E_FAIL, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto [hr, description] = FailureOf(row.read);
        EXPECT_EQ(hr, row.hr);
        // A row with an empty description checks only the code, as the one for the unterminated
        // text does.
        if (!row.description.empty()) EXPECT_EQ(description, row.description);
    }
}

TEST(ClientDataXmlTest, PublishedCallsCountOnlyThePublishedOnes)
{
    PublishedCallRecord shown;
    shown.id = u"c1";
    shown.address = u"101";
    shown.incoming = true;
    shown.startTime = 44999.5;
    shown.callTime = 45000.0;
    shown.stateStartTime = 44999.75;
    shown.kind = u"Inbound";
    shown.callId = 3;
    // Differs from the shown call only in its identifier and the flag, so nothing else can be the
    // reason for leaving it out.
    PublishedCallRecord hidden = shown;
    hidden.published = false;
    hidden.id = u"c2";
    // The count must be that of the calls written, here 1 of 2, because the list readers take
    // their number of items from such a count.
    const std::string text = U8(WritePublishedCalls({shown, hidden}, 45000.0));
    // Times are written as their distance from the given moment, in two decimal halves, low half
    // first. The start is 45000 - 44999.5 = 0.5, a double with the high half 0x3fe00000, or
    // 1071644672; the state began 0.25 earlier, which gives 1070596096.
    EXPECT_EQ(text, "<pcalls count=\"1\"><pcall version=\"2\" id=\"c1\" dn=\"\" address=\"101\" kind=\"Inbound\" cust_id=\"\" "
                    "queue=\"\" start_time0=\"0\" start_time1=\"1071644672\" priority=\"0\" incoming=\"1\" url=\"\" "
                    "party_numbers=\"\" party_names=\"\" op_mask=\"0\" state=\"0\" parties=\"0\" call_id=\"3\" "
                    "call_type=\"0\" call_time0=\"0\" call_time1=\"0\" cs_time0=\"0\" cs_time1=\"1070596096\"/></pcalls>");
}

TEST(ClientDataXmlTest, CallBackSettingsAreReadFromTheFirstElementWhateverItsName)
{
    CallBackSettings settings;
    settings.dialingMode = 4;
    // An empty text leaves the record as it was, so the 4 set before must survive.
    ReadCallBackSettings(u"", settings);
    EXPECT_EQ(settings.dialingMode, 4);
    const std::u16string text =
        u"<anything version=\"2\" connected_priority=\"5\" start_time0=\"0\" start_time1=\"1072693248\" "
        u"end_time0=\"0\" end_time1=\"0\" recurrence_type=\"1\" recurrence_flags=\"2\" recurrence_period=\"3\" "
        u"busy_redial_timeout=\"-1\" noanswer_redial_timeout=\"60\" noanswer_attempts=\"2\" busy_attempts=\"3\" "
        u"daily_noanswer_attempts=\"4\" daily_busy_attempts=\"5\" first_day_noanswer_attempts=\"6\" "
        u"first_day_busy_attempts=\"7\" noanswer_priority_decrement=\"8\" busy_priority_decrement=\"9\" "
        u"noanswer_timeout=\"30\" dialing_mode=\"1\"/>";
    ReadCallBackSettings(text, settings);
    EXPECT_EQ(settings.connectedPriority, 5);
    // The halves 0 and 1072693248 (0x3ff00000) join to the double 1.0.
    EXPECT_EQ(settings.startTime, 1.0);
    EXPECT_EQ(settings.busyRedialTimeout, -1);
    EXPECT_EQ(settings.noAnswerTimeout, 30);
    EXPECT_EQ(settings.dialingMode, 1);
    CallBackSettings untouched;
    EXPECT_EQ(FailureOf([&] { ReadCallBackSettings(u"<cb version=\"1\"/>", untouched); }).first, kErrXmlVersion);
    // The version is right, but the other attributes are absent, so this fails as a damaged text
    // and not as a wrong version.
    EXPECT_EQ(FailureOf([&] { ReadCallBackSettings(u"<cb version=\"2\" connected_priority=\"1\"/>", untouched); }).first,
              E_FAIL);
    // The refused text did carry a priority of 1, yet the record keeps its default: a failed read
    // changes nothing in it.
    EXPECT_EQ(untouched.connectedPriority, -1);
}

TEST(ClientDataXmlTest, ButtonsAndExitCodesAreReadByTheirIds)
{
    // The second item has another element name and is still taken, though the name of the list
    // itself is checked. The identifiers stay in the order of the text, where sorting would put
    // Lunch first.
    EXPECT_EQ(ReadAgentButtons(u"<agent_buttons count=\"2\"><agent_button version=\"2\" id=\"Ready\" dn=\"R\"/>"
                               u"<b version=\"2\" id=\"Lunch\" dn=\"\"/></agent_buttons>"),
              (std::vector<std::u16string>{u"Ready", u"Lunch"}));
    const auto codes = ReadQueueExitCodes(
        u"<QueueExitCodes count=\"2\"><QueueExitCode version=\"2\" id=\"z\" dn=\"Zed\" guid=\"g\" long_id=\"5\"/>"
        u"<QueueExitCode version=\"2\" id=\"a\" dn=\"Ay\" guid=\"g\" long_id=\"6\"/></QueueExitCodes>");
    ASSERT_EQ(codes.size(), 2u);
    // Unlike the buttons, the codes come back sorted by identifier: "a" is first although the text
    // begins with "z".
    EXPECT_EQ(codes.begin()->first, u"a");
    EXPECT_EQ(codes.at(u"z").displayName, u"Zed");
    EXPECT_EQ(codes.at(u"z").id, 5);
}

} // namespace
} // namespace KELvo::Acd::Desk::Tests
