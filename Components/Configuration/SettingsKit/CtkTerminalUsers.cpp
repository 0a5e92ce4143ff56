#include "Components/Configuration/SettingsKit/CtkTerminalUsers.h"

#include "Platform/Com/Enum.h"

namespace KELvo {

using Platform::HRESULT;

HRESULT CtkTerminalUsers::get_Count(std::int32_t* out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = static_cast<std::int32_t>(m_users.size());
    return Platform::S_OK;
}

HRESULT CtkTerminalUsers::get_Item(std::int32_t index, ICtkUser** out)
{
    if (!out) return Platform::E_POINTER;
    *out = nullptr;
    if (index < 0 || static_cast<std::size_t>(index) >= m_users.size()) return Platform::E_INVALIDARG;
    Platform::ComPtr<ICtkUser> user = m_users[static_cast<std::size_t>(index)];
    *out = user.Detach();
    return Platform::S_OK;
}

HRESULT CtkTerminalUsers::get__NewEnum(Platform::IUnknown** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        std::vector<Platform::Variant> items;
        items.reserve(m_users.size());
        for (const auto& user : m_users) {
            Platform::ComPtr<Platform::IDispatch> dispatch;
            if (HRESULT hr = user->QueryInterface(Platform::IID_IDispatch, dispatch.PutVoid()); Platform::FAILED(hr))
                return hr;
            items.emplace_back(dispatch.Get());
        }
        *out = Platform::ComPtr<Platform::IUnknown>(Platform::MakeEnumVariant(std::move(items))).Detach();
        return Platform::S_OK;
    });
}

HRESULT CtkTerminalUsers::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return riid == IID_ICtkTerminalUsers ? Platform::S_OK : Platform::S_FALSE;
}

} // namespace KELvo
