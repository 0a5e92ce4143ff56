// The group hunter's general page and the user-selection dialog, offscreen, over a
// directory of the test's own.
#include "Components/Mmc/ConsoleUi/ListCtrlFlatSorted.h"
#include "Components/ScenarioEditor/FlowStep/AttemptPages.h"
#include "Components/ScenarioEditor/FlowStep/GroupHunterState.h"
#include "Components/ScenarioEditor/FlowStep/GroupHunterPages.h"
#include "Components/ScenarioEditor/FlowStep/SelectProxyLinesDlg.h"
#include "Platform/Com/ErrorInfo.h"
#include "Testing/FakeTransitionConfigurator.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <map>

namespace {

// Drives the group hunter's page and its selection dialog through their widgets, then reads the
// results from the state, the recorded editor calls and the scripted prompter. The fixture ties
// these together: the state gets its users from a FakeDirectory, reports to a fake editor and puts
// its pages on a real property sheet. A test that wants stored data calls put_Data before Open,
// which creates the pages; edits reach the state when Apply or OK is clicked. Message boxes and
// help requests are collected in the prompter instead of being shown.
[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

using namespace KELvo::FlowStep;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::Ui::CPropertySheet;

// Builds a line from its name, user and number. An empty user gives an empty id as well, which
// makes a line without a user; the named users share the id "{id}", so these tests can't tell
// users apart by id.
CGroupLine Line(const char16_t* name, const char16_t* user, const char16_t* number)
{
    return CGroupLine{Bstr(name), Bstr(number), Bstr(user), Bstr(user[0] ? u"{id}" : u""), nullptr};
}

// Proxy lines and their users; the candidates fail after failAfter lines when set.
struct FakeDirectory final : IGroupDirectory {
    std::vector<CGroupLine> lines;
    std::optional<std::size_t> failAfter;
    bool reachable = true;

    // Gives one entry for each name, in the order asked. An unknown name and a line without a user
    // both become the error entry, so {P2, Missing} gives Bob's line and then an error line named
    // Missing.
    bool Resolve(const std::vector<Bstr>& names, std::vector<CGroupLine>& out) override
    {
        if (!reachable) return false;
        out.clear();
        for (const Bstr& name : names) {
            auto it = std::find_if(lines.begin(), lines.end(), [&](const CGroupLine& l) { return l.lineName == name; });
            out.push_back(it != lines.end() && !it->displayName.Empty()
                              ? *it
                              : CGroupLine{name, Bstr(u"Error: This user doesn't exist!"), Bstr(u""), Bstr(u""), nullptr});
        }
        return true;
    }
    // Appends to out without clearing it, and checks the limit before each line. With failAfter 2
    // and nothing taken, P1 and P2 are added and the call fails on reaching P3, leaving both in
    // out. A limit reached only after the last line causes no failure.
    Platform::HRESULT Candidates(const std::vector<Bstr>& taken, std::vector<CGroupLine>& out) override
    {
        for (const CGroupLine& line : lines) {
            if (failAfter && out.size() == *failAfter) {
                // The description travels beside the return code, as COM error information that
                // the caller picks up afterwards.
                Platform::SetErrorInfo(0, Platform::MakeErrorInfo(Bstr(u"The store went away")).Get());
                return static_cast<Platform::HRESULT>(0x80004005);
            }
            if (std::find(taken.begin(), taken.end(), line.lineName) == taken.end()) out.push_back(line);
        }
        return Platform::S_OK;
    }
};

// Members are destroyed in reverse order, so the sheet goes before the state, and the state before
// the directory it borrows.
struct GroupHunterPage : ::testing::Test {
    GroupHunterPage()
    {
        directory.lines = {Line(u"P1", u"Alice", u"101"), Line(u"P2", u"Bob", u"102"), Line(u"P3", u"Alice", u"103"),
                           Line(u"P4", u"", u"")};
        // The maker must hand over an owned directory, while the test keeps its own to change
        // between steps. Borrowed bridges the two: it is owned by the receiver but only refers to
        // the fixture's directory.
        state->SetDirectoryMaker([this] {
            struct Borrowed final : IGroupDirectory {
                FakeDirectory& d;
                explicit Borrowed(FakeDirectory& dir) : d(dir) {}
                bool Resolve(const std::vector<Bstr>& n, std::vector<CGroupLine>& o) override { return d.Resolve(n, o); }
                Platform::HRESULT Candidates(const std::vector<Bstr>& t, std::vector<CGroupLine>& o) override
                {
                    return d.Candidates(t, o);
                }
            };
            return std::unique_ptr<IGroupDirectory>(new Borrowed(directory));
        });
        state->Advise(editor.Get());
    }
    // Has the state create its pages into the sheet and returns the first one, or null if that is
    // of another type.
    CGHGeneralPage* Open()
    {
        auto callback = Platform::Ui::MakeSheetCallback(&sheet);
        EXPECT_EQ(state->CreatePropertyPages(callback.Get(), -1), Platform::S_OK);
        sheet.show();
        return dynamic_cast<CGHGeneralPage*>(sheet.Page(0));
    }
    // Joins the two columns as "name/number"; a line without a user starts with the slash, as in
    // "/Error: ...".
    std::vector<QString> Shown(CGHGeneralPage* page)
    {
        std::vector<QString> out;
        for (int i = 0; i < page->Users()->topLevelItemCount(); ++i)
            out.push_back(page->Users()->topLevelItem(i)->text(0) + "/" + page->Users()->topLevelItem(i)->text(1));
        return out;
    }

    Testing::ScriptedPrompter prompter;
    FakeDirectory directory;
    ComPtr<Testing::FakeTransitionConfigurator> editor = Testing::FakeTransitionConfigurator::Make();
    ComPtr<CAAGroupHunter> state = CAAGroupHunter::Make();
    CPropertySheet sheet{"Group Hunter"};
};

TEST_F(GroupHunterPage, ShowsTheUsersAndKeepsWhatItCannotShow)
{
    // Text fields carry their length: 17 covers "2|2|P2|7|Missing|", which is a count of two
    // names, each preceded by its own length.
    state->put_Data(Bstr(u"5|4|Data|0|17|2|2|P2|7|Missing||7|Timeout|1|0|4|Mode|1|7|9|Treatment|1|9|"
                         u"17|SingleCallTimeout|1|1500|"));
    CGHGeneralPage* page = Open();
    EXPECT_EQ(Shown(page), (std::vector<QString>{"Bob/102", "/Error: This user doesn't exist!"}));
    // A mode and a treatment of no item: nothing selected, the duration enabled, both kept.
    EXPECT_EQ(page->Mode()->currentIndex(), -1);
    EXPECT_EQ(page->Treatment()->currentIndex(), -1);
    EXPECT_TRUE(page->Duration()->isEnabled());
    // The page works in whole seconds: the stored 1500 ms shows as 1 and is saved back as 1000
    // below.
    EXPECT_EQ(page->Duration()->Edit()->text(), "1");
    // Aimed at the box near the left edge; a click without a position goes to the widget's centre,
    // which can lie beyond the part that reacts.
    QTest::mouseClick(page->TimeoutCheck(), Qt::LeftButton, {}, QPoint(6, page->TimeoutCheck()->height() / 2));
    QTest::mouseClick(sheet.ApplyButton(), Qt::LeftButton);
    EXPECT_EQ(state->mode, 7);
    EXPECT_EQ(state->treatment, 9);
    EXPECT_EQ(state->singleCallTimeout, 1000);
    // The stored time-out was 0, so ticking the box supplies 60000, and the editor is told to
    // insert exit 1.
    EXPECT_EQ(state->timeout, 60000);
    EXPECT_EQ(state->lines, (std::vector<Bstr>{Bstr(u"P2"), Bstr(u"Missing")}));
    const auto changes = editor->Changes();
    EXPECT_NE(std::find(changes.begin(), changes.end(), "InsertTransition 1 null null -1"), changes.end());

    // Off again: the exit goes.
    QTest::mouseClick(page->TimeoutCheck(), Qt::LeftButton, {}, QPoint(6, page->TimeoutCheck()->height() / 2));
    // Drops the calls of the first Apply, so that the index below counts from the second one.
    editor->calls.clear();
    QTest::mouseClick(sheet.ApplyButton(), Qt::LeftButton);
    EXPECT_EQ(state->timeout, 0);
    EXPECT_EQ(editor->Changes().at(2), "Delete 1");
}

TEST_F(GroupHunterPage, AddsDeletesAndMovesUsers)
{
    CGHGeneralPage* page = Open();
    // Leaving the page is refused while the list is empty, with the same message that Validate
    // gives.
    EXPECT_FALSE(page->OnKillActive());
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text, "Users list is empty.");
    // The simultaneous mode: the duration edit is off, its value saved all the same.
    EXPECT_EQ(page->Mode()->currentText(), "All phones ring simultaneously");
    EXPECT_FALSE(page->Duration()->isEnabled());

    // Through the dialog: all its lines chosen; a line without a user and a second "Alice" skipped.
    QTimer::singleShot(0, [] {
        auto* dialog = qobject_cast<CSelectProxyLinesDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        QTest::keyClick(dialog->List(), Qt::Key_A, Qt::ControlModifier);
        dialog->accept();
    });
    page->AddUsers();
    EXPECT_EQ(Shown(page), (std::vector<QString>{"Alice/101", "Bob/102"}));
    EXPECT_TRUE(page->IsModified());

    // The second of two rows can go up but not down.
    page->Users()->setCurrentItem(page->Users()->topLevelItem(1));
    EXPECT_TRUE(page->UpAction()->isEnabled());
    EXPECT_FALSE(page->DownAction()->isEnabled());
    page->Move(-1);
    EXPECT_EQ(Shown(page), (std::vector<QString>{"Bob/102", "Alice/101"}));
    // The moved row stays selected, so this removes Bob, and the selection passes to Alice.
    page->DeleteSelected();
    EXPECT_EQ(Shown(page), (std::vector<QString>{"Alice/101"}));
    EXPECT_EQ(page->Users()->currentItem(), page->Users()->topLevelItem(0));
    page->Duration()->SetValue(45);
    QTest::mouseClick(sheet.OkButton(), Qt::LeftButton);
    // Alice came from P1 and P3; the first line is the one kept.
    EXPECT_EQ(state->lines, (std::vector<Bstr>{Bstr(u"P1")}));
    EXPECT_EQ(state->singleCallTimeout, 45000);
}

TEST_F(GroupHunterPage, TheSelectionDialogOffersOnlyLinesNotChosen)
{
    // With P2 taken, P1, P3 and P4 are offered, so the dialog also lists a line without a user.
    CSelectProxyLinesDlg dialog(nullptr, directory, {Bstr(u"P2")});
    ASSERT_EQ(dialog.Offered().size(), 3u);
    EXPECT_EQ(dialog.List()->topLevelItem(0)->text(0), "Alice");
    EXPECT_FALSE(dialog.OkButton()->isEnabled());
    dialog.SelectAll();
    EXPECT_TRUE(dialog.OkButton()->isEnabled());
    EXPECT_EQ(dialog.Chosen().size(), 3u);

    // A double click chooses and ends the dialog.
    CSelectProxyLinesDlg again(nullptr, directory, {});
    again.show();
    QTreeWidgetItem* bob = again.List()->topLevelItem(1);
    again.List()->setCurrentItem(bob);
    // Emitted directly, which spares the test working out the row's position for a mouse event.
    emit again.List()->itemDoubleClicked(bob, 0);
    EXPECT_EQ(again.result(), QDialog::Accepted);
    ASSERT_EQ(again.Chosen().size(), 1u);
    EXPECT_EQ(again.Chosen()[0].lineName, Bstr(u"P2"));

    // F1 opens the common topic for dialog 226 and the list (287).
    CSelectProxyLinesDlg help(nullptr, directory, {});
    help.show();
    help.List()->setFocus();
    QTest::keyClick(help.List(), Qt::Key_F1);
    ASSERT_EQ(prompter.helpTopics.size(), 1u);
    EXPECT_TRUE(prompter.helpTopics[0].endsWith("/KelvoCallCenterServer/Processing_scenario_actions.htm"));

    // A failure part way: the lines found stay, and the error is shown with the stop icon.
    directory.failAfter = 2;
    // The directory is read in the constructor, so the message is there without the dialog being
    // shown.
    CSelectProxyLinesDlg failing(nullptr, directory, {});
    EXPECT_EQ(failing.Offered().size(), 2u);
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text, "The store went away");
    EXPECT_EQ(prompter.messages[0].icon, Platform::Ui::MessageIcon::Stop);
    EXPECT_EQ(prompter.messages[0].caption, "Kelvo Auto-Attendant");
    // Clears the pending error description, so that the text below can come only from the code.
    Platform::SetErrorInfo(0, nullptr);
    EXPECT_EQ(ToolkitFailureText(static_cast<Platform::HRESULT>(0x80040511)), "Transaction commit was prohibited");
}

} // namespace
