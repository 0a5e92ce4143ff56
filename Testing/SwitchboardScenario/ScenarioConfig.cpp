#include "Testing/SwitchboardScenario/ScenarioConfig.h"

namespace Testing {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;

HRESULT CScenarioConfigObject::get_ID(Bstr* pVal)
{
    *pVal = Bstr(id_);
    return Platform::S_OK;
}

HRESULT CScenarioReader::get_ConfigObject(KELvo::IConfigObject** ppObject)
{
    *ppObject = ComPtr<KELvo::IConfigObject>(CScenarioConfigObject::Make(id_).Get()).Detach();
    return Platform::S_OK;
}

HRESULT CScenarioReader::GetPropertyValue(const Bstr& key, std::int32_t, std::int32_t, Platform::Variant* ret)
{
    auto it = values_.find(std::u16string(key.View()));
    *ret = it != values_.end() ? it->second : Platform::Variant();
    return Platform::S_OK;
}

void CScenarioTranslator::Route(std::u16string address, ComPtr<KELvo::IWorkingObjectPool> line)
{
    std::lock_guard lock(lock_);
    routes_[std::move(address)] = std::move(line);
}

void CScenarioTranslator::Refuse(std::u16string address, HRESULT hr)
{
    std::lock_guard lock(lock_);
    refusals_[std::move(address)] = hr;
}

std::vector<CScenarioTranslator::Request> CScenarioTranslator::Requests()
{
    std::lock_guard lock(lock_);
    return requests_;
}

HRESULT CScenarioTranslator::TranslateAddress(const Bstr& strTrusteeGUID, const Bstr& strDestAddress,
                                              std::int32_t lFlags, Bstr* pstrAddressToDial, Platform::IUnknown** ppLock,
                                              KELvo::IWorkingObjectPool** ppLine)
{
    *ppLine = nullptr;
    *ppLock = nullptr;
    ComPtr<KELvo::IWorkingObjectPool> line;
    {
        std::lock_guard lock(lock_);
        requests_.push_back({std::u16string(strTrusteeGUID.View()), std::u16string(strDestAddress.View()), lFlags});
        const std::u16string address(strDestAddress.View());
        if (auto r = refusals_.find(address); r != refusals_.end()) return r->second;
        auto it = routes_.find(address);
        if (it == routes_.end()) return static_cast<HRESULT>(0x80040400);
        line = it->second;
    }
    if (lFlags == KELvo::ATF_Lock) {
        ComPtr<KELvo::ISwitchboardLineLock> lineLock;
        if (Platform::FAILED(line->QueryInterface(KELvo::IID_ISwitchboardLineLock, lineLock.PutVoid())) ||
            lineLock->GetLock(ppLock) != Platform::S_OK)
            return static_cast<HRESULT>(0x80040401);
    }
    *pstrAddressToDial = strDestAddress;
    *ppLine = line.Detach();
    return Platform::S_OK;
}

namespace {

class CScenarioSwitchHub final : public Platform::ComObject<CScenarioSwitchHub, KELvo::ISwitchHub> {
public:
    HRESULT EnumerateParties(KELvo::IEnumResourceGroup**) override { return Platform::E_NOTIMPL; }
    HRESULT AddParty(KELvo::IResourceGroup*, Platform::VARIANT_BOOL) override { return Platform::S_OK; }
    HRESULT RemoveParty(KELvo::IResourceGroup*) override { return Platform::S_OK; }
    HRESULT get_MaxPartiesNum(std::uint32_t* ret) override
    {
        *ret = 8;
        return Platform::S_OK;
    }
    HRESULT Shutdown() override { return Platform::S_OK; }
};

} // namespace

HRESULT CScenarioResources::CreateSwitchHub(KELvo::ISwitchHub** ret)
{
    *ret = ComPtr<KELvo::ISwitchHub>(CScenarioSwitchHub::Make().Get()).Detach();
    return Platform::S_OK;
}

HRESULT CScenarioResources::Get(Platform::IUnknown** ret)
{
    return QueryInterface(Platform::IID_IUnknown, reinterpret_cast<void**>(ret));
}

} // namespace Testing
