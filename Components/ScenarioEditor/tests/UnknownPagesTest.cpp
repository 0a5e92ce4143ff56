// The placeholder's pages, offscreen, over the transition configurator stand-in: the action
// page shows the stored Data on request and never changes it, the transition page is the
// simple one with its note.
#include "Components/ScenarioEditor/FlowStepUnknown/UnknownPages.h"
#include "Components/ScenarioEditor/FlowStepUnknown/UnknownState.h"
#include "Testing/FakeTransitionConfigurator.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include "Platform/EventLog/MessageTable.h"

#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Both initialisers run in order of declaration, so the offscreen application is set up before the
// pages are installed.
[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();
// The comma expression drops the call's own result and yields true, which lets an installation
// step run as a variable's initialiser.
[[maybe_unused]] static const bool g_pages = (KELvo::Unknown::InstallUnknownPages(), true);

using namespace KELvo::Unknown;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::Ui::CPropertySheet;
using Testing::FakeTransitionConfigurator;

// A page without the button gives a null string, so a text comparison fails instead of
// dereferencing a null pointer.
QString AdvancedText(QWidget* page)
{
    auto* button = page->findChild<QPushButton*>("202");
    return button ? button->text() : QString();
}

// Members are destroyed in reverse order: the sheet goes first, then the state and the editor its
// pages work on, and the prompter last.
struct UnknownPages : ::testing::Test {
    // The editor is advised before the pages are created. A shown of -1 asks for the action page
    // and 0 for a transition's page; the result is null when the first page is of another class,
    // so each test checks it before use.
    template <class Page>
    Page* Open(std::int32_t shown)
    {
        state->Advise(editor.Get());
        auto callback = Platform::Ui::MakeSheetCallback(&sheet);
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and this
        // function has to return a page.
        EXPECT_EQ(state->CreatePropertyPages(callback.Get(), shown), Platform::S_OK);
        sheet.show();
        return dynamic_cast<Page*>(sheet.Page(0));
    }
    Testing::ScriptedPrompter prompter;
    ComPtr<FakeTransitionConfigurator> editor = FakeTransitionConfigurator::Make();
    ComPtr<CAAUnknown> state = CAAUnknown::Make();
    CPropertySheet sheet{"Unknown"};
};

TEST_F(UnknownPages, TheActionPageRenamesTheActionAndLeavesItsDataAlone)
{
    // The same value is compared again after Apply, so any rewriting of the Data by the page would
    // show.
    const Bstr stored(u"3|4|Kind|1|7|garbage that is no archive|");
    ASSERT_EQ(state->put_Data(stored), Platform::S_OK);
    editor->names[-1] = Bstr(u"Old name");
    auto* page = Open<CUnknownGeneralPage>(-1);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->DialogId(), 502);
    EXPECT_EQ(page->windowTitle(), QStringLiteral("General")) << "the state pages' texts are not overwritten";
    EXPECT_EQ(AdvancedText(page), QStringLiteral("Show advanced action information..."));
    auto* shown = page->findChild<QPlainTextEdit*>("203");
    auto* advanced = page->findChild<QPushButton*>("202");
    ASSERT_TRUE(shown && advanced);
    // isHidden reads the widget's own hidden flag, so these checks do not depend on whether its
    // parents are on screen.
    EXPECT_TRUE(shown->isHidden());
    EXPECT_TRUE(shown->isReadOnly());
    // The text is in place while the field is still hidden; the click below only reveals it and
    // disables the button.
    EXPECT_EQ(shown->toPlainText().toStdU16String(), stored.View());
    QTest::mouseClick(advanced, Qt::LeftButton);
    EXPECT_FALSE(shown->isHidden());
    EXPECT_FALSE(advanced->isEnabled());

    auto* name = page->findChild<QLineEdit*>("201");
    EXPECT_EQ(name->text(), QStringLiteral("Old name"));
    // Selecting everything makes the typed text replace the old name instead of being inserted
    // into it.
    name->selectAll();
    QTest::keyClicks(name, QStringLiteral("New name"));
    ASSERT_TRUE(sheet.Apply());
    EXPECT_EQ(editor->names[-1], Bstr(u"New name"));
    Bstr data;
    ASSERT_EQ(state->get_Data(&data), Platform::S_OK);
    EXPECT_EQ(data, stored);
}

TEST_F(UnknownPages, TheTransitionPageIsTheSimpleOneWithItsNote)
{
    editor->nextNames[0] = Bstr(u"Goodbye");
    auto* page = Open<CUnknownTransitionGeneralPage>(0);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->DialogId(), 501);
    EXPECT_EQ(page->findChild<QLineEdit*>("208")->text(), QStringLiteral("Goodbye"));
    bool noted = false;
    // One matching label is enough, and only the start of the note is compared.
    for (auto* label : page->findChildren<QLabel*>())
        noted = noted || label->text().startsWith(QStringLiteral("Actual property page for this transition"));
    EXPECT_TRUE(noted);
}

TEST_F(UnknownPages, EachPageOpensItsOwnTopic)
{
    namespace Log = Platform::EventLog;
    // The expected folder is worked out from the module's own path, so the test does not depend on
    // the working directory.
    const QString folder =
        QFileInfo(QString::fromStdString(Log::ModulePath(Log::ThisModule()))).absolutePath() + "/KelvoCallCenterServer/";
    auto* page = Open<CUnknownTransitionGeneralPage>(0);
    ASSERT_NE(page, nullptr);
    sheet.activateWindow();
    auto* name = page->findChild<QLineEdit*>("201");
    name->setFocus();
    QTest::keyClick(name, Qt::Key_F1);
    ASSERT_EQ(prompter.helpTopics.size(), 1u);
    EXPECT_EQ(prompter.helpTopics[0], folder + "Basic_Kelvo_Call_Center_functionality.htm");

    // The fixture's sheet already holds the transition page, so the action page gets a sheet of
    // its own. The state was advised in Open and needs no second Advise. The prompter keeps adding
    // topics, hence the size of 2 and index 1 below.
    CPropertySheet actionSheet{"Unknown"};
    auto callback = Platform::Ui::MakeSheetCallback(&actionSheet);
    ASSERT_EQ(state->CreatePropertyPages(callback.Get(), -1), Platform::S_OK);
    actionSheet.show();
    QTest::mouseClick(actionSheet.HelpButton(), Qt::LeftButton);
    ASSERT_EQ(prompter.helpTopics.size(), 2u);
    EXPECT_EQ(prompter.helpTopics[1], folder + "Standard_system_auto_attendants.htm");
}

} // namespace
