#include "Components/Acd/VoiceMail/VoicemailRelay/Relay.h"

#include "Components/Acd/Common/AcdStateNames.h"
#include "Components/Acd/VoiceMail/VoicemailRelay/RequestFiles.h"
#include "Components/Acd/VoiceMail/VoicemailRelay/VoicemailBlocks.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/PropertySet/PropertySetText.h"

namespace KELvo::Acd::VoiceMail {

namespace {

constexpr Platform::CLSID kAcdConnectionClass = Platform::MakeGuid("{8A88FEA0-B8EC-4525-8280-08E996438C79}");
constexpr Platform::CLSID kServiceLocatorClass = Platform::MakeGuid("{BFEBD9A7-368C-47B8-AFF4-4B5A481CC7F2}");
constexpr Platform::DWORD kAnyServer = 23;

template <class Itf>
ComPtr<Itf> Query(Platform::IUnknown* object)
{
    ComPtr<Itf> out;
    if (!object) ThrowComError(Platform::E_POINTER);
    Check(object->QueryInterface(Itf::iid, out.PutVoid()));
    return out;
}

// A session property as a string; a property the session does not have reads as empty
// unless it is required, when the failure is raised.
Bstr StringProperty(IACDSession* session, const char16_t* name, bool required = false)
{
    Variant value;
    const HRESULT hr = session->get_Property(Bstr(name), &value);
    if (required) Check(hr);
    if (Platform::FAILED(hr) || value.IsEmpty() || value.Type() == Platform::VT_NULL) return Bstr(u"");
    Variant text;
    Check(Platform::ChangeType(text, value, Platform::VT_BSTR));
    return text.Str();
}

// The session handler of one voice request: the request's connection with an agent goes to
// the relay's delivery; the request's end ends the subscription.
class CVoiceMailRequestHandler final
    : public Platform::ComObject<CVoiceMailRequestHandler, IACDSessionHandlerNotification> {
public:
    void Start(Platform::IUnknown* relay, IACDCustomerSession* session, std::int32_t initializedState)
    {
        std::lock_guard g(lock_);
        relay_ = ComPtr<Platform::IUnknown>(relay);
        session_ = ComPtr<IACDCustomerSession>(session);
        subscription_.Advise(session, IACDSessionHandlerNotification::iid,
                             static_cast<IACDSessionHandlerNotification*>(this));
        auto manager = Query<IACDSessionManager>(session);
        Check(manager->SetSessionState(initializedState));
        Check(manager->SetAvailableForDistribution(Platform::VARIANT_TRUE));
    }

    HRESULT OnAction(std::int32_t, const Bstr&, const Variant&) override { return Platform::S_OK; }
    HRESULT OnStartConnection(IACDDistribution* distribution) override
    {
        return Platform::ComBoundary([&] {
            ComPtr<Platform::IUnknown> relay;
            ComPtr<IACDCustomerSession> session;
            {
                std::lock_guard g(lock_);
                relay = relay_;
                session = session_;
            }
            if (!relay || !session) return Platform::S_OK;
            ComPtr<IWorkingObjectPool> pool = Query<IWorkingObjectPool>(relay.Get());
            ComPtr<IVoiceMailDelivery> delivery;
            Check(pool->Get2(IVoiceMailDelivery::iid, delivery.PutVoid()));
            Check(delivery->Deliver(distribution, session.Get()));
            return Platform::S_OK;
        });
    }
    HRESULT OnSessionEnded() override
    {
        std::lock_guard g(lock_);
        subscription_.Unadvise();
        session_.Reset();
        relay_.Reset();
        return Platform::S_OK;
    }

private:
    std::mutex lock_;
    ComPtr<Platform::IUnknown> relay_;
    ComPtr<IACDCustomerSession> session_;
    Subscription subscription_;
};

// Watches the call placed for a request; when it leaves its hub (or the hub empties) the
// request is closed if asked, and the watch ends.
class CPlaybackCallWatcher final
    : public Platform::ComObject<CPlaybackCallWatcher, ISwitchboardCallHubEventNotification> {
public:
    void Start(ISwitchboardCall* call, IACDDistribution* distribution, bool closeOnHangup)
    {
        std::lock_guard g(lock_);
        call_ = ComPtr<ISwitchboardCall>(call);
        distribution_ = ComPtr<IACDDistribution>(distribution);
        Check(distribution->get_CustomerSession(session_.Put()));
        ComPtr<ISwitchboardCallHub> hub;
        Check(call->get_CallHub(hub.Put()));
        if (!hub) ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - callHub");
        subscription_.Advise(hub.Get(), ISwitchboardCallHubEventNotification::iid,
                             static_cast<ISwitchboardCallHubEventNotification*>(this));
        closeOnHangup_ = closeOnHangup;
    }

    HRESULT OnCallAdded(ISwitchboardCallHub*, ISwitchboardCall*, const SwitchboardCallInfo*) override
    {
        return Platform::S_OK;
    }
    HRESULT OnCallStateChanged(ISwitchboardCallHub*, ISwitchboardCall*, CCR_STATE) override { return Platform::S_OK; }
    HRESULT OnCallRemoved(ISwitchboardCallHub*, ISwitchboardCall* call) override
    {
        bool watched = false;
        {
            std::lock_guard g(lock_);
            watched = call_ ? (call && Platform::IsSameObject(call, call_.Get())) : !call;
        }
        if (watched) End();
        return Platform::S_OK;
    }
    HRESULT OnIdle(ISwitchboardCallHub*) override
    {
        End();
        return Platform::S_OK;
    }
    HRESULT OnDataChanged(ISwitchboardCallHub*, const Bstr&) override { return Platform::S_OK; }

private:
    // Once: the request closed when asked, the subscription ended.
    void End()
    {
        ComPtr<Platform::IUnknown> keep(static_cast<ISwitchboardCallHubEventNotification*>(this));
        ComPtr<IACDCustomerSession> session;
        ComPtr<IACDDistribution> distribution;
        bool close = false;
        {
            std::lock_guard g(lock_);
            if (ended_) return;
            ended_ = true;
            close = closeOnHangup_;
            session = std::move(session_);
            distribution = std::move(distribution_);
            call_.Reset();
        }
        // The request is closed before its distribution goes (which would offer it again),
        // and both before the watch ends, so that a watch seen ended holds nothing.
        if (close && session) (void)session->Close();
        session.Reset();
        distribution.Reset();
        subscription_.Unadvise();
    }

    std::mutex lock_;
    ComPtr<ISwitchboardCall> call_;
    ComPtr<IACDDistribution> distribution_;
    ComPtr<IACDCustomerSession> session_;
    bool closeOnHangup_ = false;
    bool ended_ = false;
    Subscription subscription_;
};

void StartWatcher(ISwitchboardCall* call, IACDDistribution* distribution, bool closeOnHangup)
{
    auto watcher = CPlaybackCallWatcher::Make();
    watcher->Start(call, distribution, closeOnHangup);
}

} // namespace

std::u16string CallData(const Bstr& requestId, const char16_t* parametersName, const std::u16string& parameters)
{
    return Platform::PropertySet::SaveText({{u"CustomerSessionID", Variant(requestId)},
                                            {parametersName, Variant(Bstr(parameters))}});
}

CVoicemailRelay::CVoicemailRelay() : lock_(BlockModule()) {}

CVoicemailRelay::~CVoicemailRelay() = default;

HRESULT CVoicemailRelay::Load(IConfigObjectReader* reader, std::int32_t*)
{
    return Platform::ComBoundary([&] {
        ReadObject(reader, u"Switchboard", 1, switchboard_);
        ReadObject(reader, u"CallEventHub", 0, callEventHub_);
        ReadObject(reader, u"RecordServiceBlock", 0, recordServiceBlock_);
        Check(Platform::CoCreateInstance(kServiceLocatorClass, nullptr, Platform::CLSCTX_ALL,
                                                      Platform::IID_IUnknown, serviceLocator_.PutVoid()));
        Check(Platform::CoCreateInstance(CLSID_LocationManager, nullptr, Platform::CLSCTX_ALL, ILocationManager::iid,
                                         locator_.PutVoid()));
        ComPtr<IACDConnection> connection;
        Check(Platform::CoCreateInstance(kAcdConnectionClass, nullptr, kAnyServer, IACDConnection::iid,
                                         connection.PutVoid()));
        Check(connection->RegisterCustomState(Bstr(u"Disconnected"), ACDObjectsType_CustomerSession, Bstr(),
                                              &disconnectedState_));
        sessions_.Advise(connection.Get(), IACDCustomerSessionConnectionNotification::iid,
                         static_cast<IACDCustomerSessionConnectionNotification*>(this));
        RegisterStateNames(connection.Get());
        for (const char16_t* type : {kVoiceMailType, kPromptPlayerType}) {
            ComPtr<IACDCustomerSessionCollection> restored;
            Check(connection->RestoreCustomerSessions(Bstr(type), restored.Put()));
        }
        return Platform::S_OK;
    });
}

HRESULT CVoicemailRelay::Unload()
{
    sessions_.Unadvise();
    return Platform::S_OK;
}

HRESULT CVoicemailRelay::Get(Platform::IUnknown** object)
{
    if (!object) return Platform::E_POINTER;
    *object = ComPtr<Platform::IUnknown>(static_cast<IActiveObject*>(this)).Detach();
    return Platform::S_OK;
}

HRESULT CVoicemailRelay::Get2(const Platform::IID& iid, void** object)
{
    if (!object) return Platform::E_POINTER;
    return QueryInterface(iid, object);
}

HRESULT CVoicemailRelay::InterfaceSupportsErrorInfo(REFIID riid)
{
    return riid == IActiveObject::iid || riid == Platform::IID_IDispatch ? Platform::S_OK : Platform::S_FALSE;
}

HRESULT CVoicemailRelay::OnCustomerSessionCreated(IACDCustomerSession* session)
{
    return Platform::ComBoundary([&] {
        if (!session) return Platform::E_POINTER;
        Bstr type;
        Check(session->get_Type(&type));
        if (type.IsNull()) return Platform::S_FALSE;
        const std::u16string_view t = type.View();
        if (t != kVoiceMailType && t != kPromptPlayerType && t != kDictaphoneType) return Platform::S_OK;
        auto handler = CVoiceMailRequestHandler::Make();
        handler->Start(static_cast<IActiveObject*>(this), session,
                       StateDisplayNames().CustomerSession(u"Initialized"));
        return Platform::S_OK;
    });
}

HRESULT CVoicemailRelay::Deliver(Platform::IUnknown* distributionUnknown, Platform::IUnknown* sessionUnknown)
{
    return Platform::ComBoundary([&] {
        std::lock_guard g(deliveryLock_);
        auto distribution = Query<IACDDistribution>(distributionUnknown);
        ComPtr<IACDAgentSession> agent;
        Check(distribution->get_AgentSession(agent.Put()));
        auto request = Query<IACDCustomerSession>(sessionUnknown);
        Bstr type;
        Check(request->get_Type(&type));
        if (type.View() == kDictaphoneType)
            DeliverRecord(distribution.Get(), request.Get(), agent.Get());
        else
            DeliverPlay(distribution.Get(), request.Get(), agent.Get(), type);
        return Platform::S_OK;
    });
}

void CVoicemailRelay::Refuse(IACDCustomerSession* request, HRESULT event, const Bstr& fileName)
{
    Check(request->Close());
    Bstr id;
    Check(request->get_SessionID(&id));
    if (event == kNoFileNameEvent)
        ReportWarning(event, {id.Utf8()});
    else
        ReportWarning(event, {fileName.Utf8(), id.Utf8()});
}

void CVoicemailRelay::DeliverPlay(IACDDistribution* distribution, IACDCustomerSession* request, IACDAgentSession* agent,
                                  const Bstr& type)
{
    Bstr id;
    Check(request->get_SessionID(&id));
    const Bstr fileName = StringProperty(request, u"FileName");
    if (fileName.Empty()) return Refuse(request, kNoFileNameEvent, fileName);
    // Prompt-store items are the player's to find; a file must be one a request may play.
    if (!IsPlayableName(fileName.View())) return Refuse(request, kFileNotFoundEvent, fileName);
    const bool voiceMail = type.View() == kVoiceMailType;
    const std::u16string parameters =
        std::u16string(fileName.View()) + u";" + std::u16string(id.View()) + u";0;0;" + (voiceMail ? u"1" : u"0");
    SwitchboardPlaceCallParams params{};
    params.MediaType = static_cast<SwitchboardMediaType>(1);
    params.strData = Bstr(CallData(id, u"PlayParameters", parameters));
    // The player's call shows whom the message is from.
    Check(request->get_Address(&params.strCallingID));
    ComPtr<ISwitchboardCall> call = PlaceCall(kPlayerLine, agent, params);
    StartWatcher(call.Get(), distribution, !voiceMail);
}

void CVoicemailRelay::DeliverRecord(IACDDistribution* distribution, IACDCustomerSession* request,
                                    IACDAgentSession* agent)
{
    ComPtr<IACDAgent> agentInfo;
    Check(agent->get_AgentInfo(agentInfo.Put()));
    Bstr agentId;
    Check(agentInfo->get_AgentID(&agentId));
    ComPtr<ILmUserInfo> user;
    Check(locator_->get_UserInfoByLogonName(agentId, user.Put()));
    if (!user) ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - userInfo");
    Bstr userId;
    Check(user->get_UserId(&userId));
    const Bstr fileName = StringProperty(request, u"FileName");
    Bstr id;
    Check(request->get_SessionID(&id));
    // The recording goes where recordings belong, and its name cannot shift the fields.
    if (!IsRecordTarget(fileName.View())) return Refuse(request, kFileNotFoundEvent, fileName);
    const std::u16string parameters = std::u16string(fileName.View()) + u";" + std::u16string(userId.View());
    SwitchboardPlaceCallParams params{};
    params.MediaType = static_cast<SwitchboardMediaType>(1);
    params.strData = Bstr(CallData(id, u"RecordParameters", parameters));
    ComPtr<ISwitchboardCall> call = PlaceCall(kRecorderLine, agent, params);
    StartWatcher(call.Get(), distribution, true);
}

ComPtr<ISwitchboardCall> CVoicemailRelay::PlaceCall(const char16_t* lineName, IACDAgentSession* agent,
                                                    SwitchboardPlaceCallParams& params)
{
    if (!switchboard_) ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - m_pSwitchboard");
    ComPtr<IVirtualPBX> pbx;
    Check(switchboard_->Get2(IVirtualPBX::iid, pbx.PutVoid()));
    ComPtr<ISwitchboardLine> line;
    Check(pbx->FindLineByName(Bstr(lineName), line.Put()));
    auto privateLine = Query<ISwitchboardPrivateLine>(line.Get());
    const Bstr address = StringProperty(agent, u"AgentLineDialableAddress", true);
    ComPtr<ISwitchboardCall> call;
    Check(privateLine->PlaceCall(address, &params, call.Put()));
    if (!call) ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - call");
    return call;
}

} // namespace KELvo::Acd::VoiceMail
