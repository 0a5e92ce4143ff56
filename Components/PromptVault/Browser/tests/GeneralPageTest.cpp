// The General page offscreen in the item property sheet, over the real store: what the
// command-state word allows, Apply's refusals and what it writes, Cancel's rollback,
// recording and playback on the virtual clock through ALSA's file plugin, import and
// export, and the Ctrl-key shortcuts; and the Select Locale dialog.
#include "Components/PromptVault/Browser/ItemPropertySheet.h"
#include "Components/PromptVault/Browser/LanguageNames.h"
#include "Components/PromptVault/Browser/SelectLocaleDialog.h"
#include "Components/PromptVault/Browser/tests/EditingFixture.h"

#include "Platform/Media/Wave.h"
#include "Testing/RunProgram.h"
#include "Testing/ScopedEnv.h"
#include "Testing/TempDirectory.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"
#include "Testing/VirtualClock.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTreeWidget>

#include <cmath>
#include <sstream>
#include <thread>

namespace KELvo::PromptEditing {
namespace {

// Must be initialized before the fixtures and dialogs below create widgets.
[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

using namespace Platform;
using Platform::Ui::MessageAnswer;
namespace fs = std::filesystem;

using Tests::ReadBytes;

using Tests::ToneWave;

// Puts a real property sheet over the seeded store and replaces what a user or machine would
// supply: answers, file choices, time and sound devices. A test seeds its items first, then calls
// Open and drives the page it returns.
class GeneralPageTest : public Tests::VaultCase {
protected:
    void SetUp() override
    {
        VaultCase::SetUp();
        UseDevices(true);
    }
    // Destroys the sheet while the store, clock and prompter it works with still exist.
    void TearDown() override { sheet_.reset(); }
    // ALSA's default device on files of the case's own, or none.
    void UseDevices(bool present)
    {
        // The two states use different files. none.conf defines the null device but no default
        // one, which is how a machine without sound is imitated.
        const fs::path conf = dir_.Path() / (present ? "asound.conf" : "none.conf");
        std::ofstream out(conf);
        out << "pcm.null { type null }\n";
        if (present)
            out << "pcm.!default { type file slave.pcm \"null\" file \"" << Played().string() << "\" infile \""
                << Capture().string() << "\" format \"raw\" }\n";
        // Closed by hand so that the whole configuration is on disk before the variable names it.
        out.close();
        // Recording reads from this file, which is made once and kept by later calls. At 16000
        // bytes a second (8 kHz, 16 bits, mono) its 80000 bytes last five seconds.
        if (!fs::exists(Capture())) std::ofstream(Capture(), std::ios::binary) << std::string(80000, '\x80');
        // emplace destroys the previous setting before it builds the new one, so two of them never
        // overlap.
        env_.emplace("ALSA_CONFIG_PATH", conf.string());
    }
    fs::path Played() const { return dir_.Path() / "played.raw"; }
    fs::path Capture() const { return dir_.Path() / "capture.raw"; }

    // Replaces the sheet of an earlier call, so a page reference from that call is dead
    // afterwards. The new sheet is built before the old one is destroyed. It gets the virtual
    // clock, which stands still until a test advances it.
    CItemGeneralPage& Open(std::u16string_view user, std::u16string_view name)
    {
        sheet_ = std::make_unique<CItemPropertySheet>(std::u16string(user), u"Greetings", std::u16string(name), vault_,
                                                      0, nullptr, &clock_);
        sheet_->show();
        QApplication::processEvents();
        return *sheet_->GeneralPage();
    }
    static void Select(CItemGeneralPage& page, int row)
    {
        page.Locales()->clearSelection();
        page.Locales()->topLevelItem(row)->setSelected(true);
    }
    // Returns the messages in the order they were shown, as std::string so that a failed
    // comparison prints readable text.
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> out;
        for (const auto& m : prompter_.messages) out.push_back(m.text.toStdString());
        return out;
    }

    // Members are destroyed in reverse order: the sheet before the clock, the prompter and the
    // ALSA setting, and the folder with the device files last. Keep this order when adding one.
    Testing::TempDirectory dir_{"editing-page"};
    std::optional<Testing::ScopedEnv> env_;
    Testing::ScriptedPrompter prompter_;
    Testing::VirtualClock clock_;
    std::unique_ptr<CItemPropertySheet> sheet_;
};

// Compares the whole command word and not single bits, so a command that is wrongly allowed fails
// as surely as one that is missing. Three controls are then checked against their bits.
TEST_F(GeneralPageTest, TheCommandStateWordFollowsTheItemAndTheMachine)
{
    const std::string sound = ToneWave(100);
    {
        // 73 and 72 locales of one user in one go.
        ComPtr<IMRConnection> c = Connect(u"anna");
        // "all" gets every language on offer, while "most" lacks 1066 and so has exactly one left
        // to add. All seeds share one connection and are committed together below.
        for (LANGID id : kBrowserLanguages) {
            Seed(u"anna", u"all", id, u"All", &sound, c.Get());
            if (id != 1066) Seed(u"anna", u"most", id, u"Most", &sound, c.Get());
        }
        ASSERT_EQ(c->Commit(VARIANT_FALSE), S_OK);
    }
    Seed(u"anna", u"one", 1033, u"One", &sound);
    Seed(u"System", u"shipped", 1033, u"Shipped", &sound);
    // Everything except CmdAddLocale. The cases add or remove bits from this set, and CmdOpen,
    // CmdSave and CmdLocales stay in all of them.
    constexpr std::uint32_t kAllFile = CmdRemoveLocale | CmdEditName | CmdEditDescription | CmdSeek | CmdPlay |
                                       CmdRecord | CmdOpen | CmdSave | CmdLocales;
    // Adding needs a language that is still free, so it is off at 73 locales and on at 72.
    // Removing is off for a single locale. Another user's system version can't be renamed,
    // described or removed, but it can still be played, recorded over and replaced by import.
    // Without devices seeking, playing and recording go, while import and export remain.
    struct Case {
        const char* what;
        const char16_t* user;
        const char16_t* item;
        bool devices;
        std::uint32_t word;
    } cases[] = {
        {"73 locales", u"anna", u"all", true, kAllFile},
        {"72 locales", u"anna", u"most", true, kAllFile | CmdAddLocale},
        {"one locale", u"anna", u"one", true, (kAllFile & ~CmdRemoveLocale) | CmdAddLocale},
        {"a system version of another user", u"anna", u"shipped", true,
         (kAllFile & ~(CmdRemoveLocale | CmdEditName | CmdEditDescription)) | CmdAddLocale},
        {"the system user's own", u"System", u"shipped", true, (kAllFile & ~CmdRemoveLocale) | CmdAddLocale},
        {"no devices", u"anna", u"one", false,
         (kAllFile & ~(CmdRemoveLocale | CmdSeek | CmdPlay | CmdRecord)) | CmdAddLocale},
    };
    for (const Case& c : cases) {
        // Has to come before Open, because the state is read as soon as the page is shown.
        UseDevices(c.devices);
        CItemGeneralPage& page = Open(c.user, c.item);
        EXPECT_EQ(page.CommandState(), c.word) << c.what;
        EXPECT_EQ(page.AddButton()->isEnabled(), (c.word & CmdAddLocale) != 0) << c.what;
        EXPECT_EQ(page.NameBox()->isEnabled(), (c.word & CmdEditName) != 0) << c.what;
        EXPECT_EQ(page.ToolAction(kPlay)->isEnabled(), (c.word & CmdPlay) != 0) << c.what;
    }
    // None of the cases may raise a message, not even the one without devices.
    EXPECT_TRUE(prompter_.messages.empty());
}

TEST_F(GeneralPageTest, APageWhoseItemCannotBeReopenedShowsItButAllowsNothing)
{
    // The user's own version of a shipped prompt, whose file the store cannot write when it
    // opens the version for change (a folder stands where the file should be).
    const std::string sound = ToneWave(100);
    Seed(u"System", u"shipped", 1033, u"Please hold", &sound);
    Seed(u"anna", u"shipped", 1033, u"Bitte warten", &sound);
    {
        // Loaded just to learn where the store keeps the sound file of this version.
        MediaItem probe(u"Greetings", u"anna", u"shipped");
        // The temporary connection lives until the end of this full expression, so the raw pointer
        // from Get is valid for the call and no longer.
        ASSERT_TRUE(probe.Load(Connect(u"anna").Get()));
        const fs::path file = Utf16ToUtf8(probe.FindLanguage(1033)->filePath);
        fs::remove(file);
        // The folder gets a child because a folder with something in it can't be removed by a
        // plain remove or replaced by a rename.
        fs::create_directories(file / "blocked");
    }
    CItemGeneralPage& page = Open(u"anna", u"shipped");
    EXPECT_EQ(Texts(), std::vector<std::string>{"Can not open item in Zuvud Uzodaruzev for modification."});
    // Zero means that even import and export are off. The row and the name are still shown, and
    // the name is that of the user's version, not of the shipped one.
    EXPECT_EQ(page.CommandState(), 0u);
    EXPECT_EQ(page.Locales()->topLevelItemCount(), 1);
    EXPECT_EQ(page.NameBox()->text(), QStringLiteral("Bitte warten"));
    EXPECT_FALSE(page.NameBox()->isEnabled());
}

TEST_F(GeneralPageTest, ApplyRefusesBadNamesAndWritesOnlyWhatChanged)
{
    const std::string sound = ToneWave(100);
    Seed(u"anna", u"mine", 1033, u"Mine", &sound);
    Seed(u"anna", u"mine", 1031, u"Mine");
    Seed(u"anna", u"other", 1033, u"Taken Name", &sound);
    CItemGeneralPage& page = Open(u"anna", u"mine");
    // Nothing changed: nothing asked, nothing written.
    EXPECT_TRUE(page.OnApply());
    EXPECT_TRUE(prompter_.messages.empty());

    // The first name is nothing but white space, including a no-break space, and counts as empty.
    // The second matches "Taken Name" of another item once trimmed and compared without regard to
    // case.
    struct Refusal {
        QString name;
        std::string message;
        QString left;
    } refusals[] = {
        {QStringLiteral(" \t\u00A0 "), "Empty item name is not allowed.", QString()},
        {QStringLiteral("  taken NAME\u00A0"), "Item with this name already exist.", QStringLiteral("taken NAME")},
    };
    for (const Refusal& r : refusals) {
        prompter_.messages.clear();
        page.NameBox()->setText(r.name);
        // setText doesn't emit textEdited, which Qt keeps for typing by the user, so the signal is
        // sent by hand to let the page notice the change.
        emit page.NameBox()->textEdited(r.name);
        EXPECT_FALSE(page.OnApply());
        EXPECT_EQ(Texts(), std::vector<std::string>{r.message});
        // The trimmed text remains in the box after a refusal, which shows that trimming comes
        // before the checks.
        EXPECT_EQ(page.NameBox()->text(), r.left);
    }
    // German has no sound: asked, and No keeps the sheet open with nothing written.
    prompter_.messages.clear();
    page.NameBox()->setText(QStringLiteral("  New Name "));
    emit page.NameBox()->textEdited(page.NameBox()->text());
    // Answers the question about missing sound. The edit survives a No, so the second OnApply asks
    // again without any new typing.
    prompter_.answers = {MessageAnswer::No};
    EXPECT_FALSE(page.OnApply());
    ASSERT_EQ(prompter_.messages.size(), 1u);
    EXPECT_EQ(prompter_.messages[0].text.toStdString(),
              "File doesn't exist or not recorded for locales:\nGerman.\nContinue?");
    EXPECT_EQ(prompter_.messages[0].buttons, Platform::Ui::MessageButtons::YesNo);
    // The second button of a Yes/No question is No, so pressing Enter doesn't go ahead by
    // accident.
    EXPECT_EQ(prompter_.messages[0].defaultButton, Platform::Ui::DefaultButton::Second);
    prompter_.answers = {MessageAnswer::Yes};
    EXPECT_TRUE(page.OnApply());
    EXPECT_EQ(page.NameBox()->text(), QStringLiteral("New Name"));
    EXPECT_FALSE(page.IsModifiedItem());

    // Loads the item again over a new connection, so the checks see what is in the store and not
    // what the page holds.
    MediaItem stored(u"Greetings", u"anna", u"mine");
    ASSERT_TRUE(stored.Load(Connect(u"anna").Get()));
    EXPECT_EQ(stored.DisplayName(), u"New Name");
    // One name box serves the whole item: the new name reaches the German locale too, although it
    // has no sound.
    EXPECT_EQ(stored.FindLanguage(1031)->displayName, u"New Name");
}

TEST_F(GeneralPageTest, CancelRollsAnAddedLocaleBack)
{
    const std::string sound = ToneWave(100);
    Seed(u"anna", u"mine", 1033, u"Mine", &sound);
    CItemGeneralPage& page = Open(u"anna", u"mine");
    // Queued before AddLocale because the handler runs while that call has its dialog open. The
    // cast relies on AddLocale opening no other kind of dialog.
    prompter_.dialogs.push_back([](QDialog& d) {
        auto& dialog = static_cast<SelectLocaleDialog&>(d);
        // Finds Russian by the language identifier stored with the row, so neither the order of
        // the list nor the language of its texts matters.
        for (int i = 0; i < dialog.List()->count(); ++i)
            if (dialog.List()->item(i)->data(Qt::UserRole).toInt() == 1049) dialog.List()->item(i)->setSelected(true);
        dialog.accept();
    });
    page.AddLocale();
    ASSERT_EQ(page.Locales()->topLevelItemCount(), 2);
    EXPECT_EQ(page.Locales()->topLevelItem(1)->text(0), QStringLiteral("Russian"));
    EXPECT_EQ(page.Locales()->topLevelItem(1)->text(1), QStringLiteral("User Defined"));
    EXPECT_TRUE(page.IsModifiedItem());
    // The added locale is already visible in the page, so it has to be undone, not just left
    // unsaved. The sheet is gone before another connection looks at the store.
    sheet_->Cancel();
    sheet_.reset();
    MediaItem stored(u"Greetings", u"anna", u"mine");
    ASSERT_TRUE(stored.Load(Connect(u"anna").Get()));
    EXPECT_EQ(stored.Languages().size(), 1u);
}

TEST_F(GeneralPageTest, RecordingEndsOnAWholeSecondUnlessItsFractionIsShort)
{
    Seed(u"anna", u"mine", 1033, u"Mine");
    // A stop at 2200 ms takes effect at once. At 2500 ms it is held back by 500 ms and lands on
    // 3000. The limit between a short and a long fraction lies somewhere between these two cases.
    struct Case {
        int stopAfterMs;
        int savedAtMs;
    } cases[] = {{2200, 2200}, {2500, 3000}};
    for (const Case& c : cases) {
        CItemGeneralPage& page = Open(u"anna", u"mine");
        const auto start = clock_.now();
        page.RunCommand(kRecord);
        ASSERT_TRUE(page.IsRecording()) << Texts().size();
        clock_.advance(std::chrono::milliseconds(c.stopAfterMs));
        std::thread waker;
        // For the long fraction, Stop sleeps on the virtual clock inside RunCommand, so this
        // thread can't move the time itself. The helper waits until one sleeper is registered and
        // then advances the remaining 500 ms. Without it the call would not return. The short case
        // gets no helper, since Stop must not sleep there.
        if (c.savedAtMs != c.stopAfterMs) {
            waker = std::thread([&] {
                if (clock_.waitForSleepers(1)) clock_.advance(std::chrono::milliseconds(c.savedAtMs - c.stopAfterMs));
            });
        }
        page.RunCommand(kStop);
        // A thread that is still joinable when destroyed ends the program, so it is joined before
        // the checks.
        if (waker.joinable()) waker.join();
        EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(page.StopTick() - start).count(), c.savedAtMs);
        EXPECT_FALSE(page.IsRecording());
        // The value one role past the language identifier is true once the locale has sound.
        EXPECT_TRUE(page.Locales()->topLevelItem(0)->data(0, Qt::UserRole + 1).toBool());
        // The streamed part is evaluated only when the check fails, so front is never called on an
        // empty list.
        EXPECT_TRUE(Texts().empty()) << Texts().front();
    }
}

TEST_F(GeneralPageTest, TheRecordingProgressHalvesItsDistanceEveryMinute)
{
    Seed(u"anna", u"mine", 1033, u"Mine");
    CItemGeneralPage& page = Open(u"anna", u"mine");
    page.RunCommand(kRecord);
    ASSERT_TRUE(page.IsRecording());
    // A recording has no known end, so the bar covers half of what remains of its 10000 steps in
    // each minute: 5000 after one, 5000 + 2500 = 7500 after two.
    for (const auto& [minutes, value] : {std::pair{1, 5000}, std::pair{2, 7500}}) {
        clock_.advance(std::chrono::minutes(1));
        // Advancing the virtual clock fires no Qt timer, so the handler is called directly.
        page.OnTimer();
        QApplication::processEvents();
        EXPECT_EQ(page.Trackbar()->value(), value) << minutes;
    }
    // Stopped at exactly 120 seconds there is no fraction to wait for, so no second thread is
    // needed here.
    page.RunCommand(kStop);
}

TEST_F(GeneralPageTest, PlayStartsAtTheTrackbarsFractionAndADragResumesAtTheRelease)
{
    const std::string sound = ToneWave(1000);
    Seed(u"anna", u"mine", 1033, u"Mine", &sound);
    CItemGeneralPage& page = Open(u"anna", u"mine");
    EXPECT_EQ(page.LengthText()->text(), QStringLiteral("00:01"));
    // The header written by ToneWave takes 44 bytes. What follows is the samples, 16000 bytes for
    // this one second.
    const std::string pcm = sound.substr(44);
    // Each playback opens the device's file afresh once the previous one is gone.
    const auto playedFrom = [&](std::size_t offset) -> ::testing::AssertionResult {
        // Compares everything the device received, so both a wrong start and a cut end are caught.
        // On failure it prints sizes, since the samples would be unreadable.
        const std::string bytes = ReadBytes(Played());
        if (bytes == pcm.substr(offset)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << bytes.size() << " bytes played where " << pcm.size() - offset
                                             << " from byte " << offset << " were expected";
    };
    // The page learns of the end through the event loop, so events are processed on every poll and
    // once more for updates still queued.
    const auto waitForTheEnd = [&] {
        const bool ended = Testing::Eventually([&] {
            QApplication::processEvents();
            return !page.IsPlaying();
        });
        QApplication::processEvents();
        return ended;
    };
    // 2500 of 10000 steps is a quarter, so playback begins 4000 bytes into the samples and 12000
    // bytes reach the device.
    page.Trackbar()->setValue(2500);
    page.RunCommand(kPlay);
    ASSERT_TRUE(page.IsPlaying());
    ASSERT_TRUE(waitForTheEnd());
    EXPECT_TRUE(playedFrom(pcm.size() / 4));
    EXPECT_EQ(page.Trackbar()->value(), 10000);

    // A drag stops playback; the release plays again from there.
    page.Trackbar()->setValue(2500);
    page.RunCommand(kPlay);
    ASSERT_TRUE(page.IsPlaying());
    page.OnTrackbar(kThumbTrack);
    EXPECT_FALSE(page.IsPlaying());
    // During a drag Play is off as well, so playback can't start again before the release.
    EXPECT_EQ(page.CommandState() & CmdPlay, 0u);
    // Removes what was played before the drag, so that the check below sees the resumed playback
    // alone.
    fs::remove(Played());
    // The bar is moved before the release is reported, because the release plays from the bar's
    // current value: 5000 steps is byte 8000.
    page.Trackbar()->setValue(5000);
    page.OnTrackbar(kThumbPosition);
    EXPECT_TRUE(page.IsPlaying());
    ASSERT_TRUE(waitForTheEnd());
    EXPECT_TRUE(playedFrom(pcm.size() / 2));
    EXPECT_EQ(page.Trackbar()->value(), 10000);

    // From the end the next Play starts over.
    fs::remove(Played());
    // The bar stands at 10000 after the last run. Starting from that fraction would play nothing,
    // so Play goes back to the beginning.
    page.RunCommand(kPlay);
    ASSERT_TRUE(waitForTheEnd());
    EXPECT_TRUE(playedFrom(0));
}

TEST_F(GeneralPageTest, ImportRefusesTextAndExportProposesACleanName)
{
    const std::string sound = ToneWave(200);
    Seed(u"anna", u"mine", 1033, u"a/b:c.d<e>f\"g\\h|i", &sound);
    CItemGeneralPage& page = Open(u"anna", u"mine");
    // The extension says wave and the content doesn't, so the refusal has to come from looking
    // into the file.
    const fs::path text = dir_.Path() / "notes.wav";
    std::ofstream(text) << "just some text";
    prompter_.files = {QString::fromStdString(text.string())};
    page.RunCommand(kOpen);
    EXPECT_EQ(Texts(), std::vector<std::string>{"File " + text.string() + " is not in wave format (.wav)."});

    // Neither folder exists and the name has no extension. Export must create both levels and
    // append .wav.
    const fs::path target = dir_.Path() / "new" / "folder" / "exported";
    prompter_.files = {QString::fromStdString(target.string())};
    page.RunCommand(kSave);
    // The refused import asked for a file too, so the export's request is the second entry.
    ASSERT_EQ(prompter_.fileChoices.size(), 2u);
    EXPECT_TRUE(prompter_.fileChoices[1].save);
    // Eight characters, among them the slash, the colon and the dot, each become a space in the
    // proposed file name.
    EXPECT_EQ(prompter_.fileChoices[1].start, QStringLiteral("a b c d e f g h i"));
    EXPECT_EQ(ReadBytes(target.string() + ".wav"), sound);

    // A working-format import lands in the item byte for byte.
    const fs::path wave = dir_.Path() / "other.wav";
    const std::string other = ToneWave(300);
    std::ofstream(wave, std::ios::binary) << other;
    prompter_.files = {QString::fromStdString(wave.string())};
    prompter_.messages.clear();
    page.RunCommand(kOpen);
    EXPECT_TRUE(Texts().empty());
    Bstr file;
    ASSERT_EQ(page.Item().Languages().begin()->second.Effective()->item->get_FileName(&file), S_OK);
    // The stored file has a header of 46 bytes and the source one of 44, so each is cut at its own
    // length and only the samples are compared.
    EXPECT_EQ(ReadBytes(file.Utf8()).substr(46), other.substr(44));
}

TEST_F(GeneralPageTest, ImportingIntoAnotherUsersSystemVersionMakesTheUsersOwn)
{
    const std::string shipped = ToneWave(200);
    Seed(u"System", u"shipped", 1033, u"Please hold", &shipped);
    Seed(u"System", u"shipped", 1049, u"Ждите", &shipped);
    CItemGeneralPage& page = Open(u"anna", u"shipped");
    // The second column shows which version is in effect: "Original" for the shipped one,
    // "Modified" once the user has a version over it.
    EXPECT_EQ(page.Locales()->topLevelItem(0)->text(1), QStringLiteral("Original"));
    // A 44.1 kHz stereo file, as a desktop tool saves one.
    const fs::path source = dir_.Path() / "stereo.wav";
    // Needs the sox program on the test machine. A failure to produce the file stops the test
    // here, before the import is tried.
    ASSERT_EQ(Testing::RunProgram("sox", {"-n", "-r", "44100", "-c", "2", "-b", "16", source.string(), "synth", "0.5",
                                          "sine", "400"})
                  .exitCode,
              0);
    prompter_.files = {QString::fromStdString(source.string())};
    page.RunCommand(kOpen);
    EXPECT_TRUE(Texts().empty()) << Texts().front();
    EXPECT_EQ(page.Locales()->topLevelItem(0)->text(1), QStringLiteral("Modified"));
    EXPECT_TRUE(page.Locales()->topLevelItem(0)->data(0, Qt::UserRole + 1).toBool());
    // Applied, the store holds the user's version in the working format.
    EXPECT_TRUE(page.OnApply());
    {
        MediaItem stored(u"Greetings", u"anna", u"shipped");
        ASSERT_TRUE(stored.Load(Connect(u"anna").Get()));
        const LanguageRecord* own = stored.FindLanguage(1033);
        ASSERT_NE(own, nullptr);
        // The shipped version must stay beneath the new one, so the record found for this user may
        // not carry the system status.
        EXPECT_NE(own->status, MRItemStatus_System);
        const std::string file = ReadBytes(Utf16ToUtf8(own->filePath));
        // substr throws when it starts beyond the end of the string, so the length is settled
        // first.
        ASSERT_GT(file.size(), 46u);
        // Checks the sixteen bytes of format fields from offset 20. The explicit length is needed
        // because the literal contains zero bytes.
        EXPECT_EQ(file.substr(20, 16),
                  std::string("\x01\x00\x01\x00\x40\x1f\x00\x00\x80\x3e\x00\x00\x02\x00\x10\x00", 16));
        // Half a second at 44100 Hz is 22050 frames, which become 4000 mono samples at 8000 Hz, or
        // 8000 bytes. The margin of 4 bytes allows two samples of rounding in the conversion.
        EXPECT_NEAR(static_cast<double>(file.size() - 46), 8000.0, 4.0); // half a second of 16-bit samples
    }
    // Removing the user's version shows the system one again in the same row.
    ASSERT_TRUE(page.IsCommandEnabled(CmdRemoveLocale));
    // Removal is allowed now because the version in effect is the user's own. The shipped one
    // comes back into view, so the number of rows stays at two.
    page.RemoveLocale();
    ASSERT_EQ(page.Locales()->topLevelItemCount(), 2);
    EXPECT_EQ(page.Locales()->topLevelItem(0)->text(1), QStringLiteral("Original"));
    EXPECT_TRUE(page.Locales()->topLevelItem(0)->isSelected());
}

TEST_F(GeneralPageTest, ExportOffersTheChoiceAgainWhenTheFolderCannotBeMade)
{
    const std::string sound = ToneWave(100);
    Seed(u"anna", u"mine", 1033, u"Mine", &sound);
    CItemGeneralPage& page = Open(u"anna", u"mine");
    // A plain file where the path needs a folder makes the first choice impossible to create.
    std::ofstream(dir_.Path() / "plain") << "a file, not a folder";
    const fs::path blocked = dir_.Path() / "plain" / "sub" / "out.wav";
    const fs::path good = dir_.Path() / "out.wav";
    // The second name is used only if export asks again after the message. Giving up at the first
    // failure would leave one file choice and no exported file.
    prompter_.files = {QString::fromStdString(blocked.string()), QString::fromStdString(good.string())};
    page.RunCommand(kSave);
    ASSERT_EQ(prompter_.messages.size(), 1u);
    EXPECT_EQ(prompter_.messages[0].text.toStdString(),
              "Folder doesn't exist: \"" + (dir_.Path() / "plain" / "sub").string() + "/\".");
    EXPECT_EQ(prompter_.messages[0].caption, QStringLiteral("Save As"));
    EXPECT_EQ(prompter_.fileChoices.size(), 2u);
    EXPECT_EQ(ReadBytes(good), sound);
}

TEST_F(GeneralPageTest, CtrlKeysRunTheirCommandOncePerPressAndNotWithShift)
{
    const std::string sound = ToneWave(100);
    Seed(u"anna", u"mine", 1033, u"Mine", &sound);
    CItemGeneralPage& page = Open(u"anna", u"mine");
    std::filesystem::remove(Played());
    // Sends the key to the name box, where the focus of a typing user would be, so the page has to
    // pick up the shortcut from a child widget. The flag marks the event as an auto-repeat of a
    // held key.
    const auto press = [&](Qt::KeyboardModifiers mods, bool repeat) {
        QKeyEvent event(QEvent::KeyPress, Qt::Key_P, mods, QString(), repeat);
        QApplication::sendEvent(page.NameBox(), &event);
        QApplication::processEvents();
    };
    press(Qt::ControlModifier | Qt::ShiftModifier, false);
    EXPECT_FALSE(page.IsPlaying());
    press(Qt::ControlModifier, false);
    EXPECT_TRUE(page.IsPlaying());
    // Playback must be over before the repeated key is sent. Otherwise the last check couldn't
    // tell an ignored key from the first playback still running.
    ASSERT_TRUE(Testing::Eventually([&] {
        QApplication::processEvents();
        return !page.IsPlaying();
    }));
    press(Qt::ControlModifier, true);
    EXPECT_FALSE(page.IsPlaying());
}

TEST(SelectLocaleTest, TheListLeavesOutTheItemsLanguagesAndOkWaitsForAChoice)
{
    SelectLocaleDialog all({});
    ASSERT_EQ(all.List()->count(), 73);
    EXPECT_EQ(all.List()->item(0)->text(), QStringLiteral("Language Neutral"));
    EXPECT_EQ(all.List()->item(0)->data(Qt::UserRole).toInt(), 0);
    EXPECT_FALSE(all.OkButton()->isEnabled());
    // Nothing chosen is -1, because 0 is a real choice: the neutral language in the first row.
    EXPECT_EQ(all.ChosenLanguage(), -1);
    all.List()->item(0)->setSelected(true);
    EXPECT_TRUE(all.OkButton()->isEnabled());
    EXPECT_EQ(all.ChosenLanguage(), 0);

    SelectLocaleDialog some({1033, 1049});
    // Two of the 73 languages are taken, which leaves 71.
    EXPECT_EQ(some.List()->count(), 71);
    for (int i = 0; i < some.List()->count(); ++i) {
        const int id = some.List()->item(i)->data(Qt::UserRole).toInt();
        EXPECT_TRUE(id != 1033 && id != 1049);
    }
    // Cancel after a choice keeps it; the caller goes by the result.
    some.List()->item(3)->setSelected(true);
    const int chosen = some.ChosenLanguage();
    // Rejecting doesn't clear the selection, so a caller that looked at ChosenLanguage alone would
    // take a cancelled choice for a real one.
    some.reject();
    EXPECT_EQ(some.result(), QDialog::Rejected);
    EXPECT_EQ(some.ChosenLanguage(), chosen);
    // A double click ends it with OK.
    SelectLocaleDialog clicked({});
    clicked.show();
    clicked.List()->item(5)->setSelected(true);
    // Emitted by hand in place of two mouse clicks. The row was selected beforehand, as the first
    // click would have done.
    emit clicked.List()->itemDoubleClicked(clicked.List()->item(5));
    EXPECT_EQ(clicked.result(), QDialog::Accepted);
    EXPECT_EQ(clicked.ChosenLanguage(), clicked.List()->item(5)->data(Qt::UserRole).toInt());

    // An item that has every language leaves nothing to offer, and OK can't be enabled. The page
    // keeps AddLocale off in this state, as the case with 73 locales shows.
    std::vector<std::uint16_t> every(kBrowserLanguages.begin(), kBrowserLanguages.end());
    SelectLocaleDialog none(every);
    EXPECT_EQ(none.List()->count(), 0);
    EXPECT_FALSE(none.OkButton()->isEnabled());
}

} // namespace
} // namespace KELvo::PromptEditing
