#include "Components/Acd/AgentWatch/CallConnector.h"

namespace KELvo::Acd {

using Platform::HRESULT;

HRESULT CCallConnector::GetTypeInfoCount(Platform::UINT* count)
{
    if (!count)
        return Platform::E_POINTER;
    *count = 0;
    return Platform::S_OK;
}

HRESULT CCallConnector::GetTypeInfo(Platform::UINT, Platform::LCID, Platform::ITypeInfo** info)
{
    if (info)
        *info = nullptr;
    return Platform::E_NOTIMPL;
}

HRESULT CCallConnector::GetIDsOfNames(Platform::REFIID, const char16_t* const*, Platform::UINT count, Platform::LCID,
                                      Platform::DISPID* ids)
{
    for (Platform::UINT i = 0; ids && i < count; ++i)
        ids[i] = Platform::DISPID_UNKNOWN;
    return Platform::DISP_E_UNKNOWNNAME;
}

HRESULT CCallConnector::Invoke(Platform::DISPID, Platform::REFIID, Platform::LCID, Platform::WORD,
                               Platform::DISPPARAMS*, Platform::Variant*, Platform::EXCEPINFO*, Platform::UINT*)
{
    return Platform::DISP_E_MEMBERNOTFOUND;
}

} // namespace KELvo::Acd
