#include "Platform/Registry/RegApi.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Platform::Registry;

namespace {

class RegApiTest : public Testing::TempStateRootTest {
protected:
    void SetUp() override
    {
        DWORD disposition = 0;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\Locales",
                                  0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key_, &disposition),
                  ERROR_SUCCESS);
        EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    }
    void TearDown() override
    {
        if (key_)
            RegCloseKey(key_);
    }
    HKEY key_ = nullptr;
};

} // namespace

TEST_F(RegApiTest, HandlesAreCheckedAndClosedOnce)
{
    HKEY again = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\vorquen\\Kelvo Communications Suite\\CurrentVersion\\Locales",
                              0, nullptr, 0, KEY_READ, nullptr, &again, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    // Opened for reading: writes are refused.
    DWORD one = 1;
    EXPECT_EQ(RegSetValueExW(again, u"x", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegCloseKey(again), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(again), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegQueryValueExW(again, u"x", nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(std::uintptr_t(0x1234))), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);

    HKEY missing = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Missing", 0, KEY_READ, &missing), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"\\Software", 0, KEY_READ, &missing), ERROR_BAD_PATHNAME);

    // Handles and Key objects mix.
    Key key;
    ASSERT_EQ(KeyFromHandle(key_, key), ERROR_SUCCESS);
    ASSERT_EQ(key.SetDword("mixed", 7), ERROR_SUCCESS);
    HKEY fromKey = HandleFromKey(key);
    DWORD v = 0, size = sizeof v;
    EXPECT_EQ(RegQueryValueExA(fromKey, "mixed", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size), ERROR_SUCCESS);
    EXPECT_EQ(v, 7u);
    EXPECT_EQ(RegCloseKey(fromKey), ERROR_SUCCESS);
}

// The size protocol of value reads: ask for the size, then read; too small a buffer says how
// much is needed. Wide reads give UTF-16 with the terminator, narrow reads UTF-8.
TEST_F(RegApiTest, QueryValueSizes)
{
    const char16_t text[] = u"1049";
    ASSERT_EQ(RegSetValueExW(key_, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text), ERROR_SUCCESS);

    DWORD type = 0, size = 0;
    ASSERT_EQ(RegQueryValueExW(key_, u"", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, sizeof text);

    char16_t small[2];
    size = sizeof small;
    EXPECT_EQ(RegQueryValueExW(key_, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(small), &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, sizeof text);

    char16_t buffer[260] = {};
    size = sizeof buffer;
    ASSERT_EQ(RegQueryValueExW(key_, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size), ERROR_SUCCESS);
    EXPECT_EQ(size, sizeof text);
    EXPECT_EQ(std::u16string(buffer), u"1049");

    char narrow[16] = {};
    size = sizeof narrow;
    ASSERT_EQ(RegQueryValueExA(key_, "", nullptr, &type, reinterpret_cast<BYTE*>(narrow), &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 5u);
    EXPECT_STREQ(narrow, "1049");

    EXPECT_EQ(RegQueryValueExW(key_, u"missing", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegQueryValueExW(key_, u"", nullptr, &type, reinterpret_cast<BYTE*>(buffer), nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegSetValueExW(key_, u"x", 0, REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);

    // A narrow write of a string reads back wide, and the other way round.
    ASSERT_EQ(RegSetValueExA(key_, "narrow", 0, REG_SZ, reinterpret_cast<const BYTE*>("Привет"), sizeof "Привет"),
              ERROR_SUCCESS);
    size = sizeof buffer;
    ASSERT_EQ(RegQueryValueExW(key_, u"NARROW", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 14u);
    EXPECT_EQ(std::u16string(buffer), u"Привет");
}

TEST_F(RegApiTest, EnumerationWithBuffers)
{
    for (const char16_t* name : {u"1049", u"1033", u"abc"}) {
        DWORD one = 1;
        ASSERT_EQ(RegSetValueExW(key_, name, 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), ERROR_SUCCESS);
    }
    HKEY sub = nullptr;
    ASSERT_EQ(RegCreateKeyW(key_, u"Zeta", &sub), ERROR_SUCCESS);
    RegCloseKey(sub);
    ASSERT_EQ(RegCreateKeyA(key_, "alpha", &sub), ERROR_SUCCESS);
    RegCloseKey(sub);

    // Values by index, in creation order, as a language chooser reads them into 20 characters.
    std::vector<std::u16string> names;
    for (DWORD i = 0;; ++i) {
        char16_t name[20];
        DWORD length = 20;
        DWORD type = 0;
        LONG rc = RegEnumValueW(key_, i, name, &length, nullptr, &type, nullptr, nullptr);
        if (rc != ERROR_SUCCESS) {
            EXPECT_EQ(rc, ERROR_NO_MORE_ITEMS);
            break;
        }
        EXPECT_EQ(type, REG_DWORD);
        EXPECT_EQ(length, std::u16string(name).size());
        names.emplace_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::u16string>{u"1049", u"1033", u"abc"}));

    char16_t tiny[4];
    DWORD length = 4;
    EXPECT_EQ(RegEnumValueW(key_, 0, tiny, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);

    DWORD data = 0, size = 2;
    length = 4 + 1;
    char16_t name5[5];
    EXPECT_EQ(RegEnumValueW(key_, 0, name5, &length, nullptr, nullptr, reinterpret_cast<BYTE*>(&data), &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, 4u);

    // Subkeys in alphabetical order without regard to case.
    char name[261];
    ASSERT_EQ(RegEnumKeyA(key_, 0, name, sizeof name), ERROR_SUCCESS);
    EXPECT_STREQ(name, "alpha");
    char16_t wide[261];
    DWORD wideLength = 261;
    FILETIME lastWrite{};
    ASSERT_EQ(RegEnumKeyExW(key_, 1, wide, &wideLength, nullptr, nullptr, nullptr, &lastWrite), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(wide), u"Zeta");
    EXPECT_EQ(wideLength, 4u);
    EXPECT_NE(lastWrite.dwHighDateTime, 0u);
    EXPECT_EQ(RegEnumKeyA(key_, 2, name, sizeof name), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(RegEnumKeyA(key_, 0, name, 5), ERROR_MORE_DATA);

    DWORD subKeys = 0, values = 0, maxSubKey = 0, maxName = 0, maxValue = 0;
    ASSERT_EQ(RegQueryInfoKeyW(key_, nullptr, nullptr, nullptr, &subKeys, &maxSubKey, nullptr, &values, &maxName,
                               &maxValue, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 2u);
    EXPECT_EQ(maxSubKey, 5u);
    EXPECT_EQ(values, 3u);
    EXPECT_EQ(maxName, 4u);
    EXPECT_EQ(maxValue, 4u);
}

TEST_F(RegApiTest, DeletingKeysAndValues)
{
    HKEY sub = nullptr;
    ASSERT_EQ(RegCreateKeyExW(key_, u"a\\b", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(key_, u"a"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyW(key_, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegDeleteKeyA(key_, "a\\b"), ERROR_SUCCESS);
    DWORD one = 1;
    EXPECT_EQ(RegSetValueExW(sub, u"x", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), ERROR_KEY_DELETED);
    RegCloseKey(sub);

    ASSERT_EQ(RegSetValueExW(key_, u"x", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(key_, u"X"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(key_, u"x"), ERROR_FILE_NOT_FOUND);

    ASSERT_EQ(RegSetValueExW(key_, u"x", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteTreeW(key_, nullptr), ERROR_SUCCESS);
    DWORD subKeys = 9, values = 9;
    ASSERT_EQ(RegQueryInfoKeyA(key_, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 0u);
    EXPECT_EQ(values, 0u);
}
