// The blocks a thread keeps for its next messages: messages of every size reuse them, and
// kept blocks stay out of reach under the address sanitizer.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Components/MediaServer/Heapling/Heapling.h"
#include "Components/MediaServer/sipstack/spare_blocks.h"
#include "Components/MediaServer/tests/SipParseSupport.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SPARE_TEST_ASAN 1
#endif
#endif

namespace sip::test {
namespace {

// An INVITE of about size bytes: proxies' Via lines (a third of it, up to 200 of them: far
// more hops than Max-Forwards lets a request make) and a body.
std::string invite_of(std::size_t size)
{
    std::string head = "INVITE sip:bob@192.0.2.4 SIP/2.0\r\n";
    for (std::size_t i = 0; head.size() < size / 3 && i < 200; ++i) {
        head += "Via: SIP/2.0/UDP proxy" + std::to_string(i) + ".example.net;branch=z9hG4bK" + std::to_string(i) + "\r\n";
    }
    head += "Via: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK74bf9\r\n"
            "From: <sip:alice@192.0.2.1>;tag=9fxced76sl\r\n"
            "To: <sip:bob@192.0.2.4>\r\n"
            "Call-ID: 3848276298220188511@192.0.2.1\r\n"
            "CSeq: 1 INVITE\r\n";
    const std::string body(size - std::min(size, head.size() + 30), 'v');
    return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Once a thread has framed a message of each size, framing them again takes no block of the
// allocator's large kind (each a mapping of fresh pages) and gives none back.
TEST(SipSpareBlocks, MessagesOfEverySizeReuseTheBlocksOfTheirThread)
{
    std::vector<std::string> messages;
    for (std::size_t size : {300, 900, 1500, 3000, 6000, 12000, 24000, 48000, 65000}) {
        messages.push_back(invite_of(size));
    }
    // A thread of its own, so that no other test's traffic crosses the counts.
    std::thread([&] {
        for (const std::string& m : messages) {
            ASSERT_TRUE(datagram(m)) << m.size();
        }
        const lf_stats before = *lf_stat();
        for (int round = 0; round < 20; ++round) {
            for (const std::string& m : messages) {
                message_ref framed = datagram(m);
                ASSERT_TRUE(framed);
                ASSERT_GT(framed->via.size(), 0u);
            }
        }
        const lf_stats after = *lf_stat();
        EXPECT_EQ(after.large_allocs, before.large_allocs);
        EXPECT_EQ(after.large_frees, before.large_frees);
    }).join();
}

// A block given back is kept for the next one of its class, poisoned until then; of a block
// taken, what lies beyond the size asked stays poisoned. Beyond the largest class a block is
// the allocator's own.
TEST(SipSpareBlocks, KeptBlocksAreReusedByClassAndPoisonedMeanwhile)
{
    std::thread([] {
        EXPECT_EQ(spare_block_capacity(1), 1024u);
        EXPECT_EQ(spare_block_capacity(1025), 2048u);
        EXPECT_EQ(spare_block_capacity(65536), 65536u);
        EXPECT_EQ(spare_block_capacity(65537), 65537u);
        EXPECT_EQ(take_spare_block(0), nullptr);

        char* first = static_cast<char*>(take_spare_block(5000));
        ASSERT_NE(first, nullptr);
        first[4999] = 'x';
        give_spare_block(first, 5000);
#ifdef SPARE_TEST_ASAN
        EXPECT_TRUE(__asan_address_is_poisoned(first));
        EXPECT_TRUE(__asan_address_is_poisoned(first + 8191));
#endif
        char* again = static_cast<char*>(take_spare_block(4100));
        EXPECT_EQ(again, first) << "the same class of 8 KB";
#ifdef SPARE_TEST_ASAN
        EXPECT_FALSE(__asan_address_is_poisoned(again + 4099));
        EXPECT_TRUE(__asan_address_is_poisoned(again + 4100));
#endif
        give_spare_block(again, 4100);

        const lf_stats before = *lf_stat();
        void* huge = take_spare_block(70000);
        ASSERT_NE(huge, nullptr);
        give_spare_block(huge, 70000);
        EXPECT_EQ(lf_stat()->large_frees - before.large_frees, 1u);
    }).join();
}

} // namespace
} // namespace sip::test
