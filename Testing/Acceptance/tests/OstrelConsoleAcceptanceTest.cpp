// The recording database's console on the server the run command starts, from the console's
// own process as the administrator runs it: the set-up's role admits the administrators, so
// the console reaches the recording store of a new server and shows its Lines and Users
// instead of the refusal. alice calls bob through the server and the conversation the call
// log keeps is filed in the recording database with the writer's own procedures, what bob's
// phone heard as its file; the console's add-line dialog then offers the line alice's call
// came in on, adding it shows Everyone allowed, and the rights the administrator gives that
// line decide whether the store's selection asked by the console's account returns the call
// and whether its file plays. On SQLite and on PostgreSQL.
#include "Components/Mmc/ConsoleUi/AccessRightsPage.h"
#include "Components/Mmc/OstrelConsole/AddLineDialog.h"
#include "Components/Mmc/OstrelConsole/OstrelConsoleSnapin.h"
#include "Components/Mmc/OstrelConsole/OstrelConsoleStrings.h"
#include "Components/Ostrel/OstrelStore/OstrelStore.h"
#include "Components/Ostrel/RecordingDb/RecordingProcedures.h"
#include "Components/Ostrel/RecordingDb/RecordingSettings.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/Db/Db.h"
#include "Platform/Ui/Console/ConsoleHost.h"
#include "Testing/Acceptance/Acceptance.h"
#include "Testing/TempStateRoot.h"
#include "Testing/TestNetwork.h"
#include "Testing/TestPostgresDatabase.h"
#include "Testing/Ui/ConsoleDriver.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"
#include "Testing/Wait.h"

#include <QComboBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

// The rows of the rights page: view first, listen last.
constexpr std::size_t kViewRow = 0, kListenRow = 3;

// Where the recorded conversation's file is kept: the recording tree's folder under the
// state root, and the file's name in it.
fs::path RecordingFolder() { return Platform::StateDir() / "recordings"; }
constexpr char kRecordingFile[] = "alice-bob.wav";

// alice calls bob, bob answers, both talk a moment and alice hangs up: the conversation the
// call log then keeps, and what bob heard of it kept as its recording.
void AliceCallsBob(Testing::AcceptanceServer& server, Testing::LoggedConversation& logged)
{
    Testing::SoftPhone alice(Testing::kAlice, server.SipAddress());
    Testing::SoftPhone bob(Testing::kBob, server.SipAddress());
    ASSERT_TRUE(alice.Ready() && bob.Ready());
    ASSERT_TRUE(alice.Registered()) << alice.Output() << server.Diagnostics();
    ASSERT_TRUE(bob.Registered()) << bob.Output() << server.Diagnostics();
    alice.Dial(Testing::kBob.number);
    ASSERT_TRUE(bob.Saw("Incoming call")) << bob.Output() << alice.Output() << server.Diagnostics();
    bob.Answer();
    ASSERT_TRUE(bob.Saw("Call established")) << bob.Output();
    ASSERT_TRUE(alice.Saw("Call established")) << alice.Output();
    ASSERT_TRUE(Testing::Eventually([&] { return bob.HeardMs() >= 1000; }, std::chrono::seconds(30))) << bob.Output();
    alice.HangUp();
    EXPECT_TRUE(alice.Saw(" terminated (duration")) << alice.Output();
    EXPECT_TRUE(bob.Saw(" terminated (duration")) << bob.Output();
    ASSERT_FALSE(bob.HeardSamples().empty());
    fs::create_directories(RecordingFolder());
    fs::copy_file(bob.Heard(), RecordingFolder() / kRecordingFile, fs::copy_options::overwrite_existing);
    ASSERT_TRUE(Testing::Eventually([&] { return !server.Conversations().empty(); }, std::chrono::seconds(20)))
        << server.Diagnostics();
    const std::vector<Testing::LoggedConversation> conversations = server.Conversations();
    ASSERT_EQ(conversations.size(), 1u);
    logged = conversations[0];
    ASSERT_EQ(logged.line2, server.LineOf(Testing::kBob));
    ASSERT_FALSE(logged.line1.empty());
    ASSERT_NE(logged.line1, logged.line2);
}

// The conversation filed in the recording database the store reads, as the supervision
// module's writer files a finished recording: the call record and a party on each line.
void FileRecording(const Testing::LoggedConversation& logged)
{
    const std::optional<std::string> connectString = KELvo::Ostrel::FindRecordingConnectString();
    ASSERT_TRUE(connectString.has_value());
    Db::Connection db(*connectString);
    KELvo::Ostrel::InstallRecordingSchema(db);
    KELvo::Ostrel::CRecordingProcedures procedures(db);
    const auto seconds = static_cast<std::int32_t>(std::lround((logged.end - logged.start) * 86400));
    KELvo::Ostrel::CallRecordRow call;
    call.orgName = Testing::kAlice.name;
    call.orgNumber = Testing::kAlice.number;
    call.orgLine = logged.line1;
    call.destName = Testing::kBob.name;
    call.destNumber = Testing::kBob.number;
    call.destLine = logged.line2;
    call.startTime = logged.start;
    call.duration = seconds;
    call.mediaFileName = kRecordingFile;
    call.folder = procedures.InsertFolder(RecordingFolder().string());
    call.mediaFileSize = static_cast<std::int64_t>(fs::file_size(RecordingFolder() / kRecordingFile));
    const std::int32_t record = procedures.InsertCallRecord(call);
    std::int32_t order = 1;
    for (const std::string& line : {logged.line1, logged.line2}) {
        KELvo::Ostrel::PartyRow party;
        party.callRecord = record;
        party.durationMs = seconds * 1000;
        party.line = line;
        party.number = order == 1 ? Testing::kAlice.number : Testing::kBob.number;
        party.partyOrder = order;
        party.isDestination = order == 2;
        party.lineType = 2;
        party.callId = "c" + std::to_string(order++);
        procedures.InsertParty(party);
    }
}

// The store's facade for the console's own account, as the console itself makes it.
ComPtr<KELvo::Ostrel::IOstrelDBConnection> ConsoleAccountsFacade()
{
    ComPtr<KELvo::ICAFacadeFactory> factory;
    ComPtr<IDispatch> facade;
    ComPtr<KELvo::Ostrel::IOstrelDBConnection> connection;
    if (CoCreateInstance(KELvo::Ostrel::CLSID_OstrelDBFacadeFactory, nullptr, CLSCTX_ALL, KELvo::ICAFacadeFactory::iid,
                         factory.PutVoid()) == S_OK &&
        factory->CreateFacade(Bstr(u"admin"), facade.Put()) == S_OK)
        facade->QueryInterface(KELvo::Ostrel::IOstrelDBConnection::iid, connection.PutVoid());
    return connection;
}

// How many records a selection of everything returns to that account; -1 when it fails.
// The set of the last one that returned records is kept in `kept`.
std::int32_t RecordsSelected(KELvo::Ostrel::IOstrelDBConnection* connection,
                             ComPtr<KELvo::Ostrel::IOstrelDBRecords>* kept = nullptr)
{
    SafeArray keys(VT_I4, 2);
    keys.Put({0}, Variant(static_cast<std::int32_t>(KELvo::Ostrel::RecordingField_RecordID)));
    keys.Put({1}, Variant(std::int32_t{0}));
    Variant order = Variant::FromArray(std::move(keys));
    ComPtr<KELvo::Ostrel::IOstrelDBRecords> records;
    std::int32_t count = -1;
    if (connection->SelectOstrelRecordsEx(0, 0, 0, 0, Bstr(), &order, Bstr(), 0, Bstr(), records.Put()) != S_OK || !records ||
        records->get_Count(&count) != S_OK)
        return -1;
    if (kept && count > 0) *kept = records;
    return count;
}

// The first bytes of the first record's file as the store plays it to that account, or the
// failure.
std::string Played(KELvo::Ostrel::IOstrelDBRecords* records)
{
    ComPtr<KELvo::Ostrel::IOstrelMediaStream> stream;
    if (const HRESULT hr = records->GetMediaStream(0, stream.Put()); hr != S_OK || !stream)
        return "GetMediaStream " + std::to_string(static_cast<unsigned>(hr));
    Bstr bytes;
    if (const HRESULT hr = stream->ReadNext(4, &bytes); hr != S_OK)
        return "ReadNext " + std::to_string(static_cast<unsigned>(hr));
    return std::string(reinterpret_cast<const char*>(bytes.View().data()), std::min<std::size_t>(bytes.ByteLength(), 4));
}

KELvo::ConsoleUi::CAccessRightsPage* RightsPage(CPropertySheet* sheet)
{
    for (int i = 0; sheet && i < sheet->PageCount(); ++i)
        if (auto* page = dynamic_cast<KELvo::ConsoleUi::CAccessRightsPage*>(sheet->Page(i))) {
            sheet->SetActivePage(i);
            return page;
        }
    return nullptr;
}

class OstrelConsoleAcceptanceTest : public Testing::TempStateRootTest {
protected:
    void Run(bool postgres);
};

void OstrelConsoleAcceptanceTest::Run(bool postgres)
{
    std::unique_ptr<Testing::TestPostgresDatabase> database;
    if (postgres) database = std::make_unique<Testing::TestPostgresDatabase>();
    Testing::AcceptanceServer server(kBin, database ? std::optional(database->ConnectionString()) : std::nullopt);
    server.UseSuiteUsers();
    ASSERT_NO_FATAL_FAILURE(server.Start());
    Testing::LoggedConversation logged;
    ASSERT_NO_FATAL_FAILURE(AliceCallsBob(server, logged));
    ASSERT_NO_FATAL_FAILURE(FileRecording(logged));
    const QString alicesLine = QString::fromStdString(logged.line1);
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
        const std::u16string lines = Text(IDS_LINES);
        ASSERT_EQ(console.Children({root}), (QStringList{QString::fromStdU16String(lines), QString::fromStdU16String(Text(IDS_USERS))}))
            << console.MessageBody().toStdString() << server.Diagnostics();
        ASSERT_EQ(console.Select({root}), S_OK);
        EXPECT_FALSE(console.ShowsMessageView()) << console.MessageBody().toStdString();

        // No line has rights of its own yet: the administrators see the call by the store's
        // default for its role.
        const ComPtr<KELvo::Ostrel::IOstrelDBConnection> facade = ConsoleAccountsFacade();
        ASSERT_TRUE(facade);
        EXPECT_EQ(RecordsSelected(facade.Get()), 1);

        // New > Line... offers both lines of the call; alice's is chosen.
        QStringList offered;
        prompter.dialogs.push_back([&](QDialog& dialog) {
            auto& add = dynamic_cast<CAddLineDialog&>(dialog);
            for (int i = 0; i < add.Combo()->count(); ++i) offered << add.Combo()->itemText(i);
            add.Combo()->setCurrentIndex(add.Combo()->findText(alicesLine));
            EXPECT_TRUE(add.OkButton()->isEnabled());
            add.accept();
        });
        ASSERT_EQ(console.Select({root, lines}), S_OK);
        ASSERT_EQ(console.RunMenu("Line..."), S_OK);
        EXPECT_TRUE(offered.contains(alicesLine)) << offered.join(", ").toStdString();
        EXPECT_TRUE(offered.contains(QString::fromStdString(logged.line2))) << offered.join(", ").toStdString();
        ASSERT_EQ(console.Rows(), (std::vector<QStringList>{{alicesLine, "", "Everyone"}}));
        ComPtr<KELvo::Ostrel::IOstrelDBRecords> found;
        ASSERT_EQ(RecordsSelected(facade.Get(), &found), 1);
        // The file plays: what bob's phone heard, as it was filed.
        EXPECT_EQ(Played(found.Get()), "RIFF");

        // The administrators' group denied view and listening on alice's line: the call is no
        // longer theirs to find, and the set they found it in no longer plays it.
        const auto editAdministrators = [&](bool deny) {
            ASSERT_EQ(console.SelectRows({0}), S_OK);
            CPropertySheet* sheet = console.OpenProperties(0);
            ASSERT_NE(sheet, nullptr);
            KELvo::ConsoleUi::CAccessRightsPage* page = RightsPage(sheet);
            ASSERT_NE(page, nullptr);
            Testing::ConsoleDriver::Settle();
            const auto administrators = [&]() -> std::optional<std::size_t> {
                for (std::size_t i = 0; i < page->Entries().size(); ++i)
                    if (page->Entries()[i].shownName != u"Everyone" && !page->Entries()[i].inherited) return i;
                return std::nullopt;
            };
            if (!administrators()) page->AddTyped("KelvoAdmins");
            const std::optional<std::size_t> row = administrators();
            ASSERT_TRUE(row.has_value()) << prompter.messages.size();
            page->Select(*row);
            for (const std::size_t right : {kViewRow, kListenRow}) {
                page->SetRight(right, !deny, false);
                page->SetRight(right, deny, true);
                ASSERT_TRUE(page->RightChecked(right, deny));
                ASSERT_FALSE(page->RightChecked(right, !deny));
            }
            ASSERT_TRUE(sheet->Ok());
            Testing::ConsoleDriver::Settle();
        };
        const auto storedText = [&] {
            ComPtr<KELvo::Ostrel::IOstrelDBSecurityManager> manager;
            Bstr text;
            if (facade->get_SecurityManager(manager.Put()) == S_OK && manager)
                manager->GetObjectSD(Bstr::FromUtf8(logged.line1), KELvo::Ostrel::RecordableObjectType_Line, &text);
            return text.Utf8();
        };
        ASSERT_NO_FATAL_FAILURE(editAdministrators(true));
        EXPECT_EQ(RecordsSelected(facade.Get()), 0) << storedText();
        EXPECT_EQ(Played(found.Get()), "GetMediaStream " + std::to_string(0x80070005u)) << storedText();

        // Allowed again, it is returned again.
        ASSERT_NO_FATAL_FAILURE(editAdministrators(false));
        found.Reset();
        ASSERT_EQ(RecordsSelected(facade.Get(), &found), 1) << storedText();
        EXPECT_EQ(Played(found.Get()), "RIFF");
        host.Close();
        CoRevokeClassObject(cookie);
    }
    server.ExpectOrderedStop();
}

TEST_F(OstrelConsoleAcceptanceTest, TheRightsGivenInTheConsoleDecideWhetherTheAdministratorsFindACallOnSqlite) { Run(false); }

TEST_F(OstrelConsoleAcceptanceTest, TheRightsGivenInTheConsoleDecideWhetherTheAdministratorsFindACallOnPostgresql) { Run(true); }

} // namespace
