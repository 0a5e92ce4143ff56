// Every program the build installs, tool or server, answers its own options the same way,
// and an option it does not know starts nothing. The programs are those the build lists,
// so one added later is checked here without a word changed.
#include "Platform/Base/CommandLine.h"
#include "Testing/RunProgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::string> InstalledPrograms()
{
    std::vector<std::string> programs;
    const char* build = std::getenv("KELVO_BUILD_DIR");
    if (!build)
        return programs;
    std::ifstream in(std::filesystem::path(build) / "installed-programs.txt");
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            programs.push_back(line);
    return programs;
}

std::string NameOf(const std::string& path)
{
    return std::filesystem::path(path).filename().string();
}

// The usage starts with "usage: <name>" and a space or the line's end.
bool IsUsageOf(const std::string& text, const std::string& name)
{
    const std::string start = "usage: " + name;
    return text.rfind(start, 0) == 0 && text.size() > start.size() &&
           (text[start.size()] == ' ' || text[start.size()] == '\n');
}

std::string FirstLine(const std::string& text)
{
    return text.substr(0, text.find('\n'));
}

// A server that took the option for a start would not end: the bound fails the case
// instead of hanging the run.
Testing::ProgramRun RunWith(const std::string& program, const std::string& argument)
{
    Testing::ProgramOptions options;
    options.timeoutMs = 15000;
    return Testing::RunProgram(program, {argument}, options);
}

TEST(InstalledProgramsTest, TheBuildListsItsPrograms)
{
    const auto programs = InstalledPrograms();
    ASSERT_FALSE(programs.empty()) << "no installed-programs.txt under KELVO_BUILD_DIR";
    for (const auto& program : programs)
        EXPECT_EQ(::access(program.c_str(), X_OK), 0) << program;
}

class ProgramConventionsTest : public ::testing::TestWithParam<std::string> {};

TEST_P(ProgramConventionsTest, HelpAndItsShortFormPrintTheUsage)
{
    const std::string name = NameOf(GetParam());
    const auto help = RunWith(GetParam(), "--help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(IsUsageOf(help.out, name)) << help.out;
    EXPECT_TRUE(help.out.ends_with('\n')) << help.out;
    EXPECT_EQ(help.err, "");
    const auto shortForm = RunWith(GetParam(), "-h");
    EXPECT_EQ(shortForm.exitCode, 0);
    EXPECT_EQ(shortForm.out, help.out);
    EXPECT_EQ(shortForm.err, "");
}

TEST_P(ProgramConventionsTest, VersionNamesTheProgramAndTheSuite)
{
    const std::string name = NameOf(GetParam());
    const auto version = RunWith(GetParam(), "--version");
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, name + " (Kelvo Communications Suite) " KELVO_VERSION_TEXT "\n");
    EXPECT_EQ(version.err, "");
}

TEST_P(ProgramConventionsTest, AnUnknownOptionIsBadUsageAndStartsNothing)
{
    const std::string name = NameOf(GetParam());
    const auto run = RunWith(GetParam(), "--no-such-option");
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(FirstLine(run.err), name + ": unknown option '--no-such-option'");
    const std::string rest = run.err.substr(std::min(run.err.size(), run.err.find('\n') + 1));
    EXPECT_TRUE(IsUsageOf(rest, name)) << run.err;
}

std::string CaseName(const ::testing::TestParamInfo<std::string>& info)
{
    std::string name = NameOf(info.param);
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Installed, ProgramConventionsTest, ::testing::ValuesIn(InstalledPrograms()), CaseName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ProgramConventionsTest);

} // namespace

namespace {

// A server reads a command line that names one of its switches by its own rule, wherever the
// switch stands; one naming none of them is refused before anything starts.
TEST(NamesASwitchTest, OnlyADashOrSlashAndTheWholeNameInAnyCaseCount)
{
    struct Case {
        std::vector<std::string> args;
        bool names;
    };
    const Case cases[] = {
        {{"-RegServer"}, true},
        {{"/regserver"}, true},
        {{"-UNREGSERVER"}, true},
        {{"words", "/RegServer", "after"}, true},
        {{"RegServer"}, false},
        {{"-RegServerX"}, false},
        {{"--RegServer"}, false},
        {{"-"}, false},
        {{"--no-such-option"}, false},
        {{}, false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words{"program"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (auto& w : words)
            argv.push_back(w.data());
        EXPECT_EQ(Platform::CommandLine::NamesASwitch(static_cast<int>(argv.size()), argv.data(),
                                                      {"RegServer", "UnregServer"}),
                  c.names)
            << testing::PrintToString(c.args);
    }
}

} // namespace
