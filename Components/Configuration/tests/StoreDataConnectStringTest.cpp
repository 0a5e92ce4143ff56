// Where a store connection finds its database: the ConnectString setting.
#include "Components/Configuration/StoreData/ConfigurationErrors.h"
#include "Components/Configuration/StoreData/StoreDatabase.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Registry/Key.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <functional>

namespace KELvo::ConfigStore {
namespace {

namespace Reg = Platform::Registry;

// Stores connection strings of different types and lengths as raw registry values and checks what
// ReadConnectString makes of them. The fixture creates the key and writes the bytes; ReadError
// turns a thrown ComError into the HRESULT that the cases compare. A value either comes back
// unchanged or fails with E_CFG_NO_STORAGE_INFO.
class StoreDataConnectStringTest : public Testing::TempStateRootTest {
protected:
    // A call whose result is dropped still brings the key into being. The check is EXPECT_EQ
    // because a fatal ASSERT cannot stand in a function that returns a value.
    Reg::Key Settings()
    {
        Reg::Key key;
        EXPECT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kConfigurationKeyPath, key), Reg::ERROR_SUCCESS);
        return key;
    }
    // The value as the wide-character registry functions store it.
    void SetRaw(Reg::DWORD type, const std::u16string& text)
    {
        std::vector<std::uint8_t> bytes;
        // Low byte first: U+0434 becomes 34 04. No terminator is added, so a case that wants one
        // carries its own.
        for (char16_t c : text) {
            bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
            bytes.push_back(static_cast<std::uint8_t>(c >> 8));
        }
        ASSERT_EQ(Settings().SetValue(kConnectStringValueName, type, bytes), Reg::ERROR_SUCCESS);
    }
};

Platform::HRESULT ReadError(std::string* out = nullptr)
{
    try {
        const std::string text = ReadConnectString();
        // Written on success only, so a failing case leaves the caller's text empty.
        if (out)
            *out = text;
    } catch (const Platform::ComError& e) {
        return e.Error();
    }
    return Platform::S_OK;
}

TEST_F(StoreDataConnectStringTest, TheValueIsTakenAsItIsWhenItFits)
{
    // 8 + 391 = 399; with the terminator that makes 400 code units, and one character more is
    // refused, not cut.
    const std::string fits = "sqlite:/" + std::string(391, 'a'); // 399 characters
    // The list literal is given its length, 12 + 1 + 12 + 2 = 27, because a plain pointer would
    // end at its first null.
    const struct {
        const char* what;
        Reg::DWORD type;
        std::u16string stored;
        Platform::HRESULT hr;
        std::string text;
    } cases[] = {
        {"399 characters", Reg::REG_SZ, Platform::Utf8ToUtf16(fits) + u'\0', Platform::S_OK, fits},
        {"400 characters", Reg::REG_SZ, Platform::Utf8ToUtf16(fits) + u"a" + u'\0', E_CFG_NO_STORAGE_INFO, ""},
        {"not expanded", Reg::REG_EXPAND_SZ, std::u16string(u"sqlite:%KELVO%/c.db") + u'\0', Platform::S_OK,
         "sqlite:%KELVO%/c.db"},
        {"first string of a list", Reg::REG_MULTI_SZ, std::u16string(u"sqlite:/a.db\0sqlite:/b.db\0\0", 27),
         Platform::S_OK, "sqlite:/a.db"},
        {"not terminated", Reg::REG_SZ, u"sqlite:/a.db", E_CFG_NO_STORAGE_INFO, ""},
        {"another type", Reg::REG_BINARY, std::u16string(u"sqlite:/a.db") + u'\0', E_CFG_NO_STORAGE_INFO, ""},
        {"non-ASCII path", Reg::REG_SZ, std::u16string(u"sqlite:/данные.db") + u'\0', Platform::S_OK,
         "sqlite:/данные.db"},
    };
    for (const auto& c : cases) {
        SetRaw(c.type, c.stored);
        std::string text;
        EXPECT_EQ(ReadError(&text), c.hr) << c.what;
        EXPECT_EQ(text, c.text) << c.what;
    }
}

TEST_F(StoreDataConnectStringTest, AMissingKeyOrValueIsNoStorageInfo)
{
    EXPECT_EQ(ReadError(), E_CFG_NO_STORAGE_INFO);
    // Until here the key itself was absent; now it exists without the value. The DWORD written
    // below has the right name but the wrong type.
    Settings();
    EXPECT_EQ(ReadError(), E_CFG_NO_STORAGE_INFO);
    ASSERT_EQ(Settings().SetDword(kConnectStringValueName, 1), Reg::ERROR_SUCCESS);
    EXPECT_EQ(ReadError(), E_CFG_NO_STORAGE_INFO);
}

} // namespace
} // namespace KELvo::ConfigStore
