/*
 * Wraps events, COM apartments and SID conversions so that failed event calls raise their HRESULT,
 * while the apartment guard keeps its result for the caller to ask.
 */
#include "Components/Common/Security/SystemHelpers.h"

#include "Components/Common/Module/ComErrors.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Registry/Text.h"

namespace KELvo::Security {

CAutoEvent::CAutoEvent(bool manualReset, bool initialState, std::string_view name)
{
    Platform::HRESULT hr = Platform::Sync::Event::Create(manualReset, initialState, name, m_event);
    if (Platform::FAILED(hr))
        ThrowComError(hr);
}

void CAutoEvent::Set()
{
    Platform::HRESULT hr = m_event.Set();
    if (Platform::FAILED(hr))
        ThrowComError(hr);
}

void CAutoEvent::Reset()
{
    Platform::HRESULT hr = m_event.Reset();
    if (Platform::FAILED(hr))
        ThrowComError(hr);
}

CComInitGuard::CComInitGuard(Platform::DWORD concurrency) : m_hr(Platform::CoInitializeEx(nullptr, concurrency)) {}

CComInitGuard::~CComInitGuard()
{
    // S_FALSE, returned when the thread is already in this apartment, also counts as success, and
    // COM requires a matching CoUninitialize for it.
    if (Platform::SUCCEEDED(m_hr))
        Platform::CoUninitialize();
}

Sid DuplicateSid(const Sid& sid) { return sid; }

void ConvertSidToBstr(const Sid& sid, Platform::Bstr* out)
{
    KELVO_ASSERT_ARG(out != nullptr);
    *out = Platform::Bstr();
    *out = Platform::Bstr::FromUtf8(sid.ToString());
}

bool IsValidStringSid(std::u16string_view text)
{
    std::string utf8;
    // Text that cannot be converted to UTF-8 is reported as no SID instead of raising an error.
    if (!Platform::Registry::Text::Utf16ToUtf8(text, utf8))
        return false;
    return Sid::IsValid(utf8);
}

} // namespace KELvo::Security
