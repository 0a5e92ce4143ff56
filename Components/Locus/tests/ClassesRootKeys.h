// What the modules' registration left under the classes root.
#pragma once
#include "Platform/Registry/Key.h"

#include <optional>
#include <string>

namespace KELvo::Locus::Tests {

// The text value `name` of the key at `path`; nothing when the key or the value is missing.
inline std::optional<std::string> RegistryText(const std::string& path, const std::string& name)
{
    namespace Reg = Platform::Registry;
    Reg::Key key;
    if (Reg::Key::Root(Reg::RootKey::ClassesRoot).Open(path, key, Reg::KEY_READ) != 0) return std::nullopt;
    std::string text;
    if (key.QueryString(name, text) != 0) return std::nullopt;
    return text;
}

inline bool KeyExists(const std::string& path)
{
    namespace Reg = Platform::Registry;
    Reg::Key key;
    return Reg::Key::Root(Reg::RootKey::ClassesRoot).Open(path, key, Reg::KEY_READ) == 0;
}

} // namespace KELvo::Locus::Tests
