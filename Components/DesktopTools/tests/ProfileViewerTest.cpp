// The profile store viewer over a user properties database on SQLite, as it runs on a
// machine: the configuration store names the database, the ProfileStore module gives the
// properties manager, the process's user is an administrator. Driven as the user does,
// with a scripted prompter.
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/DesktopTools/ProfileStoreViewer/MainWindow.h"
#include "Components/DesktopTools/ProfileStoreViewer/PropEditor.h"
#include "Components/DesktopTools/ProfileStoreViewer/ProfileValues.h"
#include "Components/ProfileStore/ConfigurationGuard.h"
#include "Components/ProfileStore/PropertyDatabase.h"
#include "Components/Configuration/SettingsStore/SettingsStore.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/DateTime.h"
#include "Platform/Db/Db.h"
#include "Platform/Registry/Key.h"
#include "Testing/ConfigStoreFixture.h"
#include "Testing/FakeEventRegistrar.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <unistd.h>

namespace KELvo::ProfileStoreViewer::Tests {

namespace {

// The initialiser runs while the program's statics are set up, before the first case, because Qt
// needs its application object before any widget is made. The value itself is not read, hence the
// attribute.
[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

using Platform::Bstr;
using Platform::ComPtr;
using Platform::S_OK;
using Platform::Variant;
using Platform::Ui::MessageAnswer;

// Replaces the whole key instead of merging into it: the old tree goes first, so the key ends up
// holding just the values given. The ASSERT macros need a void function, and a failed one leaves
// this helper, not the SetUp that called it.
void WriteSuiteKey(std::string_view subKey, const std::vector<std::pair<std::string, std::string>>& values)
{
    namespace Reg = Platform::Registry;
    auto root = Reg::Key::Root(Reg::RootKey::LocalMachine);
    // The result is not checked: a key that does not exist yet has nothing to delete, and the
    // Create below is the step that must succeed.
    root.DeleteTree(KELvo::SuiteKeyPath(subKey));
    Reg::Key key;
    ASSERT_EQ(root.Create(KELvo::SuiteKeyPath(subKey), key), 0);
    for (const auto& [name, value] : values) ASSERT_EQ(key.SetString(name, value), 0);
}

// A key is the node's own part, a letter for its kind and the parent's key, so it spells the path
// from the node upwards: "2" + "F" + "AliceGC" gives "2FAliceGC". The root and the database have
// fixed keys; "C" does not take in its parent's "Root".
TEST(ProfileValuesTest, KeysOfTheNodeKinds)
{
    EXPECT_EQ(NodeKey(NodeKind::Root, u"", u""), u"Root");
    EXPECT_EQ(NodeKey(NodeKind::Database, u"", u"Root"), u"C");
    EXPECT_EQ(NodeKey(NodeKind::Group, u"Alice", u"C"), u"AliceGC");
    EXPECT_EQ(NodeKey(NodeKind::Folder, u"2", u"AliceGC"), u"2FAliceGC");
    EXPECT_EQ(NodeKey(NodeKind::Property, u"1", u"2FAliceGC"), u"1P2FAliceGC");
}

TEST(ProfileValuesTest, TypesTextsAndConversions)
{
    EXPECT_EQ(TypeOf(Variant(true)), ValueType::Boolean);
    EXPECT_EQ(TypeOf(Variant(std::int32_t{5})), ValueType::Integer);
    // Of the numbers tried here, just the signed 32-bit one counts as an Integer. The 16-bit,
    // unsigned and date values fall back to String, which decides the option the editor opens with
    // and the type it saves.
    Variant shortValue;
    shortValue.SetI2(5);
    EXPECT_EQ(TypeOf(shortValue), ValueType::String);
    Variant unsignedValue;
    unsignedValue.SetUI4(5);
    EXPECT_EQ(TypeOf(unsignedValue), ValueType::String);
    EXPECT_EQ(TypeOf(Variant::Date(1.0)), ValueType::String);
    EXPECT_EQ(ValueText(Variant(true)), u"True");
    // The text follows the value's real type even where TypeOf says String, so a 16-bit -3 is
    // shown as its digits.
    shortValue.SetI2(-3);
    EXPECT_EQ(ValueText(shortValue), u"-3");
    struct Case {
        std::u16string text;
        ValueType type;
        // No value means that the text cannot be turned into the type.
        std::optional<std::u16string> converted;
    };
    // A conversion takes the whole text or refuses it: "12a" is not read as 12, while the blanks
    // round " 42 " are dropped. 2147483648 is one more than a signed 32-bit integer holds and is
    // refused, not wrapped. A Boolean accepts "1", "0" and "false" and comes back in the form
    // "True" or "False"; "yes" is refused.
    const Case cases[] = {{u"12a", ValueType::Integer, std::nullopt}, {u"1", ValueType::Boolean, u"True"},
                          {u"0", ValueType::Boolean, u"False"},       {u"false", ValueType::Boolean, u"False"},
                          {u" 42 ", ValueType::Integer, u"42"},      {u"2147483648", ValueType::Integer, std::nullopt},
                          {u"yes", ValueType::Boolean, std::nullopt}, {u"any text", ValueType::String, u"any text"}};
    // On failure the text is printed by narrowing it character by character, which works because
    // the cases are plain ASCII.
    for (const Case& c : cases)
        EXPECT_EQ(ConvertText(c.text, c.type), c.converted) << std::string(c.text.begin(), c.text.end());
    EXPECT_EQ(ValueOf(u"7", ValueType::Integer), Variant(std::int32_t{7}));
    EXPECT_EQ(ValueOf(u"True", ValueType::Boolean), Variant(true));
    EXPECT_EQ(ValueOf(u"7", ValueType::String), Variant(Bstr(u"7")));
    // Where ConvertText gives no value, ValueOf throws, so a caller that passes text as typed has
    // to catch ComError.
    EXPECT_THROW(ValueOf(u"x", ValueType::Integer), Platform::ComError);
}

} // namespace

// gtest makes a new fixture object for each case, so a case starts with its own store, schema and
// four properties, and changes made by one are not seen by the next. Put and Read go to the
// properties manager directly, which lets a case check what was stored without relying on the
// window under test.
class ProfileViewerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Testing::UseEventRegistrar(KELVO_FAKE_EVENT_REGISTRAR));
        // The value is built from the user id at run time, so the case does not depend on the
        // account that runs it: user id 1000 gives "S-1-22-1-1000".
        WriteSuiteKey("Identities", {{"KelvoAdmins", "S-1-22-1-" + std::to_string(::getuid())}});
        // The role refers by name to the identity written just above, so the two entries must
        // agree on it.
        WriteSuiteKey("Roles", {{"KelvoAdmins", "KelvoAdmins"}});
        // Both modules have to be registered before the CoCreateInstance calls below, which find
        // their classes by CLSID alone.
        ASSERT_EQ(Platform::RegisterModule(KELVO_SETTINGS_STORE_MODULE), S_OK);
        ASSERT_EQ(Platform::RegisterModule(KELVO_PROFILE_STORE_MODULE), S_OK);
        {
            // The tables must be there before the first Put. The inner scope closes this
            // connection as soon as the schema is installed, before the COM objects start to work
            // on the same database.
            Platform::Db::Connection db(store_.ConnectString());
            KELvo::ProfileStore::InstallProfileStoreSchema(db);
        }
        // The database's settings object, as the set-up leaves it.
        ComPtr<KELvo::IConfiguration> provider;
        ASSERT_EQ(Platform::CoCreateInstance(KELvo::CLSID_Configuration, nullptr, Platform::CLSCTX_ALL, KELvo::IID_IConfiguration,
                                             provider.PutVoid()),
                  S_OK);
        ComPtr<KELvo::IConfigConnection> connection;
        ASSERT_EQ(provider->get_Connection(1, Bstr(u"ProfileViewerTest"), connection.Put()), S_OK);
        ComPtr<KELvo::IConfigObject> root, settings;
        ASSERT_EQ(connection->get_RootObject(root.Put()), S_OK);
        // The object is made under the fixed id that ProfileStore declares, not an arbitrary one,
        // so that code which knows the constant can find it.
        ASSERT_EQ(root->CreateObject(Bstr(u"User Properties Database"), Bstr(u"Settings"),
                                     Bstr(KELvo::ProfileStore::kSettingsObjectId), settings.Put()),
                  S_OK);
        ASSERT_EQ(settings->put_Property(Bstr(u"Connections"), Variant(std::int32_t{0})), S_OK);
        // Until the commit the object belongs to this connection's transaction. It is committed
        // before the properties manager is created, so that the manager can see it.
        ASSERT_EQ(connection->CommitTransaction(), S_OK);

        ASSERT_EQ(Platform::CoCreateInstance(CLSID_PropertiesManager, nullptr, Platform::CLSCTX_INPROC_SERVER,
                                             IID_IPropertyManager, manager_.PutVoid()),
                  S_OK);
        // The four properties cover the three types the editor knows, and the cases count on this
        // shape: two groups, two folders under Alice, two properties in her Phone folder and one
        // in Mail. A change here shows up in their expected lists.
        Put(u"Alice", u"Phone", u"Volume", Variant(std::int32_t{11}));
        Put(u"Alice", u"Phone", u"Ring", Variant(Bstr(u"loud")));
        Put(u"Alice", u"Mail", u"Box", Variant(Bstr(u"alice@example.org")));
        Put(u"Bob", u"Phone", u"Forward", Variant(true));
        // The window comes last, when the data is in place. It shows no groups yet: a case has to
        // open the database node first.
        window_ = std::make_unique<CMainWindow>();
        window_->show();
    }
    void TearDown() override
    {
        // The window goes while the manager and the store are still there. The store itself
        // outlives TearDown, being a member.
        window_.reset();
        manager_ = nullptr;
    }

    // Writes past the viewer. Groups and folders need no step of their own: the first Put in SetUp
    // is also the first mention of Alice and of her Phone folder.
    void Put(const std::u16string& group, const std::u16string& folder, const std::u16string& name, const Variant& value)
    {
        ComPtr<IPropertyGroup> g;
        ASSERT_EQ(manager_->get_Group(Bstr(group), g.Put()), S_OK);
        ASSERT_EQ(g->PutPropertyValue(Bstr(folder), Bstr(name), value), S_OK);
    }
    // Uses EXPECT where Put uses ASSERT, because ASSERT cannot be used in a function that returns
    // a value.
    Variant Read(const std::u16string& group, const std::u16string& folder, const std::u16string& name)
    {
        ComPtr<IPropertyGroup> g;
        EXPECT_EQ(manager_->get_Group(Bstr(group), g.Put()), S_OK);
        // Starts empty and stays so when there is no such property. The result of the read is
        // dropped on purpose: the deletion cases recognise an erased property by IsEmpty.
        Variant value;
        (void)g->GetPropertyValue(RM_READ, Bstr(folder), Bstr(name), &value);
        return value;
    }

    // Looked up afresh on each call from the fixed position, the first child of the single top
    // node, so it needs an open window.
    QTreeWidgetItem* Database() { return window_->ProfileStoreTree->topLevelItem(0)->child(0); }
    // Accepts a null node and then gives null, so lookups can be nested: Child(Child(Database(),
    // "Alice"), "Phone") is null, not a crash, when Alice is missing. With equal texts the first
    // match wins.
    static QTreeWidgetItem* Child(QTreeWidgetItem* node, const QString& text)
    {
        for (int i = 0; node && i < node->childCount(); ++i)
            if (node->child(i)->text(0) == text) return node->child(i);
        return nullptr;
    }
    static QStringList Children(const QTreeWidgetItem* node)
    {
        QStringList texts;
        for (int i = 0; i < node->childCount(); ++i) texts << node->child(i)->text(0);
        return texts;
    }
    // Emits the signal instead of sending mouse events, so the viewer's handler has finished when
    // this returns. Qt's own expanding on a double click is not involved, so an expanded node is
    // the viewer's doing. The node is made current first, as a real click would leave it.
    void DoubleClick(QTreeWidgetItem* node)
    {
        window_->ProfileStoreTree->setCurrentItem(node);
        emit window_->ProfileStoreTree->itemDoubleClicked(node, 0);
    }
    // Opens Alice's Phone folder and returns it.
    QTreeWidgetItem* AlicePhone()
    {
        // The order is fixed: a level's nodes do not exist until the node above has been opened,
        // so Alice can be found after the database is opened and Phone after Alice.
        DoubleClick(Database());
        DoubleClick(Child(Database(), "Alice"));
        QTreeWidgetItem* folder = Child(Child(Database(), "Alice"), "Phone");
        DoubleClick(folder);
        return folder;
    }

    // Members are destroyed in reverse order, so the store, declared first, goes last, and the
    // prompter outlives the window that asks it.
    Testing::ConfigStoreFixture store_;
    ComPtr<IPropertyManager> manager_;
    Testing::ScriptedPrompter prompter_;
    std::unique_ptr<CMainWindow> window_;
};

TEST_F(ProfileViewerTest, StartsWithTheTwoFixedNodesAndReadsNothing)
{
    EXPECT_EQ(window_->windowTitle(), "Kelvo ProfileStore viewer");
    ASSERT_EQ(window_->ProfileStoreTree->topLevelItemCount(), 1);
    QTreeWidgetItem* root = window_->ProfileStoreTree->topLevelItem(0);
    EXPECT_EQ(root->text(0), "Kelvo Communications Suite");
    EXPECT_EQ(CMainWindow::KeyOf(root), "Root");
    EXPECT_TRUE(root->isExpanded());
    EXPECT_EQ(Children(root), QStringList({"Properties Database"}));
    EXPECT_EQ(CMainWindow::KeyOf(Database()), "C");
    EXPECT_EQ(CMainWindow::KindOf(Database()), NodeKind::Database);
    // Nothing below the database is read until it is opened, so a viewer that has just started
    // shows no groups.
    EXPECT_EQ(Database()->childCount(), 0);
    // Opening the root must neither add a second database node nor report a failure.
    DoubleClick(root);
    EXPECT_EQ(Children(root), QStringList({"Properties Database"}));
    EXPECT_TRUE(prompter_.messages.empty());
}

TEST_F(ProfileViewerTest, TheDatabaseTwiceListsEveryGroupOnceAndFoldersAreNumbered)
{
    DoubleClick(Database());
    // The second opening must not add the groups again next to those of the first.
    DoubleClick(Database());
    QStringList groups = Children(Database());
    // Sorted because the case does not fix the order in which groups are listed.
    groups.sort();
    EXPECT_EQ(groups, QStringList({"Alice", "Bob"}));
    EXPECT_TRUE(Database()->isExpanded());
    QTreeWidgetItem* alice = Child(Database(), "Alice");
    EXPECT_EQ(CMainWindow::KeyOf(alice), "AliceGC");
    DoubleClick(alice);
    ASSERT_EQ(alice->childCount(), 2);
    // Folders are keyed by their place under the group, counted from 1, not by name. Which of Mail
    // and Phone comes first is left open.
    EXPECT_EQ(CMainWindow::KeyOf(alice->child(0)), "1FAliceGC");
    EXPECT_EQ(CMainWindow::KeyOf(alice->child(1)), "2FAliceGC");
    EXPECT_EQ(CMainWindow::KindOf(alice->child(0)), NodeKind::Folder);
    QTreeWidgetItem* phone = Child(alice, "Phone");
    DoubleClick(phone);
    QStringList properties = Children(phone);
    properties.sort();
    EXPECT_EQ(properties, QStringList({"Ring", "Volume"}));
    // Built from whatever number Phone was given, so the key is "1P1FAliceGC" or "1P2FAliceGC".
    EXPECT_EQ(CMainWindow::KeyOf(phone->child(0)), "1P" + CMainWindow::KeyOf(phone));
    EXPECT_EQ(CMainWindow::KindOf(phone->child(0)), NodeKind::Property);
    // No override cursor may remain: one left on Qt's stack would keep the hourglass over the
    // whole application.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(prompter_.messages.empty());
}

// The store keeps strings, Booleans and 32-bit numbers (signed and unsigned) and turns any
// other value into a 32-bit integer, so the editor's other values are given to it directly.
TEST_F(ProfileViewerTest, SixteenBitIntegersAndDatesOpenAsStringsAndAreSavedAsStrings)
{
    Variant shortValue;
    shortValue.SetI2(5);
    const Variant date = Variant::Date(45000.5);
    for (const Variant& value : {shortValue, date}) {
        // The editor is driven directly, without the tree or the prompter, and its result is read
        // from isOK and outVal.
        CPropEditor editor(window_.get());
        editor.Init(QStringLiteral("Value"), value);
        EXPECT_EQ(editor.windowTitle(), "String property");
        EXPECT_TRUE(editor.optType[0]->isChecked());
        // Saving is disabled until something is changed, which is why the text is altered before
        // the click.
        EXPECT_FALSE(editor.cmdOK->isEnabled());
        const QString shown = editor.txtValue->toPlainText();
        EXPECT_EQ(shown, QString::fromStdU16String(ValueText(value)));
        EXPECT_FALSE(shown.isEmpty());
        editor.txtValue->setPlainText(shown + " x");
        ASSERT_TRUE(editor.cmdOK->isEnabled());
        editor.cmdOK->click();
        EXPECT_TRUE(editor.isOK);
        // The original type is not restored: the 16-bit 5 is shown as "5", becomes "5 x" and comes
        // back as a string.
        EXPECT_EQ(editor.outVal, Variant(Bstr((shown + " x").toStdU16String())));
    }
}

TEST_F(ProfileViewerTest, AStoredStringIsEditedAndWrittenBackAndCancelWritesNothing)
{
    QTreeWidgetItem* phone = AlicePhone();
    QString caption, shown;
    bool stringChosen = false, saveGreyed = false;
    // The script must be queued before the double click, because the editor opens and closes
    // inside that call. What it sees is copied to the locals above and compared afterwards.
    prompter_.dialogs.push_back([&](QDialog& d) {
        auto& editor = static_cast<CPropEditor&>(d);
        caption = editor.windowTitle();
        shown = editor.txtValue->toPlainText();
        stringChosen = editor.optType[0]->isChecked();
        saveGreyed = !editor.cmdOK->isEnabled();
        EXPECT_FALSE(editor.txtName->isEnabled());
        EXPECT_EQ(editor.txtName->text(), "Ring");
        // With Cancel as the default button, pressing Enter does not save by accident.
        EXPECT_TRUE(editor.CancelButton->isDefault());
        editor.txtValue->setPlainText("quiet");
        editor.cmdOK->click();
    });
    DoubleClick(Child(phone, "Ring"));
    EXPECT_EQ(caption, "String property");
    EXPECT_EQ(shown, "loud");
    EXPECT_TRUE(stringChosen);
    EXPECT_TRUE(saveGreyed);
    EXPECT_EQ(Read(u"Alice", u"Phone", u"Ring"), Variant(Bstr(u"quiet")));
    // The text is changed before cancelling, so the case shows that Cancel discards a real edit:
    // the store must still hold "quiet" from the first round.
    prompter_.dialogs.push_back([](QDialog& d) {
        auto& editor = static_cast<CPropEditor&>(d);
        editor.txtValue->setPlainText("never");
        editor.CancelButton->click();
    });
    DoubleClick(Child(phone, "Ring"));
    EXPECT_EQ(Read(u"Alice", u"Phone", u"Ring"), Variant(Bstr(u"quiet")));
    EXPECT_TRUE(prompter_.messages.empty());
}

TEST_F(ProfileViewerTest, TheEditorConvertsAsTheTypeIsChosenAndSavesTheChosenType)
{
    QTreeWidgetItem* phone = AlicePhone();
    QStringList seen;
    prompter_.dialogs.push_back([&](QDialog& d) {
        auto& editor = static_cast<CPropEditor&>(d);
        seen << editor.windowTitle() << editor.txtValue->toPlainText();
        EXPECT_TRUE(editor.optType[1]->isChecked());
        editor.txtValue->setPlainText("12a");
        // The option is already checked, and clicking it again still converts: "12a" is no
        // integer, so the box is emptied. click() is needed here, since setChecked(true) on a
        // checked button signals nothing.
        editor.optType[1]->click();
        seen << editor.txtValue->toPlainText();
        editor.txtValue->setPlainText("1");
        editor.optType[2]->click();
        seen << editor.windowTitle() << editor.txtValue->toPlainText();
        editor.optType[0]->click();
        seen << editor.windowTitle() << editor.txtValue->toPlainText();
        editor.optType[2]->click();
        editor.cmdOK->click();
    });
    DoubleClick(Child(phone, "Volume"));
    // Read along the script: opened as Long with 11, emptied by "12a", then "1" turned into True
    // as Boolean, and True kept as it is when String is chosen. The last choice before saving was
    // Boolean, so a Boolean is stored.
    EXPECT_EQ(seen, QStringList({"Long property", "11", "", "Boolean property", "True", "String property", "True"}));
    EXPECT_EQ(Read(u"Alice", u"Phone", u"Volume"), Variant(true));

    // Text that is no number of the chosen type: its failure, and the editor stays open.
    prompter_.dialogs.push_back([&](QDialog& d) {
        auto& editor = static_cast<CPropEditor&>(d);
        // The type is chosen before the text is typed. Conversion on choosing would empty the box,
        // whereas text typed afterwards is not checked until OK.
        editor.optType[1]->click();
        editor.txtValue->setPlainText("many");
        editor.cmdOK->click();
        EXPECT_FALSE(editor.isOK);
        // Counted inside the script to show that the message appears while the editor is still
        // open.
        EXPECT_EQ(prompter_.messages.size(), 1u);
        editor.CancelButton->click();
    });
    DoubleClick(Child(phone, "Volume"));
    ASSERT_EQ(prompter_.messages.size(), 1u);
    EXPECT_EQ(prompter_.messages[0].icon, Platform::Ui::MessageIcon::Stop);
    EXPECT_EQ(Read(u"Alice", u"Phone", u"Volume"), Variant(true));
}

TEST_F(ProfileViewerTest, NoToTheDeleteQuestionLeavesDatabaseAndTree)
{
    QTreeWidgetItem* phone = AlicePhone();
    window_->ProfileStoreTree->setCurrentItem(phone);
    // The menu choice is queued before the menu is requested. No answer is queued for the question
    // that follows, and nothing may be deleted.
    prompter_.menuChoices.push_back("Delete");
    emit window_->ProfileStoreTree->customContextMenuRequested(QPoint(1, 1));
    ASSERT_EQ(prompter_.menus.size(), 1u);
    const auto& items = prompter_.menus[0].items;
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].text, "New...");
    // On a folder just the second of the three entries can be chosen.
    EXPECT_FALSE(items[0].enabled);
    EXPECT_TRUE(items[1].enabled);
    EXPECT_FALSE(items[2].enabled);
    ASSERT_EQ(prompter_.messages.size(), 1u);
    const Testing::ShownMessage& question = prompter_.messages[0];
    EXPECT_EQ(question.text, "Deletion of this item can make system unusable. Do you still want to delete?");
    EXPECT_EQ(question.icon, Platform::Ui::MessageIcon::Question);
    EXPECT_EQ(question.buttons, Platform::Ui::MessageButtons::YesNo);
    // The second button is No, so Enter declines the deletion.
    EXPECT_EQ(question.defaultButton, Platform::Ui::DefaultButton::Second);
    EXPECT_EQ(Read(u"Alice", u"Phone", u"Volume"), Variant(std::int32_t{11}));
    // The pointers are compared, not the texts: the node must be the same one, not removed and
    // built again.
    EXPECT_EQ(Child(Child(Database(), "Alice"), "Phone"), phone);

    // No menu for the root or the database.
    window_->ProfileStoreTree->setCurrentItem(Database());
    emit window_->ProfileStoreTree->customContextMenuRequested(QPoint(1, 1));
    EXPECT_EQ(prompter_.menus.size(), 1u);
}

TEST_F(ProfileViewerTest, DeletingAFolderErasesItsPropertiesAndItsNodes)
{
    QTreeWidgetItem* phone = AlicePhone();
    window_->ProfileStoreTree->setCurrentItem(phone);
    // The answer has to be waiting before DeleteNode, which asks its question inside the call and
    // works on the current node.
    prompter_.answers.push_back(MessageAnswer::Yes);
    window_->DeleteNode();
    // The folder's node has left the tree, so phone must not be used from here on; nodes are
    // looked up again.
    EXPECT_EQ(Child(Child(Database(), "Alice"), "Phone"), nullptr);
    for (const char16_t* name : {u"Volume", u"Ring"}) EXPECT_TRUE(Read(u"Alice", u"Phone", name).IsEmpty());
    EXPECT_EQ(Read(u"Alice", u"Mail", u"Box"), Variant(Bstr(u"alice@example.org")));

    // A property, then a group.
    QTreeWidgetItem* mail = Child(Child(Database(), "Alice"), "Mail");
    // Mail has to be opened first, since its property node does not exist before that.
    DoubleClick(mail);
    window_->ProfileStoreTree->setCurrentItem(Child(mail, "Box"));
    prompter_.answers.push_back(MessageAnswer::Yes);
    window_->DeleteNode();
    EXPECT_TRUE(Read(u"Alice", u"Mail", u"Box").IsEmpty());
    EXPECT_EQ(mail->childCount(), 0);
    window_->ProfileStoreTree->setCurrentItem(Child(Database(), "Bob"));
    prompter_.answers.push_back(MessageAnswer::Yes);
    window_->DeleteNode();
    EXPECT_EQ(Child(Database(), "Bob"), nullptr);
    EXPECT_TRUE(Read(u"Bob", u"Phone", u"Forward").IsEmpty());
    // One question for each of the three deletions, and no failure message among them.
    EXPECT_EQ(prompter_.messages.size(), 3u);
}

TEST_F(ProfileViewerTest, AFailedExpansionNamesTheNodeWithTheHourglassUntilTheMessage)
{
    DoubleClick(Database());
    QTreeWidgetItem* alice = Child(Database(), "Alice");
    // The database loses its folders under the viewer.
    {
        // The tables go after the groups have been read, so opening Alice is the first step that
        // misses them.
        Platform::Db::Connection db(store_.ConnectString());
        db.Execute("DROP TABLE ProfileStore_Properties");
        db.Execute("DROP TABLE ProfileStore_Folders");
    }
    Qt::CursorShape during = Qt::ArrowCursor;
    // Runs while the message is up, the one moment at which the cursor under it can be seen. The
    // arrow stands for no override, so a missing hourglass fails the check below.
    prompter_.onMessage = [&](const Testing::ShownMessage&) {
        during = QApplication::overrideCursor() ? QApplication::overrideCursor()->shape() : Qt::ArrowCursor;
    };
    DoubleClick(alice);
    ASSERT_EQ(prompter_.messages.size(), 1u);
    EXPECT_EQ(prompter_.messages[0].text, "Error expanding node Alice");
    EXPECT_EQ(prompter_.messages[0].icon, Platform::Ui::MessageIcon::Stop);
    EXPECT_EQ(during, Qt::WaitCursor);
    // The hourglass is taken away on the failure path too, and both groups stay in the tree.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(Children(Database()).size(), 2);
}

} // namespace KELvo::ProfileStoreViewer::Tests
