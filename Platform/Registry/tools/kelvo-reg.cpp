// kelvo-reg: reads and changes the settings store from the command line.
//
//   kelvo-reg query  <key> [/v <name> | /ve] [/s]
//   kelvo-reg set    <key> [/v <name> | /ve] [/t <type>] [/d <data>]
//   kelvo-reg delete <key> [/v <name> | /ve]
//   kelvo-reg export <key> <file>        (file "-": standard output)
//   kelvo-reg import <file>              (file "-": standard input)
//   kelvo-reg --help | --version
//
// Keys are written with their root: HKEY_LOCAL_MACHINE\Software\... or HKLM\Software\...
// (HKCR, HKCU likewise). Types: REG_SZ (the default), REG_EXPAND_SZ, REG_MULTI_SZ (items
// separated by the two characters \0), REG_DWORD and REG_QWORD (decimal, or hexadecimal with
// 0x), REG_BINARY (hexadecimal digits, two a byte). "delete" without /v deletes the key with
// everything below it. It follows the tools' conventions (Platform/Base/CommandLine.h):
// errors go to standard error, the exit code is 1 for a failed operation and 2 for bad usage.
#include "Platform/Base/CommandLine.h"
#include "Platform/Registry/Key.h"
#include "Platform/Registry/RegFile.h"
#include "Platform/Registry/Text.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

using namespace Platform::Registry;
using Platform::ERROR_NO_MORE_ITEMS;
using Platform::ERROR_SUCCESS;

namespace {

constexpr std::string_view kUsage = "usage: kelvo-reg query  <key> [/v <name> | /ve] [/s]\n"
                                    "       kelvo-reg set    <key> [/v <name> | /ve] [/t <type>] [/d <data>]\n"
                                    "       kelvo-reg delete <key> [/v <name> | /ve]\n"
                                    "       kelvo-reg export <key> <file>\n"
                                    "       kelvo-reg import <file>\n"
                                    "       kelvo-reg --help | --version\n";

constexpr Platform::CommandLine::Tool kTool("kelvo-reg", kUsage, KELVO_VERSION_TEXT);

int Usage(const std::string& why)
{
    return kTool.UsageError(why);
}

int Fail(const std::string& what)
{
    return kTool.Failure(what);
}

int Fail(const std::string& what, LONG rc)
{
    return Fail(what + ": " + ErrorText(rc));
}

struct Options {
    std::string key;
    std::optional<std::string> value; // "" for the unnamed value
    std::optional<std::string> type;
    std::optional<std::string> data;
    bool recursive = false;
};

bool ParseOptions(const std::vector<std::string>& args, Options& o, std::string& error)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string folded = Text::FoldName(args[i]);
        auto next = [&](std::optional<std::string>& slot) {
            if (i + 1 >= args.size()) {
                error = args[i] + " needs an argument";
                return false;
            }
            if (slot) {
                error = args[i] + " is given twice";
                return false;
            }
            slot = args[++i];
            return true;
        };
        if (folded == "/V") {
            if (!next(o.value))
                return false;
        } else if (folded == "/VE") {
            if (o.value) {
                error = "/v and /ve exclude each other";
                return false;
            }
            o.value = "";
        } else if (folded == "/T") {
            if (!next(o.type))
                return false;
        } else if (folded == "/D") {
            if (!next(o.data))
                return false;
        } else if (folded == "/S") {
            o.recursive = true;
        } else {
            const bool option = args[i].size() > 1 && (args[i][0] == '/' || args[i][0] == '-');
            error = (option ? "unknown option '" : "unexpected argument '") + args[i] + "'";
            return false;
        }
    }
    return true;
}

LONG OpenKey(const std::string& full, Key& key, bool create, REGSAM access)
{
    RootKey root;
    std::string path;
    if (LONG rc = ParseFullKeyPath(full, root, path); rc != ERROR_SUCCESS)
        return rc;
    return create ? Key::Root(root).Create(path, key, access) : Key::Root(root).Open(path, key, access);
}

std::string ShowValue(const ValueData& v)
{
    std::string bytes(v.bytes.begin(), v.bytes.end());
    std::u16string units;
    auto text = [&](std::string_view sep) {
        Text::BytesToUtf16(bytes.substr(0, bytes.size() & ~std::size_t(1)), units);
        while (!units.empty() && units.back() == 0)
            units.pop_back();
        std::string out = Text::Utf16ToUtf8Lossy(units);
        std::string shown;
        for (char c : out) {
            if (c == '\0')
                shown += sep;
            else
                shown.push_back(c);
        }
        return shown;
    };
    switch (v.type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
        return text("\\0");
    case REG_MULTI_SZ:
        return text("\\0");
    case REG_DWORD:
        if (v.bytes.size() == 4) {
            std::uint32_t n = v.bytes[0] | (v.bytes[1] << 8) | (v.bytes[2] << 16) | (std::uint32_t(v.bytes[3]) << 24);
            char buf[16];
            std::snprintf(buf, sizeof buf, "0x%x", n);
            return buf;
        }
        break;
    case REG_QWORD:
        if (v.bytes.size() == 8) {
            std::uint64_t n = 0;
            for (int i = 7; i >= 0; --i)
                n = (n << 8) | v.bytes[static_cast<std::size_t>(i)];
            char buf[24];
            std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(n));
            return buf;
        }
        break;
    default:
        break;
    }
    std::string hex;
    for (auto b : v.bytes) {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%02X", b);
        hex += buf;
    }
    return hex;
}

void PrintValue(const std::string& name, const ValueData& v)
{
    std::cout << "    " << (name.empty() ? "(Default)" : name) << "    " << TypeName(v.type) << "    " << ShowValue(v)
              << "\n";
}

// A recursive query shows the tree as one state of the store, read at once, however other
// processes change it meanwhile.
int QueryTree(const Key& key, const std::string& full)
{
    std::vector<TreeKey> tree;
    if (LONG rc = key.ReadTree(tree); rc != ERROR_SUCCESS)
        return Fail(full, rc);
    for (const TreeKey& k : tree) {
        std::string name = full;
        for (const std::string& part : k.path)
            name += "\\" + part;
        std::cout << name << "\n";
        for (const auto& [valueName, v] : k.values)
            PrintValue(valueName, v);
        std::cout << "\n";
    }
    return 0;
}

int QueryKey(const Key& key, const std::string& full)
{
    std::cout << full << "\n";
    std::string name;
    ValueData v;
    LONG rc;
    for (DWORD i = 0; (rc = key.EnumValue(i, name, &v)) == ERROR_SUCCESS; ++i)
        PrintValue(name, v);
    if (rc != ERROR_NO_MORE_ITEMS)
        return Fail(full, rc);
    std::cout << "\n";
    std::vector<std::string> subkeys;
    if (rc = key.SubKeyNames(subkeys); rc != ERROR_SUCCESS)
        return Fail(full, rc);
    for (const auto& sub : subkeys)
        std::cout << full << "\\" << sub << "\n";
    return 0;
}

int Query(const std::vector<std::string>& args)
{
    if (args.empty())
        return Usage("query needs a key");
    Options o;
    std::string error;
    if (!ParseOptions({args.begin() + 1, args.end()}, o, error))
        return Usage(error);
    Key key;
    if (LONG rc = OpenKey(args[0], key, false, KEY_READ); rc != ERROR_SUCCESS)
        return Fail(args[0], rc);
    if (o.value) {
        ValueData v;
        if (LONG rc = key.QueryValue(*o.value, v); rc != ERROR_SUCCESS)
            return Fail(args[0] + " value \"" + *o.value + "\"", rc);
        std::cout << args[0] << "\n";
        PrintValue(*o.value, v);
        return 0;
    }
    return o.recursive ? QueryTree(key, args[0]) : QueryKey(key, args[0]);
}

bool ParseNumber(const std::string& text, std::uint64_t max, std::uint64_t& out)
{
    if (text.empty() || text[0] == '-' || text[0] == '+' || std::isspace(static_cast<unsigned char>(text[0])))
        return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long n = std::strtoull(text.c_str(), &end, 0);
    if (errno || *end || n > max)
        return false;
    out = n;
    return true;
}

int Set(const std::vector<std::string>& args)
{
    if (args.empty())
        return Usage("set needs a key");
    Options o;
    std::string error;
    if (!ParseOptions({args.begin() + 1, args.end()}, o, error))
        return Usage(error);
    if (o.recursive)
        return Usage("/s is for query");
    DWORD type = REG_SZ;
    if (o.type && !ParseTypeName(*o.type, type))
        return Usage("unknown type " + *o.type);
    std::string data = o.data.value_or("");
    std::string name = o.value.value_or("");
    Key key;
    if (LONG rc = OpenKey(args[0], key, true, KEY_ALL_ACCESS); rc != ERROR_SUCCESS)
        return Fail(args[0], rc);
    LONG rc;
    switch (type) {
    case REG_SZ:
        rc = key.SetString(name, data);
        break;
    case REG_EXPAND_SZ:
        rc = key.SetExpandString(name, data);
        break;
    case REG_MULTI_SZ: {
        std::vector<std::string> items;
        std::size_t start = 0;
        while (!data.empty()) {
            std::size_t sep = data.find("\\0", start);
            items.push_back(data.substr(start, sep == std::string::npos ? std::string::npos : sep - start));
            if (sep == std::string::npos)
                break;
            start = sep + 2;
        }
        rc = key.SetMultiString(name, items);
        break;
    }
    case REG_DWORD: {
        std::uint64_t n;
        if (!ParseNumber(data, 0xFFFFFFFFull, n))
            return Fail("\"" + data + "\" is not a 32-bit unsigned number");
        rc = key.SetDword(name, static_cast<std::uint32_t>(n));
        break;
    }
    case REG_QWORD: {
        std::uint64_t n;
        if (!ParseNumber(data, ~0ull, n))
            return Fail("\"" + data + "\" is not a 64-bit unsigned number");
        rc = key.SetQword(name, n);
        break;
    }
    case REG_BINARY: {
        if (data.size() % 2 || data.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return Fail("binary data must be hexadecimal digits, two a byte");
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = 0; i < data.size(); i += 2)
            bytes.push_back(static_cast<std::uint8_t>(std::stoi(data.substr(i, 2), nullptr, 16)));
        rc = key.SetBinary(name, bytes);
        break;
    }
    default:
        return Usage("set takes REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD or REG_BINARY");
    }
    if (rc != ERROR_SUCCESS)
        return Fail(args[0] + " value \"" + name + "\"", rc);
    return 0;
}

int Delete(const std::vector<std::string>& args)
{
    if (args.empty())
        return Usage("delete needs a key");
    Options o;
    std::string error;
    if (!ParseOptions({args.begin() + 1, args.end()}, o, error))
        return Usage(error);
    if (o.type || o.data || o.recursive)
        return Usage("delete takes only /v or /ve");
    RootKey root;
    std::string path;
    if (LONG rc = ParseFullKeyPath(args[0], root, path); rc != ERROR_SUCCESS)
        return Fail(args[0], rc);
    if (o.value) {
        Key key;
        if (LONG rc = Key::Root(root).Open(path, key); rc != ERROR_SUCCESS)
            return Fail(args[0], rc);
        if (LONG rc = key.DeleteValue(*o.value); rc != ERROR_SUCCESS)
            return Fail(args[0] + " value \"" + *o.value + "\"", rc);
        return 0;
    }
    if (path.empty())
        return Fail("a root cannot be deleted");
    if (LONG rc = Key::Root(root).DeleteTree(path); rc != ERROR_SUCCESS)
        return Fail(args[0], rc);
    return 0;
}

int Export(const std::vector<std::string>& args)
{
    if (args.size() != 2)
        return Usage("export needs a key and a file");
    std::string text, message;
    if (ExportTree(args[0], text, message) != ERROR_SUCCESS)
        return Fail(message);
    if (args[1] == "-") {
        std::cout << text;
        return std::cout.flush() ? 0 : Fail("cannot write to standard output");
    }
    std::ofstream out(args[1], std::ios::binary | std::ios::trunc);
    if (!out)
        return Fail("cannot create " + args[1]);
    out << text;
    out.close();
    if (!out)
        return Fail("cannot write " + args[1]);
    return 0;
}

int Import(const std::vector<std::string>& args)
{
    if (args.size() != 1)
        return Usage("import needs a file");
    std::string text;
    if (args[0] == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        std::ifstream in(args[0], std::ios::binary);
        if (!in)
            return Fail("cannot open " + args[0]);
        std::ostringstream buf;
        buf << in.rdbuf();
        text = buf.str();
    }
    std::string message;
    if (ImportText(text, message) != ERROR_SUCCESS)
        return Fail(args[0] + ": " + message);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (auto done = kTool.AnswerOwnOptions(argc, argv))
        return *done;
    if (argc < 2)
        return Usage("no command");
    try {
        const std::string command = Text::FoldName(argv[1]);
        const std::vector<std::string> args(argv + 2, argv + argc);
        if (command == "QUERY")
            return Query(args);
        if (command == "SET")
            return Set(args);
        if (command == "DELETE")
            return Delete(args);
        if (command == "EXPORT")
            return Export(args);
        if (command == "IMPORT")
            return Import(args);
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
    return Usage("unknown command '" + std::string(argv[1]) + "'");
}
