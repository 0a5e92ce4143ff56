// The explorer's editing commands through their dialogs: creating objects, adding, changing
// and deleting properties, and committing and rolling back the session.
#include "Components/DesktopTools/SettingsExplorer/PropertyDialog.h"
#include "Components/DesktopTools/tests/ExplorerWindowFixture.h"

#include <QLabel>

namespace KELvo::SettingsExplorer::Tests {
namespace {

using Platform::Ui::MessageAnswer;
using Platform::Ui::MessageIcon;

TEST_F(ExplorerWindowTest, CreateObjectShowsTheNewObjectUnderTheSelectedNode)
{
    ASSERT_TRUE(Open());
    // The answer to a dialog is queued before the command that opens it, because the command
    // returns only when the dialog is done.
    prompter_.dialogs.push_back(Fill({{"txtName", QStringLiteral("Made")}, {"txtClass", QStringLiteral("Item")}}));
    W().CreateObject();
    EXPECT_EQ(prompter_.dialogTitles.back(), QStringLiteral("Create Object"));
    QTreeWidgetItem* made = Child(Top(), QStringLiteral("Made(Item)"));
    ASSERT_TRUE(made);
    const QString key = CMainWindow::NodeKeyOf(made);
    // An identifier in braces has 32 hexadecimal digits, 4 hyphens and 2 braces, which makes 38
    // characters. One more digit for the counter follows, so left(38) below cuts the key back to
    // the identifier that the list shows as the value.
    EXPECT_EQ(key.size(), 38 + 1) << "a new identifier and the counter";
    EXPECT_EQ(Children(made), QStringList{QStringLiteral("__no__items__")}) << "an expand button";
    EXPECT_TRUE(Rows().contains(QStringLiteral("Made|Reference|") + key.left(38)));
    EXPECT_TRUE(W().Modified());
    EXPECT_TRUE(prompter_.messages.empty());
    prompter_.dialogs.push_back(Fill({{"txtName", QStringLiteral("Ab")}, {"txtClass", QStringLiteral("Item")}}));
    W().CreateObject();
    // "Ab(Item)" was made after "Made(Item)" but has to stand between it and "A(C)", so appending
    // new nodes at the end would fail here.
    EXPECT_EQ(Children(Top()), (QStringList{QStringLiteral("A(C)"), QStringLiteral("Ab(Item)"), QStringLiteral("Made(Item)")}))
        << "each new node where the sorted tree has it";

    // Cancel changes nothing; without a selected node nothing is made but the flag is set.
    W().Commit();
    prompter_.dialogs.push_back(Testing::ScriptedPrompter::Cancel);
    W().CreateObject();
    EXPECT_FALSE(W().Modified());
    // With no current node there is no parent to hang the object on, yet the command still runs
    // its dialog and leaves the session marked as modified.
    W().tvTreeView->setCurrentItem(nullptr);
    prompter_.dialogs.push_back(Fill({{"txtName", QStringLiteral("None")}, {"txtClass", QStringLiteral("Item")}}));
    W().CreateObject();
    EXPECT_TRUE(W().Modified());
    EXPECT_FALSE(Child(Top(), QStringLiteral("None(Item)")));
}

TEST_F(ExplorerWindowTest, AddPropertyConvertsByTheChosenKind)
{
    ASSERT_TRUE(Open());
    // 12.5 lies midway between 12 and 13 and goes to the even neighbour, 12. Rounding halves up
    // would give 13, while the row has to read 12.
    prompter_.dialogs.push_back(
        Fill({{"txtName", QStringLiteral("Port")}, {"txtValue", QStringLiteral("12.5")}}, "rbInteger"));
    W().AddProperty();
    EXPECT_TRUE(Rows().contains(QStringLiteral("Port|Integer|12"))) << "halves to even";
    EXPECT_EQ(prompter_.dialogTitles.back(), QStringLiteral("Add Property"));

    prompter_.dialogs.push_back(
        Fill({{"txtName", QStringLiteral("Bad")}, {"txtValue", QStringLiteral("abc")}}, "rbInteger"));
    W().AddProperty();
    // The messages are indexed next, so a wrong count must stop the test here.
    ASSERT_EQ(prompter_.messages.size(), 1u);
    EXPECT_EQ(prompter_.messages[0].icon, MessageIcon::Exclamation);
    EXPECT_EQ(prompter_.messages[0].caption, QStringLiteral("SettingsExplorer"));
    EXPECT_FALSE(prompter_.messages[0].text.isEmpty());
    EXPECT_EQ(Rows().filter(QStringLiteral("Bad|")).size(), 0) << "nothing stored";

    // The text has the form of an identifier but no object in the store carries it, so it gets
    // past the conversion and is refused only when the reference is set.
    const QString missing = QStringLiteral("{6F1C2A00-0000-4000-8000-0000000000FF}");
    prompter_.dialogs.push_back(Fill({{"txtName", QStringLiteral("Ref")}, {"txtValue", missing}}, "rbReference"));
    W().AddProperty();
    // The prompter keeps its messages for the whole test: the first is from "Bad" above, the
    // second from this reference.
    ASSERT_EQ(prompter_.messages.size(), 2u) << "the store's message";
    EXPECT_EQ(Rows().filter(QStringLiteral("Ref|")).size(), 0);
    EXPECT_FALSE(Child(Top(), QStringLiteral("Ref()")));

    // A reference to B shows up as a child, its key from the identifier as typed.
    prompter_.dialogs.push_back(Fill({{"txtName", QStringLiteral("ToB")}, {"txtValue", Q(b_)}}, "rbReference"));
    W().AddProperty();
    QTreeWidgetItem* toB = Child(Top(), QStringLiteral("ToB(D)"));
    ASSERT_TRUE(toB);
    EXPECT_TRUE(CMainWindow::NodeKeyOf(toB).startsWith(Q(b_)));
    EXPECT_TRUE(Rows().contains(QStringLiteral("ToB|Reference|") + Q(b_)));

    // A name that begins another child's text replaces that child.
    prompter_.dialogs.push_back(Fill({{"txtName", QStringLiteral("To")}, {"txtValue", Q(a_)}}, "rbReference"));
    W().AddProperty();
    EXPECT_FALSE(Child(Top(), QStringLiteral("ToB(D)")));
    EXPECT_TRUE(Child(Top(), QStringLiteral("To(C)")));
}

TEST_F(ExplorerWindowTest, ChangeOpensTheRowInTheEditDialog)
{
    ASSERT_TRUE(Open());
    // No dialog is queued for this call, as the command has to return before it opens one.
    W().Change();
    EXPECT_TRUE(prompter_.dialogTitles.empty()) << "no row selected: no dialog";

    // A reference row opens with "&Refrence" selected and the identifier as value; a
    // string in its place removes the child node.
    SelectRow(QStringLiteral("A"));
    // The handler runs inside Change(), while the dialog is open. The cast relies on the edit
    // command opening a CPropertyDialog, and the captured locals are still alive because Change()
    // returns before they go out of scope.
    prompter_.dialogs.push_back([&](QDialog& dialog) {
        auto& d = static_cast<CPropertyDialog&>(dialog);
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Edit Property"));
        EXPECT_TRUE(d.txtName->isReadOnly());
        EXPECT_EQ(d.txtName->text(), QStringLiteral("A"));
        EXPECT_EQ(d.txtValue->text(), Q(a_));
        EXPECT_TRUE(d.rbReference->isChecked());
        EXPECT_EQ(d.rbReference->text(), QStringLiteral("&Refrence"));
        // The length label is filled for strings only: it is empty for this reference and reads
        // "Length: 1" for the value "x" further down.
        EXPECT_EQ(d.lblLen->text(), QString());
        d.txtValue->setText(QStringLiteral("now text"));
        // The kind has to change together with the text, since "now text" is no identifier and
        // could not be stored as a reference. The name is read-only, so the result replaces
        // property A and adds no second one.
        d.rbString->setChecked(true);
        d.OKButton->click();
    });
    W().Change();
    EXPECT_FALSE(Child(Top(), QStringLiteral("A(C)")));
    EXPECT_TRUE(Rows().contains(QStringLiteral("A|String|now text")));
    EXPECT_TRUE(W().Modified());

    SelectRow(QStringLiteral("Text"));
    prompter_.dialogs.push_back([&](QDialog& dialog) {
        auto& d = static_cast<CPropertyDialog&>(dialog);
        EXPECT_TRUE(d.rbString->isChecked());
        EXPECT_EQ(d.lblLen->text(), QStringLiteral("Length: 1"));
        // Cancel closes the dialog without a change, so the row has to come back exactly as it
        // was.
        d.CancelButton->click();
    });
    W().Change();
    EXPECT_TRUE(Rows().contains(QStringLiteral("Text|String|x")));
}

TEST_F(ExplorerWindowTest, DeleteAsksFirstAndNoKeepsTheProperty)
{
    ASSERT_TRUE(Open());
    SelectRow(QStringLiteral("A"));
    // The answer is queued ahead, as Delete() asks its question and acts on the answer within the
    // one call.
    prompter_.answers.push_back(MessageAnswer::No);
    W().Delete();
    ASSERT_EQ(prompter_.messages.size(), 1u);
    EXPECT_EQ(prompter_.messages[0].text, QStringLiteral("Are you sure to delete property A ?"));
    EXPECT_EQ(prompter_.messages[0].icon, MessageIcon::Question);
    // Both of the root's rows, A and Text, are still there, and a refused deletion does not count
    // as an edit.
    EXPECT_EQ(Rows().size(), 2);
    EXPECT_FALSE(W().Modified());

    SelectRow(QStringLiteral("A"));
    prompter_.answers.push_back(MessageAnswer::Yes);
    W().Delete();
    EXPECT_EQ(Rows(), QStringList{QStringLiteral("Text|String|x")});
    // A was a reference, so deleting the property takes its child node out of the tree as well as
    // its row out of the list.
    EXPECT_FALSE(Child(Top(), QStringLiteral("A(C)")));
    EXPECT_TRUE(W().Modified());
}

TEST_F(ExplorerWindowTest, RollbackShowsTheCommittedStateAndCommitRaisesTheProgramsOwnNotification)
{
    ASSERT_TRUE(Open());
    prompter_.dialogs.push_back(Fill({{"txtName", QStringLiteral("New")}, {"txtValue", QStringLiteral("v")}}));
    W().AddProperty();
    // The added property was never committed, so the list falls back from three rows to the two it
    // opened with.
    W().Rollback();
    EXPECT_FALSE(W().Modified());
    EXPECT_EQ(Rows().size(), 2) << "the committed state";
    EXPECT_EQ(Top()->text(0), QStringLiteral("Root Object()"));

    // The same name can be added again because the rollback dropped the first one. This time it is
    // committed.
    prompter_.dialogs.push_back(Fill({{"txtName", QStringLiteral("New")}, {"txtValue", QStringLiteral("v")}}));
    W().AddProperty();
    W().Commit();
    EXPECT_FALSE(W().Modified());
    // The change window is looked for only after the delivery. The modified flag, by contrast, is
    // already down when Commit() returns.
    Deliver();
    ASSERT_EQ(W().OpenWindows().size(), 1u);
    EXPECT_EQ(W().OpenWindows()[0]->windowTitle(), QStringLiteral("Change Notification"));
    // The property was added to the root, so the root is the one object reported as changed, and
    // it is listed once.
    EXPECT_EQ(W().Pending().changed, std::vector<std::u16string>{root_});
}

} // namespace
} // namespace KELvo::SettingsExplorer::Tests
