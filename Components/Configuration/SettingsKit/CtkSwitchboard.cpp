#include "Components/Configuration/SettingsKit/CtkSwitchboard.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Configuration/SettingsKit/CtkAddressGroups.h"
#include "Components/Configuration/SettingsKit/CtkAddressTranslator.h"
#include "Components/Configuration/SettingsKit/CtkSwitchboardLines.h"
#include "Components/Configuration/SettingsKit/CtkConnection.h"
#include "Components/Configuration/SettingsKit/CtkPickupGroups.h"
#include "Components/Configuration/SettingsKit/CtkResourceManager.h"
#include "Components/Configuration/SettingsKitSupport/AddressText.h"
#include "Components/Configuration/SettingsKitSupport/ConfigPropertyAccess.h"

namespace KELvo {

const CCtkClass g_ctkSwitchboardClass(u"Switchboard", u"KELvo.Switchboard.VirtualPBX",
                                      &CreateCtkInstance<CtkSwitchboard>);

namespace {

constexpr auto Check = CheckComResult;

ComPtr<ICtkSwitchboardAddressGroup> PrefixGroup(std::u16string_view text)
{
    ComPtr<ICtkSwitchboardAddressPrefix> prefix = MakeAddressPrefix(Bstr(text));
    return ComPtr<ICtkSwitchboardAddressGroup>(prefix.Get());
}

} // namespace

void CtkSwitchboard::InitNew()
{
    ThrowComError(Platform::E_NOTIMPL);
}

void CtkSwitchboard::Invalidate(bool deleted)
{
    m_lines = nullptr;
    m_resourceManager = nullptr;
    m_pickupGroups = nullptr;
    m_translator = nullptr;
    CCtkObjectBase::Invalidate(deleted);
}

template <class I>
ComPtr<I> CtkSwitchboard::SubObject(ComPtr<I>& cache, std::u16string_view property, const CCtkClass* cls)
{
    CtkLock lock(m_link);
    EnsureLoaded();
    if (!cache) {
        ComPtr<ICtkObject> object = lock.Connection().GetCtkObjectFromProperty(m_spConfigObject.Get(), property, cls);
        ComPtr<I> wanted;
        if (HRESULT hr = object->QueryInterface(Platform::IidOf<I>(), wanted.PutVoid()); Platform::FAILED(hr))
            ThrowComError(hr);
        cache = wanted;
    }
    return cache;
}

HRESULT CtkSwitchboard::get_Lines(ICtkSwitchboardLines** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] { *out = SubObject(m_lines, u"Lines", &g_ctkSwitchboardLinesClass).Detach(); });
}

HRESULT CtkSwitchboard::get_ResourceManager(ICtkSwitchboardResourceManager** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] { *out = SubObject(m_resourceManager, u"ResourceManager", &g_ctkResourceManagerClass).Detach(); });
}

HRESULT CtkSwitchboard::get_PickupGroups(ICtkSwitchboardPickupGroups** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] { *out = SubObject(m_pickupGroups, u"PickupGroups", &g_ctkPickupGroupsClass).Detach(); });
}

HRESULT CtkSwitchboard::get_AddressTranslator(ICtkSwitchboardAddressTranslator2** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] { *out = SubObject(m_translator, u"AddressTranslator", &g_ctkAddressTranslatorClass).Detach(); });
}

HRESULT CtkSwitchboard::EnumerateLines(std::int32_t type, IEnumCtkSwitchboardLine** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] { return SubObject(m_lines, u"Lines", &g_ctkSwitchboardLinesClass)->EnumerateLines(type, out); });
}

HRESULT CtkSwitchboard::EnumeratePickupGroups(IEnumCtkSwitchboardPickupGroup** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] { return SubObject(m_pickupGroups, u"PickupGroups", &g_ctkPickupGroupsClass)->EnumeratePickupGroups(out); });
}

HRESULT CtkSwitchboard::EnumerateServiceLines(const Bstr& service, IEnumCtkSwitchboardLine** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] { return SubObject(m_lines, u"Lines", &g_ctkSwitchboardLinesClass)->EnumerateServiceLines(service, out); });
}

HRESULT CtkSwitchboard::GetServiceLines(const Bstr& service, ICtkSwitchboardGenericLines** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] { return SubObject(m_lines, u"Lines", &g_ctkSwitchboardLinesClass)->GetServiceLines(service, out); });
}

CtkSwitchboard::Walk CtkSwitchboard::WalkAddress(std::u16string_view address)
{
    const std::size_t n = address.size();
    if (n == 0) ThrowComError(Platform::E_INVALIDARG);
    Walk walk;
    {
        // The root comes through the connection's facade, as every caller of the walk sees it.
        CtkLock lock(m_link);
        ComPtr<ICtkSwitchboard> facade;
        Check(lock.Connection().get_Switchboard(facade.Put()));
        Check(facade->get_AddressTranslator(walk.translator.Put()));
    }
    for (;;) {
        ComPtr<ICtkSwitchboardAddressGroup> match;
        const HRESULT hr = walk.translator->MatchAddress(PrefixGroup(address.substr(walk.consumed)).Get(), match.Put());
        Check(hr);
        if (hr == Platform::S_FALSE || !match) return walk;
        const CtkAddressGroupValue value = ReadAddressGroup(match.Get());
        const std::size_t k = value.First.size();
        if (k > n - walk.consumed) ThrowComError(Platform::E_FAIL);
        if (!value.IsRange()) {
            if (k == n - walk.consumed) {
                walk.exact = true;
                return walk;
            }
            walk.consumed += k;
        }
        ComPtr<ICtkSwitchboardAddressTranslator2> child;
        Check(walk.translator->GetChildAddressTranslator(match.Get(), child.Put()));
        walk.translator = child;
    }
}

HRESULT CtkSwitchboard::GetChildAddressTranslator(const Bstr& address, ICtkSwitchboardAddressTranslator2** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        const Walk walk = WalkAddress(address.View());
        if (!walk.exact) ThrowComError(E_CTK_OBJECT_NOT_FOUND);
        return walk.translator->GetChildAddressTranslator(PrefixGroup(address.View().substr(walk.consumed)).Get(), out);
    });
}

HRESULT CtkSwitchboard::CreateChildAddressTranslator(const Bstr& address, const Bstr& serviceType,
                                                     ICtkSwitchboardAddressTranslator2** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        const Walk walk = WalkAddress(address.View());
        if (walk.exact) ThrowComError(E_CTK_OBJECT_EXISTS);
        ComPtr<ICtkSwitchboardAddressGroup> group = PrefixGroup(address.View().substr(walk.consumed));
        ComPtr<ICtkSwitchboardAddressTranslator2> child;
        Check(walk.translator->CreateChildAddressTranslator(group.Get(), serviceType, child.Put()));
        if (IsEqualNoCase(serviceType.Str().c_str(), CTK_AT_EXTERNAL_LINE))
            Check(walk.translator->put_IncludeAddressGroupIntoDialableAddress(group.Get(), Platform::VARIANT_TRUE));
        *out = child.Detach();
    });
}

HRESULT CtkSwitchboard::RemoveChildAddressTranslator(const Bstr& address)
{
    return Platform::ComBoundary([&] {
        const Walk walk = WalkAddress(address.View());
        if (!walk.exact) return Platform::S_FALSE;
        Check(walk.translator->RemoveChildAddressTranslator(PrefixGroup(address.View().substr(walk.consumed)).Get()));
        return Platform::S_OK;
    });
}

HRESULT CtkSwitchboard::RenameChildAddressTranslator(const Bstr& oldAddress, const Bstr& newAddress)
{
    return Platform::ComBoundary([&] {
        const std::u16string_view o = oldAddress.View(), n = newAddress.View();
        const std::size_t m = std::min(o.size(), n.size());
        const Walk from = WalkAddress(o);
        std::size_t p = from.consumed;
        bool sameParent = o.substr(0, m) == n.substr(0, m);
        if (!sameParent) {
            const Walk to = WalkAddress(n);
            sameParent = to.consumed == from.consumed && o.substr(0, from.consumed) == n.substr(0, from.consumed);
            if (!sameParent) {
                ComPtr<ICtkSwitchboardAddressTranslator2> moved, made;
                Check(from.translator->GetChildAddressTranslator(PrefixGroup(o.substr(from.consumed)).Get(), moved.Put()));
                Check(to.translator->CreateChildAddressTranslator(PrefixGroup(n.substr(to.consumed)).Get(), Bstr(),
                                                                  made.Put()));
                ComPtr<ICtkTranslatorCopy> copy;
                Check(made->QueryInterface(IID_ICtkTranslatorCopy, copy.PutVoid()));
                Check(copy->CopySettingsFrom(moved.Get()));
                Check(from.translator->RemoveChildAddressTranslator(PrefixGroup(o.substr(from.consumed)).Get()));
                return Platform::S_OK;
            }
        }
        return from.translator->RenameAddressGroup(PrefixGroup(o.substr(p)).Get(), PrefixGroup(n.substr(p)).Get());
    });
}

HRESULT CtkSwitchboard::RenamePrefix(const Bstr& oldPrefix, const Bstr& newPrefix)
{
    return Platform::ComBoundary([&] {
        ComPtr<ICtkAddressPrefixRename> rename;
        if (Platform::FAILED(SubObject(m_lines, u"Lines", &g_ctkSwitchboardLinesClass)->QueryInterface(IID_ICtkAddressPrefixRename, rename.PutVoid())) ||
            !rename)
            return Platform::S_OK;
        return rename->RenamePrefix(oldPrefix, newPrefix);
    });
}

HRESULT CtkSwitchboard::InterfaceSupportsErrorInfo(REFIID riid)
{
    return CtkSupportsErrorInfo(riid, IID_ICtkSwitchboard, true);
}

} // namespace KELvo
