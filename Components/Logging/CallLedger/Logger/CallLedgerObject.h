// The system call logger: the active object that the telephony event handler reports every
// call of its lines to. It keeps one entry per telephony call object, groups the objects
// that carry one call identifier, pairs them into conversations and stamps their begin,
// both-connected and end times; when the last object of an identifier goes, the finished
// conversations go to the call log on the logger's serial write queue. The conversations in
// progress are kept on the state root meanwhile (OpenCalls.h), so that the logger loaded after
// a process that died logs them.
//
// Locks: lock_ (recursive) guards the tracking tables and the assembler for the whole of a
// notification; the writer's own lock is taken inside it for identity resolution and the
// reopen, and by the queued writes alone, so no write ever waits for a notification. The
// user locator and the call objects are asked about a new call before lock_ is taken, so a
// slow locator in another process holds up only the notification that asked it.
//
// Every tracked call object is held by a reference until its removal is reported or the
// logger is unloaded: its identity is the table's key, and the other calls of an identifier
// are asked through it.
#pragma once
#include "Components/Common/Module/ModuleLock.h"
#include "Components/Crew/SerialTaskQueue.h"
#include "Components/Locus/KELvoLocus.h"
#include "Components/Logging/CallLedger/ConversationAssembler.h"
#include "Components/Logging/CallLedger/LedgerWriter.h"
#include "Components/Logging/CallLedger/Logger/CallLedger.h"
#include "Components/Logging/CallLedger/Logger/OpenCalls.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Module.h"
#include "Platform/Com/Object.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace KELvo::CallLedger {

using Platform::HRESULT;
namespace T = Platform::Telephony;

// The display-name message of the event source.
inline constexpr std::uint32_t kMessageDisplayName = 0x100;

// The time stamps of the conversations: the local time as an automation date. Null puts
// the process's local time back. Tests fix the time with it before they report calls.
void SetLedgerClock(std::function<double()> clock);
double LedgerNow();

// The end state assumed when the switchboard call behind a telephony call cannot be read.
inline constexpr std::int32_t kEndStateUnknown = 16;

class CCallLedger final
    : public Platform::ComObject<CCallLedger, IActiveObject, Platform::DispatchImpl<IWorkingObjectPool>,
                                 Platform::Via<Platform::IDispatch, IWorkingObjectPool>, ICallLogger,
                                 ICallStateLogger, Platform::ISupportErrorInfo> {
public:
    CCallLedger();
    ~CCallLedger() override;

    // IActiveObject
    HRESULT Load(IConfigObjectReader* pReader, std::int32_t* plRegisterFlags) override;
    HRESULT BeforeReload(IConfigObjectReader*) override { return Platform::E_FAIL; }
    HRESULT Reload(IConfigObjectReader*) override { return Platform::E_FAIL; }
    // The manager lets the logger go (the server's stop, or a new logger in its place): every
    // conversation still in progress is ended at that moment and written, and Unload returns
    // once the writes are done, so that no conversation is lost with the process. The user
    // locator goes too (the server's process ends only once nobody holds it); nothing
    // reported after it is tracked.
    HRESULT Unload() override;
    HRESULT Ping() override { return Platform::S_OK; }

    // IWorkingObjectPool: the logger itself.
    HRESULT Get(Platform::IUnknown** ret) override;
    HRESULT Get2(Platform::REFIID iid, void** ret) override { return QueryInterface(iid, ret); }

    // ICallLogger
    HRESULT OnAddCall(T::ITCallInfo* pCall) override;
    HRESULT OnRemoveCall(T::ITCallInfo* pCall) override;
    HRESULT OnCallStateChanged(T::ITCallInfo* pCall) override;
    HRESULT OnCallInfoChanged(T::ITCallInfo* pCall) override;
    // ICallStateLogger: a state change with the state that changed.
    HRESULT OnCallStateChangedTo(T::ITCallInfo* pCall, std::int32_t lState) override;

    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

    // What the tests look at: the pairs of an identifier in order, the GUID a tracked call
    // was given, the number of tracked calls and of writes not yet done.
    struct PairView {
        std::int32_t type = 0;
        Platform::GUID first;
        Platform::GUID second;
        bool connectedSeen = false;
        bool bothConnectedReported = false;
    };
    std::vector<PairView> Pairs(std::int32_t callId);
    std::optional<Platform::GUID> CallGuid(T::ITCallInfo* call);
    std::size_t TrackedCalls();
    std::size_t PendingWrites() { return queue_.GetPendingCount(); }
    bool DatabaseLost();

private:
    struct CallEntry {
        Platform::ComPtr<Platform::IUnknown> identity; // keeps the key's object alive
        Platform::ComPtr<T::ITCallInfo> call;
        Platform::GUID guid;
        std::int32_t callId = 0; // 0: not bound
        std::int32_t lineKind = 0;
        // The state of the last state change handled; none until one was. The feed is
        // queued, so the call itself may already be in a state whose change is still to come.
        std::optional<T::CALL_STATE> state;
    };
    struct CallIdEntry {
        Platform::GUID guid;
        std::int32_t bound = 0;
    };
    struct Pair {
        std::int32_t type = 0;
        Platform::GUID first;
        Platform::GUID second;
        bool connectedSeen = false;
        bool bothConnectedReported = false;
    };
    using CallTable = std::map<Platform::IUnknown*, CallEntry>;

    // The notifications' bodies, under lock_; failures are raised as ComError.
    void AddCall(T::ITCallInfo* call);
    void RemoveCall(T::ITCallInfo* call);
    // Erases an unbound call's entry and its information.
    void Forget(T::ITCallInfo* call);
    // The state given is the one the change reported; none: read from the call.
    void CallStateChanged(T::ITCallInfo* call, std::optional<T::CALL_STATE> reported);
    // The state that the changes handled so far left the call in (the call's own when none was).
    static T::CALL_STATE KnownState(const CallEntry& entry);
    void CallInfoChanged(T::ITCallInfo* call);
    void BindCallId(T::ITCallInfo* call, std::int32_t id);
    void UnbindCallId(T::ITCallInfo* call);
    void CountConnected(const CallEntry& entry);
    void Finalise(std::int32_t id);
    // Queues the writes of the conversations the assembler holds for the identifier, which
    // it lets go; the writer's lock is taken inside.
    void WriteConversations(std::int32_t id);
    // Keeps the identifier's conversations as they are now on the state root.
    void KeepOpen(std::int32_t id);
    // At load: the conversations a logger whose process died left in progress are ended now,
    // as failed, and written.
    void EndCallsLeftBehind();
    // Under lock_: ends the conversations of every call still bound and forgets every call;
    // the calls' references are handed out, to go without the lock.
    std::vector<CallEntry> EndEveryCall();
    // Waits until the writes queued so far have run, for at most the time given; false when
    // they had not by then.
    bool WaitForWrites(std::chrono::milliseconds patience);
    void QueueWrite(std::unique_ptr<CTask> task);

    // What OnAddCall learns of a call before it takes the lock.
    struct NewCall {
        CallInfo info;
        bool bindable = false;
        std::int32_t callId = 0;
    };
    NewCall Describe(T::ITCallInfo* call);
    CallTable::iterator Find(T::ITCallInfo* call);
    Platform::ComPtr<ILocationManager> Locator();

    CModuleLock moduleLock_;
    std::recursive_mutex lock_;
    bool loggingOn_ = true;
    bool unloaded_ = false; // set by Unload: notifications change nothing after it
    Platform::ComPtr<ILocationManager> locator_;
    std::unique_ptr<CLedgerWriter> writer_;
    CConversationAssembler assembler_;
    Platform::Registry::Key settings_;
    CallTable calls_;
    COpenCalls open_;
    std::map<std::int32_t, CallIdEntry> callIds_;
    std::multimap<std::int32_t, Pair> pairs_;
    CSerialTaskQueue queue_; // last: destroyed first, waiting for the write that runs
};

} // namespace KELvo::CallLedger
