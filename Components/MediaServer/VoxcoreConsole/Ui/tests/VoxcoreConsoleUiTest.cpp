// The media-server snap-in as the console host runs it offscreen: created through the class
// registry from the module without widgets, which passes the class objects on from the widget
// module beside it (and says so when that module is missing); the tree with its menus, rows,
// questions and toolbars over a configuration the start-up builds in a throw-away store.
#include "Components/MediaServer/VoxcoreConsole/Core/ConsoleHandlers.h"
#include "Components/MediaServer/VoxcoreConsole/Ui/SnapinDialogs.h"
#include "Components/MediaServer/VoxcoreConsole/Ui/Visualizers.h"
#include "Components/MediaServer/VoxcoreConsole/VoxcoreConsoleClasses.h"
#include "Components/MediaServer/msc/reload.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Persist.h"
#include "Platform/Com/TaskMemory.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/Mmc/ConsoleUi/NaturalOrder.h"
#include "Platform/Registry/Key.h"
#include "Components/MediaServer/utils/digest.h"
#include "Components/Mmc/ConsoleUi/InPlaceEditors.h"
#include "Components/Mmc/ConsoleUi/ListCtrlGroupValues.h"
#include "Components/Mmc/ConsoleUi/ValueDialogs.h"
#include "Platform/EventLog/MessageTable.h"
#include "Platform/Ui/Console/ConsoleHost.h"
#include "Platform/Ui/Console/ConsoleWindow.h"
#include "Testing/FakeMediaService.h"
#include "Testing/TempStateRoot.h"
#include "Testing/TestNetwork.h"
#include "Components/MediaServer/VoxcoreConsole/Ui/tests/ConsoleSteps.h"
#include "Testing/Ui/ConsoleDriver.h"
#include "Testing/Ui/Screenshots.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QLineEdit>
#include <QLocale>
#include <QDialog>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <functional>

namespace msc::console_ui {
namespace {

// The program's own interfaces (198.18.0.1 and .2), entered before any thread starts: the
// start-up's listeners and the listener dialog's addresses are the same on every machine.
Testing::TestNetwork network;
// Initialisers in one source file run in the order written, so the application starts after the
// network above is in place and before any test body. Nothing reads the value; the variable exists
// for its initialiser, hence maybe_unused.
[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

using namespace Platform;
using namespace Platform::Ui;
using console_module::CLSID_VoxcoreConsole;
using console_module::CLSID_VoxcoreConsoleAbout;
using Path = Testing::ConsoleDriver::Path;
using namespace VoxcoreConsoleSteps;
namespace Reg = Platform::Registry;

const std::u16string kRoot = u"IP-telephony";

using GetClassObjectEntry = HRESULT (*)(const CLSID&, const IID&, void**);

// Takes over a string the callee allocated: it copies the text first and then frees the buffer, so
// the pointer must not be used afterwards. A null pointer becomes "<null>", because a
// std::u16string can't be built from null and the marker makes a failed comparison readable.
std::u16string Take(LPOLESTR text)
{
    std::u16string out = text ? std::u16string(text) : std::u16string(u"<null>");
    CoTaskMemFree(text);
    return out;
}

// Every test registers the module afresh and drives a host of its own. Tests queue their dialog
// scripts and answers in prompter, act through console, and then read what the prompter recorded.
// Its lists keep growing through a test, so the expected counts below are running totals.
class VoxcoreConsoleUiTest : public Testing::TempStateRootTest {
protected:
    // A failed assertion here skips the test body, but TearDown still runs, so Close can also meet
    // a host to which no snap-in was added.
    void SetUp() override { ASSERT_EQ(RegisterModule(VOXCORE_CONSOLE_MODULE), S_OK); }
    void TearDown() override { host.Close(); }

    // Adds the snap-in as an administrator does and selects the node.
    void Open(const Path& path = {kRoot})
    {
        // AddSnapin reports failure as a negative number. An ASSERT in this helper leaves only the
        // helper, so after a failure the calling test carries on and reports follow-on errors; the
        // first message is the one to read.
        ASSERT_GE(console.AddSnapin(CLSID_VoxcoreConsole), 0);
        ASSERT_EQ(console.Select(path), S_OK);
    }
    // Looks a command up by its shown text with the '&' shortcut marks removed; row -1 means the
    // selected node's own menu. An absent command gives -1, which has every bit set, so a check
    // such as (flags & MF_GRAYED) == 0 fails for a missing entry instead of taking it for an
    // enabled one.
    long FlagsOf(const QString& name, int row = -1)
    {
        for (const MenuEntry& entry : console.Menu(row))
            if (QString::fromStdU16String(entry.name).remove(QLatin1Char('&')) == name) return entry.flags;
        return -1;
    }
    std::vector<QString> Captions()
    {
        std::vector<QString> captions;
        for (const Testing::ShownMessage& m : prompter.messages) captions.push_back(m.text);
        return captions;
    }

    // Members are destroyed from the bottom up: console, which is built on host, goes first, then
    // host, then prompter. Keep this order, so that the driver never outlives its host and the
    // prompter is there for the host's whole life.
    Testing::ScriptedPrompter prompter;
    CConsoleHost host;
    Testing::ConsoleDriver console{host};
};

// ---- The two modules --------------------------------------------------------------------

TEST_F(VoxcoreConsoleUiTest, TheModuleHandsOutTheWidgetModulesObjects)
{
    // RTLD_LOCAL keeps the module's symbols out of the global scope. That matters because the
    // widget module exports entries of the same names, so each is looked up through its own
    // handle. The handle stays open, which keeps the module's code mapped while the pointers below
    // still hold objects.
    void* module = dlopen(VOXCORE_CONSOLE_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto get = reinterpret_cast<GetClassObjectEntry>(dlsym(module, "DllGetClassObject"));
    ASSERT_NE(get, nullptr);

    ComPtr<IClassFactory> factory;
    ASSERT_EQ(get(CLSID_VoxcoreConsole, IID_IClassFactory, factory.PutVoid()), S_OK);
    ComPtr<IComponentData> snapin;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IComponentData, snapin.PutVoid()), S_OK);
    ComPtr<IPersist> persist;
    ASSERT_EQ(snapin->QueryInterface(IID_IPersist, persist.PutVoid()), S_OK);
    // Starts as the null GUID, so a GetClassID that returned S_OK without writing anything would
    // fail the comparison.
    CLSID clsid = GUID_NULL;
    ASSERT_EQ(persist->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_VoxcoreConsole);

    ComPtr<IClassFactory> aboutFactory;
    ASSERT_EQ(get(CLSID_VoxcoreConsoleAbout, IID_IClassFactory, aboutFactory.PutVoid()), S_OK);
    ComPtr<ISnapinAbout> about;
    ASSERT_EQ(aboutFactory->CreateInstance(nullptr, IID_ISnapinAbout, about.PutVoid()), S_OK);
    LPOLESTR description = nullptr;
    ASSERT_EQ(about->GetSnapinDescription(&description), S_OK);
    EXPECT_EQ(Take(description), u"Used to configure IP-telephony protocols");

    // The class registry reaches the same objects by the registered module.
    ComPtr<IComponentData> registered;
    EXPECT_EQ(CoCreateInstance(CLSID_VoxcoreConsole, nullptr, CLSCTX_INPROC_SERVER, IID_IComponentData,
                               registered.PutVoid()),
              S_OK);
}

TEST_F(VoxcoreConsoleUiTest, WithoutTheWidgetModuleTheClassObjectRequestSaysWhichFileIsMissing)
{
    // A copy of the module alone in a folder of its own.
    const std::filesystem::path alone = Root() / "alone";
    std::filesystem::create_directories(alone);
    const std::filesystem::path copy = alone / "libVoxcoreConsole.so";
    std::filesystem::copy_file(VOXCORE_CONSOLE_MODULE, copy);
    // The copy has its own path and inode, so the loader maps it as a separate library even if the
    // original is already loaded in this process. It therefore looks for its neighbour in the
    // empty folder and not in the build's.
    void* module = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto get = reinterpret_cast<GetClassObjectEntry>(dlsym(module, "DllGetClassObject"));
    ASSERT_NE(get, nullptr);

    for (const CLSID& clsid : {CLSID_VoxcoreConsole, CLSID_VoxcoreConsoleAbout}) {
        // A non-null start value shows that the failing call itself clears the output pointer; had
        // it begun as null, an entry that never touched it would pass too.
        void* object = reinterpret_cast<void*>(1);
        EXPECT_EQ(get(clsid, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
        EXPECT_EQ(object, nullptr);
        ComPtr<IErrorInfo> info;
        // GetErrorInfo hands over the thread's error object and clears it, so the second turn of
        // the loop can't find the first one's text: each class must set its own error.
        ASSERT_EQ(GetErrorInfo(0, info.Put()), S_OK);
        ASSERT_TRUE(info);
        Bstr text;
        ASSERT_EQ(info->GetDescription(&text), S_OK);
        const std::string description = text.Utf8();
        EXPECT_NE(description.find("user interface cannot be loaded"), std::string::npos) << description;
        EXPECT_NE(description.find("libVoxcoreConsoleUi.so"), std::string::npos) << description;
    }
}

// ---- The tree -----------------------------------------------------------------------------

TEST_F(VoxcoreConsoleUiTest, TheRootsChildrenFollowTheHandlerAtEveryExpand)
{
    Open();
    const QStringList four = {"Dialplan", "SIP Configuration", "RTP Configuration", "ISDN Ports"};
    EXPECT_EQ(console.Children({}), QStringList{QString::fromStdU16String(kRoot)});
    EXPECT_EQ(console.Children({kRoot}), four);
    // Asked again, the nodes are made again, in the handler's order.
    ASSERT_EQ(host.ExpandNode(console.Find({kRoot})), S_OK);
    // The whole list is compared, so nodes added a second time without the old ones being removed
    // would show as eight names and fail.
    EXPECT_EQ(console.Children({kRoot}), four);
    EXPECT_EQ(console.Children({kRoot, u"Dialplan"}),
              (QStringList{"Local Registrations", "Remote Registrations", "SIP Routes", "E1"}));
}

TEST_F(VoxcoreConsoleUiTest, EachNodeOffersTheCommandsItsHandlerAllows)
{
    Open();
    EXPECT_EQ(console.MenuNames(), QStringList{"Apply configuration"});
    for (const Path& fixed : {Path{kRoot, u"Dialplan"}, Path{kRoot, u"SIP Configuration"},
                              Path{kRoot, u"RTP Configuration"}, Path{kRoot, u"ISDN Ports"}}) {
        SCOPED_TRACE(QString::fromStdU16String(fixed.back()).toStdString());
        // Menu calls without a row read the current selection, so each node has to be selected
        // before its commands are checked.
        ASSERT_EQ(console.Select(fixed), S_OK);
        EXPECT_FALSE(console.MenuNames().contains("Create...")) << console.MenuNames().join(",").toStdString();
        EXPECT_FALSE(console.MenuNames().contains("Delete"));
    }
    for (const Path& directory : {Path{kRoot, u"Dialplan", u"Local Registrations"}, Path{kRoot, u"Dialplan", u"SIP Routes"},
                                  Path{kRoot, u"SIP Configuration", u"Listeners"}}) {
        SCOPED_TRACE(QString::fromStdU16String(directory.back()).toStdString());
        ASSERT_EQ(console.Select(directory), S_OK);
        EXPECT_TRUE(console.MenuNames().contains("Create..."));
        EXPECT_EQ(FlagsOf("Create...") & MF_GRAYED, 0);
        EXPECT_FALSE(console.MenuNames().contains("Delete"));
    }
}

TEST_F(VoxcoreConsoleUiTest, AFieldRowIsModifiedByItsMenuAndByADoubleClick)
{
    Open({kRoot, u"Dialplan"});
    ASSERT_EQ(console.Rows(), (std::vector<QStringList>{{"Allow Anonymous Calls", "No"}}));
    EXPECT_EQ(console.MenuNames(0), QStringList{"Modify"});
    EXPECT_EQ(FlagsOf("Modify", 0) & MF_GRAYED, 0);

    // Yes through Modify.
    prompter.dialogs.push_back([](QDialog& dialog) {
        auto* choice = dialog.findChild<QComboBox*>();
        ASSERT_NE(choice, nullptr);
        choice->setCurrentIndex(choice->findText("Yes"));
        Press(dialog, "1");
    });
    // The script is queued before the command because Modify shows its dialog inside this call; by
    // the time RunMenu returns, the dialog has already been answered and closed.
    ASSERT_EQ(console.RunMenu("Modify", 0), S_OK);
    EXPECT_EQ(console.Rows(), (std::vector<QStringList>{{"Allow Anonymous Calls", "Yes"}}));

    // A double-click (the view's notification for the row) opens the same dialog; Cancel
    // keeps the value.
    ComPtr<IComponent> view;
    // This is a second view made straight from the snap-in's component data, so the notification
    // can be sent by hand with the first row's data object, without a mouse event in a real list.
    ASSERT_EQ(host.ComponentData(0)->CreateComponent(view.Put()), S_OK);
    prompter.dialogs.push_back([](QDialog& dialog) { dialog.reject(); });
    const std::size_t before = prompter.dialogTitles.size();
    EXPECT_EQ(view->Notify(host.RowDataObject(0, 0).Get(), MMCN_DBLCLICK, 0, 0), S_OK);
    ASSERT_EQ(prompter.dialogTitles.size(), before + 1);
    // The first recorded title came from Modify, so equal titles show that the double-click led to
    // the same dialog. The size check above makes sure that a new dialog really opened.
    EXPECT_EQ(prompter.dialogTitles.back(), prompter.dialogTitles.front());
    EXPECT_EQ(console.Rows(), (std::vector<QStringList>{{"Allow Anonymous Calls", "Yes"}}));
}

TEST_F(VoxcoreConsoleUiTest, DeletingRowsAsksOnceAndNoKeepsEverything)
{
    Open({kRoot, u"SIP Configuration", u"Aliases"});
    const std::vector<QStringList> aliases = console.Rows();
    // Rows 0 and 1 are deleted below, and sizes are unsigned: with a single alias, size() - 2
    // would wrap round to a huge number instead of giving a sensible count.
    ASSERT_GE(aliases.size(), 2u) << "the start-up adds at least the host's names";

    ASSERT_EQ(console.SelectRows({0, 1}), S_OK);
    EXPECT_EQ(console.Status(), "Aliases||2 selected");
    // The answer must be waiting before the verb runs, since the question is asked inside that
    // call.
    prompter.answers.push_back(MessageAnswer::No);
    ASSERT_EQ(console.Verb(MMC_VERB_DELETE, 0), S_OK);
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text, "Do you want to delete this objects?");
    EXPECT_EQ(prompter.messages[0].caption, "IP-telephony");
    EXPECT_EQ(console.Rows(), aliases);

    // Yes deletes both without a question each.
    ASSERT_EQ(console.SelectRows({0, 1}), S_OK);
    prompter.answers.push_back(MessageAnswer::Yes);
    ASSERT_EQ(console.Verb(MMC_VERB_DELETE, 0), S_OK);
    // Two in total: the question answered No earlier and a single new one for both rows. A
    // question per row would make it three.
    EXPECT_EQ(prompter.messages.size(), 2u);
    EXPECT_EQ(console.Rows().size(), aliases.size() - 2);
    // Reading the node again shows that the rows are gone from what the snap-in lists anew, and
    // not just from the list already on screen.
    ASSERT_EQ(console.Refresh({kRoot, u"SIP Configuration", u"Aliases"}), S_OK);
    EXPECT_EQ(console.Rows().size(), aliases.size() - 2);

    // One row: string 174.
    ASSERT_EQ(console.SelectRows({0}), S_OK);
    prompter.answers.push_back(MessageAnswer::No);
    ASSERT_EQ(console.Verb(MMC_VERB_DELETE, 0), S_OK);
    ASSERT_EQ(prompter.messages.size(), 3u);
    EXPECT_EQ(prompter.messages[2].text, "Do you want to delete this object?");
    EXPECT_EQ(console.Rows().size(), aliases.size() - 2);
}

TEST_F(VoxcoreConsoleUiTest, ApplyFromTheRootsMenuAndFromEveryToolbarSendsOneReloadEach)
{
    // Stands in for the running service and records the control codes sent to it. It has to exist
    // before the first Apply, and as a local it is gone again before TearDown closes the host.
    Testing::FakeMediaService media;
    Open();
    ASSERT_EQ(console.RunMenu("Apply configuration"), S_OK);
    EXPECT_EQ(media.Controls().size(), 1u);

    // The root's, a node's and a row's toolbar: one button each, "Apply configuration".
    auto click = [&] {
        // The buttons are fetched anew at every click because the toolbar depends on what is
        // selected. An ASSERT in here leaves just the lambda; the control counts checked after
        // each click would then show the missing reload.
        const auto buttons = console.View().ToolbarButtons();
        ASSERT_EQ(buttons.size(), 1u);
        EXPECT_EQ(buttons[0].tooltip, u"Apply configuration");
        ASSERT_EQ(console.ClickButton(kCommandApplyButton), S_OK);
    };
    click();
    EXPECT_EQ(media.Controls().size(), 2u);
    ASSERT_EQ(console.Select({kRoot, u"Dialplan"}), S_OK);
    click();
    EXPECT_EQ(media.Controls().size(), 3u);
    ASSERT_EQ(console.SelectRows({0}), S_OK);
    click();
    // One reload from the menu and three from the toolbars make four, and comparing the whole
    // vector also checks that each code is the reload control and no other.
    EXPECT_EQ(media.Controls(), std::vector<DWORD>(4, msc::reload_control));
    EXPECT_TRUE(prompter.messages.empty());
}

TEST_F(VoxcoreConsoleUiTest, ApplyWithoutARunningServiceSaysNothing)
{
    Open();
    // No fake service is made in this test, so the reload has no receiver; the command still has
    // to return S_OK and stay quiet.
    ASSERT_EQ(console.RunMenu("Apply configuration"), S_OK);
    EXPECT_TRUE(prompter.messages.empty());
}

// The path is relative to LocalMachine. Each phone is a subkey below it, with the account in a
// further subkey, user_account.
const char* const kPhones = "software\\VORQUEN\\Dored Everer\\configuration\\dialplan\\sip_phones";

// Lists the names of the direct subkeys by counting an index up until the enumeration stops
// succeeding. A key that can't be opened gives an empty list, so a missing key and one without
// records look alike to the caller. Names come in the store's own order, unsorted.
std::vector<std::string> Labels(const char* path)
{
    Reg::Key key;
    std::vector<std::string> labels;
    if (Reg::Key::Root(Reg::RootKey::LocalMachine).Open(path, key, Reg::KEY_READ) != Reg::ERROR_SUCCESS) return labels;
    std::string name;
    for (DWORD i = 0; key.EnumSubKey(i, name) == Reg::ERROR_SUCCESS; ++i) labels.push_back(name);
    return labels;
}

TEST_F(VoxcoreConsoleUiTest, APhoneMadeInItsDialogIsStoredWithItsDigestAndASecondOfItsPatternIsAsked)
{
    Open({kRoot, u"Dialplan", u"Local Registrations"});
    CreatePhone7201(prompter);
    ASSERT_EQ(console.RunMenu("Create..."), S_OK);
    // Two scripts were queued, one for the Create dialog and one for the account's dialog behind
    // the "..." button; an empty queue proves that both were shown.
    EXPECT_TRUE(prompter.dialogs.empty());
    ASSERT_EQ(console.Rows().size(), 1u);
    EXPECT_EQ(console.Rows()[0].value(0), "7201");
    const std::vector<std::string> labels = Labels(kPhones);
    ASSERT_EQ(labels.size(), 1u);
    Reg::Key account;
    // The record's name is taken from the listing instead of being assumed, so the test doesn't
    // depend on how new records are labelled.
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine)
                  .Open(std::string(kPhones) + "\\" + labels[0] + "\\user_account", account, Reg::KEY_READ),
              Reg::ERROR_SUCCESS);
    std::string name, realm, hash;
    account.QueryString("name", name);
    account.QueryString("realm", realm);
    account.QueryString("hash", hash);
    EXPECT_EQ(name, "7201");
    EXPECT_EQ(realm, "pbx.example");
    // The expected hash is worked out from the same user name, realm and password that
    // CreatePhone7201 types, so a change to those steps has to be made here as well.
    EXPECT_EQ(hash, std::string(digest::view(digest::user_ha1("7201", "pbx.example", "secret"))));

    // The same pattern again: the question, and No stores nothing.
    CreatePhone7201(prompter);
    prompter.answers.push_back(MessageAnswer::No);
    ASSERT_EQ(console.RunMenu("Create..."), S_OK);
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].buttons, MessageButtons::YesNo);
    EXPECT_TRUE(prompter.messages[0].text.contains("same priority")) << prompter.messages[0].text.toStdString();
    // Comparing labels, and not just their number, also catches a phone that was replaced by a new
    // record under another name.
    EXPECT_EQ(Labels(kPhones), labels);
    EXPECT_EQ(console.Rows().size(), 1u);
}

TEST_F(VoxcoreConsoleUiTest, AListenerMadeInItsDialogListsWithItsProtocolAddressAndPort)
{
    const QString address = QString::fromStdString(Testing::TestNetwork::Text(Testing::TestNetwork::First()));
    Open({kRoot, u"SIP Configuration", u"Listeners"});
    // The start-up already creates listeners, so the test counts from what is there instead of
    // expecting an empty list.
    const std::size_t before = console.Rows().size();
    CreateUdpListener(prompter, address, "5070");
    ASSERT_EQ(console.RunMenu("Create..."), S_OK);
    EXPECT_TRUE(prompter.dialogs.empty());
    // The streamed text is evaluated only when the check fails, that is when there is at least one
    // message; otherwise front() would be called on an empty list.
    EXPECT_TRUE(prompter.messages.empty()) << prompter.messages.front().text.toStdString();
    const std::vector<QStringList> rows = console.Rows();
    ASSERT_EQ(rows.size(), before + 1);
    // Searched for anywhere in the list, because the new row's position among the start-up's
    // listeners is not part of what is tested.
    EXPECT_NE(std::find(rows.begin(), rows.end(), QStringList{"UDP", address, "5070"}), rows.end());
}

TEST_F(VoxcoreConsoleUiTest, AListenerPortOutOfRangeIsRefusedWithItsRule)
{
    Open({kRoot, u"SIP Configuration", u"Listeners"});
    const std::vector<QStringList> before = console.Rows();
    prompter.dialogs.push_back([](QDialog& shown) {
        // The cast is not checked at run time: it relies on Create at Listeners showing this
        // dialog class. Aliases are made through a dialog with a plain edit field, so a script
        // like this one wouldn't fit there.
        auto& dialog = static_cast<KELvo::ConsoleUi::CDlgCollectionValue&>(shown);
        KELvo::ConsoleUi::CListCtrlGroupValues& grid = *dialog.Grid();
        ASSERT_EQ(grid.topLevelItem(2)->text(0), "Port");
        // 70000 lies above the limit of 65535. The refusal comes when Enter ends the edit, so the
        // cell must not show the new text afterwards, and Cancel then closes the dialog without a
        // record.
        Type(grid, 2, "70000");
        EXPECT_NE(grid.topLevelItem(2)->text(1), "70000");
        Press(dialog, "2");
    });
    ASSERT_EQ(console.RunMenu("Create..."), S_OK);
    ASSERT_FALSE(prompter.messages.empty());
    EXPECT_TRUE(prompter.messages[0].text.contains("A port number is a whole number from 0 to 65535."))
        << prompter.messages[0].text.toStdString();
    EXPECT_EQ(console.Rows(), before);
}

TEST_F(VoxcoreConsoleUiTest, ARouteWithoutItsPrefixListsAsInvalidAndItsModifySaysWhy)
{
    const std::string route = "software\\VORQUEN\\Dored Everer\\configuration\\dialplan\\sip_routes\\7202";
    Reg::Key key, account;
    // The record is written straight to the store and before Open, so the snap-in meets it as
    // existing data. Every value below is filled in while "prefix" is left out, which makes it the
    // one the message has to name.
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(route, key), Reg::ERROR_SUCCESS);
    key.SetString("dpattern", "7202");
    key.SetDword("forward_digits", 0);
    key.SetDword("forward_extra", 1);
    key.SetString("session_target", "pbx");
    key.SetDword("session_target_port", 5060);
    key.SetString("address_context", "");
    key.SetDword("block_caller_id", 0);
    key.SetDword("authenticate_incoming", 0);
    ASSERT_EQ(key.Create("user_account", account), Reg::ERROR_SUCCESS);
    for (const char* name : {"name", "realm", "hash"}) account.SetString(name, "");

    Open({kRoot, u"Dialplan", u"SIP Routes"});
    const std::vector<QStringList> rows = console.Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].contains("Invalid Value")) << rows[0].join("|").toStdString();
    ASSERT_EQ(console.RunMenu("Modify", 0), S_OK);
    // No title was recorded, so the explanation came instead of the edit dialog and not after it.
    EXPECT_TRUE(prompter.dialogTitles.empty());
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].caption, "IP-telephony");
    EXPECT_TRUE(prompter.messages[0].text.contains("\"prefix\"")) << prompter.messages[0].text.toStdString();
    std::string absent;
    // Listing the route and trying to modify it must not repair it: the value is still absent from
    // the store afterwards.
    EXPECT_NE(key.QueryString("prefix", absent), Reg::ERROR_SUCCESS);
}

// ---- Help and order -------------------------------------------------------------------------

TEST_F(VoxcoreConsoleUiTest, HelpOpensTheTopicBesideTheWidgetModuleAfterTheTraceBox)
{
    Reg::Key suite;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(KELvo::SuiteKeyPath(""), suite), Reg::ERROR_SUCCESS);
    ASSERT_EQ(suite.SetDword("TraceHelp", 1), Reg::ERROR_SUCCESS);
    Open({kRoot, u"Dialplan"});
    prompter.dialogs.push_back([](QDialog& dialog) {
        // Help leaves the dialog open, so the script must go on to Cancel; otherwise the modal
        // call would never return.
        Press(dialog, "9");
        Press(dialog, "2");
    });
    ASSERT_EQ(console.RunMenu("Modify", 0), S_OK);

    // The folder is worked out from the console module's path, which serves here because the
    // widget module lies in the same directory. It ends in a slash, so a topic's file name can be
    // appended directly.
    const QString folder =
        QString::fromStdString(std::filesystem::path(VOXCORE_CONSOLE_MODULE).parent_path().string()) +
        "/KelvoCallCenterServer/";
    ASSERT_EQ(prompter.helpTopics, std::vector<QString>{folder + "Creating_an_account_for_registration_of_SIP_Phone.htm"});
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text,
              "reference file: ..\\..\\..\\Help\\Reference\\VoxcoreConsoleHelp\ndialog id:229\ncontrol id:0");
    EXPECT_EQ(prompter.messages[0].caption, prompter.helpTopics[0]);

    // A topic that cannot be shown is named, and nothing else changes.
    ASSERT_EQ(suite.SetDword("TraceHelp", 0), Reg::ERROR_SUCCESS);
    prompter.opens = false;
    prompter.dialogs.push_back([](QDialog& dialog) {
        Press(dialog, "9");
        Press(dialog, "2");
    });
    ASSERT_EQ(console.RunMenu("Modify", 0), S_OK);
    // Two in total: the trace box from the first round and the failure message from this one. A
    // trace box here as well would make three, so the setting changed above takes effect without
    // adding the snap-in again.
    ASSERT_EQ(prompter.messages.size(), 2u);
    EXPECT_EQ(prompter.messages[1].caption, "HTML Help: Can't open help topic");
    EXPECT_EQ(prompter.messages[1].text, prompter.helpTopics.back());
    EXPECT_EQ(console.Rows(), (std::vector<QStringList>{{"Allow Anonymous Calls", "No"}}));

    // The console's own help goes to the same folder.
    ComPtr<ISnapinHelp2> help;
    ASSERT_EQ(host.ComponentData(0)->QueryInterface(IID_ISnapinHelp2, help.PutVoid()), S_OK);
    LPOLESTR topic = nullptr;
    ASSERT_EQ(help->GetHelpTopic(&topic), S_OK);
    // GetHelpTopic gives the bare folder with its final slash and no topic file, and Take frees
    // the string it allocated.
    EXPECT_EQ(QString::fromStdU16String(Take(topic)), folder);
}

// The natural order: digit runs by value, leading zeros after, and in the ordinal mode the
// character codes (capitals first).
TEST(VoxcoreConsoleItems, TextsCompareInTheNaturalOrder)
{
    struct Case {
        const char16_t* a;
        const char16_t* b;
        bool ordinal;
        int order;
    };
    // The pairs with digits show the rule at work: "x9" comes before "x10" because 9 is less than
    // 10, although '9' is the higher character. "07" and "7" have the same value, so the leading
    // zero decides and puts "07" second in both modes.
    const Case cases[] = {
        {u"x9", u"x10", true, -1},  {u"x9", u"x10", false, -1}, {u"A", u"a", false, 0}, {u"A", u"a", true, -1},
        {u"07", u"7", true, 1},     {u"07", u"7", false, 1},    {u"", u"", true, 0},    {u"", u"", false, 0},
        {u"item2", u"item10", true, -1}, {u"a", u"a1", true, -1}, {u"a1", u"ab", true, -1},
    };
    for (const Case& c : cases) {
        const int order = KELvo::ConsoleUi::NaturalCompare(c.a, c.b, c.ordinal);
        // Only the sign of the result counts, so it is reduced to -1, 0 or 1 before comparing: 5
        // gives 1 - 0 = 1, -3 gives 0 - 1 = -1, and 0 stays 0.
        EXPECT_EQ((order > 0) - (order < 0), c.order)
            << Utf16ToUtf8(c.a) << " " << Utf16ToUtf8(c.b) << (c.ordinal ? " ordinal" : "");
    }
}

TEST_F(VoxcoreConsoleUiTest, RowsSortInTheNaturalOrderIgnoringCase)
{
    Open({kRoot, u"SIP Configuration", u"Aliases"});
    for (const char* alias : {"node10", "Node2", "node1"}) {
        prompter.dialogs.push_back([alias](QDialog& dialog) {
            dialog.findChild<QLineEdit*>("202")->setText(QString::fromLatin1(alias));
            Press(dialog, "1");
        });
        ASSERT_EQ(console.RunMenu("Create..."), S_OK);
    }
    ASSERT_EQ(host.SortColumn(console.ViewIndex(), 0, false), S_OK);
    QStringList ours;
    // The start-up's own aliases are in the list too and vary with the host, so only the three
    // made here are kept, in the order shown.
    for (const QString& name : console.RowNames())
        if (name.startsWith("node", Qt::CaseInsensitive)) ours << name;
    // This order tells the rule from its neighbours: by character codes "Node2" would come first,
    // and without digit values "node10" would come before "Node2".
    EXPECT_EQ(ours, (QStringList{"node1", "Node2", "node10"}));
}

// ---- Pictures ---------------------------------------------------------------------------------

// The console window at every node with its list, each directory's Create dialog, the Edit
// dialog of the first row of each list that has one ("Allow Anonymous Calls" for the dial
// plan's), and the account's "Authentication Parameters", in English and Russian, written to
// <build>/screenshots/VoxcoreConsole/<name>-<language>.png.
TEST_F(VoxcoreConsoleUiTest, WindowsArePhotographedInEnglishAndRussian)
{
    namespace Log = Platform::EventLog;
    const QString dir = Testing::ScreenshotFolder("VoxcoreConsole");
    // The widget module is loaded here so that its texts can be switched before it is used.
    const std::string ui = (std::filesystem::path(VOXCORE_CONSOLE_MODULE).parent_path() / "libVoxcoreConsoleUi.so").string();
    void* module = dlopen(ui.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    // Any address inside the library identifies it, and the exported entry is one that can be
    // looked up by name. The handle selects whose texts are switched.
    const Log::ModuleHandle texts = Log::ModuleFromAddress(dlsym(module, "DllGetClassObject"));
    ASSERT_NE(texts, nullptr);

    std::vector<QString> names; // the nodes' English paths, in the order of the walk
    // The texts of both the widget module and this program are switched for each pass. The English
    // pass has to come first: it fills names, which the other pass uses for its file names.
    Testing::ForEachUiLanguage({texts, Log::ThisModule()}, [&](const char* suffix) {
        const auto save = [&](QWidget& w, const QString& name) {
            const QString file = dir + QStringLiteral("/%1-%2.png").arg(name, QString::fromLatin1(suffix));
            EXPECT_TRUE(w.grab().save(file)) << file.toStdString();
        };
        // Each language gets a fresh host and window, so no text made in the previous language
        // remains on screen. The prompter is still the fixture's and serves both passes.
        CConsoleHost shown;
        CConsoleWindow window(shown, 0);
        shown.SetMainWindow(&window);
        int snapin = -1;
        ASSERT_EQ(shown.AddSnapinInteractively(CLSID_VoxcoreConsole, {}, &snapin), S_OK);
        window.resize(900, 480);
        window.show();
        Testing::ConsoleDriver drive(shown);

        // Every node, depth first, each expanded once.
        std::vector<HSCOPEITEM> order;
        // A std::function, because a lambda can't call itself by name. A node is noted before its
        // children, so order[i] and names[i] mean the same node, and it is expanded before its
        // children are read. Spaces are dropped from the names: SIP Routes under Dialplan becomes
        // "TreeDialplanSIPRoutes", while the root is plain "Tree".
        const std::function<void(HSCOPEITEM, const QString&)> walk = [&](HSCOPEITEM id, const QString& path) {
            order.push_back(id);
            if (std::string(suffix) == "en") names.push_back(path);
            ASSERT_EQ(shown.ExpandNode(id), S_OK);
            for (HSCOPEITEM child : shown.Node(id)->children)
                walk(child, path + QString::fromStdU16String(shown.NodeName(child)).remove(QLatin1Char(' ')));
        };
        ASSERT_EQ(shown.RootNodes().size(), 1u);
        walk(shown.RootNodes().front(), QStringLiteral("Tree"));
        ASSERT_EQ(order.size(), names.size()) << suffix;

        for (std::size_t i = 0; i < order.size(); ++i) {
            const QString name = names[i];
            ASSERT_EQ(shown.SelectNode(0, order[i]), S_OK);
            // Lets pending layout and paint events run, so that the picture shows the newly
            // selected node.
            QCoreApplication::processEvents();
            save(window, name);
            const auto photograph = [&](const QString& as) {
                prompter.dialogs.push_back([&, as](QDialog& dialog) {
                    save(dialog, as);
                    // Cancel keeps the store as it was, so the next node and the next language
                    // show the same data.
                    Press(dialog, "2");
                });
            };
            for (const MenuEntry& entry : drive.Menu())
                if (entry.command == kCommandCreate) {
                    // mid(4) cuts off the leading "Tree", so "TreeDialplanSIPRoutes" gives
                    // "CreateDialplanSIPRoutes".
                    photograph(QStringLiteral("Create") + name.mid(4));
                    EXPECT_EQ(shown.RunMenuCommand(0, -1, entry), S_OK) << name.toStdString();
                }
            if (!drive.Rows().empty()) {
                photograph(name == "TreeDialplan" ? QStringLiteral("AllowAnonymousCalls") : QStringLiteral("Edit") + name.mid(4));
                for (const MenuEntry& entry : drive.Menu(0))
                    if (entry.command == kCommandModify && !(entry.flags & MF_GRAYED))
                        EXPECT_EQ(shown.RunMenuCommand(0, 0, entry), S_OK) << name.toStdString();
            }
            // The Edit script is queued before it is known whether the first row can be modified.
            // If Modify was missing or greyed, the script is still waiting and would otherwise
            // photograph the next node's dialog under this node's name.
            prompter.dialogs.clear();
        }
        KELvo::ConsoleUi::account value{"7201", "pbx.example", ""};
        // The dialog gets a pointer to value, so value is declared first and outlives it. It is
        // shown without a modal loop and needs no script.
        KELvo::ConsoleUi::CDlgPassword password(&value);
        password.show();
        save(password, QStringLiteral("AuthenticationParameters"));
        // Closed while window still exists: the host was given a pointer to it, and window,
        // declared later, is destroyed before the host.
        shown.Close();
    });
}

// ---- Items alone ----------------------------------------------------------------------------

struct NoRow final : msc::CResultHandler {
    // Two texts make columns 0 and 1 valid, so column 2 is the first one past the end.
    std::vector<std::u16string> GetColumnTexts() override { return {u"a", u"b"}; }
    int GetModifyState() override { return -1; }
    bool Modify() override { return false; }
    int GetDeleteState() override { return 1; }
    bool Delete() override { return false; }
};

TEST(VoxcoreConsoleItems, AnItemWithoutANameShowsTheSnapinsName)
{
    // The visualizer takes ownership of its handler through the unique_ptr, so each one needs a
    // handler of its own.
    CResultVisualizer unnamed(nullptr, u"", std::make_unique<NoRow>());
    EXPECT_EQ(unnamed.GetDisplayName(), u"IP-telephony");
    CResultVisualizer named(nullptr, u"x", std::make_unique<NoRow>());
    EXPECT_EQ(named.GetDisplayName(), u"x");
    // Columns past the handler's texts are empty.
    EXPECT_EQ(named.GetResultPaneColInfo(1), u"b");
    EXPECT_EQ(named.GetResultPaneColInfo(2), u"");
}

TEST(VoxcoreConsoleItems, TheExpiryIsShownInTheShortLocalFormat)
{
    // 2024-01-02 03:04:05 UTC as a FILETIME.
    const std::int64_t filetime = (1704164645LL * 1000) * 10000 + 116444736000000000LL;
    // The expected text starts from the same instant in Unix seconds and follows the machine's
    // time zone and locale, so no fixed string is needed. FILETIME counts 100 ns steps from 1601:
    // 1704164645 s is 17041646450000000 steps, and with the offset to 1970 that gives
    // 133486382450000000.
    const QDateTime local = QDateTime::fromSecsSinceEpoch(1704164645, Qt::UTC).toLocalTime();
    EXPECT_EQ(QString::fromStdU16String(ShortExpiry(filetime)), QLocale().toString(local, QLocale::ShortFormat));
}

} // namespace
} // namespace msc::console_ui
