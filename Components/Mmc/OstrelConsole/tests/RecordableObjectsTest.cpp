// The containers' lists, additions, shared rights and the recording-files account over the
// facade of a real recording store, on both backends.
#include "Components/Mmc/OstrelConsole/AccountSettings.h"
#include "Components/Mmc/OstrelConsole/RecordableObjects.h"

#include "Components/Mmc/ConsoleUi/NaturalOrder.h"
#include "Components/Mmc/OstrelConsole/tests/RecordingStoreFixture.h"
#include "Platform/Com/ErrorInfo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <unistd.h>

namespace KELvo::OstrelConsole::Tests {
namespace {

namespace Db = Platform::Db;
using Db::Backend;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::S_OK;

// Short names for the object types, because the rights calls below take the type beside the id and
// the same id could occur under another type.
constexpr auto kLine = Ostrel::RecordableObjectType_Line;
constexpr auto kUser = Ostrel::RecordableObjectType_User;
constexpr auto kGlobal = Ostrel::RecordableObjectType_Global;

// The body of each TEST_P case runs once per backend, each time on a store built anew in SetUp, so
// no case sees the lines or rights another one added.
class RecordableObjectsTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        store_ = std::make_unique<RecordingStore>(GetParam());
        connection_ = store_->Connect();
        // The fatal asserts matter here: when one fails in SetUp, GoogleTest skips the case body,
        // which would otherwise dereference a null manager_ in Items.
        ASSERT_TRUE(connection_);
        ASSERT_EQ(connection_->get_SecurityManager(manager_.Put()), S_OK);
    }
    void TearDown() override
    {
        // The interfaces are released before the store goes, because destroying the store takes
        // the process's roles back and closes its database.
        manager_.Reset();
        connection_.Reset();
        store_.reset();
    }

    void Call(std::int32_t id, std::initializer_list<const char*> lines) { store_->Call(id, lines); }

    // The list is loaded afresh on each call, so a case sees the effect of a change just made and
    // not an earlier snapshot.
    std::vector<RecordableItem> Items(RecordableObjectType type)
    {
        std::vector<RecordableItem> items;
        LoadItems(*manager_, type, nullptr, items);
        return items;
    }

    std::unique_ptr<RecordingStore> store_;
    ComPtr<IOstrelDBConnection> connection_;
    ComPtr<IOstrelDBSecurityManager> manager_;
};

TEST_P(RecordableObjectsTest, AnAddedLineIsListedWithEveryoneAllowedToView)
{
    EXPECT_TRUE(Items(kLine).empty());
    AddObject(*manager_, kLine, u"L1");
    const std::vector<RecordableItem> lines = Items(kLine);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].id, u"L1");
    EXPECT_EQ(lines[0].name, u"L1");
    EXPECT_EQ(lines[0].allowed, u"Everyone");
    EXPECT_EQ(lines[0].denied, u"");
    EXPECT_EQ(ReadText(*manager_, kLine, Bstr(u"L1")), u"Everyone(R)");
    EXPECT_TRUE(Items(kUser).empty());

    // Denied and allowed accounts are each listed by name, joined without a space.
    ASSERT_EQ(manager_->SetObjectSD(Bstr(u"L1"), kLine, Bstr(u"!S-1-5-21-9-9-9-7(W), S-1-1-0(R), S-1-5-21-9-9-9-8(X)")), S_OK);
    // The entry marked with an exclamation mark lands in denied, the other two in allowed, and the
    // right letters are dropped. S-1-1-0 reads as Everyone because the fixture maps that identity;
    // the unmapped accounts stay SIDs.
    const RecordableItem edited = Items(kLine).at(0);
    EXPECT_EQ(edited.denied, u"S-1-5-21-9-9-9-7");
    EXPECT_EQ(edited.allowed, u"Everyone,S-1-5-21-9-9-9-8");
}

TEST_P(RecordableObjectsTest, TheAddLineChoicesAreTheKnownLinesNotListedInAnyLetterCase)
{
    // An empty variant stands for no known lines and has to yield an empty set, not an error.
    EXPECT_TRUE(LineCandidates(Platform::Variant(), {}).empty());
    Ostrel::RecordableObjectType type = kLine;
    Platform::Variant known;
    ASSERT_EQ(connection_->GetRecordableObjects(type, &known), S_OK);
    EXPECT_TRUE(LineCandidates(known, Items(kLine)).empty());

    // The two calls leave three spellings in the store: L1, L2 and l1. L2 occurs in both but can
    // be offered just once, as the result is a set.
    Call(1, {"L1", "L2"});
    Call(2, {"l1", "L2"});
    AddObject(*manager_, kLine, u"L1");
    ASSERT_EQ(connection_->GetRecordableObjects(type, &known), S_OK);
    // With L1 listed, l1 is still offered: a known line is left out only when its spelling matches
    // a listed id exactly.
    EXPECT_EQ(LineCandidates(known, Items(kLine)), (std::set<std::u16string>{u"L2", u"l1"}));
    AddObject(*manager_, kLine, u"L2");
    // The known lines are not fetched again; the longer list alone takes L2 out of the choices.
    EXPECT_EQ(LineCandidates(known, Items(kLine)), (std::set<std::u16string>{u"l1"}));
}

TEST_P(RecordableObjectsTest, SeveralObjectsShareTheirTextOrAreResetOnlyWhenTheAdministratorSaysSo)
{
    AddObject(*manager_, kLine, u"L1");
    AddObject(*manager_, kLine, u"L2");
    const std::vector<std::u16string> both = {u"L1", u"L2"};
    // Counts how often the question is put; each callback raises it and then gives the
    // administrator's answer.
    int asked = 0;
    // Equal lists: the page opens on them without a question.
    EXPECT_EQ(CommonText(*manager_, kLine, both, [&] { return ++asked, false; }), std::optional<std::u16string>(u"Everyone(R)"));
    EXPECT_EQ(asked, 0);

    ASSERT_EQ(manager_->SetObjectSD(Bstr(u"L2"), kLine, Bstr(u"S-1-5-21-9-9-9-7(RX)")), S_OK);
    // L1 still holds Everyone(R) while L2 now differs, so the question comes once. Answering no
    // yields no text at all, which the caller can tell from the empty text that a yes gives below.
    EXPECT_EQ(CommonText(*manager_, kLine, both, [&] { return ++asked, false; }), std::nullopt);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(CommonText(*manager_, kLine, both, [&] { return ++asked, true; }), std::optional<std::u16string>(u""));
    EXPECT_EQ(asked, 2);

    // One text is written to both ids, replacing the two different lists.
    StoreText(*manager_, kLine, both, u"S-1-5-21-9-9-9-8(R)");
    for (const std::u16string& id : both) EXPECT_EQ(ReadText(*manager_, kLine, Bstr(id)), u"S-1-5-21-9-9-9-8(R)");
    // The global list is read by a null id; the others stay as they were.
    EXPECT_EQ(manager_->SetObjectSD(Bstr(), kGlobal, Bstr(u"!S-1-5-21-9-9-9-7")), S_OK);
    EXPECT_EQ(ReadText(*manager_, kGlobal, Bstr()), u"!S-1-5-21-9-9-9-7");
}

TEST_P(RecordableObjectsTest, TheRecordingFilesAccountIsShownWithAPlaceholderAndItsPasswordOnlyWritten)
{
    const AccountValues none = ReadAccount(manager_.Get());
    EXPECT_FALSE(none.use);
    EXPECT_EQ(none.user, u"");
    // Without a manager the account reads as unused instead of failing.
    EXPECT_FALSE(ReadAccount(nullptr).use);

    ApplyAccount(*manager_, {true, u"recorder", u"STORE", u"first secret"});
    const AccountValues stored = ReadAccount(manager_.Get());
    EXPECT_TRUE(stored.use);
    EXPECT_EQ(stored.user, u"recorder");
    EXPECT_EQ(stored.domain, u"STORE");
    EXPECT_EQ(stored.password, kPasswordPlaceholder);
    const auto secret = Platform::StateDir() / "secrets" / "recording-share";
    // The file's write time is the witness for the password, which ReadAccount never hands out.
    // This overload throws if the file is missing, so the line also proves that the first
    // ApplyAccount created it.
    const auto written = std::filesystem::last_write_time(secret);

    // The placeholder handed back leaves the password alone.
    ApplyAccount(*manager_, {true, u"recorder2", u"STORE", std::u16string(kPasswordPlaceholder)});
    // The user name changed in the same call that left the secret's file untouched, so the two are
    // stored independently.
    EXPECT_EQ(ReadAccount(manager_.Get()).user, u"recorder2");
    EXPECT_EQ(std::filesystem::last_write_time(secret), written);

    // Unchecked: no account any more.
    ApplyAccount(*manager_, {false, u"ignored", u"ignored", u""});
    EXPECT_FALSE(ReadAccount(manager_.Get()).use);
}

// 2 sorts before 10 by value although the character 1 precedes 2. When the values tie, as in a01
// and a1, the leading zero decides and sorts later.
TEST(ResultOrderTest, NumbersCompareAsNumbersAndLettersWithoutRegardToCase)
{
    using ConsoleUi::NaturalCompare;
    EXPECT_LT(NaturalCompare(u"file2", u"file10", false), 0);
    EXPECT_GT(NaturalCompare(u"a01", u"a1", false), 0);
    EXPECT_EQ(NaturalCompare(u"Line", u"line", false), 0);
}

INSTANTIATE_TEST_SUITE_P(Backends, RecordableObjectsTest, ::testing::Values(Backend::Sqlite, Backend::Postgresql), BackendName);

} // namespace
} // namespace KELvo::OstrelConsole::Tests
