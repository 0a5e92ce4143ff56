/*
 * Supplies the configuration objects a scenario's lines are loaded with. CScenarioReader answers
 * property reads from a map, and CScenarioObjectValue::Load takes its target object from such a
 * reader. CScenarioTranslator logs each address it is asked for, then tries refusals, routes and
 * the forwarding tree in that order. Both the translator and the object value copy the pointers
 * they need under lock_ and call other objects after letting it go.
 */
#include "Testing/SwitchboardScenario/ScenarioConfig.h"

#include "Components/Orb/WorkingObjectPool.h"

namespace Testing {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;

HRESULT CScenarioConfigObject::get_ID(Bstr* pVal)
{
    *pVal = Bstr(id_);
    return Platform::S_OK;
}

// Each call makes a new object with the reader's id; Detach passes its reference to the caller.
HRESULT CScenarioReader::get_ConfigObject(KELvo::IConfigObject** ppObject)
{
    *ppObject = ComPtr<KELvo::IConfigObject>(CScenarioConfigObject::Make(id_).Get()).Detach();
    return Platform::S_OK;
}

HRESULT CScenarioReader::GetPropertyValue(const Bstr& key, std::int32_t, std::int32_t, Platform::Variant* ret)
{
    // The type asked for is ignored, and a missing name succeeds with an empty value, so callers
    // must check the type they get.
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

void CScenarioTranslator::ForwardTo(ComPtr<KELvo::ISwitchboardAddressTranslator2> tree)
{
    std::lock_guard lock(lock_);
    tree_ = std::move(tree);
}

HRESULT CScenarioTranslator::Load(KELvo::IConfigObjectReader*, std::int32_t* flags)
{
    if (flags) *flags = 1;
    return Platform::S_OK;
}

HRESULT CScenarioTranslator::Unload()
{
    ComPtr<KELvo::ISwitchboardAddressTranslator2> tree;
    {
        std::lock_guard lock(lock_);
        // Moved out so that the tree's reference is released after the lock is gone; whatever that
        // release sets off can then use this translator. Routes and refusals stay.
        tree = std::move(tree_);
    }
    return Platform::S_OK;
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
    ComPtr<KELvo::ISwitchboardAddressTranslator2> tree;
    {
        std::lock_guard lock(lock_);
        // Logged before any decision, so refused and unknown addresses appear in Requests too.
        requests_.push_back({std::u16string(strTrusteeGUID.View()), std::u16string(strDestAddress.View()), lFlags});
        const std::u16string address(strDestAddress.View());
        // Looked up first, so an address with both a refusal and a route is refused.
        if (auto r = refusals_.find(address); r != refusals_.end()) return r->second;
        if (auto it = routes_.find(address); it != routes_.end())
            line = it->second;
        else
            tree = tree_;
    }
    if (!line) {
        if (!tree) return KELvo::SWITCHBOARD_E_INVALID_ADDRESS;
        // Runs without lock_; the local reference keeps the tree alive even if Unload runs
        // meanwhile.
        return tree->TranslateAddress(strTrusteeGUID, strDestAddress, lFlags, pstrAddressToDial, ppLock, ppLine);
    }
    if (lFlags == KELvo::ATF_Lock) {
        ComPtr<KELvo::ISwitchboardLineLock> lineLock;
        // GetLock must answer exactly S_OK: another success code such as S_FALSE also ends in the
        // error, with *ppLine still null.
        if (Platform::FAILED(line->QueryInterface(KELvo::IID_ISwitchboardLineLock, lineLock.PutVoid())) ||
            lineLock->GetLock(ppLock) != Platform::S_OK)
            return static_cast<HRESULT>(0x80040401);
    }
    *pstrAddressToDial = strDestAddress;
    *ppLine = line.Detach();
    return Platform::S_OK;
}

HRESULT CScenarioObjectValue::get_Value(Platform::Variant* pVal)
{
    if (!pVal) return Platform::E_POINTER;
    std::lock_guard lock(lock_);
    *pVal = Platform::Variant(object_.Get());
    return Platform::S_OK;
}

HRESULT CScenarioObjectValue::GetInterface(const Platform::IID& riid, void** ppv)
{
    if (!ppv) return Platform::E_POINTER;
    *ppv = nullptr;
    ComPtr<Platform::IUnknown> object;
    {
        std::lock_guard lock(lock_);
        object = object_;
    }
    // Nothing has been loaded yet.
    if (!object) return Platform::E_UNEXPECTED;
    ComPtr<KELvo::IWorkingObjectPool> pool;
    // An object that answers IWorkingObjectPool has riid fetched through the pool; any other is
    // queried directly.
    if (Platform::SUCCEEDED(object->QueryInterface(KELvo::IID_IWorkingObjectPool, pool.PutVoid())))
        return KELvo::Orb::WorkingObjectPoolGet2(pool.Get(), riid, ppv);
    return object->QueryInterface(riid, ppv);
}

HRESULT CScenarioObjectValue::Load(KELvo::IConfigObjectReader* reader, std::int32_t* flags)
{
    if (flags) *flags = 1;
    Platform::Variant value;
    if (HRESULT hr = reader->GetPropertyValue(Bstr(u"Object"), Platform::VT_UNKNOWN, 0, &value); Platform::FAILED(hr))
        return hr;
    // A reader without "Object" succeeds with an empty value and is turned down here. object_ is
    // set only after these checks, so a failed load leaves the earlier object in place.
    if (value.Type() != Platform::VT_UNKNOWN || !value.Unknown()) return Platform::E_UNEXPECTED;
    std::lock_guard lock(lock_);
    object_ = value.Unknown();
    return Platform::S_OK;
}

} // namespace Testing
