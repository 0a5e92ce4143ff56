/*
 * Ties a telephony call to its virtual PBX call and to a capture and a render stream made on
 * demand. EnumerateStreams and get_Streams both go through EnsureStreams, which looks up the PBX
 * call from the text in the call's device-specific buffer and hands it to each new stream together
 * with the event proxy. Stream events run through that proxy to the address, tagged with the
 * call's number, until Shutdown or the destructor disconnects it. The call's lock guards the
 * streams and the proxy pointer, while the proxy has its own lock for its way back to the call.
 */
#include "Components/Switchboard/Switchboard_MSP/Call.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ModuleStrings.h"
#include "Components/Switchboard/Switchboard_MSP/Address.h"
#include "Components/Switchboard/Switchboard_MSP/Collections.h"
#include "Components/Switchboard/Switchboard_MSP/Stream.h"
#include "Components/Switchboard/Switchboard_MSP/SwitchboardMSPStrings.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/SafeArray.h"

#include <string>
#include <vector>

namespace KELvo::Msp {

using namespace Platform::Telephony;
using Platform::ComPtr;

namespace {

// The stream of one direction: made through its class, initialised on the call. A failed
// initialisation raises its error with the stream's own description where it gives one.
ComPtr<ITStream> MakeStream(ISwitchboardCall* call, const Platform::Bstr& name, IMSPEventSink* sink,
                            TERMINAL_DIRECTION direction)
{
    ComPtr<IMSPStreamInit> init;
    CheckComResult(Platform::CoCreateInstance(CLSID_SwitchboardStream, nullptr, 0x17, IMSPStreamInit::iid, init.PutVoid()));
    const HRESULT hr = init->Initialize(call, name, sink, direction);
    if (Platform::FAILED(hr)) ThrowComErrorFromObject(hr, init.Get(), IMSPStreamInit::iid);
    ComPtr<ITStream> stream;
    CheckComResult(init->QueryInterface(ITStream::iid, stream.PutVoid()));
    return stream;
}

// Gives null for a missing stream, so Shutdown can run on a call whose streams were never made.
ComPtr<IMSPStreamInit> InitOf(const ComPtr<ITStream>& stream)
{
    ComPtr<IMSPStreamInit> init;
    if (stream) stream->QueryInterface(IMSPStreamInit::iid, init.PutVoid());
    return init;
}

// The bytes of a byte array as the client gives a call's buffer.
std::vector<std::uint8_t> BytesOf(const Platform::Variant& value)
{
    // A value that is no array gives no bytes, and elements of other types are skipped. An I4
    // element keeps its low 8 bits, so 0x141 becomes 0x41.
    std::vector<std::uint8_t> bytes;
    const Platform::SafeArray* array = value.IsArray() ? value.Array() : nullptr;
    if (!array) return bytes;
    for (const Platform::Variant& item : array->Elements()) {
        if (item.Type() == Platform::VT_UI1) bytes.push_back(item.UI1());
        else if (item.Type() == Platform::VT_I4) bytes.push_back(static_cast<std::uint8_t>(item.I4()));
    }
    return bytes;
}

} // namespace

// ---- the event proxy

HRESULT CEventProxy::PostEvent(MSP_CALL_EVENT type, MSP_CALL_EVENT_CAUSE cause, ITStream* stream, ITTerminal* terminal,
                               HRESULT error)
{
    // Held across the forwarding, so Disconnect waits for an event already on its way and the call
    // cannot go away beneath it.
    std::lock_guard g(lock_);
    if (!call_) return Platform::E_FAIL;
    return call_->address_->PostEvent(call_->call_, type, cause, stream, terminal, error);
}

void CEventProxy::Disconnect()
{
    std::lock_guard g(lock_);
    call_ = nullptr;
}

// ---- the call

CSwitchboardCall::~CSwitchboardCall()
{
    // A stream may still hold the proxy; it must not reach a call that is gone.
    if (proxy_) proxy_->Disconnect();
}

CSwitchboardCall* CSwitchboardCall::FromAccess(ISwitchboardCallAccess* access)
{
    return dynamic_cast<CSwitchboardCall*>(static_cast<Platform::DispatchImpl<ISwitchboardCallAccess>*>(access));
}

// The two streams are fixed, so clients can neither add one here nor take one away below.
HRESULT CSwitchboardCall::CreateStream(std::int32_t, TERMINAL_DIRECTION, ITStream**) { return TAPI_E_MAXSTREAMS; }

HRESULT CSwitchboardCall::RemoveStream(ITStream*) { return TAPI_E_NOTSUPPORTED; }

HRESULT CSwitchboardCall::EnumerateStreams(IEnumStream** streams)
{
    if (!streams) return Platform::E_INVALIDARG;
    *streams = nullptr;
    return Platform::ComBoundary([&] {
        EnsureStreams();
        // EnsureStreams has let go of this lock by now; the mutex is not recursive, so calling it
        // with the lock held would hang.
        std::lock_guard g(lock_);
        *streams = MakeStreamEnum({capture_.Get(), render_.Get()}).Detach();
        return Platform::S_OK;
    });
}

HRESULT CSwitchboardCall::get_Streams(Platform::Variant* streams)
{
    if (!streams) return Platform::E_INVALIDARG;
    *streams = Platform::Variant();
    return Platform::ComBoundary([&] {
        EnsureStreams();
        ComPtr<CTStreamCollection> collection;
        {
            std::lock_guard g(lock_);
            collection = CTStreamCollection::Make(std::vector<ITStream*>{capture_.Get(), render_.Get()});
        }
        *streams = Platform::Variant(
            static_cast<Platform::IDispatch*>(static_cast<Platform::DispatchImpl<ITCollection>*>(collection.Get())));
        return Platform::S_OK;
    });
}

void CSwitchboardCall::EnsureStreams()
{
    std::lock_guard g(lock_);
    // The two are set together, so either one means both exist. Shutdown leaves them set, so after
    // it the same streams are listed again and no new proxy is made.
    if (capture_ || render_) return;
    if (!proxy_) proxy_ = CEventProxy::Make(this);
    const Platform::Bstr captureName = LoadModuleString(IDS_CAPTURE_STREAM);
    const Platform::Bstr renderName = LoadModuleString(IDS_RENDER_STREAM);
    ComPtr<ISwitchboardCall> call;
    // Runs with the lock held, so get_SwitchboardCall must not take it. S_FALSE passes the check
    // below and leaves the call null.
    const HRESULT hr = get_SwitchboardCall(call.Put());
    if (Platform::FAILED(hr)) ThrowComErrorInfo(hr);
    // Without a virtual PBX call the streams refuse to be made (E_INVALIDARG), and the next
    // request tries again.
    IMSPEventSink* sink = proxy_.Get();
    // Both are kept in locals first: if the render stream throws, the capture stream is let go
    // with its local and the members stay empty for another try.
    auto capture = MakeStream(call.Get(), captureName, sink, TD_CAPTURE);
    auto render = MakeStream(call.Get(), renderName, sink, TD_RENDER);
    capture_ = capture;
    render_ = render;
}

HRESULT CSwitchboardCall::get_SwitchboardCall(ISwitchboardCall** call)
{
    if (!call) return Platform::E_INVALIDARG;
    *call = nullptr;
    ComPtr<ITCallInfo> info;
    // Asked of the controlling object, since the call information belongs to the client's call
    // object that aggregates this one.
    if (const HRESULT hr = ControllingUnknown()->QueryInterface(ITCallInfo::iid, info.PutVoid()); Platform::FAILED(hr))
        return hr;
    Platform::Variant buffer;
    if (const HRESULT hr = info->get_CallInfoBuffer(CIB_DEVSPECIFICBUFFER, &buffer); Platform::FAILED(hr)) return hr;
    const std::vector<std::uint8_t> bytes = BytesOf(buffer);
    if (bytes.empty()) return Platform::S_FALSE;
    // Two bytes make one UTF-16 unit, low byte first: 0x7B 0x00 becomes an opening brace. An odd
    // last byte is dropped, so 5 bytes give 2 units and the index 2 * i + 1 stays in range.
    std::u16string text(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return Platform::ComBoundary([&] {
        // May raise when the line cannot be resolved; the boundary around this block turns that
        // into a result code.
        ComPtr<ISwitchboardLine> line = address_->EnsureSwitchboardLine();
        if (!line) ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - pSwitchboardLine");
        ComPtr<ISwitchboardPrivateLine> privateLine;
        CheckComResult(line->QueryInterface(ISwitchboardPrivateLine::iid, privateLine.PutVoid()));
        const HRESULT hr = privateLine->FindCallByGuid(Platform::Bstr(text), call);
        // A GUID the virtual PBX does not hold (or malformed text) is no call, not an error.
        if (hr == Platform::E_INVALIDARG) {
            *call = nullptr;
            return Platform::S_FALSE;
        }
        CheckComResult(hr);
        // A lookup that succeeds without a call is reported like an unknown GUID.
        return *call ? Platform::S_OK : Platform::S_FALSE;
    });
}

void CSwitchboardCall::Shutdown()
{
    ComPtr<CEventProxy> proxy;
    ComPtr<IMSPStreamInit> render, capture;
    {
        // Only the pointers are taken under the lock. The proxy is moved out, so a second Shutdown
        // finds none, while the streams are merely referenced and stay with the call.
        std::lock_guard g(lock_);
        proxy = std::move(proxy_);
        render = InitOf(render_);
        capture = InitOf(capture_);
    }
    // Comes before the streams' shutdown, so whatever they post while stopping gets E_FAIL and
    // never reaches the address's queue.
    if (proxy) proxy->Disconnect();
    // Outside the lock: a stream's shutdown may report through a proxy already cut off.
    if (render) render->Shutdown();
    if (capture) capture->Shutdown();
}

} // namespace KELvo::Msp
