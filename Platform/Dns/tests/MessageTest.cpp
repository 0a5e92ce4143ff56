// Reading response messages: records in message order with their decoded fields, records
// that do not fit their type left out, and framing that runs past the message refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Dns/Message.h"
#include "Platform/Dns/tests/DnsDescribe.h"

namespace {

using Platform::Dns::ReadAnswer;
using Platform::Dns::Status;
using Bytes = std::vector<std::uint8_t>;

// Lets the messages below be written as sums of their fields; the left side is a copy, so
// constants stay unchanged.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A name in uncompressed wire form.
Bytes Name(const std::string& dotted)
{
    Bytes out;
    std::size_t start = 0;
    // "a.test" becomes 1 'a' 4 't' 'e' 's' 't' 0. After the last label start lies past the end,
    // which stops the loop; an empty string gives the lone zero of the root.
    while (start < dotted.size()) {
        std::size_t dot = dotted.find('.', start);
        if (dot == std::string::npos)
            dot = dotted.size();
        out.push_back(static_cast<std::uint8_t>(dot - start));
        out.insert(out.end(), dotted.begin() + static_cast<long>(start), dotted.begin() + static_cast<long>(dot));
        start = dot + 1;
    }
    out.push_back(0);
    return out;
}

// High byte first, as on the wire: 5070 becomes 0x13 0xCE. Bits above the sixteenth are dropped.
Bytes U16(unsigned v) { return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}; }

// A response header with one question for "q.test", which lies at offset 12 (a target for
// compression pointers: 0xC0 0x0C).
Bytes Header(unsigned answers)
{
    // Six 16-bit fields make 12 bytes, the name takes 8 and its type and class 4, so the first
    // answer record starts at offset 24. The pointer cases below count on these offsets.
    return U16(0x1234) + U16(0x8180) + U16(1) + U16(answers) + U16(0) + U16(0) + Name("q.test") + U16(1) + U16(1);
}

// The ttl is 32 bits wide, hence two halves, 0 and 300. The data length is taken from the data
// itself, so cases that need a false length spell out their record by hand.
Bytes Rr(const Bytes& owner, unsigned type, const Bytes& data, unsigned klass = 1)
{
    return owner + U16(type) + U16(klass) + U16(0) + U16(300) + U16(static_cast<unsigned>(data.size())) + data;
}

const Bytes kPointerToQuestion = {0xC0, 0x0C};

struct Case {
    // Also becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* what;
    Bytes message;
    Status status;
    // The expected lines of Describe, compared only when the status is Ok.
    std::vector<std::string> records;
};

// GoogleTest finds this by its name and prints the label instead of the raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class ReadAnswerTest : public ::testing::TestWithParam<Case> {};

TEST_P(ReadAnswerTest, GivesTheRecordsThatFit)
{
    const Case& c = GetParam();
    std::vector<Platform::Dns::Record> records;
    EXPECT_EQ(ReadAnswer(c.message.data(), c.message.size(), records), c.status);
    if (c.status == Status::Ok) {
        EXPECT_EQ(DnsTest::Describe(records), c.records);
    }
}

// Two numbers, three strings with a length byte each (the last one empty) and a name. The expected
// hex follows these pieces: 10 and 20 give 000a0014, 's' gives 0173, and the empty string gives
// 00.
const Bytes kNaptrData = U16(10) + U16(20) + Bytes{1, 's', 7, 'S', 'I', 'P', '+', 'D', '2', 'U', 0} + Name("_sip._udp.q.test");

// In the SRV case that runs off the end, the label of five takes a, b, c, 0, 0 and finds no
// terminating zero. In the next one the target has no end of its own: read on, it would take the
// following record's pointer and come out as a.q.test. The looping owner is a pointer at offset 24
// to offset 24, itself; the one past the end points to 255 in a message of 40 bytes.
INSTANTIATE_TEST_SUITE_P(Messages, ReadAnswerTest,
    ::testing::Values(
        Case{"cname_then_a_in_message_order",
            Header(2) + Rr(kPointerToQuestion, 5, Name("a.test")) + Rr(Name("a.test"), 1, {10, 0, 0, 1}), Status::Ok,
            {"5 q.test a.test", "1 a.test 10.0.0.1"}},
        Case{"srv_target_compressed_is_expanded",
            Header(2) + Rr(kPointerToQuestion, 33, U16(20) + U16(5) + U16(5070) + kPointerToQuestion) +
                Rr(kPointerToQuestion, 33, U16(10) + U16(0) + U16(5060) + Name("b.test")),
            Status::Ok, {"33 q.test 20 5 5070 q.test", "33 q.test 10 0 5060 b.test"}},
        Case{"naptr_data_kept_as_sent", Header(1) + Rr(kPointerToQuestion, 35, kNaptrData), Status::Ok,
            {"35 q.test 000a0014" "0173" "07" "5349502b443255" "00" "045f736970" "045f756470" "0171" "0474657374" "00"}},
        Case{"a_of_five_bytes_left_out",
            Header(2) + Rr(kPointerToQuestion, 1, {10, 0, 0, 1, 9}) + Rr(kPointerToQuestion, 1, {10, 0, 0, 2}),
            Status::Ok, {"1 q.test 10.0.0.2"}},
        Case{"srv_label_running_past_the_message_left_out",
            Header(1) + Rr(kPointerToQuestion, 33, U16(1) + U16(1) + U16(1) + Bytes{5, 'a', 'b'}) + Bytes{'c', 0, 0},
            Status::Ok, {}},
        Case{"srv_target_ending_in_the_next_record_left_out",
            Header(2) + Rr(kPointerToQuestion, 33, U16(1) + U16(1) + U16(1) + Bytes{1, 'a'}) +
                Rr(kPointerToQuestion, 1, {0, 'x', 0, 3}),
            Status::Ok, {"1 q.test 0.120.0.3"}},
        Case{"cname_with_trailing_bytes_left_out",
            Header(1) + Rr(kPointerToQuestion, 5, Name("a.test") + Bytes{0}), Status::Ok, {}},
        Case{"other_class_left_out",
            Header(2) + Rr(kPointerToQuestion, 1, {10, 0, 0, 3}, 3) + Rr(kPointerToQuestion, 1, {10, 0, 0, 4}),
            Status::Ok, {"1 q.test 10.0.0.4"}},
        Case{"short_header", Bytes{0x12, 0x34, 0x81, 0x80, 0, 1, 0, 1, 0, 0}, Status::Malformed, {}},
        Case{"data_length_past_end", Header(1) + kPointerToQuestion + U16(1) + U16(1) + U16(0) + U16(0) + U16(8) +
                                         Bytes{10, 0, 0, 1},
            Status::Malformed, {}},
        Case{"fewer_records_than_counted", Header(2) + Rr(kPointerToQuestion, 1, {10, 0, 0, 1}), Status::Malformed, {}},
        Case{"pointer_loop_in_owner", Header(1) + Bytes{0xC0, 24} + U16(1) + U16(1) + U16(0) + U16(0) + U16(4) +
                                          Bytes{10, 0, 0, 1},
            Status::Malformed, {}},
        Case{"pointer_past_end", Header(1) + Bytes{0xC0, 0xFF} + U16(1) + U16(1) + U16(0) + U16(0) + U16(4) +
                                     Bytes{10, 0, 0, 1},
            Status::Malformed, {}}),
    [](const auto& info) { return std::string(info.param.what); });

} // namespace
