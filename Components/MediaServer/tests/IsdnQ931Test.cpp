#include "Components/MediaServer/isdn/q931.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Octets = std::vector<std::uint8_t>;
using namespace Q931;

const CallRef kOurs{2, 0x00, 0x05};
const CallRef kTheirs{2, 0x80, 0x05};

TEST(IsdnQ931, EveryMessageTheStackSendsHasItsOctets)
{
    struct Case {
        const char* name;
        Message message;
        Octets octets;
    } cases[] = {
        {"SETUP exclusive with calling number", setup(kOurs, ChannelMode::exclusive, 3, "1234", "8495123"),
         {0x08, 0x02, 0x00, 0x05, 0x05, 0xA1, 0x04, 0x03, 0x90, 0x90, 0xA3, 0x18, 0x03, 0xA9, 0x83, 0x83,
          0x6C, 0x05, 0x80, '1', '2', '3', '4', 0x70, 0x08, 0x80, '8', '4', '9', '5', '1', '2', '3'}},
        {"SETUP preferred", setup(kOurs, ChannelMode::preferred, 31, "5", "9"),
         {0x08, 0x02, 0x00, 0x05, 0x05, 0xA1, 0x04, 0x03, 0x90, 0x90, 0xA3, 0x18, 0x03, 0xA1, 0x83, 0x9F,
          0x6C, 0x02, 0x80, '5', 0x70, 0x02, 0x80, '9'}},
        {"SETUP any, no calling number", setup(kOurs, ChannelMode::any, -1, "", "9"),
         {0x08, 0x02, 0x00, 0x05, 0x05, 0xA1, 0x04, 0x03, 0x90, 0x90, 0xA3, 0x18, 0x01, 0xA3, 0x70, 0x02, 0x80,
          '9'}},
        {"CALL PROCEEDING", call_proceeding(kTheirs, 1),
         {0x08, 0x02, 0x80, 0x05, 0x02, 0x18, 0x03, 0xA9, 0x83, 0x81, 0x1E, 0x02, 0x80, 0x88}},
        {"ALERTING", alerting(kTheirs, 1),
         {0x08, 0x02, 0x80, 0x05, 0x01, 0x18, 0x03, 0xA9, 0x83, 0x81, 0x1E, 0x02, 0x80, 0x88}},
        {"CONNECT", connect(kTheirs, 30), {0x08, 0x02, 0x80, 0x05, 0x07, 0x18, 0x03, 0xA9, 0x83, 0x9E}},
        {"CONNECT ACKNOWLEDGE", connect_acknowledge(kOurs), {0x08, 0x02, 0x00, 0x05, 0x0F}},
        {"DISCONNECT, user side", disconnect(kOurs, kNormalClearing, false),
         {0x08, 0x02, 0x00, 0x05, 0x45, 0x08, 0x02, 0x80, 0x90}},
        {"RELEASE, network side", release(kTheirs, kInvalidCallReference, true),
         {0x08, 0x02, 0x80, 0x05, 0x4D, 0x08, 0x02, 0x81, 0xD1}},
        {"RELEASE COMPLETE", release_complete(kTheirs, kChannelNotAvailable, false),
         {0x08, 0x02, 0x80, 0x05, 0x5A, 0x08, 0x02, 0x80, 0xAC}},
        {"STATUS on the global reference", status(kGlobalRef, kMessageTypeNonExistent, 0, false),
         {0x08, 0x02, 0x00, 0x00, 0x7D, 0x08, 0x02, 0x80, 0xE1, 0x14, 0x01, 0x00}},
        {"STATUS call received", status(kTheirs, kMessageTypeNonExistent, 7, true),
         {0x08, 0x02, 0x80, 0x05, 0x7D, 0x08, 0x02, 0x81, 0xE1, 0x14, 0x01, 0x07}},
        {"RESTART ACKNOWLEDGE of one channel", restart_acknowledge(5),
         {0x08, 0x02, 0x00, 0x00, 0x4E, 0x18, 0x03, 0xA9, 0x83, 0x85, 0x79, 0x01, 0x80}},
        {"RESTART ACKNOWLEDGE of the interface repeats its class", restart_acknowledge_all(7),
         {0x08, 0x02, 0x00, 0x00, 0x4E, 0x79, 0x01, 0x87}},
        {"RESTART ACKNOWLEDGE of a single interface", restart_acknowledge_all(6),
         {0x08, 0x02, 0x00, 0x00, 0x4E, 0x79, 0x01, 0x86}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.message.octets(), c.octets);
        Parsed parsed;
        EXPECT_TRUE(q931_parse(c.message.data(), c.message.length, parsed));
    }
}

TEST(IsdnQ931, ParseTakesTheHeaderAndRejectsWhatDoesNotFit)
{
    struct Case {
        const char* name;
        Octets octets;
        bool parses;
        CallRef ref;
        std::uint8_t type;
    } cases[] = {
        {"two-octet reference", {0x08, 0x02, 0x80, 0x05, 0x0F}, true, {2, 0x80, 0x05}, 0x0F},
        {"one-octet reference", {0x08, 0x01, 0x85, 0x45, 0x08, 0x02, 0x80, 0x90}, true, {1, 0x85, 0x00}, 0x45},
        {"the dummy reference has no value octet", {0x08, 0x00, 0x62}, true, {0, 0x00, 0x00}, 0x62},
        {"single-octet elements need no length", {0x08, 0x02, 0x00, 0x01, 0x05, 0xA1, 0x96}, true,
         {2, 0x00, 0x01}, 0x05},
        {"another protocol discriminator", {0x09, 0x02, 0x00, 0x01, 0x05}, false, {}, 0},
        {"reference longer than two", {0x08, 0x03, 0x00, 0x00, 0x01, 0x05}, false, {}, 0},
        {"no message type", {0x08, 0x02, 0x00, 0x01}, false, {}, 0},
        {"only a discriminator", {0x08}, false, {}, 0},
        {"an element running past the end", {0x08, 0x02, 0x00, 0x01, 0x05, 0x04, 0x03, 0x90, 0x90}, false, {}, 0},
        {"an element without its length", {0x08, 0x02, 0x00, 0x01, 0x05, 0x04}, false, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Parsed parsed;
        ASSERT_EQ(q931_parse(c.octets.data(), c.octets.size(), parsed), c.parses);
        if (c.parses) {
            EXPECT_EQ(parsed.ref, c.ref);
            EXPECT_EQ(parsed.type, c.type);
        }
    }
    // A one-octet reference is answered with two octets, the flag turned.
    EXPECT_EQ(reply_ref({1, 0x85, 0x00}), (CallRef{2, 0x00, 0x05}));
    EXPECT_EQ(reply_ref({1, 0x05, 0x00}), (CallRef{2, 0x80, 0x05}));
    EXPECT_EQ(reply_ref({2, 0x80, 0x05}), (CallRef{2, 0x00, 0x05}));
}

TEST(IsdnQ931, AddedElementsStayInKeyOrderEqualKeysInTheirTurn)
{
    Message m;
    q931_begin(m, kOurs, kSetup);
    ASSERT_TRUE(q931_add(m, called_number("1")));
    ASSERT_TRUE(q931_add(m, cause(16, false)));
    ASSERT_TRUE(q931_add(m, cause(17, false)));
    ASSERT_TRUE(q931_add(m, sending_complete()));
    EXPECT_EQ(m.octets(), (Octets{0x08, 0x02, 0x00, 0x05, 0x05, 0xA1, 0x08, 0x02, 0x80, 0x90, 0x08, 0x02, 0x80,
                                  0x91, 0x70, 0x02, 0x80, '1'}));
    // A buffer without room leaves the element out and keeps the message whole.
    const std::size_t before = m.length;
    EXPECT_FALSE(q931_add(m, called_number(std::string(250, '5'))));
    EXPECT_EQ(m.length, before);
    Parsed parsed;
    ASSERT_TRUE(q931_parse(m.data(), m.length, parsed));
    EXPECT_EQ(q931_find(kCalledPartyNumber, parsed.elements, parsed.end) - m.data(), 14);
    EXPECT_EQ(q931_find(kProgressIndicator, parsed.elements, parsed.end), parsed.end);
}

Parsed parse_of(const Octets& elements, Octets& storage)
{
    storage = {0x08, 0x02, 0x00, 0x01, 0x05};
    storage.insert(storage.end(), elements.begin(), elements.end());
    Parsed parsed;
    EXPECT_TRUE(q931_parse(storage.data(), storage.size(), parsed));
    return parsed;
}

TEST(IsdnQ931, ReadersTakeTheBearerChannelAndNumbers)
{
    struct Bearer {
        Octets element;
        bool acceptable;
    } bearers[] = {
        {{0x04, 0x03, 0x90, 0x90, 0xA3}, true},
        {{0x04, 0x03, 0x80, 0x90, 0xA3}, true},
        {{0x04, 0x02, 0x80, 0x90}, true},
        {{0x04, 0x03, 0x80, 0x90, 0xA2}, false}, // mu-law
        {{0x04, 0x03, 0x88, 0x90, 0xA3}, false}, // unrestricted digital
        {{0x04, 0x02, 0x80, 0x91}, false},
        {{0x04, 0x01, 0x80}, false},
        {{}, false},
    };
    for (const Bearer& b : bearers) {
        Octets storage;
        EXPECT_EQ(acceptable_bearer(parse_of(b.element, storage)), b.acceptable) << testing::PrintToString(b.element);
    }
    struct Channel {
        Octets element;
        int channel;
    } channels[] = {
        {{0x18, 0x03, 0xA9, 0x83, 0x85}, 5},
        {{0x18, 0x03, 0xA1, 0x83, 0x9F}, 31},
        {{0x18, 0x01, 0xA3}, -1},
        {{0x18, 0x03, 0xA9, 0x83, 0xA0}, -1},
        {{0x18, 0x03, 0xAD, 0x83, 0x85}, -1},         // D-channel indicator
        {{0x18, 0x03, 0xA9, 0x93, 0x85}, -1},         // slot map
        {{0x18, 0x04, 0xE9, 0x81, 0x83, 0x85}, -1},   // the interface identifier is read as the type
        {{}, -1},
    };
    for (const Channel& c : channels) {
        Octets storage;
        EXPECT_EQ(channel_number(parse_of(c.element, storage)), c.channel) << testing::PrintToString(c.element);
    }
    Octets storage;
    const Parsed numbers = parse_of({0x6C, 0x05, 0x21, 0x83, '1', '2', '3', 0x70, 0x03, 0x80, '4', '5'}, storage);
    EXPECT_EQ(calling_number(numbers), "123");
    EXPECT_EQ(called_number(numbers), "45");
    const Parsed plain = parse_of({0x6C, 0x03, 0xA1, '7', '8'}, storage);
    EXPECT_EQ(calling_number(plain), "78");
    EXPECT_EQ(called_number(plain), "");
    EXPECT_EQ(restart_class(parse_of({0x79, 0x01, 0x87}, storage)), 7);
    EXPECT_EQ(restart_class(parse_of({}, storage)), -1);
}

TEST(IsdnQ931, TextFormReadsAgainstTheWire)
{
    struct Case {
        Octets octets;
        std::string text;
    } cases[] = {
        {{0x08, 0x02, 0x80, 0x05, 0x0F}, "{[80 05],Connect Acknowledge,[]}"},
        {{0x08, 0x02, 0x80, 0x05, 0x45, 0x08, 0x02, 0x80, 0x90}, "{[80 05],Disconnect,[{Cause,[80,90]}]}"},
        {{0x08, 0x02, 0x00, 0x01, 0x03}, "{[00 01],Progess,[]}"},
        {{0x08, 0x01, 0x85, 0x99}, "{[85],Unknown Type(99),[]}"},
        {setup(kOurs, ChannelMode::exclusive, 3, "12", "3").octets(),
         "{[00 05],Setup,[{Sending Complete},{Bearer Capability,[90,90,A3]},{Channel Identification,[A9,83,83]},"
         "{Calling Party Number,[80,31,32]},{Called Party Number,[80,33]}]}"},
        {{0x08, 0x02, 0x00, 0x00, 0x4E, 0x96, 0x79, 0x01, 0x87, 0x7E, 0x00},
         "{[00 00],Restart Acknowledge,[{96},{79,[87]},{7E,[]}]}"},
        {{0x08, 0x02, 0x00, 0x00, 0x7D, 0xB1, 0x14, 0x01, 0x0A}, "{[00 00],Status,[{03},{Call State,[0A]}]}"},
        {{0x08, 0x02, 0x00, 0x05, 0x05, 0x04}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(q931_text(c.octets.data(), c.octets.size()), c.text);
}

} // namespace
