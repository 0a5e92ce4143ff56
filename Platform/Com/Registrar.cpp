/*
 * Runs registry scripts that add or remove a module's keys and values. A script passes through
 * four stages: Expand fills in the %name% placeholders, Lexer cuts the text into tokens, Parser
 * builds a tree of entries for each root, and RegisterEntries or UnregisterEntries walks that tree
 * against a Hive. The whole script is parsed before the first write, so a syntax error changes
 * nothing. Helpers throw ScriptError or WriteError, which Run turns into an HRESULT with error
 * text. Scripts compiled into modules are found through a process-wide, locked list that their
 * static registration objects fill and empty.
 */
#include "Platform/Com/Registrar.h"

#include "Platform/Com/Bstr.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/RegistrationStore.h"
#include "Platform/Registry/Key.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace Platform {

namespace {

// Win32 codes, returned through HRESULT_FROM_WIN32: 1814 is 0x716, so the caller sees 0x80070716.
constexpr long kErrorResourceNameNotFound = 1814;
constexpr long kErrorResourceTypeNotFound = 1813;
// Deeper than any key a module writes, and shallow enough that reading never exhausts the stack.
constexpr int kMaxNesting = 64;
// The longest key name the settings store takes, in UTF-16 units.
constexpr std::size_t kMaxKeyName = 255;

// Lowers ASCII letters only, whatever the locale; bytes of UTF-8 sequences pass through unchanged.
// Replacement names are stored and looked up in this form, so both sides must keep using it.
std::string Fold(std::string_view s)
{
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

bool EqualNoCase(std::string_view a, std::string_view b) { return a.size() == b.size() && Fold(a) == Fold(b); }

// A mistake in a script: its line and what is wrong.
struct ScriptError {
    int line;
    std::string what;
};

// ---- Reading ------------------------------------------------------------------------

enum class ValueType { String, Number, Binary };

// One parsed value. The text is filled for each type, because a hive that stores only strings
// writes from it; number and bytes are filled only for their own type.
struct TypedValue {
    ValueType type = ValueType::String;
    std::string text;                 // strings, and the text form of the others
    std::uint32_t number = 0;
    std::vector<std::uint8_t> bytes;
};

enum class KeyFlag { None, NoRemove, ForceRemove, Delete };

// A node of the parsed script, either a key or a value. A value entry has its data set and no
// children, and its flag is None or NoRemove; the parser guarantees this, and the writers rely on
// it.
struct Entry {
    bool isValue = false;
    int line = 0;
    std::string name;
    // A value: its data. A key: its default value, if the script gives one.
    std::optional<TypedValue> value;
    KeyFlag flag = KeyFlag::None;
    std::vector<Entry> children;
};

enum class Root { ClassesRoot, LocalMachine, CurrentUser };

struct RootBlock {
    Root root;
    std::vector<Entry> entries;
};

// The script after replacement, with the line of the original text each character came
// from, so that a mistake is reported where the author wrote it.
struct Expanded {
    std::string text;
    // Runs parallel to text, with one line number per byte, so both must grow together.
    std::vector<int> lines;
};

// Replaces each %name% in a single pass. Inserted text is not scanned again, so a '%' inside a
// replacement value stays as it is. Throws ScriptError for an unclosed '%' or an unknown name.
Expanded Expand(std::string_view script, const std::map<std::string, std::string>& map)
{
    Expanded out;
    out.text.reserve(script.size());
    out.lines.reserve(script.size());
    int line = 1;
    // Records the same line for all of the inserted text, so a replacement of several lines still
    // counts as the one line its placeholder stands on.
    auto put = [&](std::string_view s, int l) {
        out.text.append(s);
        out.lines.insert(out.lines.end(), s.size(), l);
    };
    // Drops a UTF-8 byte order mark, which the lexer would otherwise take as the start of the
    // first root key's name.
    if (script.substr(0, 3) == "\xEF\xBB\xBF") script.remove_prefix(3);
    for (std::size_t i = 0; i < script.size(); ++i) {
        char c = script[i];
        if (c != '%') {
            put(std::string_view(&script[i], 1), line);
            if (c == '\n') ++line;
            continue;
        }
        std::size_t end = script.find('%', i + 1);
        if (end == std::string_view::npos) throw ScriptError{line, "a '%' without its closing '%'"};
        std::string_view name = script.substr(i + 1, end - i - 1);
        // A placeholder must close on its own line. This blames a forgotten '%' on the line where
        // it stands instead of pairing it with one further down, and it means no line break is
        // skipped uncounted.
        if (name.find('\n') != std::string_view::npos) throw ScriptError{line, "a '%' without its closing '%'"};
        // Two percent signs in a row stand for one: "50%%" becomes "50%".
        if (name.empty()) {
            put("%", line);
        } else {
            auto it = map.find(Fold(name));
            if (it == map.end()) throw ScriptError{line, "no value for %" + std::string(name) + "%"};
            put(it->second, line);
        }
        // Continues after the closing '%', since the loop's own increment steps over it.
        i = end;
    }
    return out;
}

enum class Tok { End, Name, Quoted, Open, Close, Equals };

struct Token {
    Tok kind = Tok::End;
    std::string text;
    int line = 0;
};

// Cuts the expanded text into tokens, one for each call of Next. It keeps a reference to the
// Expanded, which must outlive it; the tokens own their text.
class Lexer {
public:
    explicit Lexer(const Expanded& e) : e_(e) {}

    Token Next()
    {
        const std::string& s = e_.text;
        while (pos_ < s.size() && IsBlank(s[pos_]))
            ++pos_;
        Token t;
        // Taken before the token is read, so a quoted text that spans lines is reported where it
        // opens.
        t.line = LineAt(pos_);
        if (pos_ >= s.size()) return t;
        char c = s[pos_];
        if (c == '\'') {
            ++pos_;
            for (;;) {
                if (pos_ >= s.size()) throw ScriptError{t.line, "a quoted text without its closing quote"};
                if (s[pos_] == '\'') {
                    // A doubled quote inside a quoted text is one quote character: 'it''s' gives
                    // it's. Any other quote ends the text, and line breaks before it are kept as
                    // data.
                    if (pos_ + 1 < s.size() && s[pos_ + 1] == '\'') {
                        t.text.push_back('\'');
                        pos_ += 2;
                        continue;
                    }
                    ++pos_;
                    break;
                }
                t.text.push_back(s[pos_++]);
            }
            t.kind = Tok::Quoted;
            return t;
        }
        // A brace opens a block only when a blank or the end of the text follows. In
        // "{0000010C-..." it begins a GUID name instead, so a script must put a space or line
        // break after each block's opening brace.
        if (c == '{' && (pos_ + 1 >= s.size() || IsBlank(s[pos_ + 1]))) {
            ++pos_;
            t.kind = Tok::Open;
            return t;
        }
        if (c == '}' || c == '=') {
            ++pos_;
            t.kind = c == '}' ? Tok::Close : Tok::Equals;
            return t;
        }
        // A name. One that starts with a brace is a GUID and ends with its closing brace.
        const bool guid = c == '{';
        // The first character is never one that stops a name here, so a name has at least one
        // character and Next always moves forward. For a plain name '}' is a stop: "abc}" gives
        // the name abc and then a closing brace.
        while (pos_ < s.size()) {
            char d = s[pos_];
            if (IsBlank(d) || d == '=' || d == '\'' || (!guid && d == '}')) break;
            t.text.push_back(d);
            ++pos_;
            if (guid && d == '}') break;
        }
        t.kind = Tok::Name;
        return t;
    }

private:
    static bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
    int LineAt(std::size_t pos) const
    {
        if (e_.lines.empty()) return 1;
        return pos < e_.lines.size() ? e_.lines[pos] : e_.lines.back();
    }

    const Expanded& e_;
    std::size_t pos_ = 0;
};

std::string Describe(const Token& t)
{
    switch (t.kind) {
    case Tok::End: return "the end of the script";
    case Tok::Open: return "'{'";
    case Tok::Close: return "'}'";
    case Tok::Equals: return "'='";
    case Tok::Quoted: return "'" + t.text + "'";
    case Tok::Name: return "\"" + t.text + "\"";
    }
    return "?";
}

// Recursive descent with one token of lookahead: cur_ is the next token not yet consumed, and each
// method leaves it just past what it parsed. The first mistake throws ScriptError, so a tree that
// is returned is complete.
class Parser {
public:
    explicit Parser(const Expanded& e) : lex_(e) { Advance(); }

    std::vector<RootBlock> Script()
    {
        std::vector<RootBlock> roots;
        while (cur_.kind != Tok::End) {
            if (cur_.kind != Tok::Name) Fail("a root key was expected, not " + Describe(cur_));
            RootBlock block{RootOf(cur_), {}};
            Advance();
            Expect(Tok::Open, "'{' after the root key");
            // The opening brace is already consumed, as Body expects; it consumes the closing one
            // itself.
            block.entries = Body(1);
            roots.push_back(std::move(block));
        }
        return roots;
    }

private:
    // Reports the line of the current token, so a check has to fail before Advance moves past the
    // token it complains about.
    [[noreturn]] void Fail(const std::string& what) { throw ScriptError{cur_.line, what}; }
    void Advance() { cur_ = lex_.Next(); }
    void Expect(Tok kind, const char* what)
    {
        if (cur_.kind != kind) Fail(std::string("expected ") + what + ", found " + Describe(cur_));
        Advance();
    }

    Root RootOf(const Token& t)
    {
        const std::string n = Fold(t.text);
        if (n == "hkcr" || n == "hkey_classes_root") return Root::ClassesRoot;
        if (n == "hklm" || n == "hkey_local_machine") return Root::LocalMachine;
        if (n == "hkcu" || n == "hkey_current_user") return Root::CurrentUser;
        Fail("unknown root key \"" + t.text + "\"");
    }

    // Entries up to and including the closing brace of the block.
    std::vector<Entry> Body(int depth)
    {
        // Root blocks start at depth 1, so 64 levels are accepted and the 65th fails. The limit
        // also bounds the recursion of RegisterEntries and UnregisterEntries, which follow the
        // same tree.
        if (depth > kMaxNesting) Fail("keys are nested too deeply");
        std::vector<Entry> entries;
        for (;;) {
            if (cur_.kind == Tok::Close) {
                Advance();
                return entries;
            }
            if (cur_.kind == Tok::End) Fail("a block without its closing '}'");
            entries.push_back(EntryAt(depth));
        }
    }

    // Parses an optional flag word, then either "val name = type data" or a key name with an
    // optional default value and an optional block of children.
    Entry EntryAt(int depth)
    {
        Entry e;
        e.line = cur_.line;
        if (cur_.kind == Tok::Name) {
            // Only unquoted words are tested, so a key that is really called Delete, or val, can
            // still be written in quotes.
            if (EqualNoCase(cur_.text, "NoRemove")) e.flag = KeyFlag::NoRemove;
            else if (EqualNoCase(cur_.text, "ForceRemove")) e.flag = KeyFlag::ForceRemove;
            else if (EqualNoCase(cur_.text, "Delete")) e.flag = KeyFlag::Delete;
            if (e.flag != KeyFlag::None) Advance();
        }
        // A value; "NoRemove val" is one that unregistering leaves (a shared key's name).
        if (cur_.kind == Tok::Name && EqualNoCase(cur_.text, "val") &&
            (e.flag == KeyFlag::None || e.flag == KeyFlag::NoRemove)) {
            Advance();
            e.isValue = true;
            if (cur_.kind != Tok::Name && cur_.kind != Tok::Quoted) Fail("a value name was expected after val");
            e.name = cur_.text;
            Advance();
            Expect(Tok::Equals, "'=' after the value name");
            e.value = Value();
            return e;
        }
        if (cur_.kind != Tok::Name && cur_.kind != Tok::Quoted) Fail("a key name was expected, not " + Describe(cur_));
        e.name = cur_.text;
        // A name is one key: a separator inside it would reach keys the script does not name.
        if (e.name.empty() || e.name.find('\\') != std::string::npos)
            Fail("\"" + e.name + "\" is not a key name");
        // Measured after conversion because the limit counts UTF-16 units, not bytes: a character
        // outside the basic plane is four bytes in UTF-8 but two units.
        if (Utf8ToUtf16(e.name).size() > kMaxKeyName) Fail("the key name \"" + e.name + "\" is too long");
        Advance();
        if (cur_.kind == Tok::Equals) {
            Advance();
            e.value = Value();
        }
        // Both parts of a key are optional and come in this order: "name = s 'text' { ... }". A
        // key with neither is just created.
        if (cur_.kind == Tok::Open) {
            Advance();
            e.children = Body(depth + 1);
        }
        return e;
    }

    // Reads the type letter and its data. The type must be unquoted, while the data may be either
    // form, so "d 16" and "d '16'" are equal.
    TypedValue Value()
    {
        if (cur_.kind != Tok::Name) Fail("a value type (s, d or b) was expected, not " + Describe(cur_));
        const std::string type = Fold(cur_.text);
        Advance();
        if (cur_.kind != Tok::Name && cur_.kind != Tok::Quoted) Fail("the value's data was expected, not " + Describe(cur_));
        TypedValue v;
        v.text = cur_.text;
        if (type == "s") {
            v.type = ValueType::String;
        } else if (type == "d") {
            v.type = ValueType::Number;
            if (!ParseNumber(v.text, v.number)) Fail("\"" + v.text + "\" is not a 32-bit number");
            // Normalised to decimal, so 0x10 and 16 leave the same text, "16", in a store that
            // keeps strings.
            v.text = std::to_string(v.number);
        } else if (type == "b") {
            v.type = ValueType::Binary;
            if (!ParseHex(v.text, v.bytes)) Fail("\"" + v.text + "\" is not binary data (pairs of hex digits)");
        } else {
            Fail("unknown value type \"" + type + "\"");
        }
        // Moved past the data only after it was checked, so that a bad number or hex text is
        // reported on its own line.
        Advance();
        return v;
    }

    static int HexValue(char c)
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Accepts decimal, or hexadecimal after 0x, without sign or spaces. A bare "0x" is too short
    // to count as a prefix and fails at the x; an empty text fails too.
    static bool ParseNumber(std::string_view s, std::uint32_t& out)
    {
        std::uint64_t v = 0;
        unsigned base = 10;
        if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
            base = 16;
            s.remove_prefix(2);
        }
        if (s.empty()) return false;
        for (char c : s) {
            int d = HexValue(c);
            if (d < 0 || static_cast<unsigned>(d) >= base) return false;
            v = v * base + static_cast<unsigned>(d);
            // Checked after each digit, which keeps v below 2^32 before the next multiplication,
            // so the 64-bit sum cannot wrap however long the text is. 4294967295 passes and
            // 4294967296 does not.
            if (v > 0xFFFFFFFFull) return false;
        }
        out = static_cast<std::uint32_t>(v);
        return true;
    }

    // Two digits make a byte, high half first: "1F" gives 1 * 16 + 15 = 31. An odd count fails,
    // and an empty text gives no bytes and succeeds.
    static bool ParseHex(std::string_view s, std::vector<std::uint8_t>& out)
    {
        if (s.size() % 2) return false;
        for (std::size_t i = 0; i < s.size(); i += 2) {
            int hi = HexValue(s[i]), lo = HexValue(s[i + 1]);
            if (hi < 0 || lo < 0) return false;
            out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
        }
        return true;
    }

    Lexer lex_;
    Token cur_;
};

// ---- Writing ------------------------------------------------------------------------

// One root as the registrar writes it. Paths are key names joined with backslashes.
class Hive {
public:
    // Needed because OpenHive hands out derived hives as unique_ptr<Hive>, which deletes them
    // through this base.
    virtual ~Hive() = default;
    virtual HRESULT CreateKey(const std::string& path) = 0;
    virtual bool KeyExists(const std::string& path) = 0;
    virtual bool HasSubkeys(const std::string& path) = 0;
    virtual HRESULT SetValue(const std::string& path, const std::string& name, const TypedValue& v) = 0;
    virtual HRESULT DeleteValue(const std::string& path, const std::string& name) = 0;
    // S_FALSE when there was nothing to delete.
    virtual HRESULT DeleteTree(const std::string& path) = 0;
};

// Writes HKEY_CLASSES_ROOT entries into the registration store instead of the settings registry.
// Value types are lost on the way: a number is stored as its decimal text and binary data as
// upper-case hex digits.
class RegistrationHive final : public Hive {
public:
    RegistrationHive() : store_(GetRegistrationStore()) {}
    HRESULT CreateKey(const std::string& path) override { return store_->CreateKey(path); }
    bool KeyExists(const std::string& path) override { return store_->KeyExists(path); }
    bool HasSubkeys(const std::string& path) override { return !store_->Subkeys(path).empty(); }
    HRESULT SetValue(const std::string& path, const std::string& name, const TypedValue& v) override
    {
        // The registration store keeps strings only.
        std::string text = v.text;
        if (v.type == ValueType::Binary) {
            static const char digits[] = "0123456789ABCDEF";
            text.clear();
            for (std::uint8_t b : v.bytes) {
                // High half first, matching ParseHex: byte 0x1F becomes "1F".
                text.push_back(digits[b >> 4]);
                text.push_back(digits[b & 15]);
            }
        }
        return store_->SetValue(path, name, text);
    }
    HRESULT DeleteValue(const std::string& path, const std::string& name) override
    {
        return store_->DeleteValue(path, name);
    }
    HRESULT DeleteTree(const std::string& path) override { return store_->DeleteTree(path); }

private:
    std::shared_ptr<RegistrationStore> store_;
};

// Writes HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER entries into the settings registry, keeping each
// value's type. Paths are relative to the root key held open in root_, and the Win32 codes are
// turned into HRESULTs here.
class SettingsHive final : public Hive {
public:
    explicit SettingsHive(Registry::RootKey root) : root_(Registry::Key::Root(root)) {}
    HRESULT CreateKey(const std::string& path) override
    {
        Registry::Key k;
        return ToHresult(root_.Create(path, k));
    }
    bool KeyExists(const std::string& path) override
    {
        Registry::Key k;
        return root_.Open(path, k, Registry::KEY_READ) == Platform::ERROR_SUCCESS;
    }
    bool HasSubkeys(const std::string& path) override
    {
        Registry::Key k;
        std::string name;
        return root_.Open(path, k, Registry::KEY_READ) == Platform::ERROR_SUCCESS &&
               k.EnumSubKey(0, name) == Platform::ERROR_SUCCESS;
    }
    HRESULT SetValue(const std::string& path, const std::string& name, const TypedValue& v) override
    {
        Registry::Key k;
        if (LONG rc = root_.Create(path, k); rc != Platform::ERROR_SUCCESS) return ToHresult(rc);
        switch (v.type) {
        case ValueType::String: return ToHresult(k.SetString(name, v.text));
        case ValueType::Number: return ToHresult(k.SetDword(name, v.number));
        case ValueType::Binary: return ToHresult(k.SetBinary(name, v.bytes));
        }
        return E_UNEXPECTED;
    }
    HRESULT DeleteValue(const std::string& path, const std::string& name) override
    {
        Registry::Key k;
        // With no key to open there is no value to delete. S_FALSE is a success code, so
        // unregistering goes on.
        if (root_.Open(path, k) != Platform::ERROR_SUCCESS) return S_FALSE;
        LONG rc = k.DeleteValue(name);
        return rc == Platform::ERROR_FILE_NOT_FOUND ? S_FALSE : ToHresult(rc);
    }
    HRESULT DeleteTree(const std::string& path) override
    {
        // An empty path would mean the root itself, with everything below it.
        if (path.empty()) return E_INVALIDARG; // a root is never deleted
        LONG rc = root_.DeleteTree(path);
        return rc == Platform::ERROR_FILE_NOT_FOUND ? S_FALSE : ToHresult(rc);
    }

private:
    static HRESULT ToHresult(LONG rc) { return rc == Platform::ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(rc); }
    Registry::Key root_;
};

// Covers the three roots that RootOf can produce, which is why Run uses the result without a null
// test. A new Root needs a case here as well as in RootOf.
std::unique_ptr<Hive> OpenHive(Root root)
{
    switch (root) {
    case Root::ClassesRoot: return std::make_unique<RegistrationHive>();
    case Root::LocalMachine: return std::make_unique<SettingsHive>(Registry::RootKey::LocalMachine);
    case Root::CurrentUser: return std::make_unique<SettingsHive>(Registry::RootKey::CurrentUser);
    }
    return nullptr;
}

// An empty parent is the root, which adds no separator: Join("", "A") is "A", and Join("A", "B")
// is "A\B".
std::string Join(const std::string& parent, const std::string& name)
{
    return parent.empty() ? name : parent + "\\" + name;
}

// A failure to write, with the key it concerns.
struct WriteError {
    HRESULT hr;
    std::string key;
};

// Turns a failed HRESULT into an exception that ends the walk and carries the key for the message.
// S_FALSE is not a failure, so deleting something absent passes.
void Check(HRESULT hr, const std::string& key)
{
    if (FAILED(hr)) throw WriteError{hr, key};
}

// Applies entries in script order, creating each key before its children. A value entry belongs to
// the parent key, not to a key of its own.
void RegisterEntries(Hive& hive, const std::string& parent, const std::vector<Entry>& entries)
{
    for (const Entry& e : entries) {
        if (e.isValue) {
            // The parser sets the data of each value entry, so the optional is never empty here.
            Check(hive.SetValue(parent, e.name, *e.value), parent);
            continue;
        }
        const std::string path = Join(parent, e.name);
        // The key is removed and any children the script lists under it are ignored.
        if (e.flag == KeyFlag::Delete) {
            Check(hive.DeleteTree(path), path);
            continue;
        }
        // Emptied first, so values and subkeys from an earlier registration do not survive beside
        // the new ones.
        if (e.flag == KeyFlag::ForceRemove) Check(hive.DeleteTree(path), path);
        Check(hive.CreateKey(path), path);
        if (e.value) Check(hive.SetValue(path, "", *e.value), path);
        RegisterEntries(hive, path, e.children);
    }
}

// Undoes a registration by walking the same tree, removing children before the key that holds
// them. Keys and values already gone are passed over, so it can be run again.
void UnregisterEntries(Hive& hive, const std::string& parent, const std::vector<Entry>& entries)
{
    for (const Entry& e : entries) {
        if (e.isValue) {
            // The value is left alone by this step, yet it still goes if its key is deleted as a
            // whole later on.
            if (e.flag != KeyFlag::NoRemove) Check(hive.DeleteValue(parent, e.name), parent);
            continue;
        }
        const std::string path = Join(parent, e.name);
        // Registering only removed this key, so there is nothing of the script's own to take away.
        if (e.flag == KeyFlag::Delete) continue;
        // Takes the whole tree, including subkeys that the script does not list.
        if (e.flag == KeyFlag::ForceRemove) {
            Check(hive.DeleteTree(path), path);
            continue;
        }
        if (!hive.KeyExists(path)) continue;
        // Has to come before the HasSubkeys test, so that what remains is not the script's own. If
        // the script lists A with child B and another module added A\C, then B goes, C remains and
        // A is kept. A NoRemove key stays too, but its children are still processed.
        UnregisterEntries(hive, path, e.children);
        // A key stays while another owner still has keys below it.
        if (e.flag == KeyFlag::NoRemove || hive.HasSubkeys(path)) continue;
        Check(hive.DeleteTree(path), path);
    }
}

// Attaches the text as COM error information and returns hr unchanged, so that a caller can report
// and return in one statement.
HRESULT Report(HRESULT hr, const std::string& text)
{
    SetErrorInfo(0, MakeErrorInfo(Bstr::FromUtf8(text)).Get());
    return hr;
}

// ---- Scripts compiled into modules ----------------------------------------------------

struct ResourceRecord {
    // Points at data the module owns; nothing is copied, so a record must be taken out before its
    // module is unloaded.
    const void* module;
    const ScriptResource* scripts;
    std::size_t count;
};

struct ResourceList {
    std::mutex mutex;
    std::vector<ResourceRecord> records;
};

// Never destroyed: modules unregister from their static destructors, which may run after
// this library's at process exit.
ResourceList& Resources()
{
    // Made on first use, since a module's static constructor may register scripts before this
    // library's own statics are set up.
    static ResourceList* list = new ResourceList;
    return *list;
}

} // namespace

// Stores a value for %name%, replacing an earlier one whose name differs at most in ASCII case.
// Empty names and names with a '%' are refused because Expand could never match them: "%%" means a
// percent sign, and a name ends at the next '%'.
HRESULT Registrar::AddReplacement(std::string_view name, std::string_view value)
{
    if (name.empty() || name.find('%') != std::string_view::npos) return E_INVALIDARG;
    try {
        replacements_[Fold(name)] = std::string(value);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT Registrar::ClearReplacements()
{
    replacements_.clear();
    return S_OK;
}

std::optional<std::string> Registrar::Replacement(std::string_view name) const
{
    auto it = replacements_.find(Fold(name));
    if (it == replacements_.end()) return std::nullopt;
    return it->second;
}

HRESULT Registrar::StringRegister(std::string_view script) { return Run(script, true); }
HRESULT Registrar::StringUnregister(std::string_view script) { return Run(script, false); }

// Both directions share parsing and error reporting, and differ only in which walk is applied to
// each root block, in script order.
HRESULT Registrar::Run(std::string_view script, bool doRegister)
{
    try {
        std::vector<RootBlock> roots;
        {
            // A named local, because the parser's lexer refers to it while Script runs. The
            // entries own their strings, so the expanded text can be freed before the writing
            // starts.
            Expanded text = Expand(script, replacements_);
            roots = Parser(text).Script();
        }
        for (const RootBlock& block : roots) {
            std::unique_ptr<Hive> hive = OpenHive(block.root);
            if (doRegister) RegisterEntries(*hive, "", block.entries);
            else UnregisterEntries(*hive, "", block.entries);
        }
        return S_OK;
    } catch (const ScriptError& e) {
        return Report(DISP_E_EXCEPTION,
                      "Registry script error on line " + std::to_string(e.line) + ": " + e.what + ".");
    } catch (const WriteError& e) {
        return Report(e.hr, "The registry script could not write the key \"" + e.key + "\".");
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT Registrar::ResourceRegister(const void* module, unsigned id, std::string_view type)
{
    return RunResource(module, id, type, true);
}

HRESULT Registrar::ResourceUnregister(const void* module, unsigned id, std::string_view type)
{
    return RunResource(module, id, type, false);
}

// Looks the script up by module and id, then runs it as a string. Only the type REGISTRY, in any
// case, is known; another type and an unknown id give different errors.
HRESULT Registrar::RunResource(const void* module, unsigned id, std::string_view type, bool doRegister)
{
    if (!EqualNoCase(type, "REGISTRY")) return HRESULT_FROM_WIN32(kErrorResourceTypeNotFound);
    auto text = FindScriptResource(module, id);
    if (!text) return HRESULT_FROM_WIN32(kErrorResourceNameNotFound);
    // The view refers to the module's own text, so the module has to stay loaded while the script
    // is read.
    return Run(*text, doRegister);
}

ScriptResourceRegistration::ScriptResourceRegistration(const ScriptResource* scripts, std::size_t count)
    : scripts_(scripts)
{
    const void* module = ScriptResourceModule(scripts);
    auto& list = Resources();
    std::lock_guard lock(list.mutex);
    // Filed under the base address of the module that holds the array. If that cannot be found,
    // the array's own address serves as the key.
    list.records.push_back({module ? module : scripts, scripts, count});
}

// Finds its record by the address of the script array, so it removes the entry its constructor
// made even when the module has several.
ScriptResourceRegistration::~ScriptResourceRegistration()
{
    auto& list = Resources();
    std::lock_guard lock(list.mutex);
    auto it = std::find_if(list.records.begin(), list.records.end(),
                           [&](const ResourceRecord& r) { return r.scripts == scripts_; });
    if (it != list.records.end()) list.records.erase(it);
}

// Gives the load address of the executable or shared library that contains the address. It is the
// same for each address inside one module, which lets it serve as the module's handle; null when
// dladdr finds none.
const void* ScriptResourceModule(const void* address)
{
    Dl_info info{};
    if (!address || !dladdr(address, &info)) return nullptr;
    return info.dli_fbase;
}

std::optional<std::string_view> FindScriptResource(const void* module, unsigned id)
{
    auto& list = Resources();
    std::lock_guard lock(list.mutex);
    for (const ResourceRecord& r : list.records) {
        // A module may have several records, so a record without the id does not end the search.
        // The first match in registration order wins.
        if (r.module != module) continue;
        for (std::size_t i = 0; i < r.count; ++i)
            if (r.scripts[i].id == id) return std::string_view(r.scripts[i].text, r.scripts[i].size);
    }
    return std::nullopt;
}

} // namespace Platform
