/*
 * Checks the names a voice request gives against the places they may lie in. Every name first
 * passes a check of its characters; it is then either matched by the store prefix alone, without a
 * look at the disk, or turned into a path that must be absolute and, once resolved, lie below a
 * folder.
 */
#include "Components/Acd/VoiceMail/VoicemailRelay/RequestFiles.h"

#include "Platform/Base/StateRoot.h"
#include "Platform/Com/Bstr.h"

#include <system_error>

namespace KELvo::Acd::VoiceMail {

namespace {

// The path with its links and dot segments resolved as far as it exists; empty on failure.
std::filesystem::path Resolved(const std::filesystem::path& path)
{
    std::error_code ec;
    std::filesystem::path r = std::filesystem::weakly_canonical(path, ec);
    return ec ? std::filesystem::path() : r;
}

// Compares whole path elements, not text: below /s/rec, /s/rec/a.wav leaves a.wav over and passes,
// /s/rec2/a.wav differs at the second name, and /s/rec itself leaves nothing over and fails. A
// path that cannot be resolved counts as outside.
bool Below(const std::filesystem::path& path, const std::filesystem::path& folder)
{
    const std::filesystem::path p = Resolved(path), f = Resolved(folder);
    if (p.empty() || f.empty()) return false;
    auto pi = p.begin();
    for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
        if (fi->empty()) continue; // a trailing separator of the folder
        if (pi == p.end() || *pi != *fi) return false;
    }
    return pi != p.end();
}

bool Acceptable(std::u16string_view name)
{
    // A NUL would end the name early in the system calls, which take C strings.
    return !name.empty() && name.find(u';') == std::u16string_view::npos && name.find(u'\0') == std::u16string_view::npos;
}

std::filesystem::path PathOf(std::u16string_view name) { return std::filesystem::path(Platform::Utf16ToUtf8(name)); }

} // namespace

std::filesystem::path RecordingsFolder() { return Platform::StateDir() / "recordings"; }

bool IsPromptStoreItem(std::u16string_view name)
{
    return Acceptable(name) && name.substr(0, kPromptStorePrefix.size()) == kPromptStorePrefix;
}

bool IsPlayableFile(std::u16string_view name)
{
    if (!Acceptable(name)) return false;
    const std::filesystem::path path = PathOf(name);
    std::error_code ec;
    return path.is_absolute() && std::filesystem::is_regular_file(path, ec) && Below(path, Platform::StateRoot());
}

bool IsPlayableName(std::u16string_view name) { return IsPromptStoreItem(name) || IsPlayableFile(name); }

bool IsRecordTarget(std::u16string_view name)
{
    if (!Acceptable(name)) return false;
    const std::filesystem::path path = PathOf(name);
    return path.is_absolute() && Below(path, RecordingsFolder());
}

} // namespace KELvo::Acd::VoiceMail
