/*
 * Drives a property sheet of two recording pages and compares the order in which it asks them to
 * leave, apply, reset or help. The pages write to one log held by the fixture, and their applies
 * and mayLeave switches let a test make a page refuse. Further tests cover the page callback after
 * its sheet is gone, the lifetime of image handles, and the scripted prompter giving way to the
 * desktop one.
 */
#include "Platform/Ui/ImageHandles.h"
#include "Platform/Ui/PropertySheet.h"
#include "Platform/Ui/SheetCallback.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The application object has to exist before the fixture builds its first widget.
[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

using Platform::Ui::CPropertyPage;
using Platform::Ui::CPropertySheet;

// A page that records what the sheet asks it and answers as told.
class RecordingPage : public CPropertyPage {
public:
    // The page keeps a reference to the log, so the log must outlive it.
    RecordingPage(const QString& title, std::vector<std::string>& log) : log_(log)
    {
        setWindowTitle(title);
        edit = new QLineEdit(this);
        edit->setObjectName("201");
        (new QVBoxLayout(this))->addWidget(edit);
        // textEdited fires for typing but not for setText, so a test has to send key strokes to
        // mark the page changed.
        connect(edit, &QLineEdit::textEdited, this, [this] { SetModified(true); });
    }
    bool OnApply() override
    {
        log_.push_back("apply " + windowTitle().toStdString());
        // A refusal is logged but leaves the changed flag as it was; only a successful apply
        // clears it.
        if (!applies) return false;
        SetModified(false);
        return true;
    }
    bool OnKillActive() override
    {
        log_.push_back("leave " + windowTitle().toStdString());
        return mayLeave;
    }
    void OnReset() override { log_.push_back("reset " + windowTitle().toStdString()); }
    void OnHelp(QWidget* control) override
    {
        // A null control is logged as "0": the question is then about the page as a whole.
        log_.push_back("help " + windowTitle().toStdString() + " " +
                       (control ? control->objectName().toStdString() : std::string("0")));
    }

    QLineEdit* edit;
    bool applies = true;
    bool mayLeave = true;

private:
    std::vector<std::string>& log_;
};

struct SheetFixture : ::testing::Test {
    SheetFixture() : sheet("Properties")
    {
        a = new RecordingPage("A", log);
        b = new RecordingPage("B", log);
        sheet.AddPage(a);
        sheet.AddPage(b);
        sheet.show();
    }
    // Declared before the sheet so that it is destroyed after it: the pages hold references to
    // this log and go with the sheet.
    std::vector<std::string> log;
    CPropertySheet sheet;
    RecordingPage* a;
    RecordingPage* b;
};

TEST_F(SheetFixture, ChangedFlagsEnableApplyAndApplyGoesThroughEveryPage)
{
    EXPECT_FALSE(sheet.ApplyButton()->isEnabled());
    a->edit->setFocus();
    QTest::keyClicks(a->edit, "x");
    EXPECT_TRUE(sheet.IsChanged(a));
    EXPECT_TRUE(sheet.ApplyButton()->isEnabled());

    QTest::mouseClick(sheet.ApplyButton(), Qt::LeftButton);
    // Only the page being shown is asked whether it may be left, but both pages are applied, B too
    // although nothing on it changed.
    EXPECT_EQ(log, (std::vector<std::string>{"leave A", "apply A", "apply B"}));
    EXPECT_FALSE(sheet.ApplyButton()->isEnabled());
    EXPECT_TRUE(sheet.isVisible());
}

TEST_F(SheetFixture, ARefusedLeaveKeepsThePageAndARefusedApplyKeepsTheSheetOpenOnIt)
{
    a->mayLeave = false;
    // The tab bar is switched directly, as a click would do it, so the sheet has to put the old
    // tab back when A refuses.
    sheet.Tabs()->setCurrentIndex(1);
    EXPECT_EQ(sheet.ActivePage(), a);
    a->mayLeave = true;
    EXPECT_TRUE(sheet.SetActivePage(1));

    a->applies = false;
    b->SetModified(true);
    // Drops the entries of the page switches above, leaving just what OK causes.
    log.clear();
    QTest::mouseClick(sheet.OkButton(), Qt::LeftButton);
    // The first refusal ends the round: B is not applied, and moving from B to the refusing A does
    // not ask B a second time.
    EXPECT_EQ(log, (std::vector<std::string>{"leave B", "apply A"}));
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(sheet.ActivePage(), a);
    // B was never reached, so its change is still pending.
    EXPECT_TRUE(sheet.ApplyButton()->isEnabled());

    a->applies = true;
    QTest::mouseClick(sheet.OkButton(), Qt::LeftButton);
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
}

TEST_F(SheetFixture, CloseAsCancelledClosesOnceControlReturnsWithoutApplying)
{
    a->SetModified(true);
    sheet.CloseAsCancelled();
    // The close is only queued here, so a page may call this from its own handler and still return
    // into a living sheet. The next turn of the event loop carries it out.
    EXPECT_TRUE(sheet.isVisible());
    QCoreApplication::processEvents();
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(sheet.result(), QDialog::Rejected);
    // Both pages are reset, and neither is asked to leave or to apply.
    EXPECT_EQ(log, (std::vector<std::string>{"reset A", "reset B"}));
}

TEST_F(SheetFixture, F1AsksThePageAboutTheFocusedControlAndHelpAboutThePage)
{
    sheet.activateWindow();
    a->edit->setFocus();
    QTest::keyClick(a->edit, Qt::Key_F1);
    QTest::mouseClick(sheet.HelpButton(), Qt::LeftButton);
    // F1 passes the focused field, known by its object name; the Help button passes no control.
    EXPECT_EQ(log, (std::vector<std::string>{"help A 201", "help A 0"}));
}

TEST_F(SheetFixture, TheCallbackAddsPagesWhileTheSheetLives)
{
    auto callback = Platform::Ui::MakeSheetCallback(&sheet);
    EXPECT_EQ(callback->AddPage(nullptr), Platform::E_INVALIDARG);
    auto* c = new RecordingPage("C", log);
    ASSERT_EQ(callback->AddPage(c), Platform::S_OK);
    EXPECT_EQ(sheet.PageCount(), 3);
    EXPECT_EQ(sheet.Tabs()->tabText(2), "C");
    EXPECT_EQ(callback->RemovePage(c), Platform::S_OK);
    // The page is no longer in the sheet, so a second removal is refused as a bad argument.
    EXPECT_EQ(callback->RemovePage(c), Platform::E_INVALIDARG);

    Platform::ComPtr<Platform::IUnknown> unknown;
    EXPECT_EQ(callback->QueryInterface(Platform::Ui::IPropertySheetCallback::iid, reinterpret_cast<void**>(&unknown)),
              Platform::S_OK);

    // The callback may outlive its sheet. It then answers E_UNEXPECTED and deletes the page it was
    // handed, which would otherwise have no owner.
    auto orphan = std::make_unique<CPropertySheet>("Gone");
    auto late = Platform::Ui::MakeSheetCallback(orphan.get());
    orphan.reset();
    // A QPointer turns null when its object is destroyed, which is how the deletion can be seen
    // below.
    QPointer<RecordingPage> lost = new RecordingPage("D", log);
    EXPECT_EQ(late->AddPage(lost), Platform::E_UNEXPECTED);
    EXPECT_TRUE(lost.isNull());
}

TEST(ImageHandles, LiveAsLongAsTheirOwnerAndAreNeverReused)
{
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::red);
    Platform::Ui::ImageHandle first;
    {
        Platform::Ui::COwnedImage owned(image);
        first = owned.Handle();
        ASSERT_NE(first, 0u);
        EXPECT_EQ(Platform::Ui::ImageOf(first), image);
        Platform::Ui::COwnedImage second(image);
        // Both owners are alive and hold the same picture, so a handle stands for its owner and
        // not for the image's content.
        EXPECT_NE(second.Handle(), first);
    }
    EXPECT_TRUE(Platform::Ui::ImageOf(first).isNull());
    EXPECT_TRUE(Platform::Ui::ImageOf(0).isNull());
    // Handle 0 means no image: a null image gets it, and looking it up gives a null image.
    EXPECT_EQ(Platform::Ui::COwnedImage(QImage()).Handle(), 0u);
}

TEST(ScriptedPrompter, StandsInForTheDesktopWhileItLives)
{
    {
        Testing::ScriptedPrompter prompter;
        prompter.answers.push_back(Platform::Ui::MessageAnswer::No);
        auto& p = Platform::Ui::Prompter();
        EXPECT_EQ(p.ShowMessage(nullptr, "text", "caption", Platform::Ui::MessageIcon::Question,
                                Platform::Ui::MessageButtons::YesNo),
                  Platform::Ui::MessageAnswer::No);
        p.Beep();
        ASSERT_EQ(prompter.messages.size(), 1u);
        EXPECT_EQ(prompter.messages[0].caption, "caption");
        EXPECT_EQ(prompter.beeps, 1);
    }
    // The prompter is asked for again after the scope has ended; p referred to the scripted one
    // and must not be used here.
    EXPECT_EQ(dynamic_cast<Testing::ScriptedPrompter*>(&Platform::Ui::Prompter()), nullptr);
}

} // namespace
