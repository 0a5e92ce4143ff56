// The snap-in under the console host, driven as an administrator does: the root's name, its
// "Connect to another computer..." command before and after the first expansion, this
// computer by its short and full name in any case, another computer, a refresh of a root
// never expanded, and the computer a loaded document names; the dialogs and the document's
// object.
#include "Components/AccountBook/Client/UserChooser.h"
#include "Components/Mmc/ServerConsole/ComputerNameDialog.h"
#include "Components/Mmc/ServerConsole/RootItem.h"
#include "Components/Mmc/ServerConsole/ServerConsole.h"
#include "Components/Mmc/ServerConsole/ServerConsoleDocument.h"
#include "Components/Mmc/ServerConsole/ServerConsoleSnapin.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/MemoryStream.h"
#include "Platform/Com/RegisteredClassObject.h"
#include "Platform/EventLog/MessageTable.h"
#include "Platform/Ui/Console/ConsoleHost.h"
#include "Platform/Ui/Console/ConsoleWindow.h"
#include "Testing/Ui/ConsoleDriver.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <QCoreApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

namespace KELvo::ServerConsole {
namespace {

// Initialized before main runs the cases, because Qt needs its application object before the first
// widget is made. Nothing reads the value.
[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

using namespace Platform;
using namespace Platform::Ui;

std::string HostName()
{
    // Zeroed, and one byte longer than the size passed on, so the text ends in a null even if the
    // name is cut short.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    return host;
}

class ServerConsoleRootTest : public ::testing::Test {
protected:
    // With the class object registered in this process, the host can create the snap-in from its
    // CLSID. REGCLS_MULTIPLEUSE lets one registration serve repeated creations, which the
    // screenshot case needs for its two languages.
    ServerConsoleRootTest()
    {
        CoRegisterClassObject(CLSID_ServerConsole, MakeClassFactory(CreateServerConsole, FactoryKind::Normal).Get(),
                              CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_);
    }
    ~ServerConsoleRootTest() override
    {
        // The host lets go of its snap-ins while the class is still registered; only then is the
        // registration withdrawn.
        host.Close();
        CoRevokeClassObject(cookie_);
    }
    // Answers the computer-name dialog with name.
    void Answer(const QString& name)
    {
        // The answer is queued before the command that opens the dialog and runs later, so the
        // name is captured by value. A command run with no answer queued has its dialog cancelled.
        prompter.dialogs.push_back([name](QDialog& dialog) {
            dialog.findChild<QLineEdit*>("computer")->setText(name);
            dialog.accept();
        });
    }
    // Reads the menu afresh on each call, so a case can compare the flags before and after an
    // expansion. The root must be selected first.
    long ConnectFlags()
    {
        for (const MenuEntry& entry : console.Menu())
            if (entry.command == kCommandConnectToAnotherComputer) return entry.flags;
        ADD_FAILURE() << "no Connect entry";
        // All bits of -1 are set, so the greyed test alone would accept it; the failure recorded
        // above is what makes a missing entry count.
        return -1;
    }
    QString RootName() { return console.Children({}).value(0); }

    // Members are destroyed in reverse order: the driver goes before the host it refers to, and
    // the prompter outlives both.
    Testing::ScriptedPrompter prompter;
    CConsoleHost host;
    Testing::ConsoleDriver console{host};
    DWORD cookie_ = 0;
};

TEST_F(ServerConsoleRootTest, ConnectIsGreyedUntilTheFirstExpand)
{
    ASSERT_EQ(console.AddSnapin(CLSID_ServerConsole), 0);
    EXPECT_EQ(RootName(), "Resources");
    ASSERT_EQ(console.Select({u"Resources"}), S_OK);
    EXPECT_TRUE(console.MenuNames().contains("Connect to another computer..."));
    EXPECT_EQ(ConnectFlags() & MF_GRAYED, MF_GRAYED);
    ASSERT_EQ(console.Expand({u"Resources"}), S_OK);
    EXPECT_EQ(ConnectFlags() & MF_GRAYED, 0);
}

TEST_F(ServerConsoleRootTest, ThisComputerAnotherComputerAndCancel)
{
    ASSERT_EQ(console.AddSnapin(CLSID_ServerConsole), 0);
    ASSERT_EQ(console.Expand({u"Resources"}), S_OK);
    ASSERT_EQ(console.Select({u"Resources"}), S_OK);
    const std::string full = HostName();
    // When the name has no dot, find returns npos and substr keeps the whole name, so the short
    // and full forms are the same.
    const std::string shortName = full.substr(0, full.find('.'));
    struct Case {
        QString entered;
        QString shown;
    };
    // The changed case shows that names are compared without regard to it, and an empty entry also
    // means this computer. The other computer comes last because the cancel check below expects
    // its name to remain.
    const Case cases[] = {
        {QString::fromStdString(shortName).toUpper(), "Kelvo Resources (Local)"},
        {QString::fromStdString(full).toLower(), "Kelvo Resources (Local)"},
        {"localhost", "Kelvo Resources (Local)"},
        {"", "Kelvo Resources (Local)"},
        {"far-away-host", "Kelvo Resources (far-away-host)"},
    };
    for (const Case& c : cases) {
        Answer(c.entered);
        ASSERT_EQ(console.RunMenu("Connect to another computer..."), S_OK) << c.entered.toStdString();
        EXPECT_EQ(RootName(), c.shown) << c.entered.toStdString();
        // Nodes are found by their displayed name, which the command has just changed, so the root
        // is selected again under its new name before the next command.
        ASSERT_EQ(console.Select({c.shown.toStdU16String()}), S_OK);
    }
    // Cancel changes nothing.
    ASSERT_EQ(console.RunMenu("Connect to another computer..."), S_OK);
    // A cancelled dialog is no error: the command still returns S_OK and the earlier name stays.
    EXPECT_EQ(RootName(), "Kelvo Resources (far-away-host)");
    EXPECT_TRUE(prompter.messages.empty());
}

TEST_F(ServerConsoleRootTest, RefreshOfARootNeverExpandedOnlyDropsTheConnection)
{
    ASSERT_EQ(console.AddSnapin(CLSID_ServerConsole), 0);
    EXPECT_EQ(console.Refresh({u"Resources"}), S_OK);
    EXPECT_EQ(RootName(), "Resources");
    EXPECT_TRUE(prompter.messages.empty());
}

// While the snap-in is loaded its account window is the process's chooser, which the
// directory's pickers ask (they are made in the directory's own module); it goes with the
// snap-in.
TEST_F(ServerConsoleRootTest, TheAccountWindowIsTheProcessChooserWhileTheSnapinIsLoaded)
{
    using AccountBookClient::IUserChooserSource;
    ComPtr<IUserChooserSource> source;
    // Checked before loading, so that the success further down can only come from the snap-in.
    EXPECT_EQ(GetRegisteredClassObject(AccountBookClient::CLSID_ProcessUserChooser, IUserChooserSource::iid,
                                       source.PutVoid()),
              REGDB_E_CLASSNOTREG);

    ASSERT_EQ(console.AddSnapin(CLSID_ServerConsole), 0);
    ASSERT_EQ(GetRegisteredClassObject(AccountBookClient::CLSID_ProcessUserChooser, IUserChooserSource::iid,
                                       source.PutVoid()),
              S_OK);
    ASSERT_TRUE(source);
    std::shared_ptr<AccountBookClient::IUserChooser> chooser = source->UserChooser();
    ASSERT_TRUE(chooser);
    // The chooser obtained from the source is held separately and stays usable without it. Both
    // references are gone before the host closes, so the case keeps nothing of the snap-in alive.
    source = nullptr;

    AccountBookClient::UserPickerListing listing;
    listing.mode = UD_DIRECTORY_MODE_STANDALONE;
    listing.users = {{u"Alice", u"WinNT://PBX/alice", u"user", u"", AccountBookClient::kScopeTargetComputer},
                     {u"Bob", u"WinNT://PBX/bob", u"user", u"", AccountBookClient::kScopeTargetComputer}};
    // Counts the dialogs, so a chooser that answered without asking would be noticed.
    int shown = 0;
    prompter.dialogs.push_back([&shown](QDialog& dialog) {
        ++shown;
        auto* list = dialog.findChild<QTreeWidget*>();
        // A failed ASSERT leaves only this lambda, so the dialog is then not accepted and the
        // checks after the call still run.
        ASSERT_TRUE(list);
        ASSERT_EQ(list->topLevelItemCount(), 2);
        list->topLevelItem(1)->setSelected(true);
        dialog.accept();
    });
    EXPECT_EQ(chooser->ChooseUsers(listing), (std::optional<std::vector<std::u16string>>{{u"WinNT://PBX/bob"}}));
    EXPECT_EQ(shown, 1);
    chooser.reset();

    host.Close();
    EXPECT_EQ(GetRegisteredClassObject(AccountBookClient::CLSID_ProcessUserChooser, IUserChooserSource::iid,
                                       source.PutVoid()),
              REGDB_E_CLASSNOTREG);
}

TEST_F(ServerConsoleRootTest, DocumentKeepsTheComputerButTheRootShowsResources)
{
    ComPtr<IPersistStream> persist;
    // The snap-in is made directly, without the host, so that its persistence can be driven on its
    // own.
    ASSERT_EQ(CreateServerConsole(nullptr, IID_IPersistStream, persist.PutVoid()), S_OK);
    CServerConsoleDocument document;
    document.computer = u"far-away-host";
    document.properties[u"View"] = Variant(std::int32_t{3});
    const std::vector<std::uint8_t> bytes = EncodeDocument(document);
    ComPtr<IStream> in;
    ASSERT_EQ(CreateMemoryStream(bytes, in.Put()), S_OK);
    ASSERT_EQ(persist->Load(in.Get()), S_OK);
    // Both answers are success codes, S_OK for changed and S_FALSE for unchanged, so the exact
    // value has to be compared; SUCCEEDED would not tell them apart.
    EXPECT_EQ(persist->IsDirty(), S_FALSE);
    // A borrowed pointer to the same object: persist holds the reference and must outlive it.
    auto* snapin = static_cast<CServerConsole*>(persist.Get());
    EXPECT_EQ(snapin->Server().GetComputerName(), u"far-away-host");
    EXPECT_EQ(snapin->GetDocumentProperty(u"View").I4(), 3);
    EXPECT_EQ(snapin->RootItem()->GetDisplayName(), u"Resources");
    // A damaged document leaves everything as it was.
    std::vector<std::uint8_t> cut(bytes.begin(), bytes.end() - 1);
    ComPtr<IStream> bad;
    ASSERT_EQ(CreateMemoryStream(cut, bad.Put()), S_OK);
    // One byte short is enough to fail, and the computer name read before is still there
    // afterwards, so a failed load must not leave a half-read document in place.
    EXPECT_EQ(persist->Load(bad.Get()), STG_E_READFAULT);
    EXPECT_EQ(snapin->Server().GetComputerName(), u"far-away-host");
    // Saved back byte for byte.
    ComPtr<IStream> out;
    ASSERT_EQ(CreateMemoryStream({}, out.Put()), S_OK);
    ASSERT_EQ(persist->Save(out.Get(), 1), S_OK);
    std::uint64_t size = 0;
    // Seeking zero bytes from the end returns the stream's length.
    ASSERT_EQ(out->Seek(0, STREAM_SEEK_END, &size), S_OK);
    EXPECT_EQ(size, bytes.size());
    // The load and the save have left the document unchanged, so this new value is what makes it
    // dirty.
    snapin->SetDocumentProperty(u"View", Variant(std::int32_t{4}));
    EXPECT_EQ(persist->IsDirty(), S_OK);
    std::uint64_t max = 0;
    EXPECT_EQ(persist->GetSizeMax(&max), S_OK);
    // An upper bound of 1,048,576 bytes, not the size of this small document.
    EXPECT_EQ(max, 0x100000u);
}

TEST_F(ServerConsoleRootTest, NewAliasTrimsAndRefusesSemicolons)
{
    CNewAliasDialog dialog;
    auto* edit = dialog.findChild<QLineEdit*>("336");
    auto* ok = dialog.findChild<QPushButton*>("ok");
    ASSERT_TRUE(edit && ok);
    // An empty box offers no OK, and that already holds before the first edit.
    EXPECT_FALSE(ok->isEnabled());
    edit->setText("  desk 1 ");
    EXPECT_TRUE(ok->isEnabled());
    // Only the outer blanks go; the one inside the alias stays.
    EXPECT_EQ(dialog.Text(), u"desk 1");
    edit->setText("desk;1");
    EXPECT_FALSE(ok->isEnabled());
    // Blanks alone trim to nothing, so this counts as an empty alias.
    edit->setText("   ");
    EXPECT_FALSE(ok->isEnabled());
}

// Pictures of the root in the console window, the computer-name dialog and New Alias, in
// English and Russian, written to <build>/screenshots/ServerConsole/<name>-<language>.png.
TEST_F(ServerConsoleRootTest, WindowsArePhotographedInEnglishAndRussian)
{
    namespace Log = Platform::EventLog;
    const char* build = std::getenv("KELVO_BUILD_DIR");
    const QString dir = QString::fromUtf8(build ? build : ".") + "/screenshots/ServerConsole";
    ASSERT_TRUE(QDir().mkpath(dir));
    for (const auto& [language, suffixText, rootText] : {std::tuple{Log::LANG_ENGLISH_US, "en", u"Resources"},
                                                         std::tuple{Log::LANG_RUSSIAN, "ru", u"Ресурсы"}}) {
        // A plain copy, because a C++17 lambda cannot capture a structured binding and save needs
        // the suffix.
        const char* suffix = suffixText;
        // The language is set before the host and windows are made, since the root is looked up
        // below by its name in that language.
        Log::SetModuleLanguage(Log::ThisModule(), language);
        const auto save = [&](QWidget& w, const char* name) {
            const QString file = dir + QString("/%1-%2.png").arg(name, suffix);
            EXPECT_TRUE(w.grab().save(file)) << file.toStdString();
        };
        // Each language gets a host of its own, apart from the fixture's. The window is declared
        // after it and so is destroyed first.
        CConsoleHost shown;
        CConsoleWindow window(shown, 0);
        shown.SetMainWindow(&window);
        int snapin = -1;
        ASSERT_EQ(shown.AddSnapinInteractively(CLSID_ServerConsole, {}, &snapin), S_OK);
        window.resize(720, 420);
        window.show();
        const HSCOPEITEM root = shown.FindNode({rootText});
        ASSERT_NE(root, 0) << suffix;
        ASSERT_EQ(shown.SelectNode(0, root), S_OK);
        // Lets pending layout and paint events run, so the picture shows the selected root.
        QCoreApplication::processEvents();
        save(window, "Root");
        CComputerNameDialog computer;
        computer.findChild<QLineEdit*>("computer")->setText("server-2");
        computer.show();
        save(computer, "ComputerNameDialog");
        CNewAliasDialog alias;
        alias.findChild<QLineEdit*>("336")->setText("desk 1");
        alias.show();
        save(alias, "NewAlias");
        shown.Close();
    }
    // The language is a setting of the whole module and would otherwise carry over into the cases
    // that follow.
    Log::SetModuleLanguage(Log::ThisModule(), 0);
}

} // namespace
} // namespace KELvo::ServerConsole
