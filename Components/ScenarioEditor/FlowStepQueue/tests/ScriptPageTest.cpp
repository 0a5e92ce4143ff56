// The script page over a state that keeps a script with line feeds, as the callback action
// does: what the editor shows, what goes back, and the length limit.
#include "Components/ScenarioEditor/FlowStepQueue/ScriptPage.h"
#include "Platform/Ui/PropertySheet.h"
#include "Platform/Ui/SheetCallback.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <QApplication>
#include <QClipboard>
#include <QTest>

#include <gtest/gtest.h>

namespace {

[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

using namespace KELvo::Queue;
using Platform::Bstr;

// The callback state's side of the page: its Script field and the sub-page flag it is asked with.
class CScriptState final : public CStateInterface {
public:
    void RegisterPage(CPageInterface*) override {}
    void UnregisterPage(CPageInterface*) override {}
    std::int32_t ShownTransition(std::int32_t real) override { return real; }
    void LoadPage(CPageInterface* page, std::int32_t, std::int32_t flag) override
    {
        flags.push_back(flag);
        dynamic_cast<CScriptPage*>(page)->SetScript(script);
    }
    void SavePage(CPageInterface* page, std::int32_t, std::int32_t flag) override
    {
        flags.push_back(flag);
        script = dynamic_cast<CScriptPage*>(page)->GetScript();
    }
    bool ApplyPage(CPageInterface*, std::int32_t, std::int32_t) override { return true; }
    HRESULT SelectState(std::int32_t, Bstr*, Bstr*, std::int32_t*) override { return Platform::E_POINTER; }

    Bstr script;
    std::vector<std::int32_t> flags;
};

struct ScriptPages : ::testing::Test {
    CScriptPage* Open(const Bstr& text)
    {
        state.script = text;
        auto* page = new CScriptPage(&state, -1);
        page->Initialise();
        Platform::Ui::MakeSheetCallback(&sheet)->AddPage(page);
        sheet.show();
        return page;
    }
    // Changes the text as the user would, so the page counts as modified.
    static void Edit(CScriptPage* page, const QString& pasted)
    {
        page->Editor()->setFocus();
        page->Editor()->moveCursor(QTextCursor::End);
        QApplication::clipboard()->setText(pasted);
        QTest::keySequence(page->Editor(), QKeySequence::Paste);
    }

    Testing::ScriptedPrompter prompter;
    CScriptState state;
    Platform::Ui::CPropertySheet sheet{"Callback"};
};

TEST_F(ScriptPages, LinesGoBackWithLineFeeds)
{
    // Three lines joined by line feeds, 91 characters in all.
    const Bstr builtIn(u"' CallBackNumber - глобальная переменная,\n"
                       u"' содержащая номер телефона\n"
                       u"ValidateNumber = true");
    ASSERT_EQ(builtIn.Length(), 91u);
    struct Case {
        Bstr stored;
        int lines;
        Bstr expected;
    };
    const Case cases[] = {
        {builtIn, 3, builtIn},
        {Bstr(u"a\r\nb\r\nc"), 3, Bstr(u"a\nb\nc")},
        {Bstr(u"a\rb"), 1, Bstr(u"a\rb")},
    };
    for (const Case& c : cases) {
        CScriptPage* page = Open(c.stored);
        EXPECT_EQ(page->Editor()->document()->blockCount(), c.lines) << c.stored.Utf8();
        EXPECT_EQ(state.flags, std::vector<std::int32_t>{1});
        // An edit that changes nothing in the end: the page is modified and saves.
        Edit(page, "x");
        QTest::keyClick(page->Editor(), Qt::Key_Backspace);
        EXPECT_TRUE(sheet.Apply());
        EXPECT_EQ(state.script, c.expected) << c.stored.Utf8();
        sheet.RemovePage(page);
        state.flags.clear();
    }
}

TEST_F(ScriptPages, APastedCarriageReturnIsKept)
{
    CScriptPage* page = Open(Bstr(u"a"));
    Edit(page, "\rb");
    EXPECT_TRUE(sheet.Apply());
    EXPECT_EQ(state.script, Bstr(u"a\rb"));
}

TEST_F(ScriptPages, TheEditorTakesAtMost32000Characters)
{
    CScriptPage* page = Open(Bstr(std::u16string(31990, u'x')));
    Edit(page, QString(20, 'y'));
    EXPECT_EQ(page->Editor()->toPlainText().size(), CScriptEditor::kLimit);
    EXPECT_EQ(prompter.beeps, 1);
    QTest::keyClick(page->Editor(), Qt::Key_Z);
    EXPECT_EQ(page->Editor()->toPlainText().size(), CScriptEditor::kLimit);
    EXPECT_FALSE(page->Editor()->toPlainText().contains('z'));
    // A script stored longer than the limit shows cut at it.
    CScriptPage* longer = Open(Bstr(std::u16string(32010, u'x')));
    EXPECT_EQ(longer->Editor()->toPlainText().size(), CScriptEditor::kLimit);
}

} // namespace
