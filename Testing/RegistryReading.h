// Small readers of the registry for the tests of module registration.
#pragma once

#include "Platform/Registry/Key.h"

#include <string>
#include <utility>

namespace Testing::RegistryReading {

// The string value `value` of the key (its default value when empty); empty when it is missing.
inline std::string Text(const Platform::Registry::Key& key, const char* value = "")
{
    std::string text;
    key.QueryString(value, text);
    return text;
}

// Whether the key at `path` below the classes root opens for reading; the key goes to `out`.
inline bool Opens(const std::string& path, Platform::Registry::Key* out = nullptr)
{
    namespace Reg = Platform::Registry;
    Reg::Key key;
    const bool open = Reg::Key::Root(Reg::RootKey::ClassesRoot).Open(path, key, Reg::KEY_READ) == 0;
    if (out) *out = std::move(key);
    return open;
}

} // namespace Testing::RegistryReading
