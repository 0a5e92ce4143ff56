// The snap-in in the console host offscreen over a recording store on both backends, as an
// administrator drives it: the root and its connection error, the containers and their
// items, the rights pages, the account page and the console document.
#include "Components/Mmc/ConsoleUi/AccessRightsPage.h"
#include "Components/Mmc/OstrelConsole/AccountPage.h"
#include "Components/Mmc/OstrelConsole/AddLineDialog.h"
#include "Components/Mmc/OstrelConsole/OstrelConsoleSnapin.h"
#include "Components/Mmc/OstrelConsole/OstrelConsoleStrings.h"
#include "Components/Mmc/OstrelConsole/OtherComputerDialog.h"
#include "Components/Mmc/OstrelConsole/tests/FacadeStandIn.h"
#include "Components/Mmc/OstrelConsole/tests/RecordingStoreFixture.h"

#include "Components/Mmc/ConsoleUi/PersistStreamImpl.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/MemoryStream.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/Ui/Console/ConsoleHost.h"
#include "Platform/Ui/Console/ConsoleWindow.h"
#include "Testing/ToolkitFakes/FakeAccountBook.h"
#include "Testing/Ui/ConsoleDriver.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/Screenshots.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <utility>

namespace KELvo::OstrelConsole::Tests {
namespace {

// Runs during static initialisation, so the offscreen setting is in place before the first fixture
// builds a widget.
const bool g_app = Testing::UseOffscreenApplication();

using namespace Platform;
using namespace Platform::Ui;
using Platform::Db::Backend;

std::u16string HostName()
{
    // The buffer is zeroed and one byte is held back, so the name stays terminated even when it is
    // cut to 255 bytes.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    return Utf8ToUtf16(host);
}

// The values of a console document's property bag, by name.
std::map<std::u16string, Variant> ReadBag(IStream* stream)
{
    std::map<std::u16string, Variant> bag;
    // Writing leaves the position behind the last value, so the stream is first taken back to its
    // start; without this the count below would be read from the end.
    stream->Seek(0, 0, nullptr);
    // The bag is a four-byte count followed by that many pairs, each a name and then its value.
    // They have to be read strictly in turn, as the start of one is known only from the end of the
    // one before.
    std::uint32_t count = 0;
    ULONG read = 0;
    EXPECT_EQ(stream->Read(&count, 4, &read), S_OK);
    for (std::uint32_t i = 0; i < count; ++i) {
        PropertyName name;
        Variant value;
        EXPECT_EQ(ReadPropertyName(stream, &name), S_OK);
        EXPECT_EQ(ReadPropertyValue(stream, &value), S_OK);
        // A value without a name goes under the empty name, and of two values with the same name
        // the later one stays.
        bag[name.value_or(u"")] = value;
    }
    return bag;
}

// The faults the facade of the running case puts in.
FacadeFaults g_faults;

// Creator for the facade factory's class object: makes the store's real factory and returns it
// wrapped. The wrapper gets g_faults by reference, and as that is a global it outlives each facade
// a case may still hold.
HRESULT CreateFactory(IUnknown* outer, REFIID riid, void** ppv)
{
    ComPtr<ICAFacadeFactory> real;
    if (const HRESULT hr = Ostrel::COstrelDBFacadeFactory::CreateInstance(outer, ICAFacadeFactory::iid, real.PutVoid()); FAILED(hr))
        return hr;
    return CFactoryStandIn::Make(real, g_faults)->QueryInterface(riid, ppv);
}

// Runs each case against its own store, console host and driver, once for each backend. The
// snap-in is driven through the host as a user would, while Manager() gives a second way to the
// store, to prepare lists and to check what the console stored.
class OstrelConsoleTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        // The faults are global, so one left by an earlier case would otherwise carry over into
        // this one.
        g_faults = {};
        store_ = std::make_unique<RecordingStore>(GetParam());
        // Both classes are registered before AddSnapin below, which creates the snap-in by its
        // class ID. The cookies are kept because revoking needs them.
        CoRegisterClassObject(CLSID_OstrelConsole, MakeClassFactory(CreateOstrelConsole, FactoryKind::Normal).Get(),
                              CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &snapinCookie_);
        CoRegisterClassObject(Ostrel::CLSID_OstrelDBFacadeFactory, MakeClassFactory(CreateFactory, FactoryKind::Normal).Get(),
                              CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &factoryCookie_);
        // The directory's ids of its accounts are their SIDs (or identities).
        books_.Table().Add({u"S-1-5-21-7-7-7-1101", u"S-1-5-21-7-7-7-1101", u"Alice Liddell", u"STORE\\alice"});
        // The account the cases deny in the global list; its name here is what the rights page
        // shows in place of the SID.
        books_.Table().Add({u"S-1-5-21-7-7-7-1102", u"S-1-5-21-7-7-7-1102", u"Bob Builder", u"STORE\\bob"});
        host_ = std::make_unique<CConsoleHost>();
        host_->NewView();
        console_ = std::make_unique<Testing::ConsoleDriver>(*host_);
        ASSERT_GE(console_->AddSnapin(CLSID_OstrelConsole), 0);
    }
    void TearDown() override
    {
        // Taken down in the reverse order of use: the driver refers to the host, and the host
        // holds the snap-in, which talks to the store. The classes are revoked once the host is
        // closed, and the store goes last.
        console_.reset();
        // There is no host when SetUp ended before making one; TearDown runs even then.
        if (host_) host_->Close();
        host_.reset();
        CoRevokeClassObject(factoryCookie_);
        CoRevokeClassObject(snapinCookie_);
        store_.reset();
    }

    Testing::ConsoleDriver& Console() { return *console_; }
    // The root's name once it is connected, such as "<name> (<host>)". Before that, and in its
    // error state, it goes by the bare name, so paths in the tree differ with the state.
    std::u16string Root() const { return Text(IDS_PROJNAME) + u" (" + HostName() + u")"; }
    std::u16string Lines() const { return Text(IDS_LINES); }
    std::u16string Users() const { return Text(IDS_USERS); }
    ComPtr<Ostrel::IOstrelDBSecurityManager> Manager()
    {
        ComPtr<Ostrel::IOstrelDBSecurityManager> manager;
        // The connection is opened at the first need and kept for the case, while the manager is
        // asked for anew each time, so each use meets the store's present answer.
        if (!connection_) connection_ = store_->Connect();
        if (connection_) connection_->get_SecurityManager(manager.Put());
        return manager;
    }
    // Stores an object's text as another console would; the store's refusal fails the case.
    void SetText(const char16_t* id, Ostrel::RecordableObjectType type, const char16_t* text)
    {
        // A null id becomes an empty string, which is how the global list is addressed: it belongs
        // to no single line or user.
        const HRESULT hr = Manager()->SetObjectSD(id ? Bstr(id) : Bstr(), type, Bstr(text));
        ComPtr<IErrorInfo> info;
        Bstr why;
        // Fetched straight after the failed call, since a later COM call on this thread may
        // replace the description. It serves the failure message alone.
        if (FAILED(hr) && GetErrorInfo(0, info.Put()) == S_OK && info) info->GetDescription(&why);
        ASSERT_EQ(hr, S_OK) << why.Utf8();
    }
    std::u16string StoredText(const char16_t* id, Ostrel::RecordableObjectType type = Ostrel::RecordableObjectType_Line)
    {
        Bstr text;
        EXPECT_EQ(Manager()->GetObjectSD(Bstr(id), type, &text), S_OK);
        return std::u16string(text.View());
    }
    void Expand()
    {
        // Addressed by the bare name: the host is added to it by the connection that expanding
        // brings about.
        ASSERT_EQ(Console().Expand({Text(IDS_PROJNAME)}), S_OK);
    }
    // Adds a line through New > Line..., typing its identifier.
    void AddLine(const QString& line)
    {
        // Queued before the menu command runs, because the prompter has to hold the handler when
        // the dialog opens. The text is captured by value, so the handler does not depend on this
        // function's argument.
        prompter_.dialogs.push_back([line](QDialog& dialog) {
            // A cast to a reference throws for a dialog of another kind, so the case fails instead
            // of going on with the wrong one.
            auto& add = dynamic_cast<CAddLineDialog&>(dialog);
            add.Combo()->setEditText(line);
            add.accept();
        });
        // The Line... command belongs to the container of lines, so that is selected first. It
        // stays selected, which lets callers read the rows right away.
        ASSERT_EQ(Console().Select({Root(), Lines()}), S_OK);
        ASSERT_EQ(Console().RunMenu("Line..."), S_OK);
    }
    // The root's sheet, on its Account page.
    void OpenAccountPage(CPropertySheet*& sheet, CAccountPage*& page)
    {
        // ASSERT macros can leave only a function that returns void, which is why sheet and page
        // come back through references. They stop this helper alone, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(Console().Select({Root()}), S_OK);
        sheet = Console().OpenProperties();
        ASSERT_NE(sheet, nullptr);
        // The account page is the first one of the root's sheet; the cast gives null if another
        // kind of page stands there.
        page = dynamic_cast<CAccountPage*>(sheet->Page(0));
        ASSERT_NE(page, nullptr);
        sheet->SetActivePage(0);
        Testing::ConsoleDriver::Settle();
    }
    // Finds the page by its type, since its place differs: the root's sheet has the account page
    // before it. The page is also made the active one. A null sheet, or one without such a page,
    // gives null, so callers check the result once.
    ConsoleUi::CAccessRightsPage* RightsPage(CPropertySheet* sheet)
    {
        for (int i = 0; sheet && i < sheet->PageCount(); ++i)
            if (auto* page = dynamic_cast<ConsoleUi::CAccessRightsPage*>(sheet->Page(i))) {
                sheet->SetActivePage(i);
                return page;
            }
        return nullptr;
    }

    std::unique_ptr<RecordingStore> store_;
    // Empty until Manager() is first called.
    ComPtr<Ostrel::IOstrelDBConnection> connection_;
    Testing::ScopedFakeAccountBook books_;
    DWORD snapinCookie_ = 0, factoryCookie_ = 0;
    // Answers for the user: queued handlers work the dialogs, answers reply to questions, and each
    // message and help topic is recorded for the case to look at.
    Testing::ScriptedPrompter prompter_;
    std::unique_ptr<CConsoleHost> host_;
    // Works on the host through a reference, so it is declared after host_ and would be destroyed
    // before it.
    std::unique_ptr<Testing::ConsoleDriver> console_;
};

TEST_P(OstrelConsoleTest, WithoutTheRoleTheRootShowsTheRefusalAndARefreshDoesNotTryAgain)
{
    // Set before the root is expanded, because expanding is what makes the attempt to connect.
    RecordingStore::AdmitConsole(false);
    Expand();
    EXPECT_TRUE(Console().Children({Text(IDS_PROJNAME)}).isEmpty());
    ASSERT_EQ(Console().Select({Text(IDS_PROJNAME)}), S_OK);
    ASSERT_TRUE(Console().ShowsMessageView());
    EXPECT_EQ(Console().MessageTitle().toStdU16String(), Text(IDS_PROJNAME));
    const QString body = Console().MessageBody();
    // With no computer chosen the address reads <local computer>; the store's own reason stands on
    // a line of its own in the middle of the text.
    EXPECT_EQ(body, "Impossible to connect Kelvo Call Center at the address <local computer>:\nAccess is denied.\nPlease, make sure "
                    "that Kelvo Call Center Server is correctly installed at the given address.")
        << body.toStdString();

    // The root stays in error until another computer is chosen: no new attempt.
    RecordingStore::AdmitConsole(true);
    // The console would be admitted by now, so a refresh that tried again would bring up the
    // containers. An empty root therefore shows that no attempt was made.
    ASSERT_EQ(Console().Refresh({Text(IDS_PROJNAME)}), S_OK);
    EXPECT_TRUE(Console().Children({Text(IDS_PROJNAME)}).isEmpty());
    EXPECT_TRUE(Console().ShowsMessageView());
    // Nor does it offer pages.
    EXPECT_EQ(Console().OpenProperties(), nullptr);
}

TEST_P(OstrelConsoleTest, ConnectedTheRootNamesTheHostAndHoldsLinesAndUsers)
{
    Expand();
    // The order counts as well: lines come before users.
    EXPECT_EQ(Console().Children({Root()}), (QStringList{QString::fromStdU16String(Lines()), QString::fromStdU16String(Users())}));
    // An empty store: each container shows its column headers and no rows.
    for (const auto& [container, first] : {std::pair{Lines(), u"Line"}, std::pair{Users(), u"User"}}) {
        // Each container is selected by the path through the connected root; its first column
        // names what it lists, and the two others are the same in both.
        ASSERT_EQ(Console().Select({Root(), container}), S_OK);
        EXPECT_FALSE(Console().ShowsMessageView());
        EXPECT_TRUE(Console().Rows().empty());
        QStringList titles;
        for (const auto& column : Console().View().Columns()) titles << QString::fromStdU16String(column.title);
        EXPECT_EQ(titles, (QStringList{QString::fromStdU16String(first), "Denied", "Allowed"}));
    }

    // Another computer's store is out of reach, said in the root's error view.
    prompter_.dialogs.push_back([](QDialog& dialog) {
        auto& other = dynamic_cast<COtherComputerDialog&>(dialog);
        other.NamedChoice()->setChecked(true);
        // Typed with blanks around it, while the root is looked up below as "(elsewhere)": the
        // name is taken without them.
        other.NameEdit()->setText(" elsewhere ");
        other.accept();
    });
    ASSERT_EQ(Console().Select({Root()}), S_OK);
    ASSERT_EQ(Console().RunMenu("Connect to another computer..."), S_OK);
    // The new name stands in the path at once, before any connection to that computer has worked.
    ASSERT_EQ(Console().Refresh({Text(IDS_PROJNAME) + u" (elsewhere)"}), S_OK);
    ASSERT_EQ(Console().Select({Text(IDS_PROJNAME) + u" (elsewhere)"}), S_OK);
    ASSERT_TRUE(Console().ShowsMessageView());
    EXPECT_TRUE(Console().MessageBody().contains(
        "at the address elsewhere:\nThe recording database of elsewhere cannot be reached from this console; run the console on "
        "that computer.\n"))
        << Console().MessageBody().toStdString();
}

TEST_P(OstrelConsoleTest, AnAddedLineShowsEveryoneAllowedAndTheDialogOffersTheKnownLines)
{
    // A recorded call is what makes the two lines known to the store; the dialog offers them
    // although neither has an access list yet.
    store_->Call(1, {"L1", "L2"});
    Expand();
    // Filled inside the handler, so its size also proves that the dialog was opened, and opened
    // once.
    std::vector<QStringList> offered;
    prompter_.dialogs.push_back([&](QDialog& dialog) {
        auto& add = dynamic_cast<CAddLineDialog&>(dialog);
        QStringList items;
        for (int i = 0; i < add.Combo()->count(); ++i) items << add.Combo()->itemText(i);
        offered.push_back(items);
        // Offering lines does not choose one: OK stays off until the box holds a text.
        EXPECT_FALSE(add.OkButton()->isEnabled());
        add.Combo()->setCurrentIndex(0);
        EXPECT_TRUE(add.OkButton()->isEnabled());
        add.accept();
    });
    ASSERT_EQ(Console().Select({Root(), Lines()}), S_OK);
    ASSERT_EQ(Console().RunMenu("Line..."), S_OK);
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0], (QStringList{"L1", "L2"}));
    EXPECT_EQ(Console().Rows(), (std::vector<QStringList>{{"L1", "", "Everyone"}}));
    // A new line starts with one entry, Everyone with the view right. Its mask is 0x1, which is
    // written as the letter R.
    EXPECT_EQ(StoredText(u"L1"), u"Everyone(R)");

    // The listed line is no longer offered; a typed one is taken all the same.
    ASSERT_NO_FATAL_FAILURE(AddLine("L7"));
    // L7 is not among the store's known lines, so a line can be given rights before its first
    // recording.
    EXPECT_EQ(Console().RowNames(), (QStringList{"L1", "L7"}));
}

TEST_P(OstrelConsoleTest, SeveralLinesWithDifferentListsAreResetOnlyOnYesAndTakeOneText)
{
    Expand();
    ASSERT_NO_FATAL_FAILURE(AddLine("L1"));
    ASSERT_NO_FATAL_FAILURE(AddLine("L2"));
    // No parentheses after the account means all five rights, so this denies Bob everything on
    // each line and user.
    ASSERT_NO_FATAL_FAILURE(SetText(nullptr, Ostrel::RecordableObjectType_Global, u"!S-1-5-21-7-7-7-1102"));
    // Now the two lists differ: L1 still has the Everyone(R) it was added with, while L2 has Alice
    // with view and listen.
    ASSERT_NO_FATAL_FAILURE(SetText(u"L2", Ostrel::RecordableObjectType_Line, u"S-1-5-21-7-7-7-1101(RX)"));
    // The texts were stored past the console, so the rows are read again before they are selected.
    ASSERT_EQ(Console().Verb(MMC_VERB_REFRESH), S_OK);
    ASSERT_EQ(Console().SelectRows({0, 1}), S_OK);

    // One page cannot show two different lists, so the console asks whether to reset them. On No
    // there is no sheet, and nothing is changed.
    prompter_.answers = {MessageAnswer::No};
    EXPECT_EQ(Console().OpenProperties(0), nullptr);
    ASSERT_GE(prompter_.messages.size(), 1u);
    EXPECT_EQ(prompter_.messages[0].text.toStdU16String(), Text(IDS_PERMISSIONS_DIFFER));

    prompter_.answers = {MessageAnswer::Yes};
    CPropertySheet* sheet = Console().OpenProperties(0);
    ASSERT_NE(sheet, nullptr);
    ConsoleUi::CAccessRightsPage* page = RightsPage(sheet);
    ASSERT_NE(page, nullptr);
    // Only the global entries, inherited and locked.
    ASSERT_EQ(page->Entries().size(), 1u);
    // The lists of the lines themselves have been emptied on the page, so what remains comes from
    // the global text.
    EXPECT_TRUE(page->Entries()[0].inherited);
    EXPECT_EQ(page->Entries()[0].shownName, u"Bob Builder");
    page->Select(0);
    EXPECT_FALSE(page->RightEnabled(0));
    // Yes resets both lists, even with the page left as it is.
    ASSERT_TRUE(sheet->Ok());
    Testing::ConsoleDriver::Settle();
    // An empty text, not the global entry: inherited entries are shown on the page but never
    // written to an object.
    EXPECT_EQ(StoredText(u"L1"), u"");
    EXPECT_EQ(StoredText(u"L2"), u"");

    ASSERT_EQ(Console().SelectRows({0, 1}), S_OK);
    sheet = Console().OpenProperties(0);
    ASSERT_NE(sheet, nullptr);
    page = RightsPage(sheet);
    ASSERT_NE(page, nullptr);
    page->AddTyped("S-1-5-21-7-7-7-1101");
    // Alice's new entry and Bob's inherited one. The explicit entry comes first, so index 0 is
    // hers.
    ASSERT_EQ(page->Entries().size(), 2u);
    EXPECT_EQ(page->Entries()[0].shownName, u"Alice Liddell");
    ASSERT_TRUE(sheet->Ok());
    Testing::ConsoleDriver::Settle();
    // An added account starts with the view right, hence (R). Both lines get the same text, and
    // Bob's entry is left out of it.
    EXPECT_EQ(StoredText(u"L1"), u"S-1-5-21-7-7-7-1101(R)");
    EXPECT_EQ(StoredText(u"L2"), u"S-1-5-21-7-7-7-1101(R)");
    EXPECT_EQ(Console().Rows(), (std::vector<QStringList>{{"L1", "", "Alice Liddell"}, {"L2", "", "Alice Liddell"}}));

    // Equal lists: the page opens on them without a question.
    const std::size_t asked = prompter_.messages.size();
    ASSERT_EQ(Console().SelectRows({0, 1}), S_OK);
    sheet = Console().OpenProperties(0);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(prompter_.messages.size(), asked);
    EXPECT_EQ(RightsPage(sheet)->Entries().size(), 2u);
    sheet->Cancel();
}

TEST_P(OstrelConsoleTest, DeletingAskedOnceRemovesTheRowsAndTheirLists)
{
    Expand();
    for (const char* line : {"L1", "L2", "L3"}) ASSERT_NO_FATAL_FAILURE(AddLine(line));
    ASSERT_EQ(Console().SelectRows({0}), S_OK);
    // Replies are set anew before each question, so a No meant for one cannot answer the next.
    prompter_.answers = {MessageAnswer::No};
    // The result is not looked at, since declining is no failure the case wants to define; the
    // rows are what counts.
    Console().Verb(MMC_VERB_DELETE, 0);
    EXPECT_EQ(Console().RowNames().size(), 3);
    prompter_.answers = {MessageAnswer::Yes};
    ASSERT_EQ(Console().Verb(MMC_VERB_DELETE, 0), S_OK);
    EXPECT_EQ(Console().RowNames(), (QStringList{"L2", "L3"}));

    ASSERT_EQ(Console().SelectRows({0, 1}), S_OK);
    EXPECT_EQ(Console().Status(), "Lines||2 selected") << Console().Status().toStdString();
    // Emptied so that the count below covers this deletion alone: one question for two rows, not
    // one each.
    prompter_.messages.clear();
    prompter_.answers = {MessageAnswer::Yes};
    ASSERT_EQ(Console().Verb(MMC_VERB_DELETE, 0), S_OK);
    ASSERT_EQ(prompter_.messages.size(), 1u);
    EXPECT_EQ(prompter_.messages[0].text.toStdU16String(), Text(IDS_DELETE_MANY));
    EXPECT_TRUE(Console().RowNames().isEmpty());
    Variant ids;
    ASSERT_EQ(Manager()->GetObjectIDs(Ostrel::RecordableObjectType_Line, &ids), S_OK);
    // No lists left may be answered by an empty variant or by an array without elements. The first
    // test has to come first, as there is no array to count in an empty variant.
    EXPECT_TRUE(ids.IsEmpty() || ids.Array()->Count() == 0);
}

TEST_P(OstrelConsoleTest, UsersPickedAreAddedOnceByTheirDirectoryNames)
{
    Expand();
    // The accounts the directory's picker will return, set before the menu command that opens it.
    books_.Table().SetChoice({u"S-1-5-21-7-7-7-1101", u"S-1-5-21-7-7-7-1102"});
    ASSERT_EQ(Console().Select({Root(), Users()}), S_OK);
    const HRESULT added = Console().RunMenu("User...");
    // Any message here is an unexpected error, and its text says more than the failed result
    // asserted next.
    for (const auto& m : prompter_.messages) ADD_FAILURE() << m.text.toStdString();
    ASSERT_EQ(added, S_OK);
    // Shown by the names from the directory, though the choice was made by SID. Like a new line, a
    // new user starts with Everyone allowed.
    EXPECT_EQ(Console().Rows(), (std::vector<QStringList>{{"Alice Liddell", "", "Everyone"}, {"Bob Builder", "", "Everyone"}}));
    // Picking listed users again adds nothing.
    books_.Table().SetChoice({u"S-1-5-21-7-7-7-1102"});
    ASSERT_EQ(Console().RunMenu("User..."), S_OK);
    EXPECT_EQ(Console().RowNames(), (QStringList{"Alice Liddell", "Bob Builder"}));
}

TEST_P(OstrelConsoleTest, TheAccountPageShowsThePlaceholderAndSendsOnlyWhatChanged)
{
    Expand();
    CPropertySheet* sheet = nullptr;
    CAccountPage* page = nullptr;
    ASSERT_NO_FATAL_FAILURE(OpenAccountPage(sheet, page));
    EXPECT_FALSE(page->UseBox()->isChecked());
    // The fields follow the box: without an account in use there is nothing to type.
    EXPECT_FALSE(page->UserEdit()->isEnabled());
    sheet->Help();
    ASSERT_EQ(prompter_.helpTopics.size(), 1u);
    EXPECT_TRUE(prompter_.helpTopics[0].endsWith("/Setting_up_rights_of_access_to_Kelvo_Ostrel_recording_database.htm"))
        << prompter_.helpTopics[0].toStdString();
    // Cleared so that messages from opening the sheet and its help are not mixed with later ones.
    prompter_.messages.clear();
    EXPECT_EQ(page->UserEdit()->maxLength(), 255);
    page->UseBox()->click();
    EXPECT_TRUE(page->UserEdit()->isEnabled());
    page->UserEdit()->setText("recorder");
    page->DomainEdit()->setText("STORE");
    page->PasswordEdit()->setText("secret");
    EXPECT_TRUE(page->IsModified());
    ASSERT_TRUE(sheet->Ok());
    Testing::ConsoleDriver::Settle();
    Bstr user, domain;
    // Read through the store and not from the page, which shows that OK has sent the values on.
    ASSERT_EQ(Manager()->get_UserID(&user), S_OK);
    ASSERT_EQ(Manager()->get_Domain(&domain), S_OK);
    EXPECT_EQ(user.Utf8(), "recorder");
    EXPECT_EQ(domain.Utf8(), "STORE");

    ASSERT_NO_FATAL_FAILURE(OpenAccountPage(sheet, page));
    EXPECT_TRUE(page->UseBox()->isChecked());
    // The page is filled with a fixed placeholder, not with the stored password, so an untouched
    // field can be told from a newly typed one.
    EXPECT_EQ(page->PasswordEdit()->text().toStdU16String(), std::u16string(kPasswordPlaceholder));
    EXPECT_EQ(page->PasswordEdit()->echoMode(), QLineEdit::Password);
    // The box was checked, so this click clears it, and OK then gives up the account.
    page->UseBox()->click();
    ASSERT_TRUE(sheet->Ok());
    Testing::ConsoleDriver::Settle();
    // No account any more: the store has no user to answer.
    user = Bstr();
    // The variable is emptied just before, because a call that fails may leave it alone and
    // "recorder" would still be in it. The result is left unchecked for the same reason: a refusal
    // counts as no user.
    Manager()->get_UserID(&user);
    EXPECT_TRUE(user.Empty());
}

TEST_P(OstrelConsoleTest, TheGlobalListIsTheRootsOwnAndTheDocumentKeepsOnlyWhatWasLoaded)
{
    Expand();
    ASSERT_NO_FATAL_FAILURE(SetText(nullptr, Ostrel::RecordableObjectType_Global, u"!S-1-5-21-7-7-7-1102"));
    ASSERT_EQ(Console().Select({Root()}), S_OK);
    CPropertySheet* sheet = Console().OpenProperties();
    ASSERT_NE(sheet, nullptr);
    ConsoleUi::CAccessRightsPage* page = RightsPage(sheet);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->Entries().size(), 1u);
    // On the root's sheet the global list is the object being edited, so the same entry that is
    // locked on a line's page can be changed here.
    EXPECT_FALSE(page->Entries()[0].inherited);
    page->Select(0);
    EXPECT_TRUE(page->RightEnabled(0));
    page->SetRight(0, false, true); // allow view: the entry turns into an allowing one
    ASSERT_TRUE(sheet->Ok());
    Testing::ConsoleDriver::Settle();
    Bstr global;
    ASSERT_EQ(Manager()->GetObjectSD(Bstr(), Ostrel::RecordableObjectType_Global, &global), S_OK);
    // The entry held a denial of all five rights, 0x1F. Allowing view replaces it by an allowance
    // of 0x1 alone, so the leading "!" is gone and only R is left.
    EXPECT_EQ(global.Utf8(), "S-1-5-21-7-7-7-1102(R)");

    ComPtr<IPersistStream> persist;
    // The console document is written by asking the snap-in, the first and only one of this host,
    // for its stream interface.
    ASSERT_EQ(host_->ComponentData(0)->QueryInterface(IID_IPersistStream, persist.PutVoid()), S_OK);
    ComPtr<IStream> saved = MakeMemoryStream();
    ASSERT_EQ(persist->Save(saved.Get(), 1), S_OK);
    const std::map<std::u16string, Variant> bag = ReadBag(saved.Get());
    ASSERT_EQ(bag.count(u"Primary"), 1u);
    // The map is const, so at() is used; the count asserted above makes sure it does not throw.
    const Variant primary = bag.at(u"Primary");
    EXPECT_EQ(primary.Type(), VT_BOOL);
    // True is -1 in a COM boolean, so it is compared with zero and not with 1.
    EXPECT_NE(primary.Bool(), 0);
    // This snap-in was added afresh and loaded no document, so there is no computer or user to
    // write back.
    for (const char16_t* absent : {u"Computer", u"User", u"Password"}) EXPECT_EQ(bag.count(absent), 0u);
}

TEST_P(OstrelConsoleTest, TheRightsOfTheRowsSelectedWhenThePageIsAppliedAreTheOnesStored)
{
    Expand();
    ASSERT_NO_FATAL_FAILURE(AddLine("L1"));
    ASSERT_NO_FATAL_FAILURE(AddLine("L2"));
    ASSERT_EQ(Console().SelectRows({0, 1}), S_OK);
    // The sheet opens for both lines without a question, since both still have the list a new line
    // gets.
    CPropertySheet* sheet = Console().OpenProperties(0);
    ASSERT_NE(sheet, nullptr);
    ConsoleUi::CAccessRightsPage* page = RightsPage(sheet);
    ASSERT_NE(page, nullptr);
    page->Select(0);
    // Index 3 is the fourth of the rights the page offers, listen with mask 0x4. Together with
    // view, 0x1, that makes 0x5, written as RX.
    page->SetRight(3, false, true); // Everyone may listen too
    // The selection shrinks to L2 while the sheet is open. OK goes by the selection it finds then,
    // so L1 keeps its old text.
    ASSERT_EQ(Console().SelectRows({1}), S_OK);
    ASSERT_TRUE(sheet->Ok());
    Testing::ConsoleDriver::Settle();
    EXPECT_EQ(StoredText(u"L1"), u"Everyone(R)");
    EXPECT_EQ(StoredText(u"L2"), u"Everyone(RX)");
}

TEST_P(OstrelConsoleTest, AnAccountTheStoreCannotKeepIsShownAndTheSheetStaysOpen)
{
    Expand();
    // The password's secret file cannot be made where a plain file stands for its folder.
    std::filesystem::remove_all(Platform::StateDir() / "secrets");
    // The stream is a temporary, so the file is written and closed by the end of this statement.
    std::ofstream(Platform::StateDir() / "secrets") << "in the way";
    CPropertySheet* sheet = nullptr;
    CAccountPage* page = nullptr;
    ASSERT_NO_FATAL_FAILURE(OpenAccountPage(sheet, page));
    page->UseBox()->click();
    page->UserEdit()->setText("recorder");
    page->PasswordEdit()->setText("secret");
    // A refused apply must not close the sheet, or what was typed would be lost; the checks below
    // look for one message and a sheet still on screen.
    EXPECT_FALSE(sheet->Ok());
    ASSERT_EQ(prompter_.messages.size(), 1u);
    EXPECT_EQ(prompter_.messages[0].icon, MessageIcon::Stop);
    EXPECT_TRUE(sheet->isVisible());
    sheet->Cancel();
    // Removed again, so that a folder of that name can be made later.
    std::filesystem::remove(Platform::StateDir() / "secrets");
}

TEST_P(OstrelConsoleTest, ADocumentsComputerAndUserAreSavedBackAsTheyWereLoaded)
{
    // A document written by an older console: its values, and a password that is never kept.
    ComPtr<IStream> older = MakeMemoryStream();
    // The names are in the order they are written; the count before them has to match, as a reader
    // relies on it to know where the bag ends.
    const std::pair<const char16_t*, const char16_t*> values[] = {{u"Computer", u"pbx1"}, {u"Password", u"pw"}, {u"User", u"admin"}};
    const std::uint32_t count = 3;
    ASSERT_EQ(older->Write(&count, 4, nullptr), S_OK);
    for (const auto& [name, value] : values) {
        ASSERT_EQ(WritePropertyName(older.Get(), PropertyName(std::u16string(name))), S_OK);
        ASSERT_EQ(WritePropertyValue(older.Get(), Variant(value)), S_OK);
    }
    // Loading reads from the present position, which is behind the last value written.
    older->Seek(0, 0, nullptr);
    ComPtr<IPersistStream> persist;
    ASSERT_EQ(host_->ComponentData(0)->QueryInterface(IID_IPersistStream, persist.PutVoid()), S_OK);
    ASSERT_EQ(persist->Load(older.Get()), S_OK);
    ComPtr<IStream> saved = MakeMemoryStream();
    // Saved without connecting or editing in between, so what comes out is what was loaded. The
    // document had no Primary value, yet one is written.
    ASSERT_EQ(persist->Save(saved.Get(), 1), S_OK);
    const std::map<std::u16string, Variant> bag = ReadBag(saved.Get());
    ASSERT_EQ(bag.count(u"Computer"), 1u);
    EXPECT_EQ(bag.at(u"Computer").Str().Utf8(), "pbx1");
    ASSERT_EQ(bag.count(u"User"), 1u);
    EXPECT_EQ(bag.at(u"User").Str().Utf8(), "admin");
    ASSERT_EQ(bag.count(u"Primary"), 1u);
}

TEST_P(OstrelConsoleTest, ADamagedListKeepsTheItemsBeforeTheBadElementAndARefusedDeleteKeepsItsRow)
{
    Expand();
    ASSERT_NO_FATAL_FAILURE(AddLine("L1"));
    ASSERT_NO_FATAL_FAILURE(AddLine("L2"));
    // The list is its own rows' again after each refresh: the fault is put in after the adds.
    g_faults.undeletable = u"L1";
    prompter_.messages.clear();
    prompter_.answers = {MessageAnswer::Yes};
    ASSERT_EQ(Console().SelectRows({0}), S_OK);
    Console().Verb(MMC_VERB_DELETE, 0);
    ASSERT_EQ(prompter_.messages.size(), 2u);
    EXPECT_EQ(prompter_.messages[1].text, "The access list is in use.");
    EXPECT_EQ(prompter_.messages[1].icon, MessageIcon::Stop);
    // The row goes only with its list: as the list could not be dropped, L1 stays.
    EXPECT_EQ(Console().RowNames(), (QStringList{"L1", "L2"}));

    // Three elements of which the middle one is a number, so there is a good one on either side of
    // it.
    SafeArray ids(VT_VARIANT, 3);
    ids.Put({0}, Variant(u"L1"));
    ids.Put({1}, Variant(std::int32_t{5}));
    ids.Put({2}, Variant(u"L2"));
    g_faults.objectIds = Variant::FromArray(std::move(ids));
    prompter_.messages.clear();
    // The container is selected first so that the refresh applies to it and not to the row left
    // selected above.
    ASSERT_EQ(Console().Select({Root(), Lines()}), S_OK);
    Console().Verb(MMC_VERB_REFRESH);
    ASSERT_EQ(prompter_.messages.size(), 1u);
    EXPECT_EQ(prompter_.messages[0].text, "Assertion failed - data[i].vt == VT_BSTR");
    // Reading stops at the number. L1 was added before it and stays; L2 comes after it and is not
    // reached, though the store still has it.
    EXPECT_EQ(Console().RowNames(), (QStringList{"L1"}));
}

TEST_P(OstrelConsoleTest, AStoreThatRefusesItsSecurityManagerGivesNoPagesAndSaysWhy)
{
    Expand();
    // Taken away after the root has connected, so the connection stands and the refusal comes when
    // the pages ask for the security manager.
    CreateMachineKey(std::string(kSuiteKey) + "\\Roles").DeleteValue("KelvoAdmins");
    ASSERT_EQ(Console().Select({Root()}), S_OK);
    prompter_.messages.clear();
    EXPECT_EQ(Console().OpenProperties(), nullptr);
    // Asserted, not merely expected, because back() on an empty list is undefined.
    ASSERT_FALSE(prompter_.messages.empty());
    EXPECT_TRUE(prompter_.messages.back().text.contains("Access is denied.")) << prompter_.messages.back().text.toStdString();
}

// Pictures of the root's error view, both containers, the rights and account pages and the
// add-line and another-computer dialogs, in English and Russian, written to
// <build>/screenshots/OstrelConsole.
TEST_P(OstrelConsoleTest, ThePagesAndDialogsArePhotographedInEnglishAndRussian)
{
    // Known lines for the dialog, and a global denial of the delete right, so the rights page has
    // an inherited entry to show.
    store_->Call(1, {"L1", "L2"});
    ASSERT_NO_FATAL_FAILURE(SetText(nullptr, Ostrel::RecordableObjectType_Global, u"!S-1-5-21-7-7-7-1102(D)"));
    const QString folder = Testing::ScreenshotFolder("OstrelConsole");
    // The texts come from two modules, the snap-in's and the user interface's, and both have to
    // change language for a picture to be in one.
    Testing::ForEachUiLanguage({Platform::EventLog::ThisModule(), Platform::EventLog::FindModule("PlatformUi")}, [&](const char* suffix) {
        const auto save = [&](QWidget& shot, const char* name) {
            shot.show();
            // Pending events are worked off before the grab, so that layout and painting are done.
            Testing::ConsoleDriver::Settle();
            const QString file = QString("%1/%2-%3.png").arg(folder, name, suffix);
            EXPECT_TRUE(shot.grab().save(file)) << file.toStdString();
        };
        // The refused pass comes first and ends after its one picture; the second pass, admitted,
        // makes all the others.
        for (bool refused : {true, false}) {
            RecordingStore::AdmitConsole(!refused);
            // A host of its own for each pass, apart from the fixture's, so the snap-in is created
            // under the language and admission now in force.
            CConsoleHost shown;
            CConsoleWindow window(shown, 0);
            shown.SetMainWindow(&window);
            Testing::ConsoleDriver driver(shown);
            ASSERT_EQ(driver.AddSnapin(CLSID_OstrelConsole), 0);
            window.resize(900, 420);
            window.show();
            const std::u16string title = Text(IDS_PROJNAME);
            ASSERT_EQ(driver.Expand({title}), S_OK);
            if (refused) {
                ASSERT_EQ(driver.Select({title}), S_OK);
                save(window, "RootError");
                shown.Close();
                continue;
            }
            // The name is read from the tree, so the host's part of it need not be put together
            // here. If the root were missing, value(0) would give an empty string and the next
            // selection would fail.
            const std::u16string root = driver.Children({}).value(0).toStdU16String();
            ASSERT_EQ(driver.Select({root, Text(IDS_LINES)}), S_OK);
            // The store is kept through all languages, so the line and the user are added in the
            // first one and found again later.
            if (driver.Rows().empty()) {
                prompter_.dialogs.push_back([](QDialog& d) {
                    dynamic_cast<CAddLineDialog&>(d).Combo()->setEditText("L1");
                    d.accept();
                });
                ASSERT_EQ(driver.RunMenu("Line..."), S_OK);
                ASSERT_EQ(driver.Select({root, Text(IDS_USERS)}), S_OK);
                books_.Table().SetChoice({u"S-1-5-21-7-7-7-1101"});
                ASSERT_EQ(driver.RunMenu("User..."), S_OK);
            }
            // Selected again, because adding the user has left the other container selected.
            ASSERT_EQ(driver.Select({root, Text(IDS_LINES)}), S_OK);
            save(window, "Lines");
            ASSERT_EQ(driver.SelectRows({0}), S_OK);
            CPropertySheet* rights = driver.OpenProperties(0);
            ASSERT_NE(rights, nullptr);
            save(*rights, "RightsPage");
            rights->Cancel();
            ASSERT_EQ(driver.Select({root, Text(IDS_USERS)}), S_OK);
            save(window, "Users");
            ASSERT_EQ(driver.Select({root}), S_OK);
            CPropertySheet* account = driver.OpenProperties();
            ASSERT_NE(account, nullptr);
            save(*account, "AccountPage");
            account->Cancel();
            // Closed before the window and the host go out of scope, as the refused pass does too.
            shown.Close();
        }
        CAddLineDialog add({u"L1", u"L2"}, nullptr);
        save(add, "AddLineDialog");
        COtherComputerDialog other(QString(), nullptr);
        save(other, "AnotherComputerDialog");
    });
    // Admission is a static setting that other cases rely on. A failed ASSERT above leaves only
    // the lambda, so this line is reached even then.
    RecordingStore::AdmitConsole(true);
}

// Each case above runs twice, with the backend as its parameter and BackendName giving the ending
// of its name.
INSTANTIATE_TEST_SUITE_P(Backends, OstrelConsoleTest, ::testing::Values(Backend::Sqlite, Backend::Postgresql), BackendName);

// The add-line dialog alone.
TEST(AddLineDialogTest, OkFollowsTheTextAndTakesItWhole)
{
    CAddLineDialog empty({}, nullptr);
    EXPECT_EQ(empty.Combo()->count(), 0);
    EXPECT_FALSE(empty.OkButton()->isEnabled());
    empty.Combo()->setEditText("L1");
    EXPECT_TRUE(empty.OkButton()->isEnabled());
    empty.Combo()->setEditText("");
    EXPECT_FALSE(empty.OkButton()->isEnabled());

    // Text at the limit with two more characters: the box cuts it as it is set, and the accepted
    // line is the first kTextLimit characters.
    const QString longest(CAddLineDialog::kTextLimit, u'x');
    empty.Combo()->setEditText(longest + "yz");
    EXPECT_EQ(empty.Combo()->currentText().size(), CAddLineDialog::kTextLimit);
    empty.accept();
    EXPECT_EQ(empty.Line(), longest.toStdU16String());

    CAddLineDialog offered({u"L2", u"L1"}, nullptr);
    // Given as L2, L1 and shown as L1, L2: the dialog sorts what it offers.
    EXPECT_EQ(offered.Combo()->itemText(0), "L1");
    EXPECT_FALSE(offered.OkButton()->isEnabled());
    offered.Combo()->setCurrentIndex(1);
    EXPECT_TRUE(offered.OkButton()->isEnabled());
}

} // namespace
} // namespace KELvo::OstrelConsole::Tests
