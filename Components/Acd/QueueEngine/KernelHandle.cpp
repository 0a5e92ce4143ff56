/*
 * Turns the failing HRESULTs of one owned platform event into raised COM errors, while a wait
 * reports its outcome as a plain bool.
 */
#include "Components/Acd/QueueEngine/KernelHandle.h"

#include "Components/Common/Module/ComErrors.h"

namespace KELvo::Acd {

void CKernelHandle::CreateEventHandle(bool manualReset, bool initialState, std::string_view name, bool* existed)
{
    Platform::Sync::Event made;
    if (HRESULT hr = Platform::Sync::Event::Create(manualReset, initialState, name, made, existed); Platform::FAILED(hr))
        ThrowComError(hr);
    // The member is replaced only once creation has succeeded; until then it is untouched.
    m_event = std::move(made);
}

void CKernelHandle::Set()
{
    if (HRESULT hr = m_event.Set(); Platform::FAILED(hr))
        ThrowComError(hr);
}

void CKernelHandle::Reset()
{
    if (HRESULT hr = m_event.Reset(); Platform::FAILED(hr))
        ThrowComError(hr);
}

bool CKernelHandle::Wait(std::uint32_t timeoutMs, Platform::Sync::Clock& clock)
{
    // Every result other than WAIT_OBJECT_0, a timeout included, comes back as false.
    return Platform::Sync::Wait(m_event, timeoutMs, clock) == Platform::Sync::WAIT_OBJECT_0;
}

} // namespace KELvo::Acd
