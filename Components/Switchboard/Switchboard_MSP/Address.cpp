/*
 * Implements the media provider's address object and the connection to the virtual PBX that all
 * addresses share. The first address connects and the last one disconnects; each address looks up
 * its own line on that connection when first asked and keeps it. Calls are created here and report
 * back through PostEvent, which queues an event and signals the client, who then collects it with
 * GetEvent. Two locks divide the state of an address: lock_ covers the line, queueLock_ the event
 * queue and the client's event object.
 */
#include "Components/Switchboard/Switchboard_MSP/Address.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Orb/Orb.h"
#include "Components/Switchboard/Switchboard_MSP/Call.h"
#include "Components/Switchboard/Switchboard_MSP/Collections.h"
#include "Components/Switchboard/Switchboard_MSP/MspCounters.h"
#include "Components/Switchboard/Switchboard_MSP/Terminal.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/EventObject.h"
#include "Platform/Com/Guid.h"

#include <cstring>

namespace KELvo::Msp {

using namespace Platform::Telephony;
using Platform::ComPtr;

namespace {

// The process-wide connection: its users, its virtual PBX and how it is reached.
struct ConnectionState {
    // Guards all the fields below. The PBX pointer is set only while there are users.
    std::mutex lock;
    std::uint32_t users = 0;
    ComPtr<IVirtualPBX> pbx;
    CSwitchboardConnection::Connector connector;
    bool countersCleared = false;
};

ConnectionState& Connection()
{
    static ConnectionState* state = new ConnectionState; // outlives every address
    return *state;
}

// In service: the object manager's pool at "Switchboard" (looked up without loading it),
// asked for the virtual PBX. Every failure is raised; a missing pool is E_UNEXPECTED.
ComPtr<IVirtualPBX> ConnectThroughManager()
{
    ComPtr<IActiveObjectManager> manager;
    CheckComResult(Platform::CoCreateInstance(CLSID_ActiveObjectManager, nullptr, 0x17, IID_IActiveObjectManager,
                                              manager.PutVoid()));
    ComPtr<IWorkingObjectPool> pool;
    CheckComResult(manager->_GetActiveObjectByPath(Platform::Bstr(u"Switchboard"), Platform::VARIANT_FALSE,
                                                   IID_IWorkingObjectPool, pool.PutVoid()));
    // The lookup can succeed and still give no pool, so the result code alone is not enough.
    if (!pool) ThrowComError(Platform::E_UNEXPECTED);
    ComPtr<IVirtualPBX> pbx;
    CheckComResult(pool->Get2(IID_IVirtualPBX, pbx.PutVoid()));
    return pbx;
}

constexpr HRESULT kNotEnoughMemory = TAPI_E_NOTENOUGHMEMORY;

} // namespace

// ---- the connection

void CSwitchboardConnection::Acquire()
{
    ConnectionState& state = Connection();
    std::lock_guard g(state.lock);
    // Only the step from 0 to 1 connects; from 1 to 2 returns at once. Connecting happens under
    // the lock, so a second address waits until the first attempt has ended.
    if (state.users++ > 0) return;
    try {
        state.pbx = state.connector ? state.connector() : ConnectThroughManager();
        // Tied to the process and not to the connection: when the last address goes and a new one
        // connects, the counters keep their values.
        if (!state.countersCleared) {
            ClearMspCountersOnce();
            state.countersCleared = true;
        }
    } catch (...) {
        // Puts the count back to 0, so the next Acquire tries to connect afresh.
        --state.users;
        state.pbx = nullptr;
        throw;
    }
}

void CSwitchboardConnection::Release()
{
    // Declared before the guard and so destroyed after it: the PBX reference is let go when the
    // lock is already free, and code run by that release can use the connection again without
    // deadlock.
    ComPtr<IVirtualPBX> released;
    ConnectionState& state = Connection();
    std::lock_guard g(state.lock);
    // A release without a user is ignored, which keeps the unsigned count from wrapping. From 2 to
    // 1 the connection stays.
    if (state.users == 0 || --state.users > 0) return;
    released = std::move(state.pbx);
}

ComPtr<IVirtualPBX> CSwitchboardConnection::Switchboard()
{
    ConnectionState& state = Connection();
    std::lock_guard g(state.lock);
    // The copy carries its own reference, so the caller's PBX pointer outlives a Release that ends
    // the connection.
    return state.pbx;
}

void CSwitchboardConnection::SetConnector(Connector connector)
{
    ConnectionState& state = Connection();
    std::lock_guard g(state.lock);
    // Takes effect at the next connect, when the count goes from 0 to 1; a connection already made
    // stays as it is.
    state.connector = std::move(connector);
}

std::uint32_t CSwitchboardConnection::Users()
{
    ConnectionState& state = Connection();
    std::lock_guard g(state.lock);
    return state.users;
}

// ---- the address

CSwitchboardAddress::CSwitchboardAddress()
{
    CSwitchboardConnection::Acquire();
    if (!CSwitchboardConnection::Switchboard()) {
        // The destructor does not run for an object whose constructor throws, so the user counted
        // by Acquire has to be given back here. The case arises when a connector returns null
        // without throwing.
        CSwitchboardConnection::Release();
        ThrowComError(Platform::E_OUTOFMEMORY);
    }
}

CSwitchboardAddress::~CSwitchboardAddress()
{
    // The line and the queued streams and terminals are let go while this address still counts as
    // a user of the connection.
    line_ = nullptr;
    queue_.clear();
    CSwitchboardConnection::Release();
}

HRESULT CSwitchboardAddress::Create(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    if (!ppv) return Platform::E_POINTER;
    *ppv = nullptr;
    // The address exists only as the inner part of an aggregate, since EnsureSwitchboardLine needs
    // an interface of the outer object.
    if (!outer) return Platform::E_FAIL;
    const HRESULT hr = CreateInstance(outer, riid, ppv);
    // Any other failure is reported as E_OUTOFMEMORY; E_NOINTERFACE, for instance, does not reach
    // the caller as such.
    if (hr == Platform::CLASS_E_NOAGGREGATION || Platform::SUCCEEDED(hr)) return hr;
    return Platform::E_OUTOFMEMORY;
}

HRESULT CSwitchboardAddress::Initialize(Platform::IUnknown* event)
{
    // PostEvent reads the event object under this same lock, possibly on another thread.
    std::lock_guard g(queueLock_);
    event_ = event;
    return Platform::S_OK;
}

HRESULT CSwitchboardAddress::Shutdown()
{
    // As in the connection's Release, the order of these two lines lets the line go after the lock
    // is free. Queued events are left alone and can still be collected.
    ComPtr<ISwitchboardLine> released;
    std::lock_guard g(lock_);
    released = std::move(line_);
    return Platform::S_OK;
}

HRESULT CSwitchboardAddress::CreateMSPCall(std::int32_t call, std::uint32_t, std::uint32_t mediaType,
                                           Platform::IUnknown* outer, Platform::IUnknown** streamControl)
{
    return Platform::ComBoundary([&] {
        // A bit test: audio together with other media types passes, and only a request without
        // audio is refused.
        if ((mediaType & TAPIMEDIATYPE_AUDIO) == 0)
            ThrowComErrorDescription(TAPI_E_INVALIDMEDIATYPE,
                                     "Assertion failed - ( dwMediaType & c_dwObligatoryMediaType ) != 0");
        if (!outer) return Platform::E_INVALIDARG;
        if (!streamControl) return Platform::E_POINTER;
        *streamControl = nullptr;
        void* inner = nullptr;
        // COM requires IUnknown as the interface when an object is created inside an aggregate;
        // the outer object keeps this pointer to control the inner one's lifetime.
        const HRESULT hr = CSwitchboardCall::CreateInstance(outer, Platform::IID_IUnknown, &inner, call, this);
        if (Platform::FAILED(hr)) return hr == Platform::E_OUTOFMEMORY ? hr : Platform::E_OUTOFMEMORY;
        *streamControl = static_cast<Platform::IUnknown*>(inner);
        return Platform::S_OK;
    });
}

HRESULT CSwitchboardAddress::ShutdownMSPCall(Platform::IUnknown* streamControl)
{
    return Platform::ComBoundary([&] {
        ComPtr<ISwitchboardCallAccess> access;
        // The client knows the call only by its IUnknown; this interface leads back to the C++
        // object behind it.
        if (streamControl) streamControl->QueryInterface(ISwitchboardCallAccess::iid, access.PutVoid());
        auto* call = CSwitchboardCall::FromAccess(access.Get());
        if (!call) ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - pVC");
        call->Shutdown();
        return Platform::S_OK;
    });
}

HRESULT CSwitchboardAddress::ReceiveTSPData(Platform::IUnknown*, const std::uint8_t*, std::uint32_t)
{
    return Platform::S_OK;
}

HRESULT CSwitchboardAddress::GetEvent(std::uint32_t* size, std::uint8_t* buffer)
{
    if (!size) return Platform::E_INVALIDARG;
    // With a size of 0 the caller gets the needed size back, and the event stays in the queue for
    // the next attempt.
    if (*size < sizeof(MSP_EVENT_INFO)) {
        // The client asks again with a buffer of the size given back.
        *size = sizeof(MSP_EVENT_INFO);
        return kNotEnoughMemory;
    }
    if (!buffer) return Platform::E_POINTER;
    // Done before the queue is looked at, so the buffer is zeroed even when the answer is
    // TAPI_E_NOEVENT.
    std::memset(buffer, 0, sizeof(MSP_EVENT_INFO));
    Event event;
    {
        // The event is moved out in a short scope, so PostEvent is not held up while the structure
        // is filled. Each call takes one event, the oldest.
        std::lock_guard g(queueLock_);
        if (queue_.empty()) return TAPI_E_NOEVENT;
        event = std::move(queue_.front());
        queue_.pop_front();
    }
    MSP_EVENT_INFO info{};
    info.dwSize = sizeof(MSP_EVENT_INFO);
    info.Event = ME_CALL_EVENT;
    info.hCall = event.call;
    info.MSP_CALL_EVENT_INFO.Type = event.type;
    info.MSP_CALL_EVENT_INFO.Cause = event.cause;
    // Handed over counted: the receiver releases them.
    info.MSP_CALL_EVENT_INFO.pStream = event.stream.Detach();
    info.MSP_CALL_EVENT_INFO.pTerminal = event.terminal.Detach();
    info.MSP_CALL_EVENT_INFO.hrError = event.error;
    // The structure is built locally and copied, because a byte buffer from the caller need not be
    // aligned for it.
    std::memcpy(buffer, &info, sizeof info);
    *size = sizeof(MSP_EVENT_INFO);
    return Platform::S_OK;
}

HRESULT CSwitchboardAddress::PostEvent(std::int32_t call, MSP_CALL_EVENT type, MSP_CALL_EVENT_CAUSE cause,
                                       ITStream* stream, ITTerminal* terminal, HRESULT error)
{
    std::lock_guard g(queueLock_);
    // The entry holds references to the stream and the terminal, which keep both alive until
    // GetEvent hands them over or the queue is cleared.
    queue_.push_back(Event{call, type, cause, ComPtr<ITStream>(stream), ComPtr<ITTerminal>(terminal), error});
    ComPtr<Platform::ISynchronize> signal;
    // Signalled after the event is queued, so a client that wakes up finds it. Without an event
    // object the entry still waits in the queue and the result is S_OK.
    if (event_) event_->QueryInterface(Platform::IID_ISynchronize, signal.PutVoid());
    if (signal) signal->Signal();
    return Platform::S_OK;
}

// ---- the virtual PBX line

ComPtr<ISwitchboardLine> CSwitchboardAddress::EnsureSwitchboardLine()
{
    // Held during the whole lookup, so two callers at once cannot both search for the line. A
    // failure leaves line_ empty, and the next call searches again.
    std::lock_guard g(lock_);
    if (line_) return line_;
    ComPtr<ITAddressCapabilities> caps;
    // The capabilities belong to the outer object, so the query goes to the controlling unknown.
    // Its device-specific string is the GUID by which the PBX finds the line.
    CheckComResult(ControllingUnknown()->QueryInterface(ITAddressCapabilities::iid, caps.PutVoid()));
    Platform::Bstr guid;
    CheckComResult(caps->get_AddressCapabilityString(ACS_LINEDEVICESPECIFIC, &guid));
    auto pbx = CSwitchboardConnection::Switchboard();
    if (!pbx) ThrowComError(Platform::E_UNEXPECTED);
    ComPtr<ISwitchboardLine> line;
    CheckComResult(pbx->FindLineByGuid(guid, line.Put()));
    if (!line) ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - m_pSwitchboardLine");
    // Stored only after every check has passed, so a cached line is never null.
    line_ = line;
    return line;
}

HRESULT CSwitchboardAddress::get_SwitchboardLine(ISwitchboardLine** line)
{
    if (!line) return Platform::E_INVALIDARG;
    *line = nullptr;
    return Platform::ComBoundary([&] {
        *line = EnsureSwitchboardLine().Detach();
        return Platform::S_OK;
    });
}

// ---- terminal support: no static terminals, one dynamic class (the media streaming terminal)

HRESULT CSwitchboardAddress::get_StaticTerminals(Platform::Variant* terminals)
{
    if (!terminals) return Platform::E_INVALIDARG;
    *terminals = Platform::Variant();
    // The output is emptied first, so the caller can clear it as usual after the failure.
    return Platform::E_NOTIMPL;
}

HRESULT CSwitchboardAddress::EnumerateStaticTerminals(IEnumTerminal** terminals)
{
    if (!terminals) return Platform::E_INVALIDARG;
    *terminals = nullptr;
    return Platform::E_NOTIMPL;
}

HRESULT CSwitchboardAddress::get_DynamicTerminalClasses(Platform::Variant* classes)
{
    if (!classes) return Platform::E_INVALIDARG;
    *classes = Platform::Variant();
    return Platform::ComBoundary([&] {
        // A list of one: the class named here is the only one CreateTerminal accepts.
        auto collection =
            CTerminalClassesCollection::Make(std::vector<Platform::Bstr>{Platform::Bstr(Platform::GuidToString16(CLSID_MediaStreamTerminal))});
        *classes = Platform::Variant(static_cast<Platform::IDispatch*>(static_cast<Platform::DispatchImpl<ITCollection>*>(collection.Get())));
        return Platform::S_OK;
    });
}

HRESULT CSwitchboardAddress::EnumerateDynamicTerminalClasses(IEnumTerminalClass** classes)
{
    if (!classes) return Platform::E_INVALIDARG;
    *classes = MakeTerminalClassEnum({CLSID_MediaStreamTerminal}).Detach();
    return Platform::S_OK;
}

HRESULT CSwitchboardAddress::CreateTerminal(const Platform::Bstr& terminalClass, std::int32_t mediaType,
                                            TERMINAL_DIRECTION direction, ITTerminal** terminal)
{
    if (!terminal) return Platform::E_INVALIDARG;
    *terminal = nullptr;
    Platform::GUID parsed{};
    // An unreadable class string, another class and another media type all get the same answer.
    // The media type must equal audio exactly here, so audio combined with another bit is refused,
    // unlike in CreateMSPCall.
    if (Platform::FAILED(Platform::GuidFromString(terminalClass.View(), &parsed)) || parsed != CLSID_MediaStreamTerminal ||
        mediaType != static_cast<std::int32_t>(TAPIMEDIATYPE_AUDIO))
        return TAPI_E_NOTSUPPORTED;
    return Platform::ComBoundary([&] {
        auto made = CSwitchboardTerminal::Make(CLSID_MediaStreamTerminal, static_cast<std::int32_t>(TAPIMEDIATYPE_AUDIO),
                                              direction);
        *terminal = ComPtr<ITTerminal>(static_cast<Platform::DispatchImpl<ITTerminal>*>(made.Get())).Detach();
        return Platform::S_OK;
    });
}

HRESULT CSwitchboardAddress::GetDefaultStaticTerminal(std::int32_t, TERMINAL_DIRECTION, ITTerminal** terminal)
{
    if (!terminal) return Platform::E_INVALIDARG;
    return Platform::E_NOTIMPL;
}

} // namespace KELvo::Msp
