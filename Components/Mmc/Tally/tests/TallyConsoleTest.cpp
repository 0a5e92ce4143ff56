// The viewer in the console host offscreen, over a seeded call log on SQLite and on the
// throw-away PostgreSQL cluster: its nodes, menus, the owner-data list, Import and Export.
#include "Components/Mmc/Tally/tests/TallyConsoleFixture.h"

#include <QLabel>
#include <QPixmap>
#include <QTreeWidget>

namespace KELvo::Tally::ConsoleTests {
namespace {

// Compares the list with what the core reads directly for the same settings, then checks rows
// whose content follows from the seeding rules.
TEST_P(TallyConsole, ListShowsTheLogsRowsInSixteenColumnsByIndex)
{
    ImportSet({{u"All calls", AllCalls().ToXmlText()}});
    ShowList(u"All calls");
    EXPECT_FALSE(Console().ShowsMessageView());
    EXPECT_TRUE(Console().View().OwnerData());
    EXPECT_TRUE(Console().View().Rows().empty()) << "the host holds no row of an owner-data list";
    ASSERT_EQ(Console().ItemCount(), kCalls);
    EXPECT_EQ(Console().Status(), "All calls|600 items|");
    ASSERT_EQ(Console().View().Columns().size(), 16u);
    // Two columns carry the same title, so a column is known by its position and not by its title.
    EXPECT_EQ(Console().View().Columns()[8].title, u"Called Number");
    EXPECT_EQ(Console().View().Columns()[12].title, u"Called Number");
    EXPECT_EQ(Console().View().Columns()[15].title, u"Call hub ID");
    // Both ends and the middle of the list, indexes 0, 1, 300 and 599, so that rows far apart have
    // to be fetched.
    const std::vector<int> rows = {0, 1, kCalls / 2, kCalls - 1};
    const auto expected = Reference(AllCalls(), rows);
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(Console().IndexRows(rows[i], 1).at(0), expected[i]) << "row " << rows[i];
    // Call 7 never connected.
    const QStringList seventh = Console().IndexRows(6, 1).at(0);
    // The list starts with call 1, so index 6 is call 7. Its connected time is null, which shows
    // as N/A with a duration of zero.
    EXPECT_EQ(seventh[2], "N/A");
    EXPECT_EQ(seventh[3], "00:00:00");
    // Index 9 is call 10, the first one seeded as a system call.
    EXPECT_EQ(Console().View().IndexImage(9), 2) << "a system call";
    EXPECT_EQ(Console().View().IndexImage(0), 0) << "a conversation";
    // Valid indexes end at 599; 600 is the first one past the list and yields no row.
    EXPECT_TRUE(Console().IndexRows(kCalls, 1).empty());
}

// Follows the node's query counter through a new order, the same order again, the reverse and a
// column that does not exist.
TEST_P(TallyConsole, SortingRunsOneQueryPerNewOrder)
{
    ImportSet({{u"All calls", AllCalls().ToXmlText()}});
    ShowList(u"All calls");
    CFilterNode* node = Node(u"All calls");
    ASSERT_TRUE(node);
    // Showing the list has already run queries, so the checks count from here and not from zero.
    const int before = node->QueriesRun();
    ASSERT_EQ(Console().Sort(0, true), S_OK);
    WaitForList();
    EXPECT_EQ(node->QueriesRun(), before + 1);
    // Column 15 is the call hub ID, which Seed sets to the call's number. Calls start a minute
    // apart, so descending by start time puts call 600 first.
    EXPECT_EQ(Console().IndexRows(0, 1).at(0)[15], QString::number(kCalls)) << "the latest call first";
    EXPECT_EQ(Console().Sort(0, true), S_OK);
    EXPECT_EQ(node->QueriesRun(), before + 1) << "the current order runs no query";
    EXPECT_EQ(Console().Sort(0, false), S_OK);
    WaitForList();
    EXPECT_EQ(node->QueriesRun(), before + 2);
    EXPECT_EQ(Console().IndexRows(0, 1).at(0)[15], "1");
    // The sixteen columns have indexes 0 to 15, so 16 is the first one out of range. The call
    // still succeeds and the list keeps its rows.
    EXPECT_EQ(Console().Sort(16, false), S_OK);
    WaitForList();
    EXPECT_EQ(Console().ItemCount(), kCalls) << "a column past the last sorts nothing";
}

// Switching the option on and off again must restore the rows, yet each switch counts as a change
// to the document.
TEST_P(TallyConsole, HideSystemCallsTwiceGivesTheFirstListBackDirtyBothTimes)
{
    ImportSet({{u"All calls", AllCalls().ToXmlText()}});
    ShowList(u"All calls");
    ClearDirty();
    // The second of the two rows from index 8 is index 9, which is call 10. It is a system call,
    // so it leaves the list when they are hidden and has to come back in the same place.
    const QStringList first = Console().IndexRows(8, 2).at(1);
    ASSERT_EQ(Console().RunMenu("Hide system calls"), S_OK);
    WaitForList();
    // 600 less the 60 system calls leaves 540.
    EXPECT_EQ(Console().ItemCount(), kCalls - kCalls / 10);
    EXPECT_TRUE(Dirty());
    // The option is the first entry of the filter node's menu and carries the check mark while it
    // is on.
    EXPECT_EQ(Console().Menu().at(0).flags & MF_CHECKED, MF_CHECKED);
    // Cleared again so that the second switch has to set the mark by itself, although it brings
    // back the settings the filter had at first.
    ClearDirty();
    ASSERT_EQ(Console().RunMenu("Hide system calls"), S_OK);
    WaitForList();
    EXPECT_EQ(Console().ItemCount(), kCalls);
    EXPECT_EQ(Console().IndexRows(8, 2).at(1), first);
    EXPECT_TRUE(Dirty());
}

// The status is made of the name, the count and a mark for hidden system calls; a rename may
// change only the first part.
TEST_P(TallyConsole, RenameKeepsTheCountAndTheFilteredMark)
{
    FilterSettings bob = AllCalls();
    bob.Hide = true;
    ImportSet({{u"Filter", bob.ToXmlText()}});
    ShowList(u"Filter");
    EXPECT_EQ(Console().Status(), "Filter|540 items|Filtered");
    // The rename applies to the selected node, which ShowList has chosen.
    ASSERT_EQ(Console().Host().Rename(0, -1, u"Renamed"), S_OK);
    // Read without waiting for the list: the count of 540 has to survive the rename.
    EXPECT_EQ(Console().Status(), "Renamed|540 items|Filtered");
    EXPECT_TRUE(Console().Find({Root(), u"Renamed"}));
    EXPECT_TRUE(Dirty());
}

// Names stay unique by adding asterisks until no other node has the result.
TEST_P(TallyConsole, ARenameToAnotherNodesNameGetsAsterisks)
{
    ImportSet({{u"First", {}}, {u"Second", {}}, {u"Third", {}}});
    ASSERT_EQ(Console().Select({Root(), u"Second"}), S_OK);
    // The spaces at the end do not make the name different: it is taken as "First", which exists,
    // and becomes "First*".
    ASSERT_EQ(Console().Host().Rename(0, -1, u"First  "), S_OK);
    ASSERT_EQ(Console().Select({Root(), u"Third"}), S_OK);
    // Both "First" and "First*" are taken by now, so this node ends as "First**".
    ASSERT_EQ(Console().Host().Rename(0, -1, u"First"), S_OK);
    EXPECT_EQ(Console().Children({Root()}), (QStringList{"First", "First*", "First**"}));
    ASSERT_EQ(Console().Select({Root(), u"First**"}), S_OK);
    // The node itself is left out of the comparison; otherwise its own name would count as taken
    // and gain a third asterisk.
    ASSERT_EQ(Console().Host().Rename(0, -1, u"First**"), S_OK);
    EXPECT_EQ(Console().Children({Root()}).back(), "First**") << "a node keeps its own name";
}

TEST_P(TallyConsole, AStoreWithoutTheConversationsFailsTheConnect)
{
    // The lists read, the count fails: nothing is connected.
    db_->Execute("ALTER TABLE Tally2_Conversation RENAME TO Tally2_Away");
    // Asking for the children expands the root, and that makes the first connect. The table was
    // renamed before it, so the connect fails and no filter node appears.
    EXPECT_TRUE(Console().Children({Root()}).isEmpty());
    ASSERT_EQ(Console().Select({Root()}), S_OK);
    ASSERT_TRUE(Console().ShowsMessageView());
    EXPECT_EQ(Console().MessageTitle(), "Connection to Kelvo database has been lost");
    EXPECT_FALSE(Console().MessageBody().isEmpty());
    db_->Execute("ALTER TABLE Tally2_Away RENAME TO Tally2_Conversation");
    // With the table back under its name, Reconnect is enough; the snap-in need not be added
    // again. No document was loaded, so the default filter appears.
    ASSERT_EQ(Console().RunMenu("Reconnect"), S_OK);
    EXPECT_EQ(Console().Children({Root()}), QStringList{"Today Calls"});
}

// Loads an empty stream and two that hold no filter set; each must leave the tree as it is for a
// new document.
TEST_P(TallyConsole, ADocumentStreamThatDoesNotParseLeavesTodayCalls)
{
    const std::vector<std::vector<std::uint8_t>> streams = {
        {},
        {8, 0, 0, 0, 'x', 0, 'y', 0, 'z', 0, 0, 0},
        {0xFF, 0xFF, 0xFF, 0x7F, '<', 0},
    };
    for (const auto& stream : streams) {
        // Load has to come before the first expansion, and the check at the end of each pass
        // expands the tree, so every stream gets a new host and store. The pair runs in this order
        // because the framework has already called SetUp and will call TearDown after the last
        // pass.
        TearDown();
        SetUp();
        ComPtr<IPersistStream> persist;
        host_->ComponentData(0)->QueryInterface(IID_IPersistStream, persist.PutVoid());
        ASSERT_TRUE(persist);
        // The result is not checked: what counts here is the tree that follows.
        persist->Load(MakeMemoryStream(stream).Get());
        EXPECT_EQ(Console().Children({Root()}), QStringList{"Today Calls"});
    }
}

TEST_P(TallyConsole, TheDefaultNodeCannotBeDeletedTheOthersCan)
{
    // Neither filter is called "Today Calls", so the test shows that the default node is the first
    // one in the set, whatever its name.
    ImportSet({{u"First", AllCalls().ToXmlText()}, {u"Second", AllCalls().ToXmlText()}});
    ASSERT_EQ(Console().Select({Root(), u"First"}), S_OK);
    EXPECT_FALSE(Console().View().VerbState(MMC_VERB_DELETE, ENABLED));
    ASSERT_EQ(Console().Select({Root(), u"Second"}), S_OK);
    EXPECT_TRUE(Console().View().VerbState(MMC_VERB_DELETE, ENABLED));
    // Cleared because the Import has changed the document too; the mark checked at the end must
    // come from the delete.
    ClearDirty();
    ASSERT_EQ(Console().Verb(MMC_VERB_DELETE), S_OK);
    EXPECT_EQ(Console().Children({Root()}), QStringList{"First"});
    EXPECT_TRUE(Dirty());
}

// Breaks the store behind a list that is already shown, and repairs it again, with Refresh as the
// only command used.
TEST_P(TallyConsole, AFailedQueryShowsTheMessageAndRefreshAfterTheFaultTheList)
{
    ImportSet({{u"All calls", AllCalls().ToXmlText()}});
    ShowList(u"All calls");
    // Done over the fixture's own connection, so the snap-in learns of it only through its next
    // query.
    db_->Execute("ALTER TABLE Tally2_Conversation RENAME TO Tally2_Away");
    ASSERT_EQ(Console().Verb(MMC_VERB_REFRESH), S_OK);
    WaitForList();
    ASSERT_TRUE(Console().ShowsMessageView());
    EXPECT_EQ(Console().View().MessageView().icon, Icon_Error);
    EXPECT_EQ(Console().MessageTitle(), "Zerive Deva Durure");
    EXPECT_FALSE(Console().MessageBody().isEmpty());
    db_->Execute("ALTER TABLE Tally2_Away RENAME TO Tally2_Conversation");
    // The failed query must not leave the node unusable: Refresh runs it again and the list
    // replaces the message.
    ASSERT_EQ(Console().Verb(MMC_VERB_REFRESH), S_OK);
    WaitForList();
    EXPECT_FALSE(Console().ShowsMessageView());
    EXPECT_EQ(Console().ItemCount(), kCalls);
}

// Covers a set with no gap and one with a gap at the start. With 1 and 2 present the next is 3;
// with only 2 present it is 1, not 3.
TEST_P(TallyConsole, NewFilterTakesTheLowestFreeNumberAndCancelLeavesNoTrace)
{
    const struct {
        std::vector<std::u16string> present;
        QString proposed;
    } cases[] = {
        {{u"New Filter 1", u"New Filter 2"}, "New Filter 3"},
        {{u"New Filter 2"}, "New Filter 1"},
    };
    for (const auto& c : cases) {
        std::vector<FilterTemplate> set;
        for (const auto& name : c.present) set.push_back({name, {}});
        // Import replaces the filters, so the second case does not see the nodes of the first.
        ImportSet(set);
        // Cancelled first and confirmed afterwards: the cancelled dialog must add no node, and the
        // number it proposed must still be free for the next one.
        prompter_.dialogs.push_back(Testing::ScriptedPrompter::Cancel);
        ASSERT_EQ(Console().RunMenu("New Filter..."), S_OK);
        EXPECT_EQ(Console().Children({Root()}).size(), static_cast<qsizetype>(c.present.size()));
        prompter_.dialogs.push_back(PressOk);
        ASSERT_EQ(Console().RunMenu("New Filter..."), S_OK);
        EXPECT_EQ(prompter_.dialogTitles.back(), "New Filter");
        EXPECT_EQ(Console().Children({Root()}).back(), c.proposed);
        // The new node is added last and becomes the selected one.
        EXPECT_EQ(QString::fromStdU16String(host_->NodeName(Console().View().Selected())), c.proposed);
    }
}

// Runs one Import over two files it must refuse and one it must accept, then a second Import with
// a valid set that has no filters.
TEST_P(TallyConsole, ImportRefusesWhatIsNoFilterFileAndReplacesTheFilters)
{
    ImportSet({{u"Old", {}}});
    const QString empty = WriteFile(files_.filePath("empty.tally"), {});
    const QString text = WriteFile(files_.filePath("text.tally"), {'h', 'e', 'l', 'l', 'o', 0, 0, 0});
    // Three names, two settings: the third keeps the defaults.
    std::vector<std::uint8_t> three = WriteFilterSet({{u"A", AllCalls().ToXmlText()}, {u"B", AllCalls().ToXmlText()}, {u"C", {}}});
    // The settings of C are empty, and cutting the last four bytes takes their entry away while
    // its name stays. The file must still be accepted.
    three.resize(three.size() - 4);
    const QString threeNames = WriteFile(files_.filePath("three.tally"), three);
    const QString noFilters = WriteFile(files_.filePath("none.tally"), WriteFilterSet({}));

    // Three answers for a single command: after each refusal the dialog asks again, so the third
    // file is the one imported.
    prompter_.files = {empty, text, threeNames};
    ASSERT_EQ(Console().RunMenu("Import filter settings..."), S_OK);
    ASSERT_EQ(prompter_.messages.size(), 2u) << "one refusal per file, the dialog kept";
    for (const auto& m : prompter_.messages) {
        EXPECT_EQ(m.text, "The file specified is not a valid system call logger file.");
        EXPECT_EQ(m.icon, MessageIcon::Stop);
    }
    EXPECT_EQ(Console().Children({Root()}), (QStringList{"A", "B", "C"}));
    // B keeps the interval it was written with, while C falls back to the defaults of 1 for the
    // interval and hidden system calls.
    EXPECT_EQ(Node(u"B")->Settings().Interval, 0);
    EXPECT_EQ(Node(u"C")->Settings().Interval, 1);
    EXPECT_TRUE(Node(u"C")->Settings().Hide);

    // A set without filters is valid and is not refused; the tree then gets its default node.
    prompter_.files = {noFilters};
    ASSERT_EQ(Console().Select({Root()}), S_OK);
    ASSERT_EQ(Console().RunMenu("Import filter settings..."), S_OK);
    EXPECT_EQ(Console().Children({Root()}), QStringList{"Today Calls"});
}

TEST_P(TallyConsole, ExportMakesOneMissingFolderLevelAndMarksTheDocumentChanged)
{
    // The name holds characters that have a meaning in XML, so reading the file back also checks
    // that they survive the way out and in.
    ImportSet({{u"A&<\"B", AllCalls().ToXmlText()}});
    ClearDirty();
    const QString oneDeep = files_.filePath("new/filters.tally");
    const QString twoDeep = files_.filePath("a/b/filters.tally");
    // The first path lacks both "a" and "b" and is refused with a message. The second lacks only
    // "new", which Export creates.
    prompter_.files = {twoDeep, oneDeep};
    ASSERT_EQ(Console().Select({Root()}), S_OK);
    ASSERT_EQ(Console().RunMenu("Export filter settings..."), S_OK);
    ASSERT_EQ(prompter_.messages.size(), 1u) << "two missing levels: the message, the dialog kept";
    EXPECT_EQ(prompter_.messages[0].caption, "Error");
    EXPECT_EQ(prompter_.messages[0].icon, MessageIcon::Stop);
    EXPECT_FALSE(QFile::exists(twoDeep));
    std::vector<FilterTemplate> back;
    // Read with the core's own reader and not through Import, so the tree plays no part in the
    // check.
    ASSERT_EQ(ReadFilterSet(ReadFile(oneDeep), back), S_OK);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].name, u"A&<\"B");
    // The filters are the same as before; the Export alone marks the document as changed.
    EXPECT_TRUE(Dirty());
}

// Loads a document, saves it before the tree has been built, and only then expands the root.
TEST_P(TallyConsole, EverythingIsGreyBeforeTheFirstExpansionAndASaveThenKeepsTheFilters)
{
    // The document's stream as Load reads it, before the tree is expanded.
    const std::vector<std::uint8_t> set = WriteFilterSet({{u"One", AllCalls().ToXmlText()}, {u"Two", {}}});
    ComPtr<IPersistStream> persist;
    host_->ComponentData(0)->QueryInterface(IID_IPersistStream, persist.PutVoid());
    ASSERT_TRUE(persist);
    ASSERT_EQ(persist->Load(MakeMemoryStream(set).Get()), S_OK);
    const HSCOPEITEM root = Console().Find({Root()});
    ASSERT_TRUE(root);
    // Selected through the host directly, since the root has to be selected here but not yet
    // expanded.
    ASSERT_EQ(host_->SelectNode(0, root), S_OK);
    const auto menu = Console().Menu();
    ASSERT_EQ(menu.size(), 5u);
    for (const auto& entry : menu) EXPECT_EQ(entry.flags & MF_GRAYED, MF_GRAYED) << QString::fromStdU16String(entry.name).toStdString();
    ComPtr<IStream> saved = MakeMemoryStream();
    // No nodes exist yet to build a set from, so Save has to give back what was loaded; otherwise
    // saving a console that was never expanded would lose its filters.
    ASSERT_EQ(persist->Save(saved.Get(), 1), S_OK);
    std::vector<std::uint8_t> bytes;
    // Saving leaves the position at the end of the stream, and reading from there would find
    // nothing.
    saved->Seek(0, STREAM_SEEK_SET, nullptr);
    ASSERT_EQ(ReadStreamBytes(saved.Get(), &bytes), S_OK);
    EXPECT_EQ(bytes, set);
    // Asking for the children expands the root, after which the same menu entries become
    // available.
    EXPECT_EQ(Console().Children({Root()}), (QStringList{"One", "Two"}));
    for (const auto& entry : Console().Menu()) EXPECT_EQ(entry.flags & MF_GRAYED, 0);
}

TEST_P(TallyConsole, ADownServerShowsTheMessageViewAndReconnectTheFilters)
{
    // The host from SetUp already holds the snap-in, so a new one takes its place. The driver
    // refers to the old host and is dropped before it.
    console_.reset();
    host_->Close();
    host_ = std::make_unique<CConsoleHost>();
    host_->NewView();
    console_ = std::make_unique<Testing::ConsoleDriver>(*host_);
    // SQLite creates no folders, so a file below a missing one cannot be opened. For PostgreSQL,
    // port 1 stands for a server that is not there, and the timeout keeps the wait to two seconds.
    SetConnectString(GetParam() == Backend::Sqlite ? "sqlite:" + (Platform::StateDir() / "none/there.db").string()
                                                   : "postgresql://127.0.0.1:1/none?connect_timeout=2");
    ASSERT_GE(Console().AddSnapin(CLSID_TallySnapIn), 0);
    EXPECT_TRUE(Console().Children({Root()}).isEmpty());
    ASSERT_EQ(Console().Select({Root()}), S_OK);
    ASSERT_TRUE(Console().ShowsMessageView());
    EXPECT_EQ(Console().MessageTitle(), "Connection to Kelvo database has been lost");
    EXPECT_FALSE(Console().MessageBody().isEmpty());
    EXPECT_EQ(Console().View().MessageView().icon, Icon_Error);
    // The command reports success even though it does nothing; only the missing dialog title shows
    // that it was ignored.
    EXPECT_EQ(Console().RunMenu("New Filter..."), S_OK);
    EXPECT_TRUE(prompter_.dialogTitles.empty()) << "New Filter does nothing while not connected";

    // Reconnect reads the stored string again, so putting the seeded store's string back is enough
    // to recover.
    SetConnectString(connect_);
    ASSERT_EQ(Console().RunMenu("Reconnect"), S_OK);
    EXPECT_EQ(Console().Children({Root()}), QStringList{"Today Calls"});
    ASSERT_EQ(Console().Select({Root()}), S_OK);
    EXPECT_FALSE(Console().ShowsMessageView());
}

// Checks the root's three buttons, runs New Filter from the toolbar, and asks for help on a filter
// node.
TEST_P(TallyConsole, TheRootsToolbarAndHelp)
{
    ASSERT_EQ(Console().Expand({Root()}), S_OK);
    ASSERT_EQ(Console().Select({Root()}), S_OK);
    const auto buttons = Console().View().ToolbarButtons();
    ASSERT_EQ(buttons.size(), 3u);
    EXPECT_EQ(buttons[0].command, kButtonNewFilter);
    EXPECT_EQ(buttons[1].command, kButtonReconnect);
    EXPECT_EQ(buttons[2].command, kButtonClearLog);
    EXPECT_EQ(buttons[0].tooltip, u"New Filter");
    EXPECT_TRUE(buttons[1].state & TBSTATE_ENABLED);
    prompter_.dialogs.push_back(PressOk);
    ASSERT_EQ(Console().ClickButton(kButtonNewFilter), S_OK);
    EXPECT_EQ(Console().Children({Root()}), (QStringList{"Today Calls", "New Filter 1"}));
    ASSERT_EQ(Console().Select({Root(), u"Today Calls"}), S_OK);
    // The buttons belong to the root alone and have to go when another node is selected.
    EXPECT_TRUE(Console().View().ToolbarButtons().empty()) << "a filter node has no toolbar";
    ComPtr<IDataObject> data = host_->ScopeDataObject(Console().View().Selected());
    ASSERT_EQ(host_->View(0).Index(), 0);
    const HRESULT hr = host_->ComponentData(0) ? S_OK : E_FAIL;
    ASSERT_EQ(hr, S_OK);
    // Help is asked of a component made here and not of the host's own view; the node is passed
    // along as the data object.
    ComPtr<IComponent> component;
    ASSERT_EQ(host_->ComponentData(0)->CreateComponent(component.Put()), S_OK);
    ASSERT_EQ(component->Notify(data.Get(), MMCN_CONTEXTHELP, 0, 0), S_OK);
    ASSERT_FALSE(prompter_.helpTopics.empty());
    // Only the end of the topic is compared, because what stands before it is not fixed by this
    // test.
    EXPECT_TRUE(prompter_.helpTopics.back().endsWith("KelvoCallCenterServer/Call_history_preview_and_export.htm"))
        << prompter_.helpTopics.back().toStdString();
}

// The pictures are the same on both stores: they are taken on SQLite.
class TallyScreenshots : public TallyConsole {};

// Takes a picture of the list and one of the message view in each language, with checks that the
// icons are really there.
TEST_P(TallyScreenshots, RootMessageViewAndCallList)
{
    ImportSet({{u"All calls", AllCalls().ToXmlText()}});
    CConsoleWindow window(*host_, 0);
    window.resize(1400, 500);
    window.show();
    QCoreApplication::processEvents();
    const QString folder = Testing::ScreenshotFolder("Tally");
    namespace Log = Platform::EventLog;
    // The list is shown again and the window refreshed in every pass, so that the picture has the
    // texts of the current language.
    Testing::ForEachUiLanguage({Log::ThisModule(), Log::FindModule("PlatformUi")}, [&](const char* suffix) {
        ShowList(u"All calls");
        ASSERT_FALSE(Console().ShowsMessageView()) << suffix;
        window.RefreshTree();
        window.RefreshView();
        QCoreApplication::processEvents();
        EXPECT_EQ(window.OwnerDataList()->model()->rowCount(), kCalls);
        EXPECT_EQ(window.OwnerDataList()->model()->columnCount(), 16);
        const QAbstractItemModel* list = window.OwnerDataList()->model();
        EXPECT_FALSE(list->data(list->index(0, 0), Qt::DecorationRole).value<QPixmap>().isNull()) << "a call's picture";
        EXPECT_FALSE(window.ScopeTree()->topLevelItem(0)->icon(0).isNull()) << "the root's picture";
        EXPECT_TRUE(window.grab().save(QString("%1/call-list-%2.png").arg(folder, suffix)));
    });
    // This suite runs on SQLite only, so a path below a missing folder is enough to make Reconnect
    // fail and bring up the message view.
    SetConnectString("sqlite:" + (Platform::StateDir() / "none/there.db").string());
    ASSERT_EQ(Console().Select({Root()}), S_OK);
    ASSERT_EQ(Console().RunMenu("Reconnect"), S_OK);
    Testing::ForEachUiLanguage({Log::ThisModule(), Log::FindModule("PlatformUi")}, [&](const char* suffix) {
        // Selected again in each pass so that the message is made in the current language.
        ASSERT_EQ(Console().Select({Root()}), S_OK);
        ASSERT_TRUE(Console().ShowsMessageView());
        window.RefreshView();
        QCoreApplication::processEvents();
        EXPECT_FALSE(window.MessageView()->findChild<QLabel*>("messageIcon")->pixmap().isNull()) << "the error icon";
        EXPECT_TRUE(window.grab().save(QString("%1/root-message-%2.png").arg(folder, suffix)));
    });
}

TEST(TallySnapInAbout, TextsOfTheStringTable)
{
    ComPtr<ISnapinAbout> about;
    ASSERT_EQ(CreateTallySnapInAbout(nullptr, IID_ISnapinAbout, about.PutVoid()), S_OK);
    // A returned string belongs to the caller, so it is copied before it is freed; null turns into
    // an empty text.
    const auto text = [](HRESULT hr, LPOLESTR s) {
        EXPECT_EQ(hr, S_OK);
        const std::u16string out = s ? s : u"";
        CoTaskMemFree(s);
        return out;
    };
    LPOLESTR s = nullptr;
    EXPECT_EQ(text(about->GetSnapinDescription(&s), s), u"System Call Log Viewer");
    EXPECT_EQ(text(about->GetProvider(&s), s), u"Vorquen");
    EXPECT_EQ(text(about->GetSnapinVersion(&s), s), u"Kelvo System Call Log Snap-In Version 1.0");
    EXPECT_EQ(about->GetSnapinImage(nullptr), E_POINTER);
    ComPtr<IUnknown> snapin;
    // The about object serves only as some outer object: the snap-in refuses to be aggregated,
    // whatever the outer one is.
    EXPECT_EQ(CreateTallySnapIn(about.Get(), IID_IUnknown, snapin.PutVoid()), CLASS_E_NOAGGREGATION);
}

INSTANTIATE_TEST_SUITE_P(Backends, TallyConsole, ::testing::Values(Backend::Sqlite, Backend::Postgresql), BackendName);
// The derived suite needs an instantiation of its own, since the one above does not cover it.
INSTANTIATE_TEST_SUITE_P(Backends, TallyScreenshots, ::testing::Values(Backend::Sqlite), BackendName);

} // namespace
} // namespace KELvo::Tally::ConsoleTests
