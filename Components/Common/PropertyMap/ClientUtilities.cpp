#include "Components/Common/PropertyMap/ClientUtilities.h"

#include "Platform/Com/DateTime.h"
#include "Platform/Sync/KernelObjects.h"

namespace KELvo {

bool IsServerUp()
{
    Platform::Sync::Event event;
    return Platform::SUCCEEDED(Platform::Sync::Event::Open(kServerUpEventName, event));
}

Platform::DATE CurrentVariantTime()
{
    return Platform::CurrentLocalDate();
}

HRESULT CreateActiveObjectManagerInstance(const CLSID& clsid, std::u16string_view machine, REFIID iid, void** out,
                                          DWORD /*remoteContext*/, DWORD localContext)
{
    if (!out)
        return Platform::E_POINTER;
    if (!machine.empty())
        return Platform::RPC_S_SERVER_UNAVAILABLE;
    void* object = nullptr;
    HRESULT hr = Platform::CoCreateInstance(clsid, nullptr, localContext, iid, &object);
    if (Platform::SUCCEEDED(hr))
        *out = object;
    return hr;
}

void CConnectionPointLink::FindConnectionPoint(Platform::IUnknown* source, REFIID iid)
{
    if (!source)
        ThrowAssertionFailed(Platform::E_INVALIDARG, "_pCPC");
    ComPtr<Platform::IConnectionPointContainer> container;
    HRESULT hr = source->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid());
    if (Platform::FAILED(hr))
        ThrowComError(hr);
    ComPtr<Platform::IConnectionPoint> point;
    hr = container->FindConnectionPoint(iid, point.Put());
    if (Platform::FAILED(hr))
        ThrowComError(hr);
    m_point = point;
}

DWORD CConnectionPointLink::Advise(Platform::IUnknown* sink)
{
    Platform::IConnectionPoint* p = m_point.Get();
    if (!(p && sink))
        ThrowAssertionFailed(Platform::E_INVALIDARG, "p && _pSink");
    DWORD cookie = 0;
    HRESULT hr = p->Advise(sink, &cookie);
    if (Platform::FAILED(hr))
        ThrowComError(hr);
    return cookie;
}

void CConnectionPointLink::Unadvise(DWORD cookie)
{
    if (!m_point)
        ThrowAssertionFailed(Platform::E_INVALIDARG, "p");
    HRESULT hr = m_point->Unadvise(cookie);
    if (Platform::FAILED(hr))
        ThrowComError(hr);
}

void CConnectionPointLink::Connect(Platform::IUnknown* source, Platform::IUnknown* sink, REFIID iid)
{
    FindConnectionPoint(source, iid);
    m_cookie = Advise(sink);
}

} // namespace KELvo
