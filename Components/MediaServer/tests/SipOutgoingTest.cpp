/*
 * Checks how an outgoing SIP message is put together from reference-counted pieces and handed out
 * as a list of send buffers. A message takes a start line, two header pieces and a body, and adds
 * the Max-Forwards line itself after the start line. Gathering walks the pieces in that order,
 * fills the buffers there is room for and returns how many are needed. The later tests cover the
 * pieces alone: text parts, pairs that join two parts, and the shared empty body.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Components/MediaServer/sipstack/outgoing.h"
#include "Components/MediaServer/tests/Flatten.h"

namespace {

using sip::testing::flatten;

TEST(OutgoingMessageTest, GathersStartLineMaxForwardsHeadersAndBodyInOrder)
{
    sip::part_ref message = sip::make_outgoing_message(
        sip::make_text_part("INVITE sip:1@192.0.2.1 SIP/2.0\r\n"), sip::make_text_part("From: <sip:a>\r\n"),
        sip::make_text_part("Contact: <sip:b>\r\n"), sip::empty_body());
    EXPECT_EQ(flatten(message), "INVITE sip:1@192.0.2.1 SIP/2.0\r\n"
                                "Max-Forwards: 70\r\n"
                                "From: <sip:a>\r\n"
                                "Contact: <sip:b>\r\n"
                                "Content-Length: 0\r\n\r\n");
    // With no room at all gather only counts: start line, Max-Forwards, two header pieces and the
    // body make 5.
    EXPECT_EQ(message->gather(nullptr, 0), 5u);
}

TEST(OutgoingMessageTest, MissingPiecesGatherNothing)
{
    sip::part_ref message =
        sip::make_outgoing_message(sip::make_text_part("SIP/2.0 200 Ok\r\n"), nullptr, sip::make_text_part(""), nullptr);
    // The empty text is a null piece too, so only the start line and Max-Forwards count. No
    // Content-Length appears, since that line belongs to the body piece.
    EXPECT_EQ(message->gather(nullptr, 0), 2u);
    EXPECT_EQ(flatten(message), "SIP/2.0 200 Ok\r\nMax-Forwards: 70\r\n");

    sip::part_ref nothing = sip::make_outgoing_message(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(flatten(nothing), "Max-Forwards: 70\r\n");
}

TEST(OutgoingMessageTest, BuffersPointIntoThePiecesWithoutCopying)
{
    auto start = sip::text_part::make("SIP/2.0 180 Ringing\r\n", {});
    // A pair takes one buffer per half, so the message needs 1 + 1 + 2 + 1 = 5.
    auto pair = sip::make_part_pair(sip::make_text_part("To: <sip:x>\r\n"), sip::make_text_part("Call-ID: 1\r\n"));
    sip::part_ref message = sip::make_outgoing_message(start, pair, nullptr, sip::empty_body());

    // Too little room: the count still says how many are needed.
    std::vector<sip::send_buffer> buffers(6);
    EXPECT_EQ(message->gather(buffers.data(), 3), 5u);
    ASSERT_EQ(message->gather(buffers.data(), 5), 5u);
    // Equal addresses prove that nothing was copied; the pieces must therefore outlive the use of
    // the buffers.
    EXPECT_EQ(buffers[0].iov_base, start->text().data());
    EXPECT_EQ(buffers[0].iov_len, start->text().size());
    EXPECT_EQ(std::string(static_cast<const char*>(buffers[1].iov_base), buffers[1].iov_len), "Max-Forwards: 70\r\n");
}

TEST(OutgoingMessageTest, BufferListCountsEvenWithoutRoom)
{
    sip::send_buffer one{};
    sip::part_ref a = sip::make_text_part("a");
    // Room for one: "a" takes the slot, "b" is only counted, and the empty text and the null part
    // add nothing, which gives 2.
    sip::buffer_list list(&one, 1);
    list.add(a);
    list.add(std::string_view("b"));
    list.add(std::string_view());
    list.add(static_cast<const sip::outgoing_part*>(nullptr));
    EXPECT_EQ(list.count(), 2u);
    EXPECT_EQ(std::string(static_cast<const char*>(one.iov_base), one.iov_len), "a");
}

TEST(OutgoingMessageTest, RebuiltMessageSharesTheUnchangedPieces)
{
    sip::part_ref headers = sip::make_text_part("From: <sip:a>\r\n");
    auto first = utils::make_counted<sip::outgoing_message>(sip::make_text_part("A\r\n"), headers, nullptr,
                                                            sip::empty_body());
    auto second = sip::make_outgoing_message(sip::make_text_part("B\r\n"), first->headers(), first->more_headers(),
                                             first->body());
    EXPECT_EQ(first->headers().get(), headers.get());
    // Three owners: the local variable and the two messages.
    EXPECT_EQ(headers->ref_count(), 3u);
    EXPECT_EQ(flatten(second), "B\r\nMax-Forwards: 70\r\nFrom: <sip:a>\r\nContent-Length: 0\r\n\r\n");
    EXPECT_TRUE(first->tag().empty());
    // A message does not look into its pieces here, although its start line begins with "A".
    EXPECT_FALSE(first->starts_with("A", 1));
}

TEST(OutgoingPartTest, EmptyBodyIsOneSharedPiece)
{
    sip::part_ref a = sip::empty_body();
    sip::part_ref b = sip::empty_body();
    ASSERT_TRUE(a);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(flatten(a), "Content-Length: 0\r\n\r\n");
}

TEST(OutgoingPartTest, TextPartOfEmptyTextIsNullUnlessTagged)
{
    EXPECT_FALSE(sip::make_text_part(""));
    sip::part_ref tagged = sip::make_text_part("To: <sip:a>\r\n", "f81d4fae");
    ASSERT_TRUE(tagged);
    EXPECT_EQ(tagged->tag(), "f81d4fae");
    EXPECT_TRUE(sip::make_text_part("x")->tag().empty());

    std::ostringstream stream;
    stream << "CSeq: " << 7 << " BYE\r\n";
    EXPECT_EQ(flatten(sip::make_text_part(stream)), "CSeq: 7 BYE\r\n");
    EXPECT_FALSE(sip::make_text_part(std::ostringstream()));
}

TEST(OutgoingPartTest, StartsWithIgnoresCase)
{
    sip::part_ref allow = sip::make_text_part("Allow: INVITE\r\n");
    EXPECT_TRUE(allow->starts_with("allow:", 6));
    EXPECT_TRUE(allow->starts_with("", 0));
    EXPECT_FALSE(allow->starts_with("Allowed", 7));
    // A text shorter than the prefix, 2 characters against 5, is no match.
    EXPECT_FALSE(sip::make_text_part("Al")->starts_with("Allow", 5));

    sip::part_ref pair = sip::make_part_pair(sip::make_text_part("Route: <sip:p>\r\n"), allow);
    EXPECT_TRUE(pair->starts_with("ROUTE", 5));
    // Either half may match, not just the start of the joined text.
    EXPECT_TRUE(pair->starts_with("ALLOW", 5));
    EXPECT_FALSE(pair->starts_with("Contact", 7));
    // With no half to ask, even the empty prefix fails, which a text part accepts.
    EXPECT_FALSE(sip::make_part_pair(nullptr, nullptr)->starts_with("", 0));
}

TEST(OutgoingPartTest, PairTagIsTheFirstNonEmptyTag)
{
    sip::part_ref untagged = sip::make_text_part("a");
    sip::part_ref tagged = sip::make_text_part("b", "t2");
    // An untagged or null first half leaves the choice to the second; when both are tagged, the
    // first wins.
    EXPECT_EQ(sip::make_part_pair(untagged, tagged)->tag(), "t2");
    EXPECT_EQ(sip::make_part_pair(sip::make_text_part("c", "t1"), tagged)->tag(), "t1");
    EXPECT_EQ(sip::make_part_pair(nullptr, tagged)->tag(), "t2");
    EXPECT_TRUE(sip::make_part_pair(untagged, nullptr)->tag().empty());
    EXPECT_EQ(flatten(sip::make_part_pair(untagged, tagged)), "ab");
}

} // namespace
