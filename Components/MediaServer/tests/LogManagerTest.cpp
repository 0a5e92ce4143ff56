#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "Components/MediaServer/utils/event_log.h"
#include "Components/MediaServer/utils/local_time.h"
#include "Components/MediaServer/utils/log.h"
#include "Components/MediaServer/utils/log_manager.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/Fiber/Runtime.h"
#include "Platform/Registry/Key.h"
#include "Testing/TempStateRoot.h"
#include "Testing/Wait.h"

namespace {

namespace fs = std::filesystem;
using Platform::Registry::Key;

constexpr const char* logs_key = "software\\VORQUEN\\Dored Everer\\Logs";
constexpr const char* missing = "<no file>";

utils::local_time fixed_clock()
{
    return {15, 12, 23, 10, 5, 42};
}

// A line as the file holds it.
std::string Line(const std::string& text)
{
    return "15.12 23:10:05.042 " + text + "\n";
}

std::string Lines(const std::vector<std::string>& texts)
{
    std::string all;
    for (const std::string& text : texts)
        all += Line(text);
    return all;
}

std::string Read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return missing;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void Put(const fs::path& path, const std::string& content)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

void Write(const utils::log& log, const std::string& text)
{
    utils::log_line line;
    line.printf("%s", text.c_str());
    log.write(line);
}

// Each case on a machine of its own: settings, log folder and event log.
class LogManagerTest : public Testing::TempStateRootTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Platform::Fiber::Start(), Platform::S_OK);
        Platform::EventLog::AddSink(events_);
        utils::open_event_log();
        previous_clock_ = utils::set_local_clock(&fixed_clock);
        ASSERT_EQ(Key::Root(Platform::Registry::RootKey::LocalMachine).Create(logs_key, logs_), Platform::ERROR_SUCCESS);
    }
    void TearDown() override
    {
        utils::stop_log_manager();
        utils::set_local_clock(previous_clock_);
        utils::close_event_log();
        Platform::EventLog::RemoveSink(events_);
        EXPECT_EQ(Platform::Fiber::Stop(), Platform::S_OK);
    }

    // Waits until the manager's queue has run every clause posted before.
    void Drain()
    {
        utils::ref<utils::detail::log_manager> manager = utils::detail::log_manager::current();
        ASSERT_TRUE(manager);
        auto ran = std::make_shared<Testing::Gate>();
        ASSERT_TRUE(manager->queue().call([ran] { ran->Open(); }));
        ASSERT_TRUE(ran->Wait());
    }
    void Start()
    {
        utils::start_log_manager(logs_key);
        Drain();
    }
    void Reload()
    {
        utils::reload_log_settings();
        Drain();
    }

    // No settings and no log files, for the next case of a table.
    void Fresh()
    {
        ASSERT_EQ(logs_.DeleteTree(), Platform::ERROR_SUCCESS);
        fs::remove_all(Platform::LogDir());
    }
    // A log file's subkey; values left out are missing.
    void SetFile(const std::string& name, std::optional<std::string> directory, std::optional<std::uint32_t> size)
    {
        Key file;
        ASSERT_EQ(logs_.Create(name, file), Platform::ERROR_SUCCESS);
        if (directory) {
            ASSERT_EQ(file.SetString("directory", *directory), Platform::ERROR_SUCCESS);
        }
        if (size) {
            ASSERT_EQ(file.SetDword("size", *size), Platform::ERROR_SUCCESS);
        }
    }
    void Route(const std::string& log, const std::string& file)
    {
        ASSERT_EQ(logs_.SetString(log, file), Platform::ERROR_SUCCESS);
    }
    // File `index` of a pair in the default folder.
    static fs::path Pair(const std::string& name, int index)
    {
        return Platform::LogDir() / (name + std::to_string(index) + ".log");
    }
    // The text each event reported carries.
    std::vector<std::string> Reported() const
    {
        std::vector<std::string> texts;
        for (const auto& entry : events_->Entries())
            texts.insert(texts.end(), entry.inserts.begin(), entry.inserts.end());
        return texts;
    }

    Key logs_;
    std::shared_ptr<Platform::EventLog::MemorySink> events_ = std::make_shared<Platform::EventLog::MemorySink>();
    utils::local_clock previous_clock_ = nullptr;
};

// Every line below is 25 bytes: the 19 of the time prefix, "lineN" and the line feed.
TEST_F(LogManagerTest, RotationKeepsTheLatestLinesInThePair)
{
    struct Case {
        const char* name;
        std::function<void(Key&)> size;
        int lines;
        std::string file0;
        std::string file1;
    };
    const auto none = [](Key&) {};
    const auto dword = [](std::uint32_t n) { return [n](Key& k) { k.SetDword("size", n); }; };
    // With no limit every write rotates: the line written last is in the file just left,
    // and the file rotated to is empty.
    const Case cases[] = {
        {"size missing, one line", none, 1, Lines({"line1"}), ""},
        {"size missing, two lines", none, 2, "", Lines({"line2"})},
        {"size missing, three lines", none, 3, Lines({"line3"}), ""},
        {"size 0", dword(0), 3, Lines({"line3"}), ""},
        {"size not a number", [](Key& k) { k.SetString("size", "100"); }, 3, Lines({"line3"}), ""},
        {"limit reached exactly", dword(50), 5, Lines({"line5"}), Lines({"line3", "line4"})},
        {"limit passed by a line", dword(60), 5, Lines({"line1", "line2", "line3"}), Lines({"line4", "line5"})},
        {"below the limit", dword(1000), 5, Lines({"line1", "line2", "line3", "line4", "line5"}), missing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        SetFile("sip", std::nullopt, std::nullopt);
        Key file;
        ASSERT_EQ(logs_.Open("sip", file), Platform::ERROR_SUCCESS);
        c.size(file);
        Route("sip_msg", "sip");
        Start();
        {
            utils::log sip_msg("sip_msg");
            Drain();
            ASSERT_TRUE(sip_msg.enabled());
            for (int i = 1; i <= c.lines; ++i)
                Write(sip_msg, "line" + std::to_string(i));
        }
        utils::stop_log_manager();
        EXPECT_EQ(Read(Pair("sip", 0)), c.file0);
        EXPECT_EQ(Read(Pair("sip", 1)), c.file1);
    }
}

TEST_F(LogManagerTest, RestartContinuesWhereThePairLeftOff)
{
    const std::string old0(40, 'a');
    const std::string old1(30, 'b');
    struct Case {
        const char* name;
        std::optional<std::string> file0; // before the start; nullopt: no file
        std::optional<std::string> file1;
        std::optional<std::uint32_t> size;
        std::string after0;
        std::string after1;
    };
    const Case cases[] = {
        {"no files yet", std::nullopt, std::nullopt, 100, Line("x"), missing},
        {"file 0 below the limit", old0, old1, 100, old0 + Line("x"), old1},
        {"file 0 full, file 1 below", std::string(100, 'a'), old1, 100, std::string(100, 'a'), old1 + Line("x")},
        {"both full", std::string(150, 'a'), std::string(100, 'b'), 100, Line("x"), std::string(100, 'b')},
        {"no limit", old0, old1, std::nullopt, Line("x"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        if (c.file0)
            Put(Pair("sip", 0), *c.file0);
        if (c.file1)
            Put(Pair("sip", 1), *c.file1);
        SetFile("sip", "", c.size);
        Route("sip_msg", "sip");
        Start();
        {
            utils::log sip_msg("sip_msg");
            Drain();
            Write(sip_msg, "x");
        }
        utils::stop_log_manager();
        EXPECT_EQ(Read(Pair("sip", 0)), c.after0);
        EXPECT_EQ(Read(Pair("sip", 1)), c.after1);
    }
}

TEST_F(LogManagerTest, DirectoryPlacesThePair)
{
    const fs::path elsewhere = Root() / "elsewhere";
    fs::create_directories(elsewhere);
    struct Case {
        const char* name;
        std::function<void(Key&)> directory;
        fs::path expected; // file 0 of the pair
    };
    const Case cases[] = {
        {"missing", [](Key&) {}, Platform::LogDir() / "sip0.log"},
        {"empty", [](Key& k) { k.SetString("directory", ""); }, Platform::LogDir() / "sip0.log"},
        {"relative", [](Key& k) { k.SetString("directory", "media/sip"); }, Platform::LogDir() / "media/sip/sip0.log"},
        {"absolute", [&](Key& k) { k.SetString("directory", elsewhere.string()); }, elsewhere / "sip0.log"},
        {"not text", [](Key& k) { k.SetDword("directory", 7); }, Platform::LogDir() / "sip0.log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        fs::remove_all(elsewhere / "sip0.log");
        SetFile("sip", std::nullopt, 1000);
        Key file;
        ASSERT_EQ(logs_.Open("sip", file), Platform::ERROR_SUCCESS);
        c.directory(file);
        Route("sip_msg", "sip");
        Start();
        {
            utils::log sip_msg("sip_msg");
            Drain();
            Write(sip_msg, "INVITE");
        }
        utils::stop_log_manager();
        EXPECT_EQ(Read(c.expected), Line("INVITE"));
        struct stat st{};
        ASSERT_EQ(::stat(c.expected.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
    }
}

TEST_F(LogManagerTest, ChangingTheDirectoryReopensThePairThere)
{
    SetFile("sip", "first", 1000);
    Route("sip_msg", "sip");
    Start();
    utils::log sip_msg("sip_msg");
    Drain();
    Write(sip_msg, "before");

    Key file;
    ASSERT_EQ(logs_.Open("sip", file), Platform::ERROR_SUCCESS);
    ASSERT_EQ(file.SetString("directory", "second"), Platform::ERROR_SUCCESS);
    Reload();
    Write(sip_msg, "after");
    // The same directory again leaves the open file in use.
    Reload();
    Write(sip_msg, "again");
    Drain();

    EXPECT_EQ(Read(Platform::LogDir() / "first/sip0.log"), Lines({"before"}));
    EXPECT_EQ(Read(Platform::LogDir() / "second/sip0.log"), Lines({"after", "again"}));
}

TEST_F(LogManagerTest, NewLogAttachesAsItsValueSays)
{
    struct Case {
        const char* name;
        std::function<void(Key&)> value;
        bool enabled;
    };
    const Case cases[] = {
        {"names a subkey", [](Key& k) { k.SetString("sip_msg", "sip"); }, true},
        {"missing", [](Key&) {}, false},
        {"names no subkey", [](Key& k) { k.SetString("sip_msg", "nowhere"); }, false},
        {"empty", [](Key& k) { k.SetString("sip_msg", ""); }, false},
        {"not text", [](Key& k) { k.SetDword("sip_msg", 1); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        SetFile("sip", std::nullopt, 1000);
        c.value(logs_);
        Start();
        {
            utils::log sip_msg("sip_msg");
            Drain();
            EXPECT_EQ(sip_msg.enabled(), c.enabled);
            Write(sip_msg, "INVITE");
        }
        utils::stop_log_manager();
        EXPECT_EQ(Read(Pair("sip", 0)), c.enabled ? Line("INVITE") : "");
    }
}

TEST_F(LogManagerTest, ReloadReattachesLogs)
{
    struct Case {
        const char* name;
        std::function<void(Key&)> change;
        bool enabled;
        std::string sip;   // file 0 of "sip" at the end
        std::string other; // file 0 of "other" at the end
    };
    const Case cases[] = {
        {"value deleted: keeps its file", [](Key& k) { k.DeleteValue("sip_msg"); }, true,
         Lines({"before", "after"}), ""},
        {"value not text: unchanged", [](Key& k) { k.SetDword("sip_msg", 1); }, true, Lines({"before", "after"}), ""},
        {"value names another file", [](Key& k) { k.SetString("sip_msg", "other"); }, true, Lines({"before"}),
         Lines({"after"})},
        {"value names no subkey", [](Key& k) { k.SetString("sip_msg", "nowhere"); }, false, Lines({"before"}), ""},
        {"its subkey deleted", [](Key& k) { k.DeleteTree("sip"); }, false, Lines({"before"}), ""},
        {"subkey and value deleted: the file lives on",
         [](Key& k) {
             k.DeleteTree("sip");
             k.DeleteValue("sip_msg");
         },
         true, Lines({"before", "after"}), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        SetFile("sip", std::nullopt, 1000);
        SetFile("other", std::nullopt, 1000);
        Route("sip_msg", "sip");
        Start();
        {
            utils::log sip_msg("sip_msg");
            Drain();
            Write(sip_msg, "before");
            c.change(logs_);
            Reload();
            EXPECT_EQ(sip_msg.enabled(), c.enabled);
            Write(sip_msg, "after");
        }
        utils::stop_log_manager();
        EXPECT_EQ(Read(Pair("sip", 0)), c.sip);
        EXPECT_EQ(Read(Pair("other", 0)), c.other);
    }
}

TEST_F(LogManagerTest, LinesReachTheFileWholeAndInWriteOrder)
{
    SetFile("sip", std::nullopt, 1u << 20);
    Route("sip_msg", "sip");
    Route("sip_trn", "sip");
    Start();
    const std::string long_text(20000, 'v');
    {
        utils::log sip_msg("sip_msg");
        utils::log sip_trn("sip_trn");
        Drain();
        Write(sip_msg, "one");
        Write(sip_trn, "two");
        Write(sip_msg, long_text);
        Write(sip_trn, "three");
    }
    // The stop waits until every line handed over before it is in the file.
    utils::stop_log_manager();
    EXPECT_EQ(Read(Pair("sip", 0)), Lines({"one", "two", long_text, "three"}));
}

TEST_F(LogManagerTest, FileThatCannotBeOpenedIsReportedAndRetriedOnReload)
{
    // A plain file where the folder should be.
    Put(Platform::LogDir() / "blocked", "not a folder");
    SetFile("bad", "blocked", 1000);
    SetFile("good", std::nullopt, 1000);
    Route("e1", "bad");
    Route("cmd_if", "good");
    Start();
    utils::log e1("e1");
    utils::log cmd_if("cmd_if");
    Drain();

    EXPECT_EQ(Reported(), std::vector<std::string>{"Error opening log file."});
    const auto entries = events_->Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].source, "Dored Everer");
    EXPECT_EQ(entries[0].id, 0u);
    EXPECT_EQ(entries[0].type, Platform::EventLog::EventType::Error);
    // The other file of the same reload still works; the broken one loses its lines.
    Write(e1, "lost");
    Write(cmd_if, "kept");

    fs::remove(Platform::LogDir() / "blocked");
    Reload();
    Write(e1, "found");
    Drain();

    EXPECT_EQ(Read(Pair("good", 0)), Lines({"kept"}));
    EXPECT_EQ(Read(Platform::LogDir() / "blocked/bad0.log"), Lines({"found"}));
    EXPECT_EQ(events_->Entries().size(), 1u);
}

TEST_F(LogManagerTest, NameThatWouldLeaveTheFolderIsRefused)
{
    SetFile("a/b", std::nullopt, 1000);
    Route("sip_msg", "a/b");
    Start();
    EXPECT_EQ(Reported(), std::vector<std::string>{"Error opening log file."});
    EXPECT_FALSE(fs::exists(Platform::LogDir() / "a"));
}

TEST_F(LogManagerTest, ReportThatFailsDoesNotStopTheManager)
{
    utils::close_event_log(); // every report now fails
    Put(Platform::LogDir() / "blocked", "not a folder");
    SetFile("bad", "blocked", 1000);
    SetFile("good", std::nullopt, 1000);
    Route("cmd_if", "good");
    Start();
    utils::log cmd_if("cmd_if");
    Drain();
    Write(cmd_if, "kept");
    Drain();
    EXPECT_EQ(Read(Pair("good", 0)), Lines({"kept"}));
    EXPECT_TRUE(events_->Entries().empty());
}

TEST_F(LogManagerTest, StartWithoutItsKeyRunsWithoutFiles)
{
    utils::start_log_manager("\\not a key path");
    EXPECT_FALSE(utils::detail::log_manager::current());
    const auto entries = events_->Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].id, 0u);
    EXPECT_EQ(entries[0].type, Platform::EventLog::EventType::Error);

    utils::log sip_msg("sip_msg");
    utils::reload_log_settings();
    EXPECT_FALSE(sip_msg.enabled());
    Write(sip_msg, "dropped");
    utils::stop_log_manager();
}

TEST_F(LogManagerTest, LogsOutsideARunningManagerStayDetached)
{
    SetFile("sip", std::nullopt, 1000);
    Route("sip_msg", "sip");
    utils::log early("sip_msg");
    Start();
    utils::log attached("sip_msg");
    Drain();
    EXPECT_FALSE(early.enabled());
    EXPECT_TRUE(attached.enabled());
    utils::stop_log_manager();
    // Stopping detaches every log and closes the files; later lines are dropped.
    EXPECT_FALSE(attached.enabled());
    utils::log late("sip_msg");
    EXPECT_FALSE(late.enabled());
    Write(attached, "dropped");
    Write(late, "dropped");
    EXPECT_EQ(Read(Pair("sip", 0)), "");
}

} // namespace
