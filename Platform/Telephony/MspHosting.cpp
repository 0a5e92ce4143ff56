// Hosting of media stream providers: the MSP address aggregated into the client's
// address of a line that names an MSP class, an MSP call aggregated into each call, and
// the drain that turns the MSP's events into TE_CALLMEDIA in the order GetEvent gives them.
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/EventObject.h"
#include "Platform/Telephony/ClientObjects.h"
#include "Platform/Telephony/Msp.h"
#include "Platform/Telephony/ProviderHost.h"

namespace Platform::Telephony {

namespace {

// The event object an MSP signals: each signal queues a drain of the address's events on
// the telephony object's delivery thread, so nothing waits and the order holds.
class CMspSignal final : public ComObject<CMspSignal, ISynchronize> {
public:
    CMspSignal(std::weak_ptr<TapiShared> shared, DWORD deviceId) : shared_(std::move(shared)), deviceId_(deviceId) {}
    HRESULT Signal() override
    {
        if (auto shared = shared_.lock()) {
            DWORD device = deviceId_;
            shared->Post([device](CTapi& tapi) { tapi.OnMspSignal(device); });
        }
        return S_OK;
    }
    HRESULT Wait(DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT Reset() override { return S_OK; }

private:
    std::weak_ptr<TapiShared> shared_;
    DWORD deviceId_;
};

// An aggregated inner unknown copied under its owner's lock: the calls into it are made
// with the lock released.
ComPtr<IUnknown> InnerOf(std::mutex& lock, const ComPtr<IUnknown>& inner)
{
    std::lock_guard g(lock);
    return inner;
}

// What an outer object answers for an interface it lacks: its inner unknown's answer,
// or E_NOINTERFACE without one.
HRESULT QueryInner(const ComPtr<IUnknown>& inner, REFIID riid, void** ppv)
{
    if (!inner) {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    return inner->QueryInterface(riid, ppv);
}

ComPtr<ITMSPAddress> MspAddressOf(const ComPtr<IUnknown>& inner)
{
    ComPtr<ITMSPAddress> msp;
    if (inner)
        inner->QueryInterface(IID_ITMSPAddress, msp.PutVoid());
    return msp;
}

} // namespace

void CTapiAddress::AttachMsp()
{
    CServiceProvider* provider = ProviderHost::Instance().ProviderOf(deviceId_);
    GUID clsid{};
    if (!provider || provider->lineMSPIdentify(deviceId_, clsid) != 0 || clsid == GUID{})
        return;
    ComPtr<IUnknown> inner;
    if (FAILED(CoCreateInstance(clsid, ControllingUnknown(), CLSCTX_INPROC_SERVER, IID_IUnknown, inner.PutVoid())))
        return; // the line's media stay out of reach; its calls still work
    {
        std::lock_guard g(lock_);
        msp_ = inner;
    }
    auto signal = CMspSignal::Make(shared_, deviceId_);
    if (auto msp = MspAddressOf(inner))
        msp->Initialize(signal.Get());
}

void CTapiAddress::ShutdownMsp()
{
    auto inner = InnerOf(lock_, msp_);
    if (auto msp = MspAddressOf(inner))
        msp->Shutdown();
    std::lock_guard g(lock_);
    msp_ = nullptr;
}

HRESULT CTapiAddress::QueryMore(REFIID riid, void** ppv)
{
    return QueryInner(InnerOf(lock_, msp_), riid, ppv);
}

ComPtr<IUnknown> CTapiAddress::CreateMspCall(DWORD hdCall, IUnknown* call)
{
    auto inner = InnerOf(lock_, msp_);
    ComPtr<IUnknown> mspCall;
    if (auto msp = MspAddressOf(inner))
        msp->CreateMSPCall(static_cast<std::int32_t>(hdCall), 0, TAPIMEDIATYPE_AUDIO, call, mspCall.Put());
    return mspCall;
}

void CTapiAddress::ShutdownMspCall(IUnknown* mspCall)
{
    auto inner = InnerOf(lock_, msp_);
    if (auto msp = MspAddressOf(inner))
        msp->ShutdownMSPCall(mspCall);
}

void CTapiAddress::DrainMspEvents(CTapi& tapi)
{
    auto inner = InnerOf(lock_, msp_);
    auto msp = MspAddressOf(inner);
    if (!msp)
        return;
    std::vector<std::uint8_t> buffer(sizeof(MSP_EVENT_INFO));
    for (;;) {
        std::uint32_t size = static_cast<std::uint32_t>(buffer.size());
        HRESULT hr = msp->GetEvent(&size, buffer.data());
        if (hr == TAPI_E_NOTENOUGHMEMORY && size > buffer.size()) {
            buffer.resize(size);
            continue;
        }
        if (hr != S_OK)
            return;
        MSP_EVENT_INFO info;
        std::memcpy(&info, buffer.data(), sizeof(info));
        // The references in the record are ours now.
        auto stream = ComPtr<IUnknown>::Attach(info.Event == ME_CALL_EVENT ? info.MSP_CALL_EVENT_INFO.pStream : nullptr);
        auto terminal = ComPtr<IUnknown>::Attach(info.Event == ME_CALL_EVENT ? info.MSP_CALL_EVENT_INFO.pTerminal : nullptr);
        if (info.Event != ME_CALL_EVENT)
            continue;
        auto call = tapi.FindCallOf(deviceId_, static_cast<DWORD>(info.hCall));
        if (!call)
            continue;
        tapi.Fire(TE_CALLMEDIA, MakeCallMediaEvent(call.Get(), static_cast<CALL_MEDIA_EVENT>(info.MSP_CALL_EVENT_INFO.Type),
                                                   info.MSP_CALL_EVENT_INFO.hrError, terminal.Get(), stream.Get(),
                                                   static_cast<CALL_MEDIA_EVENT_CAUSE>(info.MSP_CALL_EVENT_INFO.Cause))
                                    .Get());
    }
}

void CTapiCall::AttachMspCall()
{
    auto inner = address_->CreateMspCall(hdCall_, ControllingUnknown());
    std::lock_guard g(lock_);
    mspCall_ = inner;
}

HRESULT CTapiCall::QueryMore(REFIID riid, void** ppv)
{
    return QueryInner(InnerOf(lock_, mspCall_), riid, ppv);
}

void CTapi::OnMspSignal(DWORD deviceId)
{
    if (auto address = FindAddress(deviceId))
        address->DrainMspEvents(*this);
}

} // namespace Platform::Telephony
