// The snap-in in the console host offscreen, driven as the administrator drives it, over the
// real prompt store on SQLite with the in-memory locator: the tree, the prompt rows, renaming
// and deleting, the store that cannot be reached, and the root's Language page.
#include "Components/Mmc/PromptVaultConsole/GeneralPage.h"
#include "Components/Mmc/PromptVaultConsole/LanguagePage.h"
#include "Components/Mmc/PromptVaultConsole/LocaleTable.h"
#include "Components/Mmc/PromptVaultConsole/PromptVaultConsoleStrings.h"
#include "Components/Mmc/PromptVaultConsole/PromptVaultSnapin.h"

#include "Components/PromptVault/Browser/tests/EditingFixture.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Registry/Key.h"
#include "Platform/Ui/Console/ConsoleHost.h"
#include "Platform/Ui/Console/ConsoleWindow.h"
#include "Platform/Ui/Console/StatusText.h"
#include "Platform/Ui/PropertySheet.h"
#include "Testing/FakeLocator/FakeLocator.h"
#include "Testing/TestPostgresDatabase.h"
#include "Testing/TextLanguage.h"
#include "Testing/Ui/ConsoleDriver.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/Screenshots.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTreeWidget>
#include <QListWidget>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>

namespace KELvo::PromptVaultConsole {
namespace {

// Drives the snap-in in an offscreen console over a real prompt store and checks both what the
// administrator sees and what the store holds afterwards. The base fixture registers the snap-in's
// class, scripts the answers to message boxes and records status texts. A case that needs data
// seeds it, calls Start, and then selects a node before using its rows or verbs. Stored reads the
// store over its own connection, so results are checked apart from the console's lists. The
// constant here sets up the offscreen application during static initialisation, before a test can
// create a widget.
const bool g_app = Testing::UseOffscreenApplication();

using namespace Platform;
using namespace Platform::Ui;
namespace Reg = Platform::Registry;

const std::u16string kRoot = u"Zuvud Uzodaruzev";
const std::u16string kServices = u"Services";

enum class Store { Sqlite, Postgresql };

class PromptConsoleBase : public PromptEditing::Tests::VaultCase {
protected:
    void SetUp() override
    {
        VaultCase::SetUp();
        // The store knows this user by the id u-ann, while the tree shows the name Ann Smith;
        // paths in the tests use the name and connections use the id.
        locator_.AddUser(u"u-ann", u"Ann Smith", u"201");
        // The console creates the snap-in by class id, so its factory is registered in this
        // process first. Multiple use lets one registration serve several instances, and cookie_
        // is what TearDown needs to revoke it.
        ASSERT_EQ(CoRegisterClassObject(CLSID_KELvoPromptVaultConsole,
                                        MakeClassFactory(CreatePromptVaultConsole, FactoryKind::Normal).Get(),
                                        CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_),
                  S_OK);
    }
    void TearDown() override
    {
        // The driver was built on the host, so it goes first. The host is then closed and
        // destroyed before the class is revoked. host_ is null when a case ended before Start.
        console_.reset();
        if (host_) host_->Close();
        host_.reset();
        CoRevokeClassObject(cookie_);
        SetErrorBox(nullptr);
    }
    // The store's database on the throw-away PostgreSQL cluster instead of SQLite; before
    // anything is seeded.
    void UsePostgresql()
    {
        postgres_ = std::make_unique<Testing::TestPostgresDatabase>();
        // The object made for the first database is released before the connect string changes.
        // The one created below takes its place, so later seeding and checks go to PostgreSQL.
        vault_ = nullptr;
        Reg::Key key;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(SuiteKeyPath("PromptVault"), key), 0);
        ASSERT_EQ(key.SetString("ConnectString", postgres_->ConnectionString()), 0);
        ASSERT_EQ(CoCreateInstance(CLSID_PromptVault, nullptr, CLSCTX_ALL, IID_IPromptVault, vault_.PutVoid()), S_OK)
            << Testing::ErrorDescription();
    }
    void Start()
    {
        host_ = std::make_unique<CConsoleHost>();
        host_->NewView();
        console_ = std::make_unique<Testing::ConsoleDriver>(*host_);
        ASSERT_GE(console_->AddSnapin(CLSID_KELvoPromptVaultConsole), 0);
        // Connected after the snap-in is added, so statuses shown while adding it are not
        // recorded. A text equal to the last one is skipped, which leaves a list of changes that a
        // test can compare as a whole.
        QObject::connect(host_.get(), &CConsoleHost::ViewChanged, [this](int) {
            const QString status = console_->Status();
            if (!statuses_.isEmpty() && statuses_.back() == status) return;
            statuses_ << status;
            // Called from inside the signal, while the console's operation is still running. This
            // lets a test act between two steps of a deletion.
            if (onStatus_) onStatus_(status);
        });
    }
    // The service the fixture lists: System's Welcome (English and German (Switzerland)),
    // Goodbye and Later; Ann's own prompt in two languages and her version of Goodbye.
    void SeedStore()
    {
        ASSERT_EQ(vault_->SetServiceProperties(Bstr(u"Greetings"), -1, Bstr(u""), Bstr(u"")), S_OK);
        Seed(u"System", u"p-welcome", 1033, u"Welcome");
        Seed(u"System", u"p-welcome", 2055, u"Welcome");
        Seed(u"System", u"p-goodbye", 1033, u"Goodbye");
        Seed(u"System", u"p-goodbye", 2055, u"Goodbye");
        Seed(u"System", u"p-later", 1033, u"Later");
        // No system version exists under this id, so Ann's list shows the prompt as "User
        // Defined".
        Seed(u"u-ann", u"a-own", 1033, u"Ann's own");
        Seed(u"u-ann", u"a-own", 1031, u"Ann's own");
        // Shares its id with a built-in prompt, so it overrides the English version for Ann, and
        // her row becomes "Modified". The German (Switzerland) version stays built in.
        Seed(u"u-ann", u"p-goodbye", 1033, u"Goodbye Ann");
        // A description of two lines.
        ComPtr<IMRConnection> c = Connect(u"System");
        ComPtr<IMRItem> item;
        ASSERT_EQ(c->OpenItem(MROpenFlag_CanModifyAll, Bstr(u"Greetings"), Bstr(u"p-later"), 1033, Bstr(), item.Put()), S_OK);
        // The row is expected to show this as "Line one Line two": the inner break becomes a space
        // and the one at the end disappears.
        ASSERT_EQ(item->put_Description(Bstr(u"Line one\r\nLine two\r\n")), S_OK);
        ASSERT_EQ(c->Commit(VARIANT_FALSE), S_OK);
    }
    Testing::ConsoleDriver& Console() { return *console_; }
    // The Refresh verb of a node, as the administrator chooses it on the selected node.
    HRESULT RefreshVerb(const Testing::ConsoleDriver::Path& path)
    {
        // The verb acts on the selection, so a failed selection is returned at once; going on
        // would refresh whichever node was selected before.
        const HRESULT selected = Console().Select(path);
        return FAILED(selected) ? selected : Console().Verb(MMC_VERB_REFRESH);
    }
    // The store's module out of the registry: no repository object can be made.
    void MakeStoreUnreachable()
    {
        // The fixture lets go of its own object first. vault_ stays null afterwards, so a case has
        // to do its seeding before this call.
        vault_ = nullptr;
        ASSERT_EQ(UnregisterModule(KELVO_PROMPT_VAULT_MODULE), S_OK);
    }
    // Looks the node up by the name the tree shows, not by the user id. The result is null when
    // the path is not found or the node holds another kind of item; the item belongs to the tree
    // and must not be deleted.
    CServiceUserItem* UserNode(const std::u16string& user)
    {
        const HSCOPEITEM id = Console().Find({kRoot, kServices, u"Greetings", user});
        // The number stored with the node is read as a CItemBase pointer first, and dynamic_cast
        // then checks the real type; a direct cast to the derived class would skip that check.
        return id ? dynamic_cast<CServiceUserItem*>(reinterpret_cast<CItemBase*>(host_->Node(id)->data.lParam)) : nullptr;
    }
    // "language:status:display name" of every version of the item the owner's connection
    // lists, sorted.
    std::vector<std::string> Stored(std::u16string_view owner, std::u16string_view name)
    {
        std::vector<std::string> out;
        ComPtr<IMRConnection> c = Connect(owner);
        ComPtr<IEnumMRItem> items;
        // With -1 the listing covers several languages of the item, for example 1033 and 2055 for
        // p-goodbye. Over Ann's connection it also includes built-in versions she has not
        // replaced.
        EXPECT_EQ(c->EnumerateItems(Bstr(u"Greetings"), Bstr(name), -1, items.Put()), S_OK);
        for (;;) {
            // A new pointer for each round, so the item of the previous round is released and Put
            // always receives an empty one.
            ComPtr<IMRItem> item;
            std::uint32_t fetched = 0;
            if (items->Next(1, item.Put(), &fetched) != S_OK || fetched == 0) break;
            MRItemStatus status{};
            std::int32_t language = 0;
            Bstr shown;
            item->get_Status(&status);
            item->get_LanguageId(&language);
            item->get_DisplayName(&shown);
            out.push_back(std::to_string(language) + ":" + std::to_string(static_cast<int>(status)) + ":" + shown.Utf8());
        }
        // Sorting frees the expected lists from the order in which the store enumerates versions.
        std::sort(out.begin(), out.end());
        return out;
    }
    QStringList Messages() const
    {
        QStringList texts;
        for (const auto& m : prompter_.messages) texts << m.text;
        return texts;
    }

    std::unique_ptr<Testing::TestPostgresDatabase> postgres_;
    // Members are built before SetUp runs, so the texts are already English when the snap-in is
    // registered and started.
    Testing::TextLanguage english_{1033};
    Testing::FakeLocator locator_;
    // Stands in for message boxes: each message is recorded, and questions take their replies from
    // answers. A case that expects a question fills answers before it triggers the action.
    Testing::ScriptedPrompter prompter_;
    DWORD cookie_ = 0;
    // Declared ahead of console_, so the driver is destroyed before the host even without the
    // resets in TearDown.
    std::unique_ptr<CConsoleHost> host_;
    std::unique_ptr<Testing::ConsoleDriver> console_;
    QStringList statuses_;
    std::function<void(const QString&)> onStatus_;
};

// The cases over both stores.
class PromptConsoleTest : public PromptConsoleBase, public ::testing::WithParamInterface<Store> {
protected:
    void SetUp() override
    {
        PromptConsoleBase::SetUp();
        // The switch has to come before the test body, because data seeded earlier would stay
        // behind in the SQLite database.
        if (GetParam() == Store::Postgresql) UsePostgresql();
    }
};

// Supplies the last part of the test name, so a failure names its store instead of a parameter
// index. GoogleTest needs these names to be unique and free of blanks and punctuation.
std::string StoreName(const ::testing::TestParamInfo<Store>& info)
{
    return info.param == Store::Sqlite ? "Sqlite" : "Postgresql";
}

// The cases that need one store only.
class PromptConsoleSqliteTest : public PromptConsoleBase {};

TEST_P(PromptConsoleTest, TheTreeListsServicesUsersAndEachUsersPromptsWithTheirColumns)
{
    SeedStore();
    Start();
    EXPECT_EQ(Console().Children({kRoot}), QStringList{"Services"});
    EXPECT_EQ(Console().Children({kRoot, kServices}), QStringList{"Greetings"});
    EXPECT_EQ(Console().Children({kRoot, kServices, u"Greetings"}), (QStringList{"Ann Smith", "System Prompts"}));

    ASSERT_EQ(Console().Select({kRoot, kServices, u"Greetings", u"System Prompts"}), S_OK);
    EXPECT_EQ(Console().Status(), "User item");
    const auto& columns = Console().View().Columns();
    ASSERT_EQ(columns.size(), 5u);
    const char16_t* const headers[] = {u"Name", u"Locales", u"Status", u"Last Modified", u"Description"};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(columns[i].title, headers[i]);
    const std::vector<QStringList> rows = Console().Rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(Console().RowNames(), (QStringList{"Goodbye", "Later", "Welcome"}));
    EXPECT_EQ(rows[1][4], "Line one Line two") << "a description of several lines shows on one";
    EXPECT_EQ(rows[2][1], "English, German (Switzerland)");
    EXPECT_EQ(rows[2][2], "Original");
    // The item behind the node gives access to the records themselves. The check below relies on
    // Prompts() having the order of the rows, with Welcome at index 2 in both.
    const CServiceUserItem* system = UserNode(u"System Prompts");
    ASSERT_NE(system, nullptr);
    // The seeding time differs from run to run, so the cell is compared with the record's own date
    // in the system's format and not with a fixed text.
    EXPECT_EQ(rows[2][3].toStdString(), SystemDateText(system->Prompts()[2].LastModified()));
    EXPECT_FALSE(rows[2][3].isEmpty());

    // Ann lists her own prompts, her version of Goodbye and the built-in ones beside them.
    ASSERT_EQ(Console().Select({kRoot, kServices, u"Greetings", u"Ann Smith"}), S_OK);
    // Keyed by name, so this part checks the set of prompts and their statuses but not the order
    // of Ann's rows.
    std::map<QString, QString> status;
    for (const QStringList& row : Console().Rows()) status[row[0]] = row[2];
    EXPECT_EQ(status, (std::map<QString, QString>{{"Ann's own", "User Defined"},
                                                  {"Goodbye Ann", "Modified"},
                                                  {"Later", "Original"},
                                                  {"Welcome", "Original"}}));
    EXPECT_TRUE(prompter_.messages.empty()) << Messages().join("|").toStdString();
}

TEST_P(PromptConsoleTest, RenamingTrimsRefusesEmptyAndTakenNamesAndKeepsItsOwn)
{
    SeedStore();
    Start();
    ASSERT_EQ(Console().Select({kRoot, kServices, u"Greetings", u"System Prompts"}), S_OK);
    struct Case {
        std::u16string typed;
        HRESULT result;
        const char* message; // empty: none
        const char* stored;  // the English version's name afterwards
    };
    // The cases run in turn against the same prompt, and each looks for a row named "Goodbye", so
    // the one that really renames it must stay last. "welcome" collides with Welcome despite its
    // case, while typing the prompt's present name is no collision. The last entry loses its
    // blank, U+00A0 and line break and is stored as "Farewell".
    const Case cases[] = {
        {u"   \t", S_FALSE, "Empty item name is not allowed.", "Goodbye"},
        {u"welcome", S_FALSE, "Item with this name already exist.", "Goodbye"},
        {u"Goodbye", S_OK, "", "Goodbye"},
        {u" \u00A0Farewell\r\n", S_OK, "", "Farewell"},
    };
    for (const Case& c : cases) {
        // Messages pile up in the prompter, so they are cleared for the count of one below to
        // apply to this case alone.
        prompter_.messages.clear();
        const int row = static_cast<int>(Console().RowNames().indexOf("Goodbye"));
        ASSERT_GE(row, 0);
        ASSERT_EQ(Console().SelectRows({row}), S_OK);
        EXPECT_EQ(host_->Rename(0, row, c.typed), c.result) << c.message;
        if (*c.message) {
            ASSERT_EQ(prompter_.messages.size(), 1u);
            EXPECT_EQ(prompter_.messages[0].text, c.message);
            EXPECT_EQ(prompter_.messages[0].caption, "Zuvud Uzodaruzev");
            EXPECT_EQ(prompter_.messages[0].icon, MessageIcon::Information);
        } else {
            EXPECT_TRUE(prompter_.messages.empty()) << Messages().join("|").toStdString();
        }
        // One rename reaches both language versions: the stored names under 1033 and 2055 change
        // together, or both stay when the name is refused.
        EXPECT_EQ(Stored(u"System", u"p-goodbye"),
                  (std::vector<std::string>{std::string("1033:0:") + c.stored, std::string("2055:0:") + c.stored}));
    }
    EXPECT_TRUE(Console().RowNames().contains("Farewell"));

    // Ann renames her version of Goodbye; the built-in versions, the one she has no version
    // of included, keep their name.
    ASSERT_EQ(Console().Select({kRoot, kServices, u"Greetings", u"Ann Smith"}), S_OK);
    const int own = static_cast<int>(Console().RowNames().indexOf("Goodbye Ann"));
    ASSERT_GE(own, 0);
    ASSERT_EQ(Console().SelectRows({own}), S_OK);
    EXPECT_EQ(host_->Rename(0, own, u"Bye Ann"), S_OK);
    EXPECT_EQ(Stored(u"System", u"p-goodbye"), (std::vector<std::string>{"1033:0:Farewell", "2055:0:Farewell"}));
    // Ann's listing can hold built-in versions as well, so the test searches for her entry instead
    // of comparing the list. Status 2 in "1033:2" marks a user version that stands over a built-in
    // one.
    const std::vector<std::string> ann = Stored(u"u-ann", u"p-goodbye");
    EXPECT_NE(std::find(ann.begin(), ann.end(), "1033:2:Bye Ann"), ann.end()) << ::testing::PrintToString(ann);
}

TEST_P(PromptConsoleTest, DeletingOnePromptRemovesEveryLanguageOfTheUserAfterTheQuestion)
{
    SeedStore();
    Start();
    ASSERT_EQ(Console().Select({kRoot, kServices, u"Greetings", u"Ann Smith"}), S_OK);
    const int row = static_cast<int>(Console().RowNames().indexOf("Ann's own"));
    ASSERT_EQ(Console().SelectRows({row}), S_OK);
    EXPECT_TRUE(Console().View().VerbState(MMC_VERB_DELETE, ENABLED));
    EXPECT_TRUE(Console().View().VerbState(MMC_VERB_RENAME, ENABLED));

    prompter_.answers = {MessageAnswer::No};
    // S_FALSE reports that nothing was deleted. The row number therefore still fits the same
    // prompt when the verb is repeated below with Yes.
    ASSERT_EQ(Console().Verb(MMC_VERB_DELETE, row), S_FALSE);
    ASSERT_EQ(prompter_.messages.size(), 1u);
    EXPECT_TRUE(prompter_.messages[0].text.startsWith("Do you want to delete this object?\n\nWarning:\n"));
    EXPECT_EQ(prompter_.messages[0].icon, MessageIcon::Question);
    EXPECT_EQ(prompter_.messages[0].defaultButton, DefaultButton::Second);
    EXPECT_EQ(Stored(u"u-ann", u"a-own").size(), 2u) << "No keeps the prompt";

    prompter_.answers = {MessageAnswer::Yes};
    ASSERT_EQ(Console().Verb(MMC_VERB_DELETE, row), S_OK);
    // The prompt had versions in 1033 and 1031; a single confirmed deletion takes both away.
    EXPECT_TRUE(Stored(u"u-ann", u"a-own").empty());
    EXPECT_FALSE(Console().RowNames().contains("Ann's own"));

    // Removing Ann's version of Goodbye leaves the built-in one as what she hears.
    const int goodbye = static_cast<int>(Console().RowNames().indexOf("Goodbye Ann"));
    // The row was looked up again after the first deletion, because removing a prompt can shift
    // the numbers of the rows after it.
    ASSERT_EQ(Console().SelectRows({goodbye}), S_OK);
    prompter_.answers = {MessageAnswer::Yes};
    ASSERT_EQ(Console().Verb(MMC_VERB_DELETE, goodbye), S_OK) << Messages().join("|").toStdString();
    ASSERT_EQ(RefreshVerb({kRoot, kServices, u"Greetings", u"Ann Smith"}), S_OK);
    EXPECT_TRUE(Console().RowNames().contains("Goodbye"));
    // Nothing of the built-in prompt was touched: with her override gone, Ann's connection lists
    // both versions with status 0.
    EXPECT_EQ(Stored(u"u-ann", u"p-goodbye"), (std::vector<std::string>{"1033:0:Goodbye", "2055:0:Goodbye"}));
}

TEST_P(PromptConsoleTest, DeletingSeveralShowsTheProgressAndEscapeRollsEveryDeletionBack)
{
    SeedStore();
    Start();
    ASSERT_EQ(Console().Select({kRoot, kServices, u"Greetings", u"System Prompts"}), S_OK);
    // With two rows selected Properties is off, as a sheet shows one prompt, while Delete stays
    // available for the group.
    ASSERT_EQ(Console().SelectRows({0, 1}), S_OK);
    EXPECT_FALSE(Console().View().VerbState(MMC_VERB_PROPERTIES, ENABLED));
    EXPECT_TRUE(Console().View().VerbState(MMC_VERB_DELETE, ENABLED));

    // Escape at the second prompt, and Yes: the first one's deletion is rolled back.
    ASSERT_EQ(Console().SelectRows({0, 1, 2}), S_OK);
    // Three prompts are selected, so "2/3 done" appears while the run is still under way. Pressing
    // Escape from the status handler makes the key arrive at a known point, without timers.
    onStatus_ = [](const QString& status) {
        if (status.endsWith("2/3 done")) PressEscape();
    };
    // Taken in order: the first Yes confirms the deletion, the second confirms breaking it off.
    prompter_.answers = {MessageAnswer::Yes, MessageAnswer::Yes};
    statuses_.clear();
    // The verb returns S_OK for a cancelled run too, so the outcome has to be read from the status
    // text, the rows and the store.
    ASSERT_EQ(Console().Verb(MMC_VERB_DELETE, 0), S_OK);
    ASSERT_EQ(prompter_.messages.size(), 2u);
    EXPECT_TRUE(prompter_.messages[0].text.startsWith("Do you want to delete these objects?"));
    EXPECT_EQ(prompter_.messages[1].text, "You are about to break items deletion...\nDo you want to cancel operation?");
    EXPECT_EQ(prompter_.messages[1].icon, MessageIcon::Exclamation);
    ASSERT_FALSE(statuses_.isEmpty());
    EXPECT_TRUE(statuses_.back().startsWith("Operation canceled||")) << statuses_.back().toStdString();
    EXPECT_EQ(Console().RowNames(), (QStringList{"Goodbye", "Later", "Welcome"}));
    // Goodbye is the first row and its deletion had already been carried out, so finding both its
    // versions here shows the rollback in the store and not just in the list.
    EXPECT_EQ(Stored(u"System", u"p-goodbye").size(), 2u);

    // All three, to the end.
    onStatus_ = nullptr;
    prompter_.messages.clear();
    prompter_.answers = {MessageAnswer::Yes};
    ASSERT_EQ(Console().SelectRows({0, 1, 2}), S_OK);
    statuses_.clear();
    ASSERT_EQ(Console().Verb(MMC_VERB_DELETE, 0), S_OK);
    QStringList percents;
    // Texts without progress, such as the final "Done", parse to a negative percent and are left
    // out.
    for (const QString& s : statuses_)
        if (const StatusText parsed = ParseStatusText(s); parsed.percent >= 0)
            percents << QString::number(parsed.percent) + " " + parsed.right;
    // Percentages are cut, not rounded: 2 of 3 gives 66. The texts also show one step per prompt,
    // not per language version, though Goodbye and Welcome have two each.
    EXPECT_EQ(percents, (QStringList{"33 1/3 done", "66 2/3 done", "100 3/3 done"}));
    EXPECT_EQ(statuses_.back(), "Done");
    EXPECT_TRUE(Console().Rows().empty());
    EXPECT_TRUE(Stored(u"System", u"p-welcome").empty());
    EXPECT_EQ(prompter_.messages.size(), 1u);
}

TEST_F(PromptConsoleSqliteTest, AStoreThatCannotBeReachedIsReportedOnceThenShownAsTheMessageView)
{
    // Seeding needs a working store, so it comes before the module is taken out of the registry;
    // the data is what the last refresh finds again.
    SeedStore();
    MakeStoreUnreachable();
    Start();
    // The loading message, then the service list's own.
    const QStringList failed{QString::fromStdString(ConsoleText(IDS_ERR_REPOSITORY_UNAVAILABLE)),
                             QString::fromStdString(ConsoleText(IDS_ERR_LOAD_SERVICES))};
    // Asking for the children makes the node load its services, which brings up both messages. The
    // checks that follow expect no more of them until a refresh.
    EXPECT_TRUE(Console().Children({kRoot, kServices}).isEmpty());
    ASSERT_EQ(Messages(), failed);
    EXPECT_EQ(prompter_.messages[0].icon, MessageIcon::Stop);
    EXPECT_EQ(prompter_.messages[0].caption, "Zuvud Uzodaruzev");
    ASSERT_EQ(Console().Select({kRoot, kServices}), S_OK);
    EXPECT_TRUE(Console().ShowsMessageView());
    EXPECT_EQ(Console().MessageTitle(), "Zuvud Uzodaruzev");
    // The view repeats the first message, the one about the store, and not the one about the
    // service list.
    EXPECT_EQ(Console().MessageBody(), failed[0]);
    EXPECT_EQ(Console().View().MessageView().icon, Icon_Error);
    // Leaves the node, expands it and comes back, which are the ways a visit could start another
    // load.
    ASSERT_EQ(Console().Select({kRoot}), S_OK);
    ASSERT_EQ(Console().Expand({kRoot, kServices}), S_OK);
    ASSERT_EQ(Console().Select({kRoot, kServices}), S_OK);
    EXPECT_EQ(Messages(), failed) << "further visits are silent";

    // A refresh tries once more, and says so again when it fails.
    ASSERT_EQ(RefreshVerb({kRoot, kServices}), S_OK);
    // The second attempt reports the same pair, four messages in total.
    EXPECT_EQ(Messages(), failed + failed);

    // Once the store is back, a refresh lists its services.
    PromptEditing::Tests::RegisterVault();
    ASSERT_EQ(RefreshVerb({kRoot, kServices}), S_OK);
    EXPECT_EQ(Console().Children({kRoot, kServices}), QStringList{"Greetings"});
    // A refresh that succeeds adds no message to the earlier four.
    EXPECT_EQ(Messages(), failed + failed);
    // The node is already selected, so the test moves away and back before checking that the list
    // has replaced the message view.
    ASSERT_EQ(Console().Select({kRoot}), S_OK);
    ASSERT_EQ(Console().Select({kRoot, kServices}), S_OK);
    EXPECT_FALSE(Console().ShowsMessageView());
}

TEST_P(PromptConsoleTest, ARefreshOfServicesListsAServiceAddedMeanwhile)
{
    SeedStore();
    Start();
    EXPECT_EQ(Console().Children({kRoot, kServices}), QStringList{"Greetings"});
    // Written straight through the store's object, so the console hears nothing of it and the tree
    // changes with the refresh.
    ASSERT_EQ(vault_->SetServiceProperties(Bstr(u"Alerts"), -1, Bstr(u""), Bstr(u"")), S_OK);
    // Seed writes into the service named here, so the name must change before the next call or the
    // prompt would land in Greetings.
    seedService_ = u"Alerts";
    Seed(u"System", u"x", 1033, u"X");
    ASSERT_EQ(RefreshVerb({kRoot, kServices}), S_OK);
    // Alerts comes first although it was added later: the services are listed by name.
    EXPECT_EQ(Console().Children({kRoot, kServices}), (QStringList{"Alerts", "Greetings"}));
}

// Runs each TEST_P case above once per store. A case added with TEST_F does not take part in this
// and stays on SQLite.
INSTANTIATE_TEST_SUITE_P(Stores, PromptConsoleTest, ::testing::Values(Store::Sqlite, Store::Postgresql), StoreName);

// ---- The root's Language page and the locale dialog

class LanguagePageTest : public PromptConsoleBase {
protected:
    // Returns null when the sheet does not open or its page has another type, so callers assert on
    // the result first. It uses EXPECT because GoogleTest's ASSERT macros cannot be used in a
    // function that returns a value.
    CRootPropertyPage* OpenPage()
    {
        Start();
        EXPECT_EQ(Console().Select({kRoot}), S_OK);
        sheet_ = Console().OpenProperties();
        if (!sheet_) return nullptr;
        EXPECT_EQ(sheet_->PageCount(), 1);
        auto* page = dynamic_cast<CRootPropertyPage*>(sheet_->Page(0));
        if (page) {
            EXPECT_EQ(page->windowTitle(), "Language");
            // Fills the page now, so that the tests can read its controls without first showing
            // the sheet.
            page->EnsureInitialised();
        }
        return page;
    }
    // Asks the store and not the page, which tells a written choice from one merely selected. It
    // needs vault_, so it cannot be called after MakeStoreUnreachable.
    std::int32_t DefaultLanguage()
    {
        std::int32_t language = 0;
        EXPECT_EQ(vault_->get_DefaultLanguage(Bstr(u"System"), &language), S_OK);
        return language;
    }
    // Set by OpenPage and not owned here; the pointer must not be used once the sheet has closed.
    CPropertySheet* sheet_ = nullptr;
};

TEST_F(LanguagePageTest, TheStoresDefaultLanguageIsSelectedAndAnotherChoiceWritten)
{
    // Set before the page opens, since the page takes its selection from the store when it is
    // filled.
    ASSERT_EQ(vault_->put_DefaultLanguage(Bstr(u"System"), 1049), S_OK);
    CRootPropertyPage* page = OpenPage();
    ASSERT_NE(page, nullptr);
    QComboBox* combo = page->Languages();
    EXPECT_EQ(combo->count(), 74);
    EXPECT_EQ(combo->currentText(), "Russian");
    EXPECT_EQ(combo->currentData().toInt(), 1049);
    for (int i = 1; i < combo->count(); ++i)
        EXPECT_LE(combo->itemText(i - 1).localeAwareCompare(combo->itemText(i)), 0) << "sorted by name";
    // Found by id, because the list is sorted by name and its positions differ from those of the
    // table.
    combo->setCurrentIndex(combo->findData(1115));
    EXPECT_TRUE(page->IsModified());
    EXPECT_TRUE(sheet_->Apply());
    EXPECT_EQ(DefaultLanguage(), 1115);
    EXPECT_TRUE(prompter_.messages.empty());
}

TEST_F(LanguagePageTest, ALanguageOutsideTheTableLeavesNoChoiceAndApplyIsRefused)
{
    ASSERT_EQ(vault_->put_DefaultLanguage(Bstr(u"System"), 2057), S_OK);
    CRootPropertyPage* page = OpenPage();
    ASSERT_NE(page, nullptr);
    // 2057 has no entry in the table, so nothing is selected instead of a similar language being
    // picked.
    EXPECT_EQ(page->Languages()->currentIndex(), -1);
    EXPECT_FALSE(sheet_->Apply());
    // The refused Apply leaves the stored value alone; opening the page and pressing Apply cannot
    // replace a language it does not know.
    EXPECT_EQ(DefaultLanguage(), 2057);
}

TEST_F(LanguagePageTest, AnUnreachableStoreShowsOneMessageAnEmptyListAndRefusesApply)
{
    MakeStoreUnreachable();
    CRootPropertyPage* page = OpenPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->Languages()->count(), 0);
    EXPECT_FALSE(sheet_->Apply());
    // Both the opening and the Apply fail, but one message is expected: the page speaks when it
    // loads, and the refused Apply adds nothing.
    ASSERT_EQ(prompter_.messages.size(), 1u);
    EXPECT_EQ(prompter_.messages[0].text.toStdString(), ConsoleText(IDS_ERR_REPOSITORY_UNAVAILABLE));
}

TEST_F(LanguagePageTest, TheLocaleDialogOffersTheTableLessTheExcludedLanguages)
{
    std::vector<std::uint16_t> all;
    for (const std::int32_t id : kLocaleTable) all.push_back(static_cast<std::uint16_t>(id));
    // Excluding the whole table leaves an empty list. There is then nothing to choose, and OK
    // stays disabled.
    CSelectLocaleDlg none(all);
    EXPECT_EQ(none.List()->count(), 0);
    EXPECT_FALSE(none.OkButton()->isEnabled());
    none.reject();
    EXPECT_EQ(none.result(), QDialog::Rejected);
    // -1 means no choice. It cannot be mistaken for a language, since 0 is itself an id in the
    // table.
    EXPECT_EQ(none.ChosenLanguage(), -1);

    // Two of the 74 languages are left out, which gives 72. Id 0 is excluded like any other and is
    // not read as an end mark or an empty value.
    CSelectLocaleDlg some({1033, 0});
    EXPECT_EQ(some.List()->count(), 72);
    EXPECT_TRUE(some.List()->findItems("Sinhala", Qt::MatchExactly).size() == 1);
    EXPECT_TRUE(some.List()->findItems("English", Qt::MatchExactly).empty());
    // Checked with a plain comparison of the texts, whereas the Language page's list is checked
    // with a locale-aware one.
    for (int i = 1; i < some.List()->count(); ++i)
        EXPECT_LE(some.List()->item(i - 1)->text().compare(some.List()->item(i)->text()), 0);
    some.List()->setCurrentRow(0);
    EXPECT_TRUE(some.OkButton()->isEnabled());
    some.accept();
    // The id travels with the list item. A row number would not do, as the rows are sorted by name
    // and miss the excluded languages.
    EXPECT_EQ(some.ChosenLanguage(), some.List()->item(0)->data(Qt::UserRole).toInt());
}

} // namespace
} // namespace KELvo::PromptVaultConsole

namespace KELvo::PromptVaultConsole {
namespace {

// Pictures of the user node's result pane, the Language page and the locale dialog in English
// and Russian, into the build tree's screenshots/PromptVaultConsole.
TEST_F(PromptConsoleSqliteTest, Screenshots)
{
    namespace Log = Platform::EventLog;
    SeedStore();
    // Gives the Language page a selected entry other than English in the pictures.
    ASSERT_EQ(vault_->put_DefaultLanguage(Bstr(u"System"), 1049), S_OK);
    // The widget is shown and pending events are handled before grabbing, so that the layout and
    // first painting are finished when the picture is taken.
    const auto save = [](QWidget& widget, const QString& name, const char* suffix) {
        widget.show();
        QCoreApplication::processEvents();
        const QString file = QString("%1/%2-%3.png").arg(Testing::ScreenshotFolder("PromptVaultConsole"), name, suffix);
        EXPECT_TRUE(widget.grab().save(file)) << file.toStdString();
    };
    // Both text modules are named, the snap-in's and the platform's, so that the console's own
    // menus and buttons change language along with the snap-in.
    Testing::ForEachUiLanguage({Log::ThisModule(), Log::FindModule("PlatformUi")}, [&](const char* suffix) {
        // A new host for each language, so that nodes and columns are built with the texts of that
        // language. It is declared before the window, which refers to it and so has to be
        // destroyed first.
        CConsoleHost shown;
        CConsoleWindow window(shown, 0);
        shown.SetMainWindow(&window);
        int snapin = -1;
        ASSERT_EQ(shown.AddSnapinInteractively(CLSID_KELvoPromptVaultConsole, {}, &snapin), S_OK);
        window.resize(820, 420);
        window.show();
        // Node names change with the language, so the path is made from the same strings the
        // snap-in shows. "Greetings" and "Ann Smith" are data and stay as they are.
        const std::u16string root = Utf8ToUtf16(ConsoleText(IDS_ROOT_NAME));
        const std::u16string services = Utf8ToUtf16(ConsoleText(IDS_SERVICES));
        Testing::ConsoleDriver driver(shown);
        ASSERT_EQ(driver.Select({root, services, u"Greetings", u"Ann Smith"}), S_OK) << suffix;
        QCoreApplication::processEvents();
        save(window, "user-node", suffix);

        ASSERT_EQ(driver.Select({root}), S_OK);
        CPropertySheet* sheet = driver.OpenProperties();
        ASSERT_NE(sheet, nullptr);
        save(*sheet, "language-page", suffix);
        sheet->Cancel();
        // Lets the cancelled sheet finish closing before the next picture and before the host is
        // closed.
        Testing::ConsoleDriver::Settle();

        CSelectLocaleDlg locale({1033});
        save(locale, "locale-dialog", suffix);
        shown.Close();
    });
    EXPECT_TRUE(prompter_.messages.empty()) << Messages().join("|").toStdString();
}

} // namespace
} // namespace KELvo::PromptVaultConsole

namespace KELvo::PromptVaultConsole {
namespace {

// The sheets New prompt opened and that are still there.
std::vector<CPropertySheet*> OpenSheets()
{
    // Each sheet is a top-level window of its own, so the application's list is searched. Hidden
    // sheets are skipped, because a closed one may still exist until its deletion is handled.
    std::vector<CPropertySheet*> sheets;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* sheet = qobject_cast<CPropertySheet*>(w); sheet && sheet->isVisible()) sheets.push_back(sheet);
    return sheets;
}

TEST_F(PromptConsoleSqliteTest, PropertiesOpensOneGeneralPageAsTheRowsDefaultVerb)
{
    SeedStore();
    Start();
    ASSERT_EQ(Console().Select({kRoot, kServices, u"Greetings", u"System Prompts"}), S_OK);
    const int row = static_cast<int>(Console().RowNames().indexOf("Welcome"));
    ASSERT_EQ(Console().SelectRows({row}), S_OK);
    CPropertySheet* sheet = Console().OpenProperties(row);
    ASSERT_NE(sheet, nullptr);
    ASSERT_EQ(sheet->PageCount(), 1);
    EXPECT_EQ(sheet->Page(0)->windowTitle(), "General");
    auto* page = dynamic_cast<CPageGeneral*>(sheet->Page(0));
    ASSERT_NE(page, nullptr);
    // Pending events are run first, so that the page has finished loading its prompt when it is
    // examined.
    Testing::ConsoleDriver::Settle();
    ASSERT_TRUE(page->IsValid());
    EXPECT_EQ(page->NameEdit()->text(), "Welcome");
    EXPECT_EQ(page->Languages()->topLevelItemCount(), 2);
    sheet->Cancel();
    Testing::ConsoleDriver::Settle();
    EXPECT_TRUE(prompter_.messages.empty()) << Messages().join("|").toStdString();
}

TEST_F(PromptConsoleSqliteTest, APromptDeletedMeanwhileLeavesItsPageEmpty)
{
    SeedStore();
    Start();
    ASSERT_EQ(Console().Select({kRoot, kServices, u"Greetings", u"System Prompts"}), S_OK);
    const int row = static_cast<int>(Console().RowNames().indexOf("Later"));
    // The row is selected while the prompt still exists. The console is not refreshed after the
    // deletion, so it opens a sheet for a row whose prompt is gone.
    ASSERT_EQ(Console().SelectRows({row}), S_OK);
    // Another console deletes it.
    ComPtr<IMRConnection> c = Connect(u"System");
    ASSERT_EQ(c->DeleteItem(Bstr(u"Greetings"), Bstr(u"p-later"), 1033, VARIANT_TRUE), S_OK);
    ASSERT_EQ(c->Commit(VARIANT_FALSE), S_OK);
    CPropertySheet* sheet = Console().OpenProperties(row);
    ASSERT_NE(sheet, nullptr);
    Testing::ConsoleDriver::Settle();
    auto* page = dynamic_cast<CPageGeneral*>(sheet->Page(0));
    ASSERT_NE(page, nullptr);
    // The sheet opens all the same, but the page is marked invalid and has no languages and no
    // flags. Code that uses the page has to ask IsValid first.
    EXPECT_FALSE(page->IsValid());
    EXPECT_EQ(page->Languages()->topLevelItemCount(), 0);
    EXPECT_EQ(page->Flags(), 0u);
    ASSERT_EQ(prompter_.messages.size(), 1u);
    // The message names the prompt by its id, "p-later", and not by the display name "Later" seen
    // in the row.
    EXPECT_EQ(prompter_.messages[0].text, "Can not open item: \"p-later\"");
    sheet->Cancel();
    Testing::ConsoleDriver::Settle();
}

TEST_F(PromptConsoleSqliteTest, NewPromptOpensOneSheetAndItsRowComesWithItsApply)
{
    SeedStore();
    Start();
    const Testing::ConsoleDriver::Path ann = {kRoot, kServices, u"Greetings", u"Ann Smith"};
    ASSERT_EQ(Console().Select(ann), S_OK);
    const int before = static_cast<int>(Console().Rows().size());
    ASSERT_EQ(Console().RunMenu("New prompt..."), S_OK);
    Testing::ConsoleDriver::Settle();
    CServiceUserItem* node = UserNode(u"Ann Smith");
    ASSERT_NE(node, nullptr);
    // While the sheet is open the new prompt is held by the node as pending, apart from the listed
    // rows.
    ASSERT_NE(node->PendingPrompt(), nullptr);
    std::vector<CPropertySheet*> sheets = OpenSheets();
    ASSERT_EQ(sheets.size(), 1u);
    // A second is grayed, and asked for anyway does nothing.
    for (const auto& entry : Console().Menu())
        if (entry.command == 100) EXPECT_EQ(entry.flags & 3, 3);
    // Calls the node directly, past the grayed menu entry, to show that the node itself refuses a
    // second prompt while one is pending.
    EXPECT_EQ(node->NewPrompt(), S_FALSE);
    EXPECT_EQ(OpenSheets().size(), 1u);

    auto* page = dynamic_cast<CPageGeneral*>(sheets[0]->Page(0));
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(page->IsValid()) << Messages().join("|").toStdString();
    // The first free name, as no prompt in Ann's list is called "Prompt 1".
    EXPECT_EQ(page->NameEdit()->text(), "Prompt 1");
    page->NameEdit()->setText("Fresh");
    // Qt sends textEdited for typing but not for setText, so the signal is raised by hand to let
    // the page treat the name as typed.
    page->NameEdit()->textEdited("Fresh");
    prompter_.answers.push_back(MessageAnswer::Yes); // no sound recorded yet
    EXPECT_TRUE(sheets[0]->Ok());
    Testing::ConsoleDriver::Settle();
    EXPECT_EQ(node->PendingPrompt(), nullptr);
    const QStringList names = Console().RowNames();
    // Exactly one more row: the prompt moves from pending into the list and is not added a second
    // time.
    EXPECT_EQ(static_cast<int>(names.size()), before + 1);
    EXPECT_EQ(names.count("Fresh"), 1);
}

TEST_F(PromptConsoleSqliteTest, ACancelledNewPromptLeavesNoRowAndARefreshCommitsAPendingOne)
{
    SeedStore();
    Start();
    const Testing::ConsoleDriver::Path ann = {kRoot, kServices, u"Greetings", u"Ann Smith"};
    ASSERT_EQ(Console().Select(ann), S_OK);
    const QStringList before = Console().RowNames();
    CServiceUserItem* node = UserNode(u"Ann Smith");
    ASSERT_NE(node, nullptr);
    // A tick with no prompt pending must pass without effect.
    node->OnTick(0);
    ASSERT_EQ(Console().RunMenu("New prompt..."), S_OK);
    Testing::ConsoleDriver::Settle();
    // The tick looks after the pending prompt, and must leave it alone as long as its sheet is
    // open.
    node->OnTick(0);
    EXPECT_NE(node->PendingPrompt(), nullptr) << "the sheet is still open";
    ASSERT_EQ(OpenSheets().size(), 1u);
    OpenSheets()[0]->Cancel();
    Testing::ConsoleDriver::Settle();
    // After the cancel a tick follows before the check, so the node has had its chance to drop the
    // pending prompt.
    node->OnTick(0);
    EXPECT_EQ(node->PendingPrompt(), nullptr);
    EXPECT_EQ(Console().RowNames(), before);
    // The list alone could hide a leftover, so it is read again from the store.
    ASSERT_EQ(RefreshVerb(ann), S_OK);
    EXPECT_EQ(Console().RowNames(), before) << "the cancelled prompt is not in the store either";

    // A refresh while the sheet is open takes the prompt into the list.
    ASSERT_EQ(Console().RunMenu("New prompt..."), S_OK);
    Testing::ConsoleDriver::Settle();
    ASSERT_NE(node->PendingPrompt(), nullptr);
    ASSERT_EQ(RefreshVerb(ann), S_OK);
    Testing::ConsoleDriver::Settle();
    // The refresh ends the pending state although the sheet was not applied; the prompt is now an
    // ordinary row.
    EXPECT_EQ(node->PendingPrompt(), nullptr);
    // The name is "Prompt 1" again, because the cancelled prompt did not use it up.
    EXPECT_EQ(Console().RowNames().count("Prompt 1"), 1);
    EXPECT_EQ(Console().RowNames().size(), before.size() + 1);
    // OpenSheets returns its own vector of pointers, so cancelling sheets inside the loop does not
    // disturb the iteration.
    for (CPropertySheet* sheet : OpenSheets()) sheet->Cancel();
    Testing::ConsoleDriver::Settle();
}

} // namespace
} // namespace KELvo::PromptVaultConsole
