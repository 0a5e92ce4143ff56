// Configuration pieces a switchboard scenario loads its objects with: a reader over named
// property values (as the active object manager's reader gives them), the address
// translator the lines are configured with (a recorder in front of the stored translator
// tree, which a test can make refuse an address), a value over another active object, and
// a provider value.
#pragma once
#include "Components/Orb/Orb.h"
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Components/Switchboard/DialRules/KELvoDialRules.h"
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

// The lines' address translator: keeps what it was asked, answers a refusal or a route the
// test set, and hands every other address to the translator tree it forwards to (none:
// SWITCHBOARD_E_INVALID_ADDRESS). It is an active object the manager loads like any
// translator, answering IValue as the lines read their translator.
class CScenarioTranslator final
    : public Platform::ComObject<CScenarioTranslator, Platform::DispatchImpl<KELvo::IValue>,
                                 Platform::DispatchImpl<KELvo::ISwitchboardAddressTranslator2>,
                                 KELvo::IActiveObject> {
public:
    struct Request {
        std::u16string trustee, address;
        std::int32_t flags = 0;
    };
    // The line answers with its lock object when asked to lock, as the real translator does.
    void Route(std::u16string address, Platform::ComPtr<KELvo::IWorkingObjectPool> line);
    void Refuse(std::u16string address, Platform::HRESULT hr);
    void ForwardTo(Platform::ComPtr<KELvo::ISwitchboardAddressTranslator2> tree);
    std::vector<Request> Requests();

    Platform::HRESULT Load(KELvo::IConfigObjectReader*, std::int32_t* flags) override;
    Platform::HRESULT BeforeReload(KELvo::IConfigObjectReader*) override { return Platform::S_OK; }
    Platform::HRESULT Reload(KELvo::IConfigObjectReader*) override { return Platform::S_OK; }
    Platform::HRESULT Unload() override;
    Platform::HRESULT Ping() override { return Platform::S_OK; }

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
    Platform::ComPtr<KELvo::ISwitchboardAddressTranslator2> tree_;
};

// A value over another active object, for a configuration property whose reader expects an
// IValue: loaded with the property "Object" (a reference), its GetInterface hands out the
// object itself (through IWorkingObjectPool when it answers it) and its Value the reference.
class CScenarioObjectValue final
    : public Platform::ComObject<CScenarioObjectValue, Platform::DispatchImpl<KELvo::IValue>, KELvo::IActiveObject> {
public:
    static constexpr Platform::CLSID clsid = Platform::MakeGuid("{5CE7A211-3B0C-4E57-9A40-7D1E2C6B8F03}");

    Platform::HRESULT get_Value(Platform::Variant* pVal) override;
    Platform::HRESULT GetInterface(const Platform::IID& riid, void** ppv) override;
    Platform::HRESULT Load(KELvo::IConfigObjectReader* reader, std::int32_t* flags) override;
    Platform::HRESULT BeforeReload(KELvo::IConfigObjectReader*) override { return Platform::E_FAIL; }
    Platform::HRESULT Reload(KELvo::IConfigObjectReader*) override { return Platform::E_FAIL; }
    Platform::HRESULT Unload() override { return Platform::S_OK; }
    Platform::HRESULT Ping() override { return Platform::S_OK; }

private:
    std::mutex lock_;
    Platform::ComPtr<Platform::IUnknown> object_;
};

// A provider value: the lines only compare it and hold it.
class CScenarioProvider final
    : public Platform::ComObject<CScenarioProvider, Platform::DispatchImpl<KELvo::IValue>> {
public:
    Platform::HRESULT get_Value(Platform::Variant*) override { return Platform::E_NOTIMPL; }
};

} // namespace Testing
