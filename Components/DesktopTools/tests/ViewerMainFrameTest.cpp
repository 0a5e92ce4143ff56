// The switchboard viewer's start-up, main frame, lines list and events log over the
// scenario's virtual PBX, driven as a tester does.
#include "Components/DesktopTools/SwitchboardViewer/LineWindow.h"
#include "Components/DesktopTools/SwitchboardViewer/LinesList.h"
#include "Components/DesktopTools/SwitchboardViewer/Logger.h"
#include "Components/DesktopTools/SwitchboardViewer/SwitchboardEventSink.h"
#include "Components/DesktopTools/tests/ViewerFakes.h"
#include "Components/DesktopTools/tests/ViewerFixture.h"
#include "Testing/SwitchboardScenario/StubPrivateLine.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/Variant.h"
#include "Platform/Ui/ToolSettings.h"
#include "Testing/Wait.h"

#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <thread>

namespace KELvo::SwitchboardViewer::Tests {

using Platform::Ui::TwipsToPixels;

// Puts an empty start-up list under the configuration root, which the start has to be able to
// load. The ASSERT macros return only from this helper, so a failure here marks the test as failed
// but does not stop the caller by itself.
void ViewerTest::StoreStartUp()
{
    KELvo::IConfigConnection& connection = scenario_->Connection();
    Platform::ComPtr<KELvo::IConfigObject> root, list;
    ASSERT_EQ(connection.get_RootObject(root.Put()), Platform::S_OK);
    ASSERT_EQ(root->CreateObject(Platform::Bstr(u"StartUp"), Platform::Bstr(u"Item"), Platform::Bstr(), list.Put()),
              Platform::S_OK);
    // The item becomes an array value through its __ProgID. With Count at 0 no element has to be
    // stored beside it.
    ASSERT_EQ(list->put_Property(Platform::Bstr(u"__ProgID"), Platform::Variant(Platform::Bstr(u"KELvo.ORB.Value.Array.1"))),
              Platform::S_OK);
    ASSERT_EQ(list->put_Property(Platform::Bstr(u"Count"), Platform::Variant(std::int32_t{0})), Platform::S_OK);
    // The new item and its properties belong to one transaction, committed only once they are
    // complete.
    ASSERT_EQ(connection.CommitTransaction(), Platform::S_OK);
}

namespace {

// The same section the viewer writes its settings to, so a test can read back what a run stored. A
// line's check is kept under its plain name ("Phone301") and a window's place under its caption
// with a suffix ("Virtual700Left").
const Platform::Ui::CToolSettings kSettings(QStringLiteral("SwitchboardViewer"), QStringLiteral("Settings"));

// Matches on column 1, the name, and gives the first hit or null. Several callers use the result
// unchecked, so they may ask only for lines the scenario has.
QTreeWidgetItem* ItemNamed(QTreeWidget* list, const QString& name)
{
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->text(1) == name) return list->topLevelItem(i);
    return nullptr;
}

// A line can have several windows with the same caption, one more after each refresh, so this
// returns a vector. The cast drops forms with that caption that are not line windows.
std::vector<CLineWindow*> LineWindows(const CMainFrame& frame, const QString& name)
{
    std::vector<CLineWindow*> windows;
    for (QWidget* form : frame.FormsCaptioned(name))
        if (auto* window = dynamic_cast<CLineWindow*>(form)) windows.push_back(window);
    return windows;
}

// A form sits inside an MDI subwindow, and it is that parent which gets shown, hidden, moved and
// closed. Hence the tests ask the parent and not the form.
bool Shown(QWidget* form) { return form->parentWidget()->isVisible(); }

} // namespace

TEST_F(ViewerTest, FirstRunOpensAtDefaultPlaceWithEveryLineListedAndNoLineWindowShown)
{
    Start();
    EXPECT_EQ(F().windowTitle(), "Switchboard Viewer");
    EXPECT_EQ(F().pos(), QPoint(TwipsToPixels(1000), TwipsToPixels(1000)));
    EXPECT_EQ(F().size(), QSize(TwipsToPixels(6500), TwipsToPixels(6500)));
    EXPECT_EQ(F().statusPanel->text(), "Status");
    // The list form's parent is its MDI subwindow; place, title and window flags are read from
    // there.
    QMdiSubWindow* list = static_cast<QMdiSubWindow*>(F().List()->parentWidget());
    EXPECT_TRUE(list->isVisible());
    EXPECT_EQ(list->pos(), QPoint(TwipsToPixels(1000), TwipsToPixels(1000)));
    EXPECT_FALSE(list->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(list->windowTitle(), "Lines");

    QTreeWidget* lines = F().List()->lvLines;
    const QStringList header = {lines->headerItem()->text(0), lines->headerItem()->text(1), lines->headerItem()->text(2),
                                lines->headerItem()->text(3)};
    EXPECT_EQ(header, QStringList({"Ext", "Name", "Type", "Guid"}));
    // The test's own lines by their kinds, beside the special lines every PBX has.
    const std::pair<const char*, const char*> kinds[] = {{"Phone301", "internal"}, {"Virtual700", "virtual"},
                                                         {"Trunk9", "external"}};
    for (const auto& [name, kind] : kinds) {
        QTreeWidgetItem* item = ItemNamed(lines, QString::fromLatin1(name));
        ASSERT_NE(item, nullptr) << name;
        EXPECT_EQ(item->text(2), kind) << name;
        EXPECT_EQ(item->checkState(0), Qt::Unchecked);
        // The window already exists while its line is unchecked; the check only decides whether it
        // is visible.
        ASSERT_EQ(LineWindows(F(), item->text(1)).size(), 1u);
        CLineWindow* window = LineWindows(F(), item->text(1))[0];
        EXPECT_FALSE(Shown(window));
        EXPECT_EQ(window->tbxDialableAddress->text(), item->text(0));
        EXPECT_NE(window->Logger(), nullptr);
        EXPECT_FALSE(item->text(3).isEmpty());
    }
    EXPECT_EQ(ItemNamed(lines, "Phone301")->text(0), "301");
    // The log window is created by the first text written to it, so a quiet start leaves it null.
    EXPECT_EQ(F().Log(), nullptr);
    EXPECT_TRUE(prompter_.messages.empty());
}

// Feeds the frame a fake PBX whose lines have kinds 0, 1, 2 and 7. The first three map to a type
// text, while 7 has none and must give an empty cell instead of a failure or a missing row.
TEST_F(ViewerTest, ALineOfAnotherKindShowsAnEmptyType)
{
    ISwitchboardPrivateLine* real = static_cast<ISwitchboardPrivateLine*>(phone_.Get());
    Platform::ComPtr<CFakePbx> pbx(new CFakePbx(static_cast<IVirtualPBX*>(&scenario_->Pbx())));
    const std::pair<const char16_t*, std::int32_t> kinds[] = {{u"Kind0", 0}, {u"Kind1", 1}, {u"Kind2", 2}, {u"Kind7", 7}};
    for (const auto& [name, kind] : kinds)
        pbx->lines->items.push_back(Platform::ComPtr<ISwitchboardLine>(static_cast<ISwitchboardLine*>(
            new Testing::CStubPrivateLine(real, name, std::u16string(u"{") + name + u"}", static_cast<SwitchboardLineKind>(kind)))));
    // Builds the frame directly instead of through Start(), so that it works on the fake PBX.
    frame_ = std::make_unique<CMainFrame>(Platform::ComPtr<IVirtualPBX>(pbx.Get()));
    frame_->Load();
    QStringList types, guids;
    for (int i = 0; i < F().List()->lvLines->topLevelItemCount(); ++i) {
        types << F().List()->lvLines->topLevelItem(i)->text(2);
        guids << F().List()->lvLines->topLevelItem(i)->text(3);
    }
    EXPECT_EQ(types, QStringList({"internal", "external", "virtual", ""}));
    EXPECT_EQ(guids, QStringList({"{Kind0}", "{Kind1}", "{Kind2}", "{Kind7}"}));
    // Loading the frame takes one event subscription and stopping must give it back; otherwise the
    // PBX would keep a sink for a frame that is gone.
    EXPECT_EQ(pbx->Subscribers(), 1u);
    Stop();
    EXPECT_EQ(pbx->Subscribers(), 0u);
    pbx->lines->items.clear();
}

TEST_F(ViewerTest, AFailureAtTheStartIsShownAndEndsTheProgramWithOne)
{
    // The server's start-up list is gone: the start cannot load it.
    KELvo::IConfigConnection& connection = scenario_->Connection();
    Platform::ComPtr<KELvo::IConfigObject> root;
    ASSERT_EQ(connection.get_RootObject(root.Put()), Platform::S_OK);
    // The deletion counts only with the commit below, so both must succeed before the viewer is
    // run.
    ASSERT_EQ(root->Delete(Platform::Bstr(u"StartUp")), Platform::S_OK);
    ASSERT_EQ(connection.CommitTransaction(), Platform::S_OK);
    // argv needs writable strings and a closing null, hence a local array instead of a literal.
    char name[] = "SwitchboardViewer";
    char* argv[] = {name, nullptr};
    // Calls the program's entry directly, because the exit code is under test as well as the
    // message.
    EXPECT_EQ(RunSwitchboardViewer(1, argv), 1);
    ASSERT_EQ(prompter_.messages.size(), 1u);
    EXPECT_EQ(prompter_.messages[0].caption, "SwitchboardViewer");
    EXPECT_EQ(prompter_.messages[0].icon, Platform::Ui::MessageIcon::Stop);
    EXPECT_FALSE(prompter_.messages[0].text.isEmpty());
}

TEST_F(ViewerTest, CheckedLineShowsItsWindowsAndIsShownAgainAtTheNextStart)
{
    Start();
    QTreeWidgetItem* item = ItemNamed(F().List()->lvLines, "Phone301");
    item->setCheckState(0, Qt::Checked);
    ASSERT_EQ(LineWindows(F(), "Phone301").size(), 1u);
    EXPECT_TRUE(Shown(LineWindows(F(), "Phone301")[0]));
    // Places are stored in twips but applied in whole pixels. At 15 twips a pixel, 2010 is exactly
    // 134 pixels and survives the round trip, whereas 1000 is not a whole number of pixels and
    // comes back slightly changed.
    LineWindows(F(), "Phone301")[0]->parentWidget()->move(TwipsToPixels(2010), TwipsToPixels(3000));
    Stop();
    EXPECT_EQ(kSettings.Get("Phone301", ""), "1");
    EXPECT_EQ(kSettings.Get("Virtual700", ""), "0");

    Start();
    ASSERT_EQ(LineWindows(F(), "Phone301").size(), 1u);
    EXPECT_EQ(ItemNamed(F().List()->lvLines, "Phone301")->checkState(0), Qt::Checked);
    EXPECT_TRUE(Shown(LineWindows(F(), "Phone301")[0]));
    EXPECT_FALSE(Shown(LineWindows(F(), "Virtual700")[0]));
    // The program's end stored the line window's place too, and a hidden one's as it was.
    EXPECT_EQ(LineWindows(F(), "Phone301")[0]->parentWidget()->pos(), QPoint(TwipsToPixels(2010), TwipsToPixels(3000)));
    // (the default place in whole pixels, as every place is stored)
    EXPECT_EQ(kSettings.Get("Virtual700Left", "").toInt(),
              static_cast<int>(Platform::Ui::PixelsToTwips(TwipsToPixels(1000)) + 0.5));
}

TEST_F(ViewerTest, ClosedLineWindowKeepsItsPlaceForTheNextWindowOfThatLine)
{
    Start();
    CLineWindow* window = LineWindows(F(), "Virtual700")[0];
    // Shown directly, without the line's check, so that only the closing of the window can account
    // for the stored place.
    window->parentWidget()->show();
    window->parentWidget()->move(TwipsToPixels(1500), TwipsToPixels(2400));
    window->parentWidget()->close();
    Deliver();
    EXPECT_EQ(kSettings.Get("Virtual700Left", ""), "1500");
    EXPECT_EQ(kSettings.Get("Virtual700Top", ""), "2400");
    // The refresh makes a new window for the line. The closed one must be gone by then, or the
    // count below would be 2.
    F().List()->cmdRefresh->click();
    ASSERT_EQ(LineWindows(F(), "Virtual700").size(), 1u);
    EXPECT_EQ(LineWindows(F(), "Virtual700")[0]->parentWidget()->pos(), QPoint(TwipsToPixels(1500), TwipsToPixels(2400)));
}

// A refresh adds windows without removing those already there: one from the start and one from
// each of two clicks makes three. The check then works on all windows of its line and leaves other
// lines alone.
TEST_F(ViewerTest, RefreshTwiceGivesEveryLineThreeWindowsAllShownByTheCheck)
{
    Start();
    F().List()->cmdRefresh->click();
    F().List()->cmdRefresh->click();
    for (const char* name : {"Phone301", "Virtual700", "Trunk9"})
        EXPECT_EQ(LineWindows(F(), QString::fromLatin1(name)).size(), 3u) << name;
    ItemNamed(F().List()->lvLines, "Trunk9")->setCheckState(0, Qt::Checked);
    for (CLineWindow* window : LineWindows(F(), "Trunk9")) EXPECT_TRUE(Shown(window));
    for (CLineWindow* window : LineWindows(F(), "Phone301")) EXPECT_FALSE(Shown(window));
    ItemNamed(F().List()->lvLines, "Trunk9")->setCheckState(0, Qt::Unchecked);
    for (CLineWindow* window : LineWindows(F(), "Trunk9")) EXPECT_FALSE(Shown(window));
}

TEST_F(ViewerTest, FrameClosedMinimisedKeepsThePlaceStoredBefore)
{
    Start();
    F().move(TwipsToPixels(1200), TwipsToPixels(1350));
    F().resize(TwipsToPixels(6900), TwipsToPixels(6000));
    Stop();
    EXPECT_EQ(kSettings.Get("MainLeft", ""), "1200");
    EXPECT_EQ(kSettings.Get("MainWidth", ""), "6900");

    Start();
    EXPECT_EQ(F().pos(), QPoint(TwipsToPixels(1200), TwipsToPixels(1350)));
    EXPECT_EQ(F().size(), QSize(TwipsToPixels(6900), TwipsToPixels(6000)));
    // A place different from the stored one, so that a wrong save would show: MainLeft would read
    // 100 or the minimised place instead of 1200.
    F().move(TwipsToPixels(100), TwipsToPixels(100));
    F().showMinimized();
    Stop();
    const std::pair<const char*, const char*> stored[] = {
        {"MainLeft", "1200"}, {"MainTop", "1350"}, {"MainWidth", "6900"}, {"MainHeight", "6000"}};
    for (const auto& [key, value] : stored) EXPECT_EQ(kSettings.Get(QString::fromLatin1(key), ""), value) << key;
}

TEST_F(ViewerTest, LineEventsFromOtherThreadsReachTheEventsLogInOrder)
{
    Start();
    // Only the first handler, the one for texts, is given; the second stays empty because this
    // test does not need it.
    Platform::ComPtr<CSwitchboardEventSink> sink = CSwitchboardEventSink::Make(
        &F(), CSwitchboardEventSink::Handlers{[this](const std::u16string& text) { F().WriteToLog(QString::fromStdU16String(text)); },
                                              {}});
    ISwitchboardLine* line = static_cast<ISwitchboardPrivateLine*>(phone_.Get());
    std::thread channel([&] {
        for (int i = 0; i < 3; ++i) {
            sink->OnLineCreated(line);
            sink->OnLineDeleted(line);
        }
    });
    // Joining first means all six events have been raised before this thread handles any. The null
    // log that follows proves that the worker only queued them and did not touch the window
    // itself.
    channel.join();
    EXPECT_EQ(F().Log(), nullptr);
    Deliver();
    ASSERT_NE(F().Log(), nullptr);
    EXPECT_TRUE(F().Log()->parentWidget()->isVisible());
    EXPECT_EQ(F().Log()->windowTitle(), "Switchboard Events Log");
    QString expected;
    for (int i = 0; i < 3; ++i) expected += "New line created: Phone301\nLine destroyed: Phone301\n";
    EXPECT_EQ(F().Log()->tbxLog->toPlainText(), expected);

    F().Log()->cmdClear->click();
    EXPECT_EQ(F().Log()->tbxLog->toPlainText(), "");
    F().Log()->parentWidget()->move(TwipsToPixels(2100), TwipsToPixels(1200));
    F().Log()->parentWidget()->close();
    Deliver();
    EXPECT_EQ(kSettings.Get("Switchboard Events LogLeft", ""), "2100");
    // The next line opens a new log where the last one was.
    sink->OnLineCreated(line);
    // The event raised just before the disconnect is still waiting at this point and must be
    // shown; the one after it must not. So the new log holds exactly one line.
    sink->Disconnect();
    sink->OnLineCreated(line); // after the end of the subscription: not shown
    Deliver();
    ASSERT_NE(F().Log(), nullptr);
    EXPECT_EQ(F().Log()->tbxLog->toPlainText(), "New line created: Phone301\n");
    EXPECT_EQ(F().Log()->parentWidget()->pos(), QPoint(TwipsToPixels(2100), TwipsToPixels(1200)));
}

TEST_F(ViewerTest, EngineShutdownLogsTheLinesDestroyedAndEndsTheProgram)
{
    Start();
    scenario_->Unload();
    // The shutdown's events are handled on this thread, so each round of the wait has to deliver
    // them; waiting alone would not get there.
    ASSERT_TRUE(Testing::Eventually([&] {
        Deliver();
        return ended_ > 0;
    }));
    // The wait accepts any count above zero; this makes sure the end was signalled once and not
    // repeated.
    EXPECT_EQ(ended_, 1);
    EXPECT_EQ(F().Pbx(), nullptr);
    ASSERT_NE(F().Log(), nullptr);
    const QString log = F().Log()->tbxLog->toPlainText();
    // Looks for each line separately, since the order of destruction is not fixed here and the
    // PBX's special lines may be logged too.
    for (const char* name : {"Phone301", "Virtual700", "Trunk9"})
        EXPECT_TRUE(log.contains(QStringLiteral("Line destroyed: ") + QString::fromLatin1(name) + u'\n')) << name;
}

TEST_F(ViewerTest, WindowMenuArrangesTheChildWindows)
{
    Start();
    std::vector<CLineWindow*> shown = {LineWindows(F(), "Phone301")[0], LineWindows(F(), "Virtual700")[0]};
    for (CLineWindow* window : shown) window->parentWidget()->show();
    const QSize area = F().mdiArea->viewport()->size();
    F().TileHorizontal(); // rows
    std::vector<QMdiSubWindow*> windows;
    for (QMdiSubWindow* child : F().mdiArea->subWindowList())
        if (child->isVisible()) windows.push_back(child);
    // The lines list and the two line windows shown above; the hidden ones must take no room in
    // the tiling.
    ASSERT_EQ(windows.size(), 3u);
    for (QMdiSubWindow* child : windows) EXPECT_EQ(child->width(), area.width());
    EXPECT_LT(windows[0]->y(), windows[1]->y());
    F().TileVertical(); // columns
    for (QMdiSubWindow* child : windows) EXPECT_EQ(child->height(), area.height());
    EXPECT_LT(windows[0]->x(), windows[1]->x());
    windows[1]->showMinimized();
    windows[2]->showMinimized();
    // Minimised windows go side by side in one row along the bottom edge: same y, different x, and
    // y plus height equal to the area's height.
    F().ArrangeIcons();
    EXPECT_EQ(windows[1]->y(), windows[2]->y());
    EXPECT_EQ(windows[1]->y() + windows[1]->height(), area.height());
    EXPECT_NE(windows[1]->x(), windows[2]->x());

    // The menu lists the open windows after its commands.
    emit F().mnuWindow->aboutToShow();
    QStringList texts;
    for (QAction* action : F().mnuWindow->actions())
        if (!action->isSeparator()) texts << action->text();
    EXPECT_EQ(texts.mid(0, 4), QStringList({"&Cascade", "Tile &Horizontal", "Tile &Vertical", "&Arrange Icons"}));
    // Four commands and three open windows, two of them minimised but still listed. Separators
    // were left out of the count.
    EXPECT_EQ(texts.size(), 7);
    EXPECT_TRUE(texts.contains("Lines"));
    EXPECT_TRUE(texts.contains("Phone301"));
}

TEST_F(ViewerTest, AboutCommandsShowTheEngineInfoAndTheDialog)
{
    Start();
    F().AboutSwitchboard();
    ASSERT_EQ(prompter_.messages.size(), 1u);
    Platform::Bstr info;
    ASSERT_EQ(scenario_->Pbx().get_Info(&info), Platform::S_OK);
    EXPECT_EQ(prompter_.messages[0].text, QString::fromStdU16String(std::u16string(info.View())));
    EXPECT_EQ(prompter_.messages[0].buttons, Platform::Ui::MessageButtons::Ok);
    QString caption, label;
    // Queued before About() is called, because the dialog is answered while that call runs. The
    // click on cmdClose lets it return, and the captured texts are checked afterwards.
    prompter_.dialogs.push_back([&](QDialog& dialog) {
        caption = dialog.windowTitle();
        label = dialog.findChild<QLabel*>("lblTitle")->text();
        dialog.findChild<QPushButton*>("cmdClose")->click();
    });
    F().About();
    EXPECT_EQ(caption, "About SwitchboardViewer");
    EXPECT_EQ(label, "Switchboard View");
}

} // namespace KELvo::SwitchboardViewer::Tests
