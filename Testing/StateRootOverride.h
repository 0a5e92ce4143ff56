// Moving KELVO_ROOT for a test and putting it back afterwards.
//
// The test runner already points KELVO_ROOT below the build tree; a fixture that moves it
// to a directory of its own must hand back that value rather than unset it, or whatever
// runs after the fixture (another case, a library's unload) would work on the machine's
// real state under "/".
#pragma once
#include <cstdlib>
#include <optional>
#include <string>

namespace Testing {

namespace Detail {
struct SavedStateRoot {
    bool saved = false;
    std::optional<std::string> value;
};
inline SavedStateRoot& Saved()
{
    static SavedStateRoot s;
    return s;
}
} // namespace Detail

// Points KELVO_ROOT at root; the value it had before the first override is kept.
inline void OverrideStateRoot(const std::string& root)
{
    auto& s = Detail::Saved();
    if (!s.saved) {
        if (const char* v = std::getenv("KELVO_ROOT"))
            s.value = v;
        s.saved = true;
    }
    ::setenv("KELVO_ROOT", root.c_str(), 1);
}

// Puts back the value KELVO_ROOT had before the first override.
inline void RestoreStateRoot()
{
    auto& s = Detail::Saved();
    if (!s.saved)
        return;
    if (s.value)
        ::setenv("KELVO_ROOT", s.value->c_str(), 1);
    else
        ::unsetenv("KELVO_ROOT");
}

} // namespace Testing
