// The recording tree: day folders and file names, the start events, the account check, sizes
// of real wave files and deletion.
#include "Components/Ostrel/OstrelWatch/RecordingFiles.h"
#include "Components/Ostrel/RecordingDb/RecordingSettings.h"

#include "Platform/Base/StateRoot.h"
#include "Platform/EventLog/EventLog.h"
#include "Testing/RunProgram.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

namespace KELvo::Ostrel::Tests {
namespace {

namespace fs = std::filesystem;
namespace Reg = Platform::Registry;

// OLE date of a calendar time.
double Ole(int y, unsigned m, unsigned d, int hh, int mm, int ss)
{
    using namespace std::chrono;
    // OLE dates count days from 30 December 1899, which is day 0; 5 March 2000 is day 36590.
    const auto days = (sys_days{year{y} / month{m} / day{d}} - sys_days{year{1899} / December / 30}).count();
    // The time of day is the fraction: 10:00:05 is 36005 of 86400 seconds, about 0.4167. Adding it
    // is right for dates from day 0 on; before that, OLE dates count the fraction differently.
    return static_cast<double>(days) + (hh * 3600 + mm * 60 + ss) / 86400.0;
}

// Gives each test a recording root, a settings key and an event sink of its own below a temporary
// state directory. The root folder itself is not created here; the storage makes the day folders
// it needs.
class RecordingFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = Platform::StateDir() / "recordings";
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kOstrelKeyPath, key_), 0);
        ASSERT_EQ(key_.SetString("Path", root_.string()), 0);
        events_ = std::make_shared<Platform::EventLog::MemorySink>();
        // Added before the settings are opened, so events from that step would be caught as well.
        Platform::EventLog::AddSink(events_);
        ASSERT_EQ(storage_.OpenSettings(), Platform::S_OK);
    }
    void TearDown() override { Platform::EventLog::RemoveSink(events_); }

    // Flattens this source's events into lines such as "40000431 | <folder>", the id as eight
    // upper-case hex digits followed by the inserts, so tests can compare plain strings.
    std::vector<std::string> Events() const
    {
        std::vector<std::string> out;
        for (const auto& e : events_->Entries()) {
            if (e.source != kOstrelEventSource) continue;
            char id[16];
            std::snprintf(id, sizeof id, "%08X", static_cast<unsigned>(e.id));
            std::string line = id;
            for (const std::string& insert : e.inserts) line += " | " + insert;
            out.push_back(line);
        }
        return out;
    }

    // Declared first, so the temporary state exists before the other members are built and is
    // destroyed after them.
    Testing::TempStateRoot stateRoot_;
    fs::path root_;
    Reg::Key key_;
    std::shared_ptr<Platform::EventLog::MemorySink> events_;
    CRecordingFileStorage storage_;
};

TEST_F(RecordingFilesTest, FoldersAndNamesFollowTheStartTimes)
{
    struct Case {
        const char* what;
        std::string path; // the Path setting
        double start;
        std::int32_t hub;
        std::string folder; // below the root
        bool startEvent;
    };
    const std::string r = root_.string();
    // The cases run in this order on one storage object, and each depends on the folder and
    // sequence number the one before it left behind.
    const Case cases[] = {
        {"first recording", r, Ole(2026, 12, 18, 23, 59, 10), 7, "26_12_18", true},
        {"same minute, same folder", r, Ole(2026, 12, 18, 23, 59, 40), 8, "26_12_18", false},
        {"after midnight", r, Ole(2026, 12, 19, 0, 1, 0), 7, "26_12_19", true},
        // A new hour reads Path again: the same folder, so no second start event.
        {"trailing separator", r + "/", Ole(2026, 12, 19, 1, 30, 0), 9, "26_12_19", false},
        {"the year 2000", r, Ole(2000, 3, 5, 10, 0, 5), 1, "00_03_05", true},
    };
    // Zero means no name has been seen yet; the first sequence number is taken as it comes.
    std::int32_t previous = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(key_.SetString("Path", c.path), 0);
        const std::size_t before = Events().size();
        std::string path;
        ASSERT_EQ(storage_.MakeRecordingFileName(c.start, c.hub, path), Platform::S_OK);
        const fs::path p(path);
        EXPECT_EQ(p.parent_path(), root_ / c.folder);
        EXPECT_TRUE(fs::is_directory(p.parent_path()));
        const CalendarTime t = CalendarFromOleDate(c.start);
        char tail[32];
        // For hub 8 at 23:59:40 the tail is "_8_23_59_40.wav", 15 characters, so with the
        // ten-digit sequence number the name has 25.
        std::snprintf(tail, sizeof tail, "_%d_%02d_%02d_%02d.wav", c.hub, t.hour, t.minute, t.second);
        const std::string name = p.filename().string();
        // Checked with ASSERT because substr(10) throws on a name shorter than ten characters.
        ASSERT_EQ(name.size(), 10 + std::strlen(tail));
        EXPECT_EQ(name.substr(10), tail);
        const std::int32_t sequence = std::stoi(name.substr(0, 10));
        // The number goes up by one with each name, across changes of day, hub and folder alike.
        if (previous) EXPECT_EQ(sequence, previous + 1);
        previous = sequence;
        const std::vector<std::string> events = Events();
        // The event marks a new folder, not a new recording; its insert is the folder with a
        // separator at the end.
        if (c.startEvent) {
            ASSERT_EQ(events.size(), before + 1);
            EXPECT_EQ(events.back(), "40000431 | " + (root_ / c.folder).string() + "/");
        } else {
            EXPECT_EQ(events.size(), before);
        }
    }
}

// A recording configured anew (its settings opened again) goes where Path now says, also
// within the minutes in which the folder it had would otherwise be kept.
TEST_F(RecordingFilesTest, SettingsOpenedAgainDetermineTheFolderAgain)
{
    std::string path;
    ASSERT_EQ(storage_.MakeRecordingFileName(Ole(2026, 12, 18, 10, 0, 0), 1, path), Platform::S_OK);
    EXPECT_EQ(fs::path(path).parent_path(), root_ / "26_12_18");
    const fs::path other = Platform::StateDir() / "elsewhere";
    ASSERT_EQ(key_.SetString("Path", other.string()), 0);
    // The two starts lie 30 seconds apart on the same day, so it is this call that makes the
    // changed Path take effect.
    ASSERT_EQ(storage_.OpenSettings(), Platform::S_OK);
    ASSERT_EQ(storage_.MakeRecordingFileName(Ole(2026, 12, 18, 10, 0, 30), 2, path), Platform::S_OK);
    EXPECT_EQ(fs::path(path).parent_path(), other / "26_12_18");
    EXPECT_TRUE(fs::is_directory(other / "26_12_18"));
}

TEST_F(RecordingFilesTest, AMissingPathOrAnUncreatableFolderIsReportedOnce)
{
    ASSERT_EQ(key_.DeleteValue("Path"), 0);
    std::string path;
    // The result is an event id used as an HRESULT. The log instead receives the event naming the
    // cause, which the end of the test checks.
    EXPECT_EQ(storage_.MakeRecordingFileName(Ole(2026, 1, 1, 8, 0, 0), 1, path), static_cast<Platform::HRESULT>(0x8000042E));
    // An hour later Path is read again and fails again, but no second event may follow.
    EXPECT_EQ(storage_.MakeRecordingFileName(Ole(2026, 1, 1, 9, 0, 0), 1, path), static_cast<Platform::HRESULT>(0x8000042E));
    // A file where the root should be.
    std::ofstream(Platform::StateDir() / "file") << "x";
    ASSERT_EQ(key_.SetString("Path", (Platform::StateDir() / "file").string()), 0);
    EXPECT_EQ(storage_.MakeRecordingFileName(Ole(2026, 1, 1, 10, 0, 0), 1, path), static_cast<Platform::HRESULT>(0x8000042E));
    const std::vector<std::string> events = Events();
    // Three failed calls leave two events, one for each cause.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], "8000042F | Path");
    // Compares only the start: 8 hex digits and " | " make 11 characters, then comes the folder.
    // The error description behind it is left out of the comparison.
    EXPECT_EQ(events[1].substr(0, 11 + (Platform::StateDir() / "file/26_01_01/").string().size()),
              "C0000405 | " + (Platform::StateDir() / "file/26_01_01/").string());
}

TEST_F(RecordingFilesTest, AccountCheckAnswersAsTheLogOnWould)
{
    struct Case {
        const char* what;
        const char* user;     // nullptr: missing
        const char* password; // nullptr: missing
        std::string root;
        int result;
    };
    const Case cases[] = {
        {"no account", nullptr, nullptr, "//server/share/rec", 0},
        {"empty account", "", nullptr, "//server/share/rec", 0},
        {"user without password", "rec", nullptr, "//server/share/rec", 86},
        {"user@domain", "rec@corp", "c2VjcmV0", "//server/share/rec", 0},
        {"network root without share", "rec", "c2VjcmV0", "//server", 123},
        {"local root", "rec@corp", "c2VjcmV0", "/srv/rec", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Account and password are kept in different places, the settings key and a file. Both are
        // cleared before each case, or one case's password would serve the next. Either may be
        // absent already, so the results are ignored.
        key_.DeleteValue("RecordingUserId");
        fs::remove(RecordingPasswordPath());
        // A null pointer leaves the value out, while an empty string is written as a value; both
        // count as no account.
        if (c.user) ASSERT_EQ(key_.SetString("RecordingUserId", c.user), 0);
        if (c.password) ASSERT_TRUE(WriteRecordingPassword(c.password));
        EXPECT_EQ(storage_.ConnectRoot(c.root), c.result);
    }
    // A password left in the settings store is not taken: the secret file is the only place.
    fs::remove(RecordingPasswordPath());
    ASSERT_EQ(key_.SetString("RecordingUserId", "rec"), 0);
    ASSERT_EQ(key_.SetString("RecordingPassword", "c2VjcmV0"), 0);
    // The same 86 as for a user without a password, although the value is present in the key.
    EXPECT_EQ(storage_.ConnectRoot("//server/share/rec"), 86);
    key_.DeleteValue("RecordingPassword");
    key_.DeleteValue("RecordingUserId");
}

TEST_F(RecordingFilesTest, SizesOfRealWaveFilesAndDeletion)
{
    // The tone files are written straight into the root, without the storage call that would
    // create folders.
    fs::create_directories(root_);
    struct Case {
        const char* seconds;
        // One second is 8000 samples of 2 bytes, 16000 bytes, and three seconds are 48000. The
        // header and the rounding up to whole blocks come on top, hence a lower bound.
        std::uint64_t atLeast;
    };
    for (const Case& c : {Case{"1", 16000}, Case{"3", 48000}}) {
        SCOPED_TRACE(c.seconds);
        const std::string file = (root_ / (std::string("tone") + c.seconds + ".wav")).string();
        const Testing::ProgramRun run = Testing::RunProgram(
            "sox", {"-n", "-r", "8000", "-b", "16", "-c", "1", file, "synth", c.seconds, "sine", "440"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        // Starts at a value that is not success, so the check for 0 proves the call has set it.
        int error = -1;
        const std::uint64_t size = CRecordingFileStorage::GetRecordingFileSize(file, error);
        EXPECT_EQ(error, 0);
        EXPECT_GE(size, c.atLeast);
        EXPECT_EQ(size % 512, 0u); // what the file takes on disk, in blocks
        EXPECT_EQ(storage_.DeleteRecordingFile(file), 0);
        EXPECT_FALSE(fs::exists(file));
        EXPECT_EQ(storage_.DeleteRecordingFile(file), 2);
        // Only the error is of interest here. It still holds 0 from the earlier call, so the 2 has
        // to come from this one.
        CRecordingFileStorage::GetRecordingFileSize(file, error);
        EXPECT_EQ(error, 2);
    }
}

TEST_F(RecordingFilesTest, AMovedFileLandsInTheTree)
{
    const std::string outside = (Platform::StateDir() / "made-elsewhere.wav").string();
    // The temporary stream is destroyed at the end of the statement, which writes and closes the
    // file before it is moved.
    std::ofstream(outside) << "RIFF";
    std::string path;
    ASSERT_EQ(storage_.MoveRecordingFile(outside, Ole(2026, 6, 1, 12, 0, 0), 3, path), Platform::S_OK);
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_TRUE(fs::exists(path));
    // The day folder comes from the start time passed in, not from where the file was.
    EXPECT_EQ(fs::path(path).parent_path(), root_ / "26_06_01");
    // The first move took the source away, so the same call has to fail now.
    EXPECT_NE(storage_.MoveRecordingFile(outside, Ole(2026, 6, 1, 12, 0, 0), 3, path), Platform::S_OK);
}

} // namespace
} // namespace KELvo::Ostrel::Tests
