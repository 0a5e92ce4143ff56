// The active object manager (class ActiveObjectManager): the one object of the manager
// process through which clients reach the running server. It owns the configuration
// connection active objects are read through, the object table of running active objects,
// the in-process host that creates them and the manager lock that orders lookups against
// hot restarts and Shutdown.
//
// Its work is split by subject: start-up, Shutdown and the informational members here
// (ActiveObjectManager.cpp), lookups by path and identifier (ActiveObjectLookup.cpp), the
// loader and its tables (ActiveObjectLoader.cpp), hot restart on commit (HotRestart.cpp).
//
// Locks, in order: the manager lock (lookups shared; Shutdown and a hot restart
// exclusively), then the table lock (the tables, the changed set and the load-order
// counter), then the state lock (the provider and connection pointers). No call into an
// active object, the host or the store is made under the table or state lock.
#pragma once
#include "Components/Orb/EventConnectionPoint.h"
#include "Components/Orb/KernelObjects.h"
#include "Components/Orb/ManagerLock.h"
#include "Components/Orb/ObjectTable.h"
#include "Components/Orb/Orb.h"
#include "Components/Orb/OrbEvents.h"
#include "Platform/Com/EventObject.h"
#include "Platform/Com/Module.h"
#include "Platform/Com/Object.h"

#include <atomic>
#include <map>
#include <mutex>
#include <optional>

namespace KELvo::Orb {

using Platform::Bstr;
using Platform::GUID;
using Platform::VARIANT_BOOL;

class CActiveObjectManager final
    : public Platform::ComObject<CActiveObjectManager, Platform::DispatchImpl<IActiveObjectManager>,
                                 Platform::Via<Platform::IDispatch, IActiveObjectManager>,
                                 Platform::IConnectionPointContainer, IConfigEventNotification,
                                 Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;

    // The class object's creator: builds a manager and starts it (connects to the store as
    // the application "ORB", subscribes to commits, creates the server-up event, writes
    // event 1). A failed start fails the creation; aggregation is refused.
    static HRESULT Create(IUnknown* outer, Platform::REFIID riid, void** ppv);
    // The creator of the manager's own program: Create, until a manager of the process has
    // shut down. The process then ends once its last server reference goes, and a late
    // client of the process (an in-process telephony provider retrying its connection, say)
    // gets CO_E_SERVER_STOPPING instead of a new manager, which would hold the process for
    // ever.
    static HRESULT CreateUnlessStopping(IUnknown* outer, Platform::REFIID riid, void** ppv);

    CActiveObjectManager();
    ~CActiveObjectManager() override;

    // Anybody but the class object holding the one manager keeps the process's server: a
    // manager only its class object holds (a client released it after Shutdown) lets the
    // manager's process end.
    ULONG AddRef() override;
    ULONG Release() override;

    // IActiveObjectManager
    HRESULT GetActiveObjectByPath(const Bstr& strPath, VARIANT_BOOL bEnableLoad, IUnknown** ret) override;
    // The lookups with an interface: the lookup, then the proxy asked for iid. S_FALSE and
    // failures of the lookup come back as they are.
    HRESULT _GetActiveObjectByPath(const Bstr& strPath, VARIANT_BOOL bEnableLoad, Platform::REFIID iid,
                                   void** ret) override;
    HRESULT GetActiveObjectByID(const Bstr& strConfigObjectID, VARIANT_BOOL bEnableLoad, IUnknown** ret) override;
    HRESULT _GetActiveObjectByID(const Bstr& strConfigObjectID, VARIANT_BOOL bEnableLoad, Platform::REFIID iid,
                                 void** ret) override;
    HRESULT Shutdown() override;
    HRESULT _Ping() override;
    HRESULT get_Info(Bstr* pVal) override;
    HRESULT get_VersionMajor(std::int32_t* pVal) override;
    HRESULT get_VersionMinor(std::int32_t* pVal) override;
    HRESULT get_BuildMajor(std::int32_t* pVal) override;
    HRESULT get_BuildMinor(std::int32_t* pVal) override;
    HRESULT get_IsDebugBuild(VARIANT_BOOL* pVal) override;
    HRESULT get__ProcessId(std::int32_t* pVal) override;


    // IConnectionPointContainer: one point, for IORBEventNotification.
    HRESULT EnumConnectionPoints(Platform::IEnumConnectionPoints** ppEnum) override;
    HRESULT FindConnectionPoint(Platform::REFIID riid, Platform::IConnectionPoint** ppCP) override;

    // IConfigEventNotification: the hot restart.
    HRESULT BeforeCommit(IConfigIdentities* pCreated, IConfigIdentities* pChanged, IConfigIdentities* pDeleted,
                         IConfigConnection* pConnection, VARIANT_BOOL* pbApproved) override;
    HRESULT AfterCommit(VARIANT_BOOL bSuccess) override;

    // ISupportErrorInfo: S_OK for IActiveObjectManager and IDispatch.
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

    // The loader: the active proxy of the configuration object in `table` (the object
    // table or the restart table), loading it when `enableLoad` allows. `loadEvent` is set
    // while a first Load of the object is under way; callers that hand the proxy to a
    // client wait on it. `referrer`, when given, is recorded as a reader of the object.
    // Raises (ComError) with the error information of what failed.
    void LoadActiveObject(bool enableLoad, IConfigConnection* connection, CObjectTable& table, const Bstr& path,
                          IConfigObject* object, const GUID& id, const GUID* referrer,
                          Platform::ComPtr<Platform::ISynchronize>* loadEvent,
                          Platform::ComPtr<IActiveProxy>* proxy);

    // What the tests look at: a copy of an entry of the object table.
    std::optional<CObjectEntry> FindRunning(const GUID& id);

private:
    class CRestartCompletion;

    void Start();
    // Undoes the commit subscription.
    void Unsubscribe() noexcept;
    ComPtr<IConfigConnection> Connection() const;
    ComPtr<IConfiguration> Provider() const;
    ComPtr<_IORBHost> Host() const; // empty after Shutdown
    // A lookup (Algorithms A): the path or the identifier, resolved and loaded.
    HRESULT Lookup(bool byPath, const Bstr& text, VARIANT_BOOL enableLoad, IUnknown** ret);
    HRESULT LookupFor(bool byPath, const Bstr& text, VARIANT_BOOL enableLoad, Platform::REFIID iid, void** ret);
    // The loading half of LoadActiveObject (steps 6 to 17), without the table lock.
    void LoadNew(IConfigConnection* connection, CObjectTable& table, const Bstr& path, IConfigObject* object,
                 const GUID& id, const GUID* referrer, Platform::ComPtr<Platform::ISynchronize>* loadEvent,
                 Platform::ComPtr<IActiveProxy>* proxy);
    // Hot restart.
    void MarkChanged(const GUID& id); // under the table lock
    void EndRestart();
    void RollBack();
    void Complete(IConfigConnection* fresh);
    void CommitRestartEntry(const GUID& id, IConfigConnection* fresh);

    CEventSourceHold eventSource_;
    CEventConnectionPoint<IORBEventNotification> events_{this};

    // The commit subscription.
    ComPtr<Platform::IConnectionPoint> commitPoint_;
    Platform::DWORD commitCookie_ = 0;

    mutable std::mutex stateMutex_; // the state lock
    ComPtr<IConfiguration> provider_;
    ComPtr<IConfigConnection> connection_; // empty after Shutdown

    std::mutex tableMutex_; // the table lock
    CObjectTable objects_;
    CObjectTable restart_;
    std::uint32_t loadOrder_ = 0;
    GuidSet changed_;
    GuidSet deleted_;
    std::multimap<std::uint32_t, GUID> restartList_; // restart order -> identifier, equal keys in marking order

    std::atomic<std::int32_t> commits_{0};
    std::atomic<bool> restartInProgress_{false};
    std::atomic<bool> reloadPending_{false};

    ComPtr<_IORBHost> host_;
    CManagerLock lock_;
    ComPtr<IUnknown> self_; // keeps a started manager, and the process, alive until Shutdown
    std::optional<CServerUpEvent> serverUp_;
};

} // namespace KELvo::Orb
