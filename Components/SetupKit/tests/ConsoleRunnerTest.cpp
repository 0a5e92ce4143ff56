// The console runner: words as the shell quotes them, output appended to the log whole and
// in order, exit codes and signals, and an end that does not wait for what the program left.
#include "Components/SetupKit/ConsoleRunner.h"
#include "Components/SetupKit/tests/SetupKitFixture.h"

#include "Testing/TempDirectory.h"

#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace KELvo::SetupKit::Tests {
namespace {

using Platform::Bstr;
using Platform::HRESULT;

// A file that cannot be opened reads as an empty string, so a missing log and an empty one look
// the same here; the tests ask for existence separately where it matters.
std::string ReadFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ConsoleRunner, LinesSplitIntoWordsAsTheShellQuotesThem)
{
    // Adjacent quoted parts join into one word, and empty quotes still make a word. Inside double
    // quotes a backslash goes away before $ but stays before n; inside single quotes it always
    // stays. A blank line splits successfully into no words, while an unclosed quote is a failure.
    struct {
        const char* line;
        std::vector<std::string> words;
    } cases[] = {
        {"prog a  b\tc", {"prog", "a", "b", "c"}},
        {"prog 'a b' \"c d\"", {"prog", "a b", "c d"}},
        {"prog 'it''s' \"say \\\"hi\\\"\"", {"prog", "its", "say \"hi\""}},
        {"prog \"\\$HOME \\n\" '$HOME \\n'", {"prog", "$HOME \\n", "$HOME \\n"}},
        {"prog a\\ b \\'c", {"prog", "a b", "'c"}},
        {"prog '' \"\"", {"prog", "", ""}},
        {"prog *.txt $(id) ~ `id`", {"prog", "*.txt", "$(id)", "~", "`id`"}},
        {"  ", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<std::string> words;
        ASSERT_TRUE(SplitCommandLine(c.line, words));
        EXPECT_EQ(words, c.words);
    }
    std::vector<std::string> words;
    EXPECT_FALSE(SplitCommandLine("prog 'open", words));
    EXPECT_FALSE(SplitCommandLine("prog \"open", words));
}

class ConsoleRunnerTest : public SetupKitTest {
protected:
    HRESULT Run(const std::string& line, std::int32_t* code)
    {
        return Helper()->ExecuteConsoleApplication(Bstr::FromUtf8(line), Bstr::FromUtf8(log_.string()), code);
    }
    // Declared before log_, whose initializer calls folder_.Path(); members are initialized in
    // this order.
    Testing::TempDirectory folder_{"kelvo-runner"};
    std::filesystem::path log_ = folder_.Path() / "setup.log";
};

TEST_F(ConsoleRunnerTest, OutputIsAppendedAndTheExitCodeReturned)
{
    const std::filesystem::path big = folder_.Path() / "big.bin";
    std::string pattern;
    // The letters start a, h, o and shift by one more every 4096 bytes. Block k thus begins with
    // letter 21k mod 26, different for each of the 25 blocks, so lost, repeated or swapped blocks
    // show up in the comparison.
    for (int i = 0; i < 100000; ++i)
        pattern += static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    std::ofstream(big, std::ios::binary) << pattern;

    // The cases share one log and must run in this order: each logAfter holds all the output so
    // far. Cases that fail to start a program leave the log as it was. A program ended by a signal
    // reports 128 plus its number, 143 for SIGTERM.
    struct {
        const char* what;
        std::string line;
        HRESULT hr;
        std::int32_t code;
        std::string logAfter;  // the whole log after the run
    } cases[] = {
        {"nothing written, exit 3", "sh -c 'exit 3'", Platform::S_OK, 3, ""},
        {"a first run", "echo one", Platform::S_OK, 0, "one\n"},
        {"a second run appends", "sh -c 'echo two; echo err >&2; exit 1'", Platform::S_OK, 1, "one\ntwo\nerr\n"},
        {"quoted words reach the program", "printf '[%s]' 'a b' \"c\\\"d\" e\\ f ''", Platform::S_OK, 0,
         "one\ntwo\nerr\n[a b][c\"d][e f][]"},
        {"no expansion", "printf '%s' $HOME", Platform::S_OK, 0, "one\ntwo\nerr\n[a b][c\"d][e f][]$HOME"},
        {"a signal ends it", "sh -c 'kill -TERM $$'", Platform::S_OK, 128 + SIGTERM,
         "one\ntwo\nerr\n[a b][c\"d][e f][]$HOME"},
        {"a missing program", "no-such-program-kelvo arg", Platform::HRESULT_FROM_WIN32(Platform::ERROR_FILE_NOT_FOUND), 0,
         "one\ntwo\nerr\n[a b][c\"d][e f][]$HOME"},
        {"an empty line", "   ", Platform::E_INVALIDARG, 0, "one\ntwo\nerr\n[a b][c\"d][e f][]$HOME"},
        {"an unclosed quote", "echo 'a", Platform::E_INVALIDARG, 0, "one\ntwo\nerr\n[a b][c\"d][e f][]$HOME"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::int32_t code = -1;
        EXPECT_EQ(Run(c.line, &code), c.hr);
        if (c.hr == Platform::S_OK)
            EXPECT_EQ(code, c.code);
        EXPECT_EQ(ReadFile(log_), c.logAfter);
    }
    struct stat st {};
    ASSERT_EQ(::stat(log_.c_str(), &st), 0);
    // Masks out the bits 0640 allows, so 0600 passes and 0644 leaves 0004.
    EXPECT_EQ(st.st_mode & 0777 & ~0640, 0u) << "the log is never more than 0640";

    // Starts a fresh log, so that its content can be compared with the pattern alone.
    std::filesystem::remove(log_);
    std::int32_t code = -1;
    ASSERT_EQ(Run("cat '" + big.string() + "'", &code), Platform::S_OK);
    EXPECT_EQ(code, 0);
    const std::string copied = ReadFile(log_);
    EXPECT_EQ(copied.size(), pattern.size());
    // Compared as a bool so that a mismatch does not print both 100000-byte strings.
    EXPECT_TRUE(copied == pattern) << "the bytes reach the log whole and in order";

    std::filesystem::remove(log_);
    EXPECT_EQ(Run("no-such-program-kelvo", &code), Platform::HRESULT_FROM_WIN32(Platform::ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(std::filesystem::exists(log_)) << "the log is made before the program is looked for";
    // Here the program exists but the log's folder does not, and the error is the same as for a
    // missing program.
    EXPECT_EQ(Helper()->ExecuteConsoleApplication(Bstr(u"echo x"), Bstr::FromUtf8((folder_.Path() / "no/such/dir/log").string()),
                                                  &code),
              Platform::HRESULT_FROM_WIN32(Platform::ERROR_FILE_NOT_FOUND));
}

TEST_F(ConsoleRunnerTest, AProcessLeftHoldingTheOutputDoesNotHoldTheRun)
{
    std::int32_t code = -1;
    // The grandchild keeps the output open for far longer than any run may take.
    ASSERT_EQ(Run("sh -c 'sleep 300 & echo $!; echo done'", &code), Platform::S_OK);
    EXPECT_EQ(code, 0);
    // The log holds the process id of the sleep, from $!, and then "done".
    std::istringstream log(ReadFile(log_));
    pid_t grandchild = 0;
    std::string done;
    log >> grandchild >> done;
    EXPECT_EQ(done, "done");
    // Must stop the test before the kill below: a process id of 0 would send SIGKILL to the test's
    // own process group.
    ASSERT_GT(grandchild, 0);
    // Success shows that the sleep was still there after the run had returned; it also keeps it
    // from staying behind for 300 seconds.
    EXPECT_EQ(::kill(grandchild, SIGKILL), 0);
}

} // namespace
} // namespace KELvo::SetupKit::Tests
