// The queue entry block: hands the scenario's caller to the distributor as an inbound
// customer session of the named queue (or moves the caller's session there) and starts the
// call monitor that follows the caller's call.
#include "Components/Acd/QueueBlocks/CallMonitor.h"
#include "Components/Acd/QueueBlocks/QueueBlockClasses.h"
#include "Components/Common/StateArchive/StateValues.h"
#include "Components/Switchboard/Switchboard_MSP/KELvoTapiEx.h"
#include "Platform/PropertySet/PropertySetText.h"

#include <cstdio>

namespace KELvo::Acd::Blocks {

namespace {

std::string Hex(HRESULT hr)
{
    // Eight digits and the terminator are the most a 32-bit code needs. There is no prefix:
    // 0x80004005 becomes "80004005".
    char text[16];
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(hr));
    return text;
}

// substr cuts at the end of the text, so a text shorter than the prefix simply compares unequal.
bool StartsWith(std::u16string_view text, std::u16string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Copies the configured values into the session's properties. A value "Session.<name>"
// takes the session context's item, "Service.<name>" the service context's.
void CopySessionProperties(IDispatchEx* params, IDispatchEx* service, IDispatchEx* context, IACDCustomerSession* session)
{
    Bstr text;
    Check(ReadWideParam(params, u"ACDSessionProperties", text));
    // No configured properties is a normal case and leaves the session as it is.
    if (text.View().empty()) return;
    CTextArchive archive(text.View());
    AA::SerializedVector<AA::CInput> entries;
    entries.Deserialize(archive);
    for (const AA::CInput& entry : entries) {
        Variant value;
        if (entry.IsString()) {
            const std::u16string_view own = entry.Value().Str().View();
            const struct {
                std::u16string_view prefix;
                IDispatchEx* bag;
            } sources[] = {{u"Session.", context}, {u"Service.", service}};
            // The value "Session.Topic" reads the item "Topic" from the session context. If the
            // item is missing, empty or cannot be read, value stays empty and the configured text
            // "Session.Topic" itself is used below.
            for (const auto& source : sources)
                if (StartsWith(own, source.prefix)) {
                    try {
                        if (source.bag)
                            value = ReadItem(source.bag, std::u16string(own.substr(source.prefix.size())).c_str());
                    } catch (const ComError&) {
                        value.Clear();
                    }
                    break;
                }
        }
        if (value.IsEmpty()) {
            if (entry.IsString()) {
                // An empty text is skipped, so it does not overwrite a property the session
                // already has.
                if (entry.Value().Str().View().empty()) continue;
                value = entry.Value();
            } else {
                // Numbers go through a signed 32-bit value and are stored unsigned: 5 stays 5,
                // while -1 becomes 4294967295.
                Variant number;
                Check(Platform::ChangeType(number, entry.Value(), Platform::VT_I4));
                value.SetUI4(static_cast<std::uint32_t>(number.I4()));
            }
        }
        if (entry.Name() == u"SessionState") {
            Variant asText;
            Check(Platform::ChangeType(asText, value, Platform::VT_BSTR));
            continue;
        }
        // A refused property is raised and ends the whole queue entry.
        Check(session->put_Property(Bstr(entry.Name()), &value));
    }
}

} // namespace

std::int32_t CEnterQueue::LoadConfig(IConfigObjectReader* reader)
{
    // The connection comes first, as the states are registered over it. Connection and identifiers
    // are then shared by the runs of this block.
    connection = OpenConnection();
    connectedWithAgentState = RegisterState(connection.Get(), u"Connected with Agent", ACDObjectsType_CustomerSession);
    disconnectedState = RegisterState(connection.Get(), u"Disconnected", ACDObjectsType_CustomerSession);
    ReadObject(reader, u"ServiceBlock_AfterAbandoned", kOptional, afterAbandonBlock);
    return 1;
}

// Looks under the shared lock first, so runs for a known queue do not wait for one another.
// Entries are never removed here, and a failed lookup is not stored, so the distributor is asked
// again next time.
ComPtr<IACDQueue> CEnterQueue::FindQueue(const Bstr& id)
{
    const std::u16string key(id.View());
    {
        std::shared_lock g(cacheLock_);
        if (auto it = queueCache_.find(key); it != queueCache_.end()) return it->second;
    }
    std::unique_lock g(cacheLock_);
    // Another run may have added the queue between the release of the shared lock and this one, so
    // the cache is searched again.
    if (auto it = queueCache_.find(key); it != queueCache_.end()) return it->second;
    ComPtr<IACDQueue> queue;
    // Asked while the exclusive lock is held: two runs for the same new queue lead to one request,
    // and other lookups wait for the answer.
    const HRESULT hr = connection->GetQueueByID(id, queue.Put());
    if (Platform::FAILED(hr) || !queue) {
        ReportWarning(kQueueNotFoundEvent, {id.Utf8()});
        // A success without a queue is raised as E_POINTER, so callers never get null.
        ThrowComError(Platform::FAILED(hr) ? hr : Platform::E_POINTER);
    }
    queueCache_.emplace(key, queue);
    return queue;
}

std::int32_t CEnterQueueRun::Execute(IDispatchEx* service, IDispatchEx* context, IDispatchEx* params, IEventObject*)
{
    CEnterQueue& block = TheBlock();
    ComPtr<IACDCustomerSession> session;
    ComPtr<ISwitchboardCall> thisCall;
    Bstr sessionId;
    bool haveId = false;
    try {
        Bstr queueId;
        Check(ReadWideParam(params, u"ACDQueueID", queueId));
        if (queueId.View().empty())
            ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - ::SysStringLen(vtACDQueue.bstrVal)");
        ComPtr<IACDQueue> queue = block.FindQueue(queueId);

        bool firstEntry = false;
        // A session left in the context by an earlier entry is used again. Without one this is the
        // first entry, and the context is filled at the end of the run.
        const Variant item = ReadItem(context, u"ACDQueueItem");
        if (!item.IsEmpty()) {
            Variant object;
            Check(Platform::ChangeType(object, item, Platform::VT_UNKNOWN));
            if (!object.Unknown())
                ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - vtQueueItem.punkVal!=NULL");
            Check(object.Unknown()->QueryInterface(IACDCustomerSession::iid, session.PutVoid()));
        } else {
            firstEntry = true;
        }

        ComPtr<ITAPIContext> tapi = GetTAPIContext(context);
        ComPtr<Tel::ITCallInfo> current = CurrentCall(tapi.Get());
        ComPtr<Msp::ISwitchboardCallAccess> access;
        Check(current->QueryInterface(Msp::ISwitchboardCallAccess::iid, access.PutVoid()));
        Check(access->get_SwitchboardCall(thisCall.Put()));
        if (!thisCall) ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - pThisCall");

        // thisCall is the scenario's own side of the conversation; the caller is the other call in
        // its hub, and that is the one to be monitored.
        ComPtr<ISwitchboardCall> callerCall = CACDCallMonitor::GetPartyCall(thisCall.Get());
        if (!callerCall)
            ThrowComErrorDescription(kQueueChangerEvent,
                                     "Assertion failed - CACDCallMonitor::GetPartyCall(pThisCall,&pSwitchboardCall)");

        // True when the caller's data carries a session identifier, which StartMonitoring writes.
        // Such a caller already has a monitor and must not get a second one, whose stop would end
        // the same session again.
        bool knownSession = false;
        Bstr data;
        Check(callerCall->get_Data(&data));
        if (!data.View().empty()) {
            const Platform::PropertySet::Properties set = Platform::PropertySet::LoadText(data);
            for (const auto& p : set)
                if (p.name == u"CustomerSessionID" && !p.value.IsEmpty()) {
                    Variant text;
                    Check(Platform::ChangeType(text, p.value, Platform::VT_BSTR));
                    // An empty identifier counts as none, so the caller is treated as new.
                    if (text.Str().View().empty()) break;
                    knownSession = true;
                    // The session from the context takes precedence; the identifier is looked up
                    // only when the context had none.
                    if (!session) Check(block.connection->GetCustomerSessionByID(text.Str(), session.Put()));
                    break;
                }
        }

        // An existing session is moved to the queue and keeps its identity; otherwise a new
        // inbound one is opened there.
        if (session)
            Check(session->put_Queue(queue.Get()));
        else
            Check(queue->OpenCustomerSession(Bstr(u"Inbound"), Platform::VARIANT_FALSE, session.Put()));
        if (!session) ThrowComError(Platform::E_POINTER);
        // Remembered for the warning below. If it cannot be read, the warning carries an empty
        // text in its place.
        haveId = Platform::SUCCEEDED(session->get_SessionID(&sessionId));

        // Done for moved sessions as well, and for new callers before FinishInitialization, so the
        // configured values are in place when the session's set-up is declared finished.
        CopySessionProperties(params, service, context, session.Get());

        if (!knownSession) {
            ComPtr<ISwitchboardLine> line;
            Check(thisCall->get_Parent(line.Put()));
            ComPtr<ISwitchboardPrivateLine> privateLine;
            if (!line) ThrowComError(Platform::E_NOINTERFACE);
            // Just the presence of the interface matters: a line that does not offer it raises
            // here, before a monitor is made.
            Check(line->QueryInterface(ISwitchboardPrivateLine::iid, privateLine.PutVoid()));
            Bstr address, name;
            // Number and name are optional details; a caller without them is queued all the same.
            if (Platform::SUCCEEDED(callerCall->get_PartyID(SwitchboardPartyType_This, &address)))
                session->put_Address(address);
            if (Platform::SUCCEEDED(callerCall->get_PartyIDName(SwitchboardPartyType_This, &name))) {
                Variant value{Bstr(name)};
                session->put_Property(Bstr(u"DisplayName"), &value);
            }
            ComPtr<IACDSessionManager> manager;
            Check(session->QueryInterface(IACDSessionManager::iid, manager.PutVoid()));
            // The session's set-up is finished before the monitor subscribes and can begin to act
            // on it.
            Check(manager->FinishInitialization());
            ComPtr<CACDCallMonitor> monitor = CACDCallMonitor::Make();
            monitor->Initialise(callerCall.Get(), session.Get(), block.afterAbandonBlock.Get(), block.disconnectedState);
            // After this call the subscriptions hold the monitor; the local reference may go at
            // the end of the block.
            monitor->StartMonitoring();
        }
        // Put after everything else has succeeded, so an error further up leaves no closed session
        // in the context. Later entries find the item and move the session.
        if (firstEntry) {
            PutByName(context, Bstr(u"ACDQueueItem"), Variant(static_cast<Platform::IDispatch*>(session.Get())));
            PutByName(context, Bstr(u"ACDConnection"),
                      Variant(static_cast<Platform::IDispatch*>(block.connection.Get())));
        }
        return 0;
    } catch (const ComError& e) {
        // Closes the session whether it was opened here or found, so a failed entry does not leave
        // a caller waiting in a queue.
        if (session) session->Close();
        if (thisCall) {
            CCR_STATE state{};
            // 0x300 joins the disconnected group 0x100 and the idle group 0x200. When the
            // scenario's call is already over, a failure is the expected result of the hang-up and
            // is raised without a warning in the event log.
            if (Platform::SUCCEEDED(thisCall->get_State(&state)) && (static_cast<std::int32_t>(state) & 0x300))
                throw ComError(e.Error());
        }
        ReportWarning(kQueueChangerEvent, {Hex(e.Error()), haveId ? sessionId.Utf8() : std::string()});
        // The run returns its code without error information.
        throw ComError(e.Error());
    }
}

} // namespace KELvo::Acd::Blocks
