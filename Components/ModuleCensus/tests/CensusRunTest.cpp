// The program as an administrator runs it: arguments, exact standard output and error,
// exit status, and where the log file goes.
#include "Components/ModuleCensus/CensusRun.h"
#include "Testing/RunProgram.h"
#include "Testing/TempDirectory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

const std::string kBanner = "ModuleCensus v.4.0.636.0\nCopyright (c) VORQUEN\n\n";
const std::string kUsage = "usage: ModuleCensus [-o] [-c <log-file-name>]\n\n"
                           "Options:\n"
                           "\t-o\t\t\tRedirect log file to stdout\n"
                           "\t-c <log-file-name>\tCheck log file checksum\n"
                           "\t-r <scan-root-path>\tScan the root folder with subfolders only\n";

fs::path Program()
{
    const char* build = std::getenv("KELVO_BUILD_DIR");
    return fs::path(build ? build : ".") / "bin" / "ModuleCensus";
}

std::string Read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A copy of the program in a folder of its own; without its note when asked.
fs::path CopyProgram(const fs::path& folder, bool withNote)
{
    fs::create_directories(folder);
    const fs::path copy = folder / "ModuleCensus";
    std::string bytes = Read(Program());
    if (!withNote) {
        // The note's type and owner: another owner is no version note.
        const std::string owner("\x01\0\0\0KELVO\0", 10);
        const std::size_t at = bytes.find(owner);
        EXPECT_NE(at, std::string::npos);
        if (at != std::string::npos)
            bytes[at + 4] = 'X';
    }
    std::ofstream(copy, std::ios::binary) << bytes;
    fs::permissions(copy, fs::perms::owner_all);
    return copy;
}

class CensusRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(dir.Path() / "empty");
        std::ofstream(dir.Path() / "bad.log") << "=====\nChecksum=0123456789abcdef\n";
    }
    std::string Path(const char* name) const { return (dir.Path() / name).string(); }
    Testing::TempDirectory dir;
};

TEST_F(CensusRunTest, ArgumentsOutputAndExitStatus)
{
    const std::string empty = Path("empty");
    const std::string reportStart = std::string(61, '=') + "\nProcessed: 0 file(s)";
    struct Case {
        std::vector<std::string> args;
        std::string out;
        std::string err;
        int status;
        bool outIsPrefix = false;
    };
    const Case cases[] = {
        {{"-C"}, "", "ModuleCensus: Bad program option: -C\n" + kUsage, 2},
        {{"-or"}, "", "ModuleCensus: Bad program option: -or\n" + kUsage, 2},
        {{"o"}, "", "ModuleCensus: Bad program option: o\n" + kUsage, 2},
        {{"--o"}, "", "ModuleCensus: unknown option '--o'\n" + kUsage, 2},
        {{"-o", "-x"}, "", "ModuleCensus: Bad program option: -x\n" + kUsage, 2},
        {{"-c"}, "", "ModuleCensus: Bad program option: -c\n" + kUsage, 2},
        {{"-o", "-r"}, "", "ModuleCensus: Bad program option: -r\n" + kUsage, 2},
        {{"--version"}, "ModuleCensus (Kelvo Communications Suite) 4.0.636\n", "", 0},
        {{"--help"}, kUsage, "", 0},
        // The suite's -h comes first; the program's own forms print the banner before.
        {{"-h", "-c", Path("bad.log")}, kUsage, "", 0},
        {{"-?", "-c", Path("bad.log")}, kUsage, kBanner, 0},
        {{"-c", Path("bad.log"), "/h"}, kUsage, kBanner, 0},
        {{"/o", "-r", empty}, reportStart, kBanner, 0, true},
        {{"-c", "", "-o", "-r", empty}, reportStart, kBanner, 0, true},
        // The value behind -r and -c is taken as typed, even when it looks like an option.
        {{"-r", "-c", "-o", "-c", "-r"}, "", kBanner + "ModuleCensus: Can't open \"-r\": No such file or directory\n", 1},
        {{"-c", Path("bad.log")}, "Checksum Bad\n", kBanner, 0},
        {{"-o", "-c", Path("bad.log"), "-d"}, "Checksum Bad\n", kBanner, 0},
        {{"-c", Path("missing.log")}, "",
         kBanner + "ModuleCensus: Can't open \"" + Path("missing.log") + "\": No such file or directory\n", 1},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& a : c.args)
            shown += " '" + a + "'";
        SCOPED_TRACE(shown);
        const auto run = Testing::RunProgram(Program().string(), c.args);
        EXPECT_EQ(run.exitCode, c.status);
        if (c.outIsPrefix)
            EXPECT_TRUE(run.out.starts_with(c.out)) << run.out;
        else
            EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
}

TEST_F(CensusRunTest, AReportToStandardOutputPassesOnlyWithoutItsProgressLine)
{
    std::ofstream(dir.Path() / "empty" / "kelvo.ini") << "[x]\n";
    const auto run = Testing::RunProgram(Program().string(), {"-o", "-r", Path("empty")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::ofstream(dir.Path() / "captured.log", std::ios::binary) << run.out;
    const auto check = Testing::RunProgram(Program().string(), {"-c", Path("captured.log")});
    EXPECT_EQ(check.out, "Checksum Bad\n");
    EXPECT_EQ(check.exitCode, 0);
}

TEST_F(CensusRunTest, TheLogFileLiesBesideTheProgramAsInvoked)
{
    const fs::path program = CopyProgram(dir.Path() / "tools", true);
    const auto run = Testing::RunProgram(program.string(), {"-r", Path("empty")});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, kBanner);
    // The progress line alone on the console, erased at the end; a slow machine may show
    // a later count too.
    std::string erased;
    for (int i = 0; i < 20; ++i)
        erased += "\b \b";
    EXPECT_TRUE(run.out.starts_with("Processed: 0 file(s)")) << run.out;
    EXPECT_TRUE(run.out.ends_with(" file(s)" + erased)) << run.out;
    EXPECT_EQ(run.out.find("Vorquen"), std::string::npos) << run.out;
    const fs::path log = dir.Path() / "tools" / "ModuleCensus.log";
    ASSERT_TRUE(fs::exists(log));
    EXPECT_NE(Read(log).find("Vorquen modules list for folder\n\"" + Path("empty") + "\"\n"), std::string::npos);
    const auto check = Testing::RunProgram(program.string(), {"-c", log.string()});
    EXPECT_EQ(check.out, "Checksum OK\n");
}

TEST_F(CensusRunTest, ALogFileThatCannotBeOpenedEndsTheRun)
{
    const fs::path program = CopyProgram(dir.Path() / "tools", true);
    fs::create_directories(dir.Path() / "tools" / "ModuleCensus.log");
    const auto run = Testing::RunProgram(program.string(), {"-r", Path("empty")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, kBanner + "ModuleCensus: Can't open log file: Is a directory\n");
}

TEST_F(CensusRunTest, AProgramWithoutItsNotePrintsNoBanner)
{
    const fs::path program = CopyProgram(dir.Path() / "bare", false);
    const auto run = Testing::RunProgram(program.string(), {"-?"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, kUsage);
    EXPECT_EQ(run.err, "");
}

TEST(LogFileNameTest, AFinalLowerCaseExeIsRemoved)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/tools/ModuleCensus", "/opt/tools/ModuleCensus.log"},
        {"ModuleCensus", "ModuleCensus.log"},
        {"ModuleCensus.exe", "ModuleCensus.log"},
        {"ModuleCensus.EXE", "ModuleCensus.EXE.log"},
        {".exe", ".exe.log"},
        {"", "ModuleCensus.log"},
    };
    for (const auto& [program, log] : cases)
        EXPECT_EQ(KELvo::Census::LogFileName(program), log) << program;
}

} // namespace
