// Locks of a context: the call-stack lock guards the stack only (nothing is called under it
// but the first use, which never leaves); the digits lock is taken before the digit point's
// lock and stays held while a digit sink runs, so the buffer operations wait for it (both
// are re-entrant, so a sink may call them from its own thread); each connection point's
// lock is held while its sinks are called, and the session-state point's lock guards the
// suspended flag. Every task posted to one of the context's queues holds a reference on it.
#include "Components/Switchboard/CallEventHub/TapiContext.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Components/Switchboard/CallEventHub/AddressRegistry.h"
#include "Components/Switchboard/CallEventHub/CallRegistry.h"
#include "Components/Switchboard/CallEventHub/ClassCaches.h"
#include "Components/Switchboard/CallEventHub/PlayQueue.h"
#include "Components/Switchboard/CallEventHub/Player.h"
#include "Components/Switchboard/CallEventHub/Recorder.h"
#include "Components/Switchboard/CallEventHub/TapiKeeper.h"
#include "Components/Switchboard/CallEventHub/WorkItems.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/TypeInfo.h"
#include "Platform/PropertySet/PropertySet.h"

#include <deque>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace KELvo {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;
namespace T = Platform::Telephony;
namespace PS = Platform::PropertySet;

namespace {

// Stands for "no connection" at the digit point, where 0 is the first real cookie and so cannot
// mean "none".
constexpr Platform::DWORD kNoDigitCookie = 0xFFFFFFFF;

// Gives a null pointer for a null object and throws when the interface is refused. A caller that
// tests the result for null is therefore testing for a null argument, as Event does with its digit
// event.
template <class I>
ComPtr<I> Query(Platform::IUnknown* object)
{
    ComPtr<I> out;
    if (object)
        CheckComResult(object->QueryInterface(Platform::IidOf<I>(), out.PutVoid()));
    return out;
}

ComPtr<T::ITCallInfo> CallOf(ICallUse* use)
{
    ComPtr<T::ITCallInfo> call;
    CheckComResult(use->get_Call(call.Put()));
    return call;
}

// The call's data text; an empty text when the call has none.
Bstr ReadCallData(T::ITCallInfo* call)
{
    // A failure to read the buffer throws here, whereas get_CallData and RestoreDigits read the
    // buffer themselves because they treat that failure as "no data".
    Variant data;
    CheckComResult(call->get_CallInfoBuffer(T::CIB_CALLDATABUFFER, &data));
    return CallDataText(data);
}

// Makes a fresh, empty property set from the class object held in the cache. SaveDigitsBuffer and
// RestoreDigits each load the call's text into their own set, so nothing is shared between two
// runs.
ComPtr<PS::IPersistentPropertySet> NewPropertyMap(CHandlerCache& cache)
{
    if (!cache.PropertyMapClass())
        ThrowAssertionFailed(Platform::E_FAIL, "m_propertyMapClass");
    ComPtr<PS::IPersistentPropertySet> map;
    CheckComResult(cache.PropertyMapClass()->CreateInstance(nullptr, Platform::IidOf<PS::IPersistentPropertySet>(),
                                                            map.PutVoid()));
    return map;
}

// The handler's node of a call data text.
ComPtr<PS::IPropertySetNode> HandlerNode(PS::IPersistentPropertySet* map)
{
    ComPtr<PS::IPropertySetNode> root, node;
    CheckComResult(map->get_Root(root.Put()));
    CheckComResult(root->Child(Bstr(c_strTEHCallDataEntry), node.Put()));
    return node;
}

} // namespace

// Brings the forms call data can take down to one text: a string is used as it is (null becomes
// empty), a byte array is read as UTF-8, and other types go through the general conversion, which
// throws when there is none. The bytes 0x31 0x32, for example, give "12".
Bstr CallDataText(const Variant& data)
{
    if (data.Type() == Platform::VT_BSTR)
        return data.Str().IsNull() ? Bstr(u"") : data.Str();
    if (data.Type() == (Platform::VT_ARRAY | Platform::VT_UI1)) {
        // The bytes are gathered first and decoded together, because one UTF-8 character may span
        // several array elements.
        std::string bytes;
        for (const Variant& b : data.Array()->Elements())
            bytes += static_cast<char>(b.UI1());
        return Bstr::FromUtf8(bytes);
    }
    Variant text;
    CheckComResult(Platform::ChangeType(text, data, Platform::VT_BSTR));
    return text.Str();
}

class CTAPIContext;

// What the context's points share: they live in the context, sharing its reference count, and
// answer for one interface.
class CContextPointBase : public Platform::IConnectionPoint {
public:
    HRESULT QueryInterface(Platform::REFIID riid, void** ppv) override
    {
        if (!ppv)
            return Platform::E_POINTER;
        // Only the point's own two interfaces are answered. The context's interfaces are reached
        // through GetConnectionPointContainer, so a point is a separate COM object although it has
        // no count of its own.
        if (riid == Platform::IID_IUnknown || riid == Platform::IID_IConnectionPoint) {
            *ppv = static_cast<Platform::IConnectionPoint*>(this);
            AddRef();
            return Platform::S_OK;
        }
        *ppv = nullptr;
        return Platform::E_NOINTERFACE;
    }
    // Holding a point keeps the whole context alive, which is what lets the points be plain
    // members: none of them can be left pointing at a destroyed container.
    Platform::ULONG AddRef() override { return container_->AddRef(); }
    Platform::ULONG Release() override { return container_->Release(); }
    HRESULT GetConnectionInterface(Platform::IID* piid) override
    {
        if (!piid)
            return Platform::E_POINTER;
        *piid = iid_;
        return Platform::S_OK;
    }
    HRESULT GetConnectionPointContainer(Platform::IConnectionPointContainer** out) override
    {
        if (!out)
            return Platform::E_POINTER;
        *out = container_;
        container_->AddRef();
        return Platform::S_OK;
    }

protected:
    CContextPointBase(Platform::IConnectionPointContainer* container, const Platform::IID& iid)
        : container_(container), iid_(iid)
    {
    }
    // Protected, so that nobody can delete a point through this base. Points end together with the
    // context that contains them.
    ~CContextPointBase() = default;

    // Not counted on purpose: a reference from a member to the object that contains it would keep
    // the context from ever reaching a count of zero.
    Platform::IConnectionPointContainer* const container_;
    const Platform::IID iid_;
};

// A connection point of the context: sinks kept newest first, cookies from 1 skipping those
// in use, and a hook told of every new sink under the point's lock.
class CContextConnectionPoint final : public CContextPointBase {
public:
    using Hook = std::function<void(Platform::IUnknown* sink)>;

    // The hook is optional. The event and hub points have none; the session-state point uses it to
    // tell a late sink that the session is already suspended.
    CContextConnectionPoint(Platform::IConnectionPointContainer* container, const Platform::IID& iid, Hook hook = {})
        : CContextPointBase(container, iid), hook_(std::move(hook))
    {
    }

    // The sink is queried once: in this process there is no proxy blanket to set.
    HRESULT Advise(Platform::IUnknown* sink, Platform::DWORD* cookie) override
    {
        if (cookie)
            *cookie = 0;
        if (!sink)
            return Platform::E_POINTER;
        if (!cookie)
            return Platform::E_POINTER;
        // The sink is asked for its interface before the lock is taken, so its code does not run
        // under the lock here. The pointer kept is the one returned for iid_, and ForEach relies
        // on that when it casts.
        ComPtr<Platform::IUnknown> asked;
        if (HRESULT hr = sink->QueryInterface(iid_, asked.PutVoid()); Platform::FAILED(hr))
            return hr;
        std::lock_guard g(lock_);
        const Platform::DWORD given = next_;
        sinks_.push_front({given, asked});
        // Prepares the cookie for the next Advise. The new sink is already in the list, so its own
        // cookie counts as used. The first Advise gives 1 and leaves 2; after 0xFFFFFFFF the
        // counter wraps to 0, which is skipped because Unadvise takes 0 as "nothing", and goes on
        // to the first free number.
        do {
            ++next_;
        } while (next_ == 0 || Holds(next_));
        // Runs before the cookie is handed back, so a sink called from the hook does not know its
        // cookie yet. The lock is still held, which keeps a suspend or resume on another thread
        // from slipping in between adding the sink and telling it the state.
        if (hook_)
            hook_(asked.Get());
        *cookie = given;
        return Platform::S_OK;
    }
    // Cookie 0 succeeds without doing anything, so a caller can pass on the 0 that a failed Advise
    // left behind.
    HRESULT Unadvise(Platform::DWORD cookie) override
    {
        if (cookie == 0)
            return Platform::S_OK;
        // Declared before the guard so that it is destroyed after it: the sink's last release,
        // which may run foreign code, happens once the lock is free.
        ComPtr<Platform::IUnknown> gone;
        std::lock_guard g(lock_);
        for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
            if (it->first == cookie) {
                gone = std::move(it->second);
                sinks_.erase(it);
                return Platform::S_OK;
            }
        }
        return Platform::CONNECT_E_NOCONNECTION;
    }
    HRESULT EnumConnections(Platform::IEnumConnections** out) override
    {
        if (!out)
            return Platform::E_POINTER;
        *out = nullptr;
        return Platform::ComBoundary([&] {
            std::lock_guard g(lock_);
            // The list runs newest first; going through a map hands the connections out in
            // ascending cookie order instead.
            std::map<Platform::DWORD, Platform::IUnknown*> byCookie;
            for (const auto& [cookie, sink] : sinks_)
                byCookie[cookie] = sink.Get();
            std::vector<Platform::CONNECTDATA> items;
            for (const auto& [cookie, sink] : byCookie)
                items.push_back({sink, cookie});
            *out = Platform::NewConnectionsEnum(items).Detach();
            return Platform::S_OK;
        });
    }

    const Platform::IID& Interface() const { return iid_; }
    // Only a momentary answer, since sinks can come and go as soon as the lock is released.
    // Callers use it to save posting a task for nobody; ForEach copes with a list that has become
    // empty.
    bool HasSinks()
    {
        std::lock_guard g(lock_);
        return !sinks_.empty();
    }
    // Calls f(sink as I*) for each sink in list order, under the point's lock; a sink that
    // left meanwhile (it may unadvise itself or another from its callback) is passed over.
    template <class I, class F>
    void ForEach(F&& f)
    {
        std::lock_guard g(lock_);
        // The copy holds a reference on each sink, so one that unadvises itself is not destroyed
        // in the middle of its call, and changes to sinks_ cannot upset the loop. A sink added
        // from a callback is not in the copy and is not called in this round.
        const auto snapshot = sinks_;
        for (const auto& [cookie, sink] : snapshot) {
            if (!Holds(cookie))
                continue;
            f(static_cast<I*>(sink.Get()));
        }
    }
    // Lets RunCommand hold the point across its flag change and its calls to the sinks. ForEach
    // then takes the same lock again, which works only because it is recursive.
    std::recursive_mutex& Lock() { return lock_; }
    void UnadviseAll()
    {
        // Swapped out under the lock and released after it, for the same reason as in Unadvise.
        std::list<std::pair<Platform::DWORD, ComPtr<Platform::IUnknown>>> gone;
        std::lock_guard g(lock_);
        gone.swap(sinks_);
    }

private:
    // The caller must hold lock_. Advise uses it to find a free cookie and ForEach to see whether
    // a sink has left.
    bool Holds(Platform::DWORD cookie) const
    {
        for (const auto& entry : sinks_)
            if (entry.first == cookie)
                return true;
        return false;
    }

    Hook hook_;
    // Recursive, because hooks and sinks run under it and may call Advise or Unadvise on this
    // point from the same thread.
    std::recursive_mutex lock_;
    std::list<std::pair<Platform::DWORD, ComPtr<Platform::IUnknown>>> sinks_;
    // Between calls this is neither 0 nor the cookie of a connected sink, so Advise can give it
    // out without a further check.
    Platform::DWORD next_ = 1;
};

// The digit point: one sink at most; the first cookie given is 0.
class CDigitConnectionPoint final : public CContextPointBase {
public:
    // The callback is run under the point's lock for each sink taken. In the context it posts the
    // delivery of digits that were buffered before anyone was listening.
    CDigitConnectionPoint(Platform::IConnectionPointContainer* container, std::function<HRESULT()> advised)
        : CContextPointBase(container, Platform::IidOf<ITAPIDigitSink>()), advised_(std::move(advised))
    {
    }
    HRESULT Advise(Platform::IUnknown* sink, Platform::DWORD* cookie) override
    {
        if (cookie)
            *cookie = kNoDigitCookie;
        if (!sink || !cookie)
            return Platform::E_POINTER;
        ComPtr<ITAPIDigitSink> digits;
        // A sink without the digit interface is refused with one fixed code, unlike the other
        // points, which pass on the status of the query.
        if (Platform::FAILED(sink->QueryInterface(Platform::IidOf<ITAPIDigitSink>(), digits.PutVoid())) || !digits)
            return Platform::CONNECT_E_CANNOTCONNECT;
        Platform::DWORD given = 0;
        {
            std::lock_guard g(lock_);
            // A second sink is turned away until the first one is unadvised or dropped by a
            // delivery; it does not replace the first.
            if (sink_)
                return Platform::CONNECT_E_ADVISELIMIT;
            sink_ = digits;
            // The counter starts at kNoDigitCookie, so the first increment wraps it to 0 and 0 is
            // the first cookie. Later, 0xFFFFFFFE would step onto the reserved value, so it is
            // incremented once more and also gives 0.
            if (++cookie_ == kNoDigitCookie)
                ++cookie_;
            given = cookie_;
            // The sink is already in place, so the delivery posted here can find it. If posting
            // fails, Unadvise takes the sink out again (the lock is re-entrant) and the caller
            // still holds kNoDigitCookie.
            if (HRESULT hr = advised_(); Platform::FAILED(hr)) {
                Unadvise(given);
                return hr;
            }
        }
        *cookie = given;
        return Platform::S_OK;
    }
    HRESULT Unadvise(Platform::DWORD cookie) override
    {
        if (cookie == kNoDigitCookie)
            return Platform::S_OK;
        ComPtr<ITAPIDigitSink> gone;
        std::lock_guard g(lock_);
        // Only the latest cookie is compared, not whether a sink is still there. A client whose
        // sink was dropped after refusing a digit can therefore still unadvise with success, until
        // another sink has been given a newer cookie.
        if (cookie != cookie_)
            return Platform::CONNECT_E_NOCONNECTION;
        gone = std::move(sink_);
        return Platform::S_OK;
    }
    HRESULT EnumConnections(Platform::IEnumConnections** out) override
    {
        if (!out)
            return Platform::E_POINTER;
        *out = nullptr;
        return Platform::ComBoundary([&] {
            std::lock_guard g(lock_);
            std::vector<Platform::CONNECTDATA> items;
            if (sink_)
                items.push_back({sink_.Get(), cookie_});
            *out = Platform::NewConnectionsEnum(items).Detach();
            return Platform::S_OK;
        });
    }

    // Code that needs the digits lock as well must take that one first, as TakeDigit and
    // DeliverNextDigit do.
    std::recursive_mutex& Lock() { return lock_; }
    // Under Lock().
    ComPtr<ITAPIDigitSink> Sink() const { return sink_; }
    // To be called under Lock(). The comparison protects a newer sink: while OnDigit ran without
    // this lock, the old sink may have been unadvised and another one advised.
    void DropIf(ITAPIDigitSink* sink)
    {
        if (sink_.Get() == sink)
            sink_ = nullptr;
    }
    void Clear()
    {
        ComPtr<ITAPIDigitSink> gone;
        std::lock_guard g(lock_);
        gone = std::move(sink_);
    }

private:
    std::function<HRESULT()> advised_;
    std::recursive_mutex lock_;
    ComPtr<ITAPIDigitSink> sink_;
    Platform::DWORD cookie_ = kNoDigitCookie;
};

// The object a call handler works with for one session. It keeps a stack of calls whose bottom
// entry is the session's own call: playing, recording and saved digits use that one, while
// current-call queries use the top. Incoming telephony events go directly to the player and
// recorder, and by way of serial queues to the digit buffer and the client's sinks, so that sinks
// do not run inside the event call. It must be set up with Initialize before any use, since most
// methods count on a non-empty stack.
class CTAPIContext final
    : public Platform::ComObject<CTAPIContext, Platform::DispatchImpl<ITAPIContext>,
                                 Platform::Via<Platform::IDispatch, ITAPIContext>, Platform::Via<ITAPIEnumerator, ITAPIContext>,
                                 ITAPIContextControl, ITAPIContextSessionEnd, T::ITTAPIEventNotification,
                                 Platform::IConnectionPointContainer,
                                 Platform::IProvideClassInfo2,
                                 Platform::Via<Platform::IProvideClassInfo, Platform::IProvideClassInfo2>,
                                 Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;

    // The points only store the pointer to the unfinished context. Both callbacks run later, from
    // Advise, when the queues and the recorder they reach have been constructed.
    CTAPIContext()
        : eventPoint_(this, Platform::IidOf<T::ITTAPIEventNotification>()),
          hubPoint_(this, Platform::IidOf<ICallHubEventNotification>()),
          statePoint_(this, Platform::IidOf<ITAPISessionStateNotification>(),
                      [this](Platform::IUnknown* sink) { LateAdvise(static_cast<ITAPISessionStateNotification*>(sink)); }),
          digitPoint_(this, [this] { return DigitSinkAdvised(); }), digitQueue_(CreateSerialQueue()),
          eventQueue_(CreateSerialQueue()), commandQueue_(CreateSerialQueue())
    {
    }

    // Runs when the last reference goes, so no queued task is left: each one holds a reference.
    // That last reference may have belonged to a task, though, in which case this code runs on one
    // of the queues being taken down.
    ~CTAPIContext() override
    {
        inputTerminal_ = nullptr;
        outputTerminal_ = nullptr;
        activityToken_ = nullptr;
        reserved_ = nullptr;
        lineAccess_ = nullptr;
        callStack_.clear();
        eventPoint_.UnadviseAll();
        hubPoint_.UnadviseAll();
        statePoint_.UnadviseAll();
        digitPoint_.Clear();
        // The queues are handed over to be destroyed later instead of being destroyed in place,
        // because the current thread may still be inside a task of one of them. Each has its own
        // try, so a failure with one does not stop the others, and nothing leaves the destructor.
        for (auto* queue : {&digitQueue_, &eventQueue_, &commandQueue_}) {
            try {
                DestroySerialQueueLater(std::move(*queue));
            } catch (...) {
                // Nothing of the context is pending: the queue can go here.
                queue->reset();
            }
        }
    }

    // To be called once, right after construction. It throws on failure, and CreateTAPIContext
    // then drops the half-prepared context, so no client gets to see it.
    void Initialize(const TapiContextCreation& creation)
    {
        CheckComResult(player_.MultimediaStatus());
        activityToken_ = creation.activityToken;
        if (!creation.callUse)
            ThrowAssertionFailed(Platform::E_INVALIDARG, "pCallUse");
        // This entry stays at the bottom for the life of the context: get_PopCall refuses to
        // remove it. That is why front() and back() are used elsewhere without testing for an
        // empty stack.
        callStack_.push_back(creation.callUse);
        lineAccess_ = creation.lineAccess;
        reserved_ = creation.reserved;
        ComPtr<T::ITCallInfo> call = CallOf(creation.callUse.Get());
        player_.SetOwner(static_cast<ITAPIContextControl*>(this));
        recorder_.SetOwner(static_cast<ITAPIContextControl*>(this));
        // The lifetime marker needs a working cache.
        CheckComResult(cache_->Status());
        // Early detection is a bonus: when the call has no media control or declines, creation
        // goes on and detectMode_ stays 0. The mode is recorded only after DetectDigits has
        // succeeded.
        if (creation.earlyDigitDetection) {
            ComPtr<T::ITLegacyCallMediaControl> media;
            if (Platform::SUCCEEDED(call->QueryInterface(Platform::IidOf<T::ITLegacyCallMediaControl>(), media.PutVoid())) &&
                media && Platform::SUCCEEDED(media->DetectDigits(T::LINEDIGITMODE_DTMF))) {
                std::lock_guard g(modeLock_);
                detectMode_ = T::LINEDIGITMODE_DTMF;
            }
        }
        // The state itself is not looked at, but a call that cannot report one makes the creation
        // fail.
        T::CALL_STATE state = T::CS_IDLE;
        CheckComResult(call->get_CallState(&state));
        RestoreDigits(call.Get());
    }

    // ---- ITAPIEnumerator ----
    HRESULT EnumerateCalls(T::ITCallInfo* call, T::IEnumCall** out, std::int32_t* count) override
    {
        return registry_->EnumerateCalls(call, out, count);
    }
    HRESULT EnumerateCallsInHub(T::ITCallHub* hub, T::IEnumCall** out) override
    {
        return registry_->EnumerateCallsInHub(hub, out);
    }
    HRESULT EnumerateCallsOnAddress(T::ITAddress* address, T::IEnumCall** out) override
    {
        return registry_->EnumerateCallsOnAddress(address, out);
    }
    HRESULT get_Calls(T::ITCallInfo* call, Variant* out) override { return registry_->GetCalls(call, out); }
    HRESULT get_CallsInHub(T::ITCallHub* hub, Variant* out) override { return registry_->GetCallsInHub(hub, out); }
    HRESULT get_CallsOnAddress(T::ITAddress* address, Variant* out) override
    {
        return registry_->GetCallsOnAddress(address, out);
    }
    HRESULT get_CallHub(T::ITCallInfo* call, T::ITCallHub** out) override { return registry_->GetCallHub(call, out); }

    // ---- ITAPIContext: the call stack ----
    HRESULT get_Call(T::ITCallInfo** out) override
    {
        if (!out)
            return Platform::E_POINTER;
        *out = nullptr;
        // The current use is copied out under the stack lock and asked for its call after the lock
        // is released.
        return CurrentUse()->get_Call(out);
    }
    HRESULT get_OriginalCall(T::ITCallInfo** out) override
    {
        if (!out)
            return Platform::E_POINTER;
        *out = nullptr;
        std::lock_guard g(stackLock_);
        return callStack_.front()->get_Call(out);
    }
    HRESULT put_PushCall(T::ITCallInfo* call) override
    {
        return Platform::ComBoundary([&] {
            // The use is created before the stack lock is taken, so the call table's code does not
            // run under it. Only the push itself is guarded, and a failure before it leaves the
            // stack as it was.
            ComPtr<ICallTable> table = Table();
            ComPtr<Platform::IUnknown> added;
            CheckComResult(table->AddCallUse(call, added.Put()));
            ComPtr<ICallUse> use = Query<ICallUse>(added.Get());
            std::lock_guard g(stackLock_);
            callStack_.push_back(std::move(use));
            return Platform::S_OK;
        });
    }
    HRESULT get_PopCall(T::ITCallInfo** out) override
    {
        if (!out)
            return Platform::E_POINTER;
        *out = nullptr;
        return Platform::ComBoundary([&] {
            // Lives outside the locked block, so both the question for the call and the release of
            // the use happen without the lock.
            ComPtr<ICallUse> popped;
            {
                std::lock_guard g(stackLock_);
                // The session's own call must remain. With two entries the pushed one is popped;
                // with one entry the method fails and the stack is unchanged.
                if (callStack_.size() <= 1)
                    ThrowAssertionFailed(Platform::E_FAIL, "m_CallStack.size() > 1");
                popped = std::move(callStack_.back());
                callStack_.pop_back();
            }
            CheckComResult(popped->get_Call(out));
            return Platform::S_OK;
        });
    }

    // ---- ITAPIContext: lines ----
    HRESULT get_TAPILineAccess(ITAPILineAccess** out) override
    {
        // The temporary pointer adds a reference and Detach passes it to the caller, who has to
        // release it. When the context was created without line access the result is null and
        // still S_OK.
        if (!out)
            return Platform::E_POINTER;
        *out = ComPtr<ITAPILineAccess>(lineAccess_).Detach();
        return Platform::S_OK;
    }
    HRESULT get_TAPILineAccessEx(T::ITAddress* address, ITAPILineAccess** out) override
    {
        if (!out)
            return Platform::E_POINTER;
        *out = nullptr;
        return Platform::ComBoundary([&] {
            if (!address)
                ThrowAssertionFailed(Platform::E_INVALIDARG, "pAddress");
            // Looks for the line registered under the address's key. An address that nobody
            // registered is reported as a failure, not as a null result.
            ComPtr<Platform::IUnknown> line = addresses_->Lookup(CAddressRegistry::KeyOf(address));
            if (!line)
                ThrowAssertionFailed(Platform::E_FAIL, "pSink");
            CheckComResult(line->QueryInterface(Platform::IidOf<ITAPILineAccess>(), reinterpret_cast<void**>(out)));
            return Platform::S_OK;
        });
    }
    // Walks the telephony addresses until one has exactly the given name. S_FALSE with a null
    // result means that none matched; E_INVALIDARG here means that there is no telephony object to
    // ask.
    HRESULT get_TAPILine(const Bstr& name, T::ITAddress** out) override
    {
        if (!out)
            return Platform::E_POINTER;
        *out = nullptr;
        return Platform::ComBoundary([&] {
            AcquireTAPI();
            // Balances AcquireTAPI on each way out, exceptions included. It is declared before the
            // interface pointers, so they are released first and the telephony object is let go
            // last. If AcquireTAPI itself throws, this guard does not exist yet and nothing is
            // released.
            struct Release {
                ~Release() { ReleaseTAPI(); }
            } release;
            ComPtr<T::ITTAPI> tapi = CurrentTAPI();
            if (!tapi)
                return Platform::E_INVALIDARG;
            ComPtr<T::IEnumAddress> addresses;
            CheckComResult(tapi->EnumerateAddresses(addresses.Put()));
            for (;;) {
                ComPtr<T::ITAddress> address;
                Platform::ULONG fetched = 0;
                if (!addresses || addresses->Next(1, address.Put(), &fetched) != Platform::S_OK || fetched != 1)
                    break;
                Bstr addressName;
                CheckComResult(address->get_AddressName(&addressName));
                if (addressName.View() == name.View()) {
                    *out = address.Detach();
                    return Platform::S_OK;
                }
            }
            return Platform::S_FALSE;
        });
    }
    HRESULT get_LoggingSession(Platform::IUnknown** out) override
    {
        if (out)
            *out = nullptr;
        return Platform::E_NOTIMPL;
    }

    // ---- ITAPIContext: digits ----
    HRESULT get_IsDigitsBufferEnabled(Platform::VARIANT_BOOL* out) override
    {
        if (!out)
            return Platform::E_POINTER;
        std::lock_guard g(digitsLock_);
        *out = digitsEnabled_;
        return Platform::S_OK;
    }
    HRESULT put_IsDigitsBufferEnabled(Platform::VARIANT_BOOL enabled) override
    {
        std::lock_guard g(digitsLock_);
        digitsEnabled_ = enabled;
        return Platform::S_OK;
    }
    HRESULT ClearDigitsBuffer() override
    {
        std::lock_guard g(digitsLock_);
        digits_.clear();
        return Platform::S_OK;
    }
    // Stores the buffered digits in the session call's data, where RestoreDigits picks them up
    // when another context is created for that call. The digits stay in the buffer.
    HRESULT SaveDigitsBuffer() override
    {
        return Platform::ComBoundary([&] {
            // The digits are copied out under the lock and written afterwards, so digit delivery
            // does not wait for the property set and the telephony calls. With '1' and '2'
            // buffered, the text is "12"; digits arriving after the copy are not part of it.
            std::u16string saved;
            {
                std::lock_guard g(digitsLock_);
                for (unsigned char digit : digits_)
                    saved += static_cast<char16_t>(digit);
            }
            ComPtr<T::ITCallInfo> call = OriginalCall();
            ComPtr<PS::IPersistentPropertySet> map = NewPropertyMap(*cache_);
            // Call data another client wrote fails here and is left as it was.
            CheckComResult(map->Load(ReadCallData(call.Get())));
            // Only the digits value under the handler's node is set in the loaded data, which is
            // then saved as a whole, so that other entries are written back with it.
            ComPtr<PS::IPropertySetNode> node = HandlerNode(map.Get());
            CheckComResult(node->PutValue(Bstr(c_strDigitsBufferProperty), Variant(Bstr(saved))));
            Bstr text;
            CheckComResult(map->Save(&text));
            CheckComResult(call->put_CallInfoBuffer(T::CIB_CALLDATABUFFER, Variant(text)));
            return Platform::S_OK;
        });
    }
    // The digit goes to the front and is thus the next one read or delivered, ahead of those
    // already waiting: with 1 and 2 in the buffer, pushing 9 gives 9, 1, 2.
    HRESULT PushDigitIntoBuffer(unsigned char digit) override
    {
        std::lock_guard g(digitsLock_);
        digits_.push_front(digit);
        return Platform::S_OK;
    }
    // The oldest buffered digit, left in the buffer.
    HRESULT GetNextDigit(unsigned char* out) override
    {
        if (!out)
            return Platform::E_POINTER;
        *out = 0;
        std::lock_guard g(digitsLock_);
        // An empty buffer is not an error: the caller gets S_FALSE and the value 0.
        if (digits_.empty())
            return Platform::S_FALSE;
        *out = digits_.front();
        return Platform::S_OK;
    }
    HRESULT get_DetectDigitsMode(std::int32_t* out) override
    {
        if (!out)
            return Platform::E_POINTER;
        std::lock_guard g(modeLock_);
        *out = detectMode_;
        return Platform::S_OK;
    }
    HRESULT put_DetectDigitsMode(std::int32_t mode) override
    {
        std::lock_guard g(modeLock_);
        detectMode_ = mode;
        return Platform::S_OK;
    }
    HRESULT get_MediaStreamInputTerminal(T::ITTerminal** out) override { return GetTerminal(inputTerminal_, out); }
    HRESULT put_MediaStreamInputTerminal(T::ITTerminal* terminal) override { return PutTerminal(inputTerminal_, terminal); }
    HRESULT get_MediaStreamOutputTerminal(T::ITTerminal** out) override { return GetTerminal(outputTerminal_, out); }
    HRESULT put_MediaStreamOutputTerminal(T::ITTerminal* terminal) override
    {
        return PutTerminal(outputTerminal_, terminal);
    }

    // ---- ITAPIContext: session data ----
    HRESULT get_SessionContext(T::ITCallInfo* call, Platform::IDispatchEx** out) override
    {
        if (!out)
            return Platform::E_INVALIDARG;
        *out = nullptr;
        return Platform::ComBoundary([&] {
            if (!call)
                ThrowAssertionFailed(Platform::E_INVALIDARG, "pCall");
            // The table is reached through the bottom entry of the stack, whichever call is asked
            // about, and the table's own status is returned unchanged.
            return Table()->GetCallContext(call, out);
        });
    }
    HRESULT get_CallSequenceNumber(T::ITCallInfo* call, std::int32_t* out) override
    {
        if (!out)
            return Platform::E_INVALIDARG;
        *out = 0;
        return Platform::ComBoundary([&] {
            // A null call stands for the current one, the top of the stack. get_CallData and
            // put_CallData follow the same rule.
            ComPtr<T::ITCallInfo> which(call);
            if (!which)
                which = CallOf(CurrentUse().Get());
            *out = static_cast<std::int32_t>(registry_->SequenceOf(which.Get()));
            return Platform::S_OK;
        });
    }
    HRESULT get_CallData(T::ITCallInfo* call, Bstr* out) override
    {
        if (!out)
            return Platform::E_INVALIDARG;
        *out = Bstr();
        return Platform::ComBoundary([&] {
            ComPtr<T::ITCallInfo> which(call);
            if (!which)
                which = CallOf(CurrentUse().Get());
            Variant data;
            // A buffer that cannot be read counts as "no data": S_FALSE with an empty text. A
            // conversion that fails afterwards is still an error.
            if (Platform::FAILED(which->get_CallInfoBuffer(T::CIB_CALLDATABUFFER, &data)))
                return Platform::S_FALSE;
            *out = CallDataText(data);
            return Platform::S_OK;
        });
    }
    HRESULT put_CallData(T::ITCallInfo* call, const Bstr& text) override
    {
        return Platform::ComBoundary([&] {
            ComPtr<T::ITCallInfo> which(call);
            if (!which)
                which = CallOf(CurrentUse().Get());
            // A null text is replaced by an empty one, so the buffer is given a real string.
            CheckComResult(which->put_CallInfoBuffer(T::CIB_CALLDATABUFFER, Variant(text.IsNull() ? Bstr(u"") : text)));
            return Platform::S_OK;
        });
    }

    // ---- ITAPIContext: playing and recording ----
    HRESULT Play(const Variant* files, IEventObject* finish) override
    {
        return Platform::ComBoundary([&] {
            ComPtr<IEventObject> event(finish);
            const bool made = !event;
            if (made)
                event = NewEventObject();
            if (player_.IsBusy())
                ThrowAssertionFailed(static_cast<HRESULT>(TEH_E_INVALID_PLAYER_STATE), "!m_Player.IsBusy()");
            ComPtr<T::ITCallInfo> call = OriginalCall();
            ComPtr<IPlayQueue> queue = CreatePlayQueue();
            FillPlayQueue(queue.Get(), files);
            Platform::VARIANT_BOOL empty = Platform::VARIANT_TRUE;
            CheckComResult(queue->IsEmpty(&empty));
            if (empty == Platform::VARIANT_FALSE) {
                // Shared with the player, because Play returns before the end when the caller
                // supplied the event, and the place for the result must then outlive this call.
                auto outcome = std::make_shared<std::atomic<HRESULT>>(Platform::S_OK);
                CheckComResult(player_.Start(call.Get(), event.Get(), queue.Get(), 0, outcome));
                if (made) {
                    // Waits without a time limit. The event only says that playing is over;
                    // whether the stream failed is read from the outcome afterwards, and only in
                    // this waiting case.
                    CheckComResult(event->Wait(-1));
                    if (const HRESULT failure = *outcome; Platform::FAILED(failure))
                        ThrowComErrorDescription(failure, "The call's stream failed while playing");
                }
            } else if (!made) {
                event->Fire();
            }
            return Platform::S_OK;
        });
    }
    HRESULT CancelPlaying(Platform::VARIANT_BOOL sync) override
    {
        return Platform::ComBoundary([&] {
            // Nothing playing counts as success, so cancelling twice does no harm.
            if (!player_.IsBusy())
                return Platform::S_OK;
            CheckComResult(player_.Stop());
            // Asked for after the stop. With sync set, the method returns only when that event has
            // been signalled; otherwise the player may still be finishing.
            ComPtr<IEventObject> last = player_.GetLastFinishEvent();
            if (sync && last)
                CheckComResult(last->Wait(-1));
            return Platform::S_OK;
        });
    }
    // Follows the same pattern as Play: a caller's event makes it return after the start, and
    // without one it waits with no limit. It always records the session's own call.
    HRESULT Record(const Bstr& file, std::int32_t timeout, std::int32_t format, IEventObject* finish) override
    {
        return Platform::ComBoundary([&] {
            ComPtr<IEventObject> event(finish);
            const bool made = !event;
            if (made)
                event = NewEventObject();
            if (recorder_.State() != CRecorder::IDLE)
                ThrowAssertionFailed(Platform::E_FAIL, "!m_Recorder.IsBusy()");
            ComPtr<T::ITCallInfo> call = OriginalCall();
            CheckComResult(recorder_.SetCall(call.Get()));
            CheckComResult(recorder_.Start(std::u16string(file.View()), timeout, format, event.Get()));
            if (made)
                CheckComResult(event->Wait(-1));
            return Platform::S_OK;
        });
    }
    HRESULT CancelRecording() override
    {
        // Only a recording that has been started or is running is cancelled. In other states there
        // is nothing to do and the answer is S_OK.
        const int state = recorder_.State();
        if (state == CRecorder::STARTED || state == CRecorder::WORKING)
            return recorder_.Cancel();
        return Platform::S_OK;
    }
    HRESULT SetAudioDestination(_IMmOutputFile* destination) override
    {
        return Platform::ComBoundary([&] {
            // The destination may be changed only between recordings, not under one that is using
            // it.
            if (recorder_.State() != CRecorder::IDLE)
                ThrowAssertionFailed(Platform::E_FAIL, "!m_Recorder.IsBusy()");
            recorder_.SetAudioDestination(destination);
            return Platform::S_OK;
        });
    }

    // ---- ITAPIContextControl ----
    HRESULT get_CallEntryPeer(Platform::IUnknown** out) override
    {
        if (!out)
            return Platform::E_POINTER;
        *out = ComPtr<Platform::IUnknown>(reserved_).Detach();
        return Platform::S_OK;
    }
    // Only queues the command, so S_OK does not mean that the sinks have been told yet. The queue
    // is serial: a suspend followed by a resume is carried out in that order.
    HRESULT OnSessionCommand(TAPI_SESSION_COMMAND command) override
    {
        return Platform::ComBoundary([&] {
            commandQueue_->Post(new CTask1(this, [command](CTAPIContext* self) { self->RunCommand(command); }));
            return Platform::S_OK;
        });
    }
    HRESULT OnCallHubEvent(T::TAPI_EVENT type, Platform::IDispatch* event) override
    {
        return Platform::ComBoundary([&] {
            if (!hubPoint_.HasSinks())
                return Platform::S_OK;
            // The task runs after this call has returned, so it needs its own reference on the
            // event object. The same is done in Event.
            ComPtr<Platform::IDispatch> held(event);
            eventQueue_->Post(new CTask1(this, [type, held](CTAPIContext* self) {
                self->hubPoint_.ForEach<ICallHubEventNotification>(
                    [&](ICallHubEventNotification* sink) { (void)sink->Event(type, held.Get()); });
            }));
            return Platform::S_OK;
        });
    }

    // ---- ITAPIContextSessionEnd ----
    HRESULT OnSessionEnded() override
    {
        player_.Abandon();
        recorder_.Abandon();
        return Platform::S_OK;
    }

    // ---- ITTAPIEventNotification: the events of the session's own call ----
    HRESULT Event(T::TAPI_EVENT type, Platform::IDispatch* event) override
    {
        return Platform::ComBoundary([&] {
            if (type == T::TE_DIGITEVENT) {
                ComPtr<T::ITDigitDetectionEvent> digit = Query<T::ITDigitDetectionEvent>(event);
                // Query throws when the interface is missing, so this test catches an event
                // without any object.
                if (!digit)
                    ThrowAssertionFailed(Platform::E_INVALIDARG, "pEvent");
                std::int32_t mode = 0;
                CheckComResult(digit->get_DigitMode(&mode));
                // Digits found in another mode do not reach the buffer, although the event itself
                // is still forwarded to the sinks below.
                if (mode == T::LINEDIGITMODE_DTMF) {
                    unsigned char value = 0;
                    CheckComResult(digit->get_Digit(&value));
                    // The value is read now and carried by the task, so the event object is not
                    // needed later. Going through the serial digit queue keeps the digits in the
                    // order of their events.
                    digitQueue_->Post(new CTask1(this, [value](CTAPIContext* self) { self->TakeDigit(value); }));
                }
            }
            if (eventPoint_.HasSinks()) {
                ComPtr<Platform::IDispatch> held(event);
                eventQueue_->Post(new CTask1(this, [type, held](CTAPIContext* self) {
                    self->eventPoint_.ForEach<T::ITTAPIEventNotification>(
                        [&](T::ITTAPIEventNotification* sink) { (void)sink->Event(type, held.Get()); });
                }));
            }
            CheckComResult(player_.OnTapiEvent(type, event));
            CheckComResult(recorder_.OnTapiEvent(type, event));
            return Platform::S_OK;
        });
    }

    // ---- IConnectionPointContainer ----
    HRESULT EnumConnectionPoints(Platform::IEnumConnectionPoints** out) override
    {
        if (!out)
            return Platform::E_POINTER;
        *out = nullptr;
        return Platform::ComBoundary([&] {
            *out = Platform::NewConnectionPointsEnum({&eventPoint_, &hubPoint_, &digitPoint_, &statePoint_}).Detach();
            return Platform::S_OK;
        });
    }
    HRESULT FindConnectionPoint(Platform::REFIID riid, Platform::IConnectionPoint** out) override
    {
        if (!out)
            return Platform::E_POINTER;
        *out = nullptr;
        Platform::IConnectionPoint* point = nullptr;
        if (riid == eventPoint_.Interface())
            point = &eventPoint_;
        else if (riid == hubPoint_.Interface())
            point = &hubPoint_;
        else if (riid == statePoint_.Interface())
            point = &statePoint_;
        else if (riid == Platform::IidOf<ITAPIDigitSink>())
            point = &digitPoint_;
        if (!point)
            return Platform::CONNECT_E_NOCONNECTION;
        // The reference is counted on the context, as for any use of a point, and belongs to the
        // caller.
        point->AddRef();
        *out = point;
        return Platform::S_OK;
    }

    // ---- IProvideClassInfo2, ISupportErrorInfo ----
    HRESULT GetClassInfo(Platform::ITypeInfo** out) override
    {
        return Platform::MakeTypeInfo(Platform::TKIND_COCLASS, CLSID_TAPIContext, u"TAPIContext", 0, {}, out);
    }
    HRESULT GetGUID(Platform::DWORD kind, Platform::GUID* out) override
    {
        if (!out)
            return Platform::E_POINTER;
        if (kind != Platform::GUIDKIND_DEFAULT_SOURCE_DISP_IID) {
            *out = Platform::GUID_NULL;
            return Platform::E_FAIL;
        }
        *out = Platform::IidOf<T::ITTAPIEventNotification>();
        return Platform::S_OK;
    }
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override
    {
        return riid == Platform::IidOf<ITAPIContext>() || riid == Platform::IID_IDispatch ? Platform::S_OK
                                                                                          : Platform::S_FALSE;
    }

private:
    // A task of one of the context's queues, holding the context.
    class CTask1 final : public CTask {
    public:
        CTask1(CTAPIContext* self, std::function<void(CTAPIContext*)> work) : self_(self), work_(std::move(work)) {}
        void Run() override { work_(self_.Get()); }

    private:
        ComPtr<CTAPIContext> self_;
        std::function<void(CTAPIContext*)> work_;
    };

    // Returns a counted copy, so the use stays valid even if another thread pops it straight after
    // the lock is released.
    ComPtr<ICallUse> CurrentUse()
    {
        std::lock_guard g(stackLock_);
        return callStack_.back();
    }
    // The bottom use is copied under the lock and asked for its call outside it, because CallOf
    // runs code of another object and stackLock_ is not re-entrant.
    ComPtr<T::ITCallInfo> OriginalCall()
    {
        ComPtr<ICallUse> first;
        {
            std::lock_guard g(stackLock_);
            first = callStack_.front();
        }
        return CallOf(first.Get());
    }
    ComPtr<ICallTable> Table()
    {
        ComPtr<ICallUse> first;
        {
            std::lock_guard g(stackLock_);
            first = callStack_.front();
        }
        ComPtr<ICallTable> table;
        CheckComResult(first->get_Table(table.Put()));
        if (!table)
            ThrowAssertionFailed(Platform::E_FAIL, "pTable");
        return table;
    }
    // Each Play or Record without a caller's event gets an event of its own, so two waits cannot
    // answer each other's signal.
    ComPtr<IEventObject> NewEventObject()
    {
        if (!cache_->EventObjectClass())
            ThrowAssertionFailed(Platform::E_FAIL, "m_eventObjectClass");
        ComPtr<IEventObject> event;
        CheckComResult(
            cache_->EventObjectClass()->CreateInstance(nullptr, Platform::IidOf<IEventObject>(), event.PutVoid()));
        return event;
    }
    static HRESULT GetTerminal(const ComPtr<T::ITTerminal>& held, T::ITTerminal** out)
    {
        if (!out)
            return Platform::E_POINTER;
        *out = ComPtr<T::ITTerminal>(held).Detach();
        return Platform::S_OK;
    }
    HRESULT PutTerminal(ComPtr<T::ITTerminal>& slot, T::ITTerminal* terminal)
    {
        // Receives the old terminal and is destroyed after the inner block, so its release runs
        // outside terminalLock_.
        ComPtr<T::ITTerminal> gone;
        {
            std::lock_guard g(terminalLock_);
            gone = std::move(slot);
            slot = ComPtr<T::ITTerminal>(terminal);
        }
        return Platform::S_OK;
    }

    // Call data that holds no property-set text (another client's) restores nothing.
    void RestoreDigits(T::ITCallInfo* call)
    {
        Variant data;
        if (Platform::FAILED(call->get_CallInfoBuffer(T::CIB_CALLDATABUFFER, &data)))
            return;
        const Bstr text = CallDataText(data);
        ComPtr<PS::IPersistentPropertySet> map = NewPropertyMap(*cache_);
        if (Platform::FAILED(map->Load(text)))
            return;
        ComPtr<PS::IPropertySetNode> node = HandlerNode(map.Get());
        Variant saved;
        if (Platform::FAILED(node->GetValue(Bstr(c_strDigitsBufferProperty), &saved)) || saved.IsEmpty())
            return;
        Variant digits;
        CheckComResult(Platform::ChangeType(digits, saved, Platform::VT_BSTR));
        // Each byte of the text becomes one digit, appended in order: "12#" restores '1', '2',
        // '#', with '1' the next to be delivered.
        const std::string bytes = digits.Str().Utf8();
        std::lock_guard g(digitsLock_);
        for (char c : bytes)
            digits_.push_back(static_cast<unsigned char>(c));
    }

    // Accepts a single name, an array of strings or an array of variants, the last also by
    // reference. Null names are left out, and any other form is an invalid argument. Play passes a
    // queue it has just made, so an element that fails to convert leaves no half-filled list in
    // use.
    static void FillPlayQueue(IPlayQueue* queue, const Variant* files)
    {
        if (!files)
            ThrowComErrorDescription(Platform::E_INVALIDARG, "Invalid format(type) of file list");
        const auto add = [&](const Bstr& name) {
            if (!name.IsNull())
                CheckComResult(queue->Add(name));
        };
        Variant list;
        const Platform::VARTYPE type = files->Type();
        // A variant array passed by reference is unwrapped first, so that the switch below sees
        // the plain array type.
        if (type == (Platform::VT_BYREF | Platform::VT_ARRAY | Platform::VT_VARIANT))
            CheckComResult(files->Dereference(&list));
        else
            list = *files;
        switch (list.Type()) {
        case Platform::VT_BSTR:
            add(list.Str());
            return;
        case Platform::VT_ARRAY | Platform::VT_BSTR:
            for (const Variant& item : list.Array()->Elements())
                add(item.Str());
            return;
        case Platform::VT_ARRAY | Platform::VT_VARIANT:
            for (const Variant& item : list.Array()->Elements()) {
                Variant element = item;
                // Objects are brought to their dispatch interface before they are converted to
                // text, and null objects are skipped instead of failing the whole list. The array
                // {"a.wav", null object, 7} therefore queues "a.wav" and "7".
                if (element.Type() == Platform::VT_UNKNOWN) {
                    if (!element.Unknown())
                        continue;
                    Variant dispatch;
                    CheckComResult(Platform::ChangeType(dispatch, element, Platform::VT_DISPATCH));
                    element = dispatch;
                }
                if (element.Type() == Platform::VT_DISPATCH && !element.Dispatch())
                    continue;
                Variant name;
                CheckComResult(Platform::ChangeType(name, element, Platform::VT_BSTR));
                add(name.Str());
            }
            return;
        default:
            break;
        }
        ThrowComErrorDescription(Platform::E_INVALIDARG, "Invalid format(type) of file list");
    }

    // The digit queue's work. A new sink always gets a delivery posted: one that finds the
    // buffer empty does nothing, and looking at the buffer here would take the digits lock
    // after the digit point's.
    HRESULT DigitSinkAdvised()
    {
        return Platform::ComBoundary([&] {
            digitQueue_->Post(new CTask1(this, [](CTAPIContext* self) { self->DeliverNextDigit(); }));
            return Platform::S_OK;
        });
    }
    // Adds the digit at the back and then delivers the front one, which is an older digit if some
    // were waiting. With no sink advised, the digit just stays in the buffer.
    void TakeDigit(unsigned char digit)
    {
        {
            std::lock_guard g(digitsLock_);
            std::lock_guard p(digitPoint_.Lock());
            digits_.push_back(digit);
        }
        DeliverNextDigit();
    }
    // Hands over at most one digit per run and posts itself again while there is more, so other
    // work on the digit queue gets its turn between two digits.
    void DeliverNextDigit()
    {
        std::lock_guard g(digitsLock_);
        std::unique_lock p(digitPoint_.Lock());
        ComPtr<ITAPIDigitSink> sink = digitPoint_.Sink();
        if (!sink || digits_.empty())
            return;
        const unsigned char digit = digits_.front();
        digits_.pop_front();
        // The point's lock is released during the callback, so another thread can unadvise or
        // advise meanwhile. The local pointer keeps the sink alive until the call has returned.
        p.unlock();
        Platform::VARIANT_BOOL more = Platform::VARIANT_TRUE;
        const HRESULT hr = sink->OnDigit(digit, &more);
        p.lock();
        // A sink that fails or wants no more is dropped, and the digit goes back to the front for
        // the next one. With 1 and 2 waiting and a refusal of 1, the buffer is again 1, 2 and the
        // following sink starts with 1.
        if (Platform::FAILED(hr) || more == Platform::VARIANT_FALSE) {
            digits_.push_front(digit);
            digitPoint_.DropIf(sink.Get());
        }
        // Sink() is asked again because the sink may have been dropped just above or exchanged
        // during the callback. Without one, no further task is posted; the next Advise posts its
        // own.
        if (!digits_.empty() && digitPoint_.Sink()) {
            try {
                digitQueue_->Post(new CTask1(this, [](CTAPIContext* self) { self->DeliverNextDigit(); }));
            } catch (...) {
                // The next digit event or Advise delivers them.
            }
        }
    }

    // The command queue's work, under the session-state point's lock.
    void RunCommand(TAPI_SESSION_COMMAND command)
    {
        // Held for the whole command, so an Advise on another thread comes either before it and is
        // in the sink loop, or after it and finds the new flag in LateAdvise.
        std::lock_guard g(statePoint_.Lock());
        if (command == TSC_SUSPEND) {
            // A repeated suspend is ignored, as is a resume without a suspend below, so sinks see
            // the two strictly in turn.
            if (suspended_)
                return;
            // Set before the sinks are called: a sink that advises another one from its callback
            // gets that one told through LateAdvise, as the running loop does not include it.
            suspended_ = true;
            // Pausing is part of the loop, so with no sink advised the recorder is not paused by
            // the command. LateAdvise does it when the first sink arrives.
            statePoint_.ForEach<ITAPISessionStateNotification>([&](ITAPISessionStateNotification* sink) {
                (void)recorder_.Pause();
                (void)sink->OnSuspend(Platform::VARIANT_FALSE);
            });
        } else if (command == TSC_RESUME) {
            if (!suspended_)
                return;
            suspended_ = false;
            // A recording the suspension paused goes on.
            (void)recorder_.Unpause();
            statePoint_.ForEach<ITAPISessionStateNotification>(
                [&](ITAPISessionStateNotification* sink) { (void)sink->OnResume(); });
        }
    }
    // The session-state point's hook, under its lock.
    void LateAdvise(ITAPISessionStateNotification* sink)
    {
        if (!suspended_)
            return;
        (void)recorder_.Pause();
        (void)sink->OnSuspend(Platform::VARIANT_TRUE);
    }

    CContextConnectionPoint eventPoint_, hubPoint_, statePoint_;
    CDigitConnectionPoint digitPoint_;
    ComPtr<ITAPILineAccess> lineAccess_;
    ComPtr<Platform::IUnknown> reserved_;
    std::mutex stackLock_;
    // Never empty once Initialize has pushed the session's call. The front is that call and the
    // back is the current one.
    std::vector<ComPtr<ICallUse>> callStack_;
    std::recursive_mutex digitsLock_;
    // The front is the next digit to deliver. Detected and restored digits are added at the back;
    // pushed and refused ones return to the front.
    std::deque<unsigned char> digits_;
    Platform::VARIANT_BOOL digitsEnabled_ = Platform::VARIANT_TRUE;
    std::mutex modeLock_;
    std::int32_t detectMode_ = 0;
    std::mutex terminalLock_;
    ComPtr<T::ITTerminal> inputTerminal_, outputTerminal_;
    // Each queue keeps the order of its own tasks, but there is no order between queues: a digit
    // may reach its sink before or after the event sinks hear of the same event.
    std::unique_ptr<CSerialTaskQueue> digitQueue_, eventQueue_, commandQueue_;
    ComPtr<Platform::IUnknown> activityToken_;
    bool suspended_ = false;
    CAddressRegistryUse addresses_;
    CCallRegistryUse registry_;
    CCacheUse<CHandlerCache> cache_;
    CModuleLock moduleLock_;
    // Declared after the registries, the cache and the module lock, so the recorder and the player
    // are destroyed before them and can still use them while shutting down.
    CPlayer player_;
    CRecorder recorder_;
};

// Reports failures by exception, not by status. The result is set to null first, so a caller that
// catches the exception does not find a stale pointer.
void CreateTAPIContext(const TapiContextCreation& creation, Platform::REFIID riid, void** ppv)
{
    if (!ppv)
        ThrowAssertionFailed(Platform::E_POINTER, "ppv");
    *ppv = nullptr;
    // Owns the context until the end of the function. If Initialize or the final query throws,
    // this is the reference whose release destroys it; on success the caller's reference remains.
    ComPtr<CTAPIContext> context;
    try {
        context = CTAPIContext::Make();
    } catch (const std::bad_alloc&) {
        ThrowOutOfMemory();
    }
    context->Initialize(creation);
    CheckComResult(context->QueryInterface(riid, ppv));
}

} // namespace KELvo
