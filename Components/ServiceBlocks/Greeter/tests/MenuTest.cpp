// The menu block on the fake telephony context with its prompts in a prompt store on
// SQLite, on the virtual clock: the caller's keys are pressed while the menu waits, and
// the clock is moved past its waits.
#include "Components/PromptVault/VaultManager.h"
#include "Components/ServiceBlocks/Greeter/GreeterBlocks.h"
#include "Components/ServiceBlocks/Greeter/MenuData.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/Registry/Key.h"
#include "Testing/BlockHarness.h"
#include "Testing/ErrorText.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace KELvo::Greeter {
namespace {

using namespace std::chrono_literals;
using Testing::BlockHarness;
using Testing::Session;
using Platform::Bstr;
using Platform::HRESULT;
using Platform::Variant;
namespace Log = Platform::EventLog;

// Items are seeded under this language and the session's context asks for the same one, so the two
// must stay equal for the prompts to be found.
constexpr std::int32_t kEnglish = 1033;

// Writes the count first and then each string, the layout in which the Greeting, Reminder and
// SequencesToStore parameters are passed.
std::u16string List(std::initializer_list<std::u16string> items)
{
    CTextArchive archive;
    archive.WriteInt(static_cast<std::int32_t>(items.size()));
    for (const auto& item : items) archive.WriteString(item);
    return archive.Text();
}

// The first prompt is the greeting and the second the reminder. With no overall limit the menu's
// result is a sequence's place plus one, so the default sequences "1", "12" and "2" end it with 1,
// 2 and 3.
MenuData Menu(std::initializer_list<std::u16string> sequences = {u"1", u"12", u"2"})
{
    MenuData menu;
    for (const char16_t* prompt : {u"Hello", u"Again"}) menu.prompts.emplace_back(prompt);
    for (const auto& sequence : sequences) menu.sequences.emplace_back(sequence);
    return menu;
}

// Each test gets a prompt store of its own under the test's state directory. The menu runs on
// another thread, so the helpers below step it by waiting for its next sleep on the virtual clock,
// not for real time.
class MenuTest : public Testing::CallControlTest {
protected:
    void SetUp() override
    {
        CallControlTest::SetUp();
        // SQLite creates a missing database file but not the directory around it, so the directory
        // has to exist before the store is opened.
        std::filesystem::create_directories(Platform::StateDir());
        namespace Reg = Platform::Registry;
        Reg::Key key;
        // The store's settings are in the registry before the vault object is created and before
        // the first connection, so that both work on this test's own files.
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(PromptVault::kSettingsKeyPath, key), 0);
        ASSERT_EQ(key.SetString("Path", (Platform::StateDir() / "prompts").string()), 0);
        ASSERT_EQ(key.SetString("ConnectString", "sqlite:" + (Platform::StateDir() / "prompts.db").string()), 0);
        ASSERT_EQ(PromptVault::CPromptVault::CreateInstance(nullptr, IID_IPromptVault, vault_.PutVoid()),
                  Platform::S_OK);
        // Seeding uses up one connection per item, so the connection handed to the session is
        // opened afterwards and stays usable for the menu.
        for (const char16_t* item : {u"Hello", u"Again", u"Wrong"}) Seed(u"Menu", item);
        Seed(u"Other", u"Bye");
        ASSERT_EQ(vault_->Connect(Bstr(u"System"), connection_.Put()), Platform::S_OK) << Testing::ErrorDescription();

        // The block finds its store through the session's MRContext property: an object that
        // carries the connection, the service name and the language. It is filled in completely
        // before it is put on the session.
        auto mr = ServiceBlocks::CreateContextObject();
        ServiceBlocks::PutByName(mr.Get(), Bstr(u"Connection"), Variant(static_cast<Platform::IDispatch*>(connection_.Get())));
        ServiceBlocks::PutByName(mr.Get(), Bstr(u"ServiceName"), Variant(Bstr(u"Menu")));
        ServiceBlocks::PutByName(mr.Get(), Bstr(u"LanguageID"), Variant(kEnglish));
        ServiceBlocks::PutByName(s_.session.Get(), Bstr(u"MRContext"), Variant(static_cast<Platform::IDispatch*>(mr.Get())));
        Log::AddSink(events_);
    }
    void TearDown() override
    {
        Log::RemoveSink(events_);
        CallControlTest::TearDown();
    }

    // An item committed through a connection of its own (a commit ends the connection).
    void Seed(const char16_t* service, const char16_t* item)
    {
        ComPtr<IMRConnection> seeding;
        ASSERT_EQ(vault_->Connect(Bstr(u"System"), seeding.Put()), Platform::S_OK) << Testing::ErrorDescription();
        ComPtr<IMRItem> opened;
        ASSERT_EQ(seeding->OpenItem(25, Bstr(service), Bstr(item), kEnglish, Bstr(u"wav"), opened.Put()),
                  Platform::S_OK)
            << Testing::ErrorDescription();
        // The store chooses the file name for the opened item. The file is written there before
        // the commit, and its name is kept under "service\item", for example "Menu\Hello". The
        // four bytes are no playable sound, as the tests compare only file names.
        Bstr file;
        ASSERT_EQ(opened->get_FileName(&file), Platform::S_OK);
        std::ofstream(file.Utf8(), std::ios::binary) << "RIFF";
        ASSERT_EQ(seeding->Commit(Platform::VARIANT_FALSE), Platform::S_OK) << Testing::ErrorDescription();
        files_[std::u16string(service) + u"\\" + item] = std::u16string(file.View());
    }
    // An unseeded path makes at() throw, so a mistyped name in a test stops it instead of
    // comparing against an empty string.
    std::u16string File(const std::u16string& path) { return files_.at(path); }
    // What the n-th playback played: one file, or the files of a list.
    std::vector<std::u16string> Played(std::size_t n)
    {
        // A single prompt arrives as a string and a list as an array of strings; both come back as
        // a vector. A value of another type gives an empty vector, which matches no expected
        // playback.
        const Variant v = s_.context->PlayedFiles(n);
        if (v.Type() == Platform::VT_BSTR) return {std::u16string(v.Str().View())};
        std::vector<std::u16string> files;
        if (v.Type() == (Platform::VT_ARRAY | Platform::VT_BSTR))
            for (const Variant& f : v.Array()->Elements()) files.emplace_back(f.Str().View());
        return files;
    }

    // Starts the menu over the data, by service name unless told otherwise, and waits for
    // it to sleep after its first prompt.
    std::future<HRESULT> Start(const MenuData& menu, bool byServiceName = true)
    {
        s_.Param(u"Data", Variant(Bstr(menu.Write())));
        if (byServiceName) s_.Param(u"ServiceName", Variant(Bstr(u"Menu")));
        // The count is read before the run starts. Read afterwards, it could already include the
        // menu's first sleep, and the wait would be for one more that may not come.
        const auto sleeps = clock.sleepsBegun();
        auto run = s_.Start(block_.Runner());
        // EXPECT is used because the function returns a value, and the ASSERT macros work only in
        // functions that return void.
        EXPECT_TRUE(clock.waitForSleepsBegun(sleeps + 1));
        return run;
    }
    // A key pressed, then the menu's next sleep.
    void Press(char key)
    {
        // As in Start, the count is taken before the key goes in. This helper is for keys after
        // which the menu goes on waiting; a key that ends the menu brings no further sleep and
        // belongs in PressLast.
        const auto sleeps = clock.sleepsBegun();
        ASSERT_EQ(s_.context->Press(key), Platform::S_OK);
        ASSERT_TRUE(clock.waitForSleepsBegun(sleeps + 1));
    }
    // Moves the virtual clock and checks that the menu went back to sleep, so it also proves that
    // the time passed did not end the menu. Use PassLast for the step that does.
    void Pass(std::chrono::milliseconds time)
    {
        const auto sleeps = clock.sleepsBegun();
        clock.advance(time);
        ASSERT_TRUE(clock.waitForSleepsBegun(sleeps + 1));
    }
    // A future gives its value once, so each run can be passed here, or to PressLast or PassLast,
    // a single time.
    static HRESULT Result(std::future<HRESULT>& run)
    {
        EXPECT_EQ(run.wait_for(Testing::kPatience), std::future_status::ready);
        return run.get();
    }
    // The last key pressed ends the menu.
    HRESULT PressLast(std::future<HRESULT>& run, char key)
    {
        EXPECT_EQ(s_.context->Press(key), Platform::S_OK);
        return Result(run);
    }
    HRESULT PassLast(std::future<HRESULT>& run, std::chrono::milliseconds time)
    {
        clock.advance(time);
        return Result(run);
    }

    ComPtr<IPromptVault> vault_;
    ComPtr<IMRConnection> connection_;
    // Filled by Seed: "service\item" to the file the store named for it.
    std::map<std::u16string, std::u16string> files_;
    // One session serves every run in a test, so its playbacks and requests add up from run to
    // run. Tests with several runs compare against a count taken beforehand.
    Session s_;
    BlockHarness<CAAMenuBlock> block_;
    // Collects the events written during the test; TearDown takes it off the log before the base
    // class cleans up.
    std::shared_ptr<Log::MemorySink> events_ = std::make_shared<Log::MemorySink>();
};

TEST_F(MenuTest, KeysEnterTheShortSequenceAfterTheWaitBetweenKeysOrTheLongOneWithinIt)
{
    auto run = Start(Menu());
    Press('1');
    // No sequence goes on from "12", so the second key ends the menu at once, with no wait.
    EXPECT_EQ(PressLast(run, '2'), 2); // 12, the second sequence
    EXPECT_EQ(Played(0), std::vector<std::u16string>{File(u"Menu\\Hello")});

    auto again = Start(Menu());
    Press('1');
    // "1" could still become "12", so the menu holds it for 5000 ms: after 4999 ms it is still
    // asleep, and one more millisecond enters "1" as the first sequence.
    Pass(4999ms); // still within the wait between keys
    EXPECT_EQ(PassLast(again, 1ms), 1);

    auto two = Start(Menu());
    EXPECT_EQ(PressLast(two, '2'), 3);
    // Each run must take its sinks off the telephony context again, however it ended; after three
    // runs none may be left.
    EXPECT_EQ(s_.context->DigitSinks(), 0u);
    EXPECT_EQ(s_.context->EventSinks(), 0u);
}

TEST_F(MenuTest, AWildcardSequencePushesTheKeyTypedForItsQuestionMark)
{
    // The list runs parallel to the menu's sequences: nothing is stored for "1", and "?" is stored
    // for "5?". Typing 57 therefore puts only the 7 into the digit buffer.
    s_.Param(u"SequencesToStore", Variant(Bstr(List({u"", u"?"}))));
    const MenuData menu = Menu({u"1", u"5?"});
    auto run = Start(menu);
    Press('5');
    EXPECT_EQ(PressLast(run, '7'), 2);
    EXPECT_EQ(s_.context->Buffer(), "7");
}

TEST_F(MenuTest, WrongEntriesCountOnlyWithAnInvalidEntryPrompt)
{
    MenuData menu = Menu({u"1", u"12"});
    menu.invalidPrompt = u"Wrong";
    auto run = Start(menu);
    Press('1');
    Press('3'); // the first invalid entry, at once: 13 begins no sequence
    Press('9'); // the second
    // The third wrong entry uses up the attempts, and the menu ends with 0. Its invalid-entry
    // prompt is still played but no reminder follows, which makes six playbacks: the greeting,
    // three times "Wrong" and twice "Again".
    EXPECT_EQ(PressLast(run, '8'), 0);
    const std::vector<std::u16string> plays[] = {{File(u"Menu\\Hello")}, {File(u"Menu\\Wrong")},
                                                 {File(u"Menu\\Again")}, {File(u"Menu\\Wrong")},
                                                 {File(u"Menu\\Again")}, {File(u"Menu\\Wrong")}};
    ASSERT_EQ(s_.context->PlayCount(), std::size(plays));
    for (std::size_t i = 0; i < std::size(plays); ++i) EXPECT_EQ(Played(i), plays[i]) << i;
    // The entered digits are cleared once for each of the three wrong entries.
    EXPECT_EQ(s_.context->Cleared(), 3);

    // Without one, wrong entries and silence only replay the reminder.
    menu.invalidPrompt.clear();
    // The first run's playbacks are still counted, so only the difference is checked: one
    // greeting, four reminders for the wrong keys and one for the 7000 ms of silence make six.
    const std::size_t before = s_.context->PlayCount();
    auto endless = Start(menu);
    for (char key : {'9', '8', '7', '6'}) Press(key);
    Pass(7000ms);
    EXPECT_EQ(s_.context->PlayCount() - before, 6u);
    // A stop ends the menu as key sequence 0.
    ASSERT_EQ(s_.stop->Fire(), Platform::S_OK);
    EXPECT_EQ(Result(endless), 1);
}

TEST_F(MenuTest, NoAttemptsLeftEndsTheMenuBeforeAnyPrompt)
{
    MenuData menu = Menu();
    menu.attemptsLimit = 0;
    s_.Param(u"Data", Variant(Bstr(menu.Write())));
    // Run is used in place of Start, because Start waits for a sleep and this menu ends without
    // one.
    EXPECT_EQ(s_.Run(block_.Runner()), 0);
    EXPECT_EQ(s_.context->PlayCount(), 0u);
}

TEST_F(MenuTest, TheOverallLimitEndsTheMenuAfterAWaitAndMovesTheSequencesBranchesByOne)
{
    MenuData menu = Menu();
    // The three waits of 7000 ms add up to 21000 ms. After the second only 14000 ms have passed,
    // so the menu goes on; the limit is passed during the third and noticed at its end, before
    // another reminder is played.
    menu.overallLimit = 20000;
    auto run = Start(menu);
    Pass(7000ms);  // the reminder
    Pass(7000ms);  // and again
    EXPECT_EQ(PassLast(run, 7000ms), 1); // 21 s: checked after the wait
    EXPECT_EQ(s_.context->PlayCount(), 3u);

    auto chosen = Start(menu);
    Press('1');
    // With an overall limit set, result 1 belongs to that limit and each sequence moves up by one:
    // "12" is at place 1 and gives 3, where it gives 2 without the limit.
    EXPECT_EQ(PressLast(chosen, '2'), 1 + 2);
}

TEST_F(MenuTest, AGreetingListPlaysEveryPathWithItsBackslashAndLeavesTheEmptyElementLast)
{
    s_.Param(u"Greeting", Variant(Bstr(List({u"Menu\\Hello", u"NoBackslash", u"Other\\Bye"}))));
    s_.Param(u"Reminder", Variant(Bstr(List({u"Menu\\Again"}))));
    // No service name is passed, as each path in the lists names its own service before the
    // backslash.
    auto run = Start(Menu(), false);
    const Variant greeting = s_.context->PlayedFiles(0);
    ASSERT_EQ(greeting.Type(), Platform::VT_ARRAY | Platform::VT_BSTR);
    // The array keeps the length of the list, three. "NoBackslash" is skipped and the later path
    // moves up, so the unused element ends up empty at the end and not in the middle.
    EXPECT_EQ(Played(0), (std::vector<std::u16string>{File(u"Menu\\Hello"), File(u"Other\\Bye"), u""}));
    Pass(7000ms);
    EXPECT_EQ(Played(1), std::vector<std::u16string>{File(u"Menu\\Again")});
    EXPECT_EQ(PressLast(run, '2'), 3);
}

TEST_F(MenuTest, DtmfDetectionIsOnForTheRunAndAnOtherModeIsPutBack)
{
    const struct {
        // Mode 2 is the one in force during the run. Mode 4 is replaced and then restored, mode 0
        // is replaced and left at 2, and a session already in mode 2 gets no request at all.
        std::int32_t before, after;
        std::vector<std::string> requests;
    } cases[] = {{4, 4, {"DetectDigits 2", "DetectDigits 4"}}, {0, 2, {"DetectDigits 2"}}, {2, 2, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        // The call keeps the requests of the earlier cases too, so only those added after this
        // point are compared.
        const std::size_t before = s_.call->Requests().size();
        s_.context->SetDetectDigitsMode(c.before);
        auto run = Start(Menu());
        EXPECT_EQ(s_.context->DetectDigitsMode(), 2);
        EXPECT_EQ(PressLast(run, '2'), 3);
        EXPECT_EQ(s_.context->DetectDigitsMode(), c.after);
        const std::vector<std::string> requests = s_.call->Requests();
        EXPECT_EQ(std::vector<std::string>(requests.begin() + static_cast<std::ptrdiff_t>(before), requests.end()),
                  c.requests);
    }
}

TEST_F(MenuTest, AMissingItemWritesItsEventAndFailsTheRun)
{
    MenuData menu = Menu();
    // Only the reminder is missing, yet the greeting is not played either: the run fails before
    // its first playback.
    menu.prompts[1] = u"Gone";
    s_.Param(u"Data", Variant(Bstr(menu.Write())));
    s_.Param(u"ServiceName", Variant(Bstr(u"Menu")));
    EXPECT_TRUE(Platform::FAILED(s_.Run(block_.Runner())));
    std::vector<std::vector<std::string>> written;
    // The sink receives events from other sources as well, so source and id are both checked. The
    // inserts are the item's name first and then its service.
    for (const auto& e : events_->Entries())
        if (e.source == kEventSource && e.id == kMediaItemMissingEvent) written.push_back(e.inserts);
    EXPECT_EQ(written, (std::vector<std::vector<std::string>>{{"Gone", "Menu"}}));
    EXPECT_EQ(s_.context->PlayCount(), 0u);
}

// The Data the scenario editor writes for a menu (its golden file), each of its five values a
// configuration property: keys "1" and "5?" behind "On timeout", the digit typed for "?" stored.
TEST_F(MenuTest, TheEditorsDataPlaysItsPromptsAndTakesItsKeys)
{
    std::FILE* file = std::fopen(KELVO_MENU_GOLDEN, "rb");
    ASSERT_NE(file, nullptr);
    // The buffer takes at most 512 bytes, and the text is then cut to the length actually read. A
    // golden file that grows beyond this would be read only in part.
    std::string text(512, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), file));
    std::fclose(file);
    const Bstr outer = Bstr::FromUtf8(text);
    CTextArchive archive(outer.View());
    AA::SerializedVector<AA::CInput> values;
    values.Deserialize(archive);
    ASSERT_EQ(values.size(), 5u);
    // The first value is the menu's Data, and the rest go in under their own names, so this run's
    // parameters come from the file alone. That is why the test starts the run itself and does not
    // call Start.
    for (const AA::CInput& value : values) s_.Param(value.Name().c_str(), value.Value());
    const MenuData menu = MenuData::Read(values[0].Value().Str().View());
    EXPECT_EQ(menu.overallLimit, 20000);
    EXPECT_EQ(menu.invalidPrompt, u"Menu\\Wrong");

    const auto sleeps = clock.sleepsBegun();
    auto run = s_.Start(block_.Runner());
    ASSERT_TRUE(clock.waitForSleepsBegun(sleeps + 1));
    EXPECT_EQ(Played(0), std::vector<std::u16string>{File(u"Menu\\Hello")});
    Press('9');  // no key of the menu
    EXPECT_EQ(Played(1), std::vector<std::u16string>{File(u"Menu\\Wrong")});
    Press('5');
    // The file sets an overall limit, so result 1 is "On timeout", 2 is the key "1" and 3 is "5?".
    EXPECT_EQ(PressLast(run, '7'), 3);
    EXPECT_EQ(s_.context->Buffer(), "7");
}

TEST_F(MenuTest, ASessionWithoutAPromptStoreFailsWithTheAssertion)
{
    // An empty Variant is neither of the two object types the assertion accepts, so the run fails
    // before it reaches a prompt. The description is compared character by character, including
    // its uneven spacing.
    ServiceBlocks::PutByName(s_.session.Get(), Bstr(u"MRContext"), Variant());
    s_.Param(u"Data", Variant(Bstr(Menu().Write())));
    EXPECT_EQ(s_.Run(block_.Runner()), Platform::E_FAIL);
    EXPECT_EQ(Testing::ErrorDescription(),
              "Assertion failed - vMrObject.vt == VT_UNKNOWN || vMrObject.vt ==VT_DISPATCH");
}

} // namespace
} // namespace KELvo::Greeter
