/*
 * Checks the order in which ReadCallLogConnectString falls back through three values under
 * LocalMachine. A table row gives the three values and the expected choice; the loop stores them
 * through Set, calls the reader and compares both its result code and the output string.
 */
#include "Components/Mmc/Tally/ConnectString.h"

#include "Components/Logging/CallLedger/LedgerSettings.h"
#include "Platform/Registry/Key.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace KELvo::Tally {
namespace {

namespace Reg = Platform::Registry;
using Platform::ERROR_SUCCESS;

// An empty optional deletes the value, so nothing written by an earlier row survives into the next
// one. The result of the delete is ignored because the value may not exist yet. A failed ASSERT
// here leaves only Set, not the calling test.
void Set(const char* path, const char* name, const std::optional<std::string>& value)
{
    Reg::Key key;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(path, key), ERROR_SUCCESS);
    if (value)
        ASSERT_EQ(key.SetString(name, *value), ERROR_SUCCESS);
    else
        key.DeleteValue(name);
}

TEST(CallLogConnectString, ViewersOwnThenLoggersThenConfigurations)
{
    // 1023 characters are still accepted and 1024 are not; a value that is too long is passed over
    // as if absent.
    const std::string longest(1023, 'x'), tooLong(1024, 'y');
    const struct {
        std::optional<std::string> snapin, ledger, configuration;
        std::optional<std::string> chosen;
    } cases[] = {
        {"sqlite:/a", "sqlite:/b", "sqlite:/c", "sqlite:/a"},
        {std::nullopt, "sqlite:/b", "sqlite:/c", "sqlite:/b"},
        {std::nullopt, std::nullopt, "sqlite:/c", "sqlite:/c"},
        {tooLong, std::nullopt, "sqlite:/c", "sqlite:/c"},
        {longest, "sqlite:/b", std::nullopt, longest},
        {std::nullopt, tooLong, tooLong, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        Set(CallLedger::kConfigurationKeyPath, "SnapinConnectString", c.snapin);
        Set(CallLedger::kCallLedgerKeyPath, "ConnectString", c.ledger);
        Set(CallLedger::kConfigurationKeyPath, "ConnectString", c.configuration);
        std::string chosen = "untouched";
        const Platform::HRESULT hr = ReadCallLogConnectString(chosen);
        if (c.chosen) {
            EXPECT_EQ(hr, Platform::S_OK);
            EXPECT_EQ(chosen, *c.chosen);
        } else {
            EXPECT_TRUE(Platform::FAILED(hr));
            // The upper half 0x8007 marks a failure that wraps a Win32 code, so 0x80070002 would
            // pass whatever its lower half means.
            EXPECT_EQ(static_cast<unsigned>(hr) >> 16, 0x8007u) << std::hex << hr;
            EXPECT_EQ(chosen, "untouched");
        }
    }
}

} // namespace
} // namespace KELvo::Tally
