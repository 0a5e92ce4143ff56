// The prompt's General page offscreen over the real store on SQLite, with ALSA's file plugin
// as the sound device and the virtual clock as the tick source: the enable flags, recording
// and its stop on a full second, files that are refused, Apply and Cancel, and the shortcuts.
#include "Components/Mmc/PromptVaultConsole/GeneralPage.h"

#include "Components/PromptVault/Browser/SelectLocaleDialog.h"
#include "Components/PromptVault/Browser/tests/EditingFixture.h"
#include "Platform/Ui/PropertySheet.h"
#include "Testing/RunProgram.h"
#include "Testing/ScopedEnv.h"
#include "Testing/TempDirectory.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/Screenshots.h"
#include "Testing/Ui/ScriptedPrompter.h"
#include "Testing/VirtualClock.h"
#include "Testing/Wait.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

namespace KELvo::PromptVaultConsole {
namespace {

// Initialised before main, so the offscreen setup is done before a case builds its first widget.
// Its value is not read again.
[[maybe_unused]] const bool g_app = Testing::UseOffscreenApplication();

using namespace Platform;
namespace fs = std::filesystem;
using PromptEditing::Tests::ToneWave;

// Works on the plain state alone, without a widget or a store. Each row changes one condition of a
// page on which everything but Stop is on.
TEST(PageFlagsTest, EachFlagFollowsThePageState)
{
    PageState base;
    base.connected = base.valid = base.hasInput = base.hasOutput = base.selected = base.filePresent = true;
    base.languages = base.rows = 2;
    base.selectedStatus = kStatusUser;
    // The eleven low bits without Stop, which is on only while the page records or plays.
    const std::uint32_t all = 0x7FF & ~kFlagStop;
    // Add ends at 74 languages and Remove at one. A system version locks name and description
    // unless the user is System. Recording leaves nothing but Stop, while playing keeps the texts,
    // the slider and the list usable.
    struct Case {
        const char* what;
        std::function<void(PageState&)> change;
        std::uint32_t flags;
    } cases[] = {
        {"an own version", [](PageState&) {}, all},
        {"74 languages", [](PageState& s) { s.languages = 74; }, all & ~kFlagAdd},
        {"one language", [](PageState& s) { s.languages = s.rows = 1; }, all & ~kFlagRemove},
        {"a system version of another user", [](PageState& s) { s.selectedStatus = kStatusSystem; },
         all & ~(kFlagName | kFlagDescription)},
        {"a system version of System", [](PageState& s) { s.selectedStatus = kStatusSystem, s.systemUser = true; }, all},
        {"no input device", [](PageState& s) { s.hasInput = false; }, all & ~kFlagRecord},
        {"no output device", [](PageState& s) { s.hasOutput = false; }, all & ~kFlagPlay},
        {"no sound file", [](PageState& s) { s.filePresent = false; }, all & ~(kFlagSlider | kFlagPlay | kFlagSave)},
        {"recording", [](PageState& s) { s.recording = true; }, kFlagStop},
        {"playing", [](PageState& s) { s.playing = true; },
         kFlagName | kFlagDescription | kFlagSlider | kFlagStop | kFlagList},
        {"nothing selected", [](PageState& s) { s.selected = false; },
         kFlagAdd | kFlagName | kFlagDescription | kFlagList},
        {"no connection", [](PageState& s) { s.connected = false; }, 0},
    };
    for (const Case& c : cases) {
        // Each row starts from a fresh copy, so changes don't add up.
        PageState s = base;
        c.change(s);
        EXPECT_EQ(EnableFlags(s), c.flags) << c.what;
    }
    // 125500 ms are 125 whole seconds, 2 times 60 and 5; the half second is dropped, not rounded.
    EXPECT_EQ(LengthText(125500), "02:05");
    // Colon and point each become a space, so "Menu: main." keeps its length and has two spaces in
    // the middle.
    EXPECT_EQ(ProposedFileName("Menu: main."), "Menu  main ");
}

// Drives one page at a time inside a property sheet. A case queues its answers in prompter_, calls
// the page's commands, moves clock_ by hand, and then looks at the widgets, at the messages, or at
// the store through StoredName. The user anna has mine with a sound in 1033 and none in 1031, and
// other with a sound; shipped is System's.
class PromptGeneralPageTest : public PromptEditing::Tests::VaultCase {
protected:
    void SetUp() override
    {
        VaultCase::SetUp();
        // The case's own ALSA configuration has to be in place before the first page opens.
        UseDevices(true, true);
        ASSERT_EQ(vault_->SetServiceProperties(Bstr(u"Greetings"), -1, Bstr(u""), Bstr(u"")), S_OK);
        sound_ = ToneWave(1500);
        Seed(u"System", u"shipped", 1033, u"Shipped", &sound_);
        Seed(u"anna", u"mine", 1033, u"Mine", &sound_);
        Seed(u"anna", u"mine", 1031, u"Mine");
        Seed(u"anna", u"other", 1033, u"Other", &sound_);
    }
    // The page holds the address of clock_ and a callback into this object, so it goes while both
    // still exist.
    void TearDown() override { sheet_.reset(); }
    // With input and output, the default device writes what is played to played.raw and records
    // from capture.raw. With output alone there is no file to record from. Without output no
    // default device is defined at all, whatever input says.
    void UseDevices(bool input, bool output)
    {
        // A file of its own per set: ALSA reads a configuration again when its path changes.
        const fs::path conf = dir_.Path() / (std::string(input ? "in" : "") + (output ? "out" : "") + "asound.conf");
        std::ofstream out(conf);
        out << "pcm.null { type null }\n";
        if (input && output)
            out << "pcm.!default { type file slave.pcm \"null\" file \"" << (dir_.Path() / "played.raw").string()
                << "\" infile \"" << Capture().string() << "\" format \"raw\" }\n";
        else if (output)
            out << "pcm.!default { type file slave.pcm \"null\" file \"" << (dir_.Path() / "played.raw").string()
                << "\" format \"raw\" }\n";
        // The file must be complete on disk before ALSA is pointed at it.
        out.close();
        // 0x80 is the zero level of unsigned 8-bit samples. At 8000 samples a second the 80000
        // bytes are ten seconds of silence.
        if (!fs::exists(Capture())) std::ofstream(Capture(), std::ios::binary) << std::string(80000, '\x80');
        env_.reset();
        env_.emplace("ALSA_CONFIG_PATH", conf.string());
    }
    fs::path Capture() const { return dir_.Path() / "capture.raw"; }
    // Takes down the earlier sheet before it builds the next, so a reference from an earlier call
    // is dead afterwards. The events are run so that work queued by showing the sheet is done when
    // the case looks at the page.
    CPageGeneral& Open(const char* user, const char* item)
    {
        sheet_.reset();
        sheet_ = std::make_unique<Ui::CPropertySheet>(QStringLiteral("Prompt"));
        page_ = new CPageGeneral(user, "Greetings", item, [this] { ++applied_; }, &clock_);
        sheet_->AddPage(page_);
        sheet_->show();
        QApplication::processEvents();
        return *page_;
    }
    // The messages shown so far, in order. Empty means that the page had nothing to report.
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> out;
        for (const auto& m : prompter_.messages) out.push_back(m.text.toStdString());
        return out;
    }
    std::u16string StoredName(std::u16string_view user, std::u16string_view item, std::int32_t language)
    {
        ComPtr<IMRConnection> c = Connect(user);
        ComPtr<IMRItem> it;
        if (FAILED(c->OpenItem(MROpenFlag_ReadOnly, Bstr(u"Greetings"), Bstr(item), language, Bstr(), it.Put())))
            return u"<none>";
        Bstr name;
        it->get_DisplayName(&name);
        return std::u16string(name.View());
    }

    Testing::TempDirectory dir_{"console-page"};
    // Optional because a case may change the configuration halfway.
    std::optional<Testing::ScopedEnv> env_;
    Testing::ScriptedPrompter prompter_;
    // Stands still until a case advances it, so times can be compared exactly.
    Testing::VirtualClock clock_;
    std::unique_ptr<Ui::CPropertySheet> sheet_;
    // Points to the page inside sheet_ and is not to be used once the sheet is gone.
    CPageGeneral* page_ = nullptr;
    std::string sound_;
    // Counts the calls of the page's apply callback.
    int applied_ = 0;
};

TEST_F(PromptGeneralPageTest, ThePageShowsThePromptsVersionsAndTheirState)
{
    CPageGeneral& page = Open("anna", "mine");
    ASSERT_TRUE(page.IsValid()) << (Texts().empty() ? "" : Texts().front());
    EXPECT_EQ(page.NameEdit()->text(), "Mine");
    ASSERT_EQ(page.Languages()->topLevelItemCount(), 2);
    // 1031 comes before 1033 although it was seeded later. Cases that select by row number rely on
    // this order.
    EXPECT_EQ(page.Languages()->topLevelItem(0)->text(0).toStdString(), "German");
    // This role is 1 for a version without a sound, as German is here, and 0 for one with a sound.
    EXPECT_EQ(page.Languages()->topLevelItem(0)->data(0, Qt::UserRole + 1).toInt(), 1);
    EXPECT_EQ(page.Languages()->topLevelItem(1)->data(0, Qt::UserRole + 1).toInt(), 0);
    EXPECT_EQ(page.Languages()->topLevelItem(0)->text(1), "User Defined");
    EXPECT_EQ(page.Languages()->columnCount(), 2);
    // The slider has 10000 steps for the whole sound whatever its length, so 2500 is a quarter.
    EXPECT_EQ(page.Slider()->maximum(), 10000);
    page.SelectRow(1);
    // The tone lasts 1500 ms, and only whole seconds are shown.
    EXPECT_EQ(page.LengthLabel()->text(), "00:01");
    EXPECT_TRUE(page.ToolAction(kCmdPlay)->isEnabled());
    EXPECT_EQ(page.ToolAction(kCmdRecord)->toolTip(), "Record (Ctrl+R)");
    EXPECT_EQ(page.findChild<QLineEdit*>("10017"), page.NameEdit());
    EXPECT_TRUE(Texts().empty());
}

TEST_F(PromptGeneralPageTest, WithoutDevicesNeitherRecordNorPlayIsOffered)
{
    // (Input and output apart are the flags' table above: ALSA's file plugin records from
    // its null slave whenever it plays.)
    CPageGeneral& page = Open("anna", "other");
    EXPECT_TRUE(page.IsEnabled(kFlagRecord));
    EXPECT_TRUE(page.IsEnabled(kFlagPlay));
    // The device set changes first and a new page is opened after it. The first page no longer
    // exists from there on.
    UseDevices(false, false);
    CPageGeneral& silent = Open("anna", "other");
    EXPECT_FALSE(silent.IsEnabled(kFlagRecord));
    EXPECT_FALSE(silent.IsEnabled(kFlagPlay));
}

TEST_F(PromptGeneralPageTest, RecordingASystemVersionMakesTheUsersCopyAndEndsOnAFullSecond)
{
    struct Case {
        // Stop at 2200 ms ends the recording at once, while at 2500 ms it runs on to 3000. The
        // border lies somewhere between these two.
        int stopAfterMs;
        int savedAtMs;
    } cases[] = {{2200, 2200}, {2500, 3000}};
    for (const Case& c : cases) {
        CPageGeneral& page = Open("anna", "shipped");
        ASSERT_TRUE(page.IsValid());
        EXPECT_FALSE(page.IsEnabled(kFlagName)) << "a system version of another user is locked";
        // The clock doesn't move by itself, so this is also the moment the recording starts.
        const auto start = clock_.now();
        page.RunCommand(kCmdRecord);
        ASSERT_TRUE(page.IsRecording()) << (Texts().empty() ? "" : Texts().front());
        // The copy for anna exists as soon as recording begins, not only when it ends.
        EXPECT_EQ(page.Languages()->topLevelItem(0)->text(1), "Modified");
        EXPECT_TRUE(page.IsEnabled(kFlagStop));
        clock_.advance(std::chrono::milliseconds(c.stopAfterMs));
        page.RunCommand(kCmdStop);
        if (c.savedAtMs != c.stopAfterMs) {
            EXPECT_TRUE(page.IsRecording());
            // The stop is only pending at 2500 ms. Timer looks at the clock and lets the recording
            // go on; after another 500 ms the next call ends it.
            page.Timer();
            EXPECT_TRUE(page.IsRecording()) << "before the full second";
            clock_.advance(std::chrono::milliseconds(c.savedAtMs - c.stopAfterMs));
            page.Timer();
        }
        EXPECT_FALSE(page.IsRecording());
        // The end is counted from the start of the recording, so the second row gives 3000 and not
        // the 2500 at which Stop was asked for.
        EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(page.StopTick() - start).count(), c.savedAtMs);
        EXPECT_EQ(page.Languages()->topLevelItem(0)->data(0, Qt::UserRole + 1).toInt(), 0);
        // The text after << is worked out only on failure, so front() is not called on an empty
        // list.
        EXPECT_TRUE(Texts().empty()) << Texts().front();
        // Cancel rolls the copy back: the store has none of anna's.
        sheet_->Cancel();
        QApplication::processEvents();
        // The name comes from System's version again. The next round needs that too, since it
        // expects the name to be locked.
        EXPECT_EQ(StoredName(u"anna", u"shipped", 1033), u"Shipped");
    }
}

TEST_F(PromptGeneralPageTest, ATextFileNamedWaveIsRefusedAndSaveProposesANameWithoutColonsOrPoints)
{
    const fs::path text = dir_.Path() / "text.wav";
    std::ofstream(text) << "not a sound at all, only named like one\n";
    CPageGeneral& page = Open("anna", "other");
    ASSERT_TRUE(page.IsValid());
    // The answer is queued first, because the file dialog is asked for while the command runs.
    prompter_.files.push_back(QString::fromStdString(text.string()));
    page.RunCommand(kCmdOpen);
    ASSERT_EQ(Texts().size(), 1u);
    EXPECT_EQ(Texts()[0], "File " + text.string() + " is not in wave format (.wav).");
    // A refused file leaves nothing to apply.
    EXPECT_FALSE(page.IsModified());
    // The page is closed before another connection changes the same item.
    sheet_.reset();

    ComPtr<IMRConnection> c = Connect(u"anna");
    ComPtr<IMRItem> item;
    ASSERT_EQ(c->OpenItem(MROpenFlag_CanModifyAll, Bstr(u"Greetings"), Bstr(u"other"), 1033, Bstr(), item.Put()), S_OK);
    ASSERT_EQ(item->put_DisplayName(Bstr(u"Menu: main.")), S_OK);
    ASSERT_EQ(c->Commit(VARIANT_FALSE), S_OK);
    item = nullptr;
    CPageGeneral& renamed = Open("anna", "other");
    // Neither the folder out nor an extension is there yet; the save supplies both, and the sound
    // arrives byte for byte.
    const fs::path saved = dir_.Path() / "out" / "copy";
    prompter_.files.push_back(QString::fromStdString(saved.string()));
    renamed.RunCommand(kCmdSave);
    ASSERT_FALSE(prompter_.fileChoices.empty());
    EXPECT_EQ(prompter_.fileChoices.back().start, "Menu  main ");
    EXPECT_EQ(PromptEditing::Tests::ReadBytes(saved.string() + ".wav"), sound_);
}

TEST_F(PromptGeneralPageTest, ApplySavesOnlyWhatChangedAndRefusesATakenName)
{
    CPageGeneral& page = Open("anna", "other");
    ASSERT_TRUE(page.IsValid());
    EXPECT_TRUE(page.OnApply());
    // Apply reports success here but does not call back.
    EXPECT_EQ(applied_, 0) << "an unchanged page does nothing";

    page.NameEdit()->setText("mine");
    // setText does not send textEdited, which Qt keeps for typing, so the case sends it by hand to
    // make the page notice the change.
    page.NameEdit()->textEdited("mine");
    EXPECT_FALSE(page.OnApply());
    ASSERT_EQ(Texts().size(), 1u);
    EXPECT_EQ(Texts()[0], "Item with this name already exist.");
    // After the refusal the edit shows the stored name again, not the one typed.
    EXPECT_EQ(page.NameEdit()->text(), "Other");

    page.NameEdit()->setText("  Renamed\t");
    // The space and tab around the name do not reach the store.
    page.NameEdit()->textEdited("Renamed");
    EXPECT_TRUE(page.OnApply());
    EXPECT_EQ(applied_, 1);
    EXPECT_EQ(StoredName(u"anna", u"other", 1033), u"Renamed");
}

TEST_F(PromptGeneralPageTest, MissingSoundsAreAskedAboutAndCancelRollsBackAnAddedLanguage)
{
    // No comes first because it must leave "Mine" in the store; after Yes that name would be gone.
    for (const auto answer : {Ui::MessageAnswer::No, Ui::MessageAnswer::Yes}) {
        prompter_.messages.clear();
        CPageGeneral& page = Open("anna", "mine");
        ASSERT_TRUE(page.IsValid());
        page.NameEdit()->setText("Mine again");
        page.NameEdit()->textEdited("Mine again");
        prompter_.answers.push_back(answer);
        // The message names German, the one version without a sound. No stops the whole apply, so
        // the new name isn't stored for 1033 either.
        EXPECT_EQ(page.OnApply(), answer == Ui::MessageAnswer::Yes);
        ASSERT_EQ(Texts().size(), 1u);
        EXPECT_EQ(Texts()[0], "File doesn't exist or not recorded for locales:\nGerman.\nContinue?");
        EXPECT_EQ(StoredName(u"anna", u"mine", 1033), answer == Ui::MessageAnswer::Yes ? u"Mine again" : u"Mine");
    }
    CPageGeneral& page = Open("anna", "other");
    // AddLanguage waits for its dialog, so the script that answers it is queued before. It looks
    // French up by its text, which spares it the row number, and the cast holds because the next
    // dialog is the language choice.
    prompter_.dialogs.push_back([](QDialog& dialog) {
        auto& choose = static_cast<PromptEditing::SelectLocaleDialog&>(dialog);
        for (int i = 0; i < choose.List()->count(); ++i)
            if (choose.List()->item(i)->text() == "French") choose.List()->setCurrentRow(i);
        dialog.accept();
    });
    page.AddLanguage();
    ASSERT_EQ(page.Languages()->topLevelItemCount(), 2);
    // Two languages are there now; with one, Remove would be off.
    EXPECT_TRUE(page.IsEnabled(kFlagRemove));
    sheet_->Cancel();
    QApplication::processEvents();
    // 1036 is French. It was on the page but goes with Cancel, and no other user has a version to
    // fall back on.
    EXPECT_EQ(StoredName(u"anna", u"other", 1036), u"<none>");
}

TEST_F(PromptGeneralPageTest, PlayStartsFromTheSliderAndTheEndPutsItAtTheRight)
{
    CPageGeneral& page = Open("anna", "other");
    ASSERT_TRUE(page.IsValid());
    // Without the 44 bytes of the wave header only the samples are left, which is what the device
    // gets.
    const std::string pcm = sound_.substr(44);
    page.SetSlider(2500);
    page.RunCommand(kCmdPlay);
    ASSERT_TRUE(page.IsPlaying()) << (Texts().empty() ? "" : Texts().front());
    EXPECT_TRUE(page.IsEnabled(kFlagStop));
    EXPECT_FALSE(page.IsEnabled(kFlagRecord));
    // The end of the sound reaches the page through the event loop, so the wait has to keep
    // running events.
    ASSERT_TRUE(Testing::Eventually([&] {
        QApplication::processEvents();
        return !page.IsPlaying();
    }));
    // From 2500 of 10000 the first quarter is skipped and the last three quarters are played.
    EXPECT_EQ(PromptEditing::Tests::ReadBytes(dir_.Path() / "played.raw"), pcm.substr(pcm.size() / 4));
    EXPECT_EQ(page.Slider()->value(), 10000);
    // Play at the right end starts again from the left.
    page.RunCommand(kCmdPlay);
    ASSERT_TRUE(page.IsPlaying());
    page.RunCommand(kCmdStop);
    EXPECT_FALSE(page.IsPlaying());
    // Starting from the right end would have left the slider at 10000.
    EXPECT_EQ(page.Slider()->value(), 0);
    EXPECT_TRUE(Texts().empty()) << Texts().front();
}

TEST_F(PromptGeneralPageTest, TheDeviceHandleRecordsInTheFormatAskedForAndClosesWhenASaveFails)
{
    CMCIDeviceHandle device;
    // An unknown device type is refused, and the number stays 0, which stands for a closed device.
    EXPECT_FALSE(device.Open("", "cdaudio"));
    EXPECT_EQ(device.LastError(), CMCIDeviceHandle::kUnknownDevice);
    EXPECT_EQ(device.DeviceId(), 0u);
    ASSERT_TRUE(device.Open(""));
    EXPECT_EQ(device.DeviceId(), 1u);
    // Bits per sample, then samples per second. The saved file is checked for both below.
    ASSERT_EQ(device.SetRecordFormat(8, 8000), 0);
    ASSERT_TRUE(device.Record());
    // Recording runs in real time and not on clock_, so the case waits until there is something to
    // save.
    ASSERT_TRUE(Testing::Eventually([&] { return device.GetPosition() >= 200; }));
    EXPECT_EQ(device.Stop(), 0);
    const fs::path saved = dir_.Path() / "recorded.wav";
    std::ofstream(saved) << "an older file";
    // An older file without write permission must not stop the save: it is replaced by the
    // recording.
    fs::permissions(saved, fs::perms::owner_read);
    ASSERT_TRUE(device.SaveFile(saved)) << device.LastError();
    // An outside program reads the header, so the format isn't judged by the code that wrote it.
    const Testing::ProgramRun soxi = Testing::RunProgram("soxi", {"-r", saved.string()});
    EXPECT_EQ(soxi.out, "8000\n");
    EXPECT_EQ(Testing::RunProgram("soxi", {"-b", saved.string()}).out, "8\n");
    // The missing folder makes the save fail. The device is closed by that, but the error can
    // still be read afterwards.
    EXPECT_FALSE(device.SaveFile(dir_.Path() / "none" / "recorded.wav"));
    EXPECT_EQ(device.DeviceId(), 0u) << "a failed save closes the device";
    EXPECT_NE(device.LastError(), 0);
}

TEST_F(PromptGeneralPageTest, CtrlLettersRunTheEnabledCommandsOnly)
{
    CPageGeneral& page = Open("anna", "mine");
    ASSERT_TRUE(page.IsValid());
    page.SelectRow(0); // German: no sound, so no Play
    ASSERT_FALSE(page.IsEnabled(kFlagPlay));
    // Sent to the name edit, because the shortcuts have to work while the user is typing there.
    QKeyEvent ctrlP(QEvent::KeyPress, Qt::Key_P, Qt::ControlModifier);
    QApplication::sendEvent(page.NameEdit(), &ctrlP);
    QApplication::processEvents();
    EXPECT_FALSE(page.IsPlaying());
    // The key counts as the page's own even while Play is off, so true does not mean that
    // something ran. Q belongs to no command.
    EXPECT_TRUE(page.OnShortcutKey(Qt::Key_P));
    EXPECT_FALSE(page.OnShortcutKey(Qt::Key_Q));

    page.SelectRow(1);
    ASSERT_TRUE(page.IsEnabled(kFlagPlay));
    QKeyEvent shifted(QEvent::KeyPress, Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
    QApplication::sendEvent(page.NameEdit(), &shifted);
    QApplication::processEvents();
    EXPECT_FALSE(page.IsPlaying()) << "Ctrl+Shift+P is no shortcut";
    // The same event on the same edit now starts the sound; only the selected row has changed.
    QApplication::sendEvent(page.NameEdit(), &ctrlP);
    QApplication::processEvents();
    EXPECT_TRUE(page.IsPlaying());
    page.RunCommand(kCmdStop);
    EXPECT_FALSE(page.IsPlaying());
}

} // namespace
} // namespace KELvo::PromptVaultConsole

namespace KELvo::PromptVaultConsole {
namespace {

// Pictures of the General page in English and Russian into the build tree's
// screenshots/PromptVaultConsole: a new prompt's, one with three languages, a system
// version locked for another user, and the page while it records.
TEST_F(PromptGeneralPageTest, Screenshots)
{
    namespace Log = Platform::EventLog;
    // A third language for anna's prompt, so that one picture has three rows.
    Seed(u"anna", u"mine", 1036, u"Mine", &sound_);
    // A fixed size keeps the pictures alike, and the events are run before the grab so that the
    // layout is finished.
    const auto save = [](QWidget& widget, const char* name, const char* suffix) {
        widget.resize(420, 520);
        widget.show();
        QApplication::processEvents();
        const QString file = QString("%1/general-%2-%3.png").arg(Testing::ScreenshotFolder("PromptVaultConsole"), name, suffix);
        EXPECT_TRUE(widget.grab().save(file)) << file.toStdString();
    };
    // Runs once for each language, with the suffix keeping the file names apart. An ASSERT in here
    // leaves only this function, not the whole case.
    Testing::ForEachUiLanguage({Log::ThisModule(), Log::FindModule("PlatformUi")}, [&](const char* suffix) {
        {
            sheet_.reset();
            sheet_ = std::make_unique<Ui::CPropertySheet>(QStringLiteral("Prompt 1"));
            page_ = new CPageGeneral("anna", "Greetings", "", [] {}, &clock_);
            // A new prompt has no item yet. Its first version is created over the case's own
            // connection and committed before the page is given the record to show.
            ComPtr<IMRConnection> c = Connect(u"anna");
            ASSERT_TRUE(page_->CreateLanguage(c.Get(), "Prompt 1", 1033));
            ASSERT_EQ(c->Commit(VARIANT_FALSE), S_OK);
            page_->SetRecord(page_->Prompt());
            sheet_->AddPage(page_);
            save(*sheet_, "new-prompt", suffix);
        }
        CPageGeneral& three = Open("anna", "mine");
        ASSERT_EQ(three.Languages()->topLevelItemCount(), 3);
        save(*sheet_, "three-languages", suffix);
        CPageGeneral& locked = Open("anna", "shipped");
        ASSERT_FALSE(locked.IsEnabled(kFlagName));
        save(*sheet_, "locked-system-version", suffix);
        CPageGeneral& recording = Open("anna", "other");
        recording.RunCommand(kCmdRecord);
        ASSERT_TRUE(recording.IsRecording());
        clock_.advance(std::chrono::seconds(20));
        // The page sees the twenty seconds only when Timer is called, so without it the picture
        // would not show them.
        recording.Timer();
        save(*sheet_, "recording", suffix);
        // The recording ends and the sheet closes before the next language opens the same prompts.
        recording.Stop(true);
        sheet_.reset();
    });
    EXPECT_TRUE(Texts().empty()) << Texts().front();
}

} // namespace
} // namespace KELvo::PromptVaultConsole
