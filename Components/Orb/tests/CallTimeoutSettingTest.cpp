// The manager's call time-out setting, as the serving processes read it at their start.
#include "Components/Orb/CallTimeoutSetting.h"
#include "Platform/Registry/Key.h"

#include <gtest/gtest.h>

#include <optional>

namespace KELvo::Orb::Tests {
namespace {

namespace Reg = Platform::Registry;

constexpr const char* kManagerKey = "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\ORB";

// Each case stores a value, reads the setting, then checks both the answer and what the registry
// holds afterwards. The case stored as the string "5" must come back as 30000 ms and leave the
// DWORD 30000, so a value of the wrong type is replaced, while a stored 0 is kept as it is.
TEST(CallTimeoutSettingTest, MillisecondsWithAWrittenDefaultOf30SecondsAndZeroForNone)
{
    struct Case {
        const char* what;
        std::optional<std::uint32_t> stored; // none: missing
        bool text = false;                   // stored as a string instead of a DWORD
        std::int64_t expectedMs;
        std::uint32_t storedAfter;
    };
    const Case cases[] = {
        {"missing", std::nullopt, false, 30000, 30000},
        {"short", 250, false, 250, 250},
        {"none", 0, false, 0, 0},
        {"not a DWORD", 5, true, 30000, 30000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reg::Key key;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kManagerKey, key), 0);
        // Removes what an earlier run may have left; the result is ignored because the value may
        // well be missing.
        key.DeleteValue("CallTimeout");
        if (c.stored && c.text) key.SetString("CallTimeout", std::to_string(*c.stored));
        else if (c.stored) key.SetDword("CallTimeout", *c.stored);
        EXPECT_EQ(ReadCallTimeoutSetting().count(), c.expectedMs);
        // 99 is no case's expected value, so a query that left it untouched would be noticed.
        std::uint32_t value = 99;
        EXPECT_EQ(key.QueryDword("CallTimeout", value), 0);
        EXPECT_EQ(value, c.storedAfter);
        key.DeleteValue("CallTimeout");
    }
}

} // namespace
} // namespace KELvo::Orb::Tests
