// The snap-in in the console host, driven as an administrator does, over a scripted
// connection manager: the root named after the server and its two folders once connected;
// a server that cannot be reached gives the root's message view with the address and the
// failure, and no folders, until Refresh reaches it; "Connect to another computer..." greyed
// until the first expansion.
#include "Components/Mmc/QueueConsole/ErrorInfoDialog.h"
#include "Components/Mmc/QueueConsole/QueueConsole.h"
#include "Components/Mmc/QueueConsole/QueueConsoleSnapin.h"
#include "Components/Mmc/QueueConsole/tests/SnapinFixture.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

namespace KELvo::QueueConsole {
namespace {

// Each case scripts the shared Manager() first (settings, connection result, portal documents),
// then adds the snap-in and drives it through `console`, checking what the console shows and what
// the portal recorded. Expanding the root is what connects, so the scripted answers must be in
// place before that. Dialogs and questions are answered from queues on `prompter`, filled before
// the command that raises them. Saves are checked through portal->changes, which also keeps
// refused ones. The initializer below sets up the offscreen application during static
// initialization, ahead of the test bodies.
[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

using namespace Platform;
using namespace Platform::Ui;
using QueueConsoleTesting::Manager;

class QueueConsoleRootTest : public QueueConsoleTesting::SnapinFixture {
protected:
    // Looks the entry up by command id, in a menu fetched anew on each call, so the result follows
    // the current state of the selected node. A missing entry gives -1, whose bits are all set: a
    // greyed check on it would pass, and the failure recorded here is what makes the test fail.
    long ConnectFlags()
    {
        for (const MenuEntry& entry : console.Menu())
            if (entry.command == kCommandConnectToAnotherComputer) return entry.flags;
        // ADD_FAILURE and not an ASSERT macro, because the fatal macros cannot be used in a
        // function that returns a value.
        ADD_FAILURE() << "no Connect entry";
        return -1;
    }
};

TEST_F(QueueConsoleRootTest, ConnectedTheRootNamesTheServerAndHoldsTheTwoFolders)
{
    Manager()->settings->computer = u"ccserver";
    Manager()->settings->port = 12400;
    ASSERT_EQ(console.AddSnapin(CLSID_QueueConsoleSnapin), 0);
    ASSERT_EQ(console.Children({}), QStringList({"Call Center Administration"}));
    ASSERT_EQ(console.Select({u"Call Center Administration"}), S_OK);
    EXPECT_TRUE(console.MenuNames().contains("Connect to another computer..."));
    // The root is selected but not yet expanded here. Asking for its children any earlier would
    // enable the entry and break this check.
    EXPECT_EQ(ConnectFlags() & MF_GRAYED, MF_GRAYED);

    // This call expands the root, which makes the connection and enables the menu entry tested
    // next.
    EXPECT_EQ(console.Children({u"Call Center Administration"}), QStringList({"Agents", "Queues"}));
    EXPECT_EQ(ConnectFlags() & MF_GRAYED, 0);
    EXPECT_FALSE(console.ShowsMessageView());
    // Selecting, expanding and reading the menu twice must share one connection.
    EXPECT_EQ(Manager()->connection->creations, 1);
}

TEST_F(QueueConsoleRootTest, AServerThatIsDownGivesTheMessageViewUntilRefreshReachesIt)
{
    Manager()->configured = false;
    Manager()->connection->createResult = E_FAIL;
    // This text must come back word for word as the second line of the message body.
    Manager()->connection->createError = u"The server does not answer.";
    ASSERT_EQ(console.AddSnapin(CLSID_QueueConsoleSnapin), 0);
    const Testing::ConsoleDriver::Path root = {u"Call Center Administration"};
    // The expansion makes the attempt that fails; the root itself stays, under its plain name and
    // without children.
    EXPECT_TRUE(console.Children(root).isEmpty());
    ASSERT_EQ(console.Select(root), S_OK);
    ASSERT_TRUE(console.ShowsMessageView());
    EXPECT_EQ(console.MessageTitle(), "Call Center Administration");
    // The adjacent literals form one string: the address, the connection's own error text, then
    // fixed advice. The case assigns no computer, and the address reads <local computer>.
    EXPECT_EQ(console.MessageBody(), "Impossible to connect Kelvo Call Center at the address <local computer>:\n"
                                     "The server does not answer.\n"
                                     "Please, make sure that Kelvo Call Center server is correctly installed at the "
                                     "given address.");
    EXPECT_EQ(console.View().MessageView().icon, Icon_Error);

    // Only the result changes. The error text is still set, so a connection that succeeds must not
    // show it.
    Manager()->connection->createResult = S_OK;
    // Refresh acts on the root, which is still selected from the failed attempt.
    ASSERT_EQ(console.Verb(MMC_VERB_REFRESH), S_OK);
    EXPECT_EQ(console.Children(root), QStringList({"Agents", "Queues"}));
    ASSERT_EQ(console.Select(root), S_OK);
    EXPECT_FALSE(console.ShowsMessageView());
}

// The new address becomes part of the root's name even though the connection to it fails, so the
// administrator sees which server was tried.
TEST_F(QueueConsoleRootTest, AFailedChoiceOfAnotherComputerStillRefreshesTheRootWithTheAddress)
{
    ASSERT_EQ(console.AddSnapin(CLSID_QueueConsoleSnapin), 0);
    // Expanded with the default settings first, because the Connect entry is greyed until then and
    // the command below needs it.
    ASSERT_EQ(console.Children({u"Call Center Administration"}), QStringList({"Agents", "Queues"}));
    // Changed only after the first connection, these settings stand for the computer picked in the
    // choice; the refusal below applies to the connection that follows it.
    Manager()->settings->computer = u"ccserver";
    Manager()->settings->port = 12400;
    Manager()->connection->createResult = E_FAIL;
    Manager()->connection->createError = u"The server does not answer.";
    ASSERT_EQ(console.Select({u"Call Center Administration"}), S_OK);
    // The command itself succeeds: the failed connection shows up in the root's message view, not
    // in the return value.
    ASSERT_EQ(console.RunMenu("Connect to another computer..."), S_OK);
    EXPECT_EQ(Manager()->choices, 1);

    // A new path is needed because the driver finds nodes by their displayed name: computer
    // ccserver and port 12400 add " (ccserver:12400)" to it.
    const Testing::ConsoleDriver::Path root = {u"Call Center Administration (ccserver:12400)"};
    ASSERT_EQ(console.Children({}), QStringList({"Call Center Administration (ccserver:12400)"}));
    EXPECT_TRUE(console.Children(root).isEmpty());
    ASSERT_EQ(console.Select(root), S_OK);
    ASSERT_TRUE(console.ShowsMessageView());
    // Only the address and the error are compared here; the closing advice is checked in full by
    // the previous case.
    EXPECT_TRUE(console.MessageBody().startsWith("Impossible to connect Kelvo Call Center at the address ccserver:12400:\n"
                                                 "The server does not answer.\n"))
        << console.MessageBody().toStdString();
}

TEST_F(QueueConsoleRootTest, TheFoldersListTheAgentsAndTheQueuesNotHidden)
{
    // Both documents are set before the snap-in is added, since the portal is read just once for
    // the two folders.
    Manager()->connection->portal->configuration = Bstr(QueueConsoleTesting::DataFile("configuration.xml"));
    Manager()->connection->portal->users = Bstr(QueueConsoleTesting::DataFile("users.xml"));
    ASSERT_EQ(console.AddSnapin(CLSID_QueueConsoleSnapin), 0);
    ASSERT_EQ(console.Select({u"Call Center Administration", u"Agents"}), S_OK);
    // All five cells of a row are compared, empty ones included: Ann's third cell and Bob's last
    // must be empty strings.
    EXPECT_EQ(console.Rows(), std::vector<QStringList>({{"Ann", "AG-ANN", "", "1", "Sales"}, {"Bob", "AG-BOB", "202", "0", ""}}));
    // The dialer's and the personal queues are hidden; the agent deleted from the
    // configuration is counted and not named.
    ASSERT_EQ(console.Select({u"Call Center Administration", u"Queues"}), S_OK);
    const std::vector<QStringList> queues = console.Rows();
    // Fatal on purpose, as the checks below index the first row.
    ASSERT_EQ(queues.size(), 1u);
    // value() gives an empty string for a column that is not there, so a row that is too short
    // fails the comparison and does not crash.
    EXPECT_EQ(queues[0].value(0), "Sales");
    EXPECT_EQ(queues[0].value(2), "2");
    EXPECT_EQ(queues[0].value(4), "Ann");
    // Two folders were shown, yet there is one read: they work from the same loaded documents.
    // Loading for each folder would give 2.
    EXPECT_EQ(Manager()->connection->portal->reads, 1);

    // Both agents selected: the status bar counts them.
    ASSERT_EQ(console.Select({u"Call Center Administration", u"Agents"}), S_OK);
    // The selection grows from one row to two, so the count in the status bar has to follow a
    // change of selection.
    ASSERT_EQ(console.SelectRows({0}), S_OK);
    ASSERT_EQ(console.SelectRows({0, 1}), S_OK);
    EXPECT_EQ(console.Status(), "Agents||2 selected");
}

TEST_F(QueueConsoleRootTest, CreateQueueAddsARowOnlyWhenTheServerTookIt)
{
    // A reference to the connection's own pointer, so what is scripted through it later, between
    // two commands, reaches the portal the snap-in talks to.
    auto& portal = Manager()->connection->portal;
    portal->configuration = Bstr(QueueConsoleTesting::DataFile("configuration.xml"));
    portal->users = Bstr(QueueConsoleTesting::DataFile("users.xml"));
    ASSERT_EQ(console.AddSnapin(CLSID_QueueConsoleSnapin), 0);
    const Testing::ConsoleDriver::Path queues = {u"Call Center Administration", u"Queues"};
    ASSERT_EQ(console.Select(queues), S_OK);
    ASSERT_TRUE(console.MenuNames().contains("Create Queue"));
    ASSERT_EQ(console.RunMenu("Create Queue"), S_OK);
    EXPECT_EQ(console.RowNames(), QStringList({"Sales", "New queue"}));
    ASSERT_EQ(portal->changes.size(), 1u);
    EXPECT_NE(portal->changes[0].find(u"New queue"), std::u16string::npos);
    // In the configuration's ready state (RID 3): the server refuses a new queue without one.
    EXPECT_NE(portal->changes[0].find(u"<Int Name=\"AAS\">3</Int>"), std::u16string::npos)
        << Platform::Utf16ToUtf8(portal->changes[0]);

    // Refused: the error dialog, and no row.
    portal->changeResult = E_FAIL;
    portal->changeError = u"The store is read-only.";
    bool shown = false;
    // Queued before the command because the dialog opens while RunMenu is running. The step writes
    // to `shown` by reference and closes the dialog, so that the command can finish.
    prompter.dialogs.push_back([&shown](QDialog& dialog) {
        // The cast tells the error dialog from any other: a different dialog would leave the flag
        // false.
        shown = dynamic_cast<CDlgErrorInfo*>(&dialog) != nullptr;
        dialog.reject();
    });
    // A refused save still returns S_OK, since the user has already been told by the dialog.
    ASSERT_EQ(console.RunMenu("Create Queue"), S_OK);
    EXPECT_TRUE(shown);
    EXPECT_EQ(console.RowNames(), QStringList({"Sales", "New queue"}));
}

// Import Agents: the selection dialog offers the registered users who are no agent yet (the
// gateways' accounts left out); the chosen become agents in one save and join the folder. A
// refused save shows the error dialog and reads the folder again.
TEST_F(QueueConsoleRootTest, ImportAgentsOffersTheUsersWhoAreNoAgentAndAddsTheChosenInOneSave)
{
    auto& portal = Manager()->connection->portal;
    portal->configuration = Bstr(QueueConsoleTesting::DataFile("configuration.xml"));
    portal->users = Bstr(QueueConsoleTesting::DataFile("users.xml"));
    ASSERT_EQ(console.AddSnapin(CLSID_QueueConsoleSnapin), 0);
    ASSERT_EQ(console.Select({u"Call Center Administration", u"Agents"}), S_OK);
    ASSERT_TRUE(console.MenuNames().contains("Import Agents"));

    // Filled while the dialog is open and read after the command has returned.
    struct Seen {
        QString title, availableCaption;
        QStringList offered;
    };
    // Builds a prompter step that picks one user. The name is copied but `seen` is held by
    // reference, so it must outlive the command that runs the step. Each run gets its own Seen,
    // because `offered` is appended to and never cleared.
    const auto choose = [](const QString& name, Seen& seen) {
        return [name, &seen](QDialog& dialog) {
            seen.title = dialog.windowTitle();
            seen.availableCaption = dialog.findChildren<QLabel*>().value(0)->text();
            auto* available = dialog.findChild<QTreeWidget*>("available");
            // Drops any selection the dialog starts with; otherwise "add" could move more than the
            // user named.
            available->clearSelection();
            for (int i = 0; i < available->topLevelItemCount(); ++i) {
                seen.offered << available->topLevelItem(i)->text(0);
                if (available->topLevelItem(i)->text(0) == name) available->topLevelItem(i)->setSelected(true);
            }
            dialog.findChild<QPushButton*>("add")->click();
            dialog.findChild<QPushButton*>("ok")->click();
        };
    };
    Seen first;
    prompter.dialogs.push_back(choose("Carol", first));
    ASSERT_EQ(console.RunMenu("Import Agents"), S_OK);
    EXPECT_EQ(first.title, "Import Kelvo Users");
    EXPECT_EQ(first.availableCaption, "Available users");
    // Ann and Bob are agents already and so are missing from the offer.
    EXPECT_EQ(first.offered, QStringList({"Carol", "Kelvo operator"}));
    EXPECT_EQ(console.RowNames(), QStringList({"Ann", "Bob", "Carol"}));
    ASSERT_EQ(portal->changes.size(), 1u);
    EXPECT_NE(portal->changes[0].find(u"Carol"), std::u16string::npos);

    // Carol is an agent now; the server refuses the next import.
    portal->changeResult = E_FAIL;
    portal->changeError = u"The store is read-only.";
    Seen second;
    bool errorShown = false;
    // Two steps, in the order the dialogs appear: the selection first, then the error raised by
    // the refused save.
    prompter.dialogs.push_back(choose("Kelvo operator", second));
    prompter.dialogs.push_back([&errorShown](QDialog& dialog) {
        errorShown = dynamic_cast<CDlgErrorInfo*>(&dialog) != nullptr;
        dialog.reject();
    });
    ASSERT_EQ(console.RunMenu("Import Agents"), S_OK);
    // The offer is worked out anew for each run: Carol has left it since the first import.
    EXPECT_EQ(second.offered, QStringList({"Kelvo operator"}));
    EXPECT_TRUE(errorShown);
    // The refused import is recorded too, hence 2 and not 1.
    EXPECT_EQ(portal->changes.size(), 2u);
    EXPECT_TRUE(console.RowNames().contains("Carol"));
}

TEST_F(QueueConsoleRootTest, DeletingOneOrSeveralAgentsAsksOnceAndSavesEach)
{
    auto& portal = Manager()->connection->portal;
    portal->configuration = Bstr(QueueConsoleTesting::DataFile("configuration.xml"));
    portal->users = Bstr(QueueConsoleTesting::DataFile("users.xml"));
    ASSERT_EQ(console.AddSnapin(CLSID_QueueConsoleSnapin), 0);
    ASSERT_EQ(console.Select({u"Call Center Administration", u"Agents"}), S_OK);

    // No keeps the row and sends nothing.
    ASSERT_EQ(console.SelectRows({1}), S_OK);
    // Consumed by the question that the delete verb asks, so it must be queued first.
    prompter.answers.push_back(Ui::MessageAnswer::No);
    // Any success code will do here: declining is not an error, but it need not be S_OK.
    EXPECT_TRUE(SUCCEEDED(console.Verb(MMC_VERB_DELETE, 1)));
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text, "Do you really want to delete this object?");
    EXPECT_EQ(console.RowNames(), QStringList({"Ann", "Bob"}));
    EXPECT_TRUE(portal->changes.empty());

    // Both selected: one question, each saved on its own, then the list read again.
    prompter.messages.clear();
    ASSERT_EQ(console.SelectRows({0}), S_OK);
    ASSERT_EQ(console.SelectRows({0, 1}), S_OK);
    prompter.answers.push_back(Ui::MessageAnswer::Yes);
    // Row 0 is passed, yet the verb covers the whole selection: both agents go after a single
    // answer.
    EXPECT_EQ(console.Verb(MMC_VERB_DELETE, 0), S_OK);
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text, "Do you really want to delete these objects?");
    // One question but two changes, one for each agent.
    EXPECT_EQ(portal->changes.size(), 2u);
    EXPECT_EQ(console.Status(), "Done");
    EXPECT_TRUE(console.RowNames().isEmpty());
}

TEST_F(QueueConsoleRootTest, RowsSortInNaturalOrderIgnoringCase)
{
    std::u16string configuration = QueueConsoleTesting::DataFile("configuration.xml");
    // The brackets make only a whole element text match, so longer values containing a name stay
    // as they are. Each search starts again from the beginning and still ends, because the
    // replacement never contains the text searched for.
    for (const auto& [from, to] : {std::pair<std::u16string, std::u16string>{u">Ann<", u">A2<"}, {u">Bob<", u">a10<"}})
        for (auto at = configuration.find(from); at != std::u16string::npos; at = configuration.find(from))
            configuration.replace(at, from.size(), to);
    Manager()->connection->portal->configuration = Bstr(configuration);
    Manager()->connection->portal->users = Bstr(QueueConsoleTesting::DataFile("users.xml"));
    ASSERT_EQ(console.AddSnapin(CLSID_QueueConsoleSnapin), 0);
    ASSERT_EQ(console.Select({u"Call Center Administration", u"Agents"}), S_OK);
    ASSERT_EQ(host.SortColumn(console.ViewIndex(), 0, false), S_OK);
    // Compared without case but character by character, "a10" would come first, as '1' is below
    // '2'. Taking the digits as numbers, 2 is below 10 and "A2" leads.
    EXPECT_EQ(console.RowNames(), QStringList({"A2", "a10"}));
    ASSERT_EQ(host.SortColumn(console.ViewIndex(), 0, true), S_OK);
    EXPECT_EQ(console.RowNames(), QStringList({"a10", "A2"}));
}

} // namespace
} // namespace KELvo::QueueConsole
