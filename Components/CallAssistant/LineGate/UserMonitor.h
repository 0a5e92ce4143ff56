// Presence of the users desktops follow: one monitor per process watches the phone-set lines
// of every followed user on the virtual PBX and tells each subscriber when a user's line
// turns busy, ringing or do-not-disturb, or that the user has no line at all.
//
// A client subscribes through a forwarder that holds the client as a plain pointer, so a
// subscription never keeps a client alive; the client cuts the forwarder when it detaches.
#pragma once
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Platform/Com/ComPtr.h"

namespace KELvo::LineGate {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;

struct IUserMonitorEvents : Platform::IUnknown {
    static constexpr Platform::GUID iid = Platform::MakeGuid("{DECB131C-3B39-4DB8-9FC0-641883E8D47D}");
    virtual HRESULT OnUserHasNoLine(const Bstr& userID) = 0;
    virtual HRESULT OnUserBusyChanged(const Bstr& userID, Platform::VARIANT_BOOL busy) = 0;
    virtual HRESULT OnUserDoNotDisturbChanged(const Bstr& userID, Platform::VARIANT_BOOL dnd) = 0;
    virtual HRESULT OnUserRingModeChanged(const Bstr& userID, std::int32_t ringMode) = 0;

protected:
    ~IUserMonitorEvents() = default;
};

struct IMonitorDetach : Platform::IUnknown {
    static constexpr Platform::GUID iid = Platform::MakeGuid("{DE5A9AD7-D6DB-4E30-A228-7F740C600562}");
    virtual HRESULT Detach() = 0;

protected:
    ~IMonitorDetach() = default;
};

struct IUserMonitor : Platform::IUnknown {
    static constexpr Platform::GUID iid = Platform::MakeGuid("{DC364746-89C6-42F8-9A43-D6A1A803A13C}");
    // Subscribes an object that answers IUserMonitorEvents (else E_NOINTERFACE).
    virtual HRESULT Advise(Platform::IUnknown* events, std::int32_t* cookie) = 0;
    // S_FALSE when the cookie named no subscription.
    virtual HRESULT Unadvise(std::int32_t cookie) = 0;
    virtual HRESULT UnadviseAll() = 0;
    // Follows the user for the subscriber, which then hears the user's state as it stands.
    virtual HRESULT AddUser(std::int32_t cookie, const Bstr& userID) = 0;
    virtual HRESULT RemoveUser(std::int32_t cookie, const Bstr& userID) = 0;

protected:
    ~IUserMonitor() = default;
};

inline constexpr Platform::IID IID_IUserMonitorEvents = IUserMonitorEvents::iid;
inline constexpr Platform::IID IID_IMonitorDetach = IMonitorDetach::iid;
inline constexpr Platform::IID IID_IUserMonitor = IUserMonitor::iid;

// What a forwarder calls: the client's own handling of the monitor's reports.
class IUserStateTarget {
public:
    virtual void OnUserHasNoLine(const Bstr& userID) = 0;
    virtual void OnUserBusyChanged(const Bstr& userID, Platform::VARIANT_BOOL busy) = 0;
    virtual void OnUserDoNotDisturbChanged(const Bstr& userID, Platform::VARIANT_BOOL dnd) = 0;
    virtual void OnUserRingModeChanged(const Bstr& userID, std::int32_t ringMode) = 0;

protected:
    ~IUserStateTarget() = default;
};

// The process's monitor, made on first use over the virtual PBX given; raises when it cannot
// be made.
ComPtr<IUserMonitor> GetUserMonitor(IVirtualPBX* pbx);

// A forwarder to the target; it answers IUserMonitorEvents, and its Detach cuts the target.
ComPtr<IMonitorDetach> CreateUserEventsForwarder(IUserStateTarget* target);

} // namespace KELvo::LineGate
