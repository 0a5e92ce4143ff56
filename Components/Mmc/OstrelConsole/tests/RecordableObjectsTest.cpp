// The containers' lists, additions, shared rights and the recording-files account over the
// facade of a real recording store, on both backends.
#include "Components/Mmc/OstrelConsole/AccountSettings.h"
#include "Components/Mmc/OstrelConsole/RecordableObjects.h"

#include "Components/Mmc/ConsoleUi/NaturalOrder.h"
#include "Components/Ostrel/OstrelStore/FacadeFactory.h"
#include "Components/Ostrel/RecordingDb/RecordingProcedures.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Db/Db.h"
#include "Platform/Registry/Key.h"
#include "Testing/TestPostgresDatabase.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <unistd.h>

namespace KELvo::OstrelConsole::Tests {
namespace {

namespace Db = Platform::Db;
namespace Reg = Platform::Registry;
using Db::Backend;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::S_OK;

constexpr char kSuiteKey[] = "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion";
constexpr auto kLine = Ostrel::RecordableObjectType_Line;
constexpr auto kUser = Ostrel::RecordableObjectType_User;
constexpr auto kGlobal = Ostrel::RecordableObjectType_Global;

Reg::Key Create(const std::string& path)
{
    Reg::Key key;
    EXPECT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(path, key), 0);
    return key;
}

class RecordableObjectsTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(Platform::StateDir());
        if (GetParam() == Backend::Sqlite) {
            const auto file = Platform::StateDir() / "console.db";
            std::filesystem::remove(file);
            connectString_ = "sqlite:" + file.string();
        } else {
            postgres_ = std::make_unique<Testing::TestPostgresDatabase>();
            connectString_ = postgres_->ConnectionString();
        }
        ASSERT_EQ(Create(std::string(kSuiteKey) + "\\Ostrel").SetString("ConnectString", connectString_), 0);
        // The console's process is the caller, as the administrator who runs it: the security
        // manager is the administrators'.
        const std::string self = "S-1-22-1-" + std::to_string(::geteuid());
        Reg::Key roles = Create(std::string(kSuiteKey) + "\\Roles");
        ASSERT_EQ(roles.SetString("OstrelUsers", self), 0);
        ASSERT_EQ(roles.SetString("KelvoAdmins", self), 0);
        ASSERT_EQ(Create(std::string(kSuiteKey) + "\\Identities").SetString("Everyone", "S-1-1-0"), 0);
        db_ = std::make_unique<Db::Connection>(connectString_);
        Ostrel::InstallRecordingSchema(*db_);
        ComPtr<ICAFacadeFactory> factory;
        ASSERT_EQ(Ostrel::COstrelDBFacadeFactory::CreateInstance(nullptr, ICAFacadeFactory::iid, factory.PutVoid()), S_OK);
        ComPtr<Platform::IDispatch> facade;
        ASSERT_EQ(factory->CreateFacade(Bstr(u"admin"), facade.Put()), S_OK);
        ASSERT_EQ(facade->QueryInterface(IOstrelDBConnection::iid, connection_.PutVoid()), S_OK);
        ASSERT_EQ(connection_->get_SecurityManager(manager_.Put()), S_OK);
    }
    void TearDown() override
    {
        manager_.Reset();
        connection_.Reset();
        Create(std::string(kSuiteKey) + "\\Roles").DeleteValue("OstrelUsers");
    }

    // A recorded call with a party on each line.
    void Call(std::int32_t id, std::initializer_list<const char*> lines)
    {
        db_->Execute("insert into RQ_CallRecord (pkId, OrgName, OrgNumber, OrgLine, DestName, DestNumber, DestLine, StartTime, "
                     "Direction, Duration, MediaFileName, Comment, Importance) values (?, 'a', '1', 'x', 'b', '2', 'y', 46000.5, 0, "
                     "5, 'r.wav', '', 0)",
                     {id});
        for (const char* line : lines)
            db_->Execute("insert into RQ_Parties (fkCallRecord, fkUser, TimeOffsetInMs, Duration, Line, Number, PartyOrder, "
                         "IsDestination, LineType, CallID) values (?, null, 0, 5, ?, '300', 1, 0, 1, 'c')",
                         {id, line});
    }

    std::vector<RecordableItem> Items(RecordableObjectType type)
    {
        std::vector<RecordableItem> items;
        LoadItems(*manager_, type, nullptr, items);
        return items;
    }

    std::string connectString_;
    std::unique_ptr<Testing::TestPostgresDatabase> postgres_;
    std::unique_ptr<Db::Connection> db_;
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
    const RecordableItem edited = Items(kLine).at(0);
    EXPECT_EQ(edited.denied, u"S-1-5-21-9-9-9-7");
    EXPECT_EQ(edited.allowed, u"Everyone,S-1-5-21-9-9-9-8");
}

TEST_P(RecordableObjectsTest, TheAddLineChoicesAreTheKnownLinesNotListedInAnyLetterCase)
{
    EXPECT_TRUE(LineCandidates(Platform::Variant(), {}).empty());
    Ostrel::RecordableObjectType type = kLine;
    Platform::Variant known;
    ASSERT_EQ(connection_->GetRecordableObjects(type, &known), S_OK);
    EXPECT_TRUE(LineCandidates(known, Items(kLine)).empty());

    Call(1, {"L1", "L2"});
    Call(2, {"l1", "L2"});
    AddObject(*manager_, kLine, u"L1");
    ASSERT_EQ(connection_->GetRecordableObjects(type, &known), S_OK);
    EXPECT_EQ(LineCandidates(known, Items(kLine)), (std::set<std::u16string>{u"L2", u"l1"}));
    AddObject(*manager_, kLine, u"L2");
    EXPECT_EQ(LineCandidates(known, Items(kLine)), (std::set<std::u16string>{u"l1"}));
}

TEST_P(RecordableObjectsTest, SeveralObjectsShareTheirTextOrAreResetOnlyWhenTheAdministratorSaysSo)
{
    AddObject(*manager_, kLine, u"L1");
    AddObject(*manager_, kLine, u"L2");
    const std::vector<std::u16string> both = {u"L1", u"L2"};
    int asked = 0;
    // Equal lists: the page opens on them without a question.
    EXPECT_EQ(CommonText(*manager_, kLine, both, [&] { return ++asked, false; }), std::optional<std::u16string>(u"Everyone(R)"));
    EXPECT_EQ(asked, 0);

    ASSERT_EQ(manager_->SetObjectSD(Bstr(u"L2"), kLine, Bstr(u"S-1-5-21-9-9-9-7(RX)")), S_OK);
    EXPECT_EQ(CommonText(*manager_, kLine, both, [&] { return ++asked, false; }), std::nullopt);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(CommonText(*manager_, kLine, both, [&] { return ++asked, true; }), std::optional<std::u16string>(u""));
    EXPECT_EQ(asked, 2);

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
    EXPECT_FALSE(ReadAccount(nullptr).use);

    ApplyAccount(*manager_, {true, u"recorder", u"STORE", u"first secret"});
    const AccountValues stored = ReadAccount(manager_.Get());
    EXPECT_TRUE(stored.use);
    EXPECT_EQ(stored.user, u"recorder");
    EXPECT_EQ(stored.domain, u"STORE");
    EXPECT_EQ(stored.password, kPasswordPlaceholder);
    const auto secret = Platform::StateDir() / "secrets" / "recording-share";
    const auto written = std::filesystem::last_write_time(secret);

    // The placeholder handed back leaves the password alone.
    ApplyAccount(*manager_, {true, u"recorder2", u"STORE", std::u16string(kPasswordPlaceholder)});
    EXPECT_EQ(ReadAccount(manager_.Get()).user, u"recorder2");
    EXPECT_EQ(std::filesystem::last_write_time(secret), written);

    // Unchecked: no account any more.
    ApplyAccount(*manager_, {false, u"ignored", u"ignored", u""});
    EXPECT_FALSE(ReadAccount(manager_.Get()).use);
}

TEST(ResultOrderTest, NumbersCompareAsNumbersAndLettersWithoutRegardToCase)
{
    using ConsoleUi::NaturalCompare;
    EXPECT_LT(NaturalCompare(u"file2", u"file10", false), 0);
    EXPECT_GT(NaturalCompare(u"a01", u"a1", false), 0);
    EXPECT_EQ(NaturalCompare(u"Line", u"line", false), 0);
}

INSTANTIATE_TEST_SUITE_P(Backends, RecordableObjectsTest, ::testing::Values(Backend::Sqlite, Backend::Postgresql),
                         [](const auto& info) { return info.param == Backend::Sqlite ? "Sqlite" : "Postgresql"; });

} // namespace
} // namespace KELvo::OstrelConsole::Tests
