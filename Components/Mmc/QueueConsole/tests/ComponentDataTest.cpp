// The snap-in's component data over a scripted connection manager: the connection names it
// publishes, the server choice (Cancel changes nothing, a failure is kept for the root's
// view), and its entries in the console document (golden bytes, load then save, dirty flag,
// "Primary" deciding whether a loaded snap-in connects, damaged streams refused).
#include "Components/Mmc/QueueConsole/QueueConsoleSnapin.h"

#include "Components/Mmc/QueueConsole/ConnectionNames.h"
#include "Components/Mmc/QueueConsole/ConsoleDocumentEntries.h"
#include "Components/Mmc/QueueConsole/ErrorText.h"
#include "Components/Mmc/QueueConsole/ItemTexts.h"
#include "Components/Mmc/QueueConsole/tests/FakePortal.h"
#include "Testing/ScriptedConnectionManager.h"
#include "Platform/Com/MemoryStream.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <fstream>

namespace KELvo::QueueConsole {
namespace {

using namespace Platform;
using Testing::ScriptedManager;

// Runs one snap-in against a scripted connection manager and checks what it publishes as
// properties, keeps in its model and writes to a stream. The fixture joins a new manager and a new
// snap-in for each test; a test then alters the manager's settings or results and calls Connect,
// ConnectToAnotherComputer or Load. The settings have to be in place before the call that reads
// them. Expected streams are kept as text files of hex pairs, which HexFile turns into bytes.
std::vector<std::uint8_t> HexFile(const std::string& name)
{
    std::ifstream in(std::string(KELVO_QUEUE_CONSOLE_TEST_DATA) + "/" + name);
    std::vector<std::uint8_t> bytes;
    std::string pair;
    // White space between pairs is skipped, so the line layout of the file does not matter. The
    // digits must be parted in twos: a token "0102" would be cut to its low byte, 2.
    while (in >> pair)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(pair, nullptr, 16)));
    return bytes;
}

class QueueConsoleComponentDataTest : public Testing::TempStateRootTest {
protected:
    // Both members are built before this body runs, so the scripted manager is in place before a
    // test can connect.
    QueueConsoleComponentDataTest() { snapin_->Model().UseConnectionManager(manager_); }
    // Acts on the snap-in the member holds at the end, which may be a later one than the fixture
    // made.
    ~QueueConsoleComponentDataTest() override { snapin_->Destroy(); }

    // Gives a marker for a property that is absent or not a string, so that this can be told from
    // a published empty string, which a manager without a domain produces for the user.
    std::u16string Text(const char16_t* name)
    {
        Variant value;
        if (snapin_->GetProperty(Bstr(name), &value) != S_OK || value.Type() != VT_BSTR) return u"(none)";
        return std::u16string(value.Str().View());
    }
    // A property that exists but holds a null pointer counts as not published.
    bool Published()
    {
        Variant value;
        return snapin_->GetProperty(Bstr(kConnectionProperty), &value) == S_OK && value.Type() == VT_UNKNOWN &&
               value.Unknown();
    }
    // The 1 asks Save to clear the dirty flag, so a snap-in is expected to be clean after this
    // call.
    std::vector<std::uint8_t> Saved()
    {
        ComPtr<IStream> stream = MakeMemoryStream();
        EXPECT_EQ(snapin_->Save(stream.Get(), 1), S_OK);
        std::vector<std::uint8_t> bytes;
        EXPECT_EQ(ReadStreamBytes(stream.Get(), &bytes), S_OK);
        return bytes;
    }

    // Kept as the scripted type, so that tests can change its results and read its counters after
    // the snap-in has been given it.
    ComPtr<ScriptedManager> manager_{new ScriptedManager};
    ComPtr<CQueueConsoleSnapin> snapin_ = CQueueConsoleSnapin::Make();
};

// Port 12330 is left out of the shown name and 12400 is added to it. Without a domain the user is
// published as an empty string, not left out.
TEST_F(QueueConsoleComponentDataTest, AConfiguredManagerGivesTheNamesAndTheFacadeIsPublished)
{
    struct Case {
        const char16_t *computer, *domain, *user;
        std::int32_t port;
        const char16_t *shownComputer, *shownUser;
    };
    const Case cases[] = {
        {u"ccserver", u"CORP", u"admin", 12400, u"ccserver:12400", u"CORP\\admin"},
        {u"ccserver", u"CORP", u"admin", 12330, u"ccserver", u"CORP\\admin"},
        {u"ccserver", u"", u"admin", 12330, u"ccserver", u""},
    };
    for (const Case& c : cases) {
        // A bound snap-in answers Connect without binding again, as the end of this test shows, so
        // each row starts with an unbound one.
        snapin_->Destroy();
        snapin_ = CQueueConsoleSnapin::Make();
        snapin_->Model().UseConnectionManager(manager_);
        manager_->settings->computer = c.computer;
        manager_->settings->domain = c.domain;
        manager_->settings->user = c.user;
        manager_->settings->port = c.port;
        ASSERT_TRUE(snapin_->Connect()) << c.port;
        EXPECT_EQ(Text(kComputerProperty), c.shownComputer) << c.port;
        EXPECT_EQ(Text(kUserProperty), c.shownUser) << c.port;
        // The accessor and the published property are two ways to the same name and have to agree.
        EXPECT_EQ(snapin_->Computer(), c.shownComputer);
        EXPECT_TRUE(Published());
        EXPECT_EQ(Text(kErrorProperty), u"(none)");
    }
    // Bound already: no second facade is made.
    const int made = manager_->connection->creations;
    // The rows share one manager, so its count has already grown; it is compared before and after
    // the call and not with a fixed number.
    EXPECT_TRUE(snapin_->Connect());
    EXPECT_EQ(manager_->connection->creations, made);
}

// Connect succeeds and the model has its facade, but neither the name nor the facade is published,
// although the settings do hold a computer name.
TEST_F(QueueConsoleComponentDataTest, AManagerNotConfiguredBindsWithoutPublishingNames)
{
    manager_->configured = false;
    manager_->settings->computer = u"ccserver";
    ASSERT_TRUE(snapin_->Connect());
    EXPECT_TRUE(snapin_->Model().Facade());
    EXPECT_EQ(Text(kComputerProperty), u"(none)");
    EXPECT_FALSE(Published());
}

TEST_F(QueueConsoleComponentDataTest, CancelInTheServerChoiceChangesNothing)
{
    manager_->settings->computer = u"ccserver";
    ASSERT_TRUE(snapin_->Connect());
    // Holding a reference keeps the first facade alive, so an equal address below means the same
    // object and not a new one at a reused address.
    const ComPtr<ZEZPortal> facade = snapin_->Model().Facade();
    manager_->settings->computer = u"other";
    // The settings already say "other" when the choice is cancelled, so a name read afresh from
    // them would show up below.
    manager_->confirmChoice = false;
    EXPECT_FALSE(snapin_->ConnectToAnotherComputer());
    // Shows that the choice was really offered; a call that returned false before asking would
    // pass the other checks.
    EXPECT_EQ(manager_->choices, 1);
    EXPECT_EQ(snapin_->Model().Facade().Get(), facade.Get());
    EXPECT_EQ(Text(kComputerProperty), u"ccserver");
    EXPECT_TRUE(Published());
}

TEST_F(QueueConsoleComponentDataTest, AFailedChoiceKeepsTheNewNameAndTheFailureForTheRootsView)
{
    // This first connection has to succeed, so that the checks below show the old facade being
    // dropped and not merely that there was none.
    ASSERT_TRUE(snapin_->Connect());
    manager_->settings->computer = u"ccserver";
    manager_->settings->port = 12400;
    manager_->connection->createResult = E_FAIL;
    manager_->connection->createError = u"The server does not answer.";
    EXPECT_FALSE(snapin_->ConnectToAnotherComputer());
    EXPECT_FALSE(snapin_->Model().Facade());
    EXPECT_FALSE(Published());
    EXPECT_EQ(snapin_->Computer(), u"ccserver:12400");
    EXPECT_EQ(snapin_->ErrorText(), u"The server does not answer.");
    // The root's text is put together from the two kept values, the name with its port and the
    // failure, which is why both must outlive the failed attempt.
    EXPECT_EQ(RootConnectFailedText(snapin_->Computer(), snapin_->ErrorText(), ConsoleLanguage()),
              u"Impossible to connect Kelvo Call Center at the address ccserver:12400:\n"
              u"The server does not answer.\n"
              u"Please, make sure that Kelvo Call Center server is correctly installed at the given address.");

    // A failure without a description of its own shows the system's text of its code, on
    // one line; a later success clears it.
    manager_->connection->createError.clear();
    snapin_->DisconnectServer();
    EXPECT_FALSE(snapin_->Connect());
    // The scripted result is still E_FAIL, and this is the system's text for that code.
    EXPECT_EQ(snapin_->ErrorText(), u"Unspecified error");
    manager_->connection->createResult = S_OK;
    EXPECT_TRUE(snapin_->Connect());
    EXPECT_EQ(snapin_->ErrorText(), u"");
}

// Connect fills the entries from the settings, Save writes them, and a second snap-in gets them
// back from the same bytes.
TEST_F(QueueConsoleComponentDataTest, TheDocumentHoldsTheThreeEntriesByteForByteAndLoadsBack)
{
    const std::vector<std::uint8_t> golden = HexFile("stream/connection.hex");
    manager_->settings->computer = u"ccserver";
    manager_->settings->domain = u"CORP";
    manager_->settings->user = u"admin";
    manager_->settings->port = 12400;
    ASSERT_TRUE(snapin_->Connect());
    EXPECT_EQ(Saved(), golden);
    EXPECT_EQ(snapin_->IsDirty(), S_FALSE);

    // A new snap-in loading it names the server and, being primary, connects.
    // Its manager not configured, the names of the document stay.
    ComPtr<ScriptedManager> manager(new ScriptedManager);
    manager->configured = false;
    ComPtr<CQueueConsoleSnapin> loaded = CQueueConsoleSnapin::Make();
    loaded->Model().UseConnectionManager(manager);
    ASSERT_EQ(loaded->Load(MakeMemoryStream(golden).Get()), S_OK);
    // The test gives the second manager no computer name, so this one comes from the stream.
    EXPECT_EQ(loaded->Computer(), u"ccserver:12400");
    // No Connect is called on this snap-in: the one creation was made by Load itself.
    EXPECT_EQ(manager->connection->creations, 1);
    loaded->Destroy();
}

TEST_F(QueueConsoleComponentDataTest, PrimaryFalseOrMissingDoesNotConnectAndDamagedStreamsAreRefused)
{
    const std::vector<std::uint8_t> golden = HexFile("stream/connection.hex");
    // The empty optional stands for a stream without the entry, as the writer then skips setting
    // it.
    for (const std::optional<bool> primary : {std::optional<bool>(false), std::optional<bool>()}) {
        ComPtr<CQueueConsoleSnapin> writer = CQueueConsoleSnapin::Make();
        if (primary) writer->SetValue(Bstr(kPrimaryEntry), Variant(*primary));
        writer->SetValue(Bstr(kComputerProperty), Variant(Bstr(u"ccserver")));
        ComPtr<IStream> stream = MakeMemoryStream();
        // A call qualified with the base class is not dispatched virtually, so an override in the
        // snap-in has no chance to add to or change the values set above.
        ASSERT_EQ(writer->CPersistStreamImpl::Save(stream.Get(), 1), S_OK);
        std::vector<std::uint8_t> bytes;
        ASSERT_EQ(ReadStreamBytes(stream.Get(), &bytes), S_OK);
        writer->Destroy();

        // The fixture's snap-in is loaded again on the second pass, and the count of creations
        // must still be 0 after both.
        ASSERT_EQ(snapin_->Load(MakeMemoryStream(bytes).Get()), S_OK);
        EXPECT_EQ(snapin_->Computer(), u"ccserver");
        EXPECT_EQ(manager_->connection->creations, 0);
        EXPECT_FALSE(snapin_->Model().Facade());
    }
    // The count at the front still promises three entries, but only half of the bytes follow.
    std::vector<std::uint8_t> truncated(golden.begin(), golden.begin() + golden.size() / 2);
    std::vector<std::uint8_t> foreign = golden;
    // This is the low byte of the entry count: 3 becomes 252, far more entries than the stream
    // holds.
    foreign[0] ^= 0xFF;
    for (const auto& bytes : {truncated, foreign}) {
        ComPtr<CQueueConsoleSnapin> other = CQueueConsoleSnapin::Make();
        // Any failure code will do; the test does not fix which one a damaged stream gives.
        EXPECT_TRUE(FAILED(other->Load(MakeMemoryStream(bytes).Get())));
        other->Destroy();
    }
}

} // namespace
} // namespace KELvo::QueueConsole
