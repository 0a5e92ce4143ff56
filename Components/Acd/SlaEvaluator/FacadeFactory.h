// The facade factory the client-access channel finds under the DeskGate key: one evaluator
// per client. The evaluator hands out every agent's name and every caller's number, so only
// a caller the channel authenticated as the user it names, and who is one of the suite's
// users or administrators, gets one.
#pragma once
#include "Components/ClientServer/RemoteLink/FacadeFactory.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Platform/Com/Object.h"

namespace KELvo::SlaEvaluator {

// The identifier clients ask the channel for: the factory's CLSID in registry form.
inline constexpr char16_t c_wstrFacadeID[] = u"{98D78466-EE43-4bdf-B5AB-EEAD87DB1A95}";
inline constexpr Platform::GUID kClassTSFacadeFactory = Platform::MakeGuid("{98D78466-EE43-4BDF-B5AB-EEAD87DB1A95}");
inline constexpr char16_t kUsersRole[] = u"KelvoUsers";
inline constexpr char16_t kAdminsRole[] = u"KelvoAdmins";

class CTSFacadeFactory final : public Platform::ComObject<CTSFacadeFactory, ICAFacadeFactory> {
public:
    // A null result gives E_INVALIDARG; a caller that is not the named user, or holds neither
    // role, E_ACCESSDENIED; otherwise a new evaluator (its creation's failure as it came).
    Platform::HRESULT CreateFacade(const Platform::Bstr& bstrUserLogonName, Platform::IDispatch** ppFacade) override;

    static Platform::HRESULT Create(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
    {
        return CTSFacadeFactory::CreateInstance(outer, riid, ppv);
    }

private:
    CModuleLock m_moduleLock;
};

} // namespace KELvo::SlaEvaluator
