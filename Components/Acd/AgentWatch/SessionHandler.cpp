/*
 * Runs one agent session: it sets up the call connector and line handler, publishes the connector,
 * and turns the session's named actions into calls on them. Start builds the handler and calls
 * Run, which reads the settings, wires the parts, subscribes to the line and session, and finally
 * reports the initialization as finished. From then on OnAction serves requests until
 * OnSessionEnded queues the detaching. Detach undoes whatever Run got done, so it serves a failed
 * start as well as a normal end. The connector, operations, cookies and state flags change under
 * lock_, because a session may end while Run is still working.
 */
#include "Components/Acd/AgentWatch/SessionHandler.h"

#include "Components/Acd/AgentWatch/CallHelpers.h"
#include "Components/Acd/AgentWatch/LineHandler.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ConnectionPoints.h"
#include "Components/Crew/SerialTaskQueue.h"
#include "Platform/Com/ConnectionPoint.h"

#include <vector>

namespace KELvo::Acd {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;

namespace {

// What "Answer" writes into the connector's call: the flag that makes the connector join
// the customer when the headset call it answered goes away.
constexpr char16_t kConnectSessionFlag[] = u"<xml><KELvoXML><ConnectSessionFlag _i=\"-1\"/></KELvoXML></xml>";
constexpr char16_t kCallConnector[] = u"CallConnector";

// Raises when the conversion fails; within OnAction that becomes the error returned to the
// session.
Variant Converted(const Variant& value, Platform::VARTYPE type)
{
    Variant out;
    CheckComResult(Platform::ChangeType(out, value, type));
    return out;
}

bool Flag(const Variant& value) { return Converted(value, Platform::VT_BOOL).Bool() != Platform::VARIANT_FALSE; }
Bstr Text(const Variant& value) { return Converted(value, Platform::VT_BSTR).Str(); }

using KELvo::Acd::CallsOf;

// The using-declaration above keeps the overload for a call collection visible; this function
// would otherwise hide it from the call in its last line.
std::vector<ComPtr<ISwitchboardCall>> CallsOf(ISwitchboardPrivateLine* line)
{
    ComPtr<ISwitchboardCalls> calls;
    CheckComResult(line->get_Calls(calls.Put()));
    return CallsOf(calls.Get());
}

// Lines are matched by GUID and not by pointer. A null line or an unreadable GUID counts as
// different.
bool SameLine(ISwitchboardLine* a, ISwitchboardLine* b)
{
    if (!a || !b)
        return false;
    Bstr ga, gb;
    return Platform::SUCCEEDED(a->get_Guid(&ga)) && Platform::SUCCEEDED(b->get_Guid(&gb)) && ga.View() == gb.View();
}

// The detaching as a pool job; it holds the handler until it has run.
class CDetachJob final : public CTask {
public:
    explicit CDetachJob(ComPtr<CAgentSessionHandler> handler) : handler_(std::move(handler)) {}
    void Run() override { handler_->Detach(); }

private:
    ComPtr<CAgentSessionHandler> handler_;
};

} // namespace

CAgentSessionHandler::CAgentSessionHandler(HandlerKind kind, CHandlerStart start)
    : kind_(kind), start_(std::move(start))
{
}

CAgentSessionHandler::~CAgentSessionHandler() = default;

ComPtr<CAgentSessionHandler> CAgentSessionHandler::Start(HandlerKind kind, CHandlerStart start, bool autoAnswer)
{
    ComPtr<CAgentSessionHandler> handler = Make(kind, std::move(start));
    try {
        handler->Run(kind, autoAnswer);
    } catch (...) {
        // Run may have stopped after publishing or subscribing, and the line handler may already
        // hold this object; Detach releases what was reached.
        handler->Detach();
        throw;
    }
    return handler;
}

void CAgentSessionHandler::Run(HandlerKind kind, bool autoAnswer)
{
    manager_ = Query<IACDSessionManager>(start_.session.Get());
    line_ = Query<ISwitchboardPrivateLine>(start_.line.Get());
    reports_ = std::make_unique<CSessionReports>(manager_, kind);

    CheckComResult(manager_->SetPropertyValue(Bstr(u"AvailableActions"), Variant(kAvailableActions),
                                              Platform::VARIANT_FALSE));

    ComPtr<IACDAgent> agent;
    CheckComResult(start_.session->get_AgentInfo(agent.Put()));
    // The connection is needed for the settings read next, so a start without one ends here.
    if (!agent || !start_.connection)
        ThrowComError(Platform::E_POINTER);
    settings_ = ReadHandlerSettings(agent.Get(), start_.connection.Get());

    ComPtr<IVirtualPBX> pbx;
    CheckComResult(line_->get_Parent(pbx.Put()));
    if (!pbx)
        ThrowComErrorFormat(Platform::E_FAIL, u"Assertion failed - pSwitchboard");
    const char16_t* connectorName = kind == HandlerKind::Phone ? u"ACDConnector" : u"ACDGarnitureConnector";
    CConnectorSetup setup{kind, nullptr, start_.recordAssistant, start_.dialAssistantLine, start_.beforeConnectBlock};
    CheckComResult(pbx->FindLineByName(Bstr(connectorName), setup.connectorLine.Put()));
    if (!setup.connectorLine)
        ThrowComErrorFormat(Platform::E_FAIL, u"Assertion failed - pConnectorLine");
    auto connector = CCallConnector::Make(std::move(setup), this);
    // The line handler holds its owner until the session ends (Detach lets go).
    auto lineHandler = CAgentLineHandler::Make(start_.recordAssistant, start_.dialAssistantLine, this,
                                               ComPtr<CAgentSessionHandler>(this), start_.beforeConnectBlock);
    connector->SetLineHandler(lineHandler);
    // The shared pointer does not delete the line handler: its deleter only drops the reference
    // captured in keep. The handler thus lives by its reference count while callers share it as an
    // operations object.
    SetCallOperations(std::shared_ptr<CCallOperations>(
        lineHandler.Get(), [keep = lineHandler](CCallOperations*) mutable { keep = nullptr; }));
    if (kind == HandlerKind::Headset) {
        connector->SetAutoAnswer(autoAnswer);
        CheckHeadsetIdle();
    }
    {
        // Stored only when the connector has its line handler and mode, since OnAction refuses
        // requests as long as this member is null.
        std::lock_guard g(lock_);
        connector_ = connector;
    }

    // Publishing: the service context's member first, then the session's property.
    auto* connectorDispatch = static_cast<Platform::IDispatch*>(connector.Get());
    if (start_.serviceContext) {
        Platform::DISPID id = 0;
        CheckComResult(start_.serviceContext->GetDispID(Bstr(kCallConnector),
                                                        Platform::fdexNameCaseSensitive | Platform::fdexNameEnsure, &id));
        Variant arg(connectorDispatch);
        // A property put through IDispatch must pass its value as an argument named
        // DISPID_PROPERTYPUT, hence one argument and one name.
        Platform::DISPID named = Platform::DISPID_PROPERTYPUT;
        Platform::DISPPARAMS args{&arg, &named, 1, 1};
        {
            std::lock_guard g(lock_);
            // Set before the call: GetDispID has already created the member, so Detach has to
            // delete it even if the assignment fails.
            published_ = true;
        }
        CheckComResult(start_.serviceContext->InvokeEx(id, 0x400, Platform::DISPATCH_PROPERTYPUT, &args, nullptr,
                                                       nullptr, nullptr));
    }
    CheckComResult(manager_->SetPropertyValue(Bstr(kCallConnector), Variant(connectorDispatch), Platform::VARIANT_FALSE));

    // The advises run outside the lock: both reach another module's connection point. The
    // lock keeps the cookies, and a session that ended meanwhile has its advise taken back
    // at once.
    const Platform::DWORD lineCookie =
        AdviseConnectionPoint(Query<Platform::IConnectionPointContainer>(line_.Get()).Get(),
                              Platform::IidOf<ISwitchboardLinePrivateEventNotification>(),
                              static_cast<ISwitchboardLinePrivateEventNotification*>(connector.Get()));
    {
        std::lock_guard g(lock_);
        lineCookie_ = lineCookie;
    }
    const Platform::DWORD sessionCookie =
        AdviseConnectionPoint(Query<Platform::IConnectionPointContainer>(start_.session.Get()).Get(),
                              Platform::IidOf<IACDSessionHandlerNotification>(),
                              static_cast<IACDSessionHandlerNotification*>(this));
    bool ended = false;
    {
        std::lock_guard g(lock_);
        sessionCookie_ = sessionCookie;
        // If a Detach ran between the subscription and this block, it found cookie 0 and left the
        // subscription in place. Reading detached_ under the same lock shows this, and a second
        // Detach takes the stored cookie back.
        ended = detached_;
    }
    if (ended) {
        Detach();
        return;
    }
    // Last, when the connector is published and both subscriptions stand; a session that has
    // already ended does not get here.
    CheckComResult(manager_->FinishInitialization());
}

// Reports the line free if it has no call, or one call whose peers are all on virtual lines, which
// is hung up first. A single call without peers is treated the same way. With two or more calls
// nothing is changed.
void CAgentSessionHandler::CheckHeadsetIdle()
{
    const auto calls = CallsOf(line_.Get());
    if (calls.size() > 1)
        return;
    if (calls.size() == 1) {
        for (const auto& peer : PeersOf(calls[0].Get())) {
            ComPtr<ISwitchboardLine> peerLine = ParentOf(peer.Get());
            // A peer whose line or kind cannot be read is treated as a real party, so its call is
            // not cut off.
            SwitchboardLineKind kind = SwitchboardLineKind_Internal;
            if (!peerLine || Platform::FAILED(peerLine->get_Kind(&kind)) || kind != SwitchboardLineKind_Virtual)
                return; // a real party: the line's own state stays
        }
        CheckComResult(calls[0]->Disconnect(CCR_DISCONNECT_NORMAL));
    }
    reports_->LineFree(false);
}

// Looks through the agent's calls for those with a peer on the connector's line.
void CAgentSessionHandler::Answer()
{
    ISwitchboardLine* connectorLine = connector_->ConnectorLine();
    for (const auto& call : CallsOf(line_.Get()))
        for (const auto& peer : PeersOf(call.Get())) {
            if (!SameLine(ParentOf(peer.Get()).Get(), connectorLine))
                continue;
            // The data must be in place before the hang-up, because the connector acts on it when
            // the headset call goes away.
            CheckComResult(peer->put_Data(Bstr(kConnectSessionFlag)));
            CheckComResult(call->Disconnect(CCR_DISCONNECT_NORMAL));
            // Leaves only the search through this call's peers; the line's remaining calls are
            // still examined.
            break;
        }
}

void CAgentSessionHandler::SetCallOperations(std::shared_ptr<CCallOperations> operations)
{
    std::lock_guard g(lock_);
    operations_ = std::move(operations);
}

std::shared_ptr<CCallOperations> CAgentSessionHandler::Operations()
{
    // The caller gets its own share, so an operation in progress keeps its object even if Detach
    // drops the member meanwhile.
    std::lock_guard g(lock_);
    return operations_;
}

HRESULT CAgentSessionHandler::OnAction(std::int32_t cookie, const Bstr& action, const Variant& param)
{
    // A null action is refused for both kinds, an empty one only for a headset; for a phone it
    // matches no name below and returns S_OK.
    if (action.IsNull() || (kind_ == HandlerKind::Headset && action.View().empty()))
        return Platform::E_INVALIDARG;
    {
        std::lock_guard g(lock_);
        if (!connector_)
            return Platform::E_FAIL;
    }
    const std::u16string_view name = action.View();
    const bool headset = kind_ == HandlerKind::Headset;
    try {
        // The call operations are the line handler's; an action that needs them before the
        // line handler is there is refused.
        auto ops = [this]() -> std::shared_ptr<CCallOperations> {
            // Detach empties the operations but leaves connector_ set, so a late request passes
            // the check above and is refused here.
            auto operations = Operations();
            if (!operations)
                ThrowComErrorFormat(Platform::E_FAIL, u"Assertion failed - m_pCallOperations");
            return operations;
        };
        // A name that matches nothing returns S_OK without effect, and so do the two headset
        // actions when sent to a phone handler.
        if (headset && name == u"SetAutoAnswerMode")
            connector_->SetAutoAnswer(Flag(param));
        else if (headset && name == u"Answer")
            Answer();
        else if (name == u"StartRecord")
            ops()->StartRecord();
        else if (name == u"StopRecord")
            ops()->StopRecord();
        else if (name == u"DropCall")
            ops()->DropCall();
        else if (name == u"Transfer")
            ops()->Transfer(Text(param));
        else if (name == u"ConsultativeTransfer")
            ops()->ConsultativeTransfer(Text(param));
        else if (name == u"FinishConsultativeTransfer")
            ops()->FinishConsultativeTransfer();
        else if (name == u"FinishAsConference")
            ops()->FinishAsConference();
        else if (name == u"NextCall")
            ops()->NextCall();
        else if (name == u"Dial")
            ops()->Dial(Text(param));
        else if (name == u"GetAvailableCallOperations")
            reports_->EnableActions(ops()->OperationsMask());
        else if (name == u"DialTone") {
            // Only a false parameter does something: it ends the tone and returns an empty result
            // under the request's cookie. True is accepted without action.
            if (!Flag(param)) {
                ops()->EndDialTone();
                CheckComResult(manager_->ReturnActionResult(action, Variant(), cookie));
            }
        }
        return Platform::S_OK;
    } catch (const ComError& e) {
        return SetErrorInfoFromComError(e);
    }
}

HRESULT CAgentSessionHandler::OnSessionEnded()
{
    bool loggedOn = false;
    {
        std::lock_guard g(lock_);
        // Taken and cleared in one step, so a repeated end report does not log the user off twice.
        loggedOn = std::exchange(start_.loggedOn, false);
    }
    // The agent leaves the terminal the binding put her on; a failed logoff does not keep
    // the handler attached.
    if (loggedOn && start_.locator)
        start_.locator->LogoffUser(start_.userId);
    try {
        // Detaching gives back the subscription this very call came through, so it is moved to the
        // pool; only when queuing fails does it run here.
        QueueJob(new CDetachJob(ComPtr<CAgentSessionHandler>(this)));
    } catch (const ComError&) {
        Detach();
    }
    return Platform::S_OK;
}

// May run more than once: the cookies, the published flag and the operations are taken out under
// the lock, so a repeat finds them empty. connector_ stays set, so the connector and its line
// handler are told to detach each time.
void CAgentSessionHandler::Detach() noexcept
{
    Platform::DWORD lineCookie = 0, sessionCookie = 0;
    bool published = false;
    ComPtr<CCallConnector> connector;
    std::shared_ptr<CCallOperations> operations;
    {
        std::lock_guard g(lock_);
        detached_ = true;
        lineCookie = std::exchange(lineCookie_, 0);
        sessionCookie = std::exchange(sessionCookie_, 0);
        published = std::exchange(published_, false);
        connector = connector_;
        operations = std::move(operations_);
    }
    // The outside calls work on the local copies without the lock held.
    if (connector)
        connector->Detach();
    if (connector && connector->LineHandler())
        connector->LineHandler()->Detach();
    try {
        if (published && start_.serviceContext)
            start_.serviceContext->DeleteMemberByName(Bstr(kCallConnector), Platform::fdexNameCaseSensitive);
        // Each condition stands for a stage that a failed Run may not have reached; manager_, for
        // instance, is still null if its first query raised.
        if (manager_ && connector)
            manager_->SetPropertyValue(Bstr(kCallConnector), Variant(), Platform::VARIANT_FALSE);
        if (lineCookie)
            UnadviseConnectionPoint(Query<Platform::IConnectionPointContainer>(line_.Get()).Get(),
                                    Platform::IidOf<ISwitchboardLinePrivateEventNotification>(), lineCookie);
        if (sessionCookie)
            UnadviseConnectionPoint(Query<Platform::IConnectionPointContainer>(start_.session.Get()).Get(),
                                    Platform::IidOf<IACDSessionHandlerNotification>(), sessionCookie);
    } catch (...) {
    }
}

} // namespace KELvo::Acd
