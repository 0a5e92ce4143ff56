// The settings explorer on the running server, as the administrator uses it: with the server
// that the run command starts running, she finds alice's trunk line (and the other external
// lines a phone's call may come in on) by its path, changes its "AttendantAddress" from bob's
// number to carol's in the edit dialog and commits; the PBX takes the committed change, and a
// call from alice's phone then rings carol's, not bob's. The explorer's own windows are driven
// offscreen with a scripted prompter.
#include "Components/DesktopTools/SettingsExplorer/MainWindow.h"
#include "Components/DesktopTools/SettingsExplorer/PropertyDialog.h"
#include "Testing/Acceptance/Acceptance.h"
#include "Testing/TempStateRoot.h"
#include "Testing/TestNetwork.h"
#include "Testing/Ui/ScriptedPrompter.h"
#include "Testing/Wait.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

Testing::TestNetwork network;

const std::filesystem::path kBin = KELVO_PROGRAM_FOLDER;

using KELvo::SettingsExplorer::CMainWindow;
using KELvo::SettingsExplorer::CPropertyDialog;

// The rows of the explorer's list: name, type and value each.
QStringList Rows(const CMainWindow& w)
{
    QStringList rows;
    for (int i = 0; i < w.lvListView->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = w.lvListView->topLevelItem(i);
        rows << row->text(0) + u'|' + row->text(1) + u'|' + row->text(2);
    }
    return rows;
}

bool SelectRow(CMainWindow& w, const QString& name)
{
    for (int i = 0; i < w.lvListView->topLevelItemCount(); ++i)
        if (w.lvListView->topLevelItem(i)->text(0) == name) {
            w.lvListView->setCurrentItem(w.lvListView->topLevelItem(i));
            return true;
        }
    return false;
}

// How many hot restarts the server's event log says it has completed.
std::size_t HotRestarts(const Testing::AcceptanceServer& server)
{
    const std::string log = server.Diagnostics();
    const std::string done = "has completed hot restart";
    std::size_t n = 0;
    for (std::size_t at = log.find(done); at != std::string::npos; at = log.find(done, at + done.size())) ++n;
    return n;
}

class SettingsExplorerAcceptanceTest : public Testing::TempStateRootTest {};

TEST_F(SettingsExplorerAcceptanceTest, ChangedAttendantAddressOfAlicesLineRingsCarolOnSqlite)
{
    Testing::AcceptanceServer server(kBin);
    ASSERT_NO_FATAL_FAILURE(server.Start());
    Testing::SoftPhone alice(Testing::kAlice, server.SipAddress());
    Testing::SoftPhone bob(Testing::kBob, server.SipAddress());
    Testing::SoftPhone carol(Testing::kCarol, server.SipAddress());
    ASSERT_TRUE(alice.Ready() && bob.Ready() && carol.Ready());
    ASSERT_TRUE(alice.Registered()) << alice.Output() << server.Diagnostics();
    ASSERT_TRUE(carol.Registered()) << carol.Output() << server.Diagnostics();

    std::size_t restartsBefore = 0;
    {
        // The explorer's application, offscreen, made only here and after the server's and
        // the phones' processes are started, so that none of the program's other cases and
        // none of their children carries one.
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        int argc = 1;
        char name[] = "SettingsExplorer";
        char* argv[] = {name, nullptr};
        QApplication app(argc, argv);
        Testing::ScriptedPrompter prompter;
        CMainWindow w;
        ASSERT_TRUE(w.Load()) << (prompter.messages.empty() ? std::string() : prompter.messages[0].text.toStdString());
        w.show();
        // The lines by their paths: the toolkit keeps them under the PBX's "Lines" by their
        // keys, alice's trunk line the first external line made. The media service hands a
        // phone's call to whichever of its channels is idle first, not to the caller's own
        // line, so the administrator gives every external line that hands calls to bob
        // carol's number: alice's first, then the rest, until a key is not found.
        const QString bobs = QStringLiteral("AttendantAddress|String|") + QString::fromStdString(Testing::kBob.number);
        const QString carols = QStringLiteral("AttendantAddress|String|") + QString::fromStdString(Testing::kCarol.number);
        int changed = 0;
        for (;; ++changed) {
            const QString path = QStringLiteral("\\Switchboard\\Lines\\EXT%1").arg(changed);
            prompter.dialogs.push_back([path](QDialog& dialog) {
                dialog.findChild<QLineEdit*>(QStringLiteral("txtSearchFor"))->setText(path);
                dialog.findChild<QPushButton*>(QStringLiteral("OKButton"))->click();
            });
            w.FindByPath();
            if (!prompter.messages.empty()) break;
            ASSERT_EQ(w.tvTreeView->topLevelItemCount(), 1);
            w.tvTreeView->setCurrentItem(w.tvTreeView->topLevelItem(0));
            ASSERT_TRUE(Rows(w).contains(bobs)) << path.toStdString() << '\n' << Rows(w).join(u'\n').toStdString();
            ASSERT_TRUE(SelectRow(w, QStringLiteral("AttendantAddress")));
            prompter.dialogs.push_back([](QDialog& dialog) {
                auto& d = static_cast<CPropertyDialog&>(dialog);
                EXPECT_TRUE(d.rbString->isChecked());
                d.txtValue->setText(QString::fromStdString(Testing::kCarol.number));
                d.OKButton->click();
            });
            w.Change();
            EXPECT_TRUE(Rows(w).contains(carols)) << Rows(w).join(u'\n').toStdString();
            ASSERT_TRUE(w.Modified());
        }
        // Alice's line, the entry lines and the users' second lines; the last search found
        // nothing.
        EXPECT_EQ(changed, 8);
        ASSERT_EQ(prompter.messages.size(), 1u);
        EXPECT_EQ(prompter.messages[0].text, QStringLiteral("Object Not Found!"));
        prompter.messages.clear();
        restartsBefore = HotRestarts(server);
        w.Commit();
        EXPECT_FALSE(w.Modified());
        EXPECT_TRUE(prompter.messages.empty()) << prompter.messages[0].text.toStdString();
        w.close();
    }

    // The commit reaches the server's objects as a hot restart, in which the PBX reloads the
    // lines; alice's call, which went to bob before, then goes to carol.
    ASSERT_TRUE(Testing::Eventually(
        [&] { return HotRestarts(server) > restartsBefore; },
        std::chrono::seconds(60)))
        << server.Diagnostics();
    alice.Dial(Testing::kBob.number);
    ASSERT_TRUE(carol.Saw("Incoming call")) << carol.Output() << alice.Output() << server.Diagnostics();
    carol.Answer();
    ASSERT_TRUE(carol.Saw("Call established")) << carol.Output();
    ASSERT_TRUE(alice.Saw("Call established")) << alice.Output();
    // They talk a moment: carol's phone records alice's voice before alice hangs up.
    ASSERT_TRUE(Testing::Eventually([&] { return carol.HeardMs() >= 1000; }, std::chrono::seconds(60)))
        << carol.HeardMs() << " ms recorded\n" << carol.Output();
    alice.HangUp();
    EXPECT_TRUE(alice.Saw(" terminated (duration")) << alice.Output();
    EXPECT_TRUE(carol.Saw(" terminated (duration")) << carol.Output();
    EXPECT_EQ(bob.Count("Incoming call"), 0) << bob.Output();

    EXPECT_EQ(alice.Stop(), 0) << alice.Output();
    EXPECT_EQ(bob.Stop(), 0) << bob.Output();
    EXPECT_EQ(carol.Stop(), 0) << carol.Output();
    server.ExpectOrderedStop();
}

} // namespace
