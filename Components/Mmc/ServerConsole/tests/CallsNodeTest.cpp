// The Current Calls node under the console host, over stand-ins of the virtual PBX: the
// message view while the server is down and the list after Refresh, rows from the PBX's
// events, Disconnect, Hold and Unhold reaching the call, Transfer with its checks, a refusal
// and a call that ends while the dialog is open, and the filter page.
#include "Components/Mmc/ServerConsole/Calls/CurrentCallsNode.h"
#include "Components/Mmc/ServerConsole/ServerConsole.h"
#include "Components/Mmc/ServerConsole/ServerConsoleSnapin.h"
#include "Components/Mmc/ServerConsole/ServerConsoleText.h"
#include "Components/Mmc/ServerConsole/tests/LiveSwitchboardStandIns.h"
#include "Components/Mmc/ServerConsole/tests/ToolkitStandIns.h"
#include "Components/Orb/KernelObjects.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Sync/KernelObjects.h"
#include "Platform/Ui/Console/ConsoleHost.h"
#include "Platform/Ui/Console/ConsoleWindow.h"
#include "Testing/Ui/Screenshots.h"
#include "Platform/Ui/PropertySheet.h"
#include "Testing/Ui/ConsoleDriver.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <QCheckBox>
#include <QLineEdit>

#include <gtest/gtest.h>

namespace KELvo::ServerConsole {
namespace {

// Runs the Current Calls node in a real console host while fake COM objects answer for the
// server's side. Each test registers class factories, so the snap-in's object creation ends at a
// manager that hands out a pool, and the pool hands out the shared g_pbx. Tests then push events
// through the sinks the snap-in leaves on the lines and read back rows, menus and dialogs, or what
// the fake call was asked. The server event must exist and the node be selected before a call can
// be announced. The offscreen application is set up during static initialisation, ahead of any
// widget.
[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

using namespace Platform;
using namespace Platform::Ui;
using namespace Tests;

// Global because the class factories take plain functions, which can't carry a pointer to the
// fixture. It is set only between SetUp and TearDown; outside that span the pool answers
// E_NOINTERFACE.
ComPtr<CLivePbx> g_pbx;

class CLivePool final : public IWorkingObjectPoolForwarder {
public:
    HRESULT Get2(const IID& iid, void** out) override
    {
        if (iid != IVirtualPBX::iid || !g_pbx) return E_NOINTERFACE;
        // The caller receives a raw pointer it must release, so the reference is added here and
        // g_pbx keeps its own.
        g_pbx->AddRef();
        *out = static_cast<IVirtualPBX*>(g_pbx.Get());
        return S_OK;
    }
};

class CLiveManager final : public IActiveObjectManagerForwarder {
public:
    // Any path but Switchboard, or any interface but the pool, gives S_OK with a null pointer, so
    // a caller has to look at the pointer as well as the result.
    HRESULT _GetActiveObjectByPath(const Bstr& path, VARIANT_BOOL, const IID& iid, void** out) override
    {
        *out = nullptr;
        if (path.View() != u"Switchboard" || iid != IID_IWorkingObjectPool) return S_OK;
        auto pool = ComPtr<CLivePool>(new CLivePool);
        // The local ComPtr drops its reference on return; this extra one keeps the pool alive for
        // the caller.
        pool->AddRef();
        *out = static_cast<IWorkingObjectPool*>(pool.Get());
        return S_OK;
    }
};

HRESULT CreateKit(Platform::IUnknown* outer, REFIID riid, void** ppv)
{
    if (outer) return CLASS_E_NOAGGREGATION;
    // The temporary ComPtr holds the new object until the end of the statement. QueryInterface
    // adds the caller's reference before that, and if it fails the object is freed here.
    return ComPtr<CKitStandIn>(new CKitStandIn)->QueryInterface(riid, ppv);
}
HRESULT CreateManager(Platform::IUnknown* outer, REFIID riid, void** ppv)
{
    if (outer) return CLASS_E_NOAGGREGATION;
    return ComPtr<CLiveManager>(new CLiveManager)->QueryInterface(riid, ppv);
}

// Member order matters: the driver holds a reference to the host, so the host is declared first
// and destroyed after it.
class ServerConsoleCallControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_pbx = ComPtr<CLivePbx>(new CLivePbx);
        g_pbx->lines = {MakeLiveLine(u"Trunk 1", SwitchboardLineKind_External),
                        MakeLiveLine(u"Attendant", SwitchboardLineKind_Virtual)};
        for (auto [clsid, create] : {std::pair{CLSID_ServerConsole, &CreateServerConsole}, std::pair{CLSID_SettingsKit, &CreateKit},
                                     std::pair{CLSID_ActiveObjectManager, &CreateManager}}) {
            DWORD cookie = 0;
            ASSERT_EQ(CoRegisterClassObject(clsid, MakeClassFactory(create, FactoryKind::Normal).Get(), CLSCTX_INPROC_SERVER,
                                            REGCLS_MULTIPLEUSE, &cookie),
                      S_OK);
            // Stored only after a successful registration, so TearDown revokes exactly what was
            // registered.
            cookies_.push_back(cookie);
        }
    }
    void TearDown() override
    {
        // The host goes first, so the snap-in lets go of its objects while the factories are still
        // registered and g_pbx still exists.
        host.Close();
        for (DWORD cookie : cookies_) CoRevokeClassObject(cookie);
        g_pbx = nullptr;
    }
    // The named event stands for a running server and lasts as long as serverUp_ holds it.
    // ASSERT_EQ only leaves this helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void ServerUp() { ASSERT_EQ(Sync::Event::Create(true, false, Orb::kServerUpEventName, serverUp_), S_OK); }
    void ShowCalls()
    {
        ASSERT_EQ(console.AddSnapin(CLSID_ServerConsole), 0);
        ASSERT_EQ(console.Expand({u"Resources"}), S_OK);
        ASSERT_EQ(console.Select({u"Resources", u"Current Calls"}), S_OK);
    }
    // Exactly one sink is expected, which also catches a line watched twice. The pointer is
    // borrowed from the line's map, so fetch it again for each event instead of keeping it.
    ISwitchboardLinePrivateEventNotification* Sink(int line)
    {
        auto& sinks = g_pbx->lines[static_cast<std::size_t>(line)]->events->sinks;
        EXPECT_EQ(sinks.size(), 1u);
        if (sinks.empty()) return nullptr;
        return sinks.begin()->second.As<ISwitchboardLinePrivateEventNotification>().Get();
    }
    // A connected call from alice to carol on the trunk.
    ComPtr<CLiveCall> Call(std::int32_t operations)
    {
        auto call = ComPtr<CLiveCall>(new CLiveCall);
        SwitchboardCallInfo info;
        info.pParent = ComPtr<ISwitchboardLine>(g_pbx->lines[0].Get());
        info.strThisID = Bstr(u"101"), info.strThisIDName = Bstr(u"Alice");
        info.strConnectedID = Bstr(u"7103"), info.strConnectedIDName = Bstr(u"Carol");
        info.State = CCR_STATE_CONNECTED;
        info.lOperations = operations;
        info.lCallHubID = 7;
        EXPECT_EQ(Sink(0)->OnCallCreated(call.Get(), &info), S_OK);
        Testing::ConsoleDriver::Settle();
        return call;
    }
    // Looks the command up by its identifier in the first row's menu, so a changed caption such as
    // Hold turning into Unhold is still found.
    std::u16string MenuText(long command)
    {
        for (const MenuEntry& entry : console.Menu(0))
            if (entry.command == command) return entry.name + ((entry.flags & MF_GRAYED) ? u" (greyed)" : u"");
        return u"(none)";
    }

    std::vector<DWORD> cookies_;
    Sync::Event serverUp_;
    Testing::ScriptedPrompter prompter;
    CConsoleHost host;
    Testing::ConsoleDriver console{host};
};

TEST_F(ServerConsoleCallControlTest, TheMessageViewWhileTheServerIsDownThenTheListAfterRefresh)
{
    ASSERT_NO_FATAL_FAILURE(ShowCalls());
    EXPECT_TRUE(console.ShowsMessageView());
    EXPECT_FALSE(console.MessageTitle().isEmpty());
    // While the server is down the node must not have subscribed to the lines.
    EXPECT_TRUE(g_pbx->lines[0]->events->sinks.empty());

    ASSERT_NO_FATAL_FAILURE(ServerUp());
    ASSERT_EQ(console.Refresh({u"Resources", u"Current Calls"}), S_OK);
    // Moving to the parent and back makes the console show the node afresh, now with the list in
    // place of the message.
    ASSERT_EQ(console.Select({u"Resources"}), S_OK);
    ASSERT_EQ(console.Select({u"Resources", u"Current Calls"}), S_OK);
    EXPECT_FALSE(console.ShowsMessageView()) << console.MessageTitle().toStdString() << " / " << console.MessageBody().toStdString();
    EXPECT_TRUE(console.Rows().empty());
    EXPECT_EQ(g_pbx->events->sinks.size(), 1u);

    auto call = Call(SwitchboardCallOperation_Disconnect);
    ASSERT_EQ(console.Rows().size(), 1u);
    const QStringList row = console.Rows()[0];
    EXPECT_EQ(row.value(0), "Trunk 1");
    EXPECT_EQ(row.value(1), "Alice");
    EXPECT_EQ(row.value(3), "Carol");
    EXPECT_EQ(row.value(11), "Connected");
    EXPECT_EQ(row.value(12), "7");

    Sink(0)->OnCallDeleted(call.Get(), CCR_STATE_DISCONNECTED);
    Testing::ConsoleDriver::Settle();
    EXPECT_TRUE(console.Rows().empty());
}

TEST_F(ServerConsoleCallControlTest, DisconnectHoldAndUnholdReachTheCall)
{
    ASSERT_NO_FATAL_FAILURE(ServerUp());
    ASSERT_NO_FATAL_FAILURE(ShowCalls());
    // These bits decide the menu: Disconnect and Hold are enabled, while Transfer stays greyed
    // because BlindTransfer is absent.
    auto call = Call(SwitchboardCallOperation_Disconnect | SwitchboardCallOperation_Hold);
    EXPECT_EQ(MenuText(kDisconnectCommand), u"&Disconnect");
    EXPECT_EQ(MenuText(kTransferCommand), u"&Transfer... (greyed)");
    EXPECT_EQ(MenuText(kHoldCommand), u"H&old");
    ASSERT_EQ(console.RunMenu("Disconnect", 0), S_OK);
    ASSERT_EQ(console.RunMenu("Hold", 0), S_OK);
    // The event brings a new state and a new set of operations; with Unhold allowed, the same
    // command identifier now reads "Unh&old".
    Sink(0)->OnCallStateChanged(call.Get(), CCR_STATE_ONHOLD, SwitchboardCallOperation_Unhold);
    Testing::ConsoleDriver::Settle();
    EXPECT_EQ(console.Rows()[0].value(11), "On hold");
    EXPECT_EQ(MenuText(kHoldCommand), u"Unh&old");
    ASSERT_EQ(console.RunMenu("Unhold", 0), S_OK);
    EXPECT_EQ(call->asked, (std::vector<std::u16string>{u"Disconnect 0", u"Hold 0", u"Unhold"}));
    // The PBX's answer is the command's: the console tells it, the snap-in shows nothing.
    call->result = E_ACCESSDENIED;
    EXPECT_EQ(console.RunMenu("Unhold", 0), E_ACCESSDENIED);
    // Only captions are compared, since the console may show a message of its own for the failed
    // command.
    for (const auto& message : prompter.messages) EXPECT_NE(message.caption, SnapinTitle()) << message.text.toStdString();
}

TEST_F(ServerConsoleCallControlTest, TransferChecksTheAddressShowsARefusalAndAsksAgain)
{
    ASSERT_NO_FATAL_FAILURE(ServerUp());
    ASSERT_NO_FATAL_FAILURE(ShowCalls());
    auto call = Call(SwitchboardCallOperation_BlindTransfer);
    call->transferResult = E_FAIL;
    // Scripted dialogs are used up in order, one for each dialog opened. Here "12x" brings the
    // first message and leaves the dialog open, "200" reaches the call, its E_FAIL brings the
    // second message, and the reopened dialog takes the Cancel queued below.
    prompter.dialogs.push_back([](QDialog& dialog) {
        auto* edit = dialog.findChild<QLineEdit*>("201");
        edit->setText("12x");
        dialog.accept(); // refused by the dial-string check: the dialog stays
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        edit->setText("200");
        dialog.accept();
    });
    prompter.dialogs.push_back(Testing::ScriptedPrompter::Cancel);
    ASSERT_EQ(console.RunMenu("Transfer...", 0), S_OK);
    // A single entry shows that "12x" never got as far as the call.
    EXPECT_EQ(call->asked, (std::vector<std::u16string>{u"BlindTransfer 200 0"}));
    ASSERT_EQ(prompter.messages.size(), 2u);
    EXPECT_TRUE(prompter.messages[0].text.startsWith("Address can contain only the following characters:"));
    EXPECT_EQ(prompter.messages[1].text, "The address is busy");
    EXPECT_EQ(prompter.dialogTitles.size(), 2u); // the dialog came back after the refusal
}

TEST_F(ServerConsoleCallControlTest, ACallThatEndsWhileTheTransferDialogIsOpenIsNotTransferred)
{
    ASSERT_NO_FATAL_FAILURE(ServerUp());
    ASSERT_NO_FATAL_FAILURE(ShowCalls());
    auto call = Call(SwitchboardCallOperation_BlindTransfer);
    prompter.dialogs.push_back([&](QDialog& dialog) {
        dialog.findChild<QLineEdit*>("201")->setText("200");
        Sink(0)->OnCallDeleted(call.Get(), CCR_STATE_DISCONNECTED);
        Testing::ConsoleDriver::Settle(); // the row goes and closes the dialog
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        // Rejected is also a dialog's initial result, so only the lost visibility proves that it
        // was closed.
        EXPECT_FALSE(dialog.isVisible());
    });
    ASSERT_EQ(console.RunMenu("Transfer...", 0), S_OK);
    EXPECT_TRUE(call->asked.empty());
    EXPECT_TRUE(console.Rows().empty());
}

TEST_F(ServerConsoleCallControlTest, TheFilterPageWritesTheThreeBitsAndWatchesAgain)
{
    ASSERT_NO_FATAL_FAILURE(ServerUp());
    ASSERT_NO_FATAL_FAILURE(ShowCalls());
    EXPECT_EQ(g_pbx->lines[1]->events->sinks.size(), 1u);
    CPropertySheet* sheet = console.OpenProperties();
    ASSERT_NE(sheet, nullptr);
    auto* internal = sheet->findChild<QCheckBox*>("301");
    auto* virtualLines = sheet->findChild<QCheckBox*>("303");
    ASSERT_TRUE(internal && virtualLines);
    // isVisibleTo asks whether the box would show if the sheet did, so a hidden box is told apart
    // from a sheet not yet on screen.
    EXPECT_FALSE(internal->isVisibleTo(sheet));
    EXPECT_TRUE(virtualLines->isChecked());
    virtualLines->click();
    ASSERT_TRUE(sheet->Apply());
    Testing::ConsoleDriver::Settle();
    EXPECT_TRUE(g_pbx->lines[1]->events->sinks.empty()); // the virtual line is no longer watched
    EXPECT_EQ(g_pbx->lines[0]->events->sinks.size(), 1u);
}

// Pictures of the message view, the calls list, the filter page and Transfer.
TEST_F(ServerConsoleCallControlTest, TheCallsWindowsArePhotographedInEnglishAndRussian)
{
    const QString folder = Testing::ScreenshotFolder("ServerConsole");
    // The body runs once per language, with a new host and window each time, while g_pbx and
    // serverUp_ carry over from one pass to the next.
    Testing::ForEachUiLanguage({Platform::EventLog::ThisModule()}, [&](const char* suffix) {
        CConsoleHost shown;
        CConsoleWindow window(shown, 0);
        shown.SetMainWindow(&window);
        Testing::ConsoleDriver driver(shown);
        ASSERT_EQ(driver.AddSnapin(CLSID_ServerConsole), 0);
        window.resize(1000, 360);
        window.show();
        const auto save = [&](QWidget& shot, const char* name) {
            const QString file = QString("%1/%2-%3.png").arg(folder, name, suffix);
            EXPECT_TRUE(shot.grab().save(file)) << file.toStdString();
        };
        // Node names are translated, so they are read from the tree by position: the first root,
        // then its second child.
        const std::u16string root = driver.Children({}).value(0).toStdU16String();
        const std::u16string calls = driver.Children({root}).value(1).toStdU16String();
        // The previous pass left the event open; without closing it the message view would not
        // appear for this language.
        serverUp_.Close();
        ASSERT_EQ(driver.Select({root, calls}), S_OK) << suffix;
        Testing::ConsoleDriver::Settle();
        save(window, "CurrentCallsMessageView");
        ASSERT_NO_FATAL_FAILURE(ServerUp());
        ASSERT_EQ(driver.Refresh({root, calls}), S_OK);
        ASSERT_EQ(driver.Select({root}), S_OK);
        ASSERT_EQ(driver.Select({root, calls}), S_OK);
        auto call = Call(SwitchboardCallOperation_Disconnect | SwitchboardCallOperation_BlindTransfer);
        Testing::ConsoleDriver::Settle();
        save(window, "CurrentCallsList");
        prompter.dialogs.push_back([&](QDialog& dialog) {
            dialog.findChild<QLineEdit*>("201")->setText("7200");
            Testing::ConsoleDriver::Settle();
            save(dialog, "TransferDialog");
            // Rejecting leaves the call untransferred, so its row is still there for the steps
            // that follow.
            dialog.reject();
        });
        // The caption comes from the current language's text with the mnemonic mark removed:
        // "&Transfer..." becomes "Transfer...".
        const QString transfer = QString::fromStdU16String(Text(IDS_MENU_TRANSFER)).remove('&');
        ASSERT_EQ(driver.RunMenu(transfer, 0), S_OK);
        ASSERT_EQ(driver.Select({root, calls}), S_OK);
        if (CPropertySheet* sheet = driver.OpenProperties()) {
            Testing::ConsoleDriver::Settle();
            save(*sheet, "CurrentCallsFilterPage");
            sheet->Cancel();
        } else {
            // Records the failure without returning, so the call is still deleted and the host
            // closed before the next language.
            ADD_FAILURE() << "no filter page";
        }
        Sink(0)->OnCallDeleted(call.Get(), CCR_STATE_DISCONNECTED);
        Testing::ConsoleDriver::Settle();
        // The next pass expects one sink per line, so this console has to stop watching first.
        shown.Close();
    });
}

} // namespace
} // namespace KELvo::ServerConsole
