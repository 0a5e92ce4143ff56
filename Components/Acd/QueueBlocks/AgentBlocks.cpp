// The agent state block (sets the state of the scenario's agent by name, "Logoff" first
// finishing her distributions) and the transfer-on-session-end block (protects the call
// and leaves an object whose release blind-transfers it).
#include "Components/Acd/QueueBlocks/QueueBlockClasses.h"

namespace KELvo::Acd::Blocks {

namespace {

// Transfers the call to its address when the session context lets it go.
class CTransferOnRelease final : public Platform::ComObject<CTransferOnRelease, Platform::IUnknown> {
public:
    CTransferOnRelease(ComPtr<Tel::ITBasicCallControl> call, Bstr destination)
        : call_(std::move(call)), destination_(std::move(destination))
    {
    }
    // Runs when the last reference goes, on whichever thread drops it. A destructor has nobody to
    // report to, so the result of the transfer is ignored.
    ~CTransferOnRelease() override
    {
        if (call_) call_->BlindTransfer(destination_);
    }

private:
    ComPtr<Tel::ITBasicCallControl> call_;
    Bstr destination_;
};

} // namespace

std::int32_t CChangeAgentState::LoadConfig(IConfigObjectReader*)
{
    // Opened once when the block is configured; the runs reach it through TheBlock() to turn state
    // names into identifiers.
    connection = OpenConnection();
    return 1;
}

// Returns 0 when the agent's state was changed and 1 when there was nothing to change: no state
// name was given, or she is already in that state. Failures are raised.
std::int32_t CChangeAgentStateRun::Execute(IDispatchEx*, IDispatchEx* context, IDispatchEx* params, IEventObject*)
{
    Variant status;
    const HRESULT fetched = FetchParam(params, u"Status", status);
    // A missing "Status" is not an error: the value stays empty, the name becomes empty and the
    // run ends with 1 below.
    if (fetched != Platform::DISP_E_UNKNOWNNAME) Check(fetched);
    Variant text;
    if (status.Type() == Platform::VT_UNKNOWN || status.Type() == Platform::VT_DISPATCH) {
        // An object given as the status is first brought to its dispatch form, and the text
        // conversion below works from that.
        Variant dispatch;
        Check(Platform::ChangeType(dispatch, status, Platform::VT_DISPATCH));
        status = dispatch;
    }
    if (!status.IsEmpty()) Check(Platform::ChangeType(text, status, Platform::VT_BSTR));
    const std::u16string name = status.IsEmpty() ? std::u16string() : std::u16string(text.Str().View());
    if (name.empty()) return 1;

    Variant item = ReadItem(context, u"AgentSession");
    Variant object;
    Check(Platform::ChangeType(object, item, Platform::VT_UNKNOWN));
    if (!object.Unknown()) ThrowComError(Platform::E_POINTER);
    ComPtr<IACDAgentSession> session;
    Check(object.Unknown()->QueryInterface(IACDAgentSession::iid, session.PutVoid()));

    // The comparison is exact, so "logoff" would be handled as an ordinary state name. The
    // distributions are finished before the state is put; a failure in the loop ends the run with
    // the agent's state unchanged.
    if (name == u"Logoff") {
        ComPtr<IACDCustomerSessionCollection> parties;
        Check(session->get_Parties(parties.Put()));
        ComPtr<IACDSessionManager> manager;
        Check(session->QueryInterface(IACDSessionManager::iid, manager.PutVoid()));
        // Read once before the loop, so the loop runs over the number of parties the session had
        // at this moment.
        std::int32_t count = 0;
        Check(parties->get_Count(&count));
        for (std::int32_t i = 0; i < count; ++i) {
            ComPtr<IACDCustomerSession> party;
            Check(parties->get_Item(i, party.Put()));
            if (!party) ThrowComError(Platform::E_POINTER);
            Bstr id;
            Check(party->get_SessionID(&id));
            ComPtr<IACDDistribution> distribution;
            // The agent's session, seen as a session manager, gives the distribution that belongs
            // to the party's session identifier; finishing acts on that object.
            Check(manager->Distribute(id, distribution.Put()));
            if (!distribution) ThrowComError(Platform::E_POINTER);
            Check(distribution->Finish());
        }
    }
    ComPtr<IACDAgent> agent;
    Check(session->get_AgentInfo(agent.Put()));
    if (!agent) ThrowComError(Platform::E_POINTER);
    // The agent holds her state as a number, so the name is exchanged for its identifier before it
    // can be compared or put.
    const std::int32_t id = RegisterState(TheBlock().connection.Get(), name.c_str(), ACDObjectsType_Agent);
    std::int32_t current = 0;
    Check(agent->get_State(&current));
    // Putting the state she already has is avoided, and the caller is told by the 1 that nothing
    // changed.
    if (current == id) return 1;
    Check(agent->put_State(id));
    return 0;
}

std::int32_t CTransferOnSessionEndRun::Execute(IDispatchEx*, IDispatchEx* context, IDispatchEx* params, IEventObject*)
{
    ComPtr<ITAPIContext> tapi = GetTAPIContext(context);
    ComPtr<Tel::ITCallInfo> call = CurrentCall(tapi.Get());
    ComPtr<Tel::ITBasicCallControl> control;
    Check(call->QueryInterface(Tel::ITBasicCallControl::iid, control.PutVoid()));
    Bstr address;
    Check(ReadWideParam(params, u"DestinationAddress", address));
    // Checked before the context is touched: an empty address leaves the call unprotected and no
    // transfer object behind.
    if (address.View().empty())
        ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - ::SysStringLen(vtAddress.bstrVal)");
    ComPtr<CTransferOnRelease> transfer = CTransferOnRelease::Make(control, address);
    try {
        // Protection is put before the transfer object. A context that refuses it does not stop
        // the block: the error is dropped and the transfer is still arranged.
        PutByName(context, Bstr(u"TAPICallProtection"), Variant().SetI2(-1));
    } catch (const ComError&) {
    }
    try {
        // The context holds the only reference: its release, or the next run's put, transfers.
        Variant value(static_cast<Platform::IUnknown*>(transfer.Get()));
        // The variant has its own reference by now. Were this one kept to the end of the method, a
        // failed put would still transfer, but later; so the variant's release at the end of the
        // try block transfers the call at once if the context did not take the object.
        transfer = nullptr;
        PutByName(context, Bstr(u"TransferOnReleaseObject"), value);
    } catch (const ComError&) {
    }
    return 0;
}

} // namespace KELvo::Acd::Blocks
