/*
 * Holds the steps the line kinds share: the first properties of a new line, the copying of access
 * lists to translators, and the link between a line and its pool. That link is two properties,
 * "Provider" and "Pool", which AssignResource writes and PoolOf reads back for the pool property
 * members. The void helpers raise failures and rely on a caller to turn them into HRESULTs, while
 * PoolOf and the pool property members return theirs.
 */
#include "Components/Configuration/SettingsKit/CtkLineKinds.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Configuration/SettingsKit/CtkConnection.h"
#include "Components/Configuration/SettingsKitSupport/ConfigPropertyAccess.h"
#include "Components/Configuration/SettingsStore/SettingsStore.h"

namespace KELvo {

using Platform::Variant;

namespace {

constexpr auto Check = CheckComResult;

} // namespace

void CCtkLineKindCore::CommonSetup(const Bstr& name, const Bstr& internalAddress)
{
    CtkLock lock(m_link);
    EnsureLoaded();
    IConfigObject* config = m_spConfigObject.Get();
    Check(PutConfigPropertyString(config, u"Name", name));
    Check(PutConfigPropertyString(config, u"InternalAddress", internalAddress));
    Check(PutConfigPropertyString(config, u"UserDialableAddresses", Bstr(u"")));
    // With no user-dialable address yet, the line is dialable by its internal one: a line set up
    // with "17" has "17" in both properties.
    Check(PutConfigPropertyString(config, u"DialableAddress", internalAddress));
    Check(PutConfigPropertyLong(config, u"Disabled", 0));
    PutNullReference(u"Group");
    // Rereads the properties just written, so that the cached name and addresses match them; later
    // setup steps use the cache.
    Load();
}

ComPtr<ICtkSwitchboard> CCtkLineKindCore::Facade()
{
    CtkLock lock(m_link);
    ComPtr<ICtkSwitchboard> facade;
    Check(lock.Connection().get_Switchboard(facade.Put()));
    return facade;
}

Bstr CCtkLineKindCore::StoredText(std::u16string_view name)
{
    CheckExists();
    Bstr text;
    Check(GetConfigPropertyString(m_spConfigObject.Get(), name, &text));
    return text;
}

std::vector<std::u16string> CCtkLineKindCore::UserDialableList()
{
    const Bstr stored = StoredText(u"UserDialableAddresses");
    AddressList list;
    ParseAddressList(stored.IsNull() ? u"" : stored.Str().c_str(), -1, list);
    return {list.begin(), list.end()};
}

void CCtkLineKindCore::MirrorDescriptor(const Bstr& descriptor, const std::vector<std::u16string>& addresses)
{
    ComPtr<ICtkSwitchboard> facade = Facade();
    for (const std::u16string& address : addresses) {
        if (address.empty()) continue;
        ComPtr<ICtkSwitchboardAddressTranslator2> translator;
        // Translators earlier in the list have already taken the descriptor when a later address
        // fails; nothing is rolled back.
        Check(facade->GetChildAddressTranslator(Bstr(address), translator.Put()));
        Check(translator->put_SecurityDescriptor(descriptor));
    }
}

void CCtkLineKindCore::PutRootTranslator(ICtkSwitchboard* facade)
{
    ComPtr<ICtkSwitchboardAddressTranslator2> root;
    Check(facade->get_AddressTranslator(root.Put()));
    Check(PutLineAddressTranslator(root.Get()));
}

HRESULT CCtkLineKindCore::PutProviderReference(ICtkSwitchboardResourceProvider* provider)
{
    return Platform::ComBoundary([&] {
        if (provider) {
            PutReference(u"Provider", provider);
            return Platform::S_OK;
        }
        // Removing what is not there leaves the line as it is.
        const HRESULT hr = DeleteProperty(u"Provider");
        if (hr != E_CFG_PROPERTY_NOT_FOUND) Check(hr);
        return Platform::S_OK;
    });
}

void CCtkLineKindCore::AssignResource(ICtkSwitchboardResourceProvider* provider, std::int32_t poolType,
                                      const Bstr& poolName, const Bstr& resourceName)
{
    CtkLock lock(m_link);
    EnsureLoaded();
    ComPtr<ICtkSwitchboardResourceProvider> old;
    // A line without a provider, or with a null one, has no pool to give up, so a failed read is
    // not an error here.
    if (LineProvider(old.Put()) == Platform::S_OK && old) {
        const Bstr oldPool = StoredText(u"Pool");
        // The pool goes whatever its type; a pool already gone is no failure.
        if (!oldPool.Empty()) old->RemovePool(-1, oldPool);
    }
    if (!provider) return;
    ComPtr<ICtkSwitchboardProviderPool> pool;
    Check(provider->AddPool(poolType, poolName, pool.Put()));
    const Variant resource{Bstr(resourceName)};
    Check(pool->AddResource(&resource));
    // Recorded only once the pool exists and holds the resource, so a failure above leaves both
    // properties unchanged.
    PutReference(u"Provider", provider);
    Check(PutConfigPropertyString(m_spConfigObject.Get(), u"Pool", poolName));
}

HRESULT CCtkLineKindCore::PoolOf(ComPtr<ICtkSwitchboardResourceProvider>* provider, Bstr* pool)
{
    if (HRESULT hr = LineText(u"Pool", pool); Platform::FAILED(hr)) return hr;
    if (HRESULT hr = LineProvider(provider->Put()); Platform::FAILED(hr)) return hr;
    // A stored null reference reads as success without a provider; turning it into a failure lets
    // callers use the pointer unchecked after success.
    if (!*provider) return Platform::E_POINTER;
    return Platform::S_OK;
}

HRESULT CCtkLineKindCore::GetPoolProperty(std::u16string_view name, Variant* value)
{
    ComPtr<ICtkSwitchboardResourceProvider> provider;
    Bstr pool;
    if (HRESULT hr = PoolOf(&provider, &pool); Platform::FAILED(hr)) return hr;
    return provider->get_PoolProperty(-1, pool, Bstr(name), value);
}

HRESULT CCtkLineKindCore::PutPoolProperty(std::u16string_view name, const Variant& value)
{
    ComPtr<ICtkSwitchboardResourceProvider> provider;
    Bstr pool;
    if (HRESULT hr = PoolOf(&provider, &pool); Platform::FAILED(hr)) return hr;
    return provider->put_PoolProperty(-1, pool, Bstr(name), &value);
}

} // namespace KELvo
