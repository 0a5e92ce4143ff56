/*
 * Passes what happens on the agent's line to the session manager. The line's condition goes out as
 * a session state, mostly paired with the agent's availability, and the rest as named action
 * results. Only the last added party is remembered from one report to the next, under the lock.
 * ReadHandlerSettings stands apart and reads the handler's numbers from the agent and the
 * connection.
 */
#include "Components/Acd/AgentWatch/SessionReports.h"

#include "Components/Acd/AgentWatch/StateMonitor.h"
#include "Components/Common/Module/ComErrors.h"

namespace KELvo::Acd {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::Variant;

CSessionReports::CSessionReports(ComPtr<IACDSessionManager> manager, HandlerKind kind)
    : manager_(std::move(manager)), kind_(kind)
{
}

// Looks the name up among the states the monitor's load registers with the connection, so that
// load must come first.
void CSessionReports::State(std::u16string_view name) { manager_->SetSessionState(ModuleStates().AgentSession(name)); }

void CSessionReports::Available(bool available)
{
    manager_->SetAvailableForDistribution(available ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE);
}

void CSessionReports::Result(const char16_t* action, const Variant& value)
{
    manager_->ReturnActionResult(Bstr(action), value, 0);
}

void CSessionReports::LineFree(bool busy)
{
    if (busy)
        return;
    // State first, availability second; the busy reports go the other way round. So the agent is
    // not offered for distribution while a busy state still stands.
    State(u"Idle");
    Available(true);
}

void CSessionReports::Ringing(bool ringing, bool lineBusy)
{
    if (!ringing) {
        LineFree(lineBusy);
        return;
    }
    Available(false);
    State(u"Alerting");
}

void CSessionReports::DoNotDisturb()
{
    Available(false);
    State(u"Do not Disturb");
}

void CSessionReports::OutOfService()
{
    Available(false);
    State(u"Line is out of Service");
}

void CSessionReports::Connected(ConnectedKind kind)
{
    // Indexed by ConnectedKind, so the order must match the enum: System is 3 and gives "Connected
    // System".
    static constexpr std::u16string_view kNames[] = {u"Connected Outbound", u"Connected Inbound", u"Connected Internal",
                                                     u"Connected System", u"Connected VoiceMail"};
    Available(false);
    State(kNames[static_cast<int>(kind)]);
}

void CSessionReports::LineDisconnected(bool lineBusy)
{
    if (kind_ != HandlerKind::Phone || !lineBusy)
        return;
    Available(false);
    State(u"Disconnected");
}

void CSessionReports::TransferFinished() { State(u"Transfer Finished"); }

void CSessionReports::PartyOffered(const Bstr& id)
{
    if (kind_ == HandlerKind::Headset)
        return;
    {
        // Forgetting lets a party offered again be added again: A added, A offered, A added gives
        // two PartyAdded results, but only one without the offer.
        std::lock_guard g(lock_);
        lastAdded_ = Bstr();
    }
    Result(u"PartyOffered", Variant(id));
}

void CSessionReports::PartyOfferedDirectly(const Bstr& id) { Result(u"PartyOffered", Variant(id)); }

void CSessionReports::PartyAdded(const Bstr& id)
{
    {
        std::lock_guard g(lock_);
        // Only a repeat in a row is dropped: A, A, B, A goes out as A, B, A.
        if (!lastAdded_.IsNull() && lastAdded_.View() == id.View())
            return;
        lastAdded_ = id;
    }
    // Sent after the lock is released, so a call back from the manager into these reports cannot
    // deadlock on it.
    Result(u"PartyAdded", Variant(id));
}

void CSessionReports::PartyRemoved(const Bstr& id) { Result(u"PartyRemoved", Variant(id)); }

void CSessionReports::ConnectionInfo(const std::optional<Bstr>& text)
{
    Result(u"ConnectionInfo", text ? Variant(*text) : Variant());
}

void CSessionReports::EnableActions(std::int32_t mask) { Result(u"EnableActions", Variant(mask)); }

ComPtr<IACDDistribution> CSessionReports::TakeDistribution(const Bstr& id)
{
    ComPtr<IACDDistribution> distribution;
    if (Platform::FAILED(manager_->Distribute(id, distribution.Put())))
        return nullptr;
    return distribution;
}

namespace {

std::optional<Variant> Converted(const Variant& value, Platform::VARTYPE type)
{
    Variant out;
    // Empty is refused first, since COM converts it to 0 or false and an unset timeout would then
    // read as 0.
    if (value.IsEmpty() || Platform::FAILED(Platform::ChangeType(out, value, type)))
        return std::nullopt;
    return out;
}

} // namespace

CHandlerSettings ReadHandlerSettings(IACDAgent* agent, IACDConnection* connection)
{
    CHandlerSettings s;
    Variant adjust;
    CheckComResult(agent->get_Property(Bstr(u"ShouldAdjustWrapupTime"), &adjust));
    if (auto flag = Converted(adjust, Platform::VT_BOOL); flag && flag->Bool() != Platform::VARIANT_FALSE) {
        Variant percent;
        CheckComResult(agent->get_Property(Bstr(u"WrapupTimeAdjustmentPercent"), &percent));
        // 80 percent gives a factor of 0.8; a value that does not convert leaves 1.0.
        if (auto number = Converted(percent, Platform::VT_I4))
            s.wrapupFactor = number->I4() * 0.01;
    }
    Variant timeout;
    CheckComResult(agent->get_Property(Bstr(u"AgentNoAnswerTimeout"), &timeout));
    if (auto number = Converted(timeout, Platform::VT_I4))
        s.agentNoAnswerTimeout = number->I4();
    Variant global;
    CheckComResult(connection->get_Property(Bstr(u"AgentNoAnswerTimeout"), &global));
    if (auto number = Converted(global, Platform::VT_I4))
        s.connectionNoAnswerTimeout = number->I4();
    return s;
}

} // namespace KELvo::Acd
