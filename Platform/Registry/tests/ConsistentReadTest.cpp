// Recursive reads while another process deletes and recreates the keys below them: every
// read succeeds and shows one state of the store, never a tree that was half gone.
#include "Platform/Registry/Key.h"
#include "Platform/Registry/RegFile.h"
#include "Testing/ChildProcess.h"
#include "Testing/RunProgram.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <functional>
#include <poll.h>
#include <sstream>
#include <string>
#include <vector>

using namespace Platform::Registry;

namespace {

constexpr int kLevels = 12;
const std::string kTop = "Software\\Churn";

// The keys of the chain below the top, parents first: Chain, Chain\L1, ... Chain\L1\...\L12.
std::vector<std::string> ChainKeys()
{
    std::vector<std::string> keys{"Chain"};
    for (int i = 1; i <= kLevels; ++i)
        keys.push_back(keys.back() + "\\L" + std::to_string(i));
    return keys;
}

// The writer: removes the chain and creates it again, each in one transaction, until the
// test says stop (or goes away). Every state it commits holds the whole chain or none of it.
int Churn(int channel)
{
    Key top;
    if (Key::Root(RootKey::LocalMachine).Open(kTop, top) != ERROR_SUCCESS)
        return 2;
    const std::string chain = ChainKeys().back();
    for (bool started = false;; started = true) {
        Key made;
        const LONG deleted = top.DeleteTree("Chain");
        if ((deleted != ERROR_SUCCESS && deleted != ERROR_FILE_NOT_FOUND) || top.Create(chain, made) != ERROR_SUCCESS)
            return 3;
        if (!started && !Testing::ChildSend(channel, 'r'))
            return 4;
        pollfd stop{channel, POLLIN, 0};
        if (::poll(&stop, 1, 0) != 0)
            return 0;
    }
}

// A recursive read of the top: the paths of the keys it showed, relative to the top, in the
// order shown; false (with the reason) when the read failed.
struct Reader {
    const char* name;
    int rounds;
    std::function<bool(std::vector<std::string>& keys, std::string& why)> read;
};

// The lines that name keys below the top, with the top's own prefix taken off.
std::vector<std::string> KeysBelow(const std::string& text, const std::string& open, const std::string& close)
{
    std::vector<std::string> keys;
    std::istringstream lines(text);
    const std::string prefix = open + "\\";
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(prefix) && line.ends_with(close))
            keys.push_back(line.substr(prefix.size(), line.size() - prefix.size() - close.size()));
    return keys;
}

const Reader kReaders[] = {
    {"Export", 100,
     [](std::vector<std::string>& keys, std::string& why) {
         std::string text;
         if (ExportTree("HKLM\\" + kTop, text, why) != ERROR_SUCCESS)
             return false;
         keys = KeysBelow(text, "[HKEY_LOCAL_MACHINE\\" + kTop, "]");
         return true;
     }},
    {"KeyReadTree", 100,
     [](std::vector<std::string>& keys, std::string& why) {
         Key top;
         std::vector<TreeKey> tree;
         LONG rc = Key::Root(RootKey::LocalMachine).Open(kTop, top, KEY_READ);
         if (rc == ERROR_SUCCESS)
             rc = top.ReadTree(tree);
         why = ErrorText(rc);
         for (std::size_t i = 1; i < tree.size(); ++i) {
             std::string path;
             for (const std::string& part : tree[i].path)
                 path += (path.empty() ? "" : "\\") + part;
             keys.push_back(path);
         }
         return rc == ERROR_SUCCESS;
     }},
    {"ToolQuery", 10,
     [](std::vector<std::string>& keys, std::string& why) {
         const Testing::ProgramRun run = Testing::RunProgram(KELVO_REG_TOOL, {"query", "HKLM\\" + kTop, "/s"});
         why = run.err;
         keys = KeysBelow(run.out, "HKLM\\" + kTop, "");
         return run.exitCode == 0;
     }},
};

void PrintTo(const Reader& r, std::ostream* os) { *os << r.name; }

class ConsistentReadTest : public Testing::TempStateRootTest, public ::testing::WithParamInterface<Reader> {};

TEST_P(ConsistentReadTest, SeesTheWholeTreeOrNoneOfItWhileAnotherProcessChurns)
{
    Key top, stable;
    ASSERT_EQ(Key::Root(RootKey::LocalMachine).Create(kTop, top), ERROR_SUCCESS);
    ASSERT_EQ(top.Create("Stable", stable), ERROR_SUCCESS);
    ASSERT_EQ(stable.SetString("Name", "value"), ERROR_SUCCESS);

    Testing::ChildProcess writer(Churn);
    ASSERT_EQ(writer.Receive(), 'r');

    const std::vector<std::string> chain = ChainKeys();
    const Reader& reader = GetParam();
    for (int round = 0; round < reader.rounds; ++round) {
        std::vector<std::string> keys;
        std::string why;
        ASSERT_TRUE(reader.read(keys, why)) << "round " << round << ": " << why;
        ASSERT_FALSE(keys.empty()) << "round " << round;
        // Subkeys come in alphabetical order: the chain, when it is there, before Stable.
        EXPECT_EQ(keys.back(), "Stable") << "round " << round;
        keys.pop_back();
        if (!keys.empty()) {
            ASSERT_EQ(keys, chain) << "round " << round << ": a tree of two moments";
        }
    }

    ASSERT_TRUE(writer.Send('s'));
    EXPECT_EQ(writer.Join(), 0);
}

INSTANTIATE_TEST_SUITE_P(Readers, ConsistentReadTest, ::testing::ValuesIn(kReaders),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
