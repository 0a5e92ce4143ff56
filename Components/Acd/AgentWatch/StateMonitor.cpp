/*
 * Watches the distributor for new agent sessions and gives each one of a known type its session
 * handler. Loading creates the connection and the services a binding needs, then subscribes to the
 * connection as its last step. Each announced session is sorted by its type name and bound either
 * inside the notification or later by a queued task; both ways end in the callback from Attacher,
 * which starts the handler. The loaded pointers are shared by all bindings, and unloading first
 * ends the subscription, then shuts the connection down.
 */
#include "Components/Acd/AgentWatch/StateMonitor.h"

#include "Components/Acd/AgentWatch/AgentBinding.h"
#include "Components/Acd/AgentWatch/MonitorSettings.h"
#include "Components/Acd/AgentWatch/SessionHandler.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ConnectionPoints.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Components/Crew/SerialTaskQueue.h"
#include "Components/Locus/KELvoLocus.h"
#include "Components/Loom/Loom.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/EventObject.h"
#include "Platform/Com/Object.h"
#include "Platform/EventLog/EventLog.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace KELvo::Acd {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;

namespace {

constexpr std::int32_t kRegisterFlags = 273;
// Bits of the reader's flags argument: ReadPool passes 1 for a required property and 1 | 2 = 3 for
// an optional one.
constexpr std::int32_t kFollow = 1;
constexpr std::int32_t kOptional = 2;

constexpr Platform::CLSID kEventObjectClass = Platform::MakeGuid("{40E4E712-0222-11D3-9601-00000101371B}");
constexpr Platform::CLSID kContextObjectClass = Platform::MakeGuid("{40E4E713-0222-11D3-9601-00000101371B}");
constexpr Platform::CLSID kServiceLocatorClass = Platform::MakeGuid("{BFEBD9A7-368C-47B8-AFF4-4B5A481CC7F2}");
constexpr Platform::CLSID kPromptVaultClass = Platform::MakeGuid("{303627A4-C435-441a-8199-AB5AAE6F479B}");
constexpr Platform::CLSID kAcdConnectionClass = Platform::MakeGuid("{8A88FEA0-B8EC-4525-8280-08E996438C79}");
constexpr Platform::CLSID kLocatorFactoryClass = Platform::MakeGuid("{7929E94B-C319-4DE2-ACFE-5959D83E417C}");

// A configuration property that names an active object, as its working-object pool. A
// required one the reader cannot deliver fails with the reader's error; a value that is no
// object leaves the pool empty.
ComPtr<IWorkingObjectPool> ReadPool(IConfigObjectReader* reader, const char16_t* name, bool required)
{
    Variant value;
    const HRESULT hr = reader->GetPropertyValue(Bstr(name), Platform::VT_UNKNOWN, kFollow | (required ? 0 : kOptional),
                                                &value);
    // Checked for both kinds: an optional property is excused only through the flag passed above,
    // so an error the reader still returns for it is raised too.
    if (Platform::FAILED(hr))
        ThrowComErrorFromObject(hr, reader, Platform::IidOf<IConfigObjectReader>());
    // The result of QueryInterface is not looked at: an object without the pool interface leaves
    // the pool null, just as a value that is no object does.
    ComPtr<IWorkingObjectPool> pool;
    if ((value.Type() == Platform::VT_UNKNOWN || value.Type() == Platform::VT_DISPATCH) && value.Unknown())
        value.Unknown()->QueryInterface(Platform::IidOf<IWorkingObjectPool>(), pool.PutVoid());
    return pool;
}

template <class I>
ComPtr<I> Query(Platform::IUnknown* object)
{
    // Raises a ComError when the object lacks the interface, so callers use the result without a
    // null check.
    ComPtr<I> out;
    CheckComResult(object->QueryInterface(Platform::IidOf<I>(), out.PutVoid()));
    return out;
}

ComPtr<Platform::IClassFactory> ClassObjectOf(const Platform::CLSID& clsid)
{
    ComPtr<Platform::IClassFactory> factory;
    CheckComResult(Platform::CoGetClassObject(clsid, Platform::CLSCTX_ALL, nullptr, Platform::IID_IClassFactory,
                                              factory.PutVoid()));
    return factory;
}

// No lock guards the fields. LoadCore fills them before it subscribes, and notifications and pool
// threads then only read them; after that only the cookie changes, in Unsubscribe. A new field
// that a binding reads must likewise be set before the subscription.
class CStateMonitor final
    : public Platform::ComObject<CStateMonitor, IActiveObject, Platform::DispatchImpl<IWorkingObjectPool>,
                                 Platform::Via<Platform::IDispatch, IWorkingObjectPool>, Platform::ISupportErrorInfo,
                                 IACDAgentSessionConnectionNotification> {
public:
    static constexpr bool aggregatable = false;

    // The classes every binding makes objects of are fetched once; a service environment
    // without them cannot serve a session.
    CStateMonitor()
        : contextClass_(ClassObjectOf(kContextObjectClass)), eventClass_(ClassObjectOf(kEventObjectClass)),
          syncClass_(ClassObjectOf(Platform::CLSID_SynchronizeContainer))
    {
    }

    // Does nothing after an unload, or after a load that failed before subscribing, because the
    // cookie is then 0.
    ~CStateMonitor() override { Unsubscribe(); }

    // IActiveObject
    HRESULT Load(IConfigObjectReader* reader, std::int32_t* flags) override
    {
        // Written before the load is tried, so the caller has the flags even when loading fails.
        if (flags)
            *flags = kRegisterFlags;
        try {
            if (!reader)
                ThrowComError(Platform::E_POINTER);
            LoadCore(reader);
            return Platform::S_OK;
        } catch (const ComError& e) {
            return SetErrorInfoFromComError(e);
        }
    }
    // A configuration change takes effect at the next load.
    HRESULT BeforeReload(IConfigObjectReader*) override { return Platform::S_OK; }
    HRESULT Reload(IConfigObjectReader*) override { return Platform::S_OK; }
    // The subscription goes too: the connection holds the monitor through it, so a monitor
    // left subscribed would never be released.
    HRESULT Unload() override
    {
        // No connection means that no load got past its first step, so there is nothing to undo.
        if (!connection_)
            return Platform::S_OK;
        // Must precede Shutdown: unsubscribing still asks the connection for its connection point,
        // and no new session should be announced to a monitor that is going away.
        Unsubscribe();
        const HRESULT hr = connection_->Shutdown();
        return Platform::FAILED(hr) ? hr : Platform::S_OK;
    }
    HRESULT Ping() override { return Platform::S_OK; }

    // IWorkingObjectPool
    HRESULT Get(Platform::IUnknown** ret) override
    {
        if (!ret)
            return Platform::E_POINTER;
        *ret = static_cast<IActiveObject*>(this);
        // The pool has one member, the monitor itself, and the caller gets a reference of its own
        // to release.
        AddRef();
        return Platform::S_OK;
    }
    HRESULT Get2(const Platform::IID& iid, void** ret) override
    {
        if (!ret)
            return Platform::E_POINTER;
        *ret = nullptr;
        return QueryInterface(iid, ret);
    }

    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override
    {
        return riid == Platform::IidOf<IActiveObject>() || riid == Platform::IID_IDispatch ? Platform::S_OK
                                                                                           : Platform::S_FALSE;
    }

    // IACDAgentSessionConnectionNotification
    HRESULT OnAgentSessionCreated(IACDAgentSession* session) override;

    // Public because CDeferredBinding, a separate class, calls it from its pool thread.
    void BindDeferredSession(IACDAgentSession* session, HandlerKind kind, bool autoAnswer);

private:
    CAttachHandler Attacher(IACDAgentSession* session, HandlerKind kind, bool autoAnswer) const;
    void LoadCore(IConfigObjectReader* reader);
    CBindingServices Services() const;
    void Unsubscribe() noexcept
    {
        // The cookie is taken and cleared in one go, so a second call, such as the destructor's
        // after Unload, finds 0 and does not unadvise twice.
        const Platform::DWORD cookie = std::exchange(cookie_, 0);
        if (!connection_ || !cookie)
            return;
        // Query raises when the connection gives no container. Nothing may leave this function: it
        // is noexcept and runs in the destructor, where an exception would end the process.
        try {
            auto container = Query<Platform::IConnectionPointContainer>(connection_.Get());
            UnadviseConnectionPoint(container.Get(), Platform::IidOf<IACDAgentSessionConnectionNotification>(), cookie);
        } catch (...) {
        }
    }

    ComPtr<IACDConnection> connection_;
    ComPtr<IWorkingObjectPool> addressTranslator_;
    ComPtr<ILocationManager> locator_;
    ComPtr<IServiceLocator> serviceLocator_;
    // 0 while not subscribed.
    Platform::DWORD cookie_ = 0;
    ComPtr<IWorkingObjectPool> callEventHub_;
    ComPtr<IWorkingObjectPool> serviceBlock_;
    ComPtr<Platform::IUnknown> promptVault_;
    // Stays empty unless the settings ask for the block; handlers then start without one.
    ComPtr<IWorkingObjectPool> beforeConnectBlock_;
    ComPtr<Platform::IClassFactory> contextClass_, eventClass_, syncClass_;
    CModuleLock moduleLock_;
};

void CStateMonitor::LoadCore(IConfigObjectReader* reader)
{
    // First, because the custom states are registered on this connection and the subscription at
    // the end is made on it.
    CheckComResult(Platform::CoCreateInstance(kAcdConnectionClass, nullptr, Platform::CLSCTX_ALL,
                                              Platform::IidOf<IACDConnection>(), connection_.PutVoid()));
    // Before any handler can exist: CSessionReports takes its session states from this registry.
    ModuleStates().Register(connection_.Get());

    serviceBlock_ = ReadPool(reader, u"ServiceBlock", true);
    callEventHub_ = ReadPool(reader, u"CallEventHub", true);
    addressTranslator_ = ReadPool(reader, u"AddressTranslator", false);

    ComPtr<ILocationManagerLocalFactory> factory;
    CheckComResult(Platform::CoCreateInstance(kLocatorFactoryClass, nullptr, Platform::CLSCTX_ALL,
                                              Platform::IidOf<ILocationManagerLocalFactory>(), factory.PutVoid()));
    CheckComResult(factory->get_Locus(locator_.Put()));

    CheckComResult(Platform::CoCreateInstance(kServiceLocatorClass, nullptr, Platform::CLSCTX_ALL,
                                              Platform::IidOf<IServiceLocator>(), serviceLocator_.PutVoid()));

    const CMonitorSettings settings = ReadMonitorSettings();
    // The property is read only when the setting is on, and is then required. A configuration with
    // the setting off need not have it.
    if (settings.runBeforeConnectServiceBlock)
        beforeConnectBlock_ = ReadPool(reader, u"BeforeConnect_ServiceBlock", true);
    // Put in force only after the read above has succeeded, so a load that fails there leaves the
    // earlier settings standing.
    SetMonitorSettings(settings);
    // Obsolete values only cause a warning; the load goes on.
    if (settings.obsoleteValuesPresent)
        Platform::EventLog::ReportEvent(kAgentHandlerEventSource, Platform::EventLog::EventType::Warning, 0,
                                        static_cast<std::uint32_t>(kObsoleteSettingsWarning), {});

    CheckComResult(Platform::CoCreateInstance(kPromptVaultClass, nullptr, Platform::CLSCTX_ALL, Platform::IID_IUnknown,
                                              promptVault_.PutVoid()));

    // Last on purpose: a session may be announced as soon as the advise is made, and its binding
    // uses the locator, the service locator and the prompt vault set above. A step that fails
    // earlier also leaves no subscription behind.
    auto container = Query<Platform::IConnectionPointContainer>(connection_.Get());
    cookie_ = AdviseConnectionPoint(container.Get(), Platform::IidOf<IACDAgentSessionConnectionNotification>(),
                                    static_cast<IACDAgentSessionConnectionNotification*>(this));
}

// The deferred binding of one "Ex" session, on a pool thread.
class CDeferredBinding final : public CTask {
public:
    CDeferredBinding(ComPtr<CStateMonitor> monitor, ComPtr<IACDAgentSession> session, HandlerKind kind,
                     bool autoAnswer)
        : monitor_(std::move(monitor)), session_(std::move(session)), kind_(kind), autoAnswer_(autoAnswer)
    {
    }
    void Run() override { monitor_->BindDeferredSession(session_.Get(), kind_, autoAnswer_); }

private:
    // Both references are owned by the task, so the monitor and the session outlive the
    // notification that queued it.
    ComPtr<CStateMonitor> monitor_;
    ComPtr<IACDAgentSession> session_;
    HandlerKind kind_;
    bool autoAnswer_;
};

CBindingServices CStateMonitor::Services() const
{
    // Lent as raw pointers without references, so the result must not be kept longer than the
    // monitor. The address translator may be null, as its property is optional.
    return CBindingServices{locator_.Get(), connection_.Get(), serviceLocator_.Get(), addressTranslator_.Get(),
                            promptVault_.Get()};
}

// The handler lives on as the session's subscriber, until it detaches after the session's end.
CAttachHandler CStateMonitor::Attacher(IACDAgentSession* session, HandlerKind kind, bool autoAnswer) const
{
    // Captures the monitor and the session as raw pointers, so it is good only while someone holds
    // both: the task does so for a deferred binding, the notification's caller for an immediate
    // one.
    return [this, session, kind, autoAnswer](const CBoundLine& bound, const CAgentAddresses& a) {
        // Filled by position, so the order must follow CHandlerStart. The four strings in a row
        // have the same type, and swapping two of them would still compile. The handler takes its
        // own reference to the session here.
        CHandlerStart start{ComPtr<IACDAgentSession>(session), bound.line, connection_, bound.serviceContext,
                            locator_, beforeConnectBlock_, a.recordAssistant, a.dialAssistantLine,
                            a.agentAddress, a.userId, a.loggedOn};
        CAgentSessionHandler::Start(kind, std::move(start), autoAnswer);
    };
}

void CStateMonitor::BindDeferredSession(IACDAgentSession* session, HandlerKind kind, bool autoAnswer)
{
    CBoundLine bound;
    CAgentAddresses addresses;
    BindDeferred(Services(), session, bound, addresses, Attacher(session, kind, autoAnswer));
}

HRESULT CStateMonitor::OnAgentSessionCreated(IACDAgentSession* session)
{
    if (!session)
        return Platform::E_POINTER;
    Bstr type;
    // S_FALSE is a success code: the session is left alone and no error is reported.
    if (Platform::FAILED(session->get_Type(&type)) || type.IsNull())
        return Platform::S_FALSE;
    static constexpr std::u16string_view kImmediate[] = {u"Phone", u"Garniture", u"GarnitureAA"};
    static constexpr std::u16string_view kDeferred[] = {u"PhoneEx", u"GarnitureEx", u"GarnitureAAEx"};
    const bool immediate = std::find(std::begin(kImmediate), std::end(kImmediate), type.View()) != std::end(kImmediate);
    const bool deferred = std::find(std::begin(kDeferred), std::end(kDeferred), type.View()) != std::end(kDeferred);
    if (!immediate && !deferred)
        return Platform::S_FALSE;
    // The prefix tests suffice because only the six names above get this far. "GarnitureAAEx" is
    // deferred, Headset and auto-answer; "PhoneEx" is deferred, Phone and without auto-answer.
    const HandlerKind kind = type.View().starts_with(u"Phone") ? HandlerKind::Phone : HandlerKind::Headset;
    const bool autoAnswer = type.View().starts_with(u"GarnitureAA");
    ComPtr<IACDAgent> agent;
    ACDAgentType agentType = ACDAgentType_Service;
    // A session whose agent cannot be read, or that has none, is passed over just like a service
    // agent's.
    if (Platform::FAILED(session->get_AgentInfo(agent.Put())) || !agent ||
        Platform::FAILED(agent->get_AgentType(&agentType)) || agentType == ACDAgentType_Service)
        return Platform::S_FALSE;
    try {
        if (deferred) {
            // The answer goes back before the binding has run, so a failure in it cannot show in
            // this HRESULT.
            QueueJob(new CDeferredBinding(ComPtr<CStateMonitor>(this), ComPtr<IACDAgentSession>(session), kind,
                                          autoAnswer));
            return Platform::S_OK;
        }
        CBoundLine bound;
        CAgentAddresses addresses;
        const HRESULT hr = BindImmediately(Services(), session, bound, addresses, Attacher(session, kind, autoAnswer));
        // Other success codes become S_OK, so S_FALSE from here keeps its one meaning, a session
        // not taken.
        if (Platform::FAILED(hr))
            return hr;
        return Platform::S_OK;
    } catch (const ComError& e) {
        return SetErrorInfoFromComError(e);
    }
}

} // namespace

CCustomStates& ModuleStates()
{
    // Built on the first call and shared by the whole module, so the states registered at load are
    // the ones the reports look up. C++ makes this first construction thread-safe.
    static CCustomStates states;
    return states;
}

HRESULT CreateStateMonitor(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    if (!ppv)
        return Platform::E_POINTER;
    *ppv = nullptr;
    if (outer)
        return Platform::CLASS_E_NOAGGREGATION;
    try {
        // Making the monitor can itself raise, since its constructor fetches three class objects;
        // the handlers below turn that into an HRESULT.
        return CStateMonitor::Make()->QueryInterface(riid, ppv);
    } catch (const ComError& e) {
        return SetErrorInfoFromComError(e);
    } catch (...) {
        // Whatever is not a ComError, such as a failed allocation, ends here, so that no C++
        // exception crosses the COM boundary.
        return Platform::E_OUTOFMEMORY;
    }
}

} // namespace KELvo::Acd
