// The tray monitor's per-user options as the cases set and read them, and their key cleared
// before each case.
#pragma once
#include "Components/Orb/Starter/Monitor/TrayMonitor.h"
#include "Platform/Registry/Key.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace KELvo::Starter::Monitor::Tests {

inline void ClearOptions()
{
    namespace Reg = Platform::Registry;
    Reg::Key key;
    EXPECT_EQ(Reg::Key::Root(Reg::RootKey::CurrentUser).Create(kOptionsKeyPath, key), 0);
    key.DeleteTree();
}

inline void SetOption(const char* name, std::uint32_t value)
{
    namespace Reg = Platform::Registry;
    Reg::Key key;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::CurrentUser).Create(kOptionsKeyPath, key), 0);
    ASSERT_EQ(key.SetDword(name, value), 0);
}

inline std::optional<std::uint32_t> Option(const char* name)
{
    namespace Reg = Platform::Registry;
    Reg::Key key;
    std::uint32_t v = 0;
    if (Reg::Key::Root(Reg::RootKey::CurrentUser).Open(kOptionsKeyPath, key) != 0 || key.QueryDword(name, v) != 0)
        return std::nullopt;
    return v;
}

} // namespace KELvo::Starter::Monitor::Tests
