// The outbound IVR: the active object that keeps a pool of sessions of one service agent,
// the agent whose logon name holds "Autoinformer", for automatic outbound campaigns. Every
// minute (on the module's clock) its poll opens the sessions missing from the channel count
// or closes the surplus; every session of the type "Announcer" the distributor announces
// gets a call connector of its own (AnnouncerCallConnector.h), made on a pool thread.
//
// Locks: the periodic queue's lock, then the object lock, both held by the poll, which
// calls the distributor under them (its notifications come on threads of its own). The
// connectors' locks are never taken inside them.
#pragma once
#include "Components/Acd/Outbound/Announcer/PeriodicQueue.h"
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Components/Locus/KELvoLocus.h"
#include "Components/Orb/Orb.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Object.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace KELvo::Announcer {

using Platform::HRESULT;

inline constexpr Platform::CLSID kAnnouncerClsid = Platform::MakeGuid("{3151274C-0615-4820-BB7B-9793BD22A500}");
inline constexpr std::uint32_t kPollingInterval = 60000;
// The manager's server-up event: it exists while the server runs.
inline constexpr char kServerUpEventName[] = "Global\\{B9217780-ED06-46ba-8EA3-FEB68F32F57F}";

class CAnnouncerAO final
    : public Platform::ComObject<CAnnouncerAO, IActiveObject, Platform::DispatchImpl<IWorkingObjectPool>,
                                 Platform::Via<Platform::IDispatch, IWorkingObjectPool>, Platform::ISupportErrorInfo,
                                 Acd::IACDAgentSessionConnectionNotification> {
public:
    static constexpr bool aggregatable = false;

    CAnnouncerAO();
    ~CAnnouncerAO() override;

    // IActiveObject
    HRESULT Load(IConfigObjectReader* reader, std::int32_t* flags) override;
    HRESULT BeforeReload(IConfigObjectReader*) override { return Platform::S_OK; }
    HRESULT Reload(IConfigObjectReader*) override { return Platform::S_OK; }
    // The poll stops (a poll in progress is waited for) and the announcements of new
    // sessions end; the connectors stay with their sessions.
    HRESULT Unload() override;
    HRESULT Ping() override { return Platform::S_OK; }

    // IWorkingObjectPool
    HRESULT Get(Platform::IUnknown** object) override;
    HRESULT Get2(const Platform::IID& iid, void** object) override;
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

    // IACDAgentSessionConnectionNotification
    HRESULT OnAgentSessionCreated(Acd::IACDAgentSession* session) override;

    // The poll's body, run by the periodic queue every kPollingInterval; errors are dropped.
    void Poll() noexcept;
    // Polls that have run to their end (whether or not they acted), for those who wait on them.
    std::uint32_t PollsFinished() const { return pollsFinished_.load(); }
    // The Autoinformer logon name found at Load; empty when none.
    Platform::Bstr ServiceAgentLogonName();

private:
    void LoadCore();
    void PollCore();
    void Unsubscribe() noexcept;

    std::mutex lock_;
    Platform::ComPtr<Acd::IACDConnection> connection_;
    Platform::ComPtr<ILocationManager> locator_;
    Platform::DWORD sessionsCookie_ = 0;
    Platform::Bstr logonName_;
    std::uint32_t pollCookie_ = 0;
    std::atomic<std::uint32_t> pollsFinished_{0};
    CModuleLock moduleLock_;
    // Last: it goes first, waiting for a poll in progress, while the rest is still there.
    CPeriodicQueue periodicQueue_;
};

// The class's creator, for the module's object map.
HRESULT CreateAnnouncer(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv);

} // namespace KELvo::Announcer
