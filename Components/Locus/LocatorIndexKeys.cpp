#include "Components/Locus/LocatorIndexKeys.h"

#include <cwctype>

namespace KELvo::Locus {

std::u16string FoldLocatorKey(std::u16string_view key)
{
    std::u16string folded(key);
    for (char16_t& c : folded) {
        // Surrogate halves are left alone: they have no case of their own.
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        c = static_cast<char16_t>(std::towlower(static_cast<wint_t>(c)));
    }
    return folded;
}

std::vector<std::u16string> WorkstationAliasKeys(std::u16string_view aliases)
{
    std::vector<std::u16string> keys;
    while (!aliases.empty()) {
        const auto end = aliases.find(u';');
        const auto piece = aliases.substr(0, end);
        if (!piece.empty()) keys.push_back(FoldLocatorKey(piece));
        if (end == std::u16string_view::npos) break;
        aliases.remove_prefix(end + 1);
    }
    return keys;
}

Platform::HRESULT ParseLocatorIdentity(const Platform::Bstr& identity, Platform::GUID* out)
{
    if (identity.IsNull() || Platform::GuidFromString(identity.View(), out) != Platform::S_OK)
        return Platform::E_INVALIDARG;
    return Platform::S_OK;
}

} // namespace KELvo::Locus
