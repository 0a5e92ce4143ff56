// The VoiceXML action's pages offscreen, with the editor's and the desktop's stand-ins: the
// path with Browse (and its retry without a start the chooser cannot take) and Edit, the
// path check at apply, the return-value page's typing, name following and range checks, and
// children added and deleted while pages are open.
#include "Components/ScenarioEditor/FlowStep/ScriptFilePages.h"
#include "Components/ScenarioEditor/FlowStepVxml/VoiceXmlPages.h"
#include "Components/ScenarioEditor/FlowStepVxml/VoiceXmlState.h"
#include "Platform/Ui/PropertySheet.h"
#include "Platform/Ui/SheetCallback.h"
#include "Testing/FakeTransitionConfigurator.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "Platform/EventLog/MessageTable.h"

#include <QDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <tuple>

namespace {

// These two run in the order written, as dynamic initialisers of one source file do. The
// application has to exist before the first widget is built, and the views have to be installed
// before a test opens a page.
[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();
[[maybe_unused]] static const bool g_pages = (KELvo::Vxml::InstallVoiceXmlPages(), true);

using namespace KELvo::FlowStep;
using KELvo::Vxml::CAAVoiceXML;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::Ui::CPropertySheet;

const QString kRelative = QStringLiteral("File path should be absolute! You can not enter relative path.");

// gtest builds a new fixture for each test, so recorded messages and editor names do not leak from
// one test to another. Within a test they pile up until cleared by hand.
struct VoiceXmlPages : ::testing::Test {
    template <class Page>
    Page* Open(CAAVoiceXML* state, CPropertySheet& sheet, std::int32_t n)
    {
        // The editor is connected before the pages are made, so it is already there when they are
        // created and filled.
        state->Advise(editor.Get());
        auto callback = Platform::Ui::MakeSheetCallback(&sheet);
        EXPECT_EQ(state->CreatePropertyPages(callback.Get(), n), Platform::S_OK);
        sheet.show();
        // The cast gives null when the state made a page of another class, which is why callers
        // test the result before using it.
        return dynamic_cast<Page*>(sheet.Page(0));
    }
    // Sends real key events, so the text passes the edit's validator and raises the signals of
    // user input, which setText would bypass. The first key replaces the selected text; an empty
    // string sends no key and so leaves the old text in place.
    static void Type(QLineEdit* edit, const QString& text)
    {
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }
    static QLineEdit* Edit(QWidget* page, const char* id) { return page->findChild<QLineEdit*>(QString::fromLatin1(id)); }
    static QPushButton* Button(QWidget* page, const char* id)
    {
        return page->findChild<QPushButton*>(QString::fromLatin1(id));
    }
    // Checks the caption and icon of each recorded message on the way, so callers compare texts
    // alone. It does not clear the record.
    std::vector<QString> Messages() const
    {
        std::vector<QString> out;
        for (const auto& m : prompter.messages) {
            EXPECT_EQ(m.caption, "Kelvo Auto-Attendant");
            EXPECT_EQ(m.icon, Platform::Ui::MessageIcon::Exclamation);
            out.push_back(m.text);
        }
        return out;
    }

    Testing::ScriptedPrompter prompter;
    ComPtr<Testing::FakeTransitionConfigurator> editor = Testing::FakeTransitionConfigurator::Make();
};

TEST_F(VoiceXmlPages, ThePathIsCheckedAsTextWhenApplied)
{
    auto state = CAAVoiceXML::Make();
    CPropertySheet sheet("VoiceXML");
    auto* page = Open<CScriptFileGeneralPage>(state.Get(), sheet, -1);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->DialogId(), 209);
    EXPECT_EQ(page->PathEdit()->text(), "");
    EXPECT_FALSE(page->IsModified());
    // A path-less action page has no arguments.
    EXPECT_EQ(Edit(page, "251"), nullptr);

    Type(page->PathEdit(), "x.vxml");
    EXPECT_TRUE(page->IsModified());
    EXPECT_FALSE(sheet.Apply());
    // The refused path must leave three traces: one message, the focus back in the path box, and a
    // state whose path is still null and not merely empty.
    EXPECT_EQ(Messages(), std::vector<QString>{kRelative});
    EXPECT_TRUE(page->focusWidget() == page->PathEdit());
    EXPECT_TRUE(state->VoiceXMLFile.IsNull());

    // Absolute, whether or not there: stored.
    Type(page->PathEdit(), "/srv/ivr/menu.vxml");
    EXPECT_TRUE(sheet.Apply());
    EXPECT_EQ(state->VoiceXMLFile, Bstr(u"/srv/ivr/menu.vxml"));
}

TEST_F(VoiceXmlPages, BrowseStartsFromThePathTheChooserTakes)
{
    auto state = CAAVoiceXML::Make();
    state->VoiceXMLFile = Bstr(u"/tmp/old.vxml");
    CPropertySheet sheet("VoiceXML");
    auto* page = Open<CScriptFileGeneralPage>(state.Get(), sheet, -1);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->PathEdit()->text(), "/tmp/old.vxml");

    // The answer is queued before the click, because the click handler asks the chooser for it
    // straight away.
    prompter.files.push_back("/tmp/new.vxml");
    // Here 209 is the object name of the Browse button. It is a separate thing from the dialog id
    // 209 that the page itself reports, just as button 210 is not the return-value page.
    Button(page, "209")->click();
    ASSERT_EQ(prompter.fileChoices.size(), 1u);
    EXPECT_EQ(prompter.fileChoices[0].start, "/tmp/old.vxml");
    EXPECT_EQ(prompter.fileChoices[0].filter, "VoiceXML Files (*.xml;*.vxml)|*.xml;*.vxml|All Files (*.*)|*.*||");
    EXPECT_EQ(page->PathEdit()->text(), "/tmp/new.vxml");
    EXPECT_TRUE(page->IsModified());

    // Starts the chooser cannot take: opened without one; cancelling keeps the path.
    for (const QString& start : {QStringLiteral("relative/x.vxml"), QStringLiteral("/no/such/folder/x.vxml"),
                                 QStringLiteral("/") + QString(300, QLatin1Char('a'))}) {
        // No answer is queued any more, so each click acts as a cancel. The starts are a relative
        // path, a path in a folder that does not exist, and one of 301 characters; each must be
        // dropped in favour of an empty start while the box keeps its text.
        prompter.fileChoices.clear();
        page->PathEdit()->setText(start);
        Button(page, "209")->click();
        ASSERT_EQ(prompter.fileChoices.size(), 1u);
        EXPECT_EQ(prompter.fileChoices[0].start, "") << start.toStdString();
        EXPECT_EQ(page->PathEdit()->text(), start);
    }
}

TEST_F(VoiceXmlPages, EditOpensOnlyAnAbsolutePath)
{
    auto state = CAAVoiceXML::Make();
    CPropertySheet sheet("VoiceXML");
    auto* page = Open<CScriptFileGeneralPage>(state.Get(), sheet, -1);
    ASSERT_NE(page, nullptr);
    page->PathEdit()->setText("x.vxml");
    Button(page, "210")->click();
    EXPECT_EQ(Messages(), std::vector<QString>{kRelative});
    EXPECT_TRUE(page->focusWidget() == page->PathEdit());
    EXPECT_TRUE(prompter.urls.empty());
    // Messages() returns everything recorded so far, so the first message has to go before the
    // second is compared alone.
    prompter.messages.clear();
    page->PathEdit()->setText("");
    Button(page, "210")->click();
    EXPECT_EQ(Messages(), std::vector<QString>{"Please enter a path to script file."});
    EXPECT_TRUE(prompter.urls.empty());
}

TEST_F(VoiceXmlPages, TheNameFollowsATypedReturnValue)
{
    struct Case {
        const char* name;
        const char* digits;
        const char* renamed;
    };
    // The cases fit one rule: the text between the last two quotes is replaced, unless the opening
    // quote is the first character. So a "x" then "3" changes only the 3, x "" y gains a 9 between
    // its quotes, and "5" first stays as it is. A single quote is no pair and changes nothing.
    const Case cases[] = {
        {"On return \"5\"", "12", "On return \"12\""},
        {"\"5\" first", "7", "\"5\" first"},
        {"No number", "7", "No number"},
        {"a \"x\" then \"3\"", "4", "a \"x\" then \"4\""},
        {"\"\"", "1", "\"\""},
        {"x \"\" y", "9", "x \"9\" y"},
        {"x \"5", "9", "x \"5"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReturnValueInDisplayName(QString::fromUtf8(c.name), QString::fromLatin1(c.digits)),
                  QString::fromUtf8(c.renamed))
            << c.name;

    auto state = CAAVoiceXML::Make();
    // Transition 2 is the first return value, since 0 and 1 are the default and error exits. The
    // page opened on 2 therefore shows 5.
    state->returnValues = {5, 8};
    editor->names[2] = Bstr(u"On return \"5\"");
    CPropertySheet sheet("VoiceXML");
    auto* page = Open<CReturnValueGeneralPage>(state.Get(), sheet, 2);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->DialogId(), 210);
    EXPECT_EQ(page->ValueEdit()->text(), "5");
    EXPECT_FALSE(page->IsModified());
    page->ValueEdit()->setFocus();
    page->ValueEdit()->selectAll();
    // The letter is refused while the digits before it stay, so the box holds 12 with the cursor
    // after the 2, and the quoted number in the name box follows.
    QTest::keyClicks(page->ValueEdit(), "12a");
    EXPECT_EQ(page->ValueEdit()->text(), "12");
    EXPECT_EQ(page->ValueEdit()->cursorPosition(), 2);
    EXPECT_EQ(Edit(page, "201")->text(), "On return \"12\"");
    EXPECT_TRUE(page->IsModified());
    // Six digits cannot be typed.
    Type(page->ValueEdit(), "123456");
    // Five digits are enough for 65535 but also let 99999 in, so the upper limit still has to be
    // checked when the page is applied.
    EXPECT_EQ(page->ValueEdit()->text(), "12345");
}

TEST_F(VoiceXmlPages, ReturnValueChecks)
{
    struct Case {
        const char* typed;
        const char* message;  // null: applied
        std::uint32_t stored;
    };
    // The page edits the 5 in a list of 5 and 8. Typing 8 collides with the other transition,
    // while typing 5 again meets only its own value and passes. 65536 is the first number past the
    // range, and 0 and 65535 are its accepted ends.
    const Case cases[] = {
        {"", "Please enter numeric value.", 5},
        {"65536", "Value must be in the range from 0 to 65535! Please enter the correct value.", 5},
        {"8", "This return value has already been used! Please choose another return value!", 5},
        {"5", nullptr, 5},
        {"65535", nullptr, 65535},
        {"0", nullptr, 0},
    };
    for (const Case& c : cases) {
        prompter.messages.clear();
        auto state = CAAVoiceXML::Make();
        state->returnValues = {5, 8};
        CPropertySheet sheet("VoiceXML");
        auto* page = Open<CReturnValueGeneralPage>(state.Get(), sheet, 2);
        ASSERT_NE(page, nullptr);
        Type(page->ValueEdit(), QString::fromLatin1(c.typed));
        // Type sends no keys for an empty string, so the box is emptied in code and the page
        // marked as changed by hand, to give Apply something to check.
        if (!*c.typed) page->ValueEdit()->clear(), page->SetModified(true);
        EXPECT_EQ(sheet.Apply(), c.message == nullptr) << c.typed;
        EXPECT_EQ(Messages(), c.message ? std::vector<QString>{QString::fromLatin1(c.message)} : std::vector<QString>{})
            << c.typed;
        if (c.message) EXPECT_TRUE(page->focusWidget() == page->ValueEdit()) << c.typed;
        // A refused value must leave the stored 5 alone.
        EXPECT_EQ(state->returnValues[0], c.stored) << c.typed;
    }
}

TEST_F(VoiceXmlPages, ChildrenChangeUnderOpenPages)
{
    auto state = CAAVoiceXML::Make();
    state->Advise(editor.Get());
    for (int i = 0; i < 3; ++i) ASSERT_EQ(state->AddChildItem(), Platform::S_OK);
    EXPECT_EQ(state->returnValues, (std::vector<std::uint32_t>{1, 2, 3}));

    CPropertySheet middleSheet("middle");
    // QPointer turns null by itself if the page is destroyed, so a page that goes away with its
    // transition leaves no dangling pointer here.
    QPointer<CReturnValueGeneralPage> middle = Open<CReturnValueGeneralPage>(state.Get(), middleSheet, 3);
    CPropertySheet lastSheet("last");
    QPointer<CReturnValueGeneralPage> last = Open<CReturnValueGeneralPage>(state.Get(), lastSheet, 4);
    ASSERT_TRUE(middle && last);
    // Transitions 3 and 4 map to list places 1 and 2, which hold the values 2 and 3.
    EXPECT_EQ(middle->ValueEdit()->text(), "2");
    EXPECT_EQ(last->ValueEdit()->text(), "3");

    editor->calls.clear();
    // Deleting transition 3 removes list place 1, so the value 3 moves from transition 4 to 3
    // while the page showing it is still open.
    ASSERT_EQ(state->DeleteChildItem(3), Platform::S_OK);
    EXPECT_EQ(editor->Changes(), std::vector<std::string>{"Delete 3"});
    EXPECT_EQ(state->returnValues, (std::vector<std::uint32_t>{1, 3}));
    // The deleted transition's sheet closes.
    QTRY_VERIFY(!middleSheet.isVisible());
    // The other sheet has to survive: its transition was renumbered, not deleted.
    EXPECT_TRUE(lastSheet.isVisible());

    editor->calls.clear();
    ASSERT_EQ(state->AddChildItem(), Platform::S_OK);
    // The value 2 freed by the deletion is used again, but it is appended, so the list keeps the
    // order of the transitions and is not sorted. The new child is list place 2, hence transition
    // 4.
    EXPECT_EQ(state->returnValues, (std::vector<std::uint32_t>{1, 3, 2}));
    EXPECT_EQ(editor->Changes(), std::vector<std::string>{"InsertTransition 4 null null -1"});
    Bstr name;
    EXPECT_EQ(state->get_HardDisplayName(4, &name), Platform::S_OK);
    EXPECT_EQ(name, Bstr(u"On return \"2\""));
}

// Pictures of every page, in English and in Russian, written to
// <build>/screenshots/FlowStepVxml/<page>-<language>.png for review.
TEST(VoiceXmlScreenshots, EveryPageInEnglishAndRussian)
{
    namespace Log = Platform::EventLog;
    Testing::ScriptedPrompter prompter;
    auto editor = Testing::FakeTransitionConfigurator::Make();
    editor->nextNames[2] = Bstr(u"Sales hunter");
    auto state = CAAVoiceXML::Make();
    // The list "2|1|2|" gives two return values, so transition 2 exists for the last picture. The
    // lengths have to match their texts: 12 for VoiceXMLFile and 18 for the path.
    state->put_Data(Bstr(u"2|11|Transitions|0|6|2|1|2||12|VoiceXMLFile|0|18|/srv/ivr/menu.vxml|"));
    state->Advise(editor.Get());
    // The raw pointers own nothing; the state declared above keeps the object alive for both
    // languages.
    const std::tuple<const char*, KELvo::IFlowStep*, std::int32_t> shots[] = {
        {"VoiceXML-General", state.Get(), -1}, {"VoiceXML-Default", state.Get(), 0},
        {"VoiceXML-Error", state.Get(), 1}, {"VoiceXML-Return", state.Get(), 2}};
    // Without the variable the pictures go under the current directory.
    const char* build = std::getenv("KELVO_BUILD_DIR");
    const QString dir = QString::fromUtf8(build ? build : ".") + "/screenshots/FlowStepVxml";
    ASSERT_TRUE(QDir().mkpath(dir));
    for (auto [language, suffix] : {std::pair{Log::LANG_ENGLISH_US, "en"}, std::pair{Log::LANG_RUSSIAN, "ru"}}) {
        // Switched before new sheets are built, so each page is created under the language its
        // file name states.
        Log::SetModuleLanguage(Log::ThisModule(), language);
        for (const auto& [name, state, n] : shots) {
            CPropertySheet sheet(QString::fromLatin1(name));
            auto callback = Platform::Ui::MakeSheetCallback(&sheet);
            ASSERT_EQ(state->CreatePropertyPages(callback.Get(), n), Platform::S_OK) << name;
            // Takes the larger of the sheet's own size hint and 440 by 380 in each direction, so
            // small pages are not cramped and large ones are not cut off.
            sheet.resize(sheet.sizeHint().expandedTo(QSize(440, 380)));
            sheet.show();
            const QString file = dir + QString("/%1-%2.png").arg(QString::fromLatin1(name), QString::fromLatin1(suffix));
            EXPECT_TRUE(sheet.grab().save(file)) << file.toStdString();
        }
    }
    // The language is set for the whole module, so it is put back for later tests, which compare
    // English texts.
    Log::SetModuleLanguage(Log::ThisModule(), 0);
    EXPECT_TRUE(prompter.messages.empty());
}

// Help opens the module's help file at the topic of the page's dialog.
TEST_F(VoiceXmlPages, HelpTopicsByDialog)
{
    auto state = CAAVoiceXML::Make();
    // One return value is needed for transition 2 to exist.
    state->returnValues = {1};
    const std::tuple<KELvo::IFlowStep*, std::int32_t, QString> topics[] = {
        {state.Get(), -1, "Standard_system_auto_attendants.htm"}, {state.Get(), 1, "Processing_scenario_actions.htm"},
        {state.Get(), 2, "Processing_scenario_actions.htm"}};
    for (const auto& [state, n, topic] : topics) {
        CPropertySheet sheet("Help");
        auto callback = Platform::Ui::MakeSheetCallback(&sheet);
        ASSERT_EQ(state->CreatePropertyPages(callback.Get(), n), Platform::S_OK);
        sheet.show();
        // The prompter is shared by all rounds of the loop, so its record is emptied to make the
        // count of one hold each time.
        prompter.helpTopics.clear();
        sheet.Help();
        ASSERT_EQ(prompter.helpTopics.size(), 1u) << n;
        // Only the end of the path is compared, so the folder in front of it may differ between
        // machines. The action page has its own topic, while the error exit and the return value
        // share the other.
        EXPECT_TRUE(prompter.helpTopics[0].endsWith(QStringLiteral("/KelvoCallCenterServer/") + topic))
            << prompter.helpTopics[0].toStdString();
    }
}

} // namespace
