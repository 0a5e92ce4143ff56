// The agent wrapper: the agent's values, its sessions, the other agents, the queues by
// name, state names and identifiers, and the agent's notifications as events.
#include "Components/Acd/AgentDesk/AccessorStates.h"
#include "Components/Acd/AgentDesk/AccessorWrappers.h"
#include "Components/Acd/AgentDesk/RemoteCallConvention.h"
#include "Components/ClientServer/RemoteLink/CallerAccount.h"
#include "Components/Common/Module/ComErrors.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/SafeArray.h"

#include <cwctype>

namespace KELvo::Acd::Desk {

using namespace Platform;

namespace {

Bstr AsString(const Variant& value)
{
    Variant text;
    CheckComResult(ChangeType(text, value, VT_BSTR));
    return text.Str();
}

std::u16string Lower(std::u16string_view s)
{
    std::u16string out(s);
    for (char16_t& c : out) c = static_cast<char16_t>(std::towlower(static_cast<wint_t>(c)));
    return out;
}

ComPtr<IUnknown> IdentityOf(IUnknown* object)
{
    ComPtr<IUnknown> identity;
    if (object) object->QueryInterface(IID_IUnknown, identity.PutVoid());
    return identity;
}

void Assert(bool condition, const char* text, HRESULT hr = E_INVALIDARG)
{
    if (!condition) ThrowComErrorDescription(hr, std::string_view(text));
}

bool IsString(const Variant& v) { return v.Type() == VT_BSTR && !v.Str().IsNull(); }

// The state name and identifier translations: the method's object kind and direction.
struct StateTranslation {
    std::u16string_view method;
    ACDObjectsType kind;
    bool toName;
};
constexpr StateTranslation kStateTranslations[] = {
    {u"GetAgentStateName", ACDObjectsType_Agent, true},
    {u"GetAgentStateID", ACDObjectsType_Agent, false},
    {u"GetAgentSessionStateName", ACDObjectsType_AgentSession, true},
    {u"GetAgentSessionStateID", ACDObjectsType_AgentSession, false},
    {u"GetCustomerSessionStateName", ACDObjectsType_CustomerSession, true},
    {u"GetCustomerSessionStateID", ACDObjectsType_CustomerSession, false},
};

} // namespace

CACDDeskGateor::Counted::Counted() { CountAgentWrapperIn(); }
CACDDeskGateor::Counted::~Counted() { CountAgentWrapperOut(); }

CACDDeskGateor::CACDDeskGateor() : CRemoteWrapper(nullptr)
{
    // Any length: the account names the agent whole.
    std::u16string account = Utf8ToUtf16(RemoteLink::CallingAccountName());
    Security::CServerScope asServer;
    CheckComResult(CoCreateInstance(CLSID_ACDConnection, nullptr, CLSCTX_ALL, IID_IACDConnection, connection_.PutVoid()));
    loginName_ = account;
    CheckComResult(connection_->GetAgentByLoginName(Bstr(account), agent_.Put()));
    if (!agent_) ThrowComError(E_FAIL);
    SetDistributorObject(agent_.Get());
}

CACDDeskGateor::CACDDeskGateor(ComPtr<IACDAgent> agent, ComPtr<IACDConnection> connection)
    : CRemoteWrapper(agent.Get()), agent_(std::move(agent)), connection_(std::move(connection))
{
}

CACDDeskGateor::~CACDDeskGateor() = default;

HRESULT CACDDeskGateor::InvokeMethod(const Bstr& name, const Variant* in, Variant* out)
{
    if (name.IsNull()) return E_INVALIDARG;
    // A property read needs somewhere to go, a property write something to write.
    const RemoteCallName::Kind kind = ParseRemoteCallName(name.View()).kind;
    if ((kind == RemoteCallName::Get && !out) || (kind == RemoteCallName::Put && !in)) return E_INVALIDARG;
    const bool mayWrite = CallersOwn() || CallerMayActForOthers();
    const Variant empty;
    const Variant& value = in ? *in : empty;
    return InvokeAsServer([&] {
        const std::u16string_view method = name.View();
        const RemoteCallName call = ParseRemoteCallName(method);
        auto checkMayWrite = [&] {
            if (!mayWrite) ThrowComError(E_ACCESSDENIED);
        };
        Variant result;
        bool answers = true;
        if (call.kind == RemoteCallName::Put) {
            checkMayWrite();
            Put(call.name, value);
            answers = false;
        } else if (call.kind == RemoteCallName::Get) {
            Get(call.name, result);
        } else if (method == u"OpenSession") {
            checkMayWrite();
            OpenSession(value);
            answers = false;
        } else if (method == u"OpenSessionEx") {
            checkMayWrite();
            OpenSessionEx(value);
            answers = false;
        } else if (method == u"GetCustomerSessionByID") {
            ComPtr<IACDCustomerSession> session;
            CheckComResult(connection_->GetCustomerSessionByID(AsString(value), session.Put()));
            result = Variant(WrapCustomerSession(std::move(session), nullptr).Get());
        } else if (method == u"SetTemporaryState") {
            checkMayWrite();
            SetTemporaryState(value);
            answers = false;
        } else if (method == u"GetQueueNames" || method == u"GetQueueByName") {
            ComPtr<IACDQueueCollection> queues;
            CheckComResult(SupervisorView()->get_Queues(queues.Put()));
            std::int32_t count = 0;
            CheckComResult(queues->get_Count(&count));
            const bool byName = method == u"GetQueueByName";
            const Bstr wanted = byName ? AsString(value) : Bstr();
            SafeArray names(VT_VARIANT, byName ? 0 : static_cast<ULONG>(count));
            for (std::int32_t i = 0; i < count; ++i) {
                ComPtr<IACDQueue> queue;
                CheckComResult(queues->get_Item(i, queue.Put()));
                Bstr display;
                CheckComResult(queue->get_DisplayName(&display));
                if (!byName) {
                    CheckComResult(names.Put({i}, Variant(display)));
                } else if (display.View() == wanted.View()) {
                    result = Variant(WrapQueue(std::move(queue), connection_).Get());
                    break;
                }
            }
            if (byName && result.IsEmpty()) ThrowComError(E_INVALIDARG);
            if (!byName) result = Variant::FromArray(std::move(names));
        } else {
            const StateTranslation* translation = nullptr;
            for (const auto& t : kStateTranslations)
                if (t.method == method) translation = &t;
            if (!translation) ThrowComError(kProcedureNotFound);
            if (translation->toName) {
                Assert(value.Type() == VT_I4, "Assertion failed - vtValueIn->vt == VT_I4");
                Bstr stateName;
                CheckComResult(connection_->GetStateName(value.I4(), translation->kind, &stateName));
                result = Variant(stateName);
            } else {
                Assert(value.Type() == VT_BSTR, "Assertion failed - vtValueIn->vt == VT_BSTR");
                std::int32_t id = 0;
                CheckComResult(connection_->RegisterCustomState(value.Str(), translation->kind, Bstr(), &id));
                result = Variant(id);
            }
        }
        if (answers && out) *out = std::move(result);
    });
}

void CACDDeskGateor::Get(std::u16string_view property, Variant& out)
{
    auto text = [&](HRESULT (IACDAgent::*read)(Bstr*)) {
        Bstr v;
        CheckComResult((agent_.Get()->*read)(&v));
        out = Variant(v);
    };
    if (property == u"AgentName" || property == u"DisplayName") {
        text(&IACDAgent::get_DisplayName);
    } else if (property == u"LoginName") {
        text(&IACDAgent::get_LoginName);
    } else if (property == u"AgentID") {
        text(&IACDAgent::get_AgentID);
    } else if (property == u"State") {
        std::int32_t state = 0;
        CheckComResult(agent_->get_State(&state));
        out = Variant(state);
    } else if (property == u"AgentStates") {
        CheckComResult(connection_->GetRegisteredStates(ACDObjectsType_Agent, &out));
    } else if (property == u"AgentSessionStates") {
        CheckComResult(connection_->GetRegisteredStates(ACDObjectsType_AgentSession, &out));
    } else if (property == u"CustomerSessionStates") {
        CheckComResult(connection_->GetRegisteredStates(ACDObjectsType_CustomerSession, &out));
    } else if (property == u"Sessions") {
        ComPtr<IACDAgentSessionCollection> sessions;
        CheckComResult(agent_->get_Sessions(sessions.Put()));
        std::int32_t count = 0;
        if (sessions) CheckComResult(sessions->get_Count(&count));
        const std::int32_t ended = EndedStateId(connection_.Get());
        std::vector<ComPtr<IUnknown>> live;
        for (std::int32_t i = 0; i < count; ++i) {
            ComPtr<IACDAgentSession> session;
            CheckComResult(sessions->get_Item(i, session.Put()));
            std::int32_t state = 0;
            CheckComResult(session->get_State(&state));
            if (state == ended) continue;
            auto wrapper = WrapAgentSession(std::move(session), this);
            ComPtr<IDispatch> dispatch;
            CheckComResult(wrapper->QueryInterface(IID_IDispatch, dispatch.PutVoid()));
            live.emplace_back(static_cast<IUnknown*>(dispatch.Get()));
        }
        SafeArray array(VT_UNKNOWN, static_cast<ULONG>(live.size()));
        for (std::size_t i = 0; i < live.size(); ++i)
            CheckComResult(array.Put({static_cast<LONG>(i)}, Variant(live[i].Get())));
        out = Variant::FromArray(std::move(array));
    } else if (property == u"AllAgents") {
        ComPtr<IACDAgentCollection> agents;
        CheckComResult(SupervisorView()->get_Agents(agents.Put()));
        std::int32_t count = 0;
        CheckComResult(agents->get_Count(&count));
        const ComPtr<IUnknown> self = IdentityOf(agent_.Get());
        std::vector<ComPtr<IUnknown>> others;
        for (std::int32_t i = 0; i < count; ++i) {
            ComPtr<IACDAgent> agent;
            CheckComResult(agents->get_Item(i, agent.Put()));
            if (IdentityOf(agent.Get()).Get() == self.Get()) continue;
            others.push_back(WrapAgent(std::move(agent), connection_));
        }
        SafeArray array(VT_UNKNOWN, static_cast<ULONG>(others.size()));
        for (std::size_t i = 0; i < others.size(); ++i)
            CheckComResult(array.Put({static_cast<LONG>(i)}, Variant(others[i].Get())));
        out = Variant::FromArray(std::move(array));
    } else if (property == u"AgentChangableStates") {
        out = CustomStateList();
    } else {
        out = Variant();
    }
}

void CACDDeskGateor::Put(std::u16string_view property, const Variant& value)
{
    if (property == u"State") {
        Variant state;
        CheckComResult(ChangeType(state, value, VT_I4));
        CheckComResult(agent_->put_State(state.I4()));
        return;
    }
    CheckComResult(agent_->put_Property(Bstr(property), &value));
}

bool CACDDeskGateor::HasSession(std::u16string_view type)
{
    ComPtr<IACDAgentSessionCollection> sessions;
    CheckComResult(agent_->get_Sessions(sessions.Put()));
    std::int32_t count = 0;
    if (sessions) CheckComResult(sessions->get_Count(&count));
    if (type.empty()) return count > 0;
    const std::int32_t ended = EndedStateId(connection_.Get());
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<IACDAgentSession> session;
        CheckComResult(sessions->get_Item(i, session.Put()));
        std::int32_t state = 0;
        Bstr sessionType;
        CheckComResult(session->get_State(&state));
        CheckComResult(session->get_Type(&sessionType));
        if (state != ended && sessionType.View() == type) return true;
    }
    return false;
}

std::optional<std::u16string> CACDDeskGateor::WorkstationForNewSession()
{
    if (!IdentifyWorkstation()) return std::nullopt;
    return ClientWorkstation();
}

void CACDDeskGateor::OpenSession(const Variant& in)
{
    const Bstr type = AsString(in);
    if (HasSession(type.View())) return;
    const std::optional<std::u16string> workstation = WorkstationForNewSession();
    ComPtr<IACDAgentSession> session;
    CheckComResult(agent_->OpenAgentSession(type, workstation ? Bstr(*workstation) : Bstr(), VARIANT_FALSE, session.Put()));
}

void CACDDeskGateor::OpenSessionEx(const Variant& in)
{
    Assert(in.Type() == (VT_ARRAY | VT_VARIANT) && in.Array(), "Assertion failed - vtValueIn->vt == (VT_ARRAY|VT_VARIANT)");
    if (HasSession(u"")) return;
    const std::optional<std::u16string> workstation = WorkstationForNewSession();
    ComPtr<IACDSessionCreationParameters> parameters;
    CheckComResult(connection_->CreateSessionParameters(Bstr(), Bstr(), Bstr(), VARIANT_FALSE, parameters.Put()));
    const auto items = in.Array()->Elements();
    for (std::size_t index = 0; index < items.size(); index += 2) {
        const Variant& name = items[index];
        Assert(IsString(name), "Assertion failed - vtName.vt==VT_BSTR && vtName.bstrVal");
        Assert(index + 1 < items.size(), "Assertion failed - GetSize()>(UINT)index");
        const Variant& value = items[index + 1];
        const std::u16string_view key = name.Str().View();
        if (key == u"Type" || key == u"Address" || key == u"SessionID") {
            Assert(IsString(value), "Assertion failed - vtValue.vt==VT_BSTR && vtValue.bstrVal");
            CheckComResult(key == u"Type"      ? parameters->put_Type(value.Str())
                           : key == u"Address" ? parameters->put_Address(value.Str())
                                               : parameters->put_SessionID(value.Str()));
        } else if (key == u"Isrestorable") {
            Assert(value.Type() == VT_BOOL, "Assertion failed - vtValue.vt==VT_BOOL");
            CheckComResult(parameters->put_IsRestorable(value.Bool()));
        } else {
            CheckComResult(parameters->put_Property(name.Str(), &value));
        }
    }
    ComPtr<IACDAgentSession> session;
    CheckComResult(agent_->OpenAgentSessionEx(parameters.Get(), workstation ? Bstr(*workstation) : Bstr(), session.Put()));
}

void CACDDeskGateor::SetTemporaryState(const Variant& in)
{
    if ((in.Type() != (VT_ARRAY | VT_VARIANT) && in.Type() != (VT_ARRAY | VT_I4)) || !in.Array())
        ThrowComError(E_INVALIDARG);
    std::int32_t values[3] = {0, 0, 0};
    const auto items = in.Array()->Elements();
    for (std::size_t i = 0; i < items.size() && i < 3; ++i) {
        Variant number;
        CheckComResult(ChangeType(number, items[i], VT_I4));
        values[i] = number.I4();
    }
    CheckComResult(agent_->SetTemporaryState(values[0], values[1], values[2]));
}

ComPtr<IACDSupervisorSession> CACDDeskGateor::SupervisorView()
{
    ComPtr<IACDSupervisorSession> view;
    CheckComResult(connection_->OpenSupervisorSession(view.Put()));
    if (!view) ThrowComError(E_FAIL);
    return view;
}

std::u16string CACDDeskGateor::ClientWorkstation()
{
    std::lock_guard g(workstationLock_);
    if (workstationName_) return *workstationName_;
    ComPtr<IKelvoConnectionMonitor> monitor;
    CheckComResult(connection_->QueryInterface(IID_IKelvoConnectionMonitor, monitor.PutVoid()));
    ComPtr<IKelvoConnectionInfoCollection> connections;
    CheckComResult(monitor->get_Connections(connections.Put()));
    std::int32_t count = 0;
    CheckComResult(connections->get_Count(&count));
    // An agent made by "AllAgents" has no login: only a connection without one would match.
    const std::u16string login = Lower(loginName_ ? std::u16string_view(*loginName_) : std::u16string_view());
    std::vector<ComPtr<IKelvoConnectionInfo>> kept;
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<IKelvoConnectionInfo> info;
        if (FAILED(connections->Item(i, info.Put())) || !info) continue;
        Bstr name;
        if (SUCCEEDED(info->get_LoginName(&name)) && Lower(name.View()) == login) kept.push_back(info);
    }
    ComPtr<IKelvoConnectionInfo> mine;
    if (kept.size() == 1) {
        mine = kept.front();
    } else {
        const ComPtr<IUnknown> self = IdentityOf(static_cast<IACDAgentNotification*>(this));
        for (const auto& info : kept) {
            ComPtr<IKelvoObjectCollection> objects;
            std::int32_t n = 0;
            if (FAILED(info->get_Objects(objects.Put())) || !objects || FAILED(objects->get_Count(&n))) continue;
            for (std::int32_t i = 0; i < n && !mine; ++i) {
                ComPtr<IUnknown> object;
                if (SUCCEEDED(objects->Item(i, object.Put())) && IdentityOf(object.Get()).Get() == self.Get()) mine = info;
            }
            if (mine) break;
        }
    }
    Assert(static_cast<bool>(mine), "Assertion failed - pThisConnectionInfo", E_FAIL);
    Bstr workstation;
    if (FAILED(mine->get_WorkstationName(&workstation))) CheckComResult(mine->get_WorkstationAddress(&workstation));
    workstationName_ = std::u16string(workstation.View());
    return *workstationName_;
}

HRESULT CACDDeskGateor::OnSessionCreated(IACDAgentSession* pSession)
{
    if (!pSession) return S_OK;
    try {
        auto wrapper = WrapAgentSession(ComPtr<IACDAgentSession>(pSession), this);
        ComPtr<IUnknown> identity;
        CheckComResult(wrapper->QueryInterface(IID_IUnknown, identity.PutVoid()));
        Raise(u"SessionCreated", Variant(identity.Get()));
    } catch (const ComError&) {
    } catch (const std::bad_alloc&) {
    }
    return S_OK;
}

HRESULT CACDDeskGateor::OnStateChanged(std::int32_t State)
{
    Raise(u"State", Variant(State));
    return S_OK;
}

ComPtr<IUnknown> WrapAgent(ComPtr<IACDAgent> agent, ComPtr<IACDConnection> connection)
{
    auto wrapper = CACDDeskGateor::Make(std::move(agent), std::move(connection));
    ComPtr<IUnknown> identity;
    CheckComResult(wrapper->QueryInterface(IID_IUnknown, identity.PutVoid()));
    return identity;
}

} // namespace KELvo::Acd::Desk
