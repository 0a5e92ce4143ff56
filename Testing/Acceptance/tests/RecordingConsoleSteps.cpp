#include "Testing/Acceptance/tests/RecordingConsoleSteps.h"

#include "Components/Mmc/ConsoleUi/AccessRightsPage.h"
#include "Components/Mmc/OstrelConsole/AddLineDialog.h"
#include "Components/Mmc/OstrelConsole/OstrelConsoleSnapin.h"
#include "Components/Mmc/OstrelConsole/OstrelConsoleStrings.h"
#include "Components/Ostrel/OstrelStore/OstrelStore.h"
#include "Components/Ostrel/RecordingDb/RecordingProcedures.h"
#include "Components/Ostrel/RecordingDb/RecordingSettings.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/Db/Db.h"
#include "Platform/Ui/Console/ConsoleHost.h"
#include "Testing/Ui/ConsoleDriver.h"
#include "Testing/Wait.h"

#include <QComboBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <unistd.h>

namespace Testing {

// The recording's file in the recording folder.
constexpr char kRecordingFile[] = "alice-bob.wav";

std::filesystem::path RecordingFolder() { return Platform::StateDir() / "recordings"; }

// What the phone heard in its last call, kept as the conversation's recording.
void KeepRecording(const SoftPhone& phone)
{
    ASSERT_FALSE(phone.HeardSamples().empty()) << phone.Output();
    std::filesystem::create_directories(RecordingFolder());
    std::filesystem::copy_file(phone.Heard(), RecordingFolder() / kRecordingFile,
                               std::filesystem::copy_options::overwrite_existing);
}

// alice's call to bob filed in the recording database the store reads, as the supervision
// module's writer files a finished recording: the call record and a party on each line.
void FileRecording(const LoggedConversation& logged)
{
    namespace Ostrel = KELvo::Ostrel;
    const std::optional<std::string> connectString = Ostrel::FindRecordingConnectString();
    ASSERT_TRUE(connectString.has_value());
    Platform::Db::Connection db(*connectString);
    Ostrel::InstallRecordingSchema(db);
    Ostrel::CRecordingProcedures procedures(db);
    const auto seconds = static_cast<std::int32_t>(std::lround((logged.end - logged.start) * 86400));
    Ostrel::CallRecordRow call;
    call.orgName = kAlice.name;
    call.orgNumber = kAlice.number;
    call.orgLine = logged.line1;
    call.destName = kBob.name;
    call.destNumber = kBob.number;
    call.destLine = logged.line2;
    call.startTime = logged.start;
    call.duration = seconds;
    call.mediaFileName = kRecordingFile;
    call.folder = procedures.InsertFolder(RecordingFolder().string());
    call.mediaFileSize = static_cast<std::int64_t>(std::filesystem::file_size(RecordingFolder() / kRecordingFile));
    const std::int32_t record = procedures.InsertCallRecord(call);
    std::int32_t order = 1;
    for (const std::string& line : {logged.line1, logged.line2}) {
        Ostrel::PartyRow party;
        party.callRecord = record;
        party.durationMs = seconds * 1000;
        party.line = line;
        party.number = order == 1 ? kAlice.number : kBob.number;
        party.partyOrder = order;
        party.isDestination = order == 2;
        party.lineType = 2;
        party.callId = "c" + std::to_string(order++);
        procedures.InsertParty(party);
    }
}

namespace {

// The store's facade for the console's own account, as the console itself makes it.
Platform::ComPtr<KELvo::Ostrel::IOstrelDBConnection> ConsoleAccountsFacade()
{
    Platform::ComPtr<KELvo::ICAFacadeFactory> factory;
    Platform::ComPtr<Platform::IDispatch> facade;
    Platform::ComPtr<KELvo::Ostrel::IOstrelDBConnection> connection;
    if (Platform::CoCreateInstance(KELvo::Ostrel::CLSID_OstrelDBFacadeFactory, nullptr, Platform::CLSCTX_ALL,
                                   KELvo::ICAFacadeFactory::iid, factory.PutVoid()) == Platform::S_OK &&
        factory->CreateFacade(Platform::Bstr(u"admin"), facade.Put()) == Platform::S_OK)
        facade->QueryInterface(KELvo::Ostrel::IOstrelDBConnection::iid, connection.PutVoid());
    return connection;
}

// How many records a selection of everything returns to that account; -1 when it fails.
// The set of the last one that returned records is kept in `kept`.
std::int32_t RecordsSelected(KELvo::Ostrel::IOstrelDBConnection* connection,
                                    Platform::ComPtr<KELvo::Ostrel::IOstrelDBRecords>* kept = nullptr)
{
    Platform::SafeArray keys(Platform::VT_I4, 2);
    keys.Put({0}, Platform::Variant(static_cast<std::int32_t>(KELvo::Ostrel::RecordingField_RecordID)));
    keys.Put({1}, Platform::Variant(std::int32_t{0}));
    Platform::Variant order = Platform::Variant::FromArray(std::move(keys));
    Platform::ComPtr<KELvo::Ostrel::IOstrelDBRecords> records;
    std::int32_t count = -1;
    if (connection->SelectOstrelRecordsEx(0, 0, 0, 0, Platform::Bstr(), &order, Platform::Bstr(), 0, Platform::Bstr(),
                                          records.Put()) != Platform::S_OK ||
        !records || records->get_Count(&count) != Platform::S_OK)
        return -1;
    if (kept && count > 0) *kept = records;
    return count;
}

// The first bytes of the first record's file as the store plays it to that account, or the
// failure.
std::string Played(KELvo::Ostrel::IOstrelDBRecords* records)
{
    Platform::ComPtr<KELvo::Ostrel::IOstrelMediaStream> stream;
    if (const Platform::HRESULT hr = records->GetMediaStream(0, stream.Put()); hr != Platform::S_OK || !stream)
        return "GetMediaStream " + std::to_string(static_cast<unsigned>(hr));
    Platform::Bstr bytes;
    if (const Platform::HRESULT hr = stream->ReadNext(4, &bytes); hr != Platform::S_OK)
        return "ReadNext " + std::to_string(static_cast<unsigned>(hr));
    return std::string(reinterpret_cast<const char*>(bytes.View().data()), std::min<std::size_t>(bytes.ByteLength(), 4));
}

KELvo::ConsoleUi::CAccessRightsPage* RightsPage(Platform::Ui::CPropertySheet* sheet)
{
    for (int i = 0; sheet && i < sheet->PageCount(); ++i)
        if (auto* page = dynamic_cast<KELvo::ConsoleUi::CAccessRightsPage*>(sheet->Page(i))) {
            sheet->SetActivePage(i);
            return page;
        }
    return nullptr;
}

// The messages the console showed, for failure messages.
std::string Shown(const ScriptedPrompter& prompter)
{
    std::string text;
    for (const auto& message : prompter.messages) text += "\n" + message.text.toStdString();
    return text;
}

} // namespace

// The recording console on the running server: the administrators find the filed call by
// the store's default; New > Line... offers both lines of the call and alice's is added,
// showing Everyone allowed; the administrators' group denied view and listening on it, the
// call is no longer theirs to find nor to play; allowed again, it is returned again.
void RightsDecideTheSelection(const LoggedConversation& logged, ScriptedPrompter& prompter)
{
    using namespace Platform;
    using namespace Platform::Ui;
    using namespace KELvo::OstrelConsole;
    // The rows of the rights page: view first, listen last.
    constexpr std::size_t kViewRow = 0, kListenRow = 3;
    const QString alicesLine = QString::fromStdString(logged.line1);
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(CLSID_OstrelConsole, MakeClassFactory(CreateOstrelConsole, FactoryKind::Normal).Get(),
                                    CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
              S_OK);
    struct Revoke {
        DWORD cookie;
        ~Revoke() { CoRevokeClassObject(cookie); }
    } revoke{cookie};
    CConsoleHost host;
    host.NewView();
    ConsoleDriver console(host);
    ASSERT_GE(console.AddSnapin(CLSID_OstrelConsole), 0);
    const std::u16string title = Text(IDS_PROJNAME);
    ASSERT_EQ(console.Expand({title}), S_OK);
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    const std::u16string root = title + u" (" + Utf8ToUtf16(name) + u")";
    const std::u16string lines = Text(IDS_LINES);
    ASSERT_EQ(console.Children({root}), (QStringList{QString::fromStdU16String(lines), QString::fromStdU16String(Text(IDS_USERS))}))
        << console.MessageBody().toStdString() << Shown(prompter);
    ASSERT_EQ(console.Select({root}), S_OK);
    EXPECT_FALSE(console.ShowsMessageView()) << console.MessageBody().toStdString();

    // No line has rights of its own yet: the administrators see the call by the store's
    // default for its role, once it is filed (a server that records files it after the call).
    const ComPtr<KELvo::Ostrel::IOstrelDBConnection> facade = ConsoleAccountsFacade();
    ASSERT_TRUE(facade);
    ASSERT_TRUE(Eventually([&] { return RecordsSelected(facade.Get()) == 1; }, std::chrono::seconds(20)))
        << RecordsSelected(facade.Get());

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

    const auto editAdministrators = [&](bool deny) {
        ASSERT_EQ(console.SelectRows({0}), S_OK);
        CPropertySheet* sheet = console.OpenProperties(0);
        ASSERT_NE(sheet, nullptr);
        KELvo::ConsoleUi::CAccessRightsPage* page = RightsPage(sheet);
        ASSERT_NE(page, nullptr);
        ConsoleDriver::Settle();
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
        ConsoleDriver::Settle();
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

    ASSERT_NO_FATAL_FAILURE(editAdministrators(false));
    found.Reset();
    ASSERT_EQ(RecordsSelected(facade.Get(), &found), 1) << storedText();
    EXPECT_EQ(Played(found.Get()), "RIFF");
    host.Close();
}

} // namespace Testing
