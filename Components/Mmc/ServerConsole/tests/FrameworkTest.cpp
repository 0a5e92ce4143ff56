// The snap-in's page base applying under the wait cursor with the sheet disabled, and the
// error report of its items.
#include "Components/Mmc/ServerConsole/PageHelpers.h"
#include "Components/Mmc/ServerConsole/ServerConsoleSnapin.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace KELvo::ServerConsole {
namespace {

[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

using namespace Platform;

class CProbePage final : public CSnapinPageBase {
public:
    CProbePage() : edit(new QLineEdit(this)), locked(new QCheckBox(this))
    {
        setWindowTitle("General");
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(edit);
        layout->addWidget(locked);
        locked->setEnabled(false);
    }
    bool ValidateInput() override
    {
        ++checks;
        // What the administrator could click while the change is written.
        okEnabledDuringApply = Sheet()->OkButton()->isEnabled();
        editEnabledDuringApply = edit->isEnabled();
        waitCursor = QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
        return accept;
    }
    QLineEdit* edit;
    QCheckBox* locked;
    bool accept = true;
    int checks = 0;
    bool okEnabledDuringApply = true;
    bool editEnabledDuringApply = true;
    bool waitCursor = false;
};

class ServerConsoleFrameworkTest : public ::testing::Test {
protected:
    ServerConsoleFrameworkTest()
    {
        page = new CProbePage;
        sheet.AddPage(page);
        page->SetItemRequest([this](int code) {
            requests.push_back(code);
            return itemAnswer;
        });
    }
    Testing::ScriptedPrompter prompter;
    Ui::CPropertySheet sheet{"Properties"};
    CProbePage* page;
    std::vector<int> requests;
    long itemAnswer = 1;
};

TEST_F(ServerConsoleFrameworkTest, UnmodifiedPageAppliesWithoutChecking)
{
    EXPECT_TRUE(ApplyPageUnderWaitCursor(*page));
    EXPECT_EQ(page->checks, 0);
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(ServerConsoleFrameworkTest, ApplyRunsUnderTheWaitCursorWithTheSheetDisabled)
{
    page->SetModified(true);
    EXPECT_TRUE(ApplyPageUnderWaitCursor(*page));
    EXPECT_EQ(page->checks, 1);
    EXPECT_EQ(requests, std::vector<int>{1});
    EXPECT_FALSE(page->IsModified());
    EXPECT_TRUE(page->waitCursor);
    EXPECT_FALSE(page->okEnabledDuringApply);
    EXPECT_FALSE(page->editEnabledDuringApply);
    EXPECT_TRUE(sheet.OkButton()->isEnabled());
    EXPECT_TRUE(page->edit->isEnabled());
    EXPECT_FALSE(page->locked->isEnabled()) << "a control disabled before stays disabled";
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(ServerConsoleFrameworkTest, RefusedApplyKeepsTheMark)
{
    for (bool refusedByCheck : {true, false}) {
        page->SetModified(true);
        page->accept = !refusedByCheck;
        itemAnswer = refusedByCheck ? 1 : 0;
        requests.clear();
        EXPECT_FALSE(ApplyPageUnderWaitCursor(*page));
        EXPECT_TRUE(page->IsModified());
        EXPECT_EQ(requests.size(), refusedByCheck ? 0u : 1u);
        EXPECT_TRUE(page->edit->isEnabled());
        EXPECT_TRUE(sheet.ApplyButton()->isEnabled());
        EXPECT_FALSE(page->locked->isEnabled());
    }
    // The sheet's own Apply stays on the page that refused.
    EXPECT_FALSE(sheet.Apply());
}

TEST_F(ServerConsoleFrameworkTest, ErrorsAreShownUnderTheTitleButNeverTheBusyAnswer)
{
    ReportError(nullptr, ComError(kCallRejected));
    EXPECT_TRUE(prompter.messages.empty());
    ReportError(nullptr, ComError(E_FAIL, std::u16string_view(u"The store refused the change")));
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text, "The store refused the change");
    EXPECT_EQ(prompter.messages[0].caption, "Kelvo Call Center Server Management");
    EXPECT_EQ(prompter.messages[0].icon, Ui::MessageIcon::Stop);
}

} // namespace
} // namespace KELvo::ServerConsole
