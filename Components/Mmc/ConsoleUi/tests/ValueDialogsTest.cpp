#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/Mmc/ConsoleUi/ListCtrlGroupValues.h"
#include "Components/Mmc/ConsoleUi/ValueDialogs.h"
#include "Platform/Registry/Key.h"
#include "Testing/FakeParamAccessors.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

using namespace KELvo::ConsoleUi;
namespace Reg = Platform::Registry;

// The accessor a dialog owns, over a field that outlives it.
template <class T, class Field> std::pair<std::unique_ptr<T>, T*> Owned(Field& field)
{
    auto accessor = std::make_unique<T>(field);
    T* seen = accessor.get();
    return {std::move(accessor), seen};
}

void Press(QDialog& dialog, const char* button)
{
    auto* widget = dialog.findChild<QPushButton*>(button);
    ASSERT_NE(widget, nullptr) << button;
    QTest::mouseClick(widget, Qt::LeftButton);
}

TEST(ValueDialogs, ThreeLinesWithAnEmptyLastOneAreStoredAsBarredText)
{
    struct Case {
        QString typed;
        std::u16string stored;
    };
    const Case cases[] = {{"a\nb\n", u"a|b"}, {"\n\na\n\nb", u"a||b"}, {"", u""}, {"one", u"one"}};
    for (const Case& c : cases) {
        std::u16string field = u"x|y";
        Testing::TestMultistringAccessor accessor(field);
        CDlgMultistring dialog(&accessor);
        auto* lines = dialog.findChild<QPlainTextEdit*>("220");
        ASSERT_NE(lines, nullptr);
        EXPECT_EQ(lines->toPlainText(), "x\ny");
        lines->setPlainText(c.typed);
        dialog.show();
        Press(dialog, "1");
        EXPECT_EQ(dialog.result(), CDlgMultistring::kOk);
        EXPECT_EQ(field, c.stored) << c.typed.toStdString();
        EXPECT_EQ(accessor.calls.validate, 0);
    }
    // A record that cannot store the lines leaves the dialog open with nothing stored.
    std::u16string kept = u"x|y";
    Testing::TestMultistringAccessor throwing(kept);
    throwing.how.throws = true;
    CDlgMultistring refused(&throwing);
    refused.findChild<QPlainTextEdit*>("220")->setPlainText("a");
    refused.show();
    Press(refused, "1");
    EXPECT_TRUE(refused.isVisible());
    EXPECT_EQ(throwing.calls.set, 1);
    EXPECT_EQ(kept, u"x|y");
    throwing.how.throws = false;
    Press(refused, "1");
    EXPECT_EQ(refused.result(), CDlgMultistring::kOk);
    EXPECT_EQ(kept, u"a");

    std::u16string field = u"x";
    Testing::TestMultistringAccessor accessor(field);
    CDlgMultistring dialog(&accessor);
    dialog.show();
    Press(dialog, "2");
    EXPECT_EQ(dialog.result(), 0);
}

TEST(ValueDialogs, TheStringDialogStaysOpenOnARefusalAndStoresOnOk)
{
    std::u16string field = u"old";
    auto [accessor, seen] = Owned<Testing::TestStringAccessor>(field);
    CDlgStringValue2 dialog(u"Pattern", u"The numbers of the phone", std::move(accessor), 8);
    EXPECT_EQ(dialog.windowTitle(), "Edit Value");
    EXPECT_EQ(dialog.findChild<QLineEdit*>("201")->text(), "Pattern");
    EXPECT_TRUE(dialog.findChild<QLineEdit*>("201")->isReadOnly());
    EXPECT_EQ(dialog.findChild<QPlainTextEdit*>("205")->toPlainText(), "The numbers of the phone");
    auto* value = dialog.findChild<QLineEdit*>("202");
    EXPECT_EQ(value->text(), "old");
    EXPECT_EQ(value->maxLength(), 8);
    dialog.show();
    value->setText("new");
    seen->how.refuse = true;
    Press(dialog, "1");
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(field, u"old");
    seen->how.refuse = false;
    // A record that throws on storing is a refusal too.
    seen->how.throws = true;
    Press(dialog, "1");
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(seen->calls.set, 1);
    EXPECT_EQ(field, u"old");
    seen->how.throws = false;
    Press(dialog, "1");
    EXPECT_EQ(dialog.result(), CDlgValueBase::kOk);
    EXPECT_EQ(field, u"new");
}

TEST(ValueDialogs, OkInTheEnumDialogWithNoSelectionStaysOpen)
{
    int field = 5; // no option has it
    auto accessor = std::make_unique<Testing::TestEnumAccessor>(field, Testing::YesNo());
    Testing::TestEnumAccessor* seen = accessor.get();
    CDlgEnumValue dialog(u"Enabled", u"", std::move(accessor));
    auto* list = dialog.findChild<QComboBox*>("204");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count(), 2);
    EXPECT_EQ(list->currentIndex(), -1);
    dialog.show();
    Press(dialog, "1");
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(seen->calls.validate, 0);
    list->setCurrentIndex(1);
    // A record that throws on storing leaves the dialog open with nothing stored.
    seen->how.throws = true;
    Press(dialog, "1");
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(seen->calls.set, 1);
    EXPECT_EQ(field, 5);
    seen->how.throws = false;
    Press(dialog, "1");
    EXPECT_EQ(dialog.result(), CDlgValueBase::kOk);
    EXPECT_EQ(field, 1);

    // Cancel ends with 2.
    CDlgEnumValue cancelled(u"Enabled", u"", std::make_unique<Testing::TestEnumAccessor>(field, Testing::YesNo()));
    cancelled.show();
    Press(cancelled, "2");
    EXPECT_EQ(cancelled.result(), CDlgValueBase::kCancel);
}

TEST(ValueDialogs, ThePasswordDialogEditsTheAccountInUtf8)
{
    KELvo::ConsoleUi::account value{"alice", "example.org", "secret"};
    CDlgPassword dialog(&value);
    EXPECT_EQ(dialog.windowTitle(), "Authentication Parameters");
    EXPECT_EQ(dialog.findChild<QLineEdit*>("218")->text(), "alice");
    EXPECT_EQ(dialog.findChild<QLineEdit*>("222")->text(), "example.org");
    EXPECT_EQ(dialog.findChild<QLineEdit*>("223")->echoMode(), QLineEdit::Password);
    dialog.findChild<QLineEdit*>("223")->setText("пароль");
    dialog.show();
    Press(dialog, "1");
    EXPECT_EQ(dialog.result(), CDlgPassword::kOk);
    EXPECT_EQ(value.password, "пароль");
}

class CollectionDialog : public ::testing::Test {
protected:
    void TearDown() override { Reg::Key::Root(Reg::RootKey::CurrentUser).DeleteTree("software\\VORQUEN"); }

    std::unique_ptr<Testing::TestCollection> Collection()
    {
        auto collection = std::make_unique<Testing::TestCollection>();
        port = collection->AddInt(u"Port", u"The port the phone listens on", record.number);
        collection->AddGroup(u"Authentication").AddString(u"Realm", u"Where the account is", record.text);
        return collection;
    }

    // Runs the dialog through the prompter; the step sees it shown.
    int Run(std::function<void(CDlgCollectionValue&)> step)
    {
        CDlgCollectionValue dialog(u"Phone", u"", Collection());
        prompter.dialogs.push_back([&](QDialog& shown) { step(static_cast<CDlgCollectionValue&>(shown)); });
        return Platform::Ui::Prompter().RunDialog(dialog);
    }

    bool StoredRect(QRect& rect)
    {
        Reg::Key key;
        if (Reg::Key::Root(Reg::RootKey::CurrentUser).Open(kCollectionRectKey, key, Reg::KEY_READ) != Reg::ERROR_SUCCESS)
            return false;
        std::uint32_t top = 0, bottom = 0, left = 0, right = 0;
        if (key.QueryDword("CollectionValueTop", top) || key.QueryDword("CollectionValueBottom", bottom) ||
            key.QueryDword("CollectionValueLeft", left) || key.QueryDword("CollectionValueRight", right))
            return false;
        rect = QRect(QPoint(int(left), int(top)), QPoint(int(right) - 1, int(bottom) - 1));
        return true;
    }

    Testing::ScriptedPrompter prompter;
    Testing::TestRecord record;
    Testing::TestIntAccessor* port = nullptr;
};

TEST_F(CollectionDialog, ReopensAtItsResizedRectangleAndCentredWhenAValueIsMissing)
{
    QRect centred, resized;
    EXPECT_EQ(Run([&](CDlgCollectionValue& dialog) {
                  centred = dialog.frameGeometry();
                  EXPECT_EQ(dialog.windowTitle(), "Phone");
                  EXPECT_EQ(dialog.Grid()->objectName(), "5002");
                  EXPECT_FALSE(dialog.findChild<QWidget*>("219")->isVisible());
                  EXPECT_EQ(dialog.Grid()->currentIndex().row(), 0);
                  EXPECT_EQ(dialog.findChild<QPlainTextEdit*>("205")->toPlainText(), "The port the phone listens on");
                  dialog.setGeometry(QRect(40, 50, 520, 410));
                  resized = dialog.frameGeometry();
                  Press(dialog, "1");
              }),
              CDlgValueBase::kOk);
    QRect stored;
    ASSERT_TRUE(StoredRect(stored));
    QRect reopened;
    Run([&](CDlgCollectionValue& dialog) {
        reopened = dialog.frameGeometry();
        Press(dialog, "2");
    });
    EXPECT_EQ(stored, resized);
    EXPECT_EQ(reopened, stored);
    EXPECT_NE(reopened, centred);

    Reg::Key key;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::CurrentUser).Open(kCollectionRectKey, key), Reg::ERROR_SUCCESS);
    key.DeleteValue("CollectionValueLeft");
    QRect missing;
    Run([&](CDlgCollectionValue& dialog) {
        missing = dialog.frameGeometry();
        Press(dialog, "2");
    });
    EXPECT_EQ(missing, centred);
}

TEST_F(CollectionDialog, OkCommitsAndAnAccessorThatThrowsEndsItWithoutTheRectangle)
{
    record.number = 7;
    // A refusal keeps it open; the rectangle is saved all the same.
    EXPECT_EQ(Run([&](CDlgCollectionValue& dialog) {
                  record.number = 8;
                  port->how.refuse = true;
                  Press(dialog, "1");
                  EXPECT_TRUE(dialog.isVisible());
                  EXPECT_EQ(record.number, 8);
                  port->how.refuse = false;
                  Press(dialog, "1");
              }),
              CDlgValueBase::kOk);
    EXPECT_EQ(record.number, 7);
    QRect stored;
    EXPECT_TRUE(StoredRect(stored));
    Reg::Key::Root(Reg::RootKey::CurrentUser).DeleteTree("software\\VORQUEN");

    EXPECT_EQ(Run([&](CDlgCollectionValue& dialog) {
                  record.number = 9;
                  port->how.throws = true;
                  Press(dialog, "1");
              }),
              CDlgValueBase::kOk);
    EXPECT_FALSE(StoredRect(stored));
}

TEST(ValueDialogs, HelpOpensTheTopicAfterTheTraceBoxWhenTraceHelpIsOn)
{
    for (bool trace : {false, true}) {
        Reg::Key suite;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(KELvo::SuiteKeyPath(""), suite), Reg::ERROR_SUCCESS);
        suite.SetDword("TraceHelp", trace ? 1 : 0);
        Testing::ScriptedPrompter prompter;
        std::u16string field;
        CDlgStringValue2 dialog(u"Pattern", u"", std::make_unique<Testing::TestStringAccessor>(field));
        dialog.show();
        dialog.findChild<QLineEdit*>("202")->setFocus();
        QTest::keyClick(&dialog, Qt::Key_F1);
        Press(dialog, "9");
        ASSERT_EQ(prompter.helpTopics.size(), 2u);
        EXPECT_TRUE(prompter.helpTopics[0].endsWith("/KelvoCallCenterServer/Creating_an_account_for_registration_of_SIP_Phone.htm"))
            << prompter.helpTopics[0].toStdString();
        ASSERT_EQ(prompter.messages.size(), trace ? 2u : 0u);
        if (trace) {
            EXPECT_EQ(prompter.messages[0].text,
                      "reference file: ..\\..\\..\\Help\\Reference\\VoxcoreConsoleHelp\ndialog id:226\ncontrol id:202");
            EXPECT_EQ(prompter.messages[0].caption, prompter.helpTopics[0]);
            EXPECT_TRUE(prompter.messages[1].text.endsWith("control id:0"));
        }
    }
    // A topic that cannot be shown names its path.
    Testing::ScriptedPrompter prompter;
    prompter.opens = false;
    KELvo::ConsoleUi::account value;
    CDlgPassword dialog(&value);
    dialog.show();
    Press(dialog, "9");
    ASSERT_FALSE(prompter.messages.empty());
    EXPECT_EQ(prompter.messages.back().caption, "HTML Help: Can't open help topic");
    EXPECT_EQ(prompter.messages.back().text, prompter.helpTopics.back());
    Reg::Key suite;
    Reg::Key::Root(Reg::RootKey::LocalMachine).Open(KELvo::SuiteKeyPath(""), suite);
    suite.DeleteValue("TraceHelp");
}

} // namespace
