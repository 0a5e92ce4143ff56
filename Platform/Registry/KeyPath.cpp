/*
 * Splits key paths and checks value names, refusing bad input with a Win32 error; the text is
 * UTF-8, but the length limits count UTF-16 units.
 */
#include "Platform/Registry/KeyPath.h"

#include "Platform/Registry/Text.h"

namespace Platform::Registry {

// On failure parts may still hold the elements accepted before the bad one, so use it only after
// ERROR_SUCCESS.
LONG SplitKeyPath(std::string_view path, std::vector<std::string>& parts)
{
    parts.clear();
    if (path.empty())
        return ERROR_SUCCESS;
    if (path.front() == '\\')
        return ERROR_BAD_PATHNAME;
    // One trailing separator is forgiven: "a\b\" gives a and b, while "a\b\\" still ends in an
    // empty part and is refused.
    if (path.back() == '\\')
        path.remove_suffix(1);
    if (path.find('\0') != std::string_view::npos)
        return ERROR_INVALID_PARAMETER;
    if (!Text::IsValidUtf8(path))
        return ERROR_NO_UNICODE_TRANSLATION;
    std::size_t start = 0;
    while (true) {
        std::size_t end = path.find('\\', start);
        std::string_view part = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (part.empty())
            return ERROR_BAD_PATHNAME;
        if (Text::Utf16Length(part) > kMaxKeyNameLength)
            return ERROR_INVALID_PARAMETER;
        parts.emplace_back(part);
        if (parts.size() > kMaxKeyDepth)
            return ERROR_INVALID_PARAMETER;
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return ERROR_SUCCESS;
}

// An empty name passes all three checks.
LONG CheckValueName(std::string_view name)
{
    if (name.find('\0') != std::string_view::npos)
        return ERROR_INVALID_PARAMETER;
    if (!Text::IsValidUtf8(name))
        return ERROR_NO_UNICODE_TRANSLATION;
    if (Text::Utf16Length(name) > kMaxValueNameLength)
        return ERROR_INVALID_PARAMETER;
    return ERROR_SUCCESS;
}

} // namespace Platform::Registry
