// The Next Action dialog offscreen over a catalogue and a scenario made by hand: the types
// by category in the catalogue's order, the scenario's actions each at its own place (later
// transitions first, references and actions without service block left out, the detached
// ones under their folder), the name that follows the types until one is typed, the refusals
// of OK, the choices it hands back, the layout when it is resized, and its help.
#include "Components/ScenarioEditor/Snapin/NextActionDlg.h"
#include "Components/ScenarioEditor/Snapin/EditorResources.h"
#include "Platform/Ui/Console/PropertyNotify.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <stdexcept>

namespace KELvo::ScenarioEditor {
namespace {

// Runs the dialog in which a scenario's author creates a new action or picks an existing one. The
// fixture holds the catalogue, the action table, the texts and the placement of the actions, and
// builds a dialog over them. Each test queues a step that works the controls while the dialog is
// open, and after Run returns it reads the choice from the dialog object. The static creates the
// application object that the widgets need.
static const bool g_app = Testing::UseOffscreenApplication();

// Derives the class id and the block URL from the name, so "Menu" becomes "{Menu}" and
// "block:Menu". BuildScenario writes the same two texts into its records to make them match this
// type.
ActionTypeInfo Type(std::u16string name, std::int32_t category)
{
    ActionTypeInfo type;
    type.displayName = name;
    type.classId = u"{" + name + u"}";
    type.serviceBlockUrl = u"block:" + name;
    type.category = category;
    return type;
}

class NextActionDlgTest : public ::testing::Test {
protected:
    NextActionDlgTest()
    {
        // Inserted neither by name nor by category: Menu comes before Answer here but after it in
        // the tree. Category 7 has no heading of its own and ends up under "Other".
        for (auto [name, category] : {std::pair<const char16_t*, int>{u"Menu", 1}, {u"Agent", 2}, {u"Zed", 7}, {u"Answer", 1}})
            catalogue.Insert(Type(name, category));
    }

    // 1 Menu, first: transition 0 to 2 (placed there), 1 to 3 (placed there), 2 to 2 again
    // (a reference). 4 detached with 5 under it, which runs no service block.
    void BuildScenario()
    {
        // The records are numbered from 1 in the order they are added, so the one without a
        // service block, at i == 4, is action 5.
        for (int i = 0; i < 5; ++i) {
            ActionRecord record;
            record.classId = u"{Menu}";
            record.serviceBlockUrl = i == 4 ? u"" : u"block:Menu";
            table.Add(record);
        }
        table.SetFirstActionId(1);
        table.Lookup(1)->transitions = {2, 3, 2};
        table.Lookup(4)->transitions = {5};
        // An entry names the transition first and the parent action second: action 3 stands at
        // transition 1 of action 1. Transition 2 of action 1 also leads to action 2, but the entry
        // for 2 names transition 0, which makes the later link a mere reference.
        relations[2] = {0, 1};
        relations[3] = {1, 1};
        relations[5] = {0, 4};
        // The key -1 holds the texts of the action itself: the first is its name in the tree, the
        // second appears in the edit field. Adding the id to the character 0 gives one digit, so
        // this works for ids up to 9.
        for (int id = 1; id <= 5; ++id) texts[{id, -1}] = {u"Action " + std::u16string(1, u'0' + id), u"About " + std::u16string(1, u'0' + id)};
        detached = {4};
    }

    // Without a suggested name the name field follows the selected type; with one it starts from
    // that text.
    std::unique_ptr<CNextActionDlg> Dialog(const std::u16string* suggested = nullptr)
    {
        return std::make_unique<CNextActionDlg>(catalogue, texts, table, relations, detached, suggested);
    }

    // Runs the dialog with one scripted step; the step gets the dialog and its controls.
    bool Run(CNextActionDlg& dialog, std::function<void(CNextActionDlg&)> step)
    {
        // Queued before Run, because the step is taken up while the dialog is open. The cast is
        // unchecked, so the next dialog to be shown must be this one.
        prompter.dialogs.push_back([step](QDialog& d) { step(static_cast<CNextActionDlg&>(d)); });
        return dialog.Run();
    }

    // Controls are found by object name, which is their numeric id as text.
    static QTreeWidget* Tree(QWidget& d, int id) { return d.findChild<QTreeWidget*>(QString::number(id)); }
    static QLineEdit* Edit(QWidget& d) { return d.findChild<QLineEdit*>(QString::number(CNextActionDlg::kNameEdit)); }
    static QPushButton* Ok(QWidget& d) { return d.findChild<QPushButton*>("1"); }

    // The tree's texts depth first, children indented by two spaces.
    static QStringList Outline(QTreeWidget* tree)
    {
        QStringList lines;
        // The lambda calls itself, which needs a named std::function captured by reference.
        // Starting at the invisible root puts the top-level items at depth 0, so an action below
        // "Action 1" gets two spaces.
        std::function<void(QTreeWidgetItem*, int)> walk = [&](QTreeWidgetItem* item, int depth) {
            for (int i = 0; i < item->childCount(); ++i) {
                lines << QString(depth * 2, QLatin1Char(' ')) + item->child(i)->text(0);
                walk(item->child(i), depth + 1);
            }
        };
        walk(tree->invisibleRootItem(), 0);
        return lines;
    }

    Testing::ScriptedPrompter prompter;
    ActionCatalogue catalogue;
    ActionTable table;
    CNextActionDlg::TextMap texts;
    CNextActionDlg::Relations relations;
    std::vector<std::int32_t> detached;
};

TEST_F(NextActionDlgTest, TypesGoByCategoryAndActionsStandAtTheirOwnPlace)
{
    BuildScenario();
    auto dialog = Dialog();
    dialog->SetCurrentAction(1, 1);
    ASSERT_FALSE(Run(*dialog, [](CNextActionDlg& d) {
        EXPECT_EQ(Outline(Tree(d, CNextActionDlg::kTypesTree)),
                  (QStringList{"Call Center actions", "  Agent", "Common actions", "  Answer", "  Menu", "Other", "  Zed"}));
        EXPECT_EQ(Tree(d, CNextActionDlg::kTypesTree)->currentItem()->text(0), "Agent") << "the first type inserted";
        EXPECT_EQ(Edit(d)->text(), "Agent");
        // Transition 1's target first; the reference of transition 2 and the action
        // without service block are not shown.
        EXPECT_EQ(Outline(Tree(d, CNextActionDlg::kActionsTree)),
                  (QStringList{"Action 1", "  Action 3", "  Action 2", "Detached Actions", "  Action 4"}));
        auto* current = d.findChild<QListWidget*>(QString::number(CNextActionDlg::kCurrentList));
        // A failed ASSERT leaves only this step, not the whole test; it guards the access to the
        // first item.
        ASSERT_EQ(current->count(), 1);
        EXPECT_EQ(current->item(0)->text(), "Action 3") << "the target of transition 1";
        EXPECT_EQ(Tree(d, CNextActionDlg::kActionsTree)->currentItem()->text(0), "Action 3");
        d.reject();
    }));
    // Action 1 has three transitions, numbered 0 to 2, so 3 is the first number out of range.
    EXPECT_THROW(dialog->SetCurrentAction(1, 3), std::out_of_range);
}

TEST_F(NextActionDlgTest, TheNameFollowsTheTypesUntilOneIsTypedAndOnlySpacesAreRefused)
{
    auto dialog = Dialog();
    ASSERT_TRUE(Run(*dialog, [this](CNextActionDlg& d) {
        QTreeWidget* types = Tree(d, CNextActionDlg::kTypesTree);
        types->setCurrentItem(types->topLevelItem(1)->child(1));
        EXPECT_EQ(Edit(d)->text(), "Menu");
        // Selecting a category writes its name into the field as well, yet OK stays off because
        // there is no type to create.
        types->setCurrentItem(types->topLevelItem(1));
        EXPECT_EQ(Edit(d)->text(), "Common actions");
        EXPECT_FALSE(Ok(d)->isEnabled()) << "a category is no type";
        types->setCurrentItem(types->topLevelItem(2)->child(0));
        Edit(d)->setText("   ");
        EXPECT_FALSE(Ok(d)->isEnabled());
        // Called directly, since the disabled button could not be clicked; this reaches the check
        // inside the dialog itself.
        d.accept();
        ASSERT_EQ(prompter.messages.size(), 1u);
        EXPECT_EQ(prompter.messages[0].text, "Please enter valid name");
        EXPECT_EQ(prompter.messages[0].caption, "Incorrect Name Value");
        EXPECT_EQ(d.result(), QDialog::Rejected) << "the dialog stays";
        Edit(d)->setText("  Night menu ");
        types->setCurrentItem(types->topLevelItem(1)->child(0));
        EXPECT_EQ(Edit(d)->text(), "  Night menu ") << "a typed name is kept";
        d.accept();
    }));
    EXPECT_TRUE(dialog->CreateMode());
    // The spaces typed around the name are removed in the result, although the field went on
    // showing them.
    EXPECT_EQ(dialog->ChosenName(), u"Night menu");
    EXPECT_EQ(dialog->ChosenType(), u"Answer");
}

TEST_F(NextActionDlgTest, SelectModeNeedsAnActionAndGivesItsIdAndName)
{
    {
        auto empty = Dialog();
        EXPECT_FALSE(Run(*empty, [](CNextActionDlg& d) {
            d.findChild<QRadioButton*>(QString::number(CNextActionDlg::kSelectRadio))->click();
            EXPECT_EQ(Tree(d, CNextActionDlg::kActionsTree)->topLevelItemCount(), 0);
            EXPECT_FALSE(Ok(d)->isEnabled());
            d.accept();
        })) << "nothing selected: OK does nothing";
    }
    BuildScenario();
    const std::u16string suggested = u"Suggested";
    auto dialog = Dialog(&suggested);
    ASSERT_TRUE(Run(*dialog, [](CNextActionDlg& d) {
        EXPECT_EQ(Edit(d)->text(), "Suggested");
        d.findChild<QRadioButton*>(QString::number(CNextActionDlg::kSelectRadio))->click();
        QTreeWidget* actions = Tree(d, CNextActionDlg::kActionsTree);
        EXPECT_TRUE(actions->isVisible());
        EXPECT_FALSE(Tree(d, CNextActionDlg::kTypesTree)->isVisible());
        // Row 1 at the top level is the "Detached Actions" folder, and its first child is action
        // 4.
        actions->setCurrentItem(actions->topLevelItem(1));
        EXPECT_FALSE(Ok(d)->isEnabled()) << "the folder is no action";
        actions->setCurrentItem(actions->topLevelItem(1)->child(0));
        EXPECT_TRUE(Ok(d)->isEnabled());
        EXPECT_EQ(Edit(d)->text(), "About 4");
        EXPECT_TRUE(Edit(d)->isReadOnly());
        // Back in create mode the remembered name returns.
        d.findChild<QRadioButton*>(QString::number(CNextActionDlg::kCreateRadio))->click();
        EXPECT_EQ(Edit(d)->text(), "Suggested");
        // Returning to select mode finds action 4 still selected, so OK can be given at once.
        d.findChild<QRadioButton*>(QString::number(CNextActionDlg::kSelectRadio))->click();
        d.accept();
    }));
    EXPECT_FALSE(dialog->CreateMode());
    EXPECT_EQ(dialog->ChosenId(), 4);
    // The name handed back is the one from the tree, not the "About 4" shown in the field.
    EXPECT_EQ(dialog->ChosenName(), u"Action 4");
}

TEST_F(NextActionDlgTest, ResizingMovesTheControlsByTheirRulesAndF1OpensItsHelp)
{
    std::vector<std::u16string> topics;
    // The viewer is set through a free function, not on the dialog, and it writes into a local of
    // this test.
    Platform::Ui::SetPropertyHelpViewer([&](const std::u16string& topic) {
        topics.push_back(topic);
        return Platform::S_OK;
    });
    auto dialog = Dialog();
    ASSERT_FALSE(Run(*dialog, [](CNextActionDlg& d) {
        QTreeWidget* types = Tree(d, CNextActionDlg::kTypesTree);
        const QRect tree = types->geometry();
        const QRect ok = Ok(d)->geometry();
        const QRect edit = Edit(d)->geometry();
        d.resize(d.width() + 100, d.height() + 50);
        // Lets pending resize events run before the new geometry is read.
        QCoreApplication::processEvents();
        // The dialog grows by 100 and 50: the tree takes up both, the OK button keeps its size and
        // moves with the corner, and the name field only gets wider.
        EXPECT_EQ(types->geometry(), tree.adjusted(0, 0, 100, 50));
        EXPECT_EQ(Ok(d)->geometry(), ok.translated(100, 50));
        EXPECT_EQ(Edit(d)->geometry(), edit.adjusted(0, 0, 100, 0));
        EXPECT_EQ(d.minimumSize(), QSize(200, 300));
        QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
        // sendEvent delivers at once and does not take ownership, so the event can live on the
        // stack.
        QCoreApplication::sendEvent(&d, &f1);
        d.reject();
    }));
    // Takes the viewer out again before the topics it refers to go out of scope.
    Platform::Ui::SetPropertyHelpViewer({});
    ASSERT_EQ(topics.size(), 1u);
    EXPECT_NE(topics[0].find(u"Call_processing_scenarios_structure.htm"), std::u16string::npos);
}

} // namespace
} // namespace KELvo::ScenarioEditor
