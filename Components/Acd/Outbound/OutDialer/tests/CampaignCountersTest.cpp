// The outbound counters as a monitoring tool in another process sees them: the module
// block, the campaign root and its chain of blocks of 42 records, read by name at the
// offsets of the published layout.
#include "Components/Acd/Outbound/OutDialer/CampaignCounters.h"
#include "Components/Acd/Outbound/OutDialer/OutboundCounters.h"
#include "Components/Acd/Outbound/OutDialer/PredictivePacer.h"
#include "Testing/ChildProcess.h"
#include "Testing/OutboundStandIns.h"
#include "Testing/VirtualClock.h"

#include <gtest/gtest.h>

#include <cstring>

namespace KELvo::Outbound::Tests {

namespace {

using namespace KELvo::Outbound::Testing;

// The bytes come from a mapped block, so the value is copied out with memcpy, which asks nothing
// of the pointer's alignment or type.
std::int32_t I32(const std::uint8_t* at)
{
    std::int32_t v;
    std::memcpy(&v, at, 4);
    return v;
}

// Stops at the first zero unit or after the given number of units, whichever comes first. A name
// that fills its field has no terminator, and the limit keeps the read from running on into the
// figures behind it.
std::u16string Utf16(const std::uint8_t* at, std::size_t units)
{
    std::u16string s;
    for (std::size_t i = 0; i < units; ++i) {
        char16_t c;
        std::memcpy(&c, at + 2 * i, 2);
        if (c == 0) break;
        s.push_back(c);
    }
    return s;
}

// A block name field is 48 units, 96 bytes, which is why a second name is read at + 96. Narrowing
// unit by unit is right just for ASCII text, which a "Global\{GUID}" name is.
std::string Ascii(const std::uint8_t* at)
{
    const std::u16string s = Utf16(at, 48);
    return std::string(s.begin(), s.end());
}

// The reader: every check that fails ends the part with its own code.
KELVO_CHILD_PART(OutboundCountersReader)
{
    // The returned number becomes the result of Join in the parent test, so each check needs a
    // code of its own to be told apart. 0 means that every check passed.
    if (args.size() != 1) return 2;
    const std::string rootName = args[0];
    Platform::Sync::SharedMemory module, root, first, second;
    if (Platform::FAILED(Platform::Sync::SharedMemory::Open("Global\\OutboundCounters", 40, false, module))) return 3;
    for (int i = 0; i < 10; ++i)
        if (I32(static_cast<std::uint8_t*>(module.Data()) + 4 * i) != 100 + i) return 4;
    if (Platform::FAILED(Platform::Sync::SharedMemory::Open(rootName, 192, false, root))) return 5;
    const auto* r = static_cast<const std::uint8_t*>(root.Data());
    // The root is two name fields, 2 * 96 = 192 bytes: the newest block first, the oldest behind
    // it. With 45 records in blocks of 42 there are two blocks, so the names must differ.
    const std::string newest = Ascii(r), oldest = Ascii(r + 96);
    // 45 characters are the 7 of "Global\" and the 38 of a GUID in braces.
    if (newest.size() != 45 || oldest.size() != 45 || newest == oldest || !newest.starts_with("Global\\{")) return 6;
    // A block is a head of 208 bytes and 42 records of 384 bytes: 208 + 16128 = 16336.
    if (Platform::FAILED(Platform::Sync::SharedMemory::Open(oldest, 16336, false, first))) return 7;
    if (Platform::FAILED(Platform::Sync::SharedMemory::Open(newest, 16336, false, second))) return 8;
    const auto* b1 = static_cast<const std::uint8_t*>(first.Data());
    const auto* b2 = static_cast<const std::uint8_t*>(second.Data());
    // The chain: each block names the other.
    if (Ascii(b1) != newest || !Ascii(b1 + 96).empty()) return 9;
    // At byte 0 a block names its newer neighbour and at byte 96 its older one; an empty name
    // marks that end of the chain.
    if (!Ascii(b2).empty() || Ascii(b2 + 96) != oldest) return 10;
    // Block heads: the full block, then the one of three records.
    if (I32(b1 + 192) != -1 || I32(b1 + 196) != 41 || I32(b1 + 200) != 0 || I32(b1 + 204) != 42) return 11;
    // The four figures from byte 192 on are the first free record, the newest used one, the oldest
    // used one and the number in use. Here records 0 to 2 are taken, so 3 is the first free; in
    // the full block above, -1 says that none is free.
    if (I32(b2 + 192) != 3 || I32(b2 + 196) != 2 || I32(b2 + 200) != 0 || I32(b2 + 204) != 3) return 12;
    auto record = [](const std::uint8_t* block, int i) { return block + 208 + 384 * i; };
    // Links of the used records: newer, older.
    if (I32(record(b1, 0)) != 1 || I32(record(b1, 0) + 4) != -1) return 13;
    // Links are indexes within one block. Record 41 has no newer record here, though the next one
    // allocated lies in the second block.
    if (I32(record(b1, 41)) != -1 || I32(record(b1, 41) + 4) != 40) return 14;
    if (I32(record(b2, 0)) != 1 || I32(record(b2, 2)) != -1 || I32(record(b2, 2) + 4) != 1) return 15;
    // A free record links to the next free one.
    if (I32(record(b2, 3) + 4) != 4 || record(b2, 3)[380] != 0) return 16;
    // Byte 380 marks a record as used: 1 in all 42 records of the full block, 0 in the free record
    // checked above.
    for (int i = 0; i < 42; ++i)
        if (record(b1, i)[380] != 1) return 17;
    if (Utf16(record(b1, 7) + 8, 128) != u"Campaign 7") return 18;
    // The 43rd record: every figure at its offset holds the offset the writer put there.
    const std::uint8_t* figures = record(b2, 0);
    if (Utf16(figures + 8, 128) != u"Campaign 42") return 19;
    // The name takes bytes 8 to 263, 128 units, and the figures follow from 264 to 376 in steps of
    // 4. The writer leaves out 320, which has to stay 0 as the next check shows.
    for (std::size_t offset = 264; offset <= 376; offset += 4)
        if (offset != 320 && I32(figures + offset) != static_cast<std::int32_t>(offset)) return 20;
    if (I32(figures + 320) != 0) return 21;
    // A name of 130 units fills the field, without a terminator.
    const std::uint8_t* longName = record(b2, 1);
    if (Utf16(longName + 8, 128) != std::u16string(128, u'x') || longName[380] != 1) return 22;
    // Allocated over scribbled bytes: figures 0.
    const std::uint8_t* fresh = record(b2, 2);
    // "fresh" takes 5 units, so the check begins at byte 18 and covers the rest of the name field
    // as well as all figures up to the used mark.
    for (std::size_t offset = 8 + 2 * 5; offset < 380; ++offset)
        if (fresh[offset] != 0) return 23;
    if (Utf16(fresh + 8, 128) != u"fresh" || fresh[380] != 1) return 24;
    return 0;
}

// The module block, the counters and the records are all held until the reader has been joined,
// because the reader finds them by name while this process still has them open.
TEST(OutboundCountersTest, AnotherProcessReadsTheBlocksByName)
{
    COutboundCounters module;
    ASSERT_EQ(module.Open(), Platform::S_OK);
    // Ten different values, 100 to 109, so that a counter at the wrong offset shows up in the
    // reader.
    for (std::size_t i = 0; i < kOutboundCounterCount; ++i) module.Set(i, static_cast<std::uint32_t>(100 + i));

    CCampaignCounters counters(kCampaignCountersName);
    std::vector<CCampaignRecord> records;
    // One record more than a block holds: number 42 is the first of the second block and gets
    // index 0 there.
    for (int i = 0; i < 43; ++i)
        records.push_back(counters.Allocate(u"Campaign " + Platform::Utf8ToUtf16(std::to_string(i))));
    ASSERT_NE(records[41].BlockName(), records[42].BlockName()) << "the 43rd record starts a second block";
    EXPECT_EQ(records[42].Index(), 0);
    // Each figure is given its own offset as its value, so two figures that changed places cannot
    // go unnoticed.
    for (std::size_t offset = 264; offset <= 376; offset += 4)
        if (offset != 320) records[42].Set(offset, static_cast<std::uint32_t>(offset));
    records.push_back(counters.Allocate(std::u16string(130, u'x')));
    // Dirty the next free record, as a record left by an earlier writer would be.
    {
        // Opens the block a second time under its name; the empty callback leaves the bytes as
        // they are.
        CCounterBlock second(records[42].BlockName(), kCampaignBlockSize, [](std::uint8_t*) {});
        // Record 2 is the next one free, after "Campaign 42" and the long name. 372 bytes from
        // byte 8 end just before byte 380, so the links and the used mark stay intact and the
        // allocation still finds the record.
        std::memset(second.Bytes() + kCampaignBlockHeaderSize + 2 * kCampaignRecordSize + 8, 0xAB, 372);
    }
    CCampaignRecord fresh = counters.Allocate(u"fresh");
    for (std::size_t offset = 264; offset <= 376; offset += 4) EXPECT_EQ(fresh.Get(offset), 0u) << offset;

    ::Testing::ChildProcess reader("OutboundCountersReader", {kCampaignCountersName});
    EXPECT_EQ(reader.Join(), 0);
}

TEST(OutboundCountersTest, AnUnchangedPercentageWithoutAnsweredCalls)
{
    ::Testing::VirtualClock clock;
    // A new GUID in the name keeps this root apart from the one of the test above and from other
    // runs.
    CCampaignCounters counters("Global\\PercentTest" + Platform::GuidToString(Platform::NewGuid()));
    CPredictivePacer pacer(PacerSettings{}, clock, nullptr, &counters);
    struct CQueue final : Platform::ComObject<CQueue, Platform::DispatchImpl<IACDQueueDefaults>,
                                              Platform::ConnectionPointContainerImpl> {
        CQueue() { AddConnectionPoint(IACDQueueConfigurationNotification::iid); }
        HRESULT get_QueueID(Bstr* out) override { return *out = Bstr(u"C1"), Platform::S_OK; }
        HRESULT get_DisplayName(Bstr* out) override { return *out = Bstr(u"One"), Platform::S_OK; }
    };
    auto queue = CQueue::Make();
    pacer.RegisterCampaign(queue.Get(), {true, 50, 5, 0});
    const CCampaignRecord record = pacer.CampaignState(u"C1")->record;
    ASSERT_TRUE(record.Valid());
    EXPECT_EQ(record.Get(RecordField::kIntensity), 50u);
    EXPECT_EQ(record.Get(RecordField::kAbandonLimit), 5u);
    // A planted value that the pacer would not arrive at itself: if it is still there later, the
    // figure was not written.
    record.Set(RecordField::kAbandonedPercent, 55);
    pacer.OnCallPlaced(Bstr(u"k1"), Bstr(u"C1"));
    // No call has been answered yet, so there is nothing to take a percentage of: the failure is
    // counted and the planted 55 stays.
    pacer.OnCallNotAnswered(nullptr, Bstr(u"k1"), Bstr(u"C1"), true);
    EXPECT_EQ(record.Get(RecordField::kFailed), 1u);
    EXPECT_EQ(record.Get(RecordField::kAbandonedPercent), 55u);
    pacer.OnCallPlaced(Bstr(u"k2"), Bstr(u"C1"));
    pacer.OnCallAnswered(nullptr, Bstr(u"k2"), Bstr(u"C1"));
    // The one answered call ends without having been connected to anyone, so it counts as
    // abandoned: 1 of 1 gives 100.
    pacer.OnCallContextEnded(Bstr(u"k2"), Bstr(u"C1"));
    EXPECT_EQ(record.Get(RecordField::kAbandonedPercent), 100u);
}

} // namespace

} // namespace KELvo::Outbound::Tests
