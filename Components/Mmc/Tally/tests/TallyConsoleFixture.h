// The viewer in the console host offscreen over a seeded call log on SQLite or on the
// throw-away PostgreSQL cluster: the fixture of the console cases and the pages' cases.
#pragma once
#include "Components/Mmc/Tally/TallyNodes.h"
#include "Components/Mmc/Tally/TallySnapin.h"

#include "Components/Logging/CallLedger/LedgerProcedures.h"
#include "Components/Logging/CallLedger/LedgerSettings.h"
#include "Platform/Base/StateRoot.h"
#include "Components/Mmc/Tally/TallyStrings.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/DateTime.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/MemoryStream.h"
#include "Platform/Com/TaskMemory.h"
#include "Platform/Registry/Key.h"
#include "Platform/Ui/Console/ConsoleHost.h"
#include "Platform/Ui/Console/ConsoleWindow.h"
#include "Testing/TestPostgresDatabase.h"
#include "Testing/Ui/ConsoleDriver.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/Screenshots.h"
#include "Testing/Ui/ScriptedPrompter.h"
#include "Testing/Wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTreeView>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace KELvo::Tally::ConsoleTests {

// An inline variable has a single instance however many test files include this header, so the
// offscreen application is set up once per program.
inline const bool g_app = Testing::UseOffscreenApplication();

using namespace Platform;
using namespace Platform::Ui;
using Platform::Db::Backend;
using Platform::Db::Value;
namespace Reg = Platform::Registry;

// The tests spell some results out, so they change with this number: 600 calls in all, and 540
// once the 60 system calls (every tenth) are hidden.
inline constexpr int kCalls = 600;
// A whole day number, to which Seed adds the time of day as a fraction. The last call starts 600
// minutes after midnight, at 10:00, so the whole log stays on this day.
inline const double kDay = static_cast<double>(Platform::DayNumberFromCivil(2006, 1, 19));

// Test names may hold only letters, digits and underscores, so the suffix is a plain word for each
// store.
inline std::string BackendName(const ::testing::TestParamInfo<Backend>& info)
{
    return info.param == Backend::Sqlite ? "Sqlite" : "Postgresql";
}

// Both fields are set because the defaults narrow the list: a filter without settings of its own
// gets Interval 1 and Hide true.
inline FilterSettings AllCalls()
{
    FilterSettings s;
    s.Interval = 0;
    s.Hide = false;
    return s;
}

// Returns the path so that a call can stand where a file name is wanted. The file closes when the
// function returns, so its bytes are written out before a reader opens it. A failed open is
// recorded but does not stop the test.
inline QString WriteFile(const QString& path, const std::vector<std::uint8_t>& bytes)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    return path;
}

// A file that cannot be opened gives the same empty result as an empty file.
inline std::vector<std::uint8_t> ReadFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray data = file.readAll();
    return {data.begin(), data.end()};
}

// The sheet's OK, as the administrator presses it: every page applies, then it closes.
inline void PressOk(QDialog& dialog)
{
    auto* sheet = qobject_cast<CPropertySheet*>(&dialog);
    ASSERT_NE(sheet, nullptr);
    sheet->Ok();
}

// A call log of kCalls conversations a minute apart on one day: three parties, two lines,
// every tenth a system call, every seventh never connected.
class TallyConsole : public ::testing::TestWithParam<Backend> {
protected:
    // The order matters: the store is filled and its connect string stored before the snap-in is
    // added, and the class is registered before the host has to create it by its CLSID. Each run
    // starts on a new store, so what one test changes does not reach the next.
    void SetUp() override
    {
        if (GetParam() == Backend::Sqlite) {
            std::filesystem::create_directories(Platform::StateDir());
            // A missing file is no error here, so the first run passes as well.
            std::filesystem::remove(Platform::StateDir() / "calllog.db");
            connect_ = "sqlite:" + (Platform::StateDir() / "calllog.db").string();
        } else {
            postgres_ = std::make_unique<Testing::TestPostgresDatabase>();
            connect_ = postgres_->ConnectionString();
        }
        db_ = std::make_unique<Db::Connection>(connect_);
        CallLedger::InstallCallLedgerSchema(*db_);
        PrepareCallLogConnection(*db_);
        Seed();
        SetConnectString(connect_);
        // Lets the host create the snap-in inside this process without the module being
        // registered. The cookie is what TearDown needs to revoke it.
        CoRegisterClassObject(CLSID_TallySnapIn, MakeClassFactory(CreateTallySnapIn, FactoryKind::Normal).Get(),
                              CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_);
        host_ = std::make_unique<CConsoleHost>();
        host_->NewView();
        console_ = std::make_unique<Testing::ConsoleDriver>(*host_);
        ASSERT_GE(console_->AddSnapin(CLSID_TallySnapIn), 0);
        ASSERT_TRUE(files_.isValid());
    }
    void TearDown() override
    {
        // The driver refers to the host and so goes first. The host is closed before it is
        // destroyed, and the class is revoked last. host_ is still null if SetUp ended before
        // creating it.
        console_.reset();
        if (host_) host_->Close();
        host_.reset();
        CoRevokeClassObject(cookie_);
    }

    static void SetConnectString(const std::string& text)
    {
        // The snap-in finds its store through this value and reads it again on Reconnect, which
        // lets a test point it elsewhere and back. A failed assertion here ends only this helper;
        // the caller runs on.
        Reg::Key key;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(CallLedger::kConfigurationKeyPath, key), 0);
        ASSERT_EQ(key.SetString("SnapinConnectString", text), 0);
    }

    void Seed()
    {
        Db::Connection& db = *db_;
        // One transaction for all rows; they have to be committed before the snap-in reads them
        // over a connection of its own.
        db.Begin();
        const char* const parties[] = {"alice", "bob", "carol"};
        for (int i = 0; i < 3; ++i)
            db.Execute("INSERT INTO Tally2_User (DictKey, UserID, DispName, DialAddress) VALUES (?, ?, ?, ?)",
                       {i + 1, std::string("sid-") + std::to_string(i), parties[i], std::to_string(100 * (i + 1))});
        for (int i = 1; i <= 2; ++i)
            db.Execute("INSERT INTO Tally2_Line (DictKey, LineID, LineDialAddress, LineType) VALUES (?, ?, ?, ?)",
                       {i, "L" + std::to_string(i), std::to_string(i), i});
        Db::Command insert = db.Prepare(
            "INSERT INTO Tally2_Conversation (DictKey, LineKey1, UserKey1, LineKey2, UserKey2, ConvType, StartTime, "
            "BothConnectedTime, EndTime, CallHubID, TAPICalledIDNumber1, TAPICalledIDNumber2) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        for (int k = 1; k <= kCalls; ++k) {
            // Times are days with fractions: 1440 minutes or 86400 seconds make one day. Call 7
            // starts at 00:07:00, has no connected time and ends 3 seconds later. Call 10 starts
            // at 00:10:00, is answered after 5 seconds, lasts 10 seconds more and is a system
            // call.
            const double start = kDay + k / 1440.0;
            const bool connected = k % 7 != 0;
            const double answer = start + 5 / 86400.0;
            const double end = connected ? answer + (k % 90) / 86400.0 : start + 3 / 86400.0;
            insert.Queue({k, 1 + k % 2, 1 + k % 3, 1 + (k / 2) % 2, 1 + (k + 1) % 3, k % 10 == 0 ? 1 : 2, start,
                          connected ? Value(answer) : Value(), end, k, "n" + std::to_string(k), Value()});
        }
        db.Commit();
    }

    Testing::ConsoleDriver& Console() { return *console_; }
    const std::u16string Root() const { return TallyText(IDS_SNAPIN_NAME); }

    // Imports a filter set written to a file, as the administrator's Import does.
    void ImportSet(const std::vector<FilterTemplate>& filters)
    {
        // Queued before the command runs, because the file is asked for while RunMenu is still
        // executing.
        prompter_.files.push_back(WriteFile(files_.filePath("set.tally"), WriteFilterSet(filters)));
        ASSERT_EQ(Console().Select({Root()}), S_OK);
        ASSERT_EQ(Console().RunMenu("Import filter settings..."), S_OK);
    }
    // Shows a filter node's list and waits until its keys are all in (or it shows its failure).
    void ShowList(const std::u16string& name)
    {
        ASSERT_EQ(Console().Select({Root(), name}), S_OK);
        WaitForList();
    }
    void WaitForList()
    {
        // The keys arrive after the selection has returned, so events must be pumped while
        // waiting. A loaded list has a status such as "All calls|600 items|"; a failed one has no
        // such status but shows the message view, so either ends the wait.
        ASSERT_TRUE(Testing::Eventually([&] {
            QCoreApplication::processEvents();
            return Console().ShowsMessageView() || Console().Status().contains('|');
        })) << "status '" << Console().Status().toStdString() << "' at "
            << QString::fromStdU16String(host_->NodeName(Console().View().Selected())).toStdString();
    }
    CFilterNode* Node(const std::u16string& name)
    {
        // Null when no node has the name or the node is no filter. Look the node up again after an
        // Import, which replaces the filters.
        const HSCOPEITEM id = Console().Find({Root(), name});
        return id ? dynamic_cast<CFilterNode*>(reinterpret_cast<CItemBase*>(host_->Node(id)->data.lParam)) : nullptr;
    }
    bool Dirty()
    {
        // IsDirty answers S_OK for changed and S_FALSE for unchanged, so success alone would not
        // tell them apart.
        ComPtr<IPersistStream> persist;
        host_->ComponentData(0)->QueryInterface(IID_IPersistStream, persist.PutVoid());
        return persist && persist->IsDirty() == S_OK;
    }
    void ClearDirty()
    {
        ComPtr<IPersistStream> persist;
        host_->ComponentData(0)->QueryInterface(IID_IPersistStream, persist.PutVoid());
        ASSERT_TRUE(persist);
        // The 1 asks Save to clear the changed mark; the saved bytes themselves are thrown away.
        ASSERT_EQ(persist->Save(MakeMemoryStream().Get(), 1), S_OK);
    }
    // The texts the core reads for the settings' keys around row, as the list must show them.
    std::vector<QStringList> Reference(const FilterSettings& settings, const std::vector<int>& rows)
    {
        // Read over the fixture's own connection, past the host and its list, so the comparison
        // covers what the list does with the rows.
        const KeyQuery query = BuildKeyQuery(settings, "", GetParam(), kDay + 1);
        const std::vector<std::int32_t> keys = ReadKeys(*db_, query);
        std::vector<QStringList> out;
        for (int row : rows) {
            const auto window = ReadRowWindow(*db_, keys, static_cast<std::size_t>(row), true);
            // The window is looked up by call key, not by row number; each row must be below the
            // number of keys.
            const CallRow& r = window.at(keys[static_cast<std::size_t>(row)]);
            QStringList texts;
            for (const auto& t : r.texts) texts << QString::fromStdU16String(t);
            // The type and the call hub ID are not among the texts and follow them as the last two
            // columns, at indexes 14 and 15.
            texts << (r.convType == 1 ? "System" : r.convType == 2 ? "Conversation" : "Conference")
                  << QString::number(r.callHubId);
            out.push_back(texts);
        }
        return out;
    }

    // Kept so that a test which has stored another connect string can return to the seeded store.
    std::string connect_;
    // Set only for PostgreSQL. Declared before db_, so that on destruction the connection closes
    // before its database goes.
    std::unique_ptr<Testing::TestPostgresDatabase> postgres_;
    std::unique_ptr<Db::Connection> db_;
    DWORD cookie_ = 0;
    // Answers are queued before a command and taken in order; messages, dialog titles and help
    // topics are recorded for the checks.
    Testing::ScriptedPrompter prompter_;
    std::unique_ptr<CConsoleHost> host_;
    std::unique_ptr<Testing::ConsoleDriver> console_;
    QTemporaryDir files_;
};

} // namespace KELvo::Tally::ConsoleTests
