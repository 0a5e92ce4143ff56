// Lines and phones: what they share (a device identifier, the queue of asynchronous
// requests with the request map that dispatches them) and the line's own state (name,
// identifiers, capabilities, addresses, status, ring mode, the client that opened it).
#pragma once
#include "Platform/Telephony/Request.h"
#include "Platform/Telephony/ServiceProvider.h"

#include <deque>
#include <span>
#include <string>
#include <vector>

namespace Platform::Telephony {

class CTSPIDevice;
class CTSPIConnection;

// A handler of one request type: a member of the connection's class, called with the
// request and a data word; it returns true.
using RequestHandler = bool (CTSPIConnection::*)(CTSPIRequest* request, const void* data);
struct RequestMapEntry {
    DWORD type;
    RequestHandler handler;
};
template <class D>
constexpr RequestMapEntry MapRequest(DWORD type, bool (D::*handler)(CTSPIRequest*, const void*))
{
    return {type, static_cast<RequestHandler>(handler)};
}

class CTSPIConnection : public CTSPIBaseObject {
public:
    DWORD DeviceId() const noexcept { return deviceId_; }
    CTSPIDevice* Device() const noexcept { return device_.Get(); }

    // Queues a request. True asks the kit to process the queue on the calling thread; a
    // connection that runs its queue elsewhere queues through the base and answers false.
    virtual bool AddAsynchRequest(CTSPIRequest* request);
    // Processes the head of the queue once: a first visit stamps the start tick; the
    // type's handler runs, or the request completes with the operation-failed code of the
    // connection when the map has no entry. A request completed on its first visit lets
    // the next one start in the same call.
    virtual void ReceiveData(DWORD data = 0);
    // Where a connection runs its queue when a request completed from outside a visit
    // leaves another waiting; the base processes it on the calling thread.
    virtual void ScheduleQueue();
    // The request map; the base has none.
    virtual std::span<const RequestMapEntry> GetRequestMap() const;
    // The tick on the device's interval timer.
    virtual void OnTimer();

    // Completes a request of this connection: it leaves the queue and its result goes to
    // the client through the provider's completion.
    void CompleteRequest(CTSPIRequest* request, LONG result);
    TspPtr<CTSPIRequest> GetCurrentRequest();
    // The first queued request of a type for a call (null call: any).
    TspPtr<CTSPIRequest> FindRequest(DWORD type, CTSPICallAppearance* call = nullptr);
    std::size_t QueuedRequests();
    // Completes every queued request with the operation-failed code (the connection goes).
    void FailRequests();

protected:
    CTSPIConnection() = default;
    ~CTSPIConnection() override;
    virtual LONG OperationFailedCode() const = 0;
    void SetDeviceId(DWORD id) { deviceId_ = id; }

private:
    friend class CTSPIDevice;
    friend class CServiceProvider;
    void ProcessHead(bool& again);

    // Counted: a connection held past its device's shutdown (by a client or an event
    // source) still reaches it.
    TspPtr<CTSPIDevice> device_;
    DWORD deviceId_ = 0;
    std::deque<TspPtr<CTSPIRequest>> queue_;
    bool visiting_ = false;
};

// A line's forwarding entry as the line reports it.
using ForwardList = std::vector<ForwardEntry>;

class CTSPILineConnection : public CTSPIConnection {
public:
    CTSPILineConnection();

    // Called once when the device makes the line: position among the device's lines and
    // the creation item (null at start-up). The base joins the provider and takes the
    // default capabilities.
    virtual void Init(CTSPIDevice* device, DWORD deviceId, DWORD position, void* item);
    virtual LONG Open(DWORD htLine, LineEventProc events);
    virtual LONG Close();
    // The device removes the line: every address is reset and the line is marked removed.
    virtual void OnRemove();
    virtual LONG GetDevCaps(LINEDEVCAPS* caps);
    virtual LONG GetDevConfig(std::vector<std::uint8_t>& config);
    virtual LONG SetDevConfig(const std::vector<std::uint8_t>& config);
    virtual LONG ReceiveMSPData(CTSPICallAppearance* call, const std::vector<std::uint8_t>& data);
    // The kit removes a call from its address (after the client let an idle call go).
    virtual void OnCallRemoved(CTSPICallAppearance* call);
    // How caller, called and connected numbers are stored.
    virtual std::u16string ConvertPartyNumber(const std::u16string& number);

    bool IsOpen();
    bool IsRemoved();
    DWORD HtLine();
    std::u16string Name();
    void SetName(std::u16string name);
    DWORD PermanentLineId();
    void SetPermanentLineId(DWORD id);
    GUID MspClass();
    void SetMspClass(const GUID& clsid);
    void SetExtensionId(const GUID& id, DWORD low, DWORD high);
    bool ExtensionId(GUID& id, DWORD& low, DWORD& high);
    DWORD Position() const noexcept { return position_; }

    // The capabilities the line reports (the fixed part; the kit adds names and blocks).
    LINEDEVCAPS& DevCaps() { return caps_; }

    DWORD RingMode();
    // Reports LINEDEVSTATE_OTHER when the mode changes.
    void SetRingMode(DWORD mode);
    DWORD DevStatusFlags();
    // Reports INSERVICE/OUTOFSERVICE and MSGWAITON/MSGWAITOFF for the bits that changed.
    void SetDevStatusFlags(DWORD flags);
    void SendLineDevState(DWORD state, std::uintptr_t p2 = 0, std::uintptr_t p3 = 0);
    // A message to the client that opened the line (nothing while it is closed).
    void Send(DWORD htCall, DWORD msg, std::uintptr_t p1, std::uintptr_t p2, std::uintptr_t p3);

    // The line's addresses.
    TspPtr<CTSPIAddressInfo> CreateAddress(const std::u16string& dialable, const std::u16string& name,
                                           DWORD mediaModes, DWORD maxActive, DWORD maxOnHold,
                                           DWORD maxOnHoldPending, DWORD maxConference, DWORD maxTransConf);
    std::size_t AddressCount();
    TspPtr<CTSPIAddressInfo> GetAddress(std::size_t index);

protected:
    ~CTSPILineConnection() override;
    LONG OperationFailedCode() const override;

private:
    friend class CTSPIDevice;
    friend class CServiceProvider;
    std::u16string name_;
    DWORD permanentId_ = 0;
    DWORD position_ = 0;
    GUID msp_{};
    GUID extension_{};
    DWORD extLow_ = 0, extHigh_ = 0;
    bool hasExtension_ = false;
    LINEDEVCAPS caps_{};
    DWORD ringMode_ = 0;
    DWORD status_ = LINEDEVSTATUSFLAGS_CONNECTED | LINEDEVSTATUSFLAGS_INSERVICE;
    bool open_ = false;
    bool removed_ = false;
    DWORD htLine_ = 0;
    LineEventProc events_;
    std::vector<TspPtr<CTSPIAddressInfo>> addresses_;
};

// One button of a phone as the phone reports it.
struct PhoneButton {
    DWORD function = 0;  // PHONEBUTTONFUNCTION_
    DWORD mode = 0;      // PHONEBUTTONMODE_
    DWORD lampModes = 0; // the PHONELAMPMODE_ bits its lamp can show
    DWORD lampState = 0; // PHONELAMPMODE_
    std::u16string text;
};

// What a phone reports of itself besides its buttons.
struct PhoneCaps {
    DWORD dwHookSwitchDevs = 0; // PHONEHOOKSWITCHDEV_ bits
    DWORD dwVolumeFlags = 0;
    DWORD dwGainFlags = 0;
    DWORD dwDisplayNumRows = 0;
    DWORD dwDisplayNumColumns = 0;
    DWORD dwNumRingModes = 0;
};

class CTSPIPhoneConnection : public CTSPIConnection {
public:
    CTSPIPhoneConnection() = default;
    // Called once when the device makes the phone: position among the device's phones and
    // the creation item (null at start-up).
    virtual void Init(CTSPIDevice* device, DWORD deviceId, DWORD position, void* item);
    // A client opens and closes the phone; the base only keeps the mark.
    virtual LONG Open();
    virtual LONG Close();

    bool IsOpen();
    std::u16string Name();
    void SetName(std::u16string name);
    DWORD Position() const noexcept { return position_; }
    PhoneCaps Caps();
    void SetCaps(const PhoneCaps& caps);
    void AddButton(PhoneButton button);
    std::vector<PhoneButton> Buttons();

protected:
    ~CTSPIPhoneConnection() override = default;
    LONG OperationFailedCode() const override;

private:
    DWORD position_ = 0;
    bool open_ = false;
    std::u16string name_;
    PhoneCaps caps_;
    std::vector<PhoneButton> buttons_;
};

} // namespace Platform::Telephony
