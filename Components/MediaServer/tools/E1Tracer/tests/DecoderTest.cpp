// The decoder's lines for each record class, their edge cases and the forms a cut-off or
// unknown record takes, time stamps masked.
#include "Components/MediaServer/tools/E1Tracer/decoder.h"

#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace e1tracer;
using Bytes = std::vector<std::uint8_t>;
using Platform::Registry::Key;

void put32(Bytes& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

Bytes address(std::uint32_t device, std::uint32_t board, std::uint32_t type, std::uint32_t index)
{
    Bytes b;
    put32(b, device);
    put32(b, board);
    put32(b, type);
    put32(b, index);
    return b;
}

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes alarm(std::uint32_t bits)
{
    Bytes b = address(0, 0, 0x10001, 1);
    put32(b, bits);
    return b;
}

Bytes frame(bool sent, const Bytes& octets)
{
    Bytes b = address(0, 0, 0x10001, 0);
    b.push_back(sent ? 1 : 0);
    b.insert(b.end(), octets.begin(), octets.end());
    b.insert(b.end(), 3, 0);
    return b;
}

// A CTI message: direction, header (resource, opcode, context, param, size), data.
Bytes cti(bool request, const Bytes& resource, std::uint32_t opcode, std::uint32_t context, std::uint32_t param,
          std::uint32_t size, const Bytes& data = {})
{
    Bytes b{static_cast<std::uint8_t>(request ? 1 : 0), 0, 0, 0};
    b = b + resource;
    put32(b, opcode);
    put32(b, context);
    put32(b, param);
    put32(b, size);
    return b + data;
}

// Dest, Orig and OrigName fields behind four leading bytes.
Bytes call_texts(const char* dest, const char* orig, const char* name = nullptr)
{
    Bytes b(name ? 772 : 516, 0);
    std::memcpy(b.data() + 4, dest, std::strlen(dest));
    std::memcpy(b.data() + 260, orig, std::strlen(orig));
    if (name)
        std::memcpy(b.data() + 516, name, std::strlen(name));
    return b;
}

class DecoderTest : public Testing::TempStateRootTest {
protected:
    std::string line(const etw::Guid& cls, const Bytes& payload)
    {
        trace::Record r;
        r.event_class = cls;
        r.time = 133500000000000000ull;
        r.payload = payload;
        std::string text = decode(r, names_);
        // "dd hh:mm:ss.mmm" in local time.
        EXPECT_GE(text.size(), 15u);
        return text.size() >= 15 ? "TS" + text.substr(15) : text;
    }

    AddressNamer names_;
};

TEST_F(DecoderTest, LinkAlarms)
{
    EXPECT_EQ(line(trace::kLinkAlarmClass, alarm(0x11)), "TS [Device0\\Board0\\Port1] Link Alarms: RLOS RSLIP \n");
    EXPECT_EQ(line(trace::kLinkAlarmClass, alarm(0x100)), "TS [Device0\\Board0\\Port1] Link Alarms: TSLIP\n");
    EXPECT_EQ(line(trace::kLinkAlarmClass, alarm(0)), "TS [Device0\\Board0\\Port1] Link Alarms: None\n");
    EXPECT_EQ(line(trace::kLinkAlarmClass, alarm(0x11F)),
              "TS [Device0\\Board0\\Port1] Link Alarms: RLOS RCL RRA AIS RSLIP TSLIP\n");
    EXPECT_EQ(line(trace::kLinkAlarmClass, Bytes(19, 0)), "TS Invalid Event Format\n");
}

TEST_F(DecoderTest, Q921Frames)
{
    const std::string head = "TS [Device0\\Board0\\Port0] Q.921";
    const struct {
        bool sent;
        Bytes octets;
        std::string text;
    } cases[] = {
        // A received SABME with its check sequence, never shown.
        {false, {0x02, 0x01, 0x7F, 0xAB, 0xCD}, " recv U { SAPI=0x00 TEI=0x00 C/R=1 Type=SABME P/F=1  }"},
        {true, {0x00, 0x01, 0x73}, " send U { SAPI=0x00 TEI=0x00 C/R=0 Type=UA P/F=1  }"},
        {true, {0x02, 0x01, 0x53}, " send U { SAPI=0x00 TEI=0x00 C/R=1 Type=DISC P/F=1  }"},
        {true, {0x02, 0x01, 0x13, 0x01}, " send U { SAPI=0x00 TEI=0x00 C/R=1 Type=UI P/F=1 01  }"},
        {true, {0x00, 0x01, 0x37}, " send U { SAPI=0x00 TEI=0x00 C/R=0 Type=0x37 P/F=1  }"},
        // A received U frame of four octets is its check sequence and one octet: not a frame.
        {false, {0x02, 0x01, 0x7F, 0xAB}, " recv  02 01 7F AB"},
        {true, {0x00, 0x01, 0x02, 0x03}, " send I { SAPI=0x00 TEI=0x00 C/R=0 N(S)=0x01 N(R)=0x01 P/F=1 }"},
        {true, {0x00, 0x01, 0x02}, " send  00 01 02"},
        {true, {0x00, 0x01, 0x00, 0x00, 0x41, 0x42},
         " send I { SAPI=0x00 TEI=0x00 C/R=0 N(S)=0x00 N(R)=0x00 P/F=0\nQ931 {\n41 42 } }"},
        {false, {0x02, 0x01, 0x01, 0x05, 0xAA, 0xBB}, " recv S { SAPI=0x00 TEI=0x00 C/R=1 Type=RR N(R)=0x02 P/F=1 }"},
        {true, {0x02, 0x01, 0x05, 0x04}, " send S { SAPI=0x00 TEI=0x00 C/R=1 Type=RNR N(R)=0x02 P/F=0 }"},
        {true, {0x02, 0x01, 0x09, 0x04}, " send S { SAPI=0x00 TEI=0x00 C/R=1 Type=REJ N(R)=0x02 P/F=0 }"},
        {true, {0x02, 0x01, 0x0D, 0x04, 0x77}, " send S { SAPI=0x00 TEI=0x00 C/R=1 Type=0x03 N(R)=0x02 P/F=077  }"},
        {true, {0x01, 0x01, 0x7F}, " send  01 01 7F"}, // address extension bit wrong
        {true, {0x00, 0x00, 0x7F}, " send  00 00 7F"},
        {false, {}, " recv "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(line(trace::kQ921Class, frame(c.sent, c.octets)), head + c.text + "\n");
    }
    EXPECT_EQ(line(trace::kQ921Class, Bytes(19, 0)), "TS Invalid Event Format\n");
}

TEST_F(DecoderTest, Q931InsideAnIFrame)
{
    const Bytes setup{0x00, 0x01, 0x00, 0x00, 0x08, 0x01, 0x01, 0x05, 0xA1, 0x04, 0x03, 0x80, 0x90, 0xA3,
                      0x18, 0x03, 0xA9, 0x83, 0x81, 0x6C, 0x04, 0x81, 0x31, 0x30, 0x30, 0x70, 0x04, 0x81,
                      0x32, 0x30, 0x31};
    EXPECT_EQ(line(trace::kQ921Class, frame(true, setup)),
              "TS [Device0\\Board0\\Port0] Q.921 send I { SAPI=0x00 TEI=0x00 C/R=0 N(S)=0x00 N(R)=0x00 P/F=0\n"
              "Q931 {\nCallRef: { 01 }\nMessageType: SETUP\nIE: Sending completeIE: Bearer capability { 80 90 A3 }\n"
              "IE: Channel identification { A9 83 81 }\nIE: Calling party number { 81 31 30 30 }\n"
              "IE: Called party number { 81 32 30 31 }\n} }\n");
    // Cut off inside the last element: the complete ones, then the rest as it is.
    const Bytes cut(setup.begin(), setup.end() - 2);
    EXPECT_EQ(line(trace::kQ921Class, frame(true, cut)),
              "TS [Device0\\Board0\\Port0] Q.921 send I { SAPI=0x00 TEI=0x00 C/R=0 N(S)=0x00 N(R)=0x00 P/F=0\n"
              "Q931 {\nCallRef: { 01 }\nMessageType: SETUP\nIE: Sending completeIE: Bearer capability { 80 90 A3 }\n"
              "IE: Channel identification { A9 83 81 }\nIE: Calling party number { 81 31 30 30 }\n"
              "IE: Parsing error. Unparsed data: 70 04 81 32 } }\n");
}

TEST_F(DecoderTest, Q931Messages)
{
    const struct {
        Bytes m;
        std::string text;
    } cases[] = {
        {{0x08, 0x01, 0x81, 0x4D}, "01 81 4D "}, // four octets: hex after the discriminator
        {{0x08, 0x05, 0x81, 0x4D, 0x00}, "05 81 4D 00 "},
        {{0x08, 0x02, 0x81, 0x02, 0x4D}, "CallRef: { 01 02 }\nMessageType: RELEASE\n"},
        {{0x08, 0x01, 0x81, 0x33, 0x90, 0xA0, 0xB0, 0xD0, 0x95},
         "CallRef: { 01 }\nMessageType: 0x33\nIE: Shift\nIE: More data\nIE: Congestion levelIE: Repeat indicatorIE: 0x95"},
        {{0x08, 0x01, 0x01, 0x7D, 0x14, 0x01, 0x0A, 0x55, 0x00}, "CallRef: { 01 }\nMessageType: STATUS\nIE: Call state { 0A }\nIE: 0x55 { }\n"},
        {{0x08, 0x01, 0x01, 0x5A, 0x14}, "CallRef: { 01 }\nMessageType: RELEASE COMPLETE\nIE: Parsing error. Unparsed data: 14 "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(q931_text(c.m), c.text);
}

TEST_F(DecoderTest, CauseForms)
{
    const Bytes disconnect{0x08, 0x01, 0x81, 0x45};
    const struct {
        Bytes cause;
        std::string text;
    } cases[] = {
        {{0x08, 0x02, 0x80, 0x90}, "Coding standard: CCITT, Location 0x0, Value: 16 }\n"},
        {{0x08, 0x02, 0x82, 0x9F}, "Coding standard: CCITT, Location 0x2, Value: 31 }\n"},
        {{0x08, 0x03, 0x01, 0x80, 0x90}, "Coding standard: CCITT, Location 0x1, Recommedation: Q.931, Value: 16 }\n"},
        {{0x08, 0x03, 0x01, 0x83, 0x90}, "Coding standard: CCITT, Location 0x1, Recommedation: X.21, Value: 16 }\n"},
        {{0x08, 0x03, 0x01, 0x84, 0x90}, "Coding standard: CCITT, Location 0x1, Recommedation: X.25, Value: 16 }\n"},
        {{0x08, 0x03, 0x01, 0x85, 0x90}, "Coding standard: CCITT, Location 0x1, Recommedation: 0x 5, Value: 16 }\n"},
        {{0x08, 0x04, 0x80, 0xD1, 0x01, 0x02}, "Coding standard: CCITT, Location 0x0, Value: 81 01 02 }\n"},
        {{0x08, 0x01, 0x80}, "Parsing error. Unparsed data: 08 01 80  }\n"},
        {{0x08, 0x02, 0x00, 0x90}, "Parsing error. Unparsed data: 08 02 00 90  }\n"},
        {{0x08, 0x02, 0xE0, 0x90}, "Unknown coding standard. Unparsed data: 08 02 E0 90  }\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(q931_text(disconnect + c.cause), "CallRef: { 01 }\nMessageType: DISCONNECT\nIE: Cause { " + c.text);
}

TEST_F(DecoderTest, CtiMessages)
{
    const Bytes line0 = address(0, 0, 0x10000, 0);
    const std::string at = "TS [Device0\\Board0\\External0] ";
    Bytes bus;
    put32(bus, 0xFFFFFFFFu);
    put32(bus, 2);
    put32(bus, 1);
    bus = bus + address(0, 0, 0x10001, 0);
    const struct {
        Bytes payload;
        std::string text;
    } cases[] = {
        {cti(true, line0, 0x40000, 7, 0, 516, call_texts("201", "100")),
         "<- CTI_OP_LINE_MAKE_CALL Context=0x00000007 Param=0x00000000 Data { Dest 201 Orig 100 }"},
        {cti(true, line0, 0x40000, 7, 0, 772, call_texts("201", "100", "Reception")),
         "<- CTI_OP_LINE_MAKE_CALL Context=0x00000007 Param=0x00000000 Data { Dest 201 Orig 100 OrigName Reception }"},
        {cti(true, line0, 0x40000, 7, 0, 4, {1, 2, 3, 4}),
         "<- CTI_OP_LINE_MAKE_CALL Context=0x00000007 Param=0x00000000 Data { 01 02 03 04  }"},
        // A size beyond the record: only what is there.
        {cti(true, line0, 0x40000, 7, 0, 516, {1, 2}), "<- CTI_OP_LINE_MAKE_CALL Context=0x00000007 Param=0x00000000 Data { 01 02  }"},
        {cti(false, line0, 0x20002, 0, 0, 516, call_texts("201", "100")), "-> CTI_EVENT_CALL_CALLER_INFO Data{  Dest 201 Orig 100}"},
        {cti(true, line0, 0x30000, 1, 5, 0), "<- CTI_OP_ROUTE_LISTEN Context=0x00000001 ts=0x5"},
        {cti(true, line0, 0x30001, 1, 0xFFFFFFFFu, 0), "<- CTI_OP_ROUTE_UNLISTEN Context=0x00000001 "},
        {cti(true, line0, 0x30001, 1, 3, 0), "<- CTI_OP_ROUTE_UNLISTEN Context=0x00000001 ts=0x3"},
        {cti(true, line0, 0x30000, 1, 0, 16, address(0, 0, 0xB0000, 3)),
         "<- CTI_OP_ROUTE_LISTEN Context=0x00000001 Device0\\Board0\\Timeslot3"},
        {cti(true, line0, 0x30000, 1, 0, 2, {9, 9}), "<- CTI_OP_ROUTE_LISTEN Context=0x00000001 "},
        {cti(true, line0, 0xB0001, 0, 0, 28, bus), "<- CTI_OP_CTBUS_CONFIGURE Data{ Sync: -1 backup: 2 Drive: 0x1Extref: Device0\\Board0\\Port0}"},
        {cti(false, line0, 0x10000, 0, 0, 16, address(0, 0, 0xC0000, 2)), "-> CTI_EVENT_LINE_INCOMING_CALL Data{ Device0\\Board0\\Call2 }"},
        {cti(false, line0, 0x20000, 0, 0, 0), "-> CTI_EVENT_CALL_CONNECTED Context=0x00000000 Param=0x00000000 Data {  }"},
        // A reply of the board takes the reply form even for a code of the event table.
        {cti(false, line0, 0x20000, 5, 0x80000001u, 1, {0xEE}),
         "-> OpCode=0x00020000 Context=0x00000005 Param=0x80000001 Data { EE  }"},
        {cti(true, line0, 0x10002, 3, 0, 0), "<- CTI_OP_RESOURCE_ENABLE Context=0x00000003 Param=0x00000000 Data {  }"},
        {cti(true, line0, 0x00FF0000, 3, 0, 2, {1, 2}), "<- OpCode=0x00FF0000 Context=0x00000003 Param=0x00000000 Data { 01 02  }"},
        {cti(false, line0, 0x00FF0000, 0, 9, 0), "-> OpCode=0x00FF0000 Context=0x00000000 Param=0x00000009 Data {  }"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(line(trace::kCtiClass, c.payload), at + c.text + "\n");
    EXPECT_EQ(line(trace::kCtiClass, Bytes(35, 0)), "TS Invalid Event Format\n");

    Bytes leading;
    put32(leading, 42);
    EXPECT_EQ(line(trace::kCtiLeadingValueClass, leading + cti(true, line0, 0x10002, 3, 0, 0)),
              "TS 0x0000002A [Device0\\Board0\\External0] <- CTI_OP_RESOURCE_ENABLE Context=0x00000003 Param=0x00000000 Data {  }\n");
    EXPECT_EQ(line(trace::kCtiLeadingValueClass, Bytes(38, 0)), "TS Invalid Event Format\n");
    trace::Record other;
    other.event_class = etw::Guid{1, 2, 3, {}};
    EXPECT_EQ(decode(other, names_), "");
}

TEST_F(DecoderTest, AddressesNameTheConfiguredBoards)
{
    // No configuration: numbers.
    EXPECT_EQ(names_.address(address(0, 2, 0x10001, 1)), "Device0\\Board2\\Port1");
    Key machine = Key::Root(Platform::Registry::RootKey::LocalMachine);
    Key card2, brisk;
    ASSERT_EQ(machine.Create(std::string(kConfigurationPath) + "\\0\\2", card2), 0);
    card2.SetString("", "Card2");
    ASSERT_EQ(machine.Create(std::string(kConfigurationPath) + "\\0\\3", brisk), 0);
    brisk.SetString("", "Brisk E1");
    AddressNamer names;
    EXPECT_EQ(names.address(address(0, 2, 0x10001, 1)), "Device0\\Board2\\Port1");
    EXPECT_EQ(names.address(address(0, 3, 0x10001, 1)), "Device0\\Brisk E1\\Port1");
    EXPECT_EQ(names.address(address(0, 0x10003, 0x20000, 4)), "Device0\\Brisk E1\\Internal4");
    EXPECT_EQ(names.address(address(0, 7, 0x70000, 4)), "Device0\\Board7\\00070000-4");
    EXPECT_EQ(names.address(address(0xFFFFFFFFu, 3, 0x60000, -1)), "Device-1\\Board3\\Recorder-1");
}

} // namespace
