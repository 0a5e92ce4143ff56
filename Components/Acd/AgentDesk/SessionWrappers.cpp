// The agent-session and customer-session wrappers: the session's values by "get_"/"put_",
// "Close", "SaveProperty" and the actions, and the session's notifications as events.
#include "Components/Acd/AgentDesk/AccessorStates.h"
#include "Components/Acd/AgentDesk/AccessorWrappers.h"
#include "Components/Acd/AgentDesk/RemoteCallConvention.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Security/Roles.h"
#include "Components/Acd/AgentDesk/CallCenterAgent.h"
#include "Platform/Com/SafeArray.h"

namespace KELvo::Acd::Desk {

using namespace Platform;

namespace {

Bstr AsString(const Variant& value)
{
    Variant text;
    CheckComResult(ChangeType(text, value, VT_BSTR));
    return text.Str();
}

std::int32_t AsLong(const Variant& value)
{
    Variant number;
    CheckComResult(ChangeType(number, value, VT_I4));
    return number.I4();
}

void CheckMayWrite(bool own, bool mayActForOthers)
{
    if (!own && !mayActForOthers) ThrowComError(E_ACCESSDENIED);
}

// The reads every session answers; other names are the session's named properties.
void GetSessionValue(IACDSession* session, std::u16string_view property, Variant& out)
{
    if (property == u"State") {
        std::int32_t v = 0;
        CheckComResult(session->get_State(&v));
        out = Variant(v);
    } else if (property == u"Type") {
        Bstr v;
        CheckComResult(session->get_Type(&v));
        out = Variant(v);
    } else if (property == u"LastStateDuration") {
        std::int32_t v = 0;
        CheckComResult(session->get_LastStateDuration(&v));
        out = Variant(v);
    } else if (property == u"StartTime" || property == u"EndTime" || property == u"LastStateDate") {
        DATE v = 0;
        CheckComResult(property == u"StartTime" ? session->get_StartTime(&v)
                       : property == u"EndTime" ? session->get_EndTime(&v)
                                                : session->get_LastStateDate(&v));
        out = Variant::Date(v);
    } else if (property == u"SessionID") {
        Bstr v;
        CheckComResult(session->get_SessionID(&v));
        out = Variant(v);
    } else if (property == u"IsAvailableForDistribution") {
        VARIANT_BOOL v = VARIANT_FALSE;
        CheckComResult(session->get_IsAvailableForDistribution(&v));
        out = Variant(v != VARIANT_FALSE);
    } else if (property == u"Address") {
        Bstr v;
        CheckComResult(session->get_Address(&v));
        out = Variant(v);
    } else {
        CheckComResult(session->get_Property(Bstr(property), &out));
    }
}

// "Close", "DoAction", "SaveProperty" and "DoAction_…", common to both kinds; false for
// any other name.
bool SessionOperation(IACDSession* session, std::u16string_view name, const Variant& in, Variant& out, bool mayWrite)
{
    if (name == u"Close") {
        CheckMayWrite(mayWrite, false);
        CheckComResult(session->Close());
        return true;
    }
    if (name == u"SaveProperty") {
        CheckMayWrite(mayWrite, false);
        std::vector<Variant> args = OperationArguments(in, 2);
        CheckComResult(session->SaveProperty(AsString(args[0]), args[1]));
        return true;
    }
    std::u16string action;
    Variant value;
    if (!ParseActionCall(name, in, action, value)) return false;
    std::int32_t cookie = 0;
    CheckComResult(session->DoAction(Bstr(action), value, &cookie));
    out = Variant(cookie);
    return true;
}

Variant ActionResult(std::int32_t cookie, const Variant& value)
{
    Variant copy = value;
    if (value.Type() & VT_BYREF) CheckComResult(value.Dereference(&copy));
    return ActionResultData(copy, cookie);
}

} // namespace

bool CallerMayActForOthers()
{
    const auto* token = Security::CurrentPeerToken();
    return KELvo::Security::IsCallerInRole(std::u16string_view(kSupervisorsRole), token) ||
           KELvo::Security::IsCallerInRole(KELvo::Security::KELVO_ROLE_ADMINS, token);
}

// ---- agent sessions ------------------------------------------------------------------------

CACDAgentSessionWrapper::CACDAgentSessionWrapper(ComPtr<IACDAgentSession> session, CACDDeskGateor* owner)
    : CRemoteWrapper(session.Get()), session_(std::move(session)), owner_(owner),
      ownerRef_(static_cast<IKelvoRemoteObject*>(owner))
{
}

bool CACDAgentSessionWrapper::CallersOwn() const { return owner_->CallersOwn(); }

HRESULT CACDAgentSessionWrapper::InvokeMethod(const Bstr& name, const Variant* in, Variant* out)
{
    if (name.IsNull()) return E_INVALIDARG;
    const bool mayWrite = CallersOwn() || CallerMayActForOthers();
    const Variant empty;
    const Variant& value = in ? *in : empty;
    return InvokeAsServer([&] {
        Variant result;
        const std::u16string_view method = name.View();
        const RemoteCallName call = ParseRemoteCallName(method);
        if (method == u"GetCustomerSessionByID") {
            ComPtr<IACDCustomerSession> session;
            CheckComResult(owner_->Connection()->GetCustomerSessionByID(AsString(value), session.Put()));
            result = Variant(WrapCustomerSession(std::move(session), this).Get());
        } else if (call.kind == RemoteCallName::Put) {
            CheckMayWrite(mayWrite, false);
            CheckComResult(session_->put_Property(Bstr(call.name), &value));
        } else if (call.kind == RemoteCallName::Get) {
            Get(call.name, result);
        } else if (!SessionOperation(session_.Get(), method, value, result, mayWrite)) {
            ThrowComError(E_INVALIDARG);
        }
        if (out) *out = std::move(result);
    });
}

void CACDAgentSessionWrapper::Get(std::u16string_view property, Variant& out)
{
    if (property != u"Parties") return GetSessionValue(session_.Get(), property, out);
    ComPtr<IACDCustomerSessionCollection> parties;
    CheckComResult(session_->get_Parties(parties.Put()));
    std::int32_t count = 0;
    if (parties) CheckComResult(parties->get_Count(&count));
    SafeArray ids(VT_BSTR, static_cast<ULONG>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<IACDCustomerSession> party;
        CheckComResult(parties->get_Item(i, party.Put()));
        Bstr id;
        CheckComResult(party->get_SessionID(&id));
        CheckComResult(ids.Put({i}, Variant(id)));
    }
    out = Variant::FromArray(std::move(ids));
}

HRESULT CACDAgentSessionWrapper::OnActionResult(std::int32_t cookie, const Bstr& action, const Variant& value)
{
    try {
        Raise(Bstr(ActionResultEventName(action.View())), ActionResult(cookie, value));
    } catch (const ComError&) {
    }
    return S_OK;
}

HRESULT CACDAgentSessionWrapper::OnStateChanged(std::int32_t state)
{
    Raise(u"State", Variant(state));
    return S_OK;
}

HRESULT CACDAgentSessionWrapper::OnInitializationFinished()
{
    Raise(u"InitializationFinished", Variant());
    return S_OK;
}

// ---- customer sessions ---------------------------------------------------------------------

CACDCustomerSessionWrapper::CACDCustomerSessionWrapper(ComPtr<IACDCustomerSession> session,
                                                       CACDAgentSessionWrapper* agentSession)
    : CRemoteWrapper(session.Get()), session_(std::move(session)),
      connectedAgent_(agentSession ? static_cast<IKelvoRemoteObject*>(agentSession) : nullptr), agentSession_(agentSession)
{
}

bool CACDCustomerSessionWrapper::CallersOwn() const { return agentSession_ && agentSession_->CallersOwn(); }

HRESULT CACDCustomerSessionWrapper::InvokeMethod(const Bstr& name, const Variant* in, Variant* out)
{
    if (name.IsNull()) return E_INVALIDARG;
    const bool mayWrite = CallersOwn() || CallerMayActForOthers();
    const Variant empty;
    const Variant& value = in ? *in : empty;
    return InvokeAsServer([&] {
        Variant result;
        const std::u16string_view method = name.View();
        const RemoteCallName call = ParseRemoteCallName(method);
        if (call.kind == RemoteCallName::Put) {
            CheckMayWrite(mayWrite, false);
            Put(call.name, value);
        } else if (call.kind == RemoteCallName::Get) {
            Get(call.name, result);
        } else if (!SessionOperation(session_.Get(), method, value, result, mayWrite)) {
            ThrowComError(E_INVALIDARG);
        }
        if (out) *out = std::move(result);
    });
}

void CACDCustomerSessionWrapper::Get(std::u16string_view property, Variant& out)
{
    if (property == u"CustomerID") {
        Bstr id;
        CheckComResult(session_->get_CustomerID(&id));
        out = Variant(id);
    } else if (property == u"RelativePriority") {
        std::int32_t priority = 0;
        CheckComResult(session_->get_RelativePriority(&priority));
        out = Variant(priority);
    } else if (property == u"ConnectedAgent") {
        out = Variant(static_cast<IUnknown*>(connectedAgent_.Get()));
    } else if (property == u"CurrentQueue") {
        ComPtr<IACDQueue> queue;
        CheckComResult(session_->get_Queue(queue.Put()));
        if (!queue) ThrowComError(E_FAIL);
        Bstr display;
        CheckComResult(queue->get_DisplayName(&display));
        out = Variant(display);
    } else {
        GetSessionValue(session_.Get(), property, out);
    }
}

void CACDCustomerSessionWrapper::Put(std::u16string_view property, const Variant& value)
{
    if (property == u"CustomerID") {
        CheckComResult(session_->put_CustomerID(AsString(value)));
    } else if (property == u"RelativePriority") {
        CheckComResult(session_->put_RelativePriority(AsLong(value)));
    } else if (property == u"State") {
        SetState(value);
    } else {
        CheckComResult(session_->put_Property(Bstr(property), &value));
    }
}

void CACDCustomerSessionWrapper::SetState(const Variant& value)
{
    const std::int32_t state = AsLong(value);
    // A scheduled request leaves its initialisation first.
    const std::int32_t schedule = ScheduleStateId();
    if (schedule != 0 && state == schedule) {
        ComPtr<IACDSessionManager> manager;
        CheckComResult(session_.As(&manager));
        CheckComResult(manager->FinishInitialization());
    }
    if (agentSession_) CheckComResult(session_->ChangeState(state, agentSession_->Session()));
    else CheckComResult(session_->put_State(state));
}

HRESULT CACDCustomerSessionWrapper::OnActionResult(std::int32_t cookie, const Bstr& action, const Variant& value)
{
    try {
        Raise(Bstr(ActionResultEventName(action.View())), ActionResult(cookie, value));
    } catch (const ComError&) {
    }
    return S_OK;
}

HRESULT CACDCustomerSessionWrapper::OnStateChanged(std::int32_t state)
{
    Raise(u"State", Variant(state));
    return S_OK;
}

HRESULT CACDCustomerSessionWrapper::OnInitializationFinished()
{
    Raise(u"InitializationFinished", Variant());
    return S_OK;
}

// ---- makers --------------------------------------------------------------------------------

ComPtr<CACDAgentSessionWrapper> WrapAgentSession(ComPtr<IACDAgentSession> session, CACDDeskGateor* owner)
{
    return CACDAgentSessionWrapper::Make(std::move(session), owner);
}

ComPtr<IUnknown> WrapCustomerSession(ComPtr<IACDCustomerSession> session, CACDAgentSessionWrapper* agentSession)
{
    if (!session) ThrowComError(E_FAIL);
    auto wrapper = CACDCustomerSessionWrapper::Make(std::move(session), agentSession);
    ComPtr<IUnknown> identity;
    CheckComResult(wrapper->QueryInterface(IID_IUnknown, identity.PutVoid()));
    return identity;
}

} // namespace KELvo::Acd::Desk
