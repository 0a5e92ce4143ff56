#include "Components/Acd/VoiceMail/VoicemailRelay/PlayVoiceMailBlock.h"

#include "Components/Acd/VoiceMail/VoicemailRelay/Relay.h"
#include "Components/Acd/VoiceMail/VoicemailRelay/VoicemailBlocks.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/DateTime.h"

#include <cstdio>

namespace KELvo::Acd::VoiceMail {

namespace {

constexpr Platform::CLSID kAcdConnectionClass = Platform::MakeGuid("{8A88FEA0-B8EC-4525-8280-08E996438C79}");
constexpr Platform::DWORD kAnyServer = 23;
constexpr std::int32_t kRegisterFlags = 273;
constexpr std::int32_t kDtmf = 2;

// A parameter that must be there, as a boolean.
bool ReadBoolParam(Platform::IDispatch* bag, const char16_t* name)
{
    Variant value;
    if (Platform::FAILED(FetchParam(bag, name, value)) || value.IsEmpty()) ThrowComError(Platform::E_INVALIDARG);
    Variant converted;
    Check(Platform::ChangeType(converted, value, Platform::VT_BOOL));
    return converted.Bool() != Platform::VARIANT_FALSE;
}

Variant ObjectValue(Platform::IUnknown* object)
{
    ComPtr<Platform::IDispatch> dispatch;
    if (object) Check(object->QueryInterface(Platform::IID_IDispatch, dispatch.PutVoid()));
    return Variant(dispatch.Get());
}

} // namespace

std::int32_t CPlayVoiceMail::LoadConfig(IConfigObjectReader* reader)
{
    ReadObject(reader, u"ServiceBlock", kRequired, serviceBlock);
    ReadObject(reader, u"AfterPlayServiceBlock", kOptional, afterPlayServiceBlock);
    Bstr digits;
    ReadString(reader, u"ControlDigits", kOptional, digits);
    if (digits.View().size() == 3) {
        replay = static_cast<char>(digits.View()[0] & 0xFF);
        stopPlaying = static_cast<char>(digits.View()[1] & 0xFF);
        finish = static_cast<char>(digits.View()[2] & 0xFF);
    }
    Check(Platform::CoCreateInstance(kAcdConnectionClass, nullptr, kAnyServer, IACDConnection::iid,
                                     connection.PutVoid()));
    Check(Platform::CoCreateInstance(CLSID_LocationManager, nullptr, Platform::CLSCTX_ALL, ILocationManager::iid,
                                     locator.PutVoid()));
    return kRegisterFlags;
}

CPlayVoiceMailRun::CPlayVoiceMailRun(CPlayVoiceMail* block)
    : CWorkingObject(block), playback_([this] { return ControllingUnknown(); })
{
}

CPlayVoiceMailRun::~CPlayVoiceMailRun() { playback_.events.UnadviseAll(); }

void CPlayVoiceMailRun::OnDeactivate() {}

void CPlayVoiceMailRun::Stop()
{
    playback_.SignalStop();
    std::lock_guard g(playback_.lock);
    stopping_ = true;
    playback_.FireCurrentStopLocked();
}

HRESULT CPlayVoiceMailRun::OnEvent(Platform::VARIANT_BOOL)
{
    Stop();
    return Platform::S_OK;
}

HRESULT CPlayVoiceMailRun::OnDigit(std::uint8_t digit, Platform::VARIANT_BOOL* handled)
{
    if (handled) *handled = Platform::VARIANT_TRUE;
    const char c = static_cast<char>(digit);
    CPlayVoiceMail& block = TheBlock();
    if (c == block.replay) return Replay();
    if (c == block.stopPlaying) return StopPlayback();
    if (c == block.finish) {
        {
            std::lock_guard g(playback_.lock);
            finishRequested_ = true;
        }
        Stop();
    }
    return Platform::S_OK;
}

ComPtr<IACDAgentSession> CPlayVoiceMailRun::AgentOf(ISwitchboardCall* call)
{
    try {
        ComPtr<ISwitchboardLine> line;
        if (!call || Platform::FAILED(call->get_Parent(line.Put())) || !line) return {};
        SwitchboardLineKind kind{};
        Check(line->get_Kind(&kind));
        if (kind == SwitchboardLineKind_Virtual) return {};
        Bstr name;
        Check(line->get_Name(&name));
        ComPtr<ILmUserInfo> owner;
        if (Platform::FAILED(TheBlock().locator->get_OwnerInfo(name, owner.Put())) || !owner) return {};
        Bstr logon;
        Check(owner->get_LogonName(&logon));
        ComPtr<IACDAgent> agent;
        if (Platform::FAILED(TheBlock().connection->GetAgentByLoginName(logon, agent.Put())) || !agent) return {};
        ComPtr<IACDAgentSessionCollection> sessions;
        Check(agent->get_Sessions(sessions.Put()));
        ComPtr<IACDAgentSession> session;
        if (!sessions || Platform::FAILED(sessions->get_Item(0, session.Put()))) return {};
        return session;
    } catch (const ComError&) {
        return {};
    }
}

HRESULT CPlayVoiceMailRun::OnCallAdded(ISwitchboardCallHub*, ISwitchboardCall* call, const SwitchboardCallInfo*)
{
    return Platform::ComBoundary([&] {
        std::lock_guard g(playback_.lock);
        ComPtr<IACDAgentSession> agent = AgentOf(call);
        if (!agent) return Platform::S_OK;
        if (consultative_) playback_.consultCall = ComPtr<Platform::IUnknown>(static_cast<Platform::IUnknown*>(call));
        latestAgent_ = agent;
        ComPtr<Platform::IUnknown> identity;
        Check(call->QueryInterface(Platform::IID_IUnknown, identity.PutVoid()));
        auto [link, added] = links_.try_emplace(identity.Get());
        if (added) link->second.call = identity;
        if (!link->second.distribution && request_) {
            // A distribution that cannot be had leaves this agent without control; the
            // play still starts.
            Bstr id;
            ComPtr<IACDSessionManager> manager;
            ComPtr<IACDDistribution> distribution;
            if (Platform::SUCCEEDED(request_->get_SessionID(&id)) &&
                Platform::SUCCEEDED(agent->QueryInterface(IACDSessionManager::iid, manager.PutVoid())) &&
                Platform::SUCCEEDED(manager->Distribute(id, distribution.Put())) && distribution) {
                link->second.distribution = distribution;
                if (Platform::SUCCEEDED(distribution->SetControl(ControllingUnknown())))
                    link->second.control = ComPtr<Platform::IUnknown>(ControllingUnknown());
            }
        }
        if (!firstAgent_) {
            firstAgent_ = agent;
            playback_.SignalPlay();
        }
        return Platform::S_OK;
    });
}

void CPlayVoiceMailRun::RemoveLink(std::map<Platform::IUnknown*, ControlLink>::iterator link)
{
    if (link->second.distribution && link->second.control)
        link->second.distribution->RemoveControl(link->second.control.Get());
    links_.erase(link);
}

HRESULT CPlayVoiceMailRun::OnCallRemoved(ISwitchboardCallHub*, ISwitchboardCall* call)
{
    if (!call) return Platform::S_OK;
    ComPtr<Platform::IUnknown> identity;
    if (Platform::FAILED(call->QueryInterface(Platform::IID_IUnknown, identity.PutVoid()))) return Platform::S_OK;
    std::lock_guard g(playback_.lock);
    if (auto link = links_.find(identity.Get()); link != links_.end()) RemoveLink(link);
    return Platform::S_OK;
}

std::int32_t CPlayVoiceMailRun::Execute(IDispatchEx* service, IDispatchEx* session, IDispatchEx* params,
                                        IEventObject* stop)
{
    playback_.ResetSignals();
    {
        std::lock_guard g(playback_.lock);
        finishRequested_ = stopping_ = false;
    }
    ComPtr<ITAPIContext> tapi = GetTAPIContext(session);
    Subscription stopped;
    stopped.Advise(stop, IEventObjectNotification::iid, static_cast<IEventObjectNotification*>(this));
    const bool playOnce = ReadBoolParam(params, u"PlayOnce");
    const bool afterPlay = ReadBoolParam(params, u"RunAfterPlayServiceBlock");
    const bool consultative = ReadBoolParam(params, u"ConsultativePlay");
    std::string requestId, fileName;
    ReadStringParam(params, u"RequestID", requestId, true);
    ReadStringParam(params, u"FileName", fileName, true);
    ComPtr<IACDCustomerSession> request;
    {
        std::lock_guard g(playback_.lock);
        request_.Reset();
        Check(TheBlock().connection->GetCustomerSessionByID(Bstr::FromUtf8(requestId), request_.Put()));
        if (!request_) ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - customerSession");
        request = request_;
        playback_.fileName = Bstr::FromUtf8(fileName);
        afterPlay_ = afterPlay;
        consultative_ = consultative;
    }
    Bstr type;
    Check(request->get_Type(&type));
    const bool closeAtEnd = type.View() == std::u16string_view(kVoiceMailType) || type.View() == std::u16string_view(kPromptPlayerType);
    ComPtr<Tel::ITCallInfo> call = CurrentCall(tapi.Get());
    ComPtr<ISwitchboardCall> switchboardCall = SwitchboardCallOf(call.Get(), "Assertion failed - switchboardCall");
    ComPtr<ISwitchboardCallHub> hub;
    Check(switchboardCall->get_CallHub(hub.Put()));
    {
        std::lock_guard g(playback_.lock);
        closeAtEnd_ = closeAtEnd;
        startTime_ = Platform::CurrentLocalDate();
    }
    PutByName(params, Bstr(u"CustomerSession"), ObjectValue(request.Get()));

    // From here on the run ends with its end-of-run handling, whatever ends it.
    Subscription hubEvents, digits;
    struct Ending {
        CPlayVoiceMailRun* self;
        Subscription& hubEvents;
        Subscription& digits;
        ~Ending()
        {
            digits.Unadvise();
            hubEvents.Unadvise();
            std::lock_guard g(self->playback_.lock);
            self->EndOfRun();
        }
    } ending{this, hubEvents, digits};
    hubEvents.Advise(hub.Get(), ISwitchboardCallHubEventNotification::iid,
                     static_cast<ISwitchboardCallHubEventNotification*>(this));
    digits.Advise(tapi.Get(), ITAPIDigitSink::iid, static_cast<ITAPIDigitSink*>(this));
    Check(tapi->put_IsDigitsBufferEnabled(Platform::VARIANT_TRUE));
    ComPtr<Tel::ITLegacyCallMediaControl> media;
    Check(call->QueryInterface(Tel::ITLegacyCallMediaControl::iid, media.PutVoid()));
    Check(media->DetectDigits(kDtmf));
    Check(tapi->put_DetectDigitsMode(kDtmf));

    ComPtr<IACDSessionManager> manager;
    Check(request->QueryInterface(IACDSessionManager::iid, manager.PutVoid()));
    bool first = true;
    for (;;) {
        Check(manager->SetAvailableForDistribution(Platform::VARIANT_FALSE));
        Check(request->put_IsRestorable(Platform::VARIANT_FALSE));
        if (playback_.Wait() == CPlaybackState::Woken::Stop) break;
        ComPtr<IEventObject> innerStop = CreateEventObject();
        {
            std::lock_guard g(playback_.lock);
            playback_.currentStop.Reset();
            if (first) PutByName(params, Bstr(u"AgentSession"), ObjectValue(firstAgent_.Get()));
            first = false;
            playback_.currentStop = innerStop;
            // A stop that came between the wake-up and now ends this play at once.
            if (stopping_) innerStop->Fire();
        }
        playback_.events.PlaybackStarted();
        ComPtr<IServiceBlock> player = TakeServiceBlock(TheBlock().serviceBlock.Get());
        const HRESULT hr = player->Run(service, session, params, innerStop.Get());
        playback_.events.PlaybackFinished();
        Check(hr);
        bool finish = false;
        {
            std::lock_guard g(playback_.lock);
            finish = finishRequested_;
        }
        if (playOnce || finish) break;
    }
    return 0;
}

void CPlayVoiceMailRun::EndOfRun()
{
    try {
        if (afterPlay_ && TheBlock().afterPlayServiceBlock && latestAgent_ && request_) RunAfterPlay();
    } catch (...) {
    }
    while (!links_.empty()) RemoveLink(links_.begin());
    if (closeAtEnd_ && request_) request_->Close();
    request_.Reset();
    latestAgent_.Reset();
    firstAgent_.Reset();
    playback_.currentStop.Reset();
    playback_.consultCall.Reset();
    closeAtEnd_ = false;
}

void CPlayVoiceMailRun::RunAfterPlay()
{
    HRESULT hr = Platform::S_OK;
    try {
        ComPtr<IServiceBlock> block = TakeServiceBlock(TheBlock().afterPlayServiceBlock.Get());
        ComPtr<IDispatchEx> service = CreateContextObject(), session = CreateContextObject(),
                            params = CreateContextObject();
        ComPtr<IEventObject> stop = CreateEventObject();
        PutByName(params.Get(), Bstr(u"CustomerSession"), ObjectValue(request_.Get()));
        PutByName(params.Get(), Bstr(u"AgentSession"), ObjectValue(latestAgent_.Get()));
        PutByName(params.Get(), Bstr(u"StartPlayDate"), Variant(startTime_));
        hr = block->Run(service.Get(), session.Get(), params.Get(), stop.Get());
    } catch (const ComError& e) {
        hr = e.Error();
    }
    if (Platform::FAILED(hr)) {
        char text[16];
        std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(hr));
        ReportWarning(kPostProcessingEvent, {text});
    }
}

} // namespace KELvo::Acd::VoiceMail
