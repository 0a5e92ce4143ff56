/*
 * Tests Key handles end to end on a store kept under a temporary state root: values, names,
 * enumeration, deletion, write times, defaults, refused input, threads and file modes. The KeyTest
 * cases begin with key_, which SetUp creates as Software\Test in the machine hive, and reach
 * further keys through it or through Key::Root. Operations on a Key return an error code and put
 * their result in an out parameter, so ASSERT guards the steps that later ones depend on and
 * EXPECT the rest. The damaged-hive case takes the plain fixture instead, because it must put its
 * file in place before anything opens the hive.
 */
#include "Platform/Registry/Key.h"
#include "Platform/Registry/Text.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <atomic>
#include <thread>

using namespace Platform::Registry;
using namespace std::literals;
// The fixture name is part of the case names of the tests that need nothing more.
using TempRootTest = Testing::TempStateRootTest;

namespace {

// Takes the length from the view, not from a terminator, so with sv literals a zero byte inside or
// at the end of the text is kept.
std::vector<std::uint8_t> Bytes(std::string_view s)
{
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

// Gives the bytes of each UTF-16 unit in stored order. The view adds no terminator, so a case that
// wants one spells out \0: u"abc"sv gives 6 bytes, u"abc\0"sv gives 8.
std::vector<std::uint8_t> Utf16Bytes(std::u16string_view s)
{
    return Bytes(Text::Utf16ToBytes(s));
}

// Several tests compare the full list of subkeys or values under key_, so it has to start empty
// for each of them.
class KeyTest : public Testing::TempStateRootTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Key::Root(RootKey::LocalMachine).Create("Software\\Test", key_), ERROR_SUCCESS);
    }
    Key key_;
};

} // namespace

// Every value type comes back with the type and bytes it was written with, including
// strings without a terminator and bytes that do not form UTF-16 text.
TEST_F(KeyTest, EveryTypeRoundTripsAsWritten)
{
    struct Case {
        // Serves both as the value's name in the store and as the trace label, so it must differ
        // between cases.
        const char* name;
        DWORD type;
        std::vector<std::uint8_t> bytes; // as the wide-character functions see them
    };
    // The odd entries matter most: a string of 3 bytes cannot be whole UTF-16 units, a REG_DWORD
    // of 2 bytes is too short for its type, and 0x12345 is no predefined type. SetValue has to
    // store them all without repair or refusal.
    const Case cases[] = {
        {"sz", REG_SZ, Utf16Bytes(u"h\u00e9llo \u041f\u0440\u0438\u0432\u0435\u0442 \U0001F600\0"sv)},
        {"empty sz", REG_SZ, Utf16Bytes(u"\0"sv)},
        {"unterminated sz", REG_SZ, Utf16Bytes(u"abc"sv)},
        {"odd sz", REG_SZ, Bytes("abc"sv)},
        {"lone surrogate sz", REG_SZ, Utf16Bytes(u"a\xD800\0"sv)},
        {"expand", REG_EXPAND_SZ, Utf16Bytes(u"%SystemRoot%\\x\0"sv)},
        {"multi", REG_MULTI_SZ, Utf16Bytes(u"one\0\u0434\u0432\u0430\0\0"sv)},
        {"dword", REG_DWORD, Bytes("\x78\x56\x34\x12"sv)},
        {"short dword", REG_DWORD, Bytes("\x01\x02"sv)},
        {"qword", REG_QWORD, Bytes("\xEF\xCD\xAB\x89\x67\x45\x23\x01"sv)},
        {"binary", REG_BINARY, Bytes("\x00\x01\xFF\x80"sv)},
        {"empty binary", REG_BINARY, {}},
        {"none", REG_NONE, Bytes("\x05"sv)},
        {"unknown type", 0x12345, Bytes("xyz"sv)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(key_.SetValue(c.name, c.type, c.bytes), ERROR_SUCCESS);
        ValueData back;
        ASSERT_EQ(key_.QueryValue(c.name, back), ERROR_SUCCESS);
        EXPECT_EQ(back.type, c.type);
        EXPECT_EQ(back.bytes, c.bytes);
    }
}

// Writes each type with its typed setter, reads it back with the matching getter, then looks at
// the raw bytes, since a setter and getter that shared the same mistake would still agree with
// each other.
TEST_F(KeyTest, TypedValuesRoundTrip)
{
    ASSERT_EQ(key_.SetString("s", "Привет, world"), ERROR_SUCCESS);
    ASSERT_EQ(key_.SetExpandString("e", "%HOME%/x"), ERROR_SUCCESS);
    ASSERT_EQ(key_.SetMultiString("m", {"a", "бб", "c"}), ERROR_SUCCESS);
    // An empty list is a valid value and differs from a missing one: the read below succeeds and
    // clears what the previous query left in m.
    ASSERT_EQ(key_.SetMultiString("empty m", {}), ERROR_SUCCESS);
    ASSERT_EQ(key_.SetDword("d", 0xFFFFFFFFu), ERROR_SUCCESS);
    ASSERT_EQ(key_.SetQword("q", 0x0123456789ABCDEFull), ERROR_SUCCESS);
    const std::vector<std::uint8_t> bin{0, 1, 2, 255};
    ASSERT_EQ(key_.SetBinary("b", bin), ERROR_SUCCESS);

    std::string s;
    EXPECT_EQ(key_.QueryString("s", s), ERROR_SUCCESS);
    EXPECT_EQ(s, "Привет, world");
    EXPECT_EQ(key_.QueryString("e", s), ERROR_SUCCESS);
    EXPECT_EQ(s, "%HOME%/x");
    std::vector<std::string> m;
    EXPECT_EQ(key_.QueryMultiString("m", m), ERROR_SUCCESS);
    EXPECT_EQ(m, (std::vector<std::string>{"a", "бб", "c"}));
    EXPECT_EQ(key_.QueryMultiString("empty m", m), ERROR_SUCCESS);
    EXPECT_TRUE(m.empty());
    std::uint32_t d = 0;
    EXPECT_EQ(key_.QueryDword("d", d), ERROR_SUCCESS);
    EXPECT_EQ(d, 0xFFFFFFFFu);
    std::uint64_t q = 0;
    EXPECT_EQ(key_.QueryQword("q", q), ERROR_SUCCESS);
    EXPECT_EQ(q, 0x0123456789ABCDEFull);
    std::vector<std::uint8_t> b;
    EXPECT_EQ(key_.QueryBinary("b", b), ERROR_SUCCESS);
    EXPECT_EQ(b, bin);

    // The stored forms are the platform's: terminated UTF-16 strings, little-endian numbers.
    ValueData raw;
    ASSERT_EQ(key_.QueryValue("s", raw), ERROR_SUCCESS);
    EXPECT_EQ(raw.type, REG_SZ);
    // 13 characters and the terminator make 14 units, so 28 bytes.
    EXPECT_EQ(raw.bytes, Utf16Bytes(u"Привет, world\0"sv));
    ASSERT_EQ(key_.QueryValue("m", raw), ERROR_SUCCESS);
    // Each string ends with its own zero unit and one more closes the list: 8 units, 16 bytes. The
    // empty list below keeps just the closing one, 2 bytes.
    EXPECT_EQ(raw.bytes, Utf16Bytes(u"a\0бб\0c\0\0"sv));
    ASSERT_EQ(key_.QueryValue("empty m", raw), ERROR_SUCCESS);
    EXPECT_EQ(raw.bytes, Utf16Bytes(u"\0"sv));
    // The same stored value asked for as UTF-8: the six Cyrillic letters take 2 bytes each, the
    // other 7 characters and the terminator 1 each, 20 bytes in all.
    ASSERT_EQ(key_.QueryValue("s", raw, StringBytes::Utf8), ERROR_SUCCESS);
    EXPECT_EQ(raw.bytes, Bytes("Привет, world\0"sv));
    ASSERT_EQ(key_.QueryValue("d", raw), ERROR_SUCCESS);
    EXPECT_EQ(raw.bytes, Bytes("\xFF\xFF\xFF\xFF"sv));

    // The unnamed value is a value like any other.
    ASSERT_EQ(key_.SetString("", "default"), ERROR_SUCCESS);
    EXPECT_EQ(key_.QueryString("", s), ERROR_SUCCESS);
    EXPECT_EQ(s, "default");
}

TEST_F(KeyTest, NamesAreCaseInsensitiveAndKeepTheirCase)
{
    Key root = Key::Root(RootKey::LocalMachine);
    Key k;
    ASSERT_EQ(root.Create("Software\\MixedCase\\Ключ", k), ERROR_SUCCESS);
    // Starts as true so that the false expected below must have been written by Create.
    bool created = true;
    ASSERT_EQ(root.Create("SOFTWARE\\mixedcase\\КЛЮЧ", k, KEY_ALL_ACCESS, &created), ERROR_SUCCESS);
    EXPECT_FALSE(created);
    ASSERT_EQ(root.Open("software\\MIXEDCASE\\ключ", k), ERROR_SUCCESS);

    Key parent;
    ASSERT_EQ(root.Open("Software", parent), ERROR_SUCCESS);
    std::vector<std::string> names;
    ASSERT_EQ(parent.SubKeyNames(names), ERROR_SUCCESS);
    // The spelling of the first creation stays; creating or opening the key in another case finds
    // it without renaming it.
    EXPECT_NE(std::find(names.begin(), names.end(), "MixedCase"), names.end());

    ASSERT_EQ(k.SetDword("ValueName", 1), ERROR_SUCCESS);
    ASSERT_EQ(k.SetDword("VALUENAME", 2), ERROR_SUCCESS);
    std::uint32_t v = 0;
    EXPECT_EQ(k.QueryDword("valuename", v), ERROR_SUCCESS);
    EXPECT_EQ(v, 2u);
    ASSERT_EQ(k.ValueNames(names), ERROR_SUCCESS);
    // One name, not two: the second write replaced the data, as the 2 read above shows, and left
    // the name as first written.
    EXPECT_EQ(names, std::vector<std::string>{"ValueName"});
}

// Subkeys come in alphabetical order without regard to case (compared in upper case, so "_"
// follows the letters); values in the order they were first created.
TEST_F(KeyTest, EnumerationOrder)
{
    // Created out of order on purpose. In upper case "_" (0x5F) comes after "Z" (0x5A); a
    // comparison in lower case would put it before "a" (0x61) and "_x" would come first.
    for (const char* name : {"b", "_x", "A", "c", "Ab"}) {
        Key k;
        ASSERT_EQ(key_.Create(name, k), ERROR_SUCCESS);
    }
    std::vector<std::string> keys;
    std::string name;
    std::uint64_t lastWrite = 0;
    for (DWORD i = 0; key_.EnumSubKey(i, name, &lastWrite) == ERROR_SUCCESS; ++i) {
        keys.push_back(name);
        EXPECT_NE(lastWrite, 0u);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"A", "Ab", "b", "c", "_x"}));
    // The loop above stops at any error, so this checks that it stopped because the five keys ran
    // out.
    EXPECT_EQ(key_.EnumSubKey(5, name), ERROR_NO_MORE_ITEMS);

    for (const char* v : {"z", "a", "m"})
        ASSERT_EQ(key_.SetDword(v, 1), ERROR_SUCCESS);
    ASSERT_EQ(key_.SetDword("Z", 2), ERROR_SUCCESS); // rewriting keeps the place
    ASSERT_EQ(key_.DeleteValue("a"), ERROR_SUCCESS);
    ASSERT_EQ(key_.SetDword("a", 3), ERROR_SUCCESS); // re-creating goes to the end
    std::vector<std::string> values;
    ValueData data;
    for (DWORD i = 0; key_.EnumValue(i, name, &data) == ERROR_SUCCESS; ++i)
        values.push_back(name);
    // Created as z, a, m; writing "Z" hits z and moves nothing; deleting a leaves z, m; creating
    // it again appends it.
    EXPECT_EQ(values, (std::vector<std::string>{"z", "m", "a"}));
    EXPECT_EQ(key_.EnumValue(3, name), ERROR_NO_MORE_ITEMS);
}

// Goes from deleting one key to deleting a tree and then emptying a key in place, while child
// stays open on the grandchild to show what a handle reports once its key is gone.
TEST_F(KeyTest, DeleteKeysAndTrees)
{
    Key child;
    ASSERT_EQ(key_.Create("parent\\child\\grandchild", child), ERROR_SUCCESS);
    ASSERT_EQ(child.SetString("v", "x"), ERROR_SUCCESS);

    // A key with subkeys is not deleted alone.
    EXPECT_EQ(key_.DeleteSubKey("parent"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(key_.DeleteSubKey("missing"), ERROR_FILE_NOT_FOUND);
    // Values do not stand in the way of a deletion, subkeys do: this key still holds "v".
    EXPECT_EQ(key_.DeleteSubKey("parent\\child\\grandchild"), ERROR_SUCCESS);
    // An open handle of a deleted key says so.
    std::string s;
    EXPECT_EQ(child.QueryString("v", s), ERROR_KEY_DELETED);
    EXPECT_EQ(child.SetString("v", "y"), ERROR_KEY_DELETED);
    Key sub;
    EXPECT_EQ(child.Create("again", sub), ERROR_KEY_DELETED);

    // Create makes a new key at the old path and points child at it, so the handle works again.
    // The parent and the middle key are still there from the first call.
    ASSERT_EQ(key_.Create("parent\\child\\grandchild", child), ERROR_SUCCESS);
    ASSERT_EQ(child.SetString("v", "x"), ERROR_SUCCESS);
    EXPECT_EQ(key_.DeleteTree("parent"), ERROR_SUCCESS);
    EXPECT_EQ(key_.Open("parent", sub), ERROR_FILE_NOT_FOUND);
    // The handle was on a key two levels below the one named, so deleting a tree has to reach the
    // handles of its descendants too.
    EXPECT_EQ(child.QueryString("v", s), ERROR_KEY_DELETED);

    // An empty path empties the key and keeps it.
    ASSERT_EQ(key_.Create("a\\b", sub), ERROR_SUCCESS);
    ASSERT_EQ(key_.SetDword("d", 1), ERROR_SUCCESS);
    EXPECT_EQ(key_.DeleteTree(), ERROR_SUCCESS);
    std::vector<std::string> names;
    ASSERT_EQ(key_.SubKeyNames(names), ERROR_SUCCESS);
    EXPECT_TRUE(names.empty());
    ASSERT_EQ(key_.ValueNames(names), ERROR_SUCCESS);
    EXPECT_TRUE(names.empty());

    // The top of a hive stays.
    EXPECT_EQ(Key::Root(RootKey::LocalMachine).DeleteSubKey(""), ERROR_ACCESS_DENIED);
}

// Takes the time after each step and compares it with the one before. The comparisons are strict,
// so two writes in quick succession must still get different times.
TEST_F(KeyTest, LastWriteTimeChangesOnEveryWriteOnly)
{
    // Uses EXPECT because a lambda that returns a value cannot contain ASSERT; on failure it
    // returns 0.
    auto lastWrite = [](const Key& k) {
        std::uint64_t t = 0;
        EXPECT_EQ(k.LastWriteTime(t), ERROR_SUCCESS);
        return t;
    };
    std::uint64_t t0 = lastWrite(key_);
    // Times count steps of 100 nanoseconds from 1601; 1970 lies 134774 days later, and 134774 *
    // 86400 * 10000000 gives this number.
    EXPECT_GT(t0, 116444736000000000ull); // after 1970

    ASSERT_EQ(key_.SetDword("a", 1), ERROR_SUCCESS);
    std::uint64_t t1 = lastWrite(key_);
    EXPECT_GT(t1, t0);
    // Writing the same data again counts as a write.
    ASSERT_EQ(key_.SetDword("a", 1), ERROR_SUCCESS);
    std::uint64_t t2 = lastWrite(key_);
    EXPECT_GT(t2, t1);

    std::uint32_t v;
    std::vector<std::string> names;
    ASSERT_EQ(key_.QueryDword("a", v), ERROR_SUCCESS);
    ASSERT_EQ(key_.ValueNames(names), ERROR_SUCCESS);
    EXPECT_EQ(lastWrite(key_), t2);

    Key sub;
    // Creating a subkey, and deleting it further down, moves the time of the parent as well.
    ASSERT_EQ(key_.Create("sub", sub), ERROR_SUCCESS);
    std::uint64_t t3 = lastWrite(key_);
    EXPECT_GT(t3, t2);
    ASSERT_EQ(key_.DeleteValue("a"), ERROR_SUCCESS);
    std::uint64_t t4 = lastWrite(key_);
    EXPECT_GT(t4, t3);
    ASSERT_EQ(key_.DeleteSubKey("sub"), ERROR_SUCCESS);
    EXPECT_GT(lastWrite(key_), t4);
}

// The default is for a value that is missing or has another type; one that is present with the
// right type wins over it.
TEST_F(KeyTest, QueryOrCreateWritesTheDefaultOnce)
{
    std::uint32_t d = 0;
    ASSERT_EQ(key_.QueryOrCreateDword("EarlyDTMFDetection", 1, d), ERROR_SUCCESS);
    EXPECT_EQ(d, 1u);
    ASSERT_EQ(key_.SetDword("EarlyDTMFDetection", 0), ERROR_SUCCESS);
    // The default differs from the stored 0, so a call that wrote or returned the default again
    // would show up as 1.
    ASSERT_EQ(key_.QueryOrCreateDword("EarlyDTMFDetection", 1, d), ERROR_SUCCESS);
    EXPECT_EQ(d, 0u);

    // A value of another type is replaced by the default.
    ASSERT_EQ(key_.SetString("Mode", "text"), ERROR_SUCCESS);
    ASSERT_EQ(key_.QueryOrCreateDword("Mode", 7, d), ERROR_SUCCESS);
    EXPECT_EQ(d, 7u);
    // Reads the value once more without a default, to show that the 7 was stored and not just
    // handed back.
    ASSERT_EQ(key_.QueryDword("Mode", d), ERROR_SUCCESS);
    EXPECT_EQ(d, 7u);

    std::string s;
    ASSERT_EQ(key_.QueryOrCreateString("CallCenterBase", "KelvoCommSuite", s), ERROR_SUCCESS);
    EXPECT_EQ(s, "KelvoCommSuite");
    ASSERT_EQ(key_.QueryString("CallCenterBase", s), ERROR_SUCCESS);
    EXPECT_EQ(s, "KelvoCommSuite");

    std::uint64_t q = 0;
    // 1 << 40 does not fit in 32 bits; cut to a DWORD it would read back as 0.
    ASSERT_EQ(key_.QueryOrCreateQword("Q", 1ull << 40, q), ERROR_SUCCESS);
    EXPECT_EQ(q, 1ull << 40);

    // A key opened for reading only does not write the default.
    Key readOnly;
    // An empty path opens the same key again, here with fewer rights than key_ has.
    ASSERT_EQ(key_.Open("", readOnly, KEY_READ), ERROR_SUCCESS);
    EXPECT_EQ(readOnly.QueryOrCreateDword("Other", 1, d), ERROR_ACCESS_DENIED);
}

// Writes through one root and reads through the other, with "Software" in another case, so both
// must lead to the same stored key.
TEST_F(KeyTest, ClassesRootIsTheMachineClassesKey)
{
    Key clsid;
    ASSERT_EQ(Key::Root(RootKey::ClassesRoot).Create("CLSID\\{00000000-0000-0000-0000-000000000001}", clsid),
              ERROR_SUCCESS);
    ASSERT_EQ(clsid.SetString("", "Test class"), ERROR_SUCCESS);
    Key same;
    ASSERT_EQ(Key::Root(RootKey::LocalMachine).Open("SOFTWARE\\Classes\\CLSID\\{00000000-0000-0000-0000-000000000001}", same),
              ERROR_SUCCESS);
    std::string s;
    EXPECT_EQ(same.QueryString("", s), ERROR_SUCCESS);
    EXPECT_EQ(s, "Test class");

    // The user's hive is a different one.
    Key user;
    // SetUp made this very path in the machine hive, so finding it here would mean that the two
    // hives are mixed up.
    EXPECT_EQ(Key::Root(RootKey::CurrentUser).Open("Software\\Test", user), ERROR_FILE_NOT_FOUND);
}

// Bad input gets a clear error and changes nothing.
TEST_F(KeyTest, BadInputIsRefused)
{
    Key k;
    struct PathCase {
        std::string path;
        LONG expected;
    };
    // The limit is 255 characters for each part of a path, so 256 fails alone and after "a\". In
    // the UTF-8 case 0xC3 needs a continuation byte and gets "(". The last entry is a std::string
    // literal because a plain one would end at the zero byte.
    const PathCase paths[] = {
        {"\\leading", ERROR_BAD_PATHNAME},
        {"a\\\\b", ERROR_BAD_PATHNAME},
        {"\\", ERROR_BAD_PATHNAME},
        {std::string(256, 'x'), ERROR_INVALID_PARAMETER},
        {"a\\" + std::string(256, 'y'), ERROR_INVALID_PARAMETER},
        {"bad\xC3(utf8", ERROR_NO_UNICODE_TRANSLATION},
        {"nul\0inside"s, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : paths) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(key_.Create(c.path, k), c.expected);
        EXPECT_EQ(key_.Open(c.path, k), c.expected);
        // A path of just "\" must not be taken for the empty path, which would empty key_ instead
        // of failing.
        EXPECT_EQ(key_.DeleteTree(c.path), c.expected);
    }
    // Also shows that a path is checked as a whole before anything is created: "a\\b" and the long
    // name after "a\" leave no key "a" behind.
    std::vector<std::string> names;
    ASSERT_EQ(key_.SubKeyNames(names), ERROR_SUCCESS);
    EXPECT_TRUE(names.empty());

    // Limits that still hold: a 255-character name and a trailing backslash.
    EXPECT_EQ(key_.Create(std::string(255, 'x') + "\\", k), ERROR_SUCCESS);
    EXPECT_EQ(key_.Create(std::string(255, 'x'), k), ERROR_SUCCESS);

    // Nesting deeper than the store allows.
    std::string deep;
    // The path alone has kMaxKeyDepth parts, and key_ already lies two levels below the root.
    for (std::size_t i = 0; i < kMaxKeyDepth; ++i)
        deep += "k\\";
    EXPECT_EQ(key_.Create(deep, k), ERROR_INVALID_PARAMETER);

    // Value names and data.
    EXPECT_EQ(key_.SetDword(std::string(kMaxValueNameLength + 1, 'v'), 1), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(key_.SetDword(std::string(kMaxValueNameLength, 'v'), 1), ERROR_SUCCESS);
    // One byte over the limit; the pop_back below brings it to exactly the limit, which is
    // accepted.
    std::vector<std::uint8_t> big(kMaxValueDataSize + 1, 0xAB);
    EXPECT_EQ(key_.SetBinary("big", big), ERROR_INVALID_PARAMETER);
    // The limit applies to the stored form. With a limit of 100, 50 letters would take 100 bytes
    // as UTF-16 and the terminator 2 more, 102 in all.
    EXPECT_EQ(key_.SetString("big", std::string(kMaxValueDataSize / 2, 'a')), ERROR_INVALID_PARAMETER);
    big.pop_back();
    EXPECT_EQ(key_.SetBinary("big", big), ERROR_SUCCESS);
    EXPECT_EQ(key_.SetString("bad", "\xFF\xFE"), ERROR_NO_UNICODE_TRANSLATION);
    // An empty string inside the list would put two terminators in a row, which marks the end of
    // the list, and "b" would be lost to a reader.
    EXPECT_EQ(key_.SetMultiString("m", {"a", "", "b"}), ERROR_INVALID_PARAMETER);

    // Reads of the wrong type, and of what is not there.
    ASSERT_EQ(key_.SetString("text", "12"), ERROR_SUCCESS);
    // SetValue accepts 2 bytes under REG_DWORD, so the type is right and the size is wrong.
    // QueryDword must check both.
    ASSERT_EQ(key_.SetValue("short", REG_DWORD, Bytes("\x01\x02"sv)), ERROR_SUCCESS);
    std::uint32_t d;
    std::uint64_t q;
    std::string s;
    std::vector<std::string> m;
    std::vector<std::uint8_t> b;
    EXPECT_EQ(key_.QueryDword("text", d), ERROR_INVALID_DATA);
    EXPECT_EQ(key_.QueryDword("short", d), ERROR_INVALID_DATA);
    EXPECT_EQ(key_.QueryQword("text", q), ERROR_INVALID_DATA);
    EXPECT_EQ(key_.QueryString("short", s), ERROR_INVALID_DATA);
    EXPECT_EQ(key_.QueryMultiString("text", m), ERROR_INVALID_DATA);
    EXPECT_EQ(key_.QueryBinary("text", b), ERROR_INVALID_DATA);
    EXPECT_EQ(key_.QueryDword("missing", d), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key_.DeleteValue("missing"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key_.Open("missing", k), ERROR_FILE_NOT_FOUND);

    // Handles: not open, and opened for reading only.
    Key closed;
    // A default-constructed Key refers to nothing, and both writing and reading say so.
    EXPECT_EQ(closed.SetDword("a", 1), ERROR_INVALID_HANDLE);
    EXPECT_EQ(closed.QueryDword("a", d), ERROR_INVALID_HANDLE);
    Key readOnly;
    ASSERT_EQ(key_.Open("", readOnly, KEY_READ), ERROR_SUCCESS);
    EXPECT_EQ(readOnly.SetDword("a", 1), ERROR_ACCESS_DENIED);
    EXPECT_EQ(readOnly.DeleteValue("text"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(readOnly.Create("x", k), ERROR_ACCESS_DENIED);
    // The refused DeleteValue above left the value in place, and reading needs no more than
    // KEY_READ.
    EXPECT_EQ(readOnly.QueryString("text", s), ERROR_SUCCESS);
}

// Each thread creates its own key and fills it through its own handle, so the writers share the
// hive but not a key. A lost write would leave a count below 50.
TEST_F(KeyTest, ThreadsShareAHive)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            Key k;
            ASSERT_EQ(Key::Root(RootKey::LocalMachine).Create("Software\\Test\\T" + std::to_string(t), k), ERROR_SUCCESS);
            for (std::uint32_t i = 0; i < 50; ++i)
                ASSERT_EQ(k.SetDword("v" + std::to_string(i), i), ERROR_SUCCESS);
        });
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < 4; ++t) {
        Key k;
        ASSERT_EQ(key_.Open("T" + std::to_string(t), k), ERROR_SUCCESS);
        KeyInfo info;
        ASSERT_EQ(k.QueryInfo(info), ERROR_SUCCESS);
        EXPECT_EQ(info.values, 50u);
    }
}

// Reads on several threads at once, beside a writer: each read sees at least what had been
// committed when it began, and a value read once is never followed by an older one.
TEST_F(KeyTest, ReadsBesideEachOtherSeeTheLastCommittedValue)
{
    // Gives the readers a value to find before the first write of the loop; without it an early
    // read would count as failed.
    ASSERT_EQ(key_.SetDword("counter", 0), ERROR_SUCCESS);
    constexpr std::uint32_t kWrites = 200;
    std::atomic<std::uint32_t> committed{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> readers;
    std::atomic<int> stale{0}, failed{0};
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            std::uint32_t last = 0;
            while (!done.load()) {
                // Must be taken before the query. If it were taken after, a write that finished in
                // between could make a correct read look stale.
                const std::uint32_t before = committed.load();
                std::uint32_t v = 0;
                if (key_.QueryDword("counter", v) != ERROR_SUCCESS) {
                    ++failed;
                    continue;
                }
                // With before at 7, a read of 7 or 8 is right, since the writer may have stored 8
                // without having announced it yet; 6 is stale. The second test catches a reader
                // going back from 8 to 7.
                if (v < before || v < last)
                    ++stale;
                last = v;
            }
        });
    for (std::uint32_t i = 1; i <= kWrites; ++i) {
        ASSERT_EQ(key_.SetDword("counter", i), ERROR_SUCCESS);
        // Announced after SetDword has returned, so committed is a lower bound for what a new read
        // may see. The other way round, readers would expect a value that is not stored yet.
        committed.store(i);
    }
    done.store(true);
    for (auto& th : readers)
        th.join();
    EXPECT_EQ(stale.load(), 0);
    EXPECT_EQ(failed.load(), 0);
}

TEST_F(KeyTest, HiveFilesKeepToTheirOwners)
{
    Key user;
    // Brings the user's hive file into being; the machine's exists since SetUp.
    ASSERT_EQ(Key::Root(RootKey::CurrentUser).Create("Software", user), ERROR_SUCCESS);
    auto registry = Root() / "var/lib/kelvo/registry";
    struct stat st{};
    ASSERT_EQ(::stat((registry / "machine.db").c_str(), &st), 0);
    // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky,
    // so a stray special bit fails the comparison too.
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    ASSERT_EQ(::stat(registry.c_str(), &st), 0);
    // The leading 2 is setgid: files created in the folder take the folder's group instead of that
    // of the process that creates them.
    EXPECT_EQ(st.st_mode & 07777, 02770u);
    // The file name carries the numeric user id, for example user-1000.db, and the mode gives the
    // group nothing.
    ASSERT_EQ(::stat((registry / ("user-" + std::to_string(::getuid()) + ".db")).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A damaged or foreign file where the machine hive should be gives a clear error everywhere.
TEST_F(TempRootTest, DamagedHiveIsReportedNotFollowed)
{
    auto dir = Root() / "var/lib/kelvo/registry";
    std::filesystem::create_directories(dir);
    {
        // The inner block closes the stream, so all the bytes are in the file before the registry
        // opens it.
        std::ofstream out(dir / "machine.db", std::ios::binary);
        out << std::string(8192, '\x5A');
    }
    // Root returns a Key even with a damaged file; the error comes from the operations on it, the
    // same for opening, creating, reading and writing.
    Key root = Key::Root(RootKey::LocalMachine);
    Key k;
    EXPECT_EQ(root.Open("Software", k), ERROR_BADDB);
    EXPECT_EQ(root.Create("Software", k), ERROR_BADDB);
    std::uint32_t d;
    EXPECT_EQ(root.QueryDword("x", d), ERROR_BADDB);
    EXPECT_EQ(root.SetDword("x", 1), ERROR_BADDB);
}
