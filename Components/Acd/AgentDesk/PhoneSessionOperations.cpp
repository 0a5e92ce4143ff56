// The desktop's operations on a phone session: requests of the agent session, placing calls
// and call-backs, prompt requests, personal greetings, locking, the data of a call's request
// and the call operations that go to the call's controls.
#include "Components/Acd/AgentDesk/PhoneSession.h"

#include "Components/Acd/AgentDesk/AgentCampaignSettings.h"
#include "Components/Acd/AgentDesk/DeskErrors.h"
#include "Components/Acd/AgentDesk/DeskTime.h"
#include "Components/Acd/AgentDesk/PhoneCampaign.h"
#include "Components/Acd/AgentDesk/PhoneGreetings.h"
#include "Components/Acd/Common/AcdStateNames.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ConnectionPoints.h"
#include "Components/Common/Module/ThreadToken.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Com/ClassRegistry.h"

#include <filesystem>

namespace KELvo::Acd::Desk {

using namespace Platform;

namespace {


// Builds the prompt store name of a queue's greeting folder. The queue id is appended unchanged,
// so an id of Q7 gives mr:PersonalGreetings\Q7. GetOnAnswerGreeting returns this name as it is,
// while RecordOnAnswerGreeting adds one more path element to it.
std::u16string GreetingUrl(std::u16string_view queueId)
{
    return std::u16string(u"mr:PersonalGreetings\\") + std::u16string(queueId);
}

// Waits for a new request to reach one state: it hears the request's state changes and is
// also satisfied when the request is in that state already.
class CRequestStateWait final : public ComObject<CRequestStateWait, IACDSessionNotification> {
public:
    // The awaited state is the numeric state, not its name. OpenAndWait translates the name
    // through StateDisplayNames before it makes the object.
    explicit CRequestStateWait(std::int32_t awaited) : awaited_(awaited) {}
    HRESULT OnActionResult(std::int32_t, const Bstr&, const Variant&) override { return S_OK; }
    // Only an exact match sets the flag, and nothing in this class clears it. A request that
    // passes through the awaited state and moves on before Wait looks therefore still counts as
    // having reached it.
    HRESULT OnStateChanged(std::int32_t state) override
    {
        if (state == awaited_) reached_.Set();
        return S_OK;
    }
    HRESULT OnInitializationFinished() override { return S_OK; }

    // Returns true when the awaited state was seen within timeoutMs and false on timeout. A
    // request without connection points, or a failed subscription, leaves by exception instead, so
    // false means only that time ran out.
    bool Wait(IACDCustomerSession* request, std::uint32_t timeoutMs)
    {
        ComPtr<IConnectionPointContainer> container;
        CheckComResult(request->QueryInterface(IID_IConnectionPointContainer, container.PutVoid()));
        // The subscription has to come before the state is read. In the opposite order, a change
        // falling between the two steps would be neither read nor heard, and the wait would run to
        // its full timeout.
        const DWORD cookie =
            AdviseConnectionPoint(container.Get(), IID_IACDSessionNotification, static_cast<IACDSessionNotification*>(this));
        std::int32_t state = 0;
        // Covers a request that got to the state before the subscription existed, as it was opened
        // earlier. A failed read is ignored here, because a later notification can still satisfy
        // the wait.
        if (SUCCEEDED(request->get_State(&state)) && state == awaited_) reached_.Set();
        // The result is kept in a local because the subscription must be ended on success and on
        // timeout alike, and an error while ending it must not change the answer.
        const bool reached = reached_.Wait(timeoutMs);
        try {
            UnadviseConnectionPoint(container.Get(), IID_IACDSessionNotification, cookie);
        } catch (const ComError&) {
            // The request may have ended meanwhile.
        }
        return reached;
    }

private:
    std::int32_t awaited_;
    CReadyFlag reached_;
};

// A prompt given to the distributor to play or record: an item of the prompt store, or a
// regular file below the server's state folder (where the store keeps its files).
HRESULT CheckPromptLocation(std::u16string_view file)
{
    // The store prefix is matched without regard to case, so MR:Greeting and mr:Greeting both
    // count as item names. Checking the size first keeps the three index reads inside the string.
    if (file.size() >= 3 && (file[0] == u'm' || file[0] == u'M') && (file[1] == u'r' || file[1] == u'R') && file[2] == u':') {
        // An item name is a path inside the store: it may not climb out of it.
        if (file.find(u"..") != std::u16string_view::npos) return E_ACCESSDENIED;
        return S_OK;
    }
    // From here on the text is taken as a file path. Each failure below gives the same
    // E_ACCESSDENIED, so the caller can't tell a missing file from one outside the state folder.
    if (file.empty()) return E_ACCESSDENIED;
    std::error_code ec;
    // canonical resolves links and dot elements and fails when the file doesn't exist. The
    // comparison below thus works on the real location, not on the spelling that was passed in.
    const std::filesystem::path path = std::filesystem::canonical(std::filesystem::path(std::u16string(file)), ec);
    if (ec || !std::filesystem::is_regular_file(path, ec)) return E_ACCESSDENIED;
    const std::filesystem::path root = std::filesystem::weakly_canonical(Platform::StateDir(), ec);
    if (ec) return E_ACCESSDENIED;
    auto r = root.begin();
    auto p = path.begin();
    // The paths are compared element by element, not as text. With a root of /srv/state, the file
    // /srv/state/a.wav passes, but /srv/state2/a.wav fails at the element state2, though its text
    // begins with the root's. The loop stops at an empty root element because a trailing separator
    // yields one, and no file path would match it.
    for (; r != root.end() && !r->empty(); ++r, ++p)
        if (p == path.end() || *p != *r) return E_ACCESSDENIED;
    return S_OK;
}

} // namespace

// The null check stands before the boundary, so a missing output pointer is answered directly.
// After that, a failed call becomes an exception through CheckComResult, and ComBoundary turns it
// back into the returned result. Most methods here follow this pattern.
HRESULT CCallCenterPhoneSessionCS::get_Property(const Bstr& Name, Variant* pValue)
{
    if (!pValue) return E_POINTER;
    return ComBoundary([&] {
        Security::CServerScope asServer;
        CheckComResult(session_->get_Property(Name, pValue));
    });
}

HRESULT CCallCenterPhoneSessionCS::put_Property(const Bstr& Name, const Variant* pValue)
{
    if (!pValue) return E_POINTER;
    return ComBoundary([&] {
        Security::CServerScope asServer;
        CheckComResult(session_->SaveProperty(Name, *pValue));
    });
}

HRESULT CCallCenterPhoneSessionCS::Close()
{
    return ComBoundary([&] {
        Security::CServerScope asServer;
        CheckComResult(session_->Close());
    });
}

// Takes a request for this agent session by its id. PlaceCallWith and PromptRequest also use it
// once their new request has reached the state they wait for. It has its own boundary, so a
// failure reaches them as a return value, not as an exception.
HRESULT CCallCenterPhoneSessionCS::TakeCall(const Bstr& request_id)
{
    return ComBoundary([&] {
        Security::CServerScope asServer;
        ComPtr<IACDSessionManager> manager;
        CheckComResult(session_->QueryInterface(IID_IACDSessionManager, manager.PutVoid()));
        // The distribution is received only because Take hands one out. This method doesn't keep
        // it, and the reference is released on return.
        ComPtr<IACDDistribution> distribution;
        CheckComResult(manager->Take(request_id, distribution.Put()));
    });
}

// An empty queue id stands for the agent's personal queue. Any other id is looked up at the
// connection, and a failed lookup leaves by exception, so callers must run inside a ComBoundary.
ComPtr<IACDQueue> CCallCenterPhoneSessionCS::ResolveQueue(const Bstr& queue)
{
    if (queue.View().empty()) return personalQueue_;
    ComPtr<IACDQueue> found;
    CheckComResult(connection_->GetQueueByID(queue, found.Put()));
    return found;
}

// Turns the desktop's XML into the creation parameters for one request. The kind is Outbound,
// PromptPlayer or Dictaphone in the calls here, and only call-backs pass true for restorable.
// Nothing is opened yet: callers add their own properties before handing the parameters to a
// queue.
ComPtr<IACDSessionCreationParameters> CCallCenterPhoneSessionCS::NewRequestParameters(const Bstr& xml, const char16_t* kind,
                                                                                      const Bstr& address, bool restorable)
{
    const NewRequestProps props = ReadNewRequestProps(xml.View());
    ComPtr<IACDSessionCreationParameters> parameters;
    CheckComResult(connection_->CreateSessionParameters(Bstr(props.id), Bstr(kind), address,
                                                        restorable ? VARIANT_TRUE : VARIANT_FALSE, parameters.Put()));
    // Empty texts are left out instead of being stored as empty values. XML without a display name
    // thus leaves DisplayName unset on the parameters.
    auto save = [&](const char16_t* name, const std::u16string& value) {
        if (!value.empty()) CheckComResult(parameters->SaveProperty(Bstr(name), Variant(Bstr(value))));
    };
    save(u"PopupURL", props.url);
    save(u"CustomerID", props.customerId);
    save(u"DisplayName", props.displayName);
    // Unlike the texts above, the priority is saved in every case, whatever its value.
    CheckComResult(parameters->SaveProperty(Bstr(u"Priority"), Variant(props.priority)));
    // The free-form properties keep the Variant type they were read with and are saved after the
    // named ones.
    for (const auto& [name, value] : props.properties) CheckComResult(parameters->SaveProperty(Bstr(name), value));
    return parameters;
}

// Opens the request on the queue and waits until it reaches the named state. A false result means
// timeout only, and the request exists all the same; errors in opening it are thrown.
bool CCallCenterPhoneSessionCS::OpenAndWait(IACDQueue* queue, IACDSessionCreationParameters* parameters,
                                            std::u16string_view state, Bstr& requestId)
{
    ComPtr<IACDCustomerSession> request;
    CheckComResult(queue->OpenCustomerSessionEx(parameters, request.Put()));
    if (!request) ThrowComError(E_POINTER);
    // The id is fetched before the wait, so requestId is filled even when the method returns
    // false.
    CheckComResult(request->get_SessionID(&requestId));
    auto wait = CRequestStateWait::Make(StateDisplayNames().CustomerSession(state));
    return wait->Wait(request.Get(), kNewRequestWaitMs);
}

// Shared path of PlaceCall and MultiDial: check the number, start the tone action, open an
// outbound request on the personal queue, wait for it, then take it. Two results are kept apart:
// hr holds what was thrown, and answer holds the outcome of a run that finished without an
// exception, such as a timeout or a failed TakeCall.
HRESULT CCallCenterPhoneSessionCS::PlaceCallWith(const Bstr& numbers, const Bstr& xml, VARIANT_BOOL tones, bool multiDial)
{
    HRESULT answer = S_OK;
    const HRESULT hr = ComBoundary([&] {
        Security::CServerScope asServer;
        ComPtr<IACDQueue> queue = personalQueue_;
        // The line rules come first, so a refused number causes no tone action and creates no
        // request.
        CheckComResult(lineRules_.Check(numbers));
        std::int32_t cookie = 0;
        CheckComResult(session_->DoAction(Bstr(u"DialTone"), Variant(std::int32_t(0)), &cookie));
        ComPtr<IACDSessionCreationParameters> parameters = NewRequestParameters(xml, u"Outbound", numbers, false);
        CCampaignSettings settings;
        // The queue's own campaign settings are the starting point. The lines below override just
        // the tone, the multi-dial flag and the redial attempts, so other settings keep what was
        // read from the queue.
        ReadQueueCampaignSettings(queue.Get(), connection_.Get(), settings);
        settings.playCallProgressTone = tones != VARIANT_FALSE;
        settings.multiDial = multiDial;
        // Each of these six outcomes is limited to one attempt for a call placed by hand, whatever
        // number the queue's campaign is set to.
        for (RedialOutcome o : {kNoAnswer, kBusy, kDetectionAbandoned, kFaxDetected, kAnsweringMachineDetected, kError})
            settings.redial[o].attempts = 1;
        CheckComResult(parameters->SaveProperty(Bstr(u"CampaignProperties"), Variant(FormatCampaignSettings(settings))));
        CheckComResult(parameters->SaveProperty(Bstr(u"PhoneNumber"), Variant(numbers)));
        Bstr requestId;
        if (!OpenAndWait(queue.Get(), parameters.Get(), u"Waiting", requestId)) {
            // Left to the distributor.
            answer = kErrRequestTimeout;
            return;
        }
        // The request can be taken once it is Waiting. TakeCall's result is stored rather than
        // thrown, and is returned below when hr is a success.
        answer = TakeCall(requestId);
    });
    if (FAILED(hr)) return hr;
    return answer;
}

HRESULT CCallCenterPhoneSessionCS::PlaceCall(const Bstr& phone_number, const Bstr& new_request_properties_xml,
                                             VARIANT_BOOL playProgressTones)
{
    return PlaceCallWith(phone_number, new_request_properties_xml, playProgressTones, false);
}

// Differs from PlaceCall in the multiDial setting alone; the number text goes through the same
// line rules check.
HRESULT CCallCenterPhoneSessionCS::MultiDial(const Bstr& phone_number, const Bstr& new_request_properties_xml,
                                             VARIANT_BOOL playProgressTones)
{
    return PlaceCallWith(phone_number, new_request_properties_xml, playProgressTones, true);
}

// Creates an outbound request and leaves it in the queue: unlike PlaceCallWith, it neither waits
// for a state nor takes the call. The parameters are restorable, and an empty queue id selects the
// personal queue.
HRESULT CCallCenterPhoneSessionCS::CreateCallBack(const Bstr& phone_number, const Bstr& queue,
                                                  const Bstr& new_request_properties_xml, const Bstr& call_back_properties)
{
    return ComBoundary([&] {
        Security::CServerScope asServer;
        ComPtr<IACDQueue> target = ResolveQueue(queue);
        ComPtr<IACDSessionCreationParameters> parameters =
            NewRequestParameters(new_request_properties_xml, u"Outbound", phone_number, true);
        CCampaignSettings settings;
        ReadQueueCampaignSettings(target.Get(), connection_.Get(), settings);
        // Without call-back properties, no campaign properties are saved on the request. The
        // settings read from the queue then serve only the rules check further down.
        if (!call_back_properties.View().empty()) {
            CallBackSettings callBack;
            ReadCallBackSettings(call_back_properties.View(), callBack);
            ApplyCallBackSettings(callBack, settings);
            CheckComResult(parameters->SaveProperty(Bstr(u"CampaignProperties"), Variant(FormatCampaignSettings(settings))));
            // The schedule is saved as a whole or not at all. If only startTime is set, for
            // example, all five properties are written, with the other four as zeros; if all five
            // are zero, none is written.
            if (settings.startTime != 0.0 || settings.endTime != 0.0 || settings.recurrenceType != 0 ||
                settings.recurrenceFlags != 0 || settings.recurrencePeriod != 0) {
                CheckComResult(parameters->SaveProperty(Bstr(u"StartTime"), Variant(settings.startTime)));
                CheckComResult(parameters->SaveProperty(Bstr(u"EndTime"), Variant(settings.endTime)));
                CheckComResult(parameters->SaveProperty(Bstr(u"RecurrenceType"), Variant(settings.recurrenceType)));
                CheckComResult(parameters->SaveProperty(Bstr(u"RecurrencePeriod"), Variant(settings.recurrencePeriod)));
                CheckComResult(parameters->SaveProperty(Bstr(u"RecurrenceFlags"), Variant(settings.recurrenceFlags)));
            }
        }
        // This check has to follow ApplyCallBackSettings, because it judges the number together
        // with the final settings. It still comes before the request is opened, so a refusal
        // leaves nothing in the queue. The last argument tells whether the caller named a queue.
        CheckComResult(lineRules_.CheckCallBack(phone_number, settings, !queue.View().empty()));
        CheckComResult(parameters->SaveProperty(Bstr(u"PhoneNumber"), Variant(phone_number)));
        ComPtr<IACDCustomerSession> request;
        CheckComResult(target->OpenCustomerSessionEx(parameters.Get(), request.Put()));
    });
}

// Shared path of PlayPrompt and EditPrompt, which differ only in the kind of request. The request
// must reach Initialized, not Waiting as for outbound calls, before it is taken.
HRESULT CCallCenterPhoneSessionCS::PromptRequest(const Bstr& file, const Bstr& queue, const Bstr& xml, const char16_t* kind)
{
    // The location is checked before the server scope is opened and before any request exists. The
    // refusal is thrown inside a boundary so that it leaves the same way as the method's other
    // errors.
    if (const HRESULT hr = CheckPromptLocation(file.View()); FAILED(hr))
        return ComBoundary([&] { ThrowComError(hr); });
    return ComBoundary([&] {
        Security::CServerScope asServer;
        ComPtr<IACDQueue> target = ResolveQueue(queue);
        ComPtr<IACDSessionCreationParameters> parameters = NewRequestParameters(xml, kind, Bstr(), false);
        CheckComResult(parameters->SaveProperty(Bstr(u"FileName"), Variant(file)));
        Bstr requestId;
        // A timeout is thrown here, while PlaceCallWith returns the same code as a plain answer.
        // The caller receives kErrRequestTimeout either way.
        if (!OpenAndWait(target.Get(), parameters.Get(), u"Initialized", requestId)) ThrowComError(kErrRequestTimeout);
        TakeCall(requestId);
    });
}

HRESULT CCallCenterPhoneSessionCS::PlayPrompt(const Bstr& file_or_mr_item_url, const Bstr& queue,
                                              const Bstr& new_request_properties_xml)
{
    return PromptRequest(file_or_mr_item_url, queue, new_request_properties_xml, u"PromptPlayer");
}

HRESULT CCallCenterPhoneSessionCS::EditPrompt(const Bstr& file_or_mr_item_url, const Bstr& queue,
                                              const Bstr& new_request_properties_xml)
{
    return PromptRequest(file_or_mr_item_url, queue, new_request_properties_xml, u"Dictaphone");
}

// Publishes a greeting for one queue as a property of the agent; the prompt itself is neither
// copied nor checked here. The property name joins a fixed prefix and the queue id, so Q7 gives
// PersonalGreetingQ7, and each queue has its own entry.
HRESULT CCallCenterPhoneSessionCS::SetOnAnswerGreeting(const Bstr& file_or_mr_item_url, const Bstr& queue_id)
{
    return ComBoundary([&] {
        Security::CServerScope asServer;
        ComPtr<IACDQueue> queue = ResolveQueue(queue_id);
        Bstr id;
        // The id is read back from the resolved queue, because queue_id may be empty and then
        // stands for the personal queue. The property name needs the real id.
        CheckComResult(queue->get_QueueID(&id));
        ComPtr<IACDAgent> agent;
        CheckComResult(session_->get_AgentInfo(agent.Put()));
        // A runtime property, as the agent state monitor publishes the greetings it finds: a
        // queue id is no name the distributor stores.
        ComPtr<IACDProperties> properties;
        CheckComResult(agent->get_Properties(properties.Put()));
        if (!properties) ThrowComError(E_POINTER);
        Variant url(Bstr(file_or_mr_item_url.View()));
        CheckComResult(properties->SetProperty(Bstr(std::u16string(u"PersonalGreeting") + std::u16string(id.View())),
                                               ACDPropType_Runtime, &url));
        // SetProperty on its own doesn't finish the update: the change is handed over with
        // ApplyChanges, so this call must stay last.
        CheckComResult(properties->ApplyChanges());
    });
}

// Answers S_OK with the greeting's store name, or S_FALSE when the queue has none. In the S_FALSE
// case *greeting is left untouched, so callers must test for S_OK exactly and not just for
// success.
HRESULT CCallCenterPhoneSessionCS::GetOnAnswerGreeting(const Bstr& queue_id, Bstr* greeting)
{
    if (!greeting) return E_INVALIDARG;
    HRESULT answer = S_OK;
    const HRESULT hr = ComBoundary([&] {
        Security::CServerScope asServer;
        ComPtr<IACDQueue> queue = ResolveQueue(queue_id);
        Bstr id;
        CheckComResult(queue->get_QueueID(&id));
        if (GreetingExists(repositoryUser_, id)) {
            *greeting = Bstr(GreetingUrl(id.View()));
            answer = S_OK;
        } else {
            answer = S_FALSE;
        }
    });
    return FAILED(hr) ? hr : answer;
}

HRESULT CCallCenterPhoneSessionCS::RemoveOnAnswerGreeting(const Bstr& queue_id)
{
    return ComBoundary([&] {
        Security::CServerScope asServer;
        DeleteGreeting(repositoryUser_, queue_id);
    });
}

// Works in two stages: the item name is built inside a boundary, then EditPrompt opens the
// recording request under its own boundary and scope. The url is declared outside the first stage
// to carry the name over. With id Q7 and display name Sales it becomes
// mr:PersonalGreetings\Q7\Sales.
HRESULT CCallCenterPhoneSessionCS::RecordOnAnswerGreeting(const Bstr& queue_id)
{
    Bstr url;
    const HRESULT hr = ComBoundary([&] {
        Security::CServerScope asServer;
        ComPtr<IACDQueue> queue = ResolveQueue(queue_id);
        Bstr name, id;
        CheckComResult(queue->get_DisplayName(&name));
        CheckComResult(queue->get_QueueID(&id));
        // The display name becomes part of the item's path.
        const std::u16string_view n = name.View();
        // A separator would add path levels and two dots could leave the queue's folder, so such
        // names are refused before the item name is put together.
        if (n.find(u'\\') != std::u16string_view::npos || n.find(u'/') != std::u16string_view::npos ||
            n.find(u"..") != std::u16string_view::npos)
            ThrowComError(E_INVALIDARG);
        url = Bstr(GreetingUrl(id.View()) + u"\\" + std::u16string(n));
    });
    if (FAILED(hr)) return hr;
    // The empty queue argument sends the recording request to the personal queue, even when the
    // greeting is for another one. Default request properties are written out as XML because
    // EditPrompt takes them only in that form.
    return EditPrompt(url, Bstr(), Bstr(WriteNewRequestProps(NewRequestProps{})));
}

// Marks the call as in use by the desktop. The mark is a flag and not a count, so one UnlockCall
// ends any number of LockCall calls for the same id.
HRESULT CCallCenterPhoneSessionCS::LockCall(std::int32_t call_id)
{
    return ComBoundary([&] {
        std::lock_guard g(lock_);
        auto it = calls_.find(call_id);
        if (it == calls_.end()) ThrowAssertionFailed(kErrUnknownCall, "i!=m_Calls.end()");
        it->second.locked = true;
    });
}

// Clears the mark and, if the call's removal was pending, carries that removal out now. Without a
// pending removal, nothing else happens and the call stays in calls_.
HRESULT CCallCenterPhoneSessionCS::UnlockCall(std::int32_t call_id)
{
    return ComBoundary([&] {
        Security::CServerScope asServer;
        ComPtr<CCallDistribution> distribution;
        {
            std::lock_guard g(lock_);
            auto it = calls_.find(call_id);
            if (it == calls_.end()) ThrowAssertionFailed(kErrUnknownCall, "i!=m_Calls.end()");
            it->second.locked = false;
            if (!it->second.removalPending) return;
            // Both pointers are copied out before EraseCallLocked, since the iterator can't be
            // used after the entry is gone. The copies also keep the two objects alive until their
            // last calls below.
            distribution = it->second.distribution;
            ComPtr<IACDCustomerSession> request = it->second.request;
            EraseCallLocked(it);
            if (request) request->ChangeState(StateDisplayNames().CustomerSession(u"Postprocessing Ended"), session_.Get());
        }
        // The controls are detached after lock_ has been released, so this call into another
        // object doesn't run while calls_ is blocked for other threads.
        if (distribution) distribution->DetachControls();
    });
}

// Gives the per-call setters one lookup that either returns a held reference or throws
// kErrUnknownCall. Because it throws, it may be used only inside a ComBoundary.
ComPtr<IACDCustomerSession> CCallCenterPhoneSessionCS::RequestOrThrow(std::int32_t callId)
{
    ComPtr<IACDCustomerSession> request;
    if (!GetRequestByCallID(callId, request)) ThrowAssertionFailed(kErrUnknownCall, "GetRequestByCallID(call_id,&request)");
    return request;
}

HRESULT CCallCenterPhoneSessionCS::SetCallProperty(std::int32_t call_id, const Bstr& name, const Variant& value)
{
    return ComBoundary([&] {
        Security::CServerScope asServer;
        CheckComResult(RequestOrThrow(call_id)->SaveProperty(name, value));
    });
}

HRESULT CCallCenterPhoneSessionCS::GetCallProperty(std::int32_t call_id, const Bstr& name, Variant* value)
{
    if (!value) return E_POINTER;
    return ComBoundary([&] {
        Security::CServerScope asServer;
        CheckComResult(RequestOrThrow(call_id)->get_Property(name, value));
    });
}

// Writes the name to the call's request through put_Property, which takes a pointer to a Variant;
// hence the local copy of the text. SetCallProperty uses SaveProperty instead.
HRESULT CCallCenterPhoneSessionCS::SetDisplayName(std::int32_t call_id, const Bstr& display_name)
{
    return ComBoundary([&] {
        Security::CServerScope asServer;
        Variant text(Bstr(display_name.View()));
        CheckComResult(RequestOrThrow(call_id)->put_Property(Bstr(u"DisplayName"), &text));
    });
}

HRESULT CCallCenterPhoneSessionCS::SetPriority(std::int32_t call_id, std::int32_t priority)
{
    return ComBoundary([&] {
        Security::CServerScope asServer;
        CheckComResult(RequestOrThrow(call_id)->put_RelativePriority(priority));
    });
}

HRESULT CCallCenterPhoneSessionCS::SetCustomerID(std::int32_t call_id, const Bstr& customer_id)
{
    return ComBoundary([&] {
        Security::CServerScope asServer;
        CheckComResult(RequestOrThrow(call_id)->put_CustomerID(customer_id));
    });
}

// Records the activity code as a state of the call's request: the code is registered as a custom
// state, and the number this yields is what ChangeState receives. An unknown call id answers
// S_FALSE here, not kErrUnknownCall as in the neighbouring methods.
HRESULT CCallCenterPhoneSessionCS::SetActivityCode(std::int32_t call_id, const Bstr& activity_code)
{
    HRESULT answer = S_OK;
    const HRESULT hr = ComBoundary([&] {
        Security::CServerScope asServer;
        std::int32_t state = 0;
        // Registration is done before lock_ is taken, so the call to the connection doesn't hold
        // up other users of calls_. If it fails, the call's state is left alone and the method
        // still answers S_OK.
        if (FAILED(connection_->RegisterCustomState(activity_code, ACDObjectsType_CustomerSession, Bstr(u""), &state)))
            return;
        std::lock_guard g(lock_);
        auto it = calls_.find(call_id);
        if (it == calls_.end()) {
            answer = S_FALSE;
            return;
        }
        it->second.request->ChangeState(state, session_.Get());
    });
    return FAILED(hr) ? hr : answer;
}

// Reads the address from the session's own copy in calls_ and doesn't ask the request. This is why
// put_URL has to update both places.
HRESULT CCallCenterPhoneSessionCS::get_URL(std::int32_t call_id, Bstr* url)
{
    if (!url) return E_POINTER;
    return ComBoundary([&] {
        std::lock_guard g(lock_);
        auto it = calls_.find(call_id);
        if (it == calls_.end()) ThrowAssertionFailed(kErrUnknownCall, "i != m_Calls.end()");
        *url = Bstr(it->second.info.popupUrl);
    });
}

HRESULT CCallCenterPhoneSessionCS::put_URL(std::int32_t call_id, const Bstr& url)
{
    return ComBoundary([&] {
        Security::CServerScope asServer;
        std::lock_guard g(lock_);
        auto it = calls_.find(call_id);
        if (it == calls_.end()) ThrowAssertionFailed(kErrUnknownCall, "i != m_Calls.end()");
        Variant text(Bstr(url.View()));
        // The request is written first. If that fails, the exception skips the next line, and the
        // local copy keeps the old address, which still matches the request. Both writes happen
        // under lock_, so get_URL can't run between them.
        CheckComResult(it->second.request->put_Property(Bstr(u"PopupURL"), &text));
        it->second.info.popupUrl = std::u16string(url.View());
    });
}

// Common frame for the call controls below: find the call's distribution, run the operation on it,
// and reduce the result. An unknown id and a call without a distribution give the same
// kErrUnknownCall error.
template <class F>
HRESULT CCallCenterPhoneSessionCS::CallOperation(std::int32_t callId, F&& operation)
{
    HRESULT answer = S_OK;
    const HRESULT hr = ComBoundary([&] {
        Security::CServerScope asServer;
        // This reference keeps the distribution alive for the whole operation, even if the call is
        // removed from the session meanwhile.
        ComPtr<CCallDistribution> distribution;
        if (!GetDistribution(callId, distribution) || !distribution)
            ThrowAssertionFailed(kErrUnknownCall, "GetDistribution(call_id,__spDistribution)");
        answer = operation(*distribution);
    });
    if (FAILED(hr)) return hr;
    // Success codes are reduced to S_OK, so an operation that returns S_FALSE is reported as S_OK.
    // Failure codes pass through unchanged.
    return FAILED(answer) ? answer : S_OK;
}

HRESULT CCallCenterPhoneSessionCS::Answer(std::int32_t call_id)
{
    return CallOperation(call_id, [](CCallDistribution& d) { return d.Answer(); });
}
// The lambda may capture the number by reference because CallOperation runs it before returning.
// The same holds for the other operations below that take an argument.
HRESULT CCallCenterPhoneSessionCS::BlindTransfer(std::int32_t call_id, const Bstr& number)
{
    return CallOperation(call_id, [&](CCallDistribution& d) { return d.BlindTransfer(number); });
}
HRESULT CCallCenterPhoneSessionCS::ConsultativeCall(std::int32_t call_id, const Bstr& number)
{
    return CallOperation(call_id, [&](CCallDistribution& d) { return d.ConsultativeCall(number); });
}
HRESULT CCallCenterPhoneSessionCS::CompleteTransfer(std::int32_t call_id)
{
    return CallOperation(call_id, [](CCallDistribution& d) { return d.CompleteTransfer(); });
}
HRESULT CCallCenterPhoneSessionCS::CompleteConference(std::int32_t call_id)
{
    return CallOperation(call_id, [](CCallDistribution& d) { return d.CompleteConference(); });
}
HRESULT CCallCenterPhoneSessionCS::Disconnect(std::int32_t call_id)
{
    return CallOperation(call_id, [](CCallDistribution& d) { return d.Disconnect(); });
}
HRESULT CCallCenterPhoneSessionCS::StartRecord(std::int32_t call_id)
{
    return CallOperation(call_id, [](CCallDistribution& d) { return d.StartRecord(); });
}
HRESULT CCallCenterPhoneSessionCS::StopRecord(std::int32_t call_id)
{
    return CallOperation(call_id, [](CCallDistribution& d) { return d.StopRecord(); });
}
HRESULT CCallCenterPhoneSessionCS::StartPlay(std::int32_t call_id)
{
    return CallOperation(call_id, [](CCallDistribution& d) { return d.StartPlay(); });
}
HRESULT CCallCenterPhoneSessionCS::StopPlay(std::int32_t call_id)
{
    return CallOperation(call_id, [](CCallDistribution& d) { return d.StopPlay(); });
}
HRESULT CCallCenterPhoneSessionCS::PausePlay(std::int32_t call_id)
{
    return CallOperation(call_id, [](CCallDistribution& d) { return d.PausePlay(); });
}
HRESULT CCallCenterPhoneSessionCS::RewindPlay(std::int32_t call_id, std::int32_t seconds)
{
    return CallOperation(call_id, [&](CCallDistribution& d) { return d.RewindPlay(seconds); });
}
HRESULT CCallCenterPhoneSessionCS::PlayInConference(std::int32_t call_id, const Bstr& name)
{
    return CallOperation(call_id, [&](CCallDistribution& d) { return d.PlayInConference(name); });
}
HRESULT CCallCenterPhoneSessionCS::StartDial(std::int32_t call_id)
{
    return CallOperation(call_id, [](CCallDistribution& d) { return d.StartDial(); });
}
HRESULT CCallCenterPhoneSessionCS::CancelDial(std::int32_t call_id)
{
    return CallOperation(call_id, [](CCallDistribution& d) { return d.CancelDial(); });
}
// The timeout is handed to the distribution as given, with no range check or conversion at this
// level.
HRESULT CCallCenterPhoneSessionCS::PostponeDial(std::int32_t call_id, std::int32_t timeout)
{
    return CallOperation(call_id, [&](CCallDistribution& d) { return d.PostponeDial(timeout); });
}
HRESULT CCallCenterPhoneSessionCS::Hold(std::int32_t call_id)
{
    return CallOperation(call_id, [](CCallDistribution& d) { return d.Hold(); });
}
HRESULT CCallCenterPhoneSessionCS::Unhold(std::int32_t call_id)
{
    return CallOperation(call_id, [](CCallDistribution& d) { return d.Unhold(); });
}
HRESULT CCallCenterPhoneSessionCS::SetMute(std::int32_t call_id)
{
    return CallOperation(call_id, [](CCallDistribution& d) { return d.SetMute(); });
}
HRESULT CCallCenterPhoneSessionCS::SetLoud(std::int32_t call_id)
{
    return CallOperation(call_id, [](CCallDistribution& d) { return d.SetLoud(); });
}
HRESULT CCallCenterPhoneSessionCS::ConsultativePlay(std::int32_t call_id, const Bstr& prompt)
{
    return CallOperation(call_id, [&](CCallDistribution& d) { return d.ConsultativePlay(prompt); });
}
HRESULT CCallCenterPhoneSessionCS::GenerateDigits(std::int32_t call_id, const Bstr& digits)
{
    return CallOperation(call_id, [&](CCallDistribution& d) { return d.GenerateDigits(digits); });
}

} // namespace KELvo::Acd::Desk
