/*
 * Turns a settings tree into text and applies such text to the store. ExportTree resolves the
 * path, respells it with the stored names and lets ExportKey write a bracketed line for each key
 * and a line for each of its values. Import has two passes: Parse turns the whole text into a list
 * of Ops without touching the store, then ImportText carries them out in order, with value
 * operations acting on the key that the last key line opened. Writer and reader mirror each other,
 * so a change to Quote, HexList or ValueLine needs its match in ParseQuoted, ParseHexBytes or
 * ParseValueData.
 */
#include "Platform/Registry/RegFile.h"

#include "Platform/Registry/Key.h"
#include "Platform/Registry/KeyPath.h"
#include "Platform/Registry/Text.h"

#include <cctype>
#include <cstdio>
#include <optional>
#include <vector>

namespace Platform::Registry {

namespace {

// HexList breaks a line once it has reached 74 characters (this less 4), comma included. After the
// 11 characters of "Blob"=hex: that is 21 bytes of three characters each; a continuation line with
// its indent of two holds 24.
constexpr std::size_t kHexLineWidth = 78;

std::string LineError(std::size_t line, std::string_view what)
{
    return "line " + std::to_string(line) + ": " + std::string(what);
}

// The cast matters where char is signed: the bytes of non-ASCII UTF-8 would otherwise be negative
// and count as control characters.
bool HasControlChar(std::string_view s)
{
    for (char c : s)
        if (static_cast<unsigned char>(c) < 0x20)
            return true;
    return false;
}

// The form is line-based, so a raw newline would end the value early; it is written as \x0a, and
// ParseQuoted turns it back.
std::string Quote(std::string_view s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"') {
            out.push_back('\\');
            out.push_back(c);
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(c));
            out += buf;
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
    return out;
}

std::string HexList(std::string prefix, const std::vector<std::uint8_t>& bytes)
{
    std::string out = std::move(prefix);
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%02x", bytes[i]);
        out += buf;
        if (i + 1 < bytes.size()) {
            out.push_back(',');
            if (out.size() - lineStart >= kHexLineWidth - 4) {
                out += "\\\n  ";
                // The two spaces of the indent belong to the new line's width, so the count starts
                // at them and not after them.
                lineStart = out.size() - 2;
            }
        }
    }
    return out;
}

// A REG_SZ that can be written in quotes: one terminator at the end, no control characters.
std::optional<std::string> QuotableText(const ValueData& v)
{
    // Fewer than two bytes cannot hold a terminator, and an odd count is not whole UTF-16 units.
    // Such values are still REG_SZ but go out as a hex list, which keeps their exact bytes.
    if (v.type != REG_SZ || v.bytes.size() < 2 || v.bytes.size() % 2)
        return std::nullopt;
    std::u16string units;
    Text::BytesToUtf16(std::string_view(reinterpret_cast<const char*>(v.bytes.data()), v.bytes.size()), units);
    if (units.back() != 0)
        return std::nullopt;
    // Just one terminator is taken off, because import puts exactly one back. With two at the end,
    // the second stays in the text as a control character and sends the value to the hex form.
    units.pop_back();
    std::string text;
    if (!Text::Utf16ToUtf8(units, text) || HasControlChar(text))
        return std::nullopt;
    return text;
}

// Tries the readable forms first and falls back to hex. A form is used only when reading it back
// gives the same type and bytes.
std::string ValueLine(const std::string& name, const ValueData& v)
{
    std::string line = name.empty() ? "@=" : Quote(name) + "=";
    if (auto text = QuotableText(v))
        return line + Quote(*text);
    // A REG_DWORD of another size does not fit the dword form and falls through to hex(type)
    // below.
    if (v.type == REG_DWORD && v.bytes.size() == 4) {
        char buf[16];
        // The bytes are stored lowest first: 2a 00 00 00 gives dword:0000002a. The top byte is
        // widened to unsigned before the shift, since as an int a byte of 80 or more would run
        // into the sign bit.
        std::snprintf(buf, sizeof buf, "dword:%08x",
                      static_cast<unsigned>(v.bytes[0] | (v.bytes[1] << 8) | (v.bytes[2] << 16) |
                                            (static_cast<std::uint32_t>(v.bytes[3]) << 24)));
        return line + buf;
    }
    if (v.type == REG_BINARY)
        return HexList(line + "hex:", v.bytes);
    // Carries any type number, known or not; the longest prefix, "hex(ffffffff):", has 14
    // characters and fits the buffer.
    char buf[24];
    std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
    return HexList(line + buf, v.bytes);
}

// Appends to `text` as it goes, so after a failure `text` may already hold the keys written before
// it.
LONG ExportKey(const Key& key, const std::string& fullName, std::string& text, std::string& message)
{
    std::vector<TreeKey> tree;
    if (LONG rc = key.ReadTree(tree); rc != ERROR_SUCCESS) {
        message = fullName + ": " + ErrorText(rc);
        return rc;
    }
    for (const TreeKey& k : tree) {
        std::string name = fullName;
        // The parts are relative to the exported key; an entry without parts is written under
        // fullName itself.
        for (const std::string& part : k.path)
            name += "\\" + part;
        // Escaping as in Quote cannot help here: in a path the backslash separates key names, so
        // \x0a would read as a subkey called x0a.
        if (HasControlChar(name)) {
            message = "a key name holds a control character, which the text form cannot carry: " + Quote(name);
            return ERROR_INVALID_DATA;
        }
        text += "[" + name + "]\n";
        for (const auto& [valueName, v] : k.values)
            text += ValueLine(valueName, v) + "\n";
        text += "\n";
    }
    return ERROR_SUCCESS;
}

// One parsed instruction of an import.
struct Op {
    // CreateKey also makes its key the current one for the value operations after it.
    enum Kind { CreateKey, DeleteKey, SetValue, DeleteValue } kind;
    // The first physical line of a joined line, for messages both while parsing and while
    // applying.
    std::size_t line;
    // Root and path are used by the key operations, name and value by the value operations.
    RootKey root = RootKey::LocalMachine;
    std::string path;
    std::string name;
    ValueData value;
};

// Reads a quoted string at `pos` (which holds the opening quote); leaves pos after the closing one.
bool ParseQuoted(std::string_view s, std::size_t& pos, std::string& out, std::string& error)
{
    out.clear();
    ++pos;
    while (pos < s.size()) {
        char c = s[pos++];
        if (c == '"')
            return true;
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        // A backslash as the last character has nothing to escape and ends in the "not closed"
        // error below.
        if (pos >= s.size())
            break;
        char e = s[pos++];
        if (e == '\\' || e == '"') {
            out.push_back(e);
        } else if (e == 'x' && pos + 2 <= s.size() && std::isxdigit(static_cast<unsigned char>(s[pos])) &&
                   std::isxdigit(static_cast<unsigned char>(s[pos + 1]))) {
            // Exactly two digits are taken, so \x41b reads as "Ab".
            out.push_back(static_cast<char>(std::stoi(std::string(s.substr(pos, 2)), nullptr, 16)));
            pos += 2;
        } else {
            error = "unknown escape \\" + std::string(1, e) + " in a quoted string";
            return false;
        }
    }
    error = "a quoted string is not closed";
    return false;
}

bool ParseHexBytes(std::string_view s, std::vector<std::uint8_t>& out, std::string& error)
{
    out.clear();
    std::size_t pos = 0;
    auto skipSpace = [&] {
        while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t'))
            ++pos;
    };
    skipSpace();
    // An empty list is a value of zero bytes, which is what HexList writes for one.
    if (pos == s.size())
        return true;
    while (true) {
        skipSpace();
        std::size_t start = pos;
        while (pos < s.size() && std::isxdigit(static_cast<unsigned char>(s[pos])))
            ++pos;
        // A single digit is accepted, so "a" is 0a. No digits at all is an error, which also
        // refuses a comma at the end of the list, as in "01,".
        if (pos - start < 1 || pos - start > 2) {
            error = "expected a byte as two hexadecimal digits";
            return false;
        }
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(s.substr(start, pos - start)), nullptr, 16)));
        // Checked while the list grows, so an oversized one stops at the first byte over the
        // limit.
        if (out.size() > kMaxValueDataSize) {
            error = "the value is larger than " + std::to_string(kMaxValueDataSize) + " bytes";
            return false;
        }
        skipSpace();
        if (pos == s.size())
            return true;
        if (s[pos] != ',') {
            error = "expected a comma between bytes";
            return false;
        }
        ++pos;
    }
}

// Picks the form by how `s` starts; the caller has already trimmed it. `remove` becomes true only
// for a lone "-", and `v` is then left as it was.
bool ParseValueData(std::string_view s, ValueData& v, bool& remove, std::string& error)
{
    remove = false;
    if (s == "-") {
        remove = true;
        return true;
    }
    if (!s.empty() && s.front() == '"') {
        std::size_t pos = 0;
        std::string text;
        if (!ParseQuoted(s, pos, text, error))
            return false;
        if (pos != s.size()) {
            error = "unexpected text after the closing quote";
            return false;
        }
        std::u16string units;
        if (!Text::Utf8ToUtf16(text, units)) {
            error = "the string is not valid UTF-8";
            return false;
        }
        // The text form leaves the terminator out, so it is added here: "A" becomes the bytes 41
        // 00 00 00.
        units.push_back(0);
        std::string bytes = Text::Utf16ToBytes(units);
        v.type = REG_SZ;
        v.bytes.assign(bytes.begin(), bytes.end());
        return true;
    }
    if (s.starts_with("dword:")) {
        std::string_view digits = s.substr(6);
        // Checked by hand because stoul would also take a sign, leading spaces or 0x, and throws
        // when there is no digit. Eight digits at most keep the number within 32 bits.
        if (digits.empty() || digits.size() > 8 ||
            digits.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) {
            error = "a dword needs one to eight hexadecimal digits";
            return false;
        }
        auto n = static_cast<std::uint32_t>(std::stoul(std::string(digits), nullptr, 16));
        v.type = REG_DWORD;
        v.bytes = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n >> 16),
                   static_cast<std::uint8_t>(n >> 24)};
        return true;
    }
    if (s.starts_with("hex:")) {
        v.type = REG_BINARY;
        return ParseHexBytes(s.substr(4), v.bytes, error);
    }
    if (s.starts_with("hex(")) {
        std::size_t close = s.find("):");
        // For "hex(7):61,00" close is 5, so the type is the one character at 4 and the bytes start
        // at 7. A missing "):" gives empty digits and fails the test below, before close is used
        // again.
        std::string_view digits = close == std::string_view::npos ? std::string_view() : s.substr(4, close - 4);
        if (digits.empty() || digits.size() > 8 ||
            digits.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) {
            error = "a hex(type) needs the type as one to eight hexadecimal digits";
            return false;
        }
        v.type = static_cast<DWORD>(std::stoul(std::string(digits), nullptr, 16));
        return ParseHexBytes(s.substr(close + 2), v.bytes, error);
    }
    error = "unknown value form (expected \"text\", dword:, hex:, hex(type): or -)";
    return false;
}

// Dropping '\r' at the end lets text with CRLF line ends read like text with LF.
std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

bool Parse(std::string_view text, std::vector<Op>& ops, std::string& message)
{
    // Logical lines: physical lines joined where one ends in a backslash.
    std::vector<std::pair<std::size_t, std::string>> lines;
    std::size_t lineNo = 0;
    std::size_t pos = 0;
    bool continuing = false;
    // A UTF-8 byte order mark would otherwise become part of the first line and make the header
    // comparison fail.
    if (text.starts_with("\xEF\xBB\xBF"))
        pos = 3;
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        std::string_view raw = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        ++lineNo;
        std::string_view line = Trim(raw);
        // Both pieces are already trimmed, so the indent of a continuation is gone: "00,\"
        // followed by "  01" becomes "00,01". The entry keeps the number of its first line.
        if (continuing) {
            lines.back().second += line;
        } else {
            lines.emplace_back(lineNo, std::string(line));
        }
        // A key line never continues, even when it ends in a backslash. The test looks at the
        // joined line, so a list can run over many lines.
        continuing = !lines.back().second.empty() && lines.back().second.back() == '\\' &&
                     lines.back().second.front() != '[';
        if (continuing)
            lines.back().second.pop_back();
        if (end == std::string_view::npos)
            break;
        pos = end + 1;
    }

    bool header = false;
    bool haveKey = false;
    for (auto& [no, line] : lines) {
        if (line.empty() || line.front() == ';')
            continue;
        // Blank lines and comments may come before the header; anything else there is an error.
        if (!header) {
            if (line != kExportHeader) {
                message = LineError(no, "the text does not start with \"" + std::string(kExportHeader) + "\"");
                return false;
            }
            header = true;
            continue;
        }
        if (line.front() == '[') {
            if (line.back() != ']') {
                message = LineError(no, "a key line must end with ']'");
                return false;
            }
            Op op{Op::CreateKey, no, RootKey::LocalMachine, {}, {}, {}};
            // A lone "[" has failed the test for ']' above, so the line has at least two
            // characters here and the length cannot wrap around.
            std::string_view inner = std::string_view(line).substr(1, line.size() - 2);
            if (!inner.empty() && inner.front() == '-') {
                op.kind = Op::DeleteKey;
                inner.remove_prefix(1);
            }
            if (LONG rc = ParseFullKeyPath(inner, op.root, op.path); rc != ERROR_SUCCESS) {
                message = LineError(no, "bad key path \"" + std::string(inner) + "\": " + ErrorText(rc));
                return false;
            }
            // Catches "[-HKLM]" as well as "[-HKLM\]", since both give an empty path.
            if (op.kind == Op::DeleteKey && op.path.empty()) {
                message = LineError(no, "a root cannot be deleted");
                return false;
            }
            // After a "[-path]" line there is no current key, so a value line right after it is
            // refused. ImportText relies on this when it closes its key.
            haveKey = op.kind == Op::CreateKey;
            ops.push_back(std::move(op));
            continue;
        }
        if (!haveKey) {
            message = LineError(no, "a value comes before any key");
            return false;
        }
        Op op{Op::SetValue, no, RootKey::LocalMachine, {}, {}, {}};
        std::size_t p = 0;
        std::string error;
        if (line.front() == '@') {
            // The name stays empty, which is how the unnamed value is addressed; ValueLine writes
            // an empty name as "@".
            p = 1;
        } else if (line.front() == '"') {
            if (!ParseQuoted(line, p, op.name, error)) {
                message = LineError(no, error);
                return false;
            }
            if (LONG rc = CheckValueName(op.name); rc != ERROR_SUCCESS) {
                message = LineError(no, "bad value name: " + ErrorText(rc));
                return false;
            }
        } else {
            message = LineError(no, "expected [key], \"name\"=value or @=value");
            return false;
        }
        // Spaces and tabs around '=' are allowed.
        std::string_view rest = Trim(std::string_view(line).substr(p));
        if (rest.empty() || rest.front() != '=') {
            message = LineError(no, "expected '=' after the value name");
            return false;
        }
        bool remove = false;
        if (!ParseValueData(Trim(rest.substr(1)), op.value, remove, error)) {
            message = LineError(no, error);
            return false;
        }
        // ParseHexBytes has its own limit, but a quoted string has not been measured yet, and it
        // grows when turned into UTF-16.
        if (op.value.bytes.size() > kMaxValueDataSize) {
            message = LineError(no, "the value is larger than " + std::to_string(kMaxValueDataSize) + " bytes");
            return false;
        }
        if (remove)
            op.kind = Op::DeleteValue;
        ops.push_back(std::move(op));
    }
    // Reached when the text holds nothing but blank lines and comments.
    if (!header) {
        message = "the text does not start with \"" + std::string(kExportHeader) + "\"";
        return false;
    }
    return true;
}

} // namespace

LONG ParseFullKeyPath(std::string_view full, RootKey& root, std::string& path)
{
    std::size_t slash = full.find('\\');
    // Without a backslash, slash is npos and the whole text is taken as the root name.
    if (!ParseRootName(full.substr(0, slash), root))
        return ERROR_BAD_PATHNAME;
    path = slash == std::string_view::npos ? std::string() : std::string(full.substr(slash + 1));
    if (slash != std::string_view::npos && path.empty())
        return ERROR_SUCCESS; // "HKLM\" is the root
    // The parts are thrown away; the split is done only for its verdict on the path.
    std::vector<std::string> parts;
    return SplitKeyPath(path, parts);
}

LONG ExportTree(std::string_view fullKeyPath, std::string& text, std::string& message)
{
    RootKey root;
    std::string path;
    if (LONG rc = ParseFullKeyPath(fullKeyPath, root, path); rc != ERROR_SUCCESS) {
        message = "bad key path \"" + std::string(fullKeyPath) + "\": " + ErrorText(rc);
        return rc;
    }
    Key key;
    if (LONG rc = Key::Root(root).Open(path, key, KEY_READ); rc != ERROR_SUCCESS) {
        message = std::string(fullKeyPath) + ": " + ErrorText(rc);
        return rc;
    }
    // The path as stored, whatever case the caller used, so an import recreates the same names.
    std::string fullName = RootName(root);
    std::vector<std::string> parts;
    SplitKeyPath(path, parts);
    // Goes down one level for each part, so that the names at each level can be compared with that
    // part.
    Key walk = Key::Root(root);
    for (const auto& part : parts) {
        std::string stored = part;
        std::string name;
        // Names are compared in folded form and the stored spelling wins. When nothing matches,
        // the caller's spelling is kept.
        for (DWORD i = 0; walk.EnumSubKey(i, name) == ERROR_SUCCESS; ++i)
            if (Text::FoldName(name) == Text::FoldName(part)) {
                stored = name;
                break;
            }
        fullName += "\\" + stored;
        Key next;
        walk.Open(part, next, KEY_READ);
        walk = std::move(next);
    }
    // Replaces what `text` held, but only once the key is open; earlier failures leave it alone.
    text = std::string(kExportHeader) + "\n\n";
    return ExportKey(key, fullName, text, message);
}

LONG ImportText(std::string_view text, std::string& message)
{
    std::vector<Op> ops;
    if (!Parse(text, ops, message))
        return ERROR_INVALID_DATA;
    // The key that values go to. Parse lets a value operation through only after a CreateKey with
    // no DeleteKey in between, so it has been set by then.
    Key current;
    for (const auto& op : ops) {
        LONG rc = ERROR_SUCCESS;
        switch (op.kind) {
        case Op::CreateKey:
            rc = Key::Root(op.root).Create(op.path, current);
            break;
        case Op::DeleteKey:
            rc = Key::Root(op.root).DeleteTree(op.path);
            // A key that is already gone is the wanted result, so the same text can be applied
            // again. Deleting a value below works the same way.
            if (rc == ERROR_FILE_NOT_FOUND)
                rc = ERROR_SUCCESS;
            // The open key may have been the deleted one or lie below it.
            current.Close();
            break;
        case Op::SetValue:
            rc = current.SetValue(op.name, op.value.type, op.value.bytes);
            break;
        case Op::DeleteValue:
            rc = current.DeleteValue(op.name);
            if (rc == ERROR_FILE_NOT_FOUND)
                rc = ERROR_SUCCESS;
            break;
        }
        // Stops at the first failure; the operations before it are not undone here.
        if (rc != ERROR_SUCCESS) {
            message = LineError(op.line, ErrorText(rc));
            return rc;
        }
    }
    return ERROR_SUCCESS;
}

} // namespace Platform::Registry
