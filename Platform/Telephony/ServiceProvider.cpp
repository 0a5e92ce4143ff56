#include "Platform/Telephony/ServiceProvider.h"
#include "Platform/Telephony/Call.h"
#include "Platform/Telephony/Device.h"
#include "Platform/Sync/Clock.h"

#include <algorithm>
#include <chrono>
#include <new>

namespace Platform::Telephony {

namespace {

struct RuntimeTable {
    std::mutex lock;
    std::multimap<std::string, RuntimeFactory> byName;
};
// Never destroyed, so a provider module's classes may unregister at any point of the
// process's end; kept in the library's own storage, so it goes with the library when a
// set-up loads and unloads a provider module rather than being left on the heap.
RuntimeTable& Runtime()
{
    alignas(RuntimeTable) static unsigned char storage[sizeof(RuntimeTable)];
    static RuntimeTable* table = new (storage) RuntimeTable;
    return *table;
}

} // namespace

void RegisterRuntimeClass(const char* name, RuntimeFactory factory)
{
    std::lock_guard g(Runtime().lock);
    Runtime().byName.emplace(name, factory);
}

void UnregisterRuntimeClass(const char* name, RuntimeFactory factory)
{
    std::lock_guard g(Runtime().lock);
    auto [b, e] = Runtime().byName.equal_range(name);
    for (auto it = b; it != e; ++it)
        if (it->second == factory) {
            Runtime().byName.erase(it);
            return;
        }
}

RuntimeFactory FindRuntimeClass(const std::string& name)
{
    std::lock_guard g(Runtime().lock);
    auto [b, e] = Runtime().byName.equal_range(name);
    if (b == e)
        return nullptr;
    return std::prev(e)->second; // the newest registration answers
}

CServiceProvider::CServiceProvider(std::u16string uiModule, std::u16string providerInfo, DWORD tspiVersion)
    : uiModule_(std::move(uiModule)), providerInfo_(std::move(providerInfo)), version_(tspiVersion)
{
}

CServiceProvider::~CServiceProvider()
{
    std::vector<TspPtr<CTSPIDevice>> devices;
    {
        std::lock_guard g(lock_);
        devices.swap(devices_);
    }
    {
        std::lock_guard t(tableLock_);
        announced_.clear();
    }
    // Devices not shut down by the host go now: their lines and the device hold each other.
    for (auto& d : devices)
        d->ShutdownDevice();
}

void CServiceProvider::SetRuntimeObjects(const char* device, const char* line, const char* address, const char* call,
                                         const char* conferenceCall, const char* phone)
{
    const char* names[6] = {device, line, address, call, conferenceCall, phone};
    for (int i = 0; i < 6; ++i)
        runtime_[i] = names[i] ? names[i] : "";
}

TspPtr<CTSPIBaseObject> CServiceProvider::CreateRuntimeObject(RuntimeKind kind)
{
    std::string name = runtime_[static_cast<int>(kind)];
    TspPtr<CTSPIBaseObject> made;
    if (RuntimeFactory f = name.empty() ? nullptr : FindRuntimeClass(name))
        made = f();
    auto fits = [&](CTSPIBaseObject* o) -> bool {
        switch (kind) {
        case RuntimeKind::Device: return dynamic_cast<CTSPIDevice*>(o) != nullptr;
        case RuntimeKind::Line: return dynamic_cast<CTSPILineConnection*>(o) != nullptr;
        case RuntimeKind::Address: return dynamic_cast<CTSPIAddressInfo*>(o) != nullptr;
        case RuntimeKind::Call: return dynamic_cast<CTSPICallAppearance*>(o) != nullptr;
        case RuntimeKind::ConferenceCall: return dynamic_cast<CTSPIConferenceCall*>(o) != nullptr;
        case RuntimeKind::Phone: return dynamic_cast<CTSPIPhoneConnection*>(o) != nullptr;
        }
        return false;
    };
    if (made && fits(made.Get()))
        return made;
    switch (kind) {
    case RuntimeKind::Device: return TspPtr<CTSPIBaseObject>(new CTSPIDevice());
    case RuntimeKind::Line: return TspPtr<CTSPIBaseObject>(new CTSPILineConnection());
    case RuntimeKind::Address: return TspPtr<CTSPIBaseObject>(new CTSPIAddressInfo());
    case RuntimeKind::Call: return TspPtr<CTSPIBaseObject>(new CTSPICallAppearance());
    case RuntimeKind::ConferenceCall: return TspPtr<CTSPIBaseObject>(new CTSPIConferenceCall());
    case RuntimeKind::Phone: return TspPtr<CTSPIBaseObject>(new CTSPIPhoneConnection());
    }
    return nullptr;
}

LONG CServiceProvider::CheckDialString(CTSPILineConnection*, CTSPIAddressInfo*, const char16_t* digits,
                                       std::vector<DialInfo>& entries, DWORD, const char16_t*)
{
    entries.clear();
    if (!digits)
        return LINEERR_INVALPOINTER;
    entries.push_back(DialInfo{digits, {}, {}, false});
    return 0;
}

std::u16string CServiceProvider::ConvertDialableNumber(const char16_t* number)
{
    return number ? std::u16string(number) : std::u16string();
}

LONG CServiceProvider::EnumDevices(DWORD, DWORD& numLines, DWORD& numPhones)
{
    numLines = 0;
    numPhones = 0;
    return 0;
}

LONG CServiceProvider::ProviderShutdown(DWORD, CTSPIDevice* device)
{
    if (!device)
        return LINEERR_OPERATIONFAILED;
    device->ShutdownDevice();
    std::lock_guard g(lock_);
    std::erase_if(devices_, [&](const TspPtr<CTSPIDevice>& d) { return d.Get() == device; });
    return 0;
}

Platform::Sync::Clock& CServiceProvider::GetClock()
{
    return Platform::Sync::SteadyClock::instance();
}

DWORD CServiceProvider::GetTickCount()
{
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(GetClock().now().time_since_epoch()).count();
    return static_cast<DWORD>(ms);
}

LONG CServiceProvider::providerEnumDevices(DWORD providerId, DWORD& numLines, DWORD& numPhones, LineEventProc lineCreate)
{
    {
        std::lock_guard g(tableLock_);
        lineCreate_ = std::move(lineCreate);
    }
    return EnumDevices(providerId, numLines, numPhones);
}

LONG CServiceProvider::providerInit(DWORD, DWORD providerId, DWORD lineBase, DWORD phoneBase, DWORD numLines,
                                    DWORD numPhones, CompletionProc completion)
{
    TspPtr<CTSPIDevice> device;
    {
        std::lock_guard t(tableLock_);
        completion_ = std::move(completion);
    }
    {
        std::lock_guard g(lock_);
        device = TspPtr<CTSPIDevice>(dynamic_cast<CTSPIDevice*>(CreateRuntimeObject(RuntimeKind::Device).Get()));
        device->Attach(this);
        device->providerId_ = providerId;
        devices_.push_back(device);
    }
    if (!device->InitDevice(this, providerId, lineBase, phoneBase, numLines, numPhones)) {
        std::lock_guard g(lock_);
        std::erase_if(devices_, [&](const TspPtr<CTSPIDevice>& d) { return d == device; });
        return LINEERR_OPERATIONFAILED;
    }
    return 0;
}

LONG CServiceProvider::providerShutdown(DWORD tspiVersion, DWORD providerId)
{
    TspPtr<CTSPIDevice> device;
    {
        std::lock_guard g(lock_);
        for (auto& d : devices_)
            if (d->ProviderId() == providerId)
                device = d;
    }
    return ProviderShutdown(tspiVersion, device.Get());
}

LONG CServiceProvider::providerCreateLineDevice(DWORD tempId, DWORD deviceId)
{
    TspPtr<CTSPILineConnection> line;
    {
        std::lock_guard g(tableLock_);
        auto it = announced_.find(tempId);
        if (it == announced_.end())
            return LINEERR_BADDEVICEID;
        line = it->second;
        announced_.erase(it);
    }
    std::lock_guard g(line->Lock());
    line->SetDeviceId(deviceId);
    return 0;
}

bool CServiceProvider::HasLineCreate()
{
    std::lock_guard g(tableLock_);
    return static_cast<bool>(lineCreate_);
}

bool CServiceProvider::AnnounceLine(CTSPILineConnection* line)
{
    LineEventProc send;
    DWORD temp;
    {
        std::lock_guard g(tableLock_);
        if (!lineCreate_)
            return false;
        send = lineCreate_;
        temp = nextTemp_++;
        announced_[temp] = TspPtr<CTSPILineConnection>(line);
    }
    send(0, 0, LINE_CREATE, temp, 0, 0);
    return true;
}

void CServiceProvider::SendLineEvent(CTSPILineConnection* line, DWORD htCall, DWORD msg, std::uintptr_t p1,
                                     std::uintptr_t p2, std::uintptr_t p3)
{
    LineEventProc send;
    {
        std::lock_guard g(tableLock_);
        send = lineCreate_;
    }
    // Messages about a line no client has open (LINE_REMOVE) go through the provider's callback.
    if (send)
        send(line ? line->DeviceId() : 0, htCall, msg, p1, p2, p3);
}

std::vector<TspPtr<CTSPIDevice>> CServiceProvider::Devices()
{
    std::lock_guard g(lock_);
    return devices_;
}

std::size_t CServiceProvider::DeviceCount()
{
    std::lock_guard g(lock_);
    return devices_.size();
}

void CServiceProvider::CompleteRequestId(DWORD requestId, LONG result)
{
    CompletionProc done;
    {
        std::lock_guard g(tableLock_);
        done = completion_;
    }
    if (done)
        done(requestId, result);
}

TspPtr<CTSPILineConnection> CServiceProvider::FindLine(DWORD deviceId)
{
    for (auto& device : Devices())
        for (auto& line : device->Lines())
            if (!line->IsRemoved() && line->DeviceId() == deviceId)
                return line;
    return nullptr;
}

TspPtr<CTSPICallAppearance> CServiceProvider::FindCall(DWORD hdCall)
{
    std::lock_guard g(tableLock_);
    auto it = calls_.find(hdCall);
    return it == calls_.end() ? nullptr : TspPtr<CTSPICallAppearance>(it->second);
}

DWORD CServiceProvider::RegisterCall(CTSPICallAppearance* call)
{
    std::lock_guard g(tableLock_);
    DWORD h = nextCall_++;
    calls_[h] = call;
    if (counter_)
        counter_->Count(ObjectKind::Registry, 1);
    return h;
}

void CServiceProvider::UnregisterCall(DWORD hdCall)
{
    std::lock_guard g(tableLock_);
    if (calls_.erase(hdCall) && counter_)
        counter_->Count(ObjectKind::Registry, -1);
}

LONG CServiceProvider::lineOpen(DWORD deviceId, DWORD htLine, LineEventProc events)
{
    auto line = FindLine(deviceId);
    if (!line)
        return LINEERR_BADDEVICEID;
    return line->Open(htLine, std::move(events));
}

LONG CServiceProvider::lineClose(DWORD deviceId)
{
    auto line = FindLine(deviceId);
    if (!line)
        return LINEERR_INVALLINEHANDLE;
    return line->Close();
}

LONG CServiceProvider::lineGetDevCaps(DWORD deviceId, LINEDEVCAPS* caps)
{
    auto line = FindLine(deviceId);
    if (!line)
        return LINEERR_BADDEVICEID;
    return line->GetDevCaps(caps);
}

LONG CServiceProvider::lineGetAddressCaps(DWORD deviceId, DWORD addressId, LINEADDRESSCAPS* caps)
{
    auto line = FindLine(deviceId);
    if (!line)
        return LINEERR_BADDEVICEID;
    auto address = line->GetAddress(addressId);
    if (!address)
        return LINEERR_INVALADDRESSID;
    return address->GetAddressCaps(caps);
}

LONG CServiceProvider::lineGetCallInfo(DWORD hdCall, LINECALLINFO* info)
{
    auto call = FindCall(hdCall);
    if (!call)
        return LINEERR_INVALCALLHANDLE;
    return call->GetCallInfo(info);
}

LONG CServiceProvider::lineGetDevConfig(DWORD deviceId, std::vector<std::uint8_t>& config)
{
    auto line = FindLine(deviceId);
    return line ? line->GetDevConfig(config) : LINEERR_BADDEVICEID;
}

LONG CServiceProvider::lineSetDevConfig(DWORD deviceId, const std::vector<std::uint8_t>& config)
{
    auto line = FindLine(deviceId);
    return line ? line->SetDevConfig(config) : LINEERR_BADDEVICEID;
}

LONG CServiceProvider::lineReceiveMSPData(DWORD deviceId, DWORD hdCall, const std::vector<std::uint8_t>& data)
{
    auto line = FindLine(deviceId);
    if (!line)
        return LINEERR_BADDEVICEID;
    return line->ReceiveMSPData(FindCall(hdCall).Get(), data);
}

LONG CServiceProvider::lineMSPIdentify(DWORD deviceId, GUID& clsid)
{
    auto line = FindLine(deviceId);
    if (!line)
        return LINEERR_BADDEVICEID;
    clsid = line->MspClass();
    return 0;
}

LONG CServiceProvider::lineNegotiateExtVersion(DWORD deviceId, DWORD low, DWORD high, DWORD& version)
{
    auto line = FindLine(deviceId);
    if (!line)
        return LINEERR_BADDEVICEID;
    GUID id;
    DWORD ourLow, ourHigh;
    if (!line->ExtensionId(id, ourLow, ourHigh) || high < ourLow || low > ourHigh)
        return LINEERR_INCOMPATIBLEEXTVERSION;
    version = std::min(high, ourHigh);
    return 0;
}

LONG CServiceProvider::lineGetExtensionID(DWORD deviceId, GUID& extension)
{
    auto line = FindLine(deviceId);
    if (!line)
        return LINEERR_BADDEVICEID;
    DWORD low, high;
    extension = GUID{};
    line->ExtensionId(extension, low, high);
    return 0;
}

LONG CServiceProvider::lineDrop(DWORD requestId, DWORD hdCall)
{
    auto call = FindCall(hdCall);
    return call ? call->DropCall(requestId) : LINEERR_INVALCALLHANDLE;
}

LONG CServiceProvider::lineMonitorDigits(DWORD hdCall, DWORD digitModes)
{
    auto call = FindCall(hdCall);
    return call ? call->MonitorDigits(digitModes) : LINEERR_INVALCALLHANDLE;
}

LONG CServiceProvider::lineGatherDigits(DWORD hdCall, DWORD digitModes)
{
    auto call = FindCall(hdCall);
    return call ? call->GatherDigits(digitModes) : LINEERR_INVALCALLHANDLE;
}

LONG CServiceProvider::lineMonitorTones(DWORD hdCall, const std::vector<ToneEntry>& tones)
{
    auto call = FindCall(hdCall);
    return call ? call->MonitorTones(tones) : LINEERR_INVALCALLHANDLE;
}

LONG CServiceProvider::lineSetAppSpecific(DWORD hdCall, DWORD value)
{
    auto call = FindCall(hdCall);
    return call ? call->SetAppSpecific(value) : LINEERR_INVALCALLHANDLE;
}

LONG CServiceProvider::lineCloseCall(DWORD hdCall)
{
    auto call = FindCall(hdCall);
    if (!call)
        return LINEERR_INVALCALLHANDLE;
    call->Address()->RemoveCall(call.Get());
    return 0;
}

LONG CServiceProvider::lineNewCall(DWORD deviceId, DWORD addressId, DWORD& hdCall)
{
    auto line = FindLine(deviceId);
    if (!line)
        return LINEERR_BADDEVICEID;
    auto address = line->GetAddress(addressId);
    if (!address)
        return LINEERR_INVALADDRESSID;
    auto call = address->CreateCallAppearance(LINECALLORIGIN_OUTBOUND, LINECALLREASON_DIRECT, nullptr, false);
    hdCall = call->Handle();
    return 0;
}

TspPtr<CTSPIPhoneConnection> CServiceProvider::FindPhone(DWORD deviceId)
{
    for (auto& device : Devices())
        for (std::size_t i = 0; i < device->PhoneCount(); ++i)
            if (auto p = device->GetPhoneConnection(i); p && p->DeviceId() == deviceId)
                return p;
    return nullptr;
}

LONG CServiceProvider::phoneOpen(DWORD deviceId)
{
    auto phone = FindPhone(deviceId);
    return phone ? phone->Open() : static_cast<LONG>(PHONEERR_BADDEVICEID);
}

LONG CServiceProvider::phoneClose(DWORD deviceId)
{
    auto phone = FindPhone(deviceId);
    return phone ? phone->Close() : static_cast<LONG>(PHONEERR_INVALPHONEHANDLE);
}

LONG CServiceProvider::SubmitRequest(DWORD deviceId, DWORD type, DWORD requestId, RequestData data, bool phone)
{
    TspPtr<CTSPIConnection> connection;
    if (phone) {
        connection = FindPhone(deviceId);
        if (!connection)
            return PHONEERR_INVALPHONEHANDLE;
    } else {
        connection = FindLine(deviceId);
        if (!connection)
            return LINEERR_INVALLINEHANDLE;
    }
    TspPtr<CTSPIRequest> request(new CTSPIRequest(connection.Get(), type, requestId, std::move(data)));
    if (connection->AddAsynchRequest(request.Get()))
        connection->ReceiveData();
    return static_cast<LONG>(requestId);
}

} // namespace Platform::Telephony
