// The voice-mail relay: the active object that brings the distributor's voice requests to
// agents. It becomes the session handler of every customer session of the types
// "VoiceMail", "PromptPlayer" and "Dictaphone", offers it for distribution in the state
// "Initialized", and when the distributor connects it with an agent places a call from the
// player or recorder line to the agent's line, whose call data carries the request. The
// placed call is watched: "PromptPlayer" and "Dictaphone" requests end when it leaves its
// hub; "VoiceMail" requests are ended by the block that plays them.
//
// Locks: the relay's delivery lock is held for a whole delivery (placing the call
// included), so deliveries never overlap; each request handler and call watcher has a lock
// of its own, held while it subscribes or ends its subscription. No other lock is held
// while another component is called.
#pragma once
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Components/Acd/VoiceMail/VoicemailRelay/VoicemailRelay.h"
#include "Components/Locus/KELvoLocus.h"
#include "Components/ServiceBlocks/CallControl.h"

#include <mutex>

namespace KELvo::Acd::VoiceMail {

using namespace KELvo::ServiceBlocks;

inline constexpr char16_t kVoiceMailType[] = u"VoiceMail";
inline constexpr char16_t kPromptPlayerType[] = u"PromptPlayer";
inline constexpr char16_t kDictaphoneType[] = u"Dictaphone";
inline constexpr char16_t kPlayerLine[] = u"ACDPromptPlayer";
inline constexpr char16_t kRecorderLine[] = u"ACDPromptRecorder";

// The call data of a placed call: the request's identifier and its parameters, in the text
// form of the property set.
std::u16string CallData(const Bstr& requestId, const char16_t* parametersName, const std::u16string& parameters);

class CVoicemailRelay final
    : public Platform::ComObject<CVoicemailRelay, IActiveObject, Platform::DispatchImpl<IWorkingObjectPool>,
                                 Platform::Via<Platform::IDispatch, IWorkingObjectPool>, Platform::ISupportErrorInfo,
                                 IACDCustomerSessionConnectionNotification, IVoiceMailDelivery> {
public:
    static constexpr bool aggregatable = false;

    CVoicemailRelay();
    ~CVoicemailRelay() override;

    HRESULT Load(IConfigObjectReader* reader, std::int32_t* flags) override;
    HRESULT BeforeReload(IConfigObjectReader*) override { return Platform::S_OK; }
    HRESULT Reload(IConfigObjectReader*) override { return Platform::S_OK; }
    // Ends the subscription to the distributor, which holds the relay.
    HRESULT Unload() override;
    HRESULT Ping() override { return Platform::S_OK; }

    HRESULT Get(Platform::IUnknown** object) override;
    HRESULT Get2(const Platform::IID& iid, void** object) override;
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

    HRESULT OnCustomerSessionCreated(IACDCustomerSession* session) override;
    HRESULT Deliver(Platform::IUnknown* distribution, Platform::IUnknown* customerSession) override;

    std::int32_t DisconnectedState() const { return disconnectedState_; }

private:
    void DeliverPlay(IACDDistribution* distribution, IACDCustomerSession* request, IACDAgentSession* agent,
                     const Bstr& type);
    void DeliverRecord(IACDDistribution* distribution, IACDCustomerSession* request, IACDAgentSession* agent);
    ComPtr<ISwitchboardCall> PlaceCall(const char16_t* lineName, IACDAgentSession* agent,
                                       SwitchboardPlaceCallParams& params);
    // Closes a request whose file is missing or refused and reports it.
    void Refuse(IACDCustomerSession* request, HRESULT event, const Bstr& fileName);

    Platform::ServerLock lock_;
    std::mutex deliveryLock_;
    ComPtr<IWorkingObjectPool> switchboard_, callEventHub_, recordServiceBlock_;
    ComPtr<Platform::IUnknown> serviceLocator_;
    ComPtr<ILocationManager> locator_;
    std::int32_t disconnectedState_ = 0;
    Subscription sessions_;
};

} // namespace KELvo::Acd::VoiceMail
