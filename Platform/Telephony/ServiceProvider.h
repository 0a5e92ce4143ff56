// The provider kit's root object. A telephony service provider derives from
// CServiceProvider, names the runtime classes of its device, lines, addresses, calls,
// conference calls and phones, and overrides the hooks it needs; the provider host calls
// the entry points below (the service provider interface) in the order enumerate, init,
// requests and queries, shutdown.
#pragma once
#include "Platform/Telephony/BaseObject.h"
#include "Platform/Telephony/Request.h"
#include "Platform/Telephony/Structs.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Platform::Sync {
class Clock;
}

namespace Platform::Telephony {

class CTSPIDevice;
class CTSPILineConnection;
class CTSPIPhoneConnection;
class CTSPIAddressInfo;
class CTSPICallAppearance;
class CTSPIConferenceCall;

// A request's end: its identifier and 0 or an error code.
using CompletionProc = std::function<void(DWORD requestId, LONG result)>;
// Messages about a line and its calls (LINE_*), to whoever opened it. For LINE_CREATE
// the line is 0 and p1 the provider's temporary identifier of the new line.
using LineEventProc = std::function<void(DWORD htLine, DWORD htCall, DWORD msg, std::uintptr_t p1,
                                         std::uintptr_t p2, std::uintptr_t p3)>;

// One element of a parsed destination address.
struct DialInfo {
    std::u16string number;
    std::u16string name;
    std::u16string subaddress;
    bool partial = false;
};

// One tone to listen for: the client's value, its duration and up to three frequencies.
struct ToneEntry {
    DWORD appSpecific = 0;
    DWORD duration = 0;
    DWORD frequency1 = 0, frequency2 = 0, frequency3 = 0;
};

// Runtime classes by name: a provider's module registers a factory for each of its
// classes while it loads (RuntimeClass<T> below), its provider names them, and the kit
// creates its objects through them. Names unknown to the table make the kit's own class.
enum class RuntimeKind { Device, Line, Address, Call, ConferenceCall, Phone };
using RuntimeFactory = CTSPIBaseObject* (*)();
void RegisterRuntimeClass(const char* name, RuntimeFactory factory);
void UnregisterRuntimeClass(const char* name, RuntimeFactory factory);
RuntimeFactory FindRuntimeClass(const std::string& name);

template <class T>
class RuntimeClass {
public:
    explicit RuntimeClass(const char* name) : name_(name) { RegisterRuntimeClass(name_, &Create); }
    ~RuntimeClass() { UnregisterRuntimeClass(name_, &Create); }

private:
    static CTSPIBaseObject* Create() { return new T(); }
    const char* name_;
};

class CServiceProvider {
public:
    CServiceProvider(std::u16string uiModule, std::u16string providerInfo, DWORD tspiVersion);
    virtual ~CServiceProvider();
    CServiceProvider(const CServiceProvider&) = delete;
    CServiceProvider& operator=(const CServiceProvider&) = delete;

    // ---- what a provider names and overrides ----
    void SetRuntimeObjects(const char* device, const char* line, const char* address, const char* call,
                           const char* conferenceCall, const char* phone);

    // Splits a destination address into its entries; line and address may be null.
    virtual LONG CheckDialString(CTSPILineConnection* line, CTSPIAddressInfo* address, const char16_t* digits,
                                 std::vector<DialInfo>& entries, DWORD country, const char16_t* validChars);
    virtual std::u16string ConvertDialableNumber(const char16_t* number);
    // The number of lines and phones the provider has now; the base answers 0 of each.
    virtual LONG EnumDevices(DWORD providerId, DWORD& numLines, DWORD& numPhones);
    // The base removes the device shut down and answers 0.
    virtual LONG ProviderShutdown(DWORD tspiVersion, CTSPIDevice* device);
    // The counting hook: told +1 when an object of a kind is made and -1 when it is
    // destroyed. Set before the provider makes objects; none by default.
    void SetCounter(std::shared_ptr<ObjectCounter> counter) { counter_ = std::move(counter); }
    std::shared_ptr<ObjectCounter> Counter() const { return counter_; }
    // The clock the device timers run on and the tick counts requests are stamped with.
    virtual Platform::Sync::Clock& GetClock();
    virtual DWORD GetTickCount();

    // ---- the service provider interface (called by the host) ----
    LONG providerEnumDevices(DWORD providerId, DWORD& numLines, DWORD& numPhones, LineEventProc lineCreate);
    LONG providerInit(DWORD tspiVersion, DWORD providerId, DWORD lineBase, DWORD phoneBase, DWORD numLines,
                      DWORD numPhones, CompletionProc completion);
    LONG providerShutdown(DWORD tspiVersion, DWORD providerId);
    // The host's device identifier for a line announced with LINE_CREATE.
    LONG providerCreateLineDevice(DWORD tempId, DWORD deviceId);

    LONG lineOpen(DWORD deviceId, DWORD htLine, LineEventProc events);
    LONG lineClose(DWORD deviceId);
    LONG lineGetDevCaps(DWORD deviceId, LINEDEVCAPS* caps);
    LONG lineGetAddressCaps(DWORD deviceId, DWORD addressId, LINEADDRESSCAPS* caps);
    LONG lineGetCallInfo(DWORD hdCall, LINECALLINFO* info);
    LONG lineGetDevConfig(DWORD deviceId, std::vector<std::uint8_t>& config);
    LONG lineSetDevConfig(DWORD deviceId, const std::vector<std::uint8_t>& config);
    LONG lineReceiveMSPData(DWORD deviceId, DWORD hdCall, const std::vector<std::uint8_t>& data);
    // The MSP class a line names, and the extension it negotiates.
    LONG lineMSPIdentify(DWORD deviceId, GUID& clsid);
    LONG lineNegotiateExtVersion(DWORD deviceId, DWORD low, DWORD high, DWORD& version);
    LONG lineGetExtensionID(DWORD deviceId, GUID& extension);
    LONG phoneOpen(DWORD deviceId);
    LONG phoneClose(DWORD deviceId);
    // Synchronous call functions.
    LONG lineDrop(DWORD requestId, DWORD hdCall);
    LONG lineMonitorDigits(DWORD hdCall, DWORD digitModes);
    LONG lineGatherDigits(DWORD hdCall, DWORD digitModes);
    LONG lineMonitorTones(DWORD hdCall, const std::vector<ToneEntry>& tones);
    LONG lineSetAppSpecific(DWORD hdCall, DWORD value);
    // The client let the call go: the address removes it.
    LONG lineCloseCall(DWORD hdCall);
    // A new call made by the client (for MakeCall and the other placing requests).
    LONG lineNewCall(DWORD deviceId, DWORD addressId, DWORD& hdCall);
    // An asynchronous request on a line (or, with phone true, a phone): queued and
    // started the way the line decides; the result comes through the completion.
    LONG SubmitRequest(DWORD deviceId, DWORD type, DWORD requestId, RequestData data, bool phone = false);

    // ---- for the kit's objects ----
    std::recursive_mutex& Lock() noexcept { return lock_; }
    const std::u16string& ProviderInfo() const noexcept { return providerInfo_; }
    const std::u16string& UIModule() const noexcept { return uiModule_; }
    DWORD TspiVersion() const noexcept { return version_; }
    std::vector<TspPtr<CTSPIDevice>> Devices();
    std::size_t DeviceCount();
    void CompleteRequestId(DWORD requestId, LONG result);
    bool HasLineCreate();
    // Sends LINE_CREATE for a line made at run time; the host answers through
    // providerCreateLineDevice. False without the host's callback.
    bool AnnounceLine(CTSPILineConnection* line);
    void SendLineEvent(CTSPILineConnection* line, DWORD htCall, DWORD msg, std::uintptr_t p1,
                       std::uintptr_t p2, std::uintptr_t p3);
    TspPtr<CTSPILineConnection> FindLine(DWORD deviceId);
    TspPtr<CTSPIPhoneConnection> FindPhone(DWORD deviceId);
    TspPtr<CTSPICallAppearance> FindCall(DWORD hdCall);
    DWORD RegisterCall(CTSPICallAppearance* call);
    void UnregisterCall(DWORD hdCall);
    // Made from the runtime class of the kind (the kit's own class when none is named or
    // the named one is not of the kind), not yet counted: the caller holds it.
    TspPtr<CTSPIBaseObject> CreateRuntimeObject(RuntimeKind kind);

private:
    std::recursive_mutex lock_; // the provider lock: the device list
    // The host's callbacks and the handle tables. A leaf lock, never held while calling
    // out, so a device that announces a line while holding its own lock cannot deadlock
    // with a thread that holds the provider lock and waits for that device.
    std::mutex tableLock_;
    std::u16string uiModule_;
    std::u16string providerInfo_;
    DWORD version_;
    std::string runtime_[6];
    std::vector<TspPtr<CTSPIDevice>> devices_;
    LineEventProc lineCreate_;
    CompletionProc completion_;
    std::map<DWORD, CTSPICallAppearance*> calls_; // handle table of live calls
    std::shared_ptr<ObjectCounter> counter_;
    std::map<DWORD, TspPtr<CTSPILineConnection>> announced_; // LINE_CREATE sent, no identifier yet
    DWORD nextCall_ = 1;
    DWORD nextTemp_ = 1;
};

} // namespace Platform::Telephony
