/*
 * Keeps one entry per call object, keyed by its COM identity, with a use count, a shared context
 * and a reference to the call. AddCallUse hands out a CCallUse whose destruction comes back
 * through ReleaseCallUse; at zero uses the entry is erased later, by a queued DropEntry, not on
 * the spot. Additions, changes and removals are posted to one serial queue while lock_ is held, so
 * queue order equals the order of table changes. lock_ is not recursive, so references whose
 * release may run other code are let go after the unlock.
 */
#include "Components/Switchboard/CallEventHub/CallTable.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Components/Switchboard/CallEventHub/ClassCaches.h"
#include "Components/Switchboard/CallEventHub/WorkItems.h"
#include "Platform/Com/Object.h"

#include <map>
#include <mutex>
#include <optional>

namespace KELvo {

using Platform::ComPtr;
using Platform::HRESULT;
namespace T = Platform::Telephony;

namespace {

using Key = std::uintptr_t;

// COM gives the same IUnknown pointer for one object whichever interface is asked, so two
// interface pointers to one call yield one key. The reference taken here ends on return; the
// number stays meaningful because a table entry holds its own reference, which keeps the address
// from being reused.
Key Identity(Platform::IUnknown* call)
{
    ComPtr<Platform::IUnknown> identity;
    CheckComResult(call->QueryInterface(Platform::IID_IUnknown, identity.PutVoid()));
    return reinterpret_cast<Key>(identity.Get());
}

class CCallTable;

// One holder's use; its end gives the use back to the table.
class CCallUse final : public Platform::ComObject<CCallUse, ICallUse> {
public:
    CCallUse(ComPtr<ICallTable> table, ComPtr<Platform::IUnknown> reserved, ComPtr<T::ITCallInfo> call)
        : table_(std::move(table)), reserved_(std::move(reserved)), call_(std::move(call)) {}
    ~CCallUse() override
    {
        // Runs on the thread that drops the last reference and takes the table's lock_, so a use
        // must not end in code that already holds that lock.
        if (table_ && call_)
            table_->ReleaseCallUse(call_.Get());
    }
    HRESULT get_Call(T::ITCallInfo** out) override { return Copy(call_, out); }
    HRESULT get_Reserved(Platform::IUnknown** out) override { return Copy(reserved_, out); }
    HRESULT get_Table(ICallTable** out) override { return Copy(table_, out); }

private:
    template <class I>
    static HRESULT Copy(const ComPtr<I>& held, I** out)
    {
        // The caller gets a reference of its own: the temporary copy adds one and Detach gives it
        // away. A null member, such as the reserved one, yields a null pointer with S_OK.
        if (!out)
            return Platform::E_POINTER;
        *out = ComPtr<I>(held).Detach();
        return Platform::S_OK;
    }
    ComPtr<ICallTable> table_;
    ComPtr<Platform::IUnknown> reserved_;
    ComPtr<T::ITCallInfo> call_;
    CModuleLock moduleLock_;
};

class CCallTable final : public Platform::ComObject<CCallTable, ICallTable> {
public:
    static constexpr bool aggregatable = false;

    explicit CCallTable(ComPtr<IWorkingObjectPool> logger) : logger_(std::move(logger)), queue_(CreateSerialQueue()) {}
    ~CCallTable() override
    {
        // Notifications not yet delivered are dropped with the queue.
        try {
            // A queued notification holds a reference to the table, so the last one can be
            // released by a task of this very queue; the queue is handed on instead of being
            // destroyed here.
            DestroySerialQueueLater(std::move(queue_));
        } catch (...) {
        }
    }

    HRESULT AddCallUse(T::ITCallInfo* call, Platform::IUnknown** out) override
    {
        return Platform::ComBoundary([&] {
            if (!out)
                ThrowAssertionFailed(Platform::E_POINTER, "ppUse");
            *out = nullptr;
            if (!call)
                ThrowAssertionFailed(Platform::E_INVALIDARG, "pCall");
            const Key key = Identity(call);
            // Declared before the lock guard, hence destroyed after the unlock: ending a use calls
            // ReleaseCallUse, which would otherwise lock the mutex a second time.
            ComPtr<Platform::IUnknown> use;
            std::lock_guard g(lock_);
            Entry& entry = FindOrMake(key, call);
            use = ComPtr<Platform::IUnknown>::Attach(static_cast<Platform::IUnknown*>(
                CCallUse::Make(ComPtr<ICallTable>(this), entry.reserved, entry.call).Detach()));
            // Counted once the use object exists: if making it throws, no destructor will come to
            // give this count back.
            ++entry.uses;
            *out = use.Detach();
            return Platform::S_OK;
        });
    }

    HRESULT ReleaseCallUse(T::ITCallInfo* call) override
    {
        return Platform::ComBoundary([&] {
            if (!call)
                return Platform::S_OK;
            const Key key = Identity(call);
            std::lock_guard g(lock_);
            auto found = map_.find(key);
            if (found == map_.end())
                return Platform::S_OK;
            // The test for zero keeps an entry made by GetCallContext or PutCallContext, which
            // starts without a use, from wrapping around. With two uses the count goes 2, 1, 0 and
            // the second release queues the drop; an AddCallUse before the drop runs brings it
            // back to 1, and DropEntry leaves the entry alone.
            if (found->second.uses > 0 && --found->second.uses == 0)
                QueueClause(new CMemberClause<CCallTable, Key>(this, &CCallTable::DropEntry, key));
            return Platform::S_OK;
        });
    }

    HRESULT GetCallContext(T::ITCallInfo* call, Platform::IDispatchEx** out) override
    {
        return Platform::ComBoundary([&] {
            if (!out)
                ThrowAssertionFailed(Platform::E_POINTER, "ppContext");
            *out = nullptr;
            if (!call)
                ThrowAssertionFailed(Platform::E_INVALIDARG, "pCall");
            const Key key = Identity(call);
            std::lock_guard g(lock_);
            Entry& entry = FindOrMake(key, call);
            // Made on first demand and under lock_, so that concurrent callers for one call get
            // the same object. After a failure the context stays empty and the next request tries
            // again.
            if (!entry.context) {
                CCacheUse<CHandlerCache> cache;
                CheckComResult(cache->Status());
                CheckComResult(cache->ContextObjectClass()->CreateInstance(
                    nullptr, Platform::IidOf<Platform::IDispatchEx>(), entry.context.PutVoid()));
            }
            *out = ComPtr<Platform::IDispatchEx>(entry.context).Detach();
            return Platform::S_OK;
        });
    }

    HRESULT PutCallContext(T::ITCallInfo* call, Platform::IDispatchEx* context) override
    {
        return Platform::ComBoundary([&] {
            if (!call)
                ThrowAssertionFailed(Platform::E_INVALIDARG, "pCall");
            const Key key = Identity(call);
            // Carries the replaced context out of the locked block, since its release may run the
            // object's own cleanup.
            ComPtr<Platform::IDispatchEx> old;
            {
                std::lock_guard g(lock_);
                auto found = map_.find(key);
                // Clearing the context of an unknown call does nothing; going on would make an
                // entry just to hold null and announce the call to the logger.
                if (found == map_.end() && !context)
                    return Platform::S_OK;
                Entry& entry = FindOrMake(key, call);
                old = std::move(entry.context);
                entry.context = ComPtr<Platform::IDispatchEx>(context);
            }
            return Platform::S_OK;
        });
    }

    HRESULT CallStateChanged(T::ITCallInfo* call, std::int32_t state) override
    {
        return Notify(call, &ICallLogger::OnCallStateChanged, state);
    }
    HRESULT CallInfoChanged(T::ITCallInfo* call) override { return Notify(call, &ICallLogger::OnCallInfoChanged); }

private:
    using Operation = HRESULT (ICallLogger::*)(T::ITCallInfo*);

    struct Entry {
        ComPtr<Platform::IUnknown> reserved; // never set
        ComPtr<T::ITCallInfo> call;
        ComPtr<Platform::IDispatchEx> context;
        std::uint32_t uses = 0;
    };

    // One notification of the logger, run on the table's serial queue.
    class CNotification final : public CTask {
    public:
        CNotification(CCallTable* table, Operation operation, ComPtr<T::ITCallInfo> call,
                      std::optional<std::int32_t> state = std::nullopt)
            : table_(table), operation_(operation), call_(std::move(call)), state_(state)
        {
        }
        void Run() override
        {
            if (!table_->logger_)
                return;
            // A state change runs late, after the call may have moved on: the logger that
            // can take it is told the state that changed rather than left to read the call.
            if (state_) {
                ComPtr<ICallStateLogger> stateLogger;
                if (Platform::SUCCEEDED(table_->logger_->Get2(Platform::IidOf<ICallStateLogger>(),
                                                              stateLogger.PutVoid())) &&
                    stateLogger) {
                    stateLogger->OnCallStateChangedTo(call_.Get(), *state_);
                    return;
                }
            }
            ComPtr<ICallLogger> logger;
            CheckComResult(table_->logger_->Get2(Platform::IidOf<ICallLogger>(), logger.PutVoid()));
            (logger.Get()->*operation_)(call_.Get());
        }

    private:
        ComPtr<CCallTable> table_;
        Operation operation_;
        ComPtr<T::ITCallInfo> call_;
        std::optional<std::int32_t> state_;
    };

    // Under lock_.
    Entry& FindOrMake(Key key, T::ITCallInfo* call)
    {
        auto found = map_.find(key);
        if (found != map_.end())
            return found->second;
        // References into a std::map survive the adding and erasing of other entries, so a caller
        // may use the result for as long as it holds lock_.
        Entry& entry = map_[key];
        entry.call = ComPtr<T::ITCallInfo>(call);
        Post(&ICallLogger::OnAddCall, entry.call);
        return entry;
    }

    // Under lock_, so that the logger hears in the order of the table's operations.
    void Post(Operation operation, ComPtr<T::ITCallInfo> call, std::optional<std::int32_t> state = std::nullopt)
    {
        queue_->Post(new CNotification(this, operation, std::move(call), state));
    }

    // A change is passed on only for a call the table holds: under the lock that also makes
    // and drops entries, so the logger hears it after the call's addition and before its
    // removal, whichever thread reports it and however late.
    HRESULT Notify(T::ITCallInfo* call, Operation operation, std::optional<std::int32_t> state = std::nullopt)
    {
        return Platform::ComBoundary([&] {
            if (!call)
                return Platform::S_OK;
            const Key key = Identity(call);
            std::lock_guard g(lock_);
            if (map_.count(key) != 0)
                Post(operation, ComPtr<T::ITCallInfo>(call), state);
            return Platform::S_OK;
        });
    }

    void DropEntry(Key* key)
    {
        // Outlives the lock below, so the references to call and context are released after the
        // unlock.
        Entry gone;
        {
            std::lock_guard g(lock_);
            auto found = map_.find(*key);
            // Between queueing and running, the call may have been taken into use again or its
            // entry already dropped, so both are checked afresh.
            if (found == map_.end() || found->second.uses != 0)
                return;
            gone = std::move(found->second);
            map_.erase(found);
            Post(&ICallLogger::OnRemoveCall, gone.call);
        }
    }

    std::map<Key, Entry> map_;
    std::mutex lock_;
    ComPtr<IWorkingObjectPool> logger_;
    std::unique_ptr<CSerialTaskQueue> queue_;
};

} // namespace

ComPtr<ICallTable> CreateCallTable(ComPtr<IWorkingObjectPool> loggerPool)
{
    return ComPtr<ICallTable>::Attach(static_cast<ICallTable*>(CCallTable::Make(std::move(loggerPool)).Detach()));
}

} // namespace KELvo
