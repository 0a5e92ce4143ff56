// Pictures of every window of the switchboard viewer, the profile store viewer and the batch
// merger, in English and in Russian, written to <build>/screenshots/<program>/<window>-<language>.png
// for review.
#include "Components/DesktopTools/BatchMerger/MergeWindow.h"
#include "Components/DesktopTools/ProfileStoreViewer/MainWindow.h"
#include "Components/DesktopTools/ProfileStoreViewer/PropEditor.h"
#include "Components/DesktopTools/SwitchboardViewer/AboutDialog.h"
#include "Components/DesktopTools/SwitchboardViewer/CallHubWindow.h"
#include "Components/DesktopTools/SwitchboardViewer/CallWindow.h"
#include "Components/DesktopTools/SwitchboardViewer/CapabilitiesWindow.h"
#include "Components/DesktopTools/SwitchboardViewer/CompleteTransferDialog.h"
#include "Components/DesktopTools/SwitchboardViewer/DataDialog.h"
#include "Components/DesktopTools/SwitchboardViewer/EventsLog.h"
#include "Components/DesktopTools/SwitchboardViewer/LinesList.h"
#include "Components/DesktopTools/SwitchboardViewer/PlaceCallDialog.h"
#include "Components/DesktopTools/SwitchboardViewer/ViewerTables.h"
#include "Components/DesktopTools/tests/ViewerFakes.h"
#include "Components/DesktopTools/tests/ViewerFixture.h"
#include "Platform/EventLog/MessageTable.h"
#include "Testing/Ui/Screenshots.h"

#include <QPushButton>
#include <QTreeWidget>

namespace KELvo::SwitchboardViewer::Tests {

// Shared by the three programs' cases in this file, which is why it lies outside the unnamed
// namespace and the others call it by its qualified name. The picture's name joins window and
// language: "frmMain" and "ru" give "frmMain-ru.png". An empty window title fails the case as well
// as a file that cannot be written.
inline void Save(QWidget& window, const QString& folder, const char* name, const char* suffix)
{
    window.show();
    // Delivers what showing the window and the calls before it have queued, so that the picture
    // holds the finished contents.
    QCoreApplication::sendPostedEvents();
    const QString file = folder + QStringLiteral("/%1-%2.png").arg(QLatin1String(name), QLatin1String(suffix));
    EXPECT_TRUE(window.grab().save(file)) << file.toStdString();
    EXPECT_FALSE(window.windowTitle().isEmpty()) << name;
}

namespace {

namespace Log = Platform::EventLog;

TEST_F(ViewerTest, ScreenshotsOfEveryWindowInEnglishAndRussian)
{
    const QString folder = Testing::ScreenshotFolder(QStringLiteral("SwitchboardViewer"));
    // The body runs once per language and builds its windows inside, between Start and Stop, so
    // that they take their texts in the language then in force.
    Testing::ForEachUiLanguage({Log::ThisModule()}, [&](const char* suffix) {
        Start();
        CLineWindow* line = nullptr;
        // Forms are found by caption, which does not tell their type; the cast picks out the line
        // window.
        for (QWidget* form : F().FormsCaptioned(QStringLiteral("Phone301")))
            if (auto* window = dynamic_cast<CLineWindow*>(form)) line = window;
        ASSERT_NE(line, nullptr);
        // The window sits inside a frame of its own in the main window, and it is this parent that
        // has to be shown.
        line->parentWidget()->show();
        // Sample entries, so that the logs in the pictures are not empty.
        line->Logger()->AppendLog(QStringLiteral("Call created {C}"));
        F().WriteToLog(QStringLiteral("New line created: Phone301"));
        F().resize(900, 700);
        // Cascaded after the resize, so that the child windows are laid out for the final size.
        F().Cascade();
        Save(F(), folder, "frmMain", suffix);
        Save(*F().List(), folder, "frmList", suffix);
        Save(*F().Log(), folder, "frmSwitchboard", suffix);
        Save(*line, folder, "frmLine", suffix);
        {
            // Each dialog has a block of its own and is gone before the next picture, while the
            // main window, its parent, still exists.
            CAboutDialog about(&F());
            Save(about, folder, "frmAbout", suffix);
        }
        SwitchboardLineCapabilities capabilities;
        ASSERT_EQ(static_cast<ISwitchboardPrivateLine*>(phone_.Get())->get_Capabilities(&capabilities), S_OK);
        CCapabilitiesWindow capabilitiesWindow(QStringLiteral("Phone301"), CapabilityRows(capabilities));
        Save(capabilitiesWindow, folder, "frmCapabilities", suffix);
        {
            CPlaceCallDialog place(&F(), static_cast<ISwitchboardPrivateLine*>(phone_.Get()), QStringLiteral("7102"));
            Save(place, folder, "frmPlaceCallEx", suffix);
        }
        Platform::ComPtr<CFakeCall> call(new CFakeCall(u"{6B1E0C2A-7D4F-4B8E-9C3A-2F5D8E1A0B7C}"));
        auto hub = Platform::ComPtr<CFakeHub>(new CFakeHub(u"{0D9C8B7A-6E5F-4A3B-8C2D-1E0F9A8B7C6D}"));
        // From here the call holds the hub and the hub's list holds the call. Counted pointers in
        // such a ring do not free themselves, so the links are undone at the end of the body.
        hub->calls->items = {Platform::ComPtr<ISwitchboardCall>(call.Get())};
        // The inner cast settles by which interface the fake phone is reached before it is passed
        // on as a plain line.
        call->line = Platform::ComPtr<ISwitchboardLine>(static_cast<ISwitchboardLine*>(static_cast<ISwitchboardPrivateLine*>(phone_.Get())));
        call->hub = Platform::ComPtr<ISwitchboardCallHub>(hub.Get());
        call->info.strCallerID = Bstr(u"7101");
        call->info.strCalledID = Bstr(u"7102");
        {
            CCallWindow callWindow(F(), QStringLiteral("{6B1E0C2A-7D4F-4B8E-9C3A-2F5D8E1A0B7C}"), call);
            // The window is filled by an explicit refresh; nothing else in this case prompts it to
            // read the call.
            callWindow.RefreshData();
            Save(callWindow, folder, "frmCall", suffix);
            CCallHubWindow hubWindow(QStringLiteral("{0D9C8B7A-6E5F-4A3B-8C2D-1E0F9A8B7C6D}"), hub);
            hubWindow.RefreshData();
            Save(hubWindow, folder, "frmCallHub", suffix);
            CCompleteTransferDialog transfer(&F(), call);
            Save(transfer, folder, "frmCompleteTransfer", suffix);
            CDataDialog data(&F(), QStringLiteral("account=42\nqueue=sales"));
            Save(data, folder, "frmData", suffix);
            // Proof that the Russian texts are really loaded; otherwise both sets of pictures
            // could be in English unnoticed. The suffix is made a string because == on two char
            // pointers would compare addresses.
            if (std::string(suffix) == "ru") EXPECT_EQ(callWindow.cmdDisconnect->text(), QStringLiteral("Разъединить"));
        }
        // Breaks the ring after the windows that use the call and the hub are gone, and before the
        // viewer is stopped.
        hub->calls->items.clear();
        call->hub = nullptr;
        call->line = nullptr;
        Stop();
    });
}

} // namespace
} // namespace KELvo::SwitchboardViewer::Tests

namespace KELvo::ProfileStoreViewer::Tests {
namespace {

// Uses neither fixture nor store: the window opens without reading any data, so its tree can be
// filled by hand.
TEST(ProfileStoreViewerScreenshots, TheTreeAndTheEditorInEnglishAndRussian)
{
    const QString folder = Testing::ScreenshotFolder(QStringLiteral("ProfileStoreViewer"));
    Testing::ForEachUiLanguage({Platform::EventLog::ThisModule()}, [&](const char* suffix) {
        CMainWindow window;
        window.resize(420, 360);
        // The tree as a user sees it after opening a folder, without a database behind it.
        QTreeWidgetItem* database = window.ProfileStoreTree->topLevelItem(0)->child(0);
        // The items belong to the parent named in their constructors and are deleted with the
        // tree, so nothing is freed here.
        auto* group = new QTreeWidgetItem(database, {QStringLiteral("Alice")});
        auto* phone = new QTreeWidgetItem(group, {QStringLiteral("Phone")});
        new QTreeWidgetItem(phone, {QStringLiteral("Volume")});
        window.ProfileStoreTree->expandAll();
        KELvo::SwitchboardViewer::Tests::Save(window, folder, "frmMain", suffix);
        CPropEditor editor(&window);
        // A 32-bit integer makes the editor open as "Long property", with 11 in its box.
        editor.Init(QStringLiteral("Volume"), Platform::Variant(std::int32_t{11}));
        KELvo::SwitchboardViewer::Tests::Save(editor, folder, "dlgPropEditor", suffix);
    });
}

} // namespace
} // namespace KELvo::ProfileStoreViewer::Tests

namespace KELvo::BatchMerger::Tests {
namespace {

// No script is merged and the listed files are not needed: the state of a running merge is set
// through the window's own methods.
TEST(BatchMergerScreenshots, TheWindowWhileItMerges)
{
    const QString folder = Testing::ScreenshotFolder(QStringLiteral("BatchMerger"));
    Testing::ForEachUiLanguage({Platform::EventLog::ThisModule()}, [&](const char* suffix) {
        CMergeWindow window;
        window.ShowScripts({"/opt/kelvo/deploy/configuration/base.kcs", "/opt/kelvo/deploy/configuration/try-the-attendant.kcs"});
        // The range is set before the value, so that the 1 is measured against 3 and the bar
        // stands at a third.
        window.SetProgressRange(3);
        window.SetProgressValue(1);
        window.ShowProgress("/opt/kelvo/deploy/configuration/try-the-attendant.kcs");
        KELvo::SwitchboardViewer::Tests::Save(window, folder, "Form1", suffix);
    });
}

} // namespace
} // namespace KELvo::BatchMerger::Tests
