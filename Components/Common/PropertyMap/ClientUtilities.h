// Utilities the client modules share: finding the active object manager on this or the
// configured machine, connection-point links, forwarding event sinks and the current time
// as an automation date.
#pragma once
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Variant.h"

#include <mutex>
#include <string_view>

namespace KELvo {

using Platform::CLSID;
using Platform::DWORD;
using Platform::REFIID;

// The active object manager's class.
inline constexpr CLSID kActiveObjectManagerClsid = Platform::MakeGuid("{40E4E710-0222-11D3-9601-00000101371B}");
// Exists while the manager runs; nobody ever sets it.
inline constexpr std::string_view kServerUpEventName = "Global\\{B9217780-ED06-46ba-8EA3-FEB68F32F57F}";

// Whether the manager is running on this machine (its server-up event exists).
bool IsServerUp();

// The local time now as an automation date (days since 1899-12-30, the time of day as the
// fraction), to the second.
Platform::DATE CurrentVariantTime();

// A new manager object: in this machine's class contexts when the machine name is empty,
// else on that machine. Machines other than this one cannot be reached yet: they give
// RPC_S_SERVER_UNAVAILABLE. *out is set on success only.
HRESULT CreateActiveObjectManagerInstance(const CLSID& clsid, std::u16string_view machine, REFIID iid, void** out,
                                          DWORD remoteContext, DWORD localContext);
template <class IManager>
HRESULT CreateActiveObjectManager(const CLSID& clsid, std::u16string_view machine, IManager** out,
                                  DWORD remoteContext, DWORD localContext)
{
    return CreateActiveObjectManagerInstance(clsid, machine, Platform::IidOf<IManager>(),
                                             reinterpret_cast<void**>(out), remoteContext, localContext);
}

// The active object at the configuration path, through the manager named by the Hosts
// value "ORB" (this machine when it is missing or empty). A mere lookup (enableLoad false)
// on this machine while the server is down gives a null object and no error, so looking
// something up never starts the server. Failures raise the HRESULT with this module's text.
// IManager is the manager's interface (with _GetActiveObjectByPath).
template <class IManager>
void GetActiveObjectByPath(const Bstr& path, REFIID iid, void** out, bool enableLoad)
{
    KELVO_ASSERT_ARG(out != nullptr);
    *out = nullptr;
    Bstr machine = ReadMachineHostName(u"ORB");
    if (!enableLoad && machine.Empty() && !IsServerUp())
        return;
    ComPtr<IManager> manager;
    HRESULT hr = CreateActiveObjectManager<IManager>(kActiveObjectManagerClsid, machine.View(), manager.Put(),
                                                     Platform::CLSCTX_REMOTE_SERVER, Platform::CLSCTX_ALL);
    if (Platform::FAILED(hr))
        ThrowComError(hr);
    hr = manager->_GetActiveObjectByPath(path, enableLoad ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE, iid, out);
    if (Platform::FAILED(hr))
        ThrowComError(hr);
}

// A link to one connection point of a source object.
class CConnectionPointLink {
public:
    // The source's connection point for the interface; a null source raises E_INVALIDARG,
    // a source without connection points or without that one raises the failure.
    void FindConnectionPoint(Platform::IUnknown* source, REFIID iid);
    // Advises the sink on the found point; no point or a null sink raises E_INVALIDARG.
    DWORD Advise(Platform::IUnknown* sink);
    void Unadvise(DWORD cookie);
    // FindConnectionPoint, then Advise; the point and the cookie are kept.
    void Connect(Platform::IUnknown* source, Platform::IUnknown* sink, REFIID iid);

    Platform::IConnectionPoint* ConnectionPoint() const { return m_point.Get(); }
    DWORD Cookie() const { return m_cookie; }

private:
    ComPtr<Platform::IConnectionPoint> m_point;
    DWORD m_cookie = 0;
};

// A link that also keeps the sink's own interface pointer.
template <class TSink>
class CSinkLink : public CConnectionPointLink {
public:
    void Connect(Platform::IUnknown* source, TSink* sink, REFIID iid)
    {
        CConnectionPointLink::Connect(source, sink, iid);
        m_sink = ComPtr<TSink>(sink);
    }
    TSink* Sink() const { return m_sink.Get(); }

private:
    ComPtr<TSink> m_sink;
};

// The part of a forwarding sink that holds its owner: notifications reach the owner's
// handler until the owner detaches, under the sink's lock, so after Detach returns no
// handler runs or is running. The lock guards only the owner pointer; handlers must not
// call back into the sink.
template <class TOwner, class TContext = void*>
class CForwardingSink {
public:
    void Attach(TOwner* owner, TContext context)
    {
        std::lock_guard lock(m_lock);
        m_owner = owner;
        m_context = context;
    }
    void Detach()
    {
        std::lock_guard lock(m_lock);
        m_owner = nullptr;
    }

protected:
    // Calls handler(owner, context) when the owner is attached. S_OK, or the HRESULT of a
    // ComError the handler raised, with the thread's error information set from it.
    template <class F>
    HRESULT Forward(F&& handler) noexcept
    {
        try {
            std::lock_guard lock(m_lock);
            if (m_owner)
                handler(*m_owner, m_context);
            return Platform::S_OK;
        } catch (const ComError& e) {
            return SetErrorInfoFromComError(e);
        } catch (const std::bad_alloc&) {
            return Platform::E_OUTOFMEMORY;
        } catch (...) {
            return Platform::E_FAIL;
        }
    }

private:
    std::mutex m_lock;
    TOwner* m_owner = nullptr;
    TContext m_context{};
};

} // namespace KELvo
