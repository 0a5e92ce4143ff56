// What the logger writes for a user, read back in pages by the user's own call journal.
#include "Components/Common/Module/ThreadToken.h"
#include "Components/Logging/CallLedger/Logger/tests/LoggerFixture.h"
#include "Components/Logging/Journal/UserJournal.h"

namespace KELvo::CallLedger::Tests {
namespace {

constexpr char16_t kUlla[] = u"S-1-22-1-4242"; // the SID of the caller's uid 4242

class JournalReadBackTest : public LoggerTest {};
KELVO_LEDGER_ON_BOTH_BACKENDS(JournalReadBackTest);

TEST_P(JournalReadBackTest, TheUsersJournalPagesThroughTheLoggedCalls)
{
    AddLine(u"SIP/4242", u"4242", LMLK_INTERNAL_LINE, kUlla, u"Ulla");
    Load();
    // Ulla calls Bob, Bob calls Ulla and does not get through, Ann calls Bob.
    const struct {
        const char16_t *from, *to;
        bool connects;
    } calls[] = {{u"SIP/4242", u"SIP/101", true}, {u"SIP/101", u"SIP/4242", false}, {u"SIP/100", u"SIP/101", true}};
    std::int32_t id = 300;
    for (const auto& c : calls) {
        auto a = Call(c.from, ++id, true);
        auto b = Call(c.to, id, false);
        Add(a);
        Add(b);
        State(a, T::CS_CONNECTED);
        if (c.connects) State(b, T::CS_CONNECTED);
        Tick(10);
        Remove(a);
        Remove(b);
    }
    ASSERT_EQ(UserRows().size(), 3u);

    ComPtr<Journal::CJournalMgr> manager = Journal::CJournalMgr::Make();
    ComPtr<IJournalHandle> journal;
    {
        const auto token = Platform::Security::Token::ForIds(4242, 4242, {}); // the scope keeps a reference
        Security::CPeerTokenScope scope(token);
        ASSERT_EQ(manager->OpenJournal(Bstr(kUlla), journal.Put()), Platform::S_OK);
    }
    const auto page = [&](std::int32_t lastKey) {
        std::vector<JournalRecord> records(1);
        std::int32_t count = -1;
        EXPECT_EQ(journal->Read(1, &count, records.data(), lastKey), Platform::S_OK);
        records.resize(static_cast<std::size_t>(std::max(count, 0)));
        return records;
    };
    // One conversation a page, Ulla's two only, the calling leg first.
    const auto first = page(0);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].ConvType, 2);
    EXPECT_EQ(Bstr(first[0].LineID1).Utf8(), "SIP/4242");
    EXPECT_EQ(Bstr(first[0].DispName2).Utf8(), "Bob");
    const auto second = page(first[0].DictKey);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(Bstr(second[0].LineID1).Utf8(), "SIP/101");
    EXPECT_EQ(Bstr(second[0].DispName2).Utf8(), "Ulla");
    EXPECT_TRUE(page(second[0].DictKey).empty());
}

} // namespace
} // namespace KELvo::CallLedger::Tests
