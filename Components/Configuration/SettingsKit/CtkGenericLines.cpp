/*
 * Serves a fixed vector of lines through COM: MakeGenericLineList moves the vector into a new
 * list, and the members afterwards only read it. Count, lookup and enumeration therefore agree for
 * the life of the list, and no lock is taken. A line handed out by get_Item carries its own
 * reference and can outlive the list.
 */
#include "Components/Configuration/SettingsKit/CtkGenericLines.h"

#include "Platform/Com/Enum.h"

namespace KELvo {

using Platform::HRESULT;

HRESULT CtkGenericLineList::get_Count(std::int32_t* out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = static_cast<std::int32_t>(m_lines.size());
    return Platform::S_OK;
}

HRESULT CtkGenericLineList::get_Item(const Platform::Variant& index, ICtkSwitchboardGenericLine** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    Platform::Variant converted;
    // The size stands for "not found": a negative position or an unmatched name leaves it in place
    // and ends in DISP_E_BADINDEX. With three lines, 2 is the last valid position.
    std::size_t at = m_lines.size();
    // An index that converts to an integer is a position and never reaches the name search.
    if (Platform::SUCCEEDED(Platform::ChangeType(converted, index, Platform::VT_I4))) {
        const std::int32_t i = converted.I4();
        if (i >= 0) at = static_cast<std::size_t>(i);
    } else if (Platform::SUCCEEDED(Platform::ChangeType(converted, index, Platform::VT_BSTR))) {
        // The first line with the name wins; one whose name cannot be read is passed over.
        for (std::size_t i = 0; i < m_lines.size() && at == m_lines.size(); ++i) {
            Platform::Bstr name;
            if (Platform::SUCCEEDED(m_lines[i]->get_Name(&name)) && name.View() == converted.Str().View()) at = i;
        }
    }
    if (at >= m_lines.size()) return Platform::DISP_E_BADINDEX;
    Platform::ComPtr<ICtkSwitchboardGenericLine> line = m_lines[at];
    *out = line.Detach();
    return Platform::S_OK;
}

HRESULT CtkGenericLineList::get__NewEnum(Platform::IUnknown** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        std::vector<Platform::Variant> items;
        for (const auto& line : m_lines) items.emplace_back(static_cast<Platform::IDispatch*>(line.Get()));
        *out = Platform::MakeEnumVariant(std::move(items)).Detach();
    });
}

HRESULT CtkGenericLineList::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return riid == Platform::IID_IDispatch || riid == IID_ICtkSwitchboardGenericLines ? Platform::S_OK
                                                                                       : Platform::S_FALSE;
}

Platform::ComPtr<ICtkSwitchboardGenericLines> MakeGenericLineList(std::vector<Platform::ComPtr<ICtkSwitchboardGenericLine>> lines)
{
    Platform::ComPtr<CtkGenericLineList> list = CtkGenericLineList::Make(std::move(lines));
    return Platform::ComPtr<ICtkSwitchboardGenericLines>(list.Get());
}

} // namespace KELvo
