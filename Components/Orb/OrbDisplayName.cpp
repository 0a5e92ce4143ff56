/*
 * Splits a display name into its kind and text, then sends the text to the manager's lookup by
 * identifier or by path. Parsing touches no manager, so a malformed name is refused before a
 * lookup can load anything.
 */
#include "Components/Orb/OrbDisplayName.h"

#include "Components/Common/Module/ComErrors.h"

namespace KELvo::Orb {

using Platform::HRESULT;

namespace {
constexpr HRESULT MK_E_SYNTAX = static_cast<HRESULT>(0x800401E4);

char16_t Lower(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}
} // namespace

std::optional<OrbDisplayName> ParseOrbDisplayName(std::u16string_view name)
{
    // Checked first so that name[i] below stays within the view; a name equal to the bare prefix
    // passes and gives an empty path.
    if (name.size() < kOrbDisplayNamePrefix.size()) return std::nullopt;
    for (std::size_t i = 0; i < kOrbDisplayNamePrefix.size(); ++i)
        if (Lower(name[i]) != Lower(kOrbDisplayNamePrefix[i])) return std::nullopt;
    std::u16string_view rest = name.substr(kOrbDisplayNamePrefix.size());
    if (!rest.empty() && rest.front() == u'!') {
        rest.remove_prefix(1);
        Platform::GUID id;
        if (Platform::FAILED(Platform::GuidFromString(rest, &id))) return std::nullopt;
        return OrbDisplayName{true, std::u16string(rest)};
    }
    return OrbDisplayName{false, std::u16string(rest)};
}

HRESULT BindOrbDisplayName(IActiveObjectManager* manager, std::u16string_view name, Platform::REFIID iid, void** ppv)
{
    if (!ppv) return Platform::E_POINTER;
    *ppv = nullptr;
    std::optional<OrbDisplayName> parsed = ParseOrbDisplayName(name);
    if (!parsed) return MK_E_SYNTAX;
    Platform::ComPtr<Platform::IUnknown> proxy;
    const Platform::Bstr text(parsed->text);
    HRESULT hr = parsed->byId ? manager->GetActiveObjectByID(text, Platform::VARIANT_TRUE, proxy.Put())
                              : manager->GetActiveObjectByPath(text, Platform::VARIANT_TRUE, proxy.Put());
    // Compared with S_OK, not tested with FAILED: S_FALSE is a success code that comes with a null
    // proxy, which the next line would dereference.
    if (hr != Platform::S_OK) return hr;
    return proxy->QueryInterface(iid, ppv);
}

} // namespace KELvo::Orb
