// kelvo-reg as scripts meet it: its own options, what bad usage and a failed operation
// print on which stream, and the exit status of each.
#include "Testing/RunProgram.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

// Runs the tool without a shell in between, keeping its standard output and error apart.
Testing::ProgramRun RunTool(const std::vector<std::string>& args)
{
    return Testing::RunProgram(KELVO_REG_TOOL, args);
}

class KelvoReg : public ::testing::Test {
protected:
    Testing::TempStateRoot root_;
};

TEST_F(KelvoReg, TheUsageNamesEveryCommandAndTheToolsOwnOptions)
{
    const Testing::ProgramRun help = RunTool({"--help"});
    ASSERT_EQ(help.exitCode, 0) << help.err;
    EXPECT_EQ(help.out.rfind("usage: kelvo-reg ", 0), 0u) << help.out;
    for (const char* part : {"query", "set", "delete", "export", "import", "--help", "--version"})
        EXPECT_NE(help.out.find(part), std::string::npos) << part << "\n" << help.out;
}

// Standard output carries only what was asked for; standard error carries exactly one line
// saying what went wrong and, for bad usage only, the usage after it.
TEST_F(KelvoReg, EachOutcomeHasItsStreamsAndExitStatus)
{
    const std::string usage = RunTool({"--help"}).out;
    ASSERT_FALSE(usage.empty());
    const std::string missingFile = (root_.Path() / "missing.txt").string();

    enum class Out { Nothing, Usage, Version };
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        Out out;
        std::string errorLine; // a pattern for the one line on standard error; "" for none
        bool usageFollows;     // the usage comes after that line
    };
    const Case cases[] = {
        {{"--help"}, 0, Out::Usage, "", false},
        {{"-h"}, 0, Out::Usage, "", false},
        {{"--help", "query"}, 0, Out::Usage, "", false},
        {{"--version"}, 0, Out::Version, "", false},
        // Bad usage.
        {{"--bogus"}, 2, Out::Nothing, "kelvo-reg: unknown option '--bogus'", true},
        {{"frob"}, 2, Out::Nothing, "kelvo-reg: unknown command 'frob'", true},
        {{}, 2, Out::Nothing, "kelvo-reg: no command", true},
        {{"query"}, 2, Out::Nothing, "kelvo-reg: query needs a key", true},
        {{"export", "HKLM\\Software"}, 2, Out::Nothing, "kelvo-reg: export needs a key and a file", true},
        {{"import", "a.txt", "b.txt"}, 2, Out::Nothing, "kelvo-reg: import needs a file", true},
        {{"query", "HKLM\\Software", "/x"}, 2, Out::Nothing, "kelvo-reg: unknown option '/x'", true},
        {{"query", "HKLM\\Software", "extra"}, 2, Out::Nothing, "kelvo-reg: unexpected argument 'extra'", true},
        {{"set", "HKLM\\Software\\T", "/v"}, 2, Out::Nothing, "kelvo-reg: /v needs an argument", true},
        // Failed operations: the system's message alone.
        {{"query", "HKLM\\Software\\Missing"}, 1, Out::Nothing,
         R"(kelvo-reg: HKLM\\Software\\Missing: The key or value does not exist\.)", false},
        {{"import", missingFile}, 1, Out::Nothing, "kelvo-reg: cannot open .*missing\\.txt", false},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& a : c.args)
            shown += "'" + a + "' ";
        SCOPED_TRACE(shown);
        const Testing::ProgramRun run = RunTool(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;

        switch (c.out) {
        case Out::Nothing:
            EXPECT_EQ(run.out, "");
            break;
        case Out::Usage:
            EXPECT_EQ(run.out, usage);
            break;
        case Out::Version:
            EXPECT_EQ(run.out, "kelvo-reg (Kelvo Communications Suite) " KELVO_VERSION_TEXT "\n");
            break;
        }

        if (c.errorLine.empty()) {
            EXPECT_EQ(run.err, "");
            continue;
        }
        const std::size_t end = run.err.find('\n');
        ASSERT_NE(end, std::string::npos) << run.err;
        EXPECT_TRUE(std::regex_match(run.err.substr(0, end), std::regex(c.errorLine))) << run.err;
        EXPECT_EQ(run.err.substr(end + 1), c.usageFollows ? usage : "") << run.err;
    }
}

} // namespace
