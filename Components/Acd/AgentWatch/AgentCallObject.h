// The object a desktop client works one call of an agent's line through: it follows the
// call's parties and state, tells what the agent can do with the call, does it on the virtual
// PBX, and reports every change to its subscribers, each on a delivery queue of its own so
// that a slow or busy client holds up only itself. The call-hub monitor of the agent's call
// makes it and forwards the hub's events; the object registers itself as a control of every
// distribution that brought a party into the call, which is how the distributor's
// subscribers learn of it.
//
// It also plays the agent's personal greeting for the queue once the call is connected, and
// the prompts a client asks for, through the prompt player's line.
#pragma once
#include "Components/Acd/Common/AgentCall.h"
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Components/Common/Delivery/DeliveryQueue.h"
#include "Components/Orb/Orb.h"
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Object.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace KELvo::Acd {

// The desktop's call states.
enum PhoneCallState : std::int32_t {
    kPhoneUnknown = 0,
    kPhoneAlerting = 1,
    kPhoneConnected = 2,
    kPhoneDisconnected = 3,
    kPhoneOnHold = 4,
    kPhoneDialing = 5,
    kPhoneNoAnswer = 6,
    kPhoneBusy = 7
};

// Kinds of a party.
inline constexpr std::int32_t kPartyOther = 1;
inline constexpr std::int32_t kPartyDialAssistant = 2;
inline constexpr std::int32_t kPartyHeadsetConnector = 4;
inline constexpr std::int32_t kPartyPromptPlayer = 8;
inline constexpr std::int32_t kPartyRecorder = 0x10;
inline constexpr std::int32_t kPartyConferenceService = 0x20;

// Operation bits a client reads from GetInfo.
inline constexpr std::int32_t kOpAnswer = 0x1;
inline constexpr std::int32_t kOpBlindTransfer = 0x2;
inline constexpr std::int32_t kOpConsult = 0x4;
inline constexpr std::int32_t kOpCompleteTransfer = 0x100;
inline constexpr std::int32_t kOpCompleteConference = 0x200;
inline constexpr std::int32_t kOpDisconnect = 0x400;
inline constexpr std::int32_t kOpStartRecord = 0x800;
inline constexpr std::int32_t kOpStopRecord = 0x1000;
inline constexpr std::int32_t kOpPlayInConference = 0x20000;
inline constexpr std::int32_t kOpHold = 0x200000;
inline constexpr std::int32_t kOpUnhold = 0x400000;
inline constexpr std::int32_t kOpSetMute = 0x800000;
inline constexpr std::int32_t kOpSetLoud = 0x1000000;
inline constexpr std::int32_t kOpGenerateDigits = 0x20000000;

// An operation that the call does not offer now.
inline constexpr Platform::HRESULT kOperationNotAvailable = static_cast<Platform::HRESULT>(0x80041001);

// The key under which the call keeps the prompt played into the conversation.
inline constexpr char16_t kConferencePromptKey[] = u"{770BEE75-0CC2-4bdb-92B3-65E804F9010E}";

// How long detach waits for the subscribers to take what was sent to them, and how long a
// busy subscriber is given before it is called again.
inline constexpr std::uint32_t kDetachDrainMs = 10000;
inline constexpr std::uint32_t kBusySubscriberRetryMs = kDeliveryRetryMs;
// A subscriber with this many events waiting is fed no more.
inline constexpr std::size_t kSubscriberBacklogLimit = 100000;
// The greeting waits this long after the call is connected.
inline constexpr std::uint32_t kGreetingDelayMs = 300;

// The desktop state for a call state, given the OR of the party kinds (without the
// conference services): what the object reports, before any side effect.
std::int32_t PhoneStateOf(std::int32_t ccrState, std::int32_t kinds);

// What the operations depend on.
struct CCallOperationInputs {
    std::int32_t state = kPhoneUnknown;
    std::int32_t listedParties = 0;
    bool alertingFromHeadset = false;
    bool relatedActive = false;
    bool muted = false;
    std::int32_t kinds = 0; // OR of the party kinds without the conference services
    bool hasPromptPlayer = false;
    bool hasRecorder = false;
    bool hasRecordAssistant = false;
    bool hasRealParty = false; // a party not on a virtual line
};
std::int32_t CallOperations(const CCallOperationInputs& in);

// The prompt player's command: file, customer session and the three flags.
Platform::Bstr PromptCommand(std::u16string_view file, std::u16string_view customerSession, bool conference);

// Whether a client may have the file played: a regular file below the server's state folder
// (where the prompt store keeps its files), its name without ';' (which would shift the
// command's fields). S_OK, E_INVALIDARG or E_ACCESSDENIED.
Platform::HRESULT CheckPromptFile(std::u16string_view file);

class CAgentCallObject final
    : public Platform::ComObject<CAgentCallObject, IAgentCallControl, IAgentCallRecording, IAgentCallInfo,
                                 ISwitchboardCallHubEventNotification, Platform::IConnectionPointContainer> {
public:
    using HRESULT = Platform::HRESULT;

    struct Creation {
        Platform::ComPtr<ISwitchboardCall> call;
        Platform::ComPtr<IACDDistribution> owner;
        Platform::Bstr recordAssistant;
        Platform::Bstr dialAssistantLine;
        Platform::ComPtr<IWorkingObjectPool> beforeConnectBlock;
        Platform::ComPtr<IACDConnection> connection;
    };

    CAgentCallObject();
    ~CAgentCallObject() override;

    // Made and initialized; raises the failing step's error.
    static Platform::ComPtr<CAgentCallObject> Start(Creation creation);

    // What the call-hub monitor tells.
    void CallAdded(ISwitchboardCall* party, IACDDistribution* distribution, std::int32_t locatorLineKind);
    void CallStateChanged(CCR_STATE state);
    void CallRemoved(ISwitchboardCall* party);
    // Closes the object: the last state reported, the subscribers given up to kDetachDrainMs
    // on the module clock to take their events (then dropped), the distributions let go.
    void Detach();

    // For the tests: the state block and whether detach has finished.
    std::int32_t State();
    std::int32_t Operations();
    bool Detached();
    bool GreetingHandled();

    // IAgentCallControl (GetInfo shared with the other two)
    HRESULT GetInfo(std::int32_t* state, Platform::Bstr* numbers, Platform::Bstr* names, std::int32_t* count,
                    std::int32_t* operations) override;
    HRESULT Answer() override;
    HRESULT BlindTransfer(const Platform::Bstr& address) override;
    HRESULT ConsultativeCall(const Platform::Bstr& address) override;
    HRESULT CompleteTransfer() override;
    HRESULT CompleteConference() override;
    HRESULT Disconnect() override;
    HRESULT PlayInConference(const Platform::Bstr& file) override;
    HRESULT Hold() override;
    HRESULT Unhold() override;
    HRESULT SetMute() override;
    HRESULT SetLoud() override;
    HRESULT ConsultativePlay(const Platform::Bstr& file) override;
    HRESULT GetState(std::int32_t* state) override;
    HRESULT GenerateDigits(const Platform::Bstr& digits) override;
    // IAgentCallRecording
    HRESULT Reserved() override { return Platform::E_NOTIMPL; }
    HRESULT StartRecord() override;
    HRESULT StopRecord() override;
    // IAgentCallInfo
    HRESULT GetConsultationCall(Platform::IUnknown** call) override;

    // The related call's hub.
    HRESULT OnCallAdded(ISwitchboardCallHub*, ISwitchboardCall*, const SwitchboardCallInfo*) override
    {
        return Platform::S_OK;
    }
    HRESULT OnCallStateChanged(ISwitchboardCallHub* hub, ISwitchboardCall* call, CCR_STATE state) override;
    HRESULT OnCallRemoved(ISwitchboardCallHub* hub, ISwitchboardCall* call) override;
    HRESULT OnIdle(ISwitchboardCallHub* hub) override;
    HRESULT OnDataChanged(ISwitchboardCallHub*, const Platform::Bstr&) override { return Platform::S_OK; }

    // IConnectionPointContainer
    HRESULT EnumConnectionPoints(Platform::IEnumConnectionPoints** points) override;
    HRESULT FindConnectionPoint(Platform::REFIID iid, Platform::IConnectionPoint** point) override;

private:
    using Event = std::function<HRESULT(IAgentCallEvents*)>;
    struct Subscription {
        Platform::ComPtr<Platform::IUnknown> sink; // as the point's interface
        Platform::DWORD cookie = 0;
        // Point A's events; point B's subscribers are told nothing through it.
        std::unique_ptr<CDeliveryQueue<IAgentCallEvents>> queue;
    };
    class Point;
    class GreetingTask;
    class ReleaseTask;
    struct Party {
        Platform::ComPtr<Platform::IUnknown> identity;
        Platform::ComPtr<ISwitchboardCall> call;
        Platform::Bstr number, name, data;
        bool onVirtualLine = false;
        std::int32_t kind = kPartyOther;
        Platform::ComPtr<IACDDistribution> distribution;
        bool control = false; // registered as the distribution's control
    };

    void Initialize(Creation creation);
    std::int32_t KindOf(ISwitchboardCall* call, const Party& party, std::int32_t locatorLineKind);
    void ReleaseParty(Party& party) noexcept;
    // Under the lock.
    std::int32_t Kinds() const;
    void ApplyState(CCR_STATE state);
    void RecomputeParties();
    void RecomputeOperations();
    void ReportParties();
    void ReportState();
    void Send(const Event& event);
    void SetCustomerState(const char16_t* name);
    void RunBeforeConnectBlock();
    void ArmGreeting();
    void PlayGreeting();
    void RefreshEnded();
    Platform::ComPtr<IACDDistribution> LastDistribution() const;
    SwitchboardPlaceCallParams CommonParameters();
    Platform::Bstr CustomerSessionOfCall() const;
    Platform::Bstr PromptPlayerAddress();
    void StartPrompt(const Platform::Bstr& file, bool conference);
    template <class Body>
    HRESULT Locked(Body&& body) noexcept;

    // Connection point A's subscriptions, newest first, and its on-subscribe step.
    HRESULT Subscribe(Point& point, Platform::IUnknown* sink, Platform::DWORD* cookie);
    HRESULT Unsubscribe(Point& point, Platform::DWORD cookie);
    std::vector<std::shared_ptr<Subscription>>& ListOf(Point& point)
    {
        return &point == events_.get() ? subscriptions_ : subscriptions2_;
    }
    void Post(const std::shared_ptr<Subscription>& s, Event event);
    void RemoveSink(Platform::IUnknown* sink);
    // Waits for the queues until the deadline on the module clock; drops what is left.
    void DrainSubscriptions();

    std::recursive_mutex lock_;
    Platform::ComPtr<ISwitchboardCall> call_;
    Platform::ComPtr<ISwitchboardCall> related_;
    Platform::ComPtr<ISwitchboardCallHub> relatedHub_;
    Platform::DWORD relatedCookie_ = 0;
    bool relatedActive_ = false;
    Platform::ComPtr<IACDDistribution> owner_;
    Platform::ComPtr<IWorkingObjectPool> beforeConnectBlock_;
    Platform::ComPtr<IACDConnection> connection_;
    Platform::Bstr recordAssistant_;
    Platform::Bstr dialAssistantLine_;
    bool alertingFromHeadset_ = false;
    bool greetingHandled_ = false;
    std::uint32_t greetingTimer_ = 0;
    bool closed_ = false;
    bool detached_ = false;
    bool blockStarted_ = false;
    Platform::Bstr callData_;
    std::vector<Party> parties_;
    std::int32_t listed_ = 0;
    Platform::Bstr names_, numbers_;
    std::int32_t callType_ = 0;
    std::int32_t operations_ = 0;
    std::int32_t state_ = kPhoneUnknown;
    bool muted_ = false;
    std::unique_ptr<Point> events_;
    std::unique_ptr<Point> events2_;
    std::vector<std::shared_ptr<Subscription>> subscriptions_;  // A
    std::vector<std::shared_ptr<Subscription>> subscriptions2_; // B
    Platform::DWORD nextCookie_ = 1;
};

} // namespace KELvo::Acd
