// Line and call access for desktops. The manager, published on the main engine, tells a
// desktop the server's date and version, its own account and user record and the client
// configuration string, and on "Connect" logs the user on at the terminal of the
// workstation and hands out a line access object. That object opens the desktop's session
// at the virtual PBX client access when the desktop advises its events, offers the
// session's line and call operations by name, forwards the session's events to the
// desktop, and logs the user off when it goes.
//
// The session holds only the event helper; the helper holds the line access object while
// the object has advised sinks, and lets go (ClearOwner) when the last one goes.
//
// Locks: a line access object's advise lock serialises its Advise calls; its access lock
// guards the session pointer only; its point's lock guards the sinks and is never held
// while a sink runs. The helper's owner lock is held only while the owner is copied.
#pragma once
#include "Components/DeskGate/EventPoint.h"
#include "Components/DeskGate/RemoteWrapper.h"
#include "Components/CallAssistant/LineGate/KELvoLineGate.h"
#include "Components/Locus/KELvoLocus.h"

#include <mutex>

namespace KELvo::DeskGate {

// What "Connect" found out, handed to the line access object it makes.
struct LineGateConnectParams {
    ComPtr<ILineGateManager> manager;
    Bstr user;
    Bstr workstation;
    std::uint32_t versionHigh = 0;
    std::uint32_t versionLow = 0;
    ComPtr<ILocationManager> locus;
    Bstr userSid;     // null when no terminal was found for the workstation
    bool logOff = true;
    CDesktopCaller caller; // the desktop that connected: the session is opened as it
};

// The callbacks through which the helper hands the session's events to its owner.
class CLineGateEventSink {
public:
    virtual HRESULT OnAllCallsRemoved() = 0;
    virtual HRESULT OnDoNotDisturbChanged(Platform::VARIANT_BOOL dnd) = 0;
    virtual HRESULT OnCallAdded(const Bstr& callID) = 0;
    virtual HRESULT OnCallRemoved(const Bstr& callID) = 0;
    virtual HRESULT OnPartyAdded(const Bstr& callID, const ClientPartyInfo* info) = 0;
    virtual HRESULT OnPartyRemoved(const Bstr& callID, const Bstr& partyCallID) = 0;
    virtual HRESULT OnAllPartiesRemoved(const Bstr& callID) = 0;
    virtual HRESULT OnPartyInfoChanged(const Bstr& callID, const ClientPartyInfo* info) = 0;
    virtual HRESULT OnAllLinesRemoved() = 0;
    virtual HRESULT OnLineAdded(const Bstr& lineID, const ClientLineInfo* info) = 0;
    virtual HRESULT OnLineRemoved(const Bstr& lineID) = 0;
    virtual HRESULT OnUserInfoChanged(const Bstr& userID, const LineGateUserInfo* info) = 0;

protected:
    ~CLineGateEventSink() = default;
};

// The session's sink: every notification goes to the owner while one is set, and is
// answered S_OK whatever happens after.
class CLineGateEventHelper final
    : public Platform::ComObject<CLineGateEventHelper, ISwitchboardClientCallSink, ISwitchboardClientLinesSink,
                                 ISwitchboardClientUserSink> {
public:
    static constexpr bool aggregatable = false;

    void SetOwner(CLineGateEventSink* callback, Platform::IUnknown* owner);
    void ClearOwner() noexcept;

    HRESULT OnDoNotDisturbChanged(Platform::VARIANT_BOOL dnd) override;
    HRESULT OnCallAdded(const Bstr& callID) override;
    HRESULT OnCallRemoved(const Bstr& callID) override;
    HRESULT OnAllCallsRemoved() override;
    HRESULT OnPartyAdded(const Bstr& callID, const ClientPartyInfo* info) override;
    HRESULT OnPartyRemoved(const Bstr& callID, const Bstr& partyCallID) override;
    HRESULT OnAllPartiesRemoved(const Bstr& callID) override;
    HRESULT OnPartyInfoChanged(const Bstr& callID, const ClientPartyInfo* info) override;
    HRESULT OnLineAdded(const Bstr& lineID, const ClientLineInfo* info) override;
    HRESULT OnLineRemoved(const Bstr& lineID) override;
    HRESULT OnAllLinesRemoved() override;
    HRESULT OnUserInfoChanged(const Bstr& userID, const LineGateUserInfo* info) override;

private:
    struct Owner {
        ComPtr<Platform::IUnknown> object;
        CLineGateEventSink* callback = nullptr;
    };
    Owner GetOwner();
    template <class F>
    HRESULT Forward(F&& f) noexcept;

    std::mutex lock_;
    Owner owner_;
    CGatewayLock moduleLock_;
};

// The event data, as desktops receive it.
Variant MakePartyEventData(const Bstr& callID, const ClientPartyInfo& info);
Variant MakeLineEventData(const Bstr& lineID, const ClientLineInfo& info);
Variant MakeUserEventData(const Bstr& userID, const LineGateUserInfo& info);

class CWrapperLineGate final
    : public Platform::ComObject<CWrapperLineGate, Platform::DispatchImpl<IKelvoRemoteObject>,
                                 Platform::Via<Platform::IDispatch, IKelvoRemoteObject>, CEventPointContainer>,
      public CLineGateEventSink,
      private IEventPointOwner {
public:
    static constexpr bool aggregatable = false;
    explicit CWrapperLineGate(LineGateConnectParams params);
    ~CWrapperLineGate() override;

    HRESULT InvokeMethod(const Bstr& name, const Variant* in, Variant* out) override;

    HRESULT OnAllCallsRemoved() override;
    HRESULT OnDoNotDisturbChanged(Platform::VARIANT_BOOL dnd) override;
    HRESULT OnCallAdded(const Bstr& callID) override;
    HRESULT OnCallRemoved(const Bstr& callID) override;
    HRESULT OnPartyAdded(const Bstr& callID, const ClientPartyInfo* info) override;
    HRESULT OnPartyRemoved(const Bstr& callID, const Bstr& partyCallID) override;
    HRESULT OnAllPartiesRemoved(const Bstr& callID) override;
    HRESULT OnPartyInfoChanged(const Bstr& callID, const ClientPartyInfo* info) override;
    HRESULT OnAllLinesRemoved() override;
    HRESULT OnLineAdded(const Bstr& lineID, const ClientLineInfo* info) override;
    HRESULT OnLineRemoved(const Bstr& lineID) override;
    HRESULT OnUserInfoChanged(const Bstr& userID, const LineGateUserInfo* info) override;

    const LineGateConnectParams& Params() const { return params_; }

private:
    HRESULT AdviseSink(Platform::IUnknown* sink, Platform::DWORD* cookie) override;
    HRESULT UnadviseSink(Platform::DWORD cookie) override;
    ComPtr<ILineGate> Access();
    // Raises the event with data built by make; data that cannot be built drops the event.
    template <class F>
    HRESULT RaiseBuilt(const char16_t* name, F&& make) noexcept;

    std::mutex adviseLock_;
    std::mutex accessLock_;
    ComPtr<ILineGate> access_;
    ComPtr<Platform::IUnknown> helperUnknown_;
    CLineGateEventHelper* helper_ = nullptr;
    LineGateConnectParams params_;
    CGatewayLock moduleLock_;
};

class CWrapperLineGateManager final : public CWrapper<CWrapperLineGateManager> {
public:
    ~CWrapperLineGateManager() override;
    // Creates the client access manager and the user locator; raised failures.
    void Init();
    HRESULT InvokeMethod(const Bstr& name, const Variant* in, Variant* out) override;

private:
    HRESULT Connect(const Variant* in, Variant* out);
    Variant LookUpUserRecord(const Bstr& account);

    ComPtr<ILineGateManager> manager_;
    ComPtr<ILocationManager> locus_;
};

// The client configuration string of the gateway's key; a null string when it cannot be
// read as one (missing, of another type, unterminated, longer than 8191 characters).
Bstr ClientConfigurationString();

} // namespace KELvo::DeskGate
