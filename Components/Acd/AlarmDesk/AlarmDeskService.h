// The alert service: the one object per process that holds the current alert
// configuration, the counter registry, the stored configuration text and the subscribers
// that hear every change of an alert's state.
//
// Evaluation: a counter is evaluated when it changes, when it registers, when a predicted
// crossing comes (a timer on the module's timer queue) and when the configuration is
// replaced; every change of a clause's decision goes to every subscriber as OnStateChanged.
// Each subscriber is served by a serial queue of its own: one that asks to be called later
// is called again every 200 ms and holds up only itself, one that has gone is dropped, and
// one with 10000 deliveries waiting is no longer fed. A new subscriber first hears every
// alert active at its arrival, then every later change, in order.
//
// Locks, in the order they are taken: the start lock (Start only); the configuration-change
// lock (a configuration's replacement and a new subscriber's replay, so that neither sees
// half of the other); the service lock (shared by evaluations and replays, exclusive only to
// load at start and to make a new configuration current); one key lock per counter key (so
// that evaluations of one key follow each other, and a replay and the changes of a key keep
// their order); then the registry's lock, the subscriber list's lock or the replay record's
// lock, none inside another. Subscribers are never called under any of them.
#pragma once
#include "Components/Acd/AlarmDesk/AlarmDesk.h"
#include "Components/Acd/AlarmDesk/AlertModel.h"
#include "Components/Acd/AlarmDesk/CounterRegistry.h"
#include "Components/Acd/QueueEngine/NotifyConnectionPoint.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>

namespace KELvo::Acd {

inline constexpr Platform::HRESULT kAlarmDeskNotStarted = static_cast<Platform::HRESULT>(c_hrNotStarted);
inline constexpr std::size_t kAlertBacklogLimit = 10000;
// The distributor property that keeps the configuration text.
inline constexpr char16_t kAlarmDeskConfigurationProperty[] = u"AlarmDeskConfiguration";

// What one notification says.
struct AlertStateRecord {
    Platform::DATE time = 0;
    std::int32_t state = 0;
    Platform::Bstr typeName;
    std::int32_t colour = 0;
    CounterKey key;
    Platform::Variant value;
    ACDCounterValueType valueType = ACDCounterValueType_Number;
};

class CAlarmDesk;

// The service's connection point: a delivery point under the distributor's rules (with a
// backlog of its own), with a replay of the active alerts to each new subscriber.
class CAlertNotificationPoint final : public Platform::IConnectionPoint {
public:
    CAlertNotificationPoint(CAlarmDesk& owner, Platform::IConnectionPointContainer* container);

    Platform::HRESULT QueryInterface(Platform::REFIID riid, void** ppv) override;
    Platform::ULONG AddRef() override;
    Platform::ULONG Release() override;
    Platform::HRESULT GetConnectionInterface(Platform::IID* piid) override;
    Platform::HRESULT GetConnectionPointContainer(Platform::IConnectionPointContainer** ppCPC) override;
    Platform::HRESULT Advise(Platform::IUnknown* sink, Platform::DWORD* cookie) override;
    Platform::HRESULT Unadvise(Platform::DWORD cookie) override;
    Platform::HRESULT EnumConnections(Platform::IEnumConnections** ppEnum) override;

    CDeliveryConnectionPoint& Inner() { return m_inner; }

private:
    CAlarmDesk& m_owner;
    std::recursive_mutex m_listLock;
    CDeliveryConnectionPoint m_inner;
};

class CAlarmDesk final
    : public Platform::ComObject<CAlarmDesk, Platform::DispatchImpl<IACDAlarmDesk>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<IACDAlarmDesk>>,
                                 Platform::IConnectionPointContainer>,
      public CCounterRegistry {
public:
    static constexpr bool aggregatable = false;
    // How the service reaches the distributor; by default the connection object.
    using ConnectionMaker = std::function<Platform::HRESULT(Platform::ComPtr<IACDConnection>*)>;
    explicit CAlarmDesk(ConnectionMaker makeConnection = {});
    ~CAlarmDesk() override;

    // IACDAlarmDesk
    Platform::HRESULT get_ConfigXML(Platform::Bstr* text) override;
    Platform::HRESULT put_ConfigXML(const Platform::Bstr& text) override;
    Platform::HRESULT Start() override;
    // IConnectionPointContainer
    Platform::HRESULT EnumConnectionPoints(Platform::IEnumConnectionPoints** ppEnum) override;
    Platform::HRESULT FindConnectionPoint(Platform::REFIID riid, Platform::IConnectionPoint** ppCP) override;

    // The counter registry's callbacks.
    void OnCounterChanged(const Platform::DATE* timeStamp, std::int32_t agent, std::int32_t agentSession,
                          std::int32_t customerSession, const Platform::Variant* argument,
                          const Platform::Variant* value, const double* rate, const CounterKey& key) override;
    void OnCounterAdded(Platform::DATE timeStamp, const Platform::Variant& value, double rate,
                        const CounterKey& key) override;
    // A counter's event is only evaluated while the service lives: what it posts holds the
    // service, which must not happen once its last reference has gone.
    bool AcquireForCall() override { return TryAddRef(); }
    void ReleaseAfterCall() override { Release(); }

    // A predicted crossing has come: the key is evaluated at its counter's value now.
    void Reevaluate(const CounterKey& key);

private:
    friend class CAlertNotificationPoint;
    class CReevaluationBatch;

    // Re-evaluates every clause of the key; service lock held shared.
    void EvaluateCounter(Platform::DATE time, double rate, const CounterKey& key, const Platform::Variant& value,
                         bool fromTimer);
    // Brings the new configuration's states in line with the counters and tells the changes;
    // service lock held shared, before the new configuration becomes current.
    void ApplyConfiguration(const CAlertConfiguration* old, CAlertConfiguration& next);
    // Fans the change out to the fed subscribers (and to those replaying, once the key has
    // been replayed to them).
    void NotifySubscribers(const AlertStateRecord& record);
    // The alerts active now, to the new subscriber alone; service lock held shared.
    void ReplayActiveAlerts(Platform::DWORD cookie);
    AlertStateRecord MakeRecord(Platform::DATE time, const CAlertClause& clause, std::int32_t state,
                                const CounterKey& key, CallStats::ICallStatsCounter* counter);
    std::mutex& KeyLock(const CounterKey& key);
    bool ConfigurationPutAllowed() const;

    ConnectionMaker m_makeConnection;
    std::mutex m_startLock;
    std::mutex m_configChangeLock;
    std::shared_mutex m_serviceLock;
    std::atomic<bool> m_started{false};
    AlertConfigurationPtr m_configuration;
    std::array<std::mutex, 31> m_keyLocks;
    // The subscribers being replayed to and the keys each has been replayed so far.
    std::mutex m_replayLock;
    std::map<Platform::DWORD, std::set<CounterKey>> m_replaying; // by cookie
    Platform::DWORD m_advised = 0; // the subscription the point just made (configuration-change lock)
    CAlertNotificationPoint m_point;
};

} // namespace KELvo::Acd
