#include "Components/Common/PropertyMap/ClientUtilities.h"

#include "Platform/Sync/KernelObjects.h"

#include <ctime>

namespace KELvo {

bool IsServerUp()
{
    Platform::Sync::Event event;
    return Platform::SUCCEEDED(Platform::Sync::Event::Open(kServerUpEventName, event));
}

namespace {

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
long long DaysFromCivil(long long y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// 1899-12-30, day 0 of automation dates, counted from 1970-01-01.
constexpr long long kDateEpochOffset = -25569;

} // namespace

Platform::DATE CurrentVariantTime()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    long long days = DaysFromCivil(local.tm_year + 1900LL, static_cast<unsigned>(local.tm_mon + 1),
                                   static_cast<unsigned>(local.tm_mday)) -
                     kDateEpochOffset;
    double seconds = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec;
    return static_cast<double>(days) + seconds / 86400.0;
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
