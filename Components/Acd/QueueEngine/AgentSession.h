// The live object of one agent session: one logon of an agent, at a workstation or none.
// Its state (registered agent-session states; "Ended" is final), address, restorable flag and
// properties, its availability for distribution (its gate), and how it ends: closed with a
// reason, or put into "Ended", after which every state change is refused.
//
// Its parties are the distributions handed to it, by request identifier (exact comparison);
// it cannot close while it has one. When its gate becomes free it pulls the best request of
// the queues in which its agent counts as available.
#pragma once
#include "Components/Acd/QueueEngine/RuntimeStatistics.h"
#include "Components/Acd/QueueEngine/Agent.h"
#include "Components/Acd/QueueEngine/DistributionGate.h"
#include "Components/Acd/QueueEngine/Workstation.h"

#include <condition_variable>

namespace KELvo::Acd {

class CACDDistribution;
class CACDCustomerSession;

inline constexpr std::size_t kMaxSessionAddressLength = 100;

class CACDAgentSession final
    : public Platform::ComObject<CACDAgentSession, Platform::DispatchImpl<IACDAgentSession>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<IACDAgentSession>>,
                                 Platform::Via<IACDSession, Platform::DispatchImpl<IACDAgentSession>>,
                                 Platform::IConnectionPointContainer, IACDSessionManager,
                                 Platform::DispatchImpl<CallStats::ICallStatsAgentSessionInfo>,
                                 Platform::Via<CallStats::ICallStatsSessionInfo,
                                               Platform::DispatchImpl<CallStats::ICallStatsAgentSessionInfo>>,
                                 Platform::ISupportErrorInfo>,
      public CACDPropertyOwner {
public:
    static constexpr bool aggregatable = false;

    CACDAgentSession();
    ~CACDAgentSession();
    // The last release of a session that is still open ends it first, so a client that
    // vanishes without closing its session does not leave its agent logged on.
    Platform::ULONG AddRef() override;
    Platform::ULONG Release() override;
    // A session of the agent with the record: its workstation found among the live ones or
    // read from the database (an unknown name raises 0x80050905 and makes no session), then
    // in state "Unknown", or "Restored" followed by OnInitializationFinished.
    static Platform::ComPtr<CACDAgentSession> Create(CACDAgent& agent, CAgentDirectory& directory,
                                                     const CAgentSessionRecord& record, bool restored);
    std::u16string RegistryKey() const;
    bool IsEnded() const;
    // A copy of the session's record, taken under its lock.
    CAgentSessionRecord RecordCopy();
    std::int32_t SessionNumber() const { return record_.sessionNumber; }
    CDistributionGate& Gate() { return gate_; }
    CACDAgent& Agent() { return *agent_; }
    const CACDRuntimeStatistics& Statistics() const { return *statistics_; }

    // The distribution's side of a hand-off (each told to the session's desktops).
    // AddParty raises E_FAIL on an ended session.
    void AddParty(CACDDistribution& distribution);
    void RemoveParty(CACDDistribution& distribution);
    void MarkPartyConnected(CACDDistribution& distribution);
    void MarkPartyDisconnected(CACDDistribution& distribution);
    void AddPartyControl(CACDCustomerSession& request, Platform::IUnknown* control);
    void RemovePartyControl(CACDCustomerSession& request, Platform::IUnknown* control);
    // The agent's new state (not "Logoff"): a free session pulls; a held one breaks the
    // connections whose queue status is no longer the agent's state.
    void OnAgentStateChanged(std::int32_t state);
    // Takes the best distributable request of the agent's available queues, repeated while
    // the session has no hold.
    void Pull();

    // ICallStatsSessionInfo and ICallStatsAgentSessionInfo: the statistics' names for the
    // session's own members, and its agent.
    Platform::HRESULT get_SessionNumber(std::int32_t* number) override;
    Platform::HRESULT get_SessionGUID(Platform::Bstr* id) override { return get_SessionID(id); }
    Platform::HRESULT get_SessionType(Platform::Bstr* type) override { return get_Type(type); }
    Platform::HRESULT get_SessionStartTime(Platform::DATE* time) override { return get_StartTime(time); }
    Platform::HRESULT get_SessionEndTime(Platform::DATE* time) override { return get_EndTime(time); }
    Platform::HRESULT get_SessionAddress(Platform::Bstr* address) override { return get_Address(address); }
    Platform::HRESULT GetSessionProperty(const Platform::Bstr& name, Platform::Variant* value) override
    {
        return get_Property(name, value);
    }
    Platform::HRESULT get_StatisticsAgentInfo(CallStats::ICallStatsAgentInfo** info) override;
    Platform::HRESULT get_AgentNumber(std::int32_t* number) override;

    // IACDSession
    Platform::HRESULT get_StartTime(Platform::DATE* time) override;
    Platform::HRESULT get_EndTime(Platform::DATE* time) override;
    Platform::HRESULT get_SessionID(Platform::Bstr* id) override;
    Platform::HRESULT get_Type(Platform::Bstr* type) override;
    Platform::HRESULT get_Property(const Platform::Bstr& name, Platform::Variant* value) override;
    Platform::HRESULT put_Property(const Platform::Bstr& name, const Platform::Variant* value) override;
    Platform::HRESULT Close() override;
    Platform::HRESULT get_RunTimeStatistics(Platform::Variant* values) override;
    Platform::HRESULT DoAction(const Platform::Bstr& action, const Platform::Variant& value, std::int32_t* cookie) override;
    Platform::HRESULT get_State(std::int32_t* state) override;
    // S_FALSE for the current state (nothing told); 0x80050901 once the session has ended.
    Platform::HRESULT put_State(std::int32_t state) override;
    Platform::HRESULT get_LastStateDate(Platform::DATE* date) override;
    // Whole seconds since the last change, on the module's steady clock.
    Platform::HRESULT get_LastStateDuration(std::int32_t* seconds) override;
    Platform::HRESULT get_IsAvailableForDistribution(Platform::VARIANT_BOOL* available) override;
    Platform::HRESULT SaveProperty(const Platform::Bstr& name, const Platform::Variant& value) override;
    Platform::HRESULT get_Address(Platform::Bstr* address) override;
    // At most 100 characters (0x80050910); the same address again changes nothing.
    Platform::HRESULT put_Address(const Platform::Bstr& address) override;
    Platform::HRESULT get_IsRestorable(Platform::VARIANT_BOOL* restorable) override;
    Platform::HRESULT put_IsRestorable(Platform::VARIANT_BOOL restorable) override;
    Platform::HRESULT get_Statistics(IACDRuntimeStatistics** statistics) override;

    // IACDAgentSession
    Platform::HRESULT get_AgentInfo(IACDAgent** agent) override;
    Platform::HRESULT get_Parties(IACDCustomerSessionCollection** parties) override;
    Platform::HRESULT get_Workstation(IACDWorkstation** workstation) override;
    Platform::HRESULT get_Properties(IACDProperties** properties) override;
    // Ends the session ("Ended", reason kept, no longer restorable) and detaches it from
    // its agent; also after it ended by its state.
    Platform::HRESULT CloseWithReason(std::int32_t reason, const Platform::Bstr& text) override;

    // IACDSessionManager
    Platform::HRESULT SetSessionState(std::int32_t state) override;
    // S_FALSE when the session was taken again before the call returned.
    Platform::HRESULT SetAvailableForDistribution(Platform::VARIANT_BOOL available) override;
    Platform::HRESULT SetAddress(const Platform::Bstr& address) override;
    Platform::HRESULT SetPropertyValue(const Platform::Bstr& name, const Platform::Variant& value,
                                       Platform::VARIANT_BOOL save) override;
    Platform::HRESULT ReturnActionResult(const Platform::Bstr& action, const Platform::Variant& value,
                                         std::int32_t cookie) override;
    Platform::HRESULT FinishInitialization() override;
    Platform::HRESULT Distribute(const Platform::Bstr& sessionId, IACDDistribution** distribution) override;
    Platform::HRESULT Take(const Platform::Bstr& sessionId, IACDDistribution** distribution) override;
    Platform::HRESULT CancelConnection() override;

    Platform::HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;
    Platform::HRESULT EnumConnectionPoints(Platform::IEnumConnectionPoints** points) override;
    Platform::HRESULT FindConnectionPoint(Platform::REFIID riid, Platform::IConnectionPoint** point) override;

    void GetAll(PropertyMap& persistent, PropertyMap& runtime) override;
    std::int32_t AllowedTypes() override { return record_.AllowedTypes(); }
    void SetObjectProperties(const PropertyMap* persistent, const PropertyMap* runtime, Platform::IUnknown* owner) override;
    std::recursive_mutex& PropertiesLock() override { return lock_; }

private:
    void EndSession();
    void OnLastRelease();
    Platform::HRESULT Handoff(const Platform::Bstr& requestId, bool take, IACDDistribution** distribution);
    // The session's gate tells its owner when its availability changed, and pulls when free.
    class CGate final : public CDistributionGate {
    public:
        explicit CGate(CACDAgentSession& owner) : owner_(owner) {}

    protected:
        void DistributeNow() override { owner_.Pull(); }
        void AvailabilityChanged(bool available) override { owner_.AvailabilityChanged(available); }

    private:
        CACDAgentSession& owner_;
    };
    void AvailabilityChanged(bool available);
    // Point 4's OnStateChanged with the state and the availability (the session's lock held).
    void FireStateWithAvailability(CDeliveryConnectionPoint& point);

    CModuleLock moduleLock_;
    SharedInstanceUse<CACDDatabase> db_;
    std::optional<CACDRuntimeStatistics> statistics_;
    std::recursive_mutex lock_;
    // Every reference the object's own count holds, for the last-release hook.
    std::atomic<Platform::ULONG> references_{0};
    // Set once the session reached its first state: a session whose creation failed has
    // nothing to end.
    std::atomic<bool> initialized_{false};
    CAgentSessionRecord record_;
    CAgentDirectory* directory_ = nullptr;
    std::uint64_t generation_ = 0; // the directory's, taken at creation
    Platform::ComPtr<CACDAgent> agent_;
    Platform::ComPtr<CACDWorkstation> workstation_;
    std::atomic<std::int32_t> state_{0};
    Platform::DATE lastStateDate_ = 0;
    // Set under lock_; read without it by LastStateDuration, which a decision asks of every
    // candidate.
    std::atomic<std::int64_t> lastStateStamp_{0};
    std::int32_t closeReason_ = 0;
    Platform::Bstr closeText_;
    CGate gate_{*this};
    struct Party {
        CACDDistribution* distribution; // not counted: a distribution its clients dropped ends itself
        int connection = 0;             // 0 handed over, 1 connected, 2 disconnected after that
    };
    std::map<std::u16string, Party> parties_;
    // Told whenever a party leaves (waited on with lock_): a hand-off waits on it for a
    // finishing distribution to go.
    std::condition_variable_any partyRemoved_;
    // Serialises the last look for a party with the making of a distribution, so two
    // hand-offs of one request to this session make one (taken alone, never inside lock_).
    std::mutex handoffLock_;
    // In the order FindConnectionPoint searches them.
    CDeliveryConnectionPoint sessionPoint_;
    CDeliveryConnectionPoint handlerPoint_;
    CDeliveryConnectionPoint requestsPoint_;
    CDeliveryConnectionPoint desktopPoint_;
    CDeliveryConnectionPoint propertiesPoint_;
};

} // namespace KELvo::Acd
