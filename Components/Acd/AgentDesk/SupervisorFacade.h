// The supervisor facade (KELvo.CC.SupervisorFacade): created by administrators only, it holds
// a distributor connection, a supervisor session and a users enumerator while it lives; it
// offers no methods and raises no events.
#pragma once
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Components/ClientServer/RemoteLink/RemoteLink.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"

namespace KELvo::Acd::Desk {

inline constexpr Platform::GUID CLSID_SupervisorFacade = Platform::MakeGuid("{CBEA2DBF-CC33-4d67-ABA7-9935F8B7BDBB}");
// The users enumerator of the same process and its interface.
inline constexpr Platform::GUID CLSID_UserEnumeratorClass = Platform::MakeGuid("{98C68D0E-ED67-4121-8F6A-FF1BF49E4751}");
inline constexpr Platform::GUID IID_UserEnumeratorInterface = Platform::MakeGuid("{E046B5C9-EA4C-4843-A933-601DB3471E65}");

class CSupervisorFacade final
    : public Platform::ComObject<CSupervisorFacade, Platform::DispatchImpl<IKelvoRemoteObject>,
                                 Platform::Via<Platform::IDispatch, IKelvoRemoteObject>> {
public:
    // Refuses callers outside the administrators' role with E_ACCESSDENIED.
    CSupervisorFacade();

    Platform::HRESULT InvokeMethod(const Platform::Bstr& name, const Platform::Variant* in, Platform::Variant* out) override;

private:
    Platform::ComPtr<IACDConnection> connection_;
    Platform::ComPtr<IACDSupervisorSession> supervisorSession_;
    Platform::ComPtr<Platform::IUnknown> userEnumerator_;
};

} // namespace KELvo::Acd::Desk
