// The recording database's console on the server the run command starts, from the console's
// own process as the administrator runs it: the set-up's role admits the administrators, so
// the console reaches the recording store of a new server and shows its Lines and Users
// instead of the refusal. On SQLite and on PostgreSQL.
#include "Components/Mmc/OstrelConsole/OstrelConsoleSnapin.h"
#include "Components/Mmc/OstrelConsole/OstrelConsoleStrings.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Ui/Console/ConsoleHost.h"
#include "Testing/Acceptance/Acceptance.h"
#include "Testing/TempStateRoot.h"
#include "Testing/TestNetwork.h"
#include "Testing/TestPostgresDatabase.h"
#include "Testing/Ui/ConsoleDriver.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <unistd.h>

namespace {

Testing::TestNetwork network;
const bool g_app = Testing::UseOffscreenApplication();

namespace fs = std::filesystem;
using namespace Platform;
using namespace Platform::Ui;
using namespace KELvo::OstrelConsole;

const fs::path kBin = KELVO_PROGRAM_FOLDER;

class OstrelConsoleAcceptanceTest : public Testing::TempStateRootTest {
protected:
    void Run(bool postgres);
};

void OstrelConsoleAcceptanceTest::Run(bool postgres)
{
    std::unique_ptr<Testing::TestPostgresDatabase> database;
    if (postgres) database = std::make_unique<Testing::TestPostgresDatabase>();
    Testing::AcceptanceServer server(kBin, database ? std::optional(database->ConnectionString()) : std::nullopt);
    server.SetUserSetUp([] {});
    ASSERT_NO_FATAL_FAILURE(server.Start());
    {
        DWORD cookie = 0;
        ASSERT_EQ(CoRegisterClassObject(CLSID_OstrelConsole, MakeClassFactory(CreateOstrelConsole, FactoryKind::Normal).Get(),
                                        CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
                  S_OK);
        Testing::ScriptedPrompter prompter;
        CConsoleHost host;
        host.NewView();
        Testing::ConsoleDriver console(host);
        ASSERT_GE(console.AddSnapin(CLSID_OstrelConsole), 0);
        const std::u16string title = Text(IDS_PROJNAME);
        ASSERT_EQ(console.Expand({title}), S_OK);
        char name[256] = {};
        ::gethostname(name, sizeof name - 1);
        const std::u16string root = title + u" (" + Utf8ToUtf16(name) + u")";
        ASSERT_EQ(console.Children({root}), (QStringList{QString::fromStdU16String(Text(IDS_LINES)),
                                                         QString::fromStdU16String(Text(IDS_USERS))}))
            << console.MessageBody().toStdString() << server.Diagnostics();
        ASSERT_EQ(console.Select({root}), S_OK);
        EXPECT_FALSE(console.ShowsMessageView()) << console.MessageBody().toStdString();
        host.Close();
        CoRevokeClassObject(cookie);
    }
    server.ExpectOrderedStop();
}

TEST_F(OstrelConsoleAcceptanceTest, TheAdministratorsConsoleReachesTheRecordingStoreOfTheServerOnSqlite) { Run(false); }

TEST_F(OstrelConsoleAcceptanceTest, TheAdministratorsConsoleReachesTheRecordingStoreOfTheServerOnPostgresql) { Run(true); }

} // namespace
