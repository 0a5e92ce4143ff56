#include "Platform/Registry/Key.h"
#include "Platform/Registry/RegFile.h"
#include "Platform/Registry/Text.h"
#include "Testing/RunProgram.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using namespace Platform::Registry;
using namespace std::literals;

namespace {

std::vector<std::uint8_t> Bytes(std::string_view s)
{
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

std::vector<std::uint8_t> Utf16Bytes(std::u16string_view s)
{
    return Bytes(Text::Utf16ToBytes(s));
}

// Everything below a key, in enumeration order: names, value types and bytes.
std::string Snapshot(const Key& key, const std::string& indent = "")
{
    std::string out;
    std::string name;
    ValueData v;
    for (DWORD i = 0; key.EnumValue(i, name, &v) == ERROR_SUCCESS; ++i) {
        out += indent + "value " + name + " type " + std::to_string(v.type) + " [";
        for (auto b : v.bytes)
            out += std::to_string(b) + ",";
        out += "]\n";
    }
    for (DWORD i = 0; key.EnumSubKey(i, name) == ERROR_SUCCESS; ++i) {
        out += indent + "key " + name + "\n";
        Key child;
        EXPECT_EQ(key.Open(name, child), ERROR_SUCCESS);
        out += Snapshot(child, indent + "  ");
    }
    return out;
}

class RegFileTest : public Testing::TempStateRootTest {
protected:
    void SetUp() override
    {
        Key root = Key::Root(RootKey::LocalMachine);
        ASSERT_EQ(root.Create("Software\\Tree", tree_), ERROR_SUCCESS);
        ASSERT_EQ(tree_.SetString("", "unnamed"), ERROR_SUCCESS);
        ASSERT_EQ(tree_.SetString("quote\"and\\backslash", "text \"with\" \\ escapes"), ERROR_SUCCESS);
        ASSERT_EQ(tree_.SetString("Кириллица", "значение"), ERROR_SUCCESS);
        ASSERT_EQ(tree_.SetString("line\nbreak", "two\nlines"), ERROR_SUCCESS);
        ASSERT_EQ(tree_.SetString("@", ""), ERROR_SUCCESS);
        ASSERT_EQ(tree_.SetExpandString("expand", "%HOME%\\x"), ERROR_SUCCESS);
        ASSERT_EQ(tree_.SetMultiString("multi", {"a", "b c", "д"}), ERROR_SUCCESS);
        ASSERT_EQ(tree_.SetDword("dword", 0xDEADBEEF), ERROR_SUCCESS);
        ASSERT_EQ(tree_.SetQword("qword", 0x0102030405060708ull), ERROR_SUCCESS);
        std::vector<std::uint8_t> longBinary(300);
        for (std::size_t i = 0; i < longBinary.size(); ++i)
            longBinary[i] = static_cast<std::uint8_t>(i);
        ASSERT_EQ(tree_.SetBinary("binary", longBinary), ERROR_SUCCESS);
        ASSERT_EQ(tree_.SetBinary("empty binary", {}), ERROR_SUCCESS);
        ASSERT_EQ(tree_.SetValue("unterminated", REG_SZ, Utf16Bytes(u"abc"sv)), ERROR_SUCCESS);
        ASSERT_EQ(tree_.SetValue("odd", REG_SZ, Bytes("abc"sv)), ERROR_SUCCESS);
        ASSERT_EQ(tree_.SetValue("short dword", REG_DWORD, Bytes("\x01"sv)), ERROR_SUCCESS);
        ASSERT_EQ(tree_.SetValue("other type", 0x4000, Bytes("\x01\x02"sv)), ERROR_SUCCESS);
        Key sub;
        ASSERT_EQ(tree_.Create("Sub Key\\Deeper [x]", sub), ERROR_SUCCESS);
        ASSERT_EQ(sub.SetDword("n", 1), ERROR_SUCCESS);
        ASSERT_EQ(tree_.Create("empty", sub), ERROR_SUCCESS);
        ASSERT_EQ(tree_.Create("ZLast", sub), ERROR_SUCCESS);
    }

    std::string Export()
    {
        std::string text, message;
        EXPECT_EQ(ExportTree("HKLM\\Software\\TREE", text, message), ERROR_SUCCESS) << message;
        return text;
    }

    Key tree_;
};

} // namespace

TEST_F(RegFileTest, ExportThenImportRestoresTheTree)
{
    std::string before = Snapshot(tree_);
    std::string text = Export();
    EXPECT_TRUE(text.starts_with("KELVO Registry Export 1\n"));
    EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\Software\\Tree]\n"), std::string::npos);
    EXPECT_NE(text.find("\n\"dword\"=dword:deadbeef\n"), std::string::npos);
    EXPECT_NE(text.find("\n\"quote\\\"and\\\\backslash\"=\"text \\\"with\\\" \\\\ escapes\"\n"), std::string::npos);
    EXPECT_NE(text.find(",\\\n  "), std::string::npos); // long hex lists wrap

    ASSERT_EQ(Key::Root(RootKey::LocalMachine).DeleteTree("Software\\Tree"), ERROR_SUCCESS);
    std::string message;
    ASSERT_EQ(ImportText(text, message), ERROR_SUCCESS) << message;
    Key restored;
    ASSERT_EQ(Key::Root(RootKey::LocalMachine).Open("Software\\Tree", restored), ERROR_SUCCESS);
    EXPECT_EQ(Snapshot(restored), before);
    EXPECT_EQ(Export(), text);
}

TEST_F(RegFileTest, ImportOverwritesAndDeletes)
{
    std::string text = Export();
    ASSERT_EQ(tree_.SetDword("dword", 1), ERROR_SUCCESS);
    ASSERT_EQ(tree_.SetString("multi", "changed type"), ERROR_SUCCESS);
    std::string message;
    ASSERT_EQ(ImportText(text, message), ERROR_SUCCESS) << message;
    std::uint32_t d = 0;
    EXPECT_EQ(tree_.QueryDword("dword", d), ERROR_SUCCESS);
    EXPECT_EQ(d, 0xDEADBEEFu);
    std::vector<std::string> m;
    EXPECT_EQ(tree_.QueryMultiString("multi", m), ERROR_SUCCESS);

    ASSERT_EQ(ImportText("KELVO Registry Export 1\r\n\r\n"
                         "; comments and CRLF line ends are fine\r\n"
                         "[-HKEY_LOCAL_MACHINE\\Software\\Tree\\Sub Key]\r\n"
                         "[-HKEY_LOCAL_MACHINE\\Software\\Tree\\Not There]\r\n"
                         "[HKEY_LOCAL_MACHINE\\Software\\Tree]\r\n"
                         "\"dword\"=-\r\n"
                         "\"not there\"=-\r\n"
                         "\"wrapped\"=hex:01,02,\\\r\n"
                         "  03\r\n",
                         message),
              ERROR_SUCCESS)
        << message;
    Key k;
    EXPECT_EQ(tree_.Open("Sub Key", k), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(tree_.QueryDword("dword", d), ERROR_FILE_NOT_FOUND);
    std::vector<std::uint8_t> b;
    EXPECT_EQ(tree_.QueryBinary("wrapped", b), ERROR_SUCCESS);
    EXPECT_EQ(b, Bytes("\x01\x02\x03"sv));
}

// A malformed text names the line and changes nothing, not even what precedes the fault.
TEST_F(RegFileTest, MalformedTextIsRefusedWhole)
{
    const std::string header = "KELVO Registry Export 1\n[HKLM\\Software\\Tree]\n\"dword\"=dword:00000001\n";
    struct Case {
        std::string text;
        std::string line;
    };
    const Case cases[] = {
        {"Windows Something 5.00\n[HKLM\\a]\n", "line 1"},
        {"", "does not start"},
        {"KELVO Registry Export 1\n\"a\"=\"b\"\n", "line 2"},
        {header + "\"a\"=\"unclosed\n", "line 4"},
        {header + "\"a\"=\"bad \\q escape\"\n", "line 4"},
        {header + "\"a\"=\"x\" trailing\n", "line 4"},
        {header + "\"a\"=dword:xyz\n", "line 4"},
        {header + "\"a\"=dword:123456789\n", "line 4"},
        {header + "\"a\"=hex:01,02,zz\n", "line 4"},
        {header + "\"a\"=hex:01,,02\n", "line 4"},
        {header + "\"a\"=hex(zz):00\n", "line 4"},
        {header + "\"a\"=hex(1\n", "line 4"},
        {header + "\"a\"=something\n", "line 4"},
        {header + "\"a\"\n", "line 4"},
        {header + "a=\"b\"\n", "line 4"},
        {header + "[HKLM\\Software\\Tree\n", "line 4"},
        {header + "[HKEY_NOWHERE\\x]\n", "line 4"},
        {header + "[HKLM\\a\\\\b]\n", "line 4"},
        {header + "[\\HKLM\\a]\n", "line 4"},
        {header + "[-HKLM]\n", "line 4"},
        {header + "\"" + std::string(kMaxValueNameLength + 1, 'n') + "\"=dword:1\n", "line 4"},
        {header + "\"big\"=hex:" + [] {
             std::string s;
             for (std::size_t i = 0; i <= kMaxValueDataSize; ++i)
                 s += "00,";
             s.pop_back();
             return s;
         }() + "\n",
         "line 4"},
    };
    std::string before = Snapshot(tree_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        std::string message;
        EXPECT_NE(ImportText(c.text, message), ERROR_SUCCESS);
        EXPECT_NE(message.find(c.line), std::string::npos) << message;
    }
    EXPECT_EQ(Snapshot(tree_), before);
}

TEST_F(RegFileTest, ExportOfWhatIsNotThere)
{
    std::string text, message;
    EXPECT_EQ(ExportTree("HKLM\\Software\\Missing", text, message), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(ExportTree("NOWHERE\\x", text, message), ERROR_BAD_PATHNAME);
    EXPECT_EQ(ExportTree("HKLM\\\\x", text, message), ERROR_BAD_PATHNAME);
}

namespace {

struct RunResult {
    int exitCode = -1;
    std::string output; // standard output and error together
};

RunResult RunTool(const std::vector<std::string>& args)
{
    const Testing::ProgramRun run = Testing::RunProgram(KELVO_REG_TOOL, args);
    return {run.exitCode, run.out + run.err};
}

} // namespace

TEST_F(RegFileTest, ToolSetsQueriesExportsAndImports)
{
    const std::string key = "HKLM\\Software\\Tool";
    struct SetCase {
        std::vector<std::string> args;
        std::string shown;
    };
    const SetCase sets[] = {
        {{"set", key, "/v", "s", "/d", "some text"}, "s    REG_SZ    some text"},
        {{"set", key, "/ve", "/d", "unnamed"}, "(Default)    REG_SZ    unnamed"},
        {{"set", key, "/v", "e", "/t", "REG_EXPAND_SZ", "/d", "%HOME%"}, "e    REG_EXPAND_SZ    %HOME%"},
        {{"set", key, "/v", "m", "/t", "REG_MULTI_SZ", "/d", "a\\0b"}, "m    REG_MULTI_SZ    a\\0b"},
        {{"set", key, "/v", "d", "/t", "REG_DWORD", "/d", "42"}, "d    REG_DWORD    0x2a"},
        {{"set", key, "/v", "d2", "/t", "reg_dword", "/d", "0xFFFFFFFF"}, "d2    REG_DWORD    0xffffffff"},
        {{"set", key, "/v", "q", "/t", "REG_QWORD", "/d", "0x100000000"}, "q    REG_QWORD    0x100000000"},
        {{"set", key, "/v", "b", "/t", "REG_BINARY", "/d", "00ff7f"}, "b    REG_BINARY    00FF7F"},
    };
    for (const auto& c : sets) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        auto r = RunTool(c.args);
        ASSERT_EQ(r.exitCode, 0) << r.output;
    }
    auto all = RunTool({"query", key});
    ASSERT_EQ(all.exitCode, 0) << all.output;
    for (const auto& c : sets)
        EXPECT_NE(all.output.find(c.shown), std::string::npos) << c.shown << "\n" << all.output;

    std::string file = (Root() / "tree.txt").string();
    ASSERT_EQ(RunTool({"export", key, file}).exitCode, 0);
    ASSERT_EQ(RunTool({"delete", key, "/v", "d"}).exitCode, 0);
    EXPECT_NE(RunTool({"query", key, "/v", "d"}).exitCode, 0);
    ASSERT_EQ(RunTool({"delete", key}).exitCode, 0);
    EXPECT_NE(RunTool({"query", key}).exitCode, 0);
    ASSERT_EQ(RunTool({"import", file}).exitCode, 0);
    EXPECT_EQ(RunTool({"query", key}).output, all.output);

    // "-" for the file is the standard output or input: the same text as the file's.
    const Testing::ProgramRun exported = Testing::RunProgram(KELVO_REG_TOOL, {"export", key, "-"});
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    std::ifstream saved(file, std::ios::binary);
    EXPECT_EQ(exported.out, std::string(std::istreambuf_iterator<char>(saved), std::istreambuf_iterator<char>()));
    ASSERT_EQ(RunTool({"delete", key}).exitCode, 0);
    const Testing::ProgramRun imported = Testing::RunProgram(KELVO_REG_TOOL, {"import", "-"}, {.input = exported.out});
    ASSERT_EQ(imported.exitCode, 0) << imported.err;
    EXPECT_EQ(RunTool({"query", key}).output, all.output);
}

TEST_F(RegFileTest, ToolRefusesBadInputClearly)
{
    const std::string key = "HKLM\\Software\\Tool";
    std::string badFile = (Root() / "bad.txt").string();
    std::ofstream(badFile) << "not an export\n";
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    };
    const Case cases[] = {
        {{}, 2, "no command"},
        {{"frob"}, 2, "unknown command"},
        {{"set", key, "/v", "d", "/t", "REG_DWORD", "/d", "-1"}, 1, "not a 32-bit"},
        {{"set", key, "/v", "d", "/t", "REG_DWORD", "/d", "4294967296"}, 1, "not a 32-bit"},
        {{"set", key, "/v", "d", "/t", "REG_DWORD", "/d", "12abc"}, 1, "not a 32-bit"},
        {{"set", key, "/v", "q", "/t", "REG_QWORD", "/d", "18446744073709551616"}, 1, "not a 64-bit"},
        {{"set", key, "/v", "b", "/t", "REG_BINARY", "/d", "0g"}, 1, "hexadecimal"},
        {{"set", key, "/v", "b", "/t", "REG_BINARY", "/d", "012"}, 1, "hexadecimal"},
        {{"set", key, "/v", "x", "/t", "REG_WHATEVER", "/d", "1"}, 2, "unknown type"},
        {{"set", key, "/v", "m", "/t", "REG_MULTI_SZ", "/d", "a\\0\\0b"}, 1, "invalid"},
        {{"set", key, "/v"}, 2, "needs an argument"},
        {{"set", "HKLM\\\\bad", "/v", "x", "/d", "1"}, 1, "malformed"},
        {{"set", "HKXX\\a", "/v", "x", "/d", "1"}, 1, "malformed"},
        {{"query", "HKLM\\Software\\Missing"}, 1, "does not exist"},
        {{"delete", "HKLM"}, 1, "root"},
        {{"export", key}, 2, "needs a key and a file"},
        {{"import", badFile}, 1, "line 1"},
        {{"import", (Root() / "missing.txt").string()}, 1, "cannot open"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        auto r = RunTool(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    }
}
