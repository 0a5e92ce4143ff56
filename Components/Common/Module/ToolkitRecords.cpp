#include "Components/Common/Module/ToolkitRecords.h"

namespace KELvo {

Platform::HRESULT CtkSwitchboardAddressPrefix::get_Length(Platform::LONG* out)
{
    if (!out)
        return Platform::E_INVALIDARG;
    *out = static_cast<Platform::LONG>(m_prefix.Length());
    return Platform::S_OK;
}

Platform::HRESULT CtkSwitchboardAddressPrefix::put_Prefix(const Bstr& prefix)
{
    m_prefix = prefix;
    return Platform::S_OK;
}

Platform::HRESULT CtkSwitchboardAddressRange::get_Length(Platform::LONG* out)
{
    if (!out)
        return Platform::E_INVALIDARG;
    *out = static_cast<Platform::LONG>(m_begin.Length());
    return Platform::S_OK;
}

Platform::HRESULT CtkSwitchboardAddressRange::put_RangeBegin(const Bstr& begin)
{
    m_begin = begin;
    return Platform::S_OK;
}

Platform::HRESULT CtkSwitchboardAddressRange::put_RangeEnd(const Bstr& end)
{
    m_end = end;
    return Platform::S_OK;
}

Platform::HRESULT CtkSwitchboardAddressRange::get_RangeEnd(Bstr* out)
{
    if (!out)
        return Platform::E_INVALIDARG;
    *out = m_end;
    return Platform::S_OK;
}

Platform::HRESULT CtkSwitchboardAddressPrefix::get_Prefix(Bstr* out)
{
    if (!out)
        return Platform::E_INVALIDARG;
    *out = m_prefix;
    return Platform::S_OK;
}

Platform::HRESULT CtkSwitchboardAddressRange::get_RangeBegin(Bstr* out)
{
    if (!out)
        return Platform::E_INVALIDARG;
    *out = m_begin;
    return Platform::S_OK;
}

} // namespace KELvo
