// The message compiler's answers to malformed message files.
#include "Testing/RunProgram.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

struct CompileRun {
    int status;
    std::string output; // standard output and error together
};

// Writes the source as a message file and runs the message compiler on it. KELVO_ROOT must be set,
// as a std::string can't be built from null. Each run overwrites the same input file.
CompileRun Compile(const std::string& source)
{
    std::string dir = std::getenv("KELVO_ROOT");
    std::string mc = dir + "/input.mc";
    // Binary mode passes bytes such as \xFF through unchanged. The temporary stream closes at the
    // end of the statement, so the file is complete before the compiler starts.
    std::ofstream(mc, std::ios::binary) << source;
    const Testing::ProgramRun run = Testing::RunProgram(
        KELVO_PYTHON, {KELVO_MC_SCRIPT, "--module", "M", "--cpp", dir + "/out.cpp", "--header", dir + "/out.h", mc});
    return {run.exitCode, run.out + run.err};
}

TEST(MessageCompiler, RejectsMalformedFiles)
{
    struct {
        const char* name;
        std::string source;
        const char* message;
    } cases[] = {
        {"no English text", "MessageId=0x1\n[ru] Текст\n", "input.mc:1: id 0x1 has no [en] text"},
        {"same id twice", "MessageId=0x1\n[en] a\nMessageId=1\n[en] b\n", "input.mc:3: id 0x1 is already defined on line 1"},
        {"severity disagrees with the id", "MessageId=0x80040001 Severity=Error\n[en] a\n", "does not match the top bits"},
        {"unknown language", "MessageId=0x1\n[de] a\n", "input.mc:2: unknown language '[de]'"},
        {"block never closed", "MessageId=0x1\n[en]\nline\n", "input.mc:2: the text has no closing line '.'"},
        {"text before any id", "[en] a\n", "input.mc:1: a text before the first MessageId="},
        {"id out of range", "StringId=70000\n[en] a\n", "input.mc:1: 70000 is out of range"},
        {"not a number", "MessageId=0xZZ\n[en] a\n", "input.mc:1: '0xZZ' is not a number"},
        {"stray line", "MessageId=1\nhello\n", "input.mc:2: expected MessageId=, StringId= or a language tag"},
        {"not UTF-8", "MessageId=1\n[en] \xFF\n", "input.mc:2: the file is not valid UTF-8"},
        {"same language twice", "MessageId=1\n[en] a\n[en] b\n", "input.mc:3: a second [en] text"},
        {"bad symbolic name", "MessageId=1 SymbolicName=9x\n[en] a\n", "'9x' is not a valid symbolic name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CompileRun run = Compile(c.source);
        EXPECT_EQ(run.status, 1);
        // An uncaught Python exception also exits with 1, so only the message shows that the file
        // was refused for the right reason.
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    }
}

TEST(MessageCompiler, AcceptsAWellFormedFile)
{
    // Covers a comment, a blank line, a language given as a number, and a text in block form
    // closed by a dot.
    CompileRun run = Compile("# comment\n\nMessageId=0x40040001 Severity=Informational SymbolicName=A_B\n[en] a\n[1049] б\n"
                      "StringId=7\n[en]\nx\n.\n");
    EXPECT_EQ(run.status, 0) << run.output;
}

} // namespace
