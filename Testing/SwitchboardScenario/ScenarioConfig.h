// Configuration pieces a switchboard scenario loads its objects with: a reader over named
// property values (as the active object manager's reader gives them), an address
// translator that maps cleaned addresses to lines, a provider value, and a resource
// manager whose switch hubs accept every party.
#pragma once
#include "Components/Orb/Orb.h"
#include "Components/Switchboard/DialRules/KELvoDialRules.h"
#include "Components/Switchboard/Resources/KELvoSwitchboardResources.h"
#include "Components/Configuration/SettingsStore/SettingsStore.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/Variant.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Testing {

// The configuration object behind a reader: only its identifier is asked for.
class CScenarioConfigObject final
    : public Platform::ComObject<CScenarioConfigObject, Platform::DispatchImpl<KELvo::IConfigObject>> {
public:
    explicit CScenarioConfigObject(std::u16string id) : id_(std::move(id)) {}
    Platform::HRESULT get_ID(Platform::Bstr* pVal) override;
    Platform::HRESULT get_Class(Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_Properties(KELvo::IConfigProperties**) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT EnumerateProperties(KELvo::IEnumConfigProperty**) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_Property(const Platform::Bstr&, Platform::Variant*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT put_Property(const Platform::Bstr&, const Platform::Variant&) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT CreateObject(const Platform::Bstr&, const Platform::Bstr&, const Platform::Bstr&,
                                   KELvo::IConfigObject**) override
    {
        return Platform::E_NOTIMPL;
    }
    Platform::HRESULT Delete(const Platform::Bstr&) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT Lock() override { return Platform::E_NOTIMPL; }
    Platform::HRESULT Unlock() override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_SD(Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT put_SD(const Platform::Bstr&) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_LockOwner(Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_Parents(KELvo::IConfigIdentities**) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT RemoveAllProperties() override { return Platform::E_NOTIMPL; }

private:
    std::u16string id_;
};

// Property name to value; a property it does not have reads as empty.
class CScenarioReader final
    : public Platform::ComObject<CScenarioReader, Platform::DispatchImpl<KELvo::IConfigObjectReader>> {
public:
    CScenarioReader(std::u16string id, std::map<std::u16string, Platform::Variant> values)
        : id_(std::move(id)), values_(std::move(values)) {}
    Platform::HRESULT get_ConfigObject(KELvo::IConfigObject** ppObject) override;
    Platform::HRESULT GetPropertyValue(const Platform::Bstr& key, std::int32_t type, std::int32_t flags,
                                       Platform::Variant* ret) override;

private:
    std::u16string id_;
    std::map<std::u16string, Platform::Variant> values_;
};

// An address translator: cleaned address to line, or to a refusal. Keeps what it was asked.
class CScenarioTranslator final
    : public Platform::ComObject<CScenarioTranslator, Platform::DispatchImpl<KELvo::IValue>,
                                 Platform::DispatchImpl<KELvo::ISwitchboardAddressTranslator2>> {
public:
    struct Request {
        std::u16string trustee, address;
        std::int32_t flags = 0;
    };
    // The line answers with its lock object when asked to lock, as the real translator does.
    void Route(std::u16string address, Platform::ComPtr<KELvo::IWorkingObjectPool> line);
    void Refuse(std::u16string address, Platform::HRESULT hr);
    std::vector<Request> Requests();

    Platform::HRESULT get_Value(Platform::Variant*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT GetInterface(const Platform::IID& riid, void** ppv) override { return QueryInterface(riid, ppv); }
    Platform::HRESULT IsSequenceValid(const Platform::Bstr&, const Platform::Bstr&, KELvo::_SV_RESULT*) override
    {
        return Platform::E_NOTIMPL;
    }
    Platform::HRESULT TranslateAddress(const Platform::Bstr& strTrusteeGUID, const Platform::Bstr& strDestAddress,
                                       std::int32_t lFlags, Platform::Bstr* pstrAddressToDial,
                                       Platform::IUnknown** ppLock, KELvo::IWorkingObjectPool** ppLine) override;

private:
    std::mutex lock_;
    std::map<std::u16string, Platform::ComPtr<KELvo::IWorkingObjectPool>> routes_;
    std::map<std::u16string, Platform::HRESULT> refusals_;
    std::vector<Request> requests_;
};

// A provider value: the lines only compare it and hold it.
class CScenarioProvider final
    : public Platform::ComObject<CScenarioProvider, Platform::DispatchImpl<KELvo::IValue>> {
public:
    Platform::HRESULT get_Value(Platform::Variant*) override { return Platform::E_NOTIMPL; }
};

// A resource manager whose switch hubs accept every party and mix nothing.
class CScenarioResources final
    : public Platform::ComObject<CScenarioResources, KELvo::ISwitchboardResources,
                                 Platform::DispatchImpl<KELvo::IWorkingObjectPool>> {
public:
    Platform::HRESULT CreateSwitchHub(KELvo::ISwitchHub** ret) override;
    Platform::HRESULT EnumerateSwitchHubs(KELvo::IEnumSwitchHub**) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT Get(Platform::IUnknown** ret) override;
};

} // namespace Testing
