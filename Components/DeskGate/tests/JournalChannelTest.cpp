// A desktop reads its call journal through the journal engine, against the journal's module
// over the call log on both backends: the desktop signs on as the user whose conversations
// the log holds, and gets them as wire records byte for byte.
#include "Components/DeskGate/tests/GatewayFixture.h"
#include "Components/Logging/CallLedger/LedgerProcedures.h"
#include "Components/Logging/CallLedger/tests/LedgerFixture.h"
#include "Testing/ChildProcess.h"
#include "Testing/DeskGateClient.h"
#include "Testing/ErrorText.h"
#include "Testing/FakeEventRegistrar.h"

#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>
#include <ctime>

namespace KELvo::DeskGate::Tests {
namespace {

using CallLedger::Tests::Backend;
using CallLedger::Tests::BackendName;

constexpr char16_t kUlla[] = u"S-1-22-1-4242";
constexpr char16_t kOther[] = u"S-1-22-1-4343";
constexpr const char* kUllaSignOn = "user KELVO\\ulla S-1-22-1-4242";
// A user the call log knows by security identifier alone: no name, no number.
constexpr char16_t kNemo[] = u"S-1-22-1-4444";
constexpr const char* kNemoSignOn = "user KELVO\\nemo S-1-22-1-4444";

Variant Integers(std::int32_t capacity, std::int32_t key)
{
    SafeArray a(Platform::VT_I4, 2, 0);
    a.Put({0}, Variant(capacity));
    a.Put({1}, Variant(key));
    return Variant::FromArray(std::move(a));
}

// Ulla's first conversation as the journal engine sends it.
constexpr const char* kFirstEntry = "01000000" "02000000" "02000000"
                                    "e9070c000900" "0c000000" "0100" "00000000"   // connected 2025-12-09 12:00:01
                                    "e9070c000900" "0c000000" "0a00" "00000000"   // ended 12:00:10
                                    "08000000" "08000000" "00000000" "00000000" "10000000" "10000000"
                                    "55006c006c006100" "3400320034003200" "5300490050002f0034003200340032"
                                    "00" "5300490050002f0034003300340033" "00";

// A desktop in a process of its own, in the test's network (the program enters one of its
// own when it starts): ulla reads her journal; the result is 0, or the step that failed.
KELVO_CHILD_PART(JournalDesktop)
{
    if (args.size() != 2) return 20;
    const int net = ::open(("/proc/" + args[0] + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
    if (net < 0 || ::setns(net, CLONE_NEWNET) != 0) return 21;
    ::close(net);
    Testing::DeskGateClient desk(static_cast<std::uint16_t>(std::stoi(args[1])), kUllaSignOn);
    const std::uint32_t manager = desk.Take(u"{5E267596-F581-433B-B928-F88FA34E400F}");
    if (!manager) return 1;
    if (desk.Invoke(manager, u"RequestUserJournal", Variant(4242)).hr != Platform::E_INVALIDARG) return 2;
    const auto first = desk.Invoke(manager, u"RequestUserJournal", Variant(kUlla));
    const auto second = desk.Invoke(manager, u"RequestUserJournal", Variant(kUlla));
    const std::uint32_t journal = Testing::DeskGateClient::ObjectId(first.value);
    if (first.hr != S_OK || !journal || Testing::DeskGateClient::ObjectId(second.value) != journal) return 3;
    if (desk.Invoke(manager, u"RequestUserJournal", Variant(kOther)).hr != Platform::E_FAIL) return 4;
    const auto entries = desk.Invoke(journal, u"GetEntryList", Integers(10, 0));
    if (entries.hr != S_OK || entries.value.Type() != (Platform::VT_ARRAY | Platform::VT_BSTR) ||
        entries.value.Array()->Count() != 2)
        return 5;
    Variant e;
    if (entries.value.Array()->Get({0}, &e) != S_OK || Hex(e.Str().Bytes()) != kFirstEntry) return 6;
    return 0;
}

class JournalChannelTest : public CallLedger::Tests::LedgerTest {
protected:
    void SetUp() override
    {
        // The journal's times are the call log's local times: the same on every machine.
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        LedgerTest::SetUp();
        ASSERT_TRUE(Testing::UseEventRegistrar(KELVO_FAKE_EVENT_REGISTRAR));
        ASSERT_EQ(Platform::RegisterModule(KELVO_JOURNAL_MODULE), S_OK) << Testing::ErrorDescription();
        Seed();
        gateway_ = std::make_unique<StartedGateway>();
        ASSERT_TRUE(gateway_->Started());
    }
    void TearDown() override
    {
        gateway_.reset();
        LedgerTest::TearDown();
    }
    // Ulla's conversations with the other user: 1 connected, 2 never connected; nemo's
    // conversation 3 with the other user on a line the log knows by no identifier or address.
    void Seed()
    {
        Platform::Db::Connection db = Open();
        CallLedger::CLedgerProcedures p(db);
        const std::int32_t l1 = p.InsertLine("SIP/4242", "4242", 1);
        const std::int32_t l2 = p.InsertLine("SIP/4343", "4343", 1);
        const std::int32_t ulla = p.InsertUser("S-1-22-1-4242", "Ulla", "4242");
        const std::int32_t other = p.InsertUser("S-1-22-1-4343", "", "");
        const double start = 46000.5; // 2025-12-09 12:00:00
        p.InsertConversation2({2, l1, ulla, 6, l2, other, 2, start, start + 10 / 86400.0, start + 1 / 86400.0});
        p.InsertConversation2({2, l1, ulla, 6, l2, other, 2, start + 60 / 86400.0, start + 70 / 86400.0, std::nullopt});
        const std::int32_t bare = p.InsertLine("", "", 1);
        const std::int32_t nemo = p.InsertUser("S-1-22-1-4444", "", "");
        p.InsertConversation2({1, bare, nemo, 5, bare, other, 3, start + 120 / 86400.0, start + 130 / 86400.0,
                               start + 121 / 86400.0});
    }

    std::unique_ptr<StartedGateway> gateway_;
};
KELVO_LEDGER_ON_BOTH_BACKENDS(JournalChannelTest);

TEST_P(JournalChannelTest, TheUserReadsOwnJournalAsWireRecords)
{
    Testing::DeskGateClient desk(kDefaultTcpPortJournal, kUllaSignOn);
    const std::uint32_t manager = desk.Take(u"{5E267596-F581-433B-B928-F88FA34E400F}");
    ASSERT_NE(manager, 0u);
    EXPECT_EQ(desk.Invoke(manager, u"RequestUserJournal", Variant(4242)).hr, Platform::E_INVALIDARG);
    auto first = desk.Invoke(manager, u"RequestUserJournal", Variant(kUlla));
    ASSERT_EQ(first.hr, S_OK);
    auto second = desk.Invoke(manager, u"RequestUserJournal", Variant(kUlla));
    ASSERT_EQ(second.hr, S_OK);
    const std::uint32_t journal = Testing::DeskGateClient::ObjectId(first.value);
    ASSERT_NE(journal, 0u);
    EXPECT_EQ(Testing::DeskGateClient::ObjectId(second.value), journal) << "one object for two requests";
    // Another user's journal is refused by the journal itself.
    EXPECT_EQ(desk.Invoke(manager, u"RequestUserJournal", Variant(kOther)).hr, Platform::E_FAIL);

    auto entries = desk.Invoke(journal, u"GetEntryList", Integers(10, 0));
    ASSERT_EQ(entries.hr, S_OK);
    ASSERT_EQ(entries.value.Type(), Platform::VT_ARRAY | Platform::VT_BSTR);
    ASSERT_EQ(entries.value.Array()->Count(), 2u);
    Variant e;
    ASSERT_EQ(entries.value.Array()->Get({0}, &e), S_OK);
    EXPECT_EQ(Hex(e.Str().Bytes()), kFirstEntry);
    ASSERT_EQ(entries.value.Array()->Get({1}, &e), S_OK);
    const std::string never = e.Str().Bytes();
    ASSERT_GE(never.size(), 68u);
    EXPECT_EQ(Hex(never.substr(0, 12)), "02000000" "02000000" "02000000");
    // The journal gives a conversation never connected its end as connected time.
    EXPECT_EQ(Hex(never.substr(12, 16)), Hex(never.substr(28, 16)));
    EXPECT_EQ(Hex(never.substr(28, 16)), "e9070c000900" "0c000100" "0a00" "00000000"); // ended 12:01:10

    // Read on from the last key: nothing more, as an empty array.
    auto rest = desk.Invoke(journal, u"GetEntryList", Integers(10, 2));
    ASSERT_EQ(rest.hr, S_OK);
    ASSERT_EQ(rest.value.Type(), Platform::VT_ARRAY | Platform::VT_BSTR);
    EXPECT_EQ(rest.value.Array()->Count(), 0u);
}

// The journal's own records for the layout's edge cases: six empty strings take no byte
// beyond their lengths (68 bytes in all), and a read of nothing is an empty array.
TEST_P(JournalChannelTest, AConversationWithoutNamesNumbersOrLineIdsIsSixtyEightBytes)
{
    Testing::DeskGateClient desk(kDefaultTcpPortJournal, kNemoSignOn);
    const std::uint32_t manager = desk.Take(u"{5E267596-F581-433B-B928-F88FA34E400F}");
    ASSERT_NE(manager, 0u);
    const auto opened = desk.Invoke(manager, u"RequestUserJournal", Variant(kNemo));
    ASSERT_EQ(opened.hr, S_OK);
    const std::uint32_t journal = Testing::DeskGateClient::ObjectId(opened.value);
    ASSERT_NE(journal, 0u);

    auto entries = desk.Invoke(journal, u"GetEntryList", Integers(10, 0));
    ASSERT_EQ(entries.hr, S_OK);
    ASSERT_EQ(entries.value.Type(), Platform::VT_ARRAY | Platform::VT_BSTR);
    ASSERT_EQ(entries.value.Array()->Count(), 1u);
    Variant e;
    ASSERT_EQ(entries.value.Array()->Get({0}, &e), S_OK);
    EXPECT_EQ(Hex(e.Str().Bytes()), "03000000" "01000000" "03000000"
                                    "e9070c000900" "0c000200" "0100" "00000000"   // connected 12:02:01
                                    "e9070c000900" "0c000200" "0a00" "00000000"   // ended 12:02:10
                                    "00000000" "00000000" "00000000" "00000000" "00000000" "00000000");
    EXPECT_EQ(e.Str().ByteLength(), 68u);

    // Nothing asked for: an empty array from the lower bound 0, not an empty value.
    auto none = desk.Invoke(journal, u"GetEntryList", Integers(0, 0));
    ASSERT_EQ(none.hr, S_OK);
    ASSERT_EQ(none.value.Type(), Platform::VT_ARRAY | Platform::VT_BSTR);
    EXPECT_EQ(none.value.Array()->Count(), 0u);
    Platform::LONG lower = -1;
    EXPECT_EQ(none.value.Array()->GetLBound(1, &lower), S_OK);
    EXPECT_EQ(lower, 0);
}

TEST_P(JournalChannelTest, ADesktopInAProcessOfItsOwnReadsItsJournal)
{
    Testing::ChildProcess desktop("JournalDesktop", {std::to_string(::getpid()), std::to_string(kDefaultTcpPortJournal)});
    EXPECT_EQ(desktop.Join(), 0);
}

} // namespace
} // namespace KELvo::DeskGate::Tests
